// SAI block driver.
#include "stm32h7xx_hal.h"
#include "system_stm32h7xx.h"

namespace {

constexpr uint32_t kMclkPerFrame = 256U;  // master clock per frame with the master divider in use

bool is_sai1(const SAI_Block_TypeDef* block) { return block == SAI1_Block_A || block == SAI1_Block_B; }

bool is_transmitter(uint32_t mode) { return mode == SAI_MODEMASTER_TX || mode == SAI_MODESLAVE_TX; }

// Only SAI1's block A, receiving as master, can run the PDM interface.
bool pdm_request_servable(const SAI_HandleTypeDef* hsai)
{
    return hsai->Init.PdmInit.Activation != ENABLE ||
           (hsai->Instance == SAI1_Block_A && hsai->Init.AudioMode == SAI_MODEMASTER_RX);
}

// A block stops at the end of its current frame; SAIEN reads 1 until then.
// The wait is bounded by a count of polls, not by the tick: the DMA error
// step runs it in an interrupt of the tick's priority, where the tick stands.
HAL_StatusTypeDef disable_block(SAI_HandleTypeDef* hsai)
{
    uint32_t polls = SystemCoreClock / 7U / 1000U * SAI_DEFAULT_TIMEOUT;
    CLEAR_BIT(hsai->Instance->CR1, SAI_xCR1_SAIEN);
    while ((hsai->Instance->CR1 & SAI_xCR1_SAIEN) != 0U) {
        if (polls-- == 0U) {
            hsai->ErrorCode = hsai->ErrorCode | HAL_SAI_ERROR_TIMEOUT;
            return HAL_TIMEOUT;
        }
    }
    return HAL_OK;
}

// The error interrupts that fit the block's role in DMA mode.
uint32_t dma_mode_interrupts(const SAI_HandleTypeDef* hsai)
{
    const bool slave = hsai->Init.AudioMode == SAI_MODESLAVE_TX || hsai->Init.AudioMode == SAI_MODESLAVE_RX;
    return SAI_IT_OVRUDR | (slave ? (SAI_IT_AFSDET | SAI_IT_LFSDET) : SAI_IT_WCKCFG);
}

SAI_HandleTypeDef* owner(DMA_HandleTypeDef* hdma) { return static_cast<SAI_HandleTypeDef*>(hdma->Parent); }

void dma_tx_half(DMA_HandleTypeDef* hdma) { HAL_SAI_TxHalfCpltCallback(owner(hdma)); }

// The block stays enabled: the FIFO plays out what it still holds while the
// next transfer is being set up.
void dma_tx_complete(DMA_HandleTypeDef* hdma)
{
    SAI_HandleTypeDef* hsai = owner(hdma);
    hsai->XferCount = 0U;
    CLEAR_BIT(hsai->Instance->CR1, SAI_xCR1_DMAEN);
    CLEAR_BIT(hsai->Instance->IMR, dma_mode_interrupts(hsai));
    hsai->State = HAL_SAI_STATE_READY;
    HAL_SAI_TxCpltCallback(hsai);
}

void dma_error(DMA_HandleTypeDef* hdma)
{
    SAI_HandleTypeDef* hsai = owner(hdma);
    hsai->ErrorCode = hsai->ErrorCode | HAL_SAI_ERROR_DMA;
    CLEAR_BIT(hsai->Instance->CR1, SAI_xCR1_DMAEN);
    (void)disable_block(hsai);
    hsai->State = HAL_SAI_STATE_READY;
    HAL_SAI_ErrorCallback(hsai);
}

}  // namespace

extern "C" {

__weak void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai) { UNUSED(hsai); }
__weak void HAL_SAI_TxCpltCallback(SAI_HandleTypeDef* hsai) { UNUSED(hsai); }
__weak void HAL_SAI_TxHalfCpltCallback(SAI_HandleTypeDef* hsai) { UNUSED(hsai); }
__weak void HAL_SAI_ErrorCallback(SAI_HandleTypeDef* hsai) { UNUSED(hsai); }

// In tenths first, so that a quotient just below the next integer (.9)
// rounds up rather than giving a frame rate far above the one asked for.
uint32_t HAL_SAI_MckDivider(const SAI_HandleTypeDef* hsai, uint32_t kernel_hz)
{
    const SAI_InitTypeDef& init = hsai->Init;
    uint64_t per_frame = kMclkPerFrame;
    if (init.NoDivider == SAI_MASTERDIVIDER_DISABLE) {
        per_frame = hsai->FrameInit.FrameLength;
    } else if (init.MckOverSampling == SAI_MCK_OVERSAMPLING_ENABLE) {
        per_frame *= 2U;
    }
    const uint64_t divisor = static_cast<uint64_t>(init.AudioFrequency) * per_frame;
    if (divisor == 0U) {
        return 0U;
    }
    const uint64_t tenths = static_cast<uint64_t>(kernel_hz) * 10U / divisor;
    uint64_t div = tenths / 10U + ((tenths % 10U) > 8U ? 1U : 0U);
    if (div > (SAI_xCR1_MCKDIV >> SAI_xCR1_MCKDIV_Pos)) {
        div = SAI_xCR1_MCKDIV >> SAI_xCR1_MCKDIV_Pos;
    }
    return static_cast<uint32_t>(div);
}

