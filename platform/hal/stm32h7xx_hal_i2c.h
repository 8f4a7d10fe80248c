// I2C: controller set-up, the noise-filter settings and the blocking, polled
// master transmit. No interrupt, DMA, receive or target mode.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t Timing;            // the TIMINGR word: prescaler, data set-up and hold, SCL high and low
    uint32_t OwnAddress1;
    uint32_t AddressingMode;    // I2C_ADDRESSINGMODE_...
    uint32_t DualAddressMode;   // I2C_DUALADDRESS_...
    uint32_t OwnAddress2;
    uint32_t OwnAddress2Masks;  // I2C_OA2_...
    uint32_t GeneralCallMode;   // I2C_GENERALCALL_...
    uint32_t NoStretchMode;     // I2C_NOSTRETCH_...
} I2C_InitTypeDef;

typedef enum {
    HAL_I2C_STATE_RESET = 0x00U,
    HAL_I2C_STATE_READY = 0x20U,
    HAL_I2C_STATE_BUSY = 0x24U,
    HAL_I2C_STATE_BUSY_TX = 0x21U,
    HAL_I2C_STATE_BUSY_RX = 0x22U,
    HAL_I2C_STATE_ERROR = 0xE0U,
} HAL_I2C_StateTypeDef;

typedef enum {
    HAL_I2C_MODE_NONE = 0x00U,
    HAL_I2C_MODE_MASTER = 0x10U,
} HAL_I2C_ModeTypeDef;

typedef struct {
    I2C_TypeDef* Instance;
    I2C_InitTypeDef Init;
    uint8_t* pBuffPtr;
    uint16_t XferSize;            // bytes of the current NBYTES chunk still to go
    volatile uint16_t XferCount;  // bytes of the whole transfer still to go
    HAL_LockTypeDef Lock;
    volatile HAL_I2C_StateTypeDef State;
    volatile HAL_I2C_ModeTypeDef Mode;
    volatile uint32_t ErrorCode;
} I2C_HandleTypeDef;

#define HAL_I2C_ERROR_NONE 0x00000000U
#define HAL_I2C_ERROR_AF 0x00000004U  // no acknowledge from the target
#define HAL_I2C_ERROR_TIMEOUT 0x00000020U

#define I2C_ADDRESSINGMODE_7BIT 0x00000001U
#define I2C_ADDRESSINGMODE_10BIT 0x00000002U

#define I2C_DUALADDRESS_DISABLE 0x00000000U
#define I2C_DUALADDRESS_ENABLE I2C_OAR2_OA2EN

#define I2C_OA2_NOMASK 0x00U

#define I2C_GENERALCALL_DISABLE 0x00000000U
#define I2C_GENERALCALL_ENABLE I2C_CR1_GCEN

#define I2C_NOSTRETCH_DISABLE 0x00000000U
#define I2C_NOSTRETCH_ENABLE I2C_CR1_NOSTRETCH

#define I2C_ANALOGFILTER_ENABLE 0x00000000U
#define I2C_ANALOGFILTER_DISABLE I2C_CR1_ANFOFF

// Bound on the wait for a bus that another party keeps busy, in ms.
#define I2C_TIMEOUT_BUSY 25U

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c);
HAL_StatusTypeDef HAL_I2CEx_ConfigAnalogFilter(I2C_HandleTypeDef* hi2c, uint32_t AnalogFilter);
HAL_StatusTypeDef HAL_I2CEx_ConfigDigitalFilter(I2C_HandleTypeDef* hi2c, uint32_t DigitalFilter);
// DevAddress is the 7-bit address shifted left by one (0x34 for 0x1A).
HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData,
                                          uint16_t Size, uint32_t Timeout);
HAL_I2C_StateTypeDef HAL_I2C_GetState(const I2C_HandleTypeDef* hi2c);
uint32_t HAL_I2C_GetError(const I2C_HandleTypeDef* hi2c);

#ifdef __cplusplus
}
#endif
