// UART driver: polled transmit only, the console's one use of it.
#include "stm32h7xx_hal.h"

namespace {

// Indexed by the PRESC field value, so field value 3 divides the kernel clock by 6.
constexpr uint16_t kPrescalerDivisor[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// USART1 takes its kernel clock from the USART1/6 selection. Every other instance is counted as
// running from PCLK1.
uint32_t kernel_clock_hz(const USART_TypeDef* instance)
{
    return instance == USART1 ? HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_USART16) : HAL_RCC_GetPCLK1Freq();
}

// Gives up after Timeout ms counted from tickstart; on giving up the handle is
// made usable again, so a stuck line costs characters, not the console.
HAL_StatusTypeDef wait_flag(UART_HandleTypeDef* huart, uint32_t flag, uint32_t tickstart, uint32_t timeout)
{
    // The unsigned subtraction keeps the elapsed time right across a tick wrap. HAL_MAX_DELAY
    // disables the bound, so the loop may spin forever.
    while ((huart->Instance->ISR & flag) == 0U) {
        if (timeout != HAL_MAX_DELAY && (HAL_GetTick() - tickstart) > timeout) {
            CLEAR_BIT(huart->Instance->CR1, USART_CR1_RXNEIE | USART_CR1_PEIE | USART_CR1_TXEIE | USART_CR1_TCIE);
            CLEAR_BIT(huart->Instance->CR3, USART_CR3_EIE);
            huart->gState = HAL_UART_STATE_READY;
            huart->RxState = HAL_UART_STATE_READY;
            // Releases the lock that HAL_UART_Transmit took, so the next call is not refused.
            __HAL_UNLOCK(huart);
            return HAL_TIMEOUT;
        }
    }
    return HAL_OK;
}

void set_config(UART_HandleTypeDef* huart)
{
    USART_TypeDef* u = huart->Instance;
    const UART_InitTypeDef& init = huart->Init;
    // This masked write sets word length, parity, direction, oversampling and FIFO mode together.
    // HAL_UART_Init clears UE before calling, which these fields need.
    MODIFY_REG(u->CR1, USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE |
                           USART_CR1_OVER8 | USART_CR1_FIFOEN,
               init.WordLength | init.Parity | init.Mode | init.OverSampling | init.FIFOMode);
    MODIFY_REG(u->CR2, USART_CR2_STOP, init.StopBits);
    MODIFY_REG(u->CR3, USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_ONEBIT | USART_CR3_TXFTCFG | USART_CR3_RXFTCFG,
               init.HwFlowCtl | init.OneBitSampling | init.TXFIFOThreshold | init.RXFIFOThreshold);
    MODIFY_REG(u->PRESC, USART_PRESC_PRESCALER, init.Prescaler);

    // Divider rounded to the nearest integer, from the clock that really runs.
    const uint32_t presc = init.Prescaler < 12U ? init.Prescaler : 11U;
    // A Prescaler above 11 is clamped here for the arithmetic only. The raw value has already gone
    // into PRESC.
    const uint32_t clk = kernel_clock_hz(u) / kPrescalerDivisor[presc];
    // Adding half the rate rounds to nearest. At 64 MHz and 115200 baud, 64057600 / 115200 gives
    // 556, where a plain division gives 555.
    u->BRR = (clk + init.BaudRate / 2U) / init.BaudRate;
}

}  // namespace

extern "C" {

// Any gState other than RESET skips HAL_UART_MspInit. Both acknowledgements share one tickstart,
// so their waits together are bounded by HAL_UART_TIMEOUT_VALUE.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart)
{
    if (huart == nullptr) {
        return HAL_ERROR;
    }
    if (huart->gState == HAL_UART_STATE_RESET) {
        huart->Lock = HAL_UNLOCKED;
        HAL_UART_MspInit(huart);
    }
    huart->gState = HAL_UART_STATE_BUSY;
    CLEAR_BIT(huart->Instance->CR1, USART_CR1_UE);
    set_config(huart);

    // Clears LIN, synchronous clock, smartcard, half-duplex and IrDA, which leaves plain
    // asynchronous mode.
    CLEAR_BIT(huart->Instance->CR2, USART_CR2_LINEN | USART_CR2_CLKEN);
    CLEAR_BIT(huart->Instance->CR3, USART_CR3_SCEN | USART_CR3_HDSEL | USART_CR3_IREN);
    SET_BIT(huart->Instance->CR1, USART_CR1_UE);

    huart->ErrorCode = HAL_UART_ERROR_NONE;
    const uint32_t tickstart = HAL_GetTick();
    // A direction that Mode left disabled never raises its acknowledgement, so it is only waited
    // for when enabled.
    if ((huart->Instance->CR1 & USART_CR1_TE) != 0U &&
        wait_flag(huart, USART_ISR_TEACK, tickstart, HAL_UART_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    if ((huart->Instance->CR1 & USART_CR1_RE) != 0U &&
        wait_flag(huart, USART_ISR_REACK, tickstart, HAL_UART_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    huart->gState = HAL_UART_STATE_READY;
    huart->RxState = HAL_UART_STATE_READY;
    __HAL_UNLOCK(huart);
    return HAL_OK;
}

__weak void HAL_UART_MspInit(UART_HandleTypeDef* huart) { UNUSED(huart); }

// Sends Size bytes and returns once the last frame has left the pin. A
// second caller (an interrupt landing inside a transmit) is refused at once.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout)
{
    // This is checked before the lock is taken. A caller that finds a transfer running gets
    // HAL_BUSY, even with the lock free.
    if (huart->gState != HAL_UART_STATE_READY) {
        return HAL_BUSY;
    }
    if (pData == nullptr || Size == 0U) {
        return HAL_ERROR;
    }
    __HAL_LOCK(huart);
    huart->ErrorCode = HAL_UART_ERROR_NONE;
    huart->gState = HAL_UART_STATE_BUSY_TX;
    const uint32_t tickstart = HAL_GetTick();
    huart->TxXferSize = Size;
    huart->TxXferCount = Size;
    huart->pTxBuffPtr = pData;
    // Timeout bounds the whole transfer from tickstart, not each byte. A TXE/TXFNF wait that fails
    // leaves TxXferCount at the bytes not yet sent.
    while (huart->TxXferCount > 0U) {
        if (wait_flag(huart, USART_ISR_TXE_TXFNF, tickstart, Timeout) != HAL_OK) {
            return HAL_TIMEOUT;
        }
        huart->Instance->TDR = *huart->pTxBuffPtr;
        huart->pTxBuffPtr++;
        huart->TxXferCount = static_cast<uint16_t>(huart->TxXferCount - 1U);
    }
    // TXE only means the data register has room. TC means the final stop bit has gone out.
    if (wait_flag(huart, USART_ISR_TC, tickstart, Timeout) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    huart->gState = HAL_UART_STATE_READY;
    __HAL_UNLOCK(huart);
    return HAL_OK;
}

}  // extern "C"