HAL_StatusTypeDef HAL_SAI_Init(SAI_HandleTypeDef* hsai)
{
    if (hsai == nullptr || !is_sai1(hsai->Instance) || !pdm_request_servable(hsai)) {
        return HAL_ERROR;
    }
    if (hsai->State == HAL_SAI_STATE_RESET) {
        hsai->Lock = HAL_UNLOCKED;
        HAL_SAI_MspInit(hsai);
    }
    hsai->State = HAL_SAI_STATE_BUSY;
    if (disable_block(hsai) != HAL_OK) {
        hsai->State = HAL_SAI_STATE_READY;
        return HAL_ERROR;
    }
    CLEAR_BIT(SAI1->PDMCR, SAI_PDMCR_PDMEN);
    SAI1->GCR = 0U;  // no synchronisation output

    const SAI_InitTypeDef& init = hsai->Init;
    if (init.AudioFrequency != SAI_AUDIO_FREQUENCY_MCKDIV) {
        hsai->Init.Mckdiv = HAL_SAI_MckDivider(hsai, HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_SAI1));
    }
    // The strobing bit names the sampling edge for a receiver and the
    // driving edge for a transmitter: the two read it the other way round.
    const bool strobe_bit = is_transmitter(init.AudioMode) ? init.ClockStrobing != SAI_CLOCKSTROBING_RISINGEDGE
                                                           : init.ClockStrobing == SAI_CLOCKSTROBING_RISINGEDGE;
    const uint32_t syncen = init.Synchro == SAI_SYNCHRONOUS ? (1U << 10) : 0U;

    SAI_Block_TypeDef* block = hsai->Instance;
    block->CR1 = init.AudioMode | init.Protocol | init.DataSize | init.FirstBit | (strobe_bit ? SAI_xCR1_CKSTR : 0U) |
                 syncen | init.MonoStereoMode | init.OutputDrive | init.NoDivider |
                 ((hsai->Init.Mckdiv << SAI_xCR1_MCKDIV_Pos) & SAI_xCR1_MCKDIV) | init.MckOverSampling;
    block->CR2 = init.FIFOThreshold | init.CompandingMode | init.TriState;
    const SAI_FrameInitTypeDef& frame = hsai->FrameInit;
    block->FRCR = ((frame.FrameLength - 1U) & SAI_xFRCR_FRL) |
                  (((frame.ActiveFrameLength - 1U) << SAI_xFRCR_FSALL_Pos) & SAI_xFRCR_FSALL) | frame.FSDefinition |
                  frame.FSPolarity | frame.FSOffset;
    const SAI_SlotInitTypeDef& slot = hsai->SlotInit;
    block->SLOTR = (slot.FirstBitOffset & SAI_xSLOTR_FBOFF) | slot.SlotSize |
                   (((slot.SlotNumber - 1U) << SAI_xSLOTR_NBSLOT_Pos) & SAI_xSLOTR_NBSLOT) |
                   (slot.SlotActive << SAI_xSLOTR_SLOTEN_Pos);

    hsai->ErrorCode = HAL_SAI_ERROR_NONE;
    hsai->State = HAL_SAI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SAI_Transmit_DMA(SAI_HandleTypeDef* hsai, uint8_t* pData, uint16_t Size)
{
    const uint32_t tickstart = HAL_GetTick();
    if (pData == nullptr || Size == 0U) {
        return HAL_ERROR;
    }
    if (hsai->State != HAL_SAI_STATE_READY) {
        return HAL_BUSY;
    }
    __HAL_LOCK(hsai);
    hsai->pBuffPtr = pData;
    hsai->XferSize = Size;
    hsai->XferCount = Size;
    hsai->ErrorCode = HAL_SAI_ERROR_NONE;
    hsai->State = HAL_SAI_STATE_BUSY_TX;

    DMA_HandleTypeDef* hdma = hsai->hdmatx;
    hdma->XferHalfCpltCallback = dma_tx_half;
    hdma->XferCpltCallback = dma_tx_complete;
    hdma->XferErrorCallback = dma_error;
    hdma->XferAbortCallback = nullptr;
    if (HAL_DMA_Start_IT(hdma, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pData)),
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&hsai->Instance->DR)), Size) != HAL_OK) {
        // Nothing runs, so nothing would ever make the handle ready again.
        hsai->State = HAL_SAI_STATE_READY;
        __HAL_UNLOCK(hsai);
        return HAL_ERROR;
    }

    SET_BIT(hsai->Instance->IMR, dma_mode_interrupts(hsai));
    SET_BIT(hsai->Instance->CR1, SAI_xCR1_DMAEN);
    while ((hsai->Instance->SR & SAI_xSR_FLVL) == 0U) {
        if ((HAL_GetTick() - tickstart) > SAI_FIFO_TIMEOUT) {
            hsai->ErrorCode = hsai->ErrorCode | HAL_SAI_ERROR_TIMEOUT;
            __HAL_UNLOCK(hsai);
            return HAL_TIMEOUT;
        }
    }
    if ((hsai->Instance->CR1 & SAI_xCR1_SAIEN) == 0U) {
        SET_BIT(hsai->Instance->CR1, SAI_xCR1_SAIEN);
    }
    __HAL_UNLOCK(hsai);
    return HAL_OK;
}

HAL_SAI_StateTypeDef HAL_SAI_GetState(const SAI_HandleTypeDef* hsai) { return hsai->State; }

uint32_t HAL_SAI_GetError(const SAI_HandleTypeDef* hsai) { return hsai->ErrorCode; }

}  // extern "C"
