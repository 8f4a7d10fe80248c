// SD cards on an SDMMC host: card identification and set-up, and blocking
// block transfers that the processor moves through the host FIFO. No DMA
// and no interrupt-driven transfer is ever started here; the interrupt
// handler and the completion callbacks exist for images that link them.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t ClockEdge;            // SDMMC_CLOCK_EDGE_...
    uint32_t ClockPowerSave;       // SDMMC_CLOCK_POWER_SAVE_...
    uint32_t BusWide;              // SDMMC_BUS_WIDE_...: the width once the card is identified
    uint32_t HardwareFlowControl;  // SDMMC_HARDWARE_FLOW_CONTROL_...
    uint32_t ClockDiv;             // transfer divider asked for; raised by card speed below 4
} SD_InitTypeDef;

typedef struct {
    uint32_t CardType;      // CARD_SDSC or CARD_SDHC_SDXC
    uint32_t CardVersion;   // CARD_V1_X or CARD_V2_X
    uint32_t Class;         // command classes (CSD CCC)
    uint32_t RelCardAdd;    // relative card address
    uint32_t BlockNbr;      // capacity in the card's own blocks
    uint32_t BlockSize;     // the card's block size in bytes
    uint32_t LogBlockNbr;   // capacity in 512-byte blocks
    uint32_t LogBlockSize;  // always 512
    uint32_t CardSpeed;     // CARD_NORMAL_SPEED, CARD_HIGH_SPEED or CARD_ULTRA_HIGH_SPEED
} HAL_SD_CardInfoTypeDef;

typedef enum {
    HAL_SD_STATE_RESET = 0x00U,
    HAL_SD_STATE_READY = 0x01U,
    HAL_SD_STATE_TIMEOUT = 0x02U,
    HAL_SD_STATE_BUSY = 0x03U,
    HAL_SD_STATE_PROGRAMMING = 0x04U,
    HAL_SD_STATE_RECEIVING = 0x05U,
    HAL_SD_STATE_TRANSFER = 0x06U,
    HAL_SD_STATE_ERROR = 0x0FU,
} HAL_SD_StateTypeDef;

// CURRENT_STATE of the card status.
typedef uint32_t HAL_SD_CardStateTypeDef;
#define HAL_SD_CARD_READY 0x00000001U
#define HAL_SD_CARD_IDENTIFICATION 0x00000002U
#define HAL_SD_CARD_STANDBY 0x00000003U
#define HAL_SD_CARD_TRANSFER 0x00000004U
#define HAL_SD_CARD_SENDING 0x00000005U
#define HAL_SD_CARD_RECEIVING 0x00000006U
#define HAL_SD_CARD_PROGRAMMING 0x00000007U
#define HAL_SD_CARD_DISCONNECTED 0x00000008U
#define HAL_SD_CARD_ERROR 0x000000FFU

typedef struct {
    SDMMC_TypeDef* Instance;
    SD_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    const uint8_t* pTxBuffPtr;
    uint32_t TxXferSize;
    uint8_t* pRxBuffPtr;
    uint32_t RxXferSize;
    volatile uint32_t Context;
    volatile HAL_SD_StateTypeDef State;
    volatile uint32_t ErrorCode;  // HAL_SD_ERROR_... bits
    HAL_SD_CardInfoTypeDef SdCard;
    uint32_t CSD[4];  // as the card sent them: CSD[0] holds bits 127:96
    uint32_t CID[4];
} SD_HandleTypeDef;

// Error bits in ErrorCode.
#define HAL_SD_ERROR_NONE 0x00000000U
#define HAL_SD_ERROR_CMD_CRC_FAIL 0x00000001U
#define HAL_SD_ERROR_DATA_CRC_FAIL 0x00000002U
#define HAL_SD_ERROR_CMD_RSP_TIMEOUT 0x00000004U
#define HAL_SD_ERROR_DATA_TIMEOUT 0x00000008U
#define HAL_SD_ERROR_TX_UNDERRUN 0x00000010U
#define HAL_SD_ERROR_RX_OVERRUN 0x00000020U
#define HAL_SD_ERROR_ADDR_MISALIGNED 0x00000040U
#define HAL_SD_ERROR_BLOCK_LEN_ERR 0x00000080U
#define HAL_SD_ERROR_ERASE_SEQ_ERR 0x00000100U
#define HAL_SD_ERROR_BAD_ERASE_PARAM 0x00000200U
#define HAL_SD_ERROR_WRITE_PROT_VIOLATION 0x00000400U
#define HAL_SD_ERROR_LOCK_UNLOCK_FAILED 0x00000800U
#define HAL_SD_ERROR_COM_CRC_FAILED 0x00001000U
#define HAL_SD_ERROR_ILLEGAL_CMD 0x00002000U
#define HAL_SD_ERROR_CARD_ECC_FAILED 0x00004000U
#define HAL_SD_ERROR_CC_ERR 0x00008000U
#define HAL_SD_ERROR_GENERAL_UNKNOWN_ERR 0x00010000U
#define HAL_SD_ERROR_STREAM_READ_UNDERRUN 0x00020000U
#define HAL_SD_ERROR_STREAM_WRITE_OVERRUN 0x00040000U
#define HAL_SD_ERROR_CID_CSD_OVERWRITE 0x00080000U
#define HAL_SD_ERROR_WP_ERASE_SKIP 0x00100000U
#define HAL_SD_ERROR_CARD_ECC_DISABLED 0x00200000U
#define HAL_SD_ERROR_ERASE_RESET 0x00400000U
#define HAL_SD_ERROR_AKE_SEQ_ERR 0x00800000U
#define HAL_SD_ERROR_INVALID_VOLTRANGE 0x01000000U
#define HAL_SD_ERROR_ADDR_OUT_OF_RANGE 0x02000000U
#define HAL_SD_ERROR_REQUEST_NOT_APPLICABLE 0x04000000U
#define HAL_SD_ERROR_PARAM 0x08000000U
#define HAL_SD_ERROR_UNSUPPORTED_FEATURE 0x10000000U
#define HAL_SD_ERROR_BUSY 0x20000000U
#define HAL_SD_ERROR_DMA 0x40000000U
#define HAL_SD_ERROR_TIMEOUT 0x80000000U

