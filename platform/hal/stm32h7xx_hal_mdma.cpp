// MDMA channel set-up.
#include "stm32h7xx_hal.h"

extern "C" {

// Programs the channel from Init and leaves it disabled: a channel only
// takes a new configuration once it has stopped.
HAL_StatusTypeDef HAL_MDMA_Init(MDMA_HandleTypeDef* hmdma)
{
    if (hmdma == nullptr) {
        return HAL_ERROR;
    }
    const uint32_t tickstart = HAL_GetTick();
    __HAL_LOCK(hmdma);
    hmdma->State = HAL_MDMA_STATE_BUSY;
    MDMA_Channel_TypeDef* ch = hmdma->Instance;

    CLEAR_BIT(ch->CCR, MDMA_CCR_EN);
    while ((ch->CCR & MDMA_CCR_EN) != 0U) {
        if ((HAL_GetTick() - tickstart) > HAL_MDMA_ABORT_TIMEOUT) {
            hmdma->ErrorCode = HAL_MDMA_ERROR_TIMEOUT;
            hmdma->State = HAL_MDMA_STATE_ERROR;
            __HAL_UNLOCK(hmdma);
            return HAL_ERROR;
        }
    }

    const MDMA_InitTypeDef& init = hmdma->Init;
    ch->CCR = init.Priority | init.Endianness;
    // TLEN counts bytes less one; a software-triggered channel ignores the
    // hardware request line.
    uint32_t ctcr = init.SourceInc | init.DestinationInc | init.SourceDataSize | init.DestDataSize |
                    init.DataAlignment | init.SourceBurst | init.DestBurst | init.TransferTriggerMode |
                    (((init.BufferTransferLength - 1U) << MDMA_CTCR_TLEN_Pos) & MDMA_CTCR_TLEN);
    if (init.Request == MDMA_REQUEST_SW) {
        ctcr |= MDMA_CTCR_SWRM | MDMA_CTCR_BWM;
    }
    ch->CTCR = ctcr;
    ch->CBNDTR = 0U;
    // Block offsets are magnitudes here; the update directions are the
    // BRSUM/BRDUM bits of CBNDTR, set when an offset is negative.
    const uint32_t src_off = static_cast<uint32_t>(init.SourceBlockAddressOffset < 0 ? -init.SourceBlockAddressOffset
                                                                                     : init.SourceBlockAddressOffset);
    const uint32_t dst_off = static_cast<uint32_t>(init.DestBlockAddressOffset < 0 ? -init.DestBlockAddressOffset
                                                                                   : init.DestBlockAddressOffset);
    if (init.SourceBlockAddressOffset < 0) {
        ch->CBNDTR = ch->CBNDTR | (1U << 18);
    }
    if (init.DestBlockAddressOffset < 0) {
        ch->CBNDTR = ch->CBNDTR | (1U << 19);
    }
    ch->CBRUR = (src_off & 0xFFFFU) | ((dst_off & 0xFFFFU) << 16);
    ch->CTBR = init.Request == MDMA_REQUEST_SW ? 0U : (init.Request & MDMA_CTBR_TSEL);
    ch->CLAR = 0U;
    ch->CMAR = 0U;
    ch->CMDR = 0U;
    ch->CIFCR = MDMA_CIFCR_ALL;

    hmdma->ErrorCode = HAL_MDMA_ERROR_NONE;
    hmdma->State = HAL_MDMA_STATE_READY;
    __HAL_UNLOCK(hmdma);
    return HAL_OK;
}

HAL_MDMA_StateTypeDef HAL_MDMA_GetState(const MDMA_HandleTypeDef* hmdma) { return hmdma->State; }

uint32_t HAL_MDMA_GetError(const MDMA_HandleTypeDef* hmdma) { return hmdma->ErrorCode; }

}  // extern "C"
