// MDMA: channel set-up only. No transfer is ever started through this
// driver; a channel is programmed and left disabled for its owner.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t Request;                   // MDMA_REQUEST_...: the hardware trigger (CTBR.TSEL)
    uint32_t TransferTriggerMode;       // MDMA_..._TRANSFER: what one request moves
    uint32_t Priority;                  // MDMA_PRIORITY_...
    uint32_t Endianness;                // MDMA_LITTLE_ENDIANNESS_PRESERVE or a byte/half-word/word exchange
    uint32_t SourceInc;                 // MDMA_SRC_INC_... (increment and its size)
    uint32_t DestinationInc;            // MDMA_DEST_INC_...
    uint32_t SourceDataSize;            // MDMA_SRC_DATASIZE_...
    uint32_t DestDataSize;              // MDMA_DEST_DATASIZE_...
    uint32_t DataAlignment;             // MDMA_DATAALIGN_...
    uint32_t BufferTransferLength;      // bytes per buffer transfer, 1 to 128
    uint32_t SourceBurst;               // MDMA_SOURCE_BURST_...
    uint32_t DestBurst;                 // MDMA_DEST_BURST_...
    int32_t SourceBlockAddressOffset;   // added to the source after each block of a repeated block
    int32_t DestBlockAddressOffset;
} MDMA_InitTypeDef;

typedef enum {
    HAL_MDMA_STATE_RESET = 0x00U,
    HAL_MDMA_STATE_READY = 0x01U,
    HAL_MDMA_STATE_BUSY = 0x02U,
    HAL_MDMA_STATE_ERROR = 0x03U,
    HAL_MDMA_STATE_ABORT = 0x04U,
} HAL_MDMA_StateTypeDef;

typedef struct __MDMA_HandleTypeDef {
    MDMA_Channel_TypeDef* Instance;
    MDMA_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_MDMA_StateTypeDef State;
    void* Parent;
    void (*XferCpltCallback)(struct __MDMA_HandleTypeDef* hmdma);
    void (*XferErrorCallback)(struct __MDMA_HandleTypeDef* hmdma);
    volatile uint32_t ErrorCode;
} MDMA_HandleTypeDef;

#define HAL_MDMA_ERROR_NONE 0x00000000U
#define HAL_MDMA_ERROR_TIMEOUT 0x00000040U

#define HAL_MDMA_ABORT_TIMEOUT 5U  // ms for a running channel to stop

#define MDMA_REQUEST_SDMMC1_END_DATA 0x1DU
#define MDMA_REQUEST_SW 0x40000000U  // no hardware trigger: software requests only

#define MDMA_BUFFER_TRANSFER 0x00000000U
#define MDMA_BLOCK_TRANSFER (1U << 28)
#define MDMA_REPEAT_BLOCK_TRANSFER (2U << 28)
#define MDMA_FULL_TRANSFER (3U << 28)

#define MDMA_PRIORITY_LOW 0x00000000U
#define MDMA_PRIORITY_MEDIUM (1U << 6)
#define MDMA_PRIORITY_HIGH (2U << 6)
#define MDMA_PRIORITY_VERY_HIGH (3U << 6)

#define MDMA_LITTLE_ENDIANNESS_PRESERVE 0x00000000U
#define MDMA_LITTLE_BYTE_ENDIANNESS_EXCHANGE MDMA_CCR_BEX
#define MDMA_LITTLE_HALFWORD_ENDIANNESS_EXCHANGE MDMA_CCR_HEX
#define MDMA_LITTLE_WORD_ENDIANNESS_EXCHANGE MDMA_CCR_WEX

// Increment mode (SINC 1:0, DINC 3:2) with its offset size (SINCOS 9:8, DINCOS 11:10).
#define MDMA_SRC_INC_DISABLE 0x00000000U
#define MDMA_SRC_INC_BYTE 0x00000002U
#define MDMA_SRC_INC_HALFWORD 0x00000102U
#define MDMA_SRC_INC_WORD 0x00000202U
#define MDMA_SRC_INC_DOUBLEWORD 0x00000302U
#define MDMA_DEST_INC_DISABLE 0x00000000U
#define MDMA_DEST_INC_BYTE 0x00000008U
#define MDMA_DEST_INC_HALFWORD 0x00000408U
#define MDMA_DEST_INC_WORD 0x00000808U
#define MDMA_DEST_INC_DOUBLEWORD 0x00000C08U

#define MDMA_SRC_DATASIZE_BYTE 0x00000000U
#define MDMA_SRC_DATASIZE_HALFWORD 0x00000010U
#define MDMA_SRC_DATASIZE_WORD 0x00000020U
#define MDMA_SRC_DATASIZE_DOUBLEWORD 0x00000030U
#define MDMA_DEST_DATASIZE_BYTE 0x00000000U
#define MDMA_DEST_DATASIZE_HALFWORD 0x00000040U
#define MDMA_DEST_DATASIZE_WORD 0x00000080U
#define MDMA_DEST_DATASIZE_DOUBLEWORD 0x000000C0U

#define MDMA_DATAALIGN_PACKENABLE 0x02000000U  // PKE
#define MDMA_DATAALIGN_RIGHT 0x00000000U

#define MDMA_SOURCE_BURST_SINGLE 0x00000000U
#define MDMA_DEST_BURST_SINGLE 0x00000000U

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_MDMA_Init(MDMA_HandleTypeDef* hmdma);
HAL_MDMA_StateTypeDef HAL_MDMA_GetState(const MDMA_HandleTypeDef* hmdma);
uint32_t HAL_MDMA_GetError(const MDMA_HandleTypeDef* hmdma);

#ifdef __cplusplus
}
#endif
