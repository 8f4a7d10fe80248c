// DMA1/DMA2 streams with their DMAMUX1 request routing: set-up, start with
// interrupts, and the interrupt service that drives the owner's callbacks.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    // HAL_DMA_Init keeps only the DMAREQ_ID bits and writes them to the DMAMUX1 channel that
    // matches the stream.
    uint32_t Request;              // DMA_REQUEST_...: DMAMUX1 request line routed to the stream
    // Only DMA_MEMORY_TO_PERIPH makes HAL_DMA_Start_IT put DstAddress into PAR; with the other two
    // values SrcAddress goes there.
    uint32_t Direction;            // DMA_PERIPH_TO_MEMORY, DMA_MEMORY_TO_PERIPH, DMA_MEMORY_TO_MEMORY
    uint32_t PeriphInc;            // DMA_PINC_...
    uint32_t MemInc;               // DMA_MINC_...
    uint32_t PeriphDataAlignment;  // DMA_PDATAALIGN_...
    uint32_t MemDataAlignment;     // DMA_MDATAALIGN_...
    // With DMA_CIRCULAR the handle stays busy and locked after each completion, and the half and
    // complete interrupts keep firing.
    uint32_t Mode;                 // DMA_NORMAL or DMA_CIRCULAR
    uint32_t Priority;             // DMA_PRIORITY_...
    // The burst fields and FIFOThreshold are written only when this is DMA_FIFOMODE_ENABLE; in
    // direct mode they are ignored.
    uint32_t FIFOMode;             // DMA_FIFOMODE_...
    uint32_t FIFOThreshold;        // DMA_FIFO_THRESHOLD_...
    uint32_t MemBurst;             // DMA_MBURST_...
    uint32_t PeriphBurst;          // DMA_PBURST_...
} DMA_InitTypeDef;

typedef enum {
    HAL_DMA_STATE_RESET = 0x00U,
    HAL_DMA_STATE_READY = 0x01U,
    HAL_DMA_STATE_BUSY = 0x02U,
    HAL_DMA_STATE_ERROR = 0x03U,
    HAL_DMA_STATE_ABORT = 0x04U,
} HAL_DMA_StateTypeDef;

// One handle serves one stream. HAL_DMA_Start_IT takes Lock and sets BUSY, and HAL_DMA_IRQHandler
// gives both back at the end of a normal transfer or on a transfer error.
typedef struct __DMA_HandleTypeDef {
    DMA_Stream_TypeDef* Instance;
    DMA_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_DMA_StateTypeDef State;
    void* Parent;  // the peripheral handle the stream serves
    void (*XferCpltCallback)(struct __DMA_HandleTypeDef* hdma);
    // Null callbacks are skipped. Whether this one is null when HAL_DMA_Start_IT runs also decides
    // whether the half-transfer interrupt is enabled at all.
    void (*XferHalfCpltCallback)(struct __DMA_HandleTypeDef* hdma);
    void (*XferErrorCallback)(struct __DMA_HandleTypeDef* hdma);
    void (*XferAbortCallback)(struct __DMA_HandleTypeDef* hdma);
    // Holds the OR of HAL_DMA_ERROR_ bits: HAL_DMA_Start_IT resets it and HAL_DMA_IRQHandler adds
    // to it.
    volatile uint32_t ErrorCode;
    uint32_t StreamIndex;  // flag group shift inside LISR/HISR, set by HAL_DMA_Init
} DMA_HandleTypeDef;

#define HAL_DMA_ERROR_NONE 0x00000000U
#define HAL_DMA_ERROR_TE 0x00000001U       // transfer error
#define HAL_DMA_ERROR_FE 0x00000002U       // FIFO error
#define HAL_DMA_ERROR_DME 0x00000004U      // direct-mode error
// Set by HAL_DMA_Init when the stream's EN bit does not clear within HAL_DMA_STOP_TIMEOUT.
#define HAL_DMA_ERROR_TIMEOUT 0x00000020U
#define HAL_DMA_ERROR_PARAM 0x00000040U
#define HAL_DMA_ERROR_NO_XFER 0x00000080U

#define HAL_DMA_STOP_TIMEOUT 5U  // ms for an enabled stream to stop

#define DMA_REQUEST_ADC1 9U
#define DMA_REQUEST_SAI1_B 88U

// These values, like the increment, alignment, mode and priority ones below, are ORed unchanged
// into the stream's CR by HAL_DMA_Init, so they must be that register's bit patterns.
#define DMA_PERIPH_TO_MEMORY 0x00000000U
#define DMA_MEMORY_TO_PERIPH 0x00000040U
#define DMA_MEMORY_TO_MEMORY 0x00000080U
#define DMA_PINC_ENABLE DMA_SxCR_PINC
#define DMA_PINC_DISABLE 0x00000000U
#define DMA_MINC_ENABLE DMA_SxCR_MINC
#define DMA_MINC_DISABLE 0x00000000U
#define DMA_PDATAALIGN_BYTE 0x00000000U
#define DMA_PDATAALIGN_HALFWORD 0x00000800U
#define DMA_PDATAALIGN_WORD 0x00001000U
#define DMA_MDATAALIGN_BYTE 0x00000000U
#define DMA_MDATAALIGN_HALFWORD 0x00002000U
#define DMA_MDATAALIGN_WORD 0x00004000U
#define DMA_NORMAL 0x00000000U
#define DMA_CIRCULAR DMA_SxCR_CIRC
#define DMA_PRIORITY_LOW 0x00000000U
#define DMA_PRIORITY_MEDIUM 0x00010000U
#define DMA_PRIORITY_HIGH 0x00020000U
#define DMA_PRIORITY_VERY_HIGH 0x00030000U
#define DMA_FIFOMODE_DISABLE 0x00000000U
#define DMA_FIFOMODE_ENABLE DMA_SxFCR_DMDIS
#define DMA_FIFO_THRESHOLD_1QUARTERFULL 0x00000000U
// Threshold values go unchanged into FCR's FTH bits and only take effect with DMA_FIFOMODE_ENABLE.
#define DMA_FIFO_THRESHOLD_HALFFULL 0x00000001U
#define DMA_FIFO_THRESHOLD_3QUARTERSFULL 0x00000002U
#define DMA_FIFO_THRESHOLD_FULL 0x00000003U
#define DMA_MBURST_SINGLE 0x00000000U
#define DMA_PBURST_SINGLE 0x00000000U

// Links the handles both ways: the peripheral handle's member points at the DMA handle, and the
// DMA handle's Parent points back at the peripheral handle, so callbacks can reach their owner.
#define __HAL_LINKDMA(handle, link, dma) \
    do {                                 \
        (handle)->link = &(dma);         \
        (dma).Parent = (handle);         \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma);
// The handle must be READY, which HAL_DMA_Init leaves it in; any other state returns HAL_BUSY.
HAL_StatusTypeDef HAL_DMA_Start_IT(DMA_HandleTypeDef* hdma, uint32_t SrcAddress, uint32_t DstAddress,
                                   uint32_t DataLength);
// Relies on the StreamIndex set by HAL_DMA_Init to find the stream's flags.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma);
HAL_DMA_StateTypeDef HAL_DMA_GetState(const DMA_HandleTypeDef* hdma);
uint32_t HAL_DMA_GetError(const DMA_HandleTypeDef* hdma);

#ifdef __cplusplus
}
#endif
