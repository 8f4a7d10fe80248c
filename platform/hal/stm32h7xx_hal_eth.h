// ETH: the MAC's handle and its MDIO access to the PHY (clock range, one
// Clause-22 register read or write per call, polled).
#pragma once

#include "stm32h7xx_hal_def.h"

typedef enum {
    HAL_ETH_STATE_RESET = 0x00U,
    HAL_ETH_STATE_READY = 0x10U,
    HAL_ETH_STATE_BUSY = 0x23U,
    HAL_ETH_STATE_BUSY_RX = 0x22U,
    HAL_ETH_STATE_ERROR = 0xE0U,
} HAL_ETH_StateTypeDef;

typedef enum {
    HAL_ETH_MII_MODE = 0x00U,
    HAL_ETH_RMII_MODE = 0x01U,
} ETH_MediaInterfaceTypeDef;

typedef struct {
    uint8_t* MACAddr;                          // six bytes, first byte sent first
    ETH_MediaInterfaceTypeDef MediaInterface;
    uint32_t RxBuffLen;                        // receive buffer length in bytes
} ETH_InitTypeDef;

typedef struct {
    ETH_TypeDef* Instance;
    ETH_InitTypeDef Init;
    volatile HAL_ETH_StateTypeDef gState;
    volatile HAL_ETH_StateTypeDef RxState;
    volatile uint32_t ErrorCode;
    volatile uint32_t DMAErrorCode;
    volatile uint32_t MACErrorCode;
} ETH_HandleTypeDef;

#define HAL_ETH_ERROR_NONE 0x00000000U

// Longest wait for one MDIO transaction, from the call's start.
#define ETH_MDIO_BUS_TIMEOUT 1000U

#define ETH_SPEED_10M 0x00000000U
#define ETH_SPEED_100M ETH_MACCR_FES
#define ETH_HALFDUPLEX_MODE 0x00000000U
#define ETH_FULLDUPLEX_MODE ETH_MACCR_DM

#ifdef __cplusplus
extern "C" {
#endif

// Sets the MDC divider from the AHB clock that runs now.
void HAL_ETH_SetMDIOClockRange(ETH_HandleTypeDef* heth);
// HAL_ERROR when the MDIO bus is busy at the call, the transaction has not
// ended within ETH_MDIO_BUS_TIMEOUT, or the address or register is beyond 31.
HAL_StatusTypeDef HAL_ETH_ReadPHYRegister(ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                          uint32_t* pRegValue);
HAL_StatusTypeDef HAL_ETH_WritePHYRegister(const ETH_HandleTypeDef* heth, uint32_t PHYAddr, uint32_t PHYReg,
                                           uint32_t RegValue);

#ifdef __cplusplus
}
#endif
