// SAI audio blocks: set-up in free protocol with the master clock divider
// derived from the kernel clock, and transmission by DMA.
#pragma once

#include "stm32h7xx_hal_def.h"
#include "stm32h7xx_hal_dma.h"

typedef struct {
    uint32_t Activation;  // ENABLE or DISABLE
    uint32_t MicPairsNbr;
    uint32_t ClockEnable;  // SAI_PDM_CLOCKn_ENABLE
} SAI_PdmInitTypeDef;

typedef struct {
    uint32_t AudioMode;        // SAI_MODEMASTER_TX ...
    uint32_t Synchro;          // SAI_ASYNCHRONOUS or SAI_SYNCHRONOUS
    uint32_t SynchroExt;       // SAI_SYNCEXT_...
    uint32_t OutputDrive;      // SAI_OUTPUTDRIVE_...
    uint32_t NoDivider;        // SAI_MASTERDIVIDER_...
    uint32_t FIFOThreshold;    // SAI_FIFOTHRESHOLD_...
    uint32_t AudioFrequency;   // frames per second, or SAI_AUDIO_FREQUENCY_MCKDIV to take Mckdiv as given
    uint32_t Mckdiv;           // master clock divider, 0 to 63
    uint32_t MckOverSampling;  // SAI_MCK_OVERSAMPLING_...
    uint32_t MonoStereoMode;   // SAI_STEREOMODE or SAI_MONOMODE
    uint32_t CompandingMode;   // SAI_NOCOMPANDING ...
    uint32_t TriState;         // SAI_OUTPUT_...
    SAI_PdmInitTypeDef PdmInit;
    uint32_t Protocol;      // SAI_FREE_PROTOCOL
    uint32_t DataSize;      // SAI_DATASIZE_...
    uint32_t FirstBit;      // SAI_FIRSTBIT_...
    uint32_t ClockStrobing; // SAI_CLOCKSTROBING_...
} SAI_InitTypeDef;

typedef struct {
    uint32_t FrameLength;        // bit clocks per frame, 8 to 256
    uint32_t ActiveFrameLength;  // bit clocks the frame sync is active, 1 to 128
    uint32_t FSDefinition;       // SAI_FS_STARTFRAME or SAI_FS_CHANNEL_IDENTIFICATION
    uint32_t FSPolarity;         // SAI_FS_ACTIVE_...
    uint32_t FSOffset;           // SAI_FS_FIRSTBIT or SAI_FS_BEFOREFIRSTBIT
} SAI_FrameInitTypeDef;

typedef struct {
    uint32_t FirstBitOffset;  // 0 to 24
    uint32_t SlotSize;        // SAI_SLOTSIZE_...
    uint32_t SlotNumber;      // 1 to 16
    uint32_t SlotActive;      // mask of SAI_SLOTACTIVE_n
} SAI_SlotInitTypeDef;

typedef enum {
    HAL_SAI_STATE_RESET = 0x00U,
    HAL_SAI_STATE_READY = 0x01U,
    HAL_SAI_STATE_BUSY = 0x02U,
    HAL_SAI_STATE_BUSY_TX = 0x12U,
    HAL_SAI_STATE_BUSY_RX = 0x22U,
} HAL_SAI_StateTypeDef;

typedef struct __SAI_HandleTypeDef {
    SAI_Block_TypeDef* Instance;
    SAI_InitTypeDef Init;
    SAI_FrameInitTypeDef FrameInit;
    SAI_SlotInitTypeDef SlotInit;
    uint8_t* pBuffPtr;
    uint16_t XferSize;
    volatile uint16_t XferCount;  // samples not yet handed over; 0 once a transfer completes
    DMA_HandleTypeDef* hdmatx;
    DMA_HandleTypeDef* hdmarx;
    HAL_LockTypeDef Lock;
    volatile HAL_SAI_StateTypeDef State;
    volatile uint32_t ErrorCode;
} SAI_HandleTypeDef;

#define HAL_SAI_ERROR_NONE 0x00000000U
#define HAL_SAI_ERROR_TIMEOUT 0x00000040U
#define HAL_SAI_ERROR_DMA 0x00000080U

#define SAI_DEFAULT_TIMEOUT 4U  // ms for a block to stop at the end of its frame
#define SAI_FIFO_TIMEOUT 1000U  // ms for the first samples to reach the FIFO

