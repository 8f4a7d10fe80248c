// DMA1/DMA2 stream driver.
#include "stm32h7xx_hal.h"

namespace {

// Stream register blocks start 0x10 bytes into a controller and lie 0x18 apart, so all eight end
// at 0xD0, well inside one controller's 0x400 bytes.
constexpr uint32_t kStreamStride = 0x18U;
constexpr uint32_t kFirstStreamOffset = 0x10U;
constexpr uint32_t kStreamsPerController = 8U;
constexpr uint32_t kControllerStride = 0x400U;  // DMA2 follows DMA1
constexpr uint32_t kAllStreamFlags =
    DMA_FLAG_FEIF0_4 | DMA_FLAG_DMEIF0_4 | DMA_FLAG_TEIF0_4 | DMA_FLAG_HTIF0_4 | DMA_FLAG_TCIF0_4;
constexpr uint32_t kStreamInterrupts = DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;

// Where one stream sits: its controller, its flag group and its DMAMUX1 channel.
struct StreamPlace {
    DMA_TypeDef* controller;
    uint32_t number;  // 0 to 7 inside the controller
    uint32_t mux_channel;
};

// Finds the controller and stream number from the stream's address by division. For example,
// DMA1_BASE + 0x400 + 0x10 + 3 * 0x18 gives controller 1, stream 3 and DMAMUX1 channel 1 * 8 + 3 =
// 11.
StreamPlace place_of(const DMA_Stream_TypeDef* stream)
{
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stream));
    const uint32_t controller = (address - DMA1_BASE) / kControllerStride;
    const uint32_t base = DMA1_BASE + controller * kControllerStride;
    const uint32_t number = (address - base - kFirstStreamOffset) / kStreamStride;
    return {reinterpret_cast<DMA_TypeDef*>(static_cast<uintptr_t>(base)), number,
            controller * kStreamsPerController + number};
}

// Streams 0/4, 1/5, 2/6, 3/7 use bits 0, 6, 16 and 22 of their flag register.
uint32_t flag_shift(uint32_t number)
{
    // Only number & 3 matters, because read_flags and clear_flags choose the low or high register
    // from the number itself.
    static const uint8_t kShift[4] = {0U, 6U, 16U, 22U};
    return kShift[number & 3U];
}

uint32_t read_flags(const DMA_HandleTypeDef* hdma)
{
    const StreamPlace p = place_of(hdma->Instance);
    const uint32_t isr = p.number < 4U ? uint32_t(p.controller->LISR) : uint32_t(p.controller->HISR);
    // Shifting down moves the stream's group to stream 0's positions, so the DMA_FLAG_..._0_4
    // masks can test any stream.
    return (isr >> hdma->StreamIndex) & kAllStreamFlags;
}

void clear_flags(const DMA_HandleTypeDef* hdma, uint32_t flags)
{
    const StreamPlace p = place_of(hdma->Instance);
    if (p.number < 4U) {
        // The clear registers are write-one-to-clear, so only the given flags of this stream
        // change.
        p.controller->LIFCR = flags << hdma->StreamIndex;
    } else {
        p.controller->HIFCR = flags << hdma->StreamIndex;
    }
}

DMAMUX_Channel_TypeDef* mux_channel(const DMA_Stream_TypeDef* stream)
{
    // DMAMUX1 channels follow the streams in order, eight per controller.
    return DMAMUX1_Channel0 + place_of(stream).mux_channel;
}