#define CARD_SDSC 0x00000000U
#define CARD_SDHC_SDXC 0x00000001U
#define CARD_SECURED 0x00000003U
#define CARD_V1_X 0x00000000U
#define CARD_V2_X 0x00000001U
#define CARD_NORMAL_SPEED 0x00000000U
#define CARD_HIGH_SPEED 0x00000100U
#define CARD_ULTRA_HIGH_SPEED 0x00000200U

#define SDMMC_CLOCK_EDGE_RISING 0x00000000U
#define SDMMC_CLOCK_EDGE_FALLING SDMMC_CLKCR_NEGEDGE
#define SDMMC_CLOCK_POWER_SAVE_DISABLE 0x00000000U
#define SDMMC_CLOCK_POWER_SAVE_ENABLE SDMMC_CLKCR_PWRSAV
#define SDMMC_BUS_WIDE_1B 0x00000000U
#define SDMMC_BUS_WIDE_4B 0x00004000U
#define SDMMC_BUS_WIDE_8B 0x00008000U
#define SDMMC_HARDWARE_FLOW_CONTROL_DISABLE 0x00000000U
#define SDMMC_HARDWARE_FLOW_CONTROL_ENABLE SDMMC_CLKCR_HWFC_EN

// Card clock dividers from a 100 MHz kernel clock (card clock = kernel / (2 x div)).
#define SDMMC_INIT_CLK_DIV 250U    // 200 kHz for identification
#define SDMMC_HSpeed_CLK_DIV 2U    // 25 MHz
#define SDMMC_NSpeed_CLK_DIV 4U    // 12.5 MHz

#define SDMMC_DATATIMEOUT 0xFFFFFFFFU  // data timer in card clocks; also the ms bound of the set-up's state wait
#define SDMMC_CMDTIMEOUT 5000U         // ms for a command to end on the host
#define SDMMC_MAX_VOLT_TRIAL 0x0000FFFFU

#define BLOCKSIZE 512U

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_SD_Init(SD_HandleTypeDef* hsd);
HAL_StatusTypeDef HAL_SD_InitCard(SD_HandleTypeDef* hsd);
void HAL_SD_MspInit(SD_HandleTypeDef* hsd);

HAL_StatusTypeDef HAL_SD_ReadBlocks(SD_HandleTypeDef* hsd, uint8_t* pData, uint32_t BlockAdd,
                                    uint32_t NumberOfBlocks, uint32_t Timeout);
HAL_StatusTypeDef HAL_SD_WriteBlocks(SD_HandleTypeDef* hsd, const uint8_t* pData, uint32_t BlockAdd,
                                     uint32_t NumberOfBlocks, uint32_t Timeout);
HAL_StatusTypeDef HAL_SD_ConfigWideBusOperation(SD_HandleTypeDef* hsd, uint32_t WideMode);
HAL_SD_CardStateTypeDef HAL_SD_GetCardState(SD_HandleTypeDef* hsd);
HAL_StatusTypeDef HAL_SD_GetCardInfo(SD_HandleTypeDef* hsd, HAL_SD_CardInfoTypeDef* pCardInfo);
HAL_SD_StateTypeDef HAL_SD_GetState(const SD_HandleTypeDef* hsd);
uint32_t HAL_SD_GetError(const SD_HandleTypeDef* hsd);

void HAL_SD_IRQHandler(SD_HandleTypeDef* hsd);
void HAL_SD_TxCpltCallback(SD_HandleTypeDef* hsd);
void HAL_SD_RxCpltCallback(SD_HandleTypeDef* hsd);
void HAL_SD_ErrorCallback(SD_HandleTypeDef* hsd);

#ifdef __cplusplus
}
#endif