#define SAI_MODEMASTER_TX 0x00000000U
#define SAI_MODEMASTER_RX 0x00000001U
#define SAI_MODESLAVE_TX 0x00000002U
#define SAI_MODESLAVE_RX 0x00000003U
#define SAI_ASYNCHRONOUS 0U
#define SAI_SYNCHRONOUS 1U
#define SAI_SYNCEXT_DISABLE 0U
#define SAI_OUTPUTDRIVE_DISABLE 0x00000000U
#define SAI_OUTPUTDRIVE_ENABLE SAI_xCR1_OUTDRIV
#define SAI_MASTERDIVIDER_ENABLE 0x00000000U
#define SAI_MASTERDIVIDER_DISABLE SAI_xCR1_NODIV
#define SAI_FIFOTHRESHOLD_EMPTY 0x00000000U
#define SAI_FIFOTHRESHOLD_1QF 0x00000001U
#define SAI_FIFOTHRESHOLD_HF 0x00000002U
#define SAI_FIFOTHRESHOLD_3QF 0x00000003U
#define SAI_FIFOTHRESHOLD_FULL 0x00000004U
#define SAI_AUDIO_FREQUENCY_MCKDIV 0U
#define SAI_AUDIO_FREQUENCY_44K 44100U
#define SAI_AUDIO_FREQUENCY_48K 48000U
#define SAI_MCK_OVERSAMPLING_DISABLE 0x00000000U
#define SAI_MCK_OVERSAMPLING_ENABLE SAI_xCR1_OSR
#define SAI_STEREOMODE 0x00000000U
#define SAI_MONOMODE SAI_xCR1_MONO
#define SAI_NOCOMPANDING 0x00000000U
#define SAI_OUTPUT_NOTRELEASED 0x00000000U
#define SAI_OUTPUT_RELEASED SAI_xCR2_TRIS
#define SAI_PDM_CLOCK1_ENABLE 0x00000100U
#define SAI_FREE_PROTOCOL 0x00000000U
#define SAI_DATASIZE_8 0x00000040U
#define SAI_DATASIZE_16 0x00000080U
#define SAI_DATASIZE_24 0x000000C0U
#define SAI_DATASIZE_32 0x000000E0U
#define SAI_FIRSTBIT_MSB 0x00000000U
#define SAI_FIRSTBIT_LSB SAI_xCR1_LSBFIRST
#define SAI_CLOCKSTROBING_FALLINGEDGE 0U
#define SAI_CLOCKSTROBING_RISINGEDGE 1U
#define SAI_FS_STARTFRAME 0x00000000U
#define SAI_FS_CHANNEL_IDENTIFICATION SAI_xFRCR_FSDEF
#define SAI_FS_ACTIVE_LOW 0x00000000U
#define SAI_FS_ACTIVE_HIGH SAI_xFRCR_FSPOL
#define SAI_FS_FIRSTBIT 0x00000000U
#define SAI_FS_BEFOREFIRSTBIT SAI_xFRCR_FSOFF
#define SAI_SLOTSIZE_DATASIZE 0x00000000U
#define SAI_SLOTSIZE_16B 0x00000040U
#define SAI_SLOTSIZE_32B 0x00000080U
#define SAI_SLOTACTIVE_0 0x00000001U
#define SAI_SLOTACTIVE_1 0x00000002U

#define SAI_IT_OVRUDR SAI_xSR_OVRUDR
#define SAI_IT_WCKCFG SAI_xSR_WCKCFG
#define SAI_IT_FREQ SAI_xSR_FREQ
#define SAI_IT_AFSDET SAI_xSR_AFSDET
#define SAI_IT_LFSDET SAI_xSR_LFSDET

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai);
HAL_StatusTypeDef HAL_SAI_Transmit_DMA(SAI_HandleTypeDef* hsai, uint8_t* pData, uint16_t Size);
HAL_SAI_StateTypeDef HAL_SAI_GetState(const SAI_HandleTypeDef* hsai);
uint32_t HAL_SAI_GetError(const SAI_HandleTypeDef* hsai);
// The master clock divider HAL_SAI_Init derives for a kernel clock and the
// handle's requested frame rate, master-divider and oversampling settings.
uint32_t HAL_SAI_MckDivider(const SAI_HandleTypeDef* hsai, uint32_t kernel_hz);

void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai);
void HAL_SAI_TxCpltCallback(SAI_HandleTypeDef* hsai);
void HAL_SAI_TxHalfCpltCallback(SAI_HandleTypeDef* hsai);
void HAL_SAI_ErrorCallback(SAI_HandleTypeDef* hsai);

#ifdef __cplusplus
}
#endif