// Disables the stream and waits for the hardware to let go of it; a stream
// only takes a new configuration once EN reads 0.
bool stop_stream(DMA_Stream_TypeDef* stream)
{
    const uint32_t tickstart = HAL_GetTick();
    CLEAR_BIT(stream->CR, DMA_SxCR_EN);
    while ((stream->CR & DMA_SxCR_EN) != 0U) {
        // Unsigned tick subtraction stays correct when the tick wraps. After HAL_DMA_STOP_TIMEOUT
        // ms the wait gives up with EN still set.
        if ((HAL_GetTick() - tickstart) > HAL_DMA_STOP_TIMEOUT) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma)
{
    if (hdma == nullptr) {
        return HAL_ERROR;
    }
    // Init releases any lock left behind by a transfer that never completed.
    __HAL_UNLOCK(hdma);
    hdma->State = HAL_DMA_STATE_BUSY;
    DMA_Stream_TypeDef* stream = hdma->Instance;
    // The configuration registers only take writes with EN clear, so a stream that will not stop
    // fails set-up with HAL_DMA_ERROR_TIMEOUT.
    if (!stop_stream(stream)) {
        hdma->ErrorCode = HAL_DMA_ERROR_TIMEOUT;
        hdma->State = HAL_DMA_STATE_ERROR;
        return HAL_ERROR;
    }

    const DMA_InitTypeDef& init = hdma->Init;
    uint32_t cr = stream->CR;
    // Only the fields that set-up owns are cleared. EN is already 0, and the interrupt enables are
    // left for HAL_DMA_Start_IT to set.
    cr &= ~(DMA_SxCR_PL | DMA_SxCR_MSIZE | DMA_SxCR_PSIZE | DMA_SxCR_MINC | DMA_SxCR_PINC | DMA_SxCR_CIRC |
            DMA_SxCR_DIR | DMA_SxCR_CT | DMA_SxCR_DBM | DMA_SxCR_TRBUFF | DMA_SxCR_PBURST | DMA_SxCR_MBURST |
            DMA_SxCR_PFCTRL);
    cr |= init.Direction | init.PeriphInc | init.MemInc | init.PeriphDataAlignment | init.MemDataAlignment |
          init.Mode | init.Priority;
    // Bursts only exist with the FIFO between the two ports.
    if (init.FIFOMode == DMA_FIFOMODE_ENABLE) {
        cr |= init.MemBurst | init.PeriphBurst;
    }
    stream->CR = cr;
    // DMA_FIFOMODE_ENABLE is the DMDIS bit, so writing it switches direct mode off. Without the
    // FIFO, FTH is left 0.
    uint32_t fcr = stream->FCR & ~(DMA_SxFCR_DMDIS | DMA_SxFCR_FTH);
    fcr |= init.FIFOMode;
    if (init.FIFOMode == DMA_FIFOMODE_ENABLE) {
        fcr |= init.FIFOThreshold;
    }
    stream->FCR = fcr;

    // StreamIndex must be set before clear_flags runs, because clear_flags shifts by it; with a
    // stale index, another stream's flags would be cleared.
    hdma->StreamIndex = flag_shift(place_of(stream).number);
    clear_flags(hdma, kAllStreamFlags);
    // Writing the request number alone also clears every other bit of the DMAMUX channel's CCR.
    mux_channel(stream)->CCR = init.Request & DMAMUX_CxCR_DMAREQ_ID;

    hdma->ErrorCode = HAL_DMA_ERROR_NONE;
    hdma->State = HAL_DMA_STATE_READY;
    return HAL_OK;
}

// Programs one transfer and enables the stream with its interrupts; the
// half-transfer interrupt only when someone listens for it.
HAL_StatusTypeDef HAL_DMA_Start_IT(DMA_HandleTypeDef* hdma, uint32_t SrcAddress, uint32_t DstAddress,
                                   uint32_t DataLength)
{
    if (hdma == nullptr) {
        return HAL_ERROR;
    }
    // The lock is held past the return. HAL_DMA_IRQHandler releases it when a normal transfer
    // completes or a transfer error occurs, so a second start in the meantime gets HAL_BUSY.
    __HAL_LOCK(hdma);
    if (hdma->State != HAL_DMA_STATE_READY) {
        __HAL_UNLOCK(hdma);
        return HAL_BUSY;
    }
    hdma->State = HAL_DMA_STATE_BUSY;
    hdma->ErrorCode = HAL_DMA_ERROR_NONE;
    DMA_Stream_TypeDef* stream = hdma->Instance;
    // Double-buffer mode is cleared, so each transfer uses M0AR only.
    CLEAR_BIT(stream->CR, DMA_SxCR_EN | DMA_SxCR_DBM);

    // NDTR holds 16 bits, so a length of 0x10005 is cut to 5.
    stream->NDTR = DataLength & 0xFFFFU;
    // Only memory-to-peripheral puts the destination in PAR. Peripheral-to-memory and
    // memory-to-memory both read through PAR and write through M0AR.
    if ((hdma->Init.Direction) == DMA_MEMORY_TO_PERIPH) {
        stream->PAR = DstAddress;
        stream->M0AR = SrcAddress;
    } else {
        stream->PAR = SrcAddress;
        stream->M0AR = DstAddress;
    }
    // Flags left from an earlier transfer are cleared before the interrupts are enabled, so they
    // cannot fire for this one.
    clear_flags(hdma, kAllStreamFlags);

    uint32_t cr = (stream->CR & ~kStreamInterrupts) | DMA_SxCR_TCIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
    if (hdma->XferHalfCpltCallback != nullptr) {
        cr |= DMA_SxCR_HTIE;
    }
    stream->CR = cr;
    SET_BIT(stream->FCR, DMA_SxFCR_FEIE);
    SET_BIT(stream->CR, DMA_SxCR_EN);
    return HAL_OK;
}

// Reads the stream's flags once, clears what it serves, then calls back.
// A circular transfer never ends, so its handle stays busy and locked.
void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma)
{
    DMA_Stream_TypeDef* stream = hdma->Instance;
    // Flags and enables are read once, so events raised while the callbacks run stay pending for
    // the next interrupt.
    const uint32_t flags = read_flags(hdma);
    const uint32_t cr = stream->CR;
    const uint32_t fcr = stream->FCR;
    const bool circular = (cr & DMA_SxCR_CIRC) != 0U;

    uint32_t errors = 0U;
    // A flag counts only when its interrupt is enabled, so a half-transfer flag on a stream
    // without HTIE is neither served nor cleared.
    if ((flags & DMA_FLAG_TEIF0_4) != 0U && (cr & DMA_SxCR_TEIE) != 0U) {
        errors |= HAL_DMA_ERROR_TE;
    }
    if ((flags & DMA_FLAG_FEIF0_4) != 0U && (fcr & DMA_SxFCR_FEIE) != 0U) {
        errors |= HAL_DMA_ERROR_FE;
    }
    if ((flags & DMA_FLAG_DMEIF0_4) != 0U && (cr & DMA_SxCR_DMEIE) != 0U) {
        errors |= HAL_DMA_ERROR_DME;
    }
    const bool half = (flags & DMA_FLAG_HTIF0_4) != 0U && (cr & DMA_SxCR_HTIE) != 0U;
    const bool complete = (flags & DMA_FLAG_TCIF0_4) != 0U && (cr & DMA_SxCR_TCIE) != 0U;
    // Only the served flags are cleared; unserved ones stay set.
    clear_flags(hdma, (errors & HAL_DMA_ERROR_TE ? DMA_FLAG_TEIF0_4 : 0U) |
                          (errors & HAL_DMA_ERROR_FE ? DMA_FLAG_FEIF0_4 : 0U) |
                          (errors & HAL_DMA_ERROR_DME ? DMA_FLAG_DMEIF0_4 : 0U) | (half ? DMA_FLAG_HTIF0_4 : 0U) |
                          (complete ? DMA_FLAG_TCIF0_4 : 0U));

    if ((errors & HAL_DMA_ERROR_TE) != 0U) {
        // The hardware has already stopped the stream; make sure of it and
        // give the handle back, since no completion will follow.
        CLEAR_BIT(stream->CR, kStreamInterrupts);
        (void)stop_stream(stream);
        // The handle is made READY and unlocked before the error callback, so the callback may
        // start a new transfer. FIFO and direct-mode errors alone leave the handle busy and
        // locked.
        hdma->State = HAL_DMA_STATE_READY;
        __HAL_UNLOCK(hdma);
    }
    if (errors != 0U) {
        // Errors accumulate in ErrorCode until the next HAL_DMA_Start_IT resets it.
        hdma->ErrorCode = hdma->ErrorCode | errors;
        if (hdma->XferErrorCallback != nullptr) {
            hdma->XferErrorCallback(hdma);
        }
    }
    if (half) {
        if (!circular) {
            CLEAR_BIT(stream->CR, DMA_SxCR_HTIE);  // a normal transfer passes its middle once
        }
        if (hdma->XferHalfCpltCallback != nullptr) {
            hdma->XferHalfCpltCallback(hdma);
        }
    }
    if (complete) {
        if (!circular) {
            CLEAR_BIT(stream->CR, DMA_SxCR_TCIE);
            // As with transfer errors, the handle is released before XferCpltCallback, so the
            // callback can queue the next transfer.
            hdma->State = HAL_DMA_STATE_READY;
            __HAL_UNLOCK(hdma);
        }
        if (hdma->XferCpltCallback != nullptr) {
            hdma->XferCpltCallback(hdma);
        }
    }
}

HAL_DMA_StateTypeDef HAL_DMA_GetState(const DMA_HandleTypeDef* hdma) { return hdma->State; }

uint32_t HAL_DMA_GetError(const DMA_HandleTypeDef* hdma) { return hdma->ErrorCode; }

}  // extern "C"
