// I2C driver: controller set-up and the blocking master transmit, polled.
//
// Every wait of a transfer counts on the tick from the call's start. The
// controller sends the STOP itself after the last byte (AUTOEND) and after a
// NACK, so a NACK ends with the bus free. A time-out once the transfer has
// begun leaves the controller mid-message, holding SCL low until it gets a
// byte it will never get; the driver then switches the controller off and on
// again, which drops the message and frees the bus, so that the next call
// finds an idle bus instead of timing out on BUSY for ever.
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kMaxChunk = 255U;  // NBYTES is 8 bits wide

enum class Wait { Done, Nack, TimedOut };

// Waits until `flag` is set, watching for a NACK while it waits.
Wait wait_for(I2C_HandleTypeDef* hi2c, uint32_t flag, uint32_t tickstart, uint32_t timeout)
{
    for (;;) {
        // NACK first: when the poll comes late, a refused last byte is already
        // followed by its STOP.
        const uint32_t isr = hi2c->Instance->ISR;
        if ((isr & I2C_ISR_NACKF) != 0U) {
            return Wait::Nack;
        }
        if ((isr & flag) != 0U) {
            return Wait::Done;
        }
        if (timeout != HAL_MAX_DELAY && (HAL_GetTick() - tickstart) > timeout) {
            return Wait::TimedOut;
        }
    }
}

// Writes the chunk's byte count and how it ends: another chunk follows
// (RELOAD) or the controller sends the STOP by itself (AUTOEND).
void set_chunk(I2C_HandleTypeDef* hi2c, uint32_t more_after, uint32_t request)
{
    const uint32_t end = more_after != 0U ? I2C_CR2_RELOAD : I2C_CR2_AUTOEND;
    MODIFY_REG(hi2c->Instance->CR2,
               I2C_CR2_SADD | I2C_CR2_NBYTES | I2C_CR2_RELOAD | I2C_CR2_AUTOEND | I2C_CR2_RD_WRN | I2C_CR2_START |
                   I2C_CR2_STOP,
               request | (static_cast<uint32_t>(hi2c->XferSize) << I2C_CR2_NBYTES_Pos) | end);
}

void clear_transfer_config(I2C_TypeDef* i2c)
{
    CLEAR_BIT(i2c->CR2, I2C_CR2_SADD | I2C_CR2_HEAD10R | I2C_CR2_NBYTES | I2C_CR2_RELOAD | I2C_CR2_RD_WRN);
}

// Hands the handle back as ready; every result but HAL_BUSY ends here.
HAL_StatusTypeDef finish(I2C_HandleTypeDef* hi2c, HAL_StatusTypeDef status)
{
    hi2c->State = HAL_I2C_STATE_READY;
    hi2c->Mode = HAL_I2C_MODE_NONE;
    __HAL_UNLOCK(hi2c);
    return status;
}

HAL_StatusTypeDef timed_out(I2C_HandleTypeDef* hi2c, bool transfer_begun)
{
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
    if (transfer_begun) {
        I2C_TypeDef* i2c = hi2c->Instance;
        CLEAR_BIT(i2c->CR1, I2C_CR1_PE);  // resets the state machine and lets go of SCL and SDA
        (void)READ_REG(i2c->CR1);         // PE has to stay low for three APB clocks
        (void)READ_REG(i2c->CR1);
        (void)READ_REG(i2c->CR1);
        SET_BIT(i2c->CR1, I2C_CR1_PE);
        clear_transfer_config(i2c);
    }
    return finish(hi2c, HAL_TIMEOUT);
}

// The target refused a byte or its address. In AUTOEND mode the controller
// sends the STOP on its own, between chunks it is asked for; once it is out,
// the flags are cleared and the byte the driver may already have placed in
// TXDR is dropped.
HAL_StatusTypeDef acknowledge_failed(I2C_HandleTypeDef* hi2c, uint32_t tickstart, uint32_t timeout)
{
    I2C_TypeDef* i2c = hi2c->Instance;
    if ((i2c->CR2 & I2C_CR2_AUTOEND) == 0U) {
        SET_BIT(i2c->CR2, I2C_CR2_STOP);
    }
    while ((i2c->ISR & I2C_ISR_STOPF) == 0U) {
        if (timeout != HAL_MAX_DELAY && (HAL_GetTick() - tickstart) > timeout) {
            return timed_out(hi2c, true);
        }
    }
    i2c->ICR = I2C_ICR_NACKCF | I2C_ICR_STOPCF;
    if ((i2c->ISR & I2C_ISR_TXE) == 0U) {
        i2c->ISR = I2C_ISR_TXE;  // flushes TXDR
    }
    clear_transfer_config(i2c);
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_AF;
    return finish(hi2c, HAL_ERROR);
}

HAL_StatusTypeDef end_wait(I2C_HandleTypeDef* hi2c, Wait w, uint32_t tickstart, uint32_t timeout)
{
    return w == Wait::Nack ? acknowledge_failed(hi2c, tickstart, timeout) : timed_out(hi2c, true);
}

// A filter setting takes only while the controller is off.
template <typename Apply>
HAL_StatusTypeDef reconfigure(I2C_HandleTypeDef* hi2c, Apply apply)
{
    if (hi2c->State != HAL_I2C_STATE_READY) {
        return HAL_BUSY;
    }
    __HAL_LOCK(hi2c);
    hi2c->State = HAL_I2C_STATE_BUSY;
    CLEAR_BIT(hi2c->Instance->CR1, I2C_CR1_PE);
    apply(hi2c->Instance);
    SET_BIT(hi2c->Instance->CR1, I2C_CR1_PE);
    hi2c->State = HAL_I2C_STATE_READY;
    __HAL_UNLOCK(hi2c);
    return HAL_OK;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c)
{
    if (hi2c == nullptr) {
        return HAL_ERROR;
    }
    if (hi2c->State == HAL_I2C_STATE_RESET) {
        hi2c->Lock = HAL_UNLOCKED;
        HAL_I2C_MspInit(hi2c);
    }
    hi2c->State = HAL_I2C_STATE_BUSY;
    I2C_TypeDef* i2c = hi2c->Instance;
    const I2C_InitTypeDef& init = hi2c->Init;

    // Timing and addresses take only while the controller is off.
    CLEAR_BIT(i2c->CR1, I2C_CR1_PE);
    i2c->TIMINGR = init.Timing & 0xF0FFFFFFU;  // bits 27:24 are reserved
    CLEAR_BIT(i2c->OAR1, I2C_OAR1_OA1EN);
    if (init.AddressingMode == I2C_ADDRESSINGMODE_7BIT) {
        i2c->OAR1 = I2C_OAR1_OA1EN | init.OwnAddress1;
    } else {
        i2c->OAR1 = I2C_OAR1_OA1EN | I2C_OAR1_OA1MODE | init.OwnAddress1;
    }
    i2c->CR2 = (init.AddressingMode == I2C_ADDRESSINGMODE_10BIT ? I2C_CR2_ADD10 : 0U) | I2C_CR2_AUTOEND | I2C_CR2_NACK;
    CLEAR_BIT(i2c->OAR2, I2C_OAR2_OA2EN);
    i2c->OAR2 = init.DualAddressMode | init.OwnAddress2 | (init.OwnAddress2Masks << I2C_OAR2_OA2MSK_Pos);
    i2c->CR1 = init.GeneralCallMode | init.NoStretchMode;
    SET_BIT(i2c->CR1, I2C_CR1_PE);

    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    hi2c->State = HAL_I2C_STATE_READY;
    hi2c->Mode = HAL_I2C_MODE_NONE;
    return HAL_OK;
}

__weak void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) { UNUSED(hi2c); }

HAL_StatusTypeDef HAL_I2CEx_ConfigAnalogFilter(I2C_HandleTypeDef* hi2c, uint32_t AnalogFilter)
{
    return reconfigure(hi2c, [AnalogFilter](I2C_TypeDef* i2c) {
        MODIFY_REG(i2c->CR1, I2C_CR1_ANFOFF, AnalogFilter & I2C_CR1_ANFOFF);
    });
}

HAL_StatusTypeDef HAL_I2CEx_ConfigDigitalFilter(I2C_HandleTypeDef* hi2c, uint32_t DigitalFilter)
{
    return reconfigure(hi2c, [DigitalFilter](I2C_TypeDef* i2c) {
        MODIFY_REG(i2c->CR1, I2C_CR1_DNF, (DigitalFilter << I2C_CR1_DNF_Pos) & I2C_CR1_DNF);
    });
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData,
                                          uint16_t Size, uint32_t Timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    if (hi2c->State != HAL_I2C_STATE_READY) {
        return HAL_BUSY;
    }
    __HAL_LOCK(hi2c);
    I2C_TypeDef* i2c = hi2c->Instance;

    // Another party's transfer may still hold the bus; the bound on that wait
    // is the bus's, not the caller's.
    while ((i2c->ISR & I2C_ISR_BUSY) != 0U) {
        if ((HAL_GetTick() - tickstart) > I2C_TIMEOUT_BUSY) {
            return timed_out(hi2c, false);
        }
    }

    hi2c->State = HAL_I2C_STATE_BUSY_TX;
    hi2c->Mode = HAL_I2C_MODE_MASTER;
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    hi2c->pBuffPtr = pData;
    hi2c->XferCount = Size;
    hi2c->XferSize = static_cast<uint16_t>(Size > kMaxChunk ? kMaxChunk : Size);
    set_chunk(hi2c, Size - hi2c->XferSize, (DevAddress & I2C_CR2_SADD) | I2C_CR2_START);

    while (hi2c->XferCount > 0U) {
        const Wait w = wait_for(hi2c, I2C_ISR_TXIS, tickstart, Timeout);
        if (w != Wait::Done) {
            return end_wait(hi2c, w, tickstart, Timeout);
        }
        i2c->TXDR = *hi2c->pBuffPtr;
        hi2c->pBuffPtr++;
        hi2c->XferCount = static_cast<uint16_t>(hi2c->XferCount - 1U);
        hi2c->XferSize = static_cast<uint16_t>(hi2c->XferSize - 1U);

        if (hi2c->XferSize == 0U && hi2c->XferCount != 0U) {
            const Wait reload = wait_for(hi2c, I2C_ISR_TCR, tickstart, Timeout);
            if (reload != Wait::Done) {
                return end_wait(hi2c, reload, tickstart, Timeout);
            }
            hi2c->XferSize = static_cast<uint16_t>(hi2c->XferCount > kMaxChunk ? kMaxChunk : hi2c->XferCount);
            set_chunk(hi2c, hi2c->XferCount - hi2c->XferSize, DevAddress & I2C_CR2_SADD);
        }
    }

    // The last byte may still be refused: the NACK then comes before the STOP.
    const Wait stop = wait_for(hi2c, I2C_ISR_STOPF, tickstart, Timeout);
    if (stop != Wait::Done) {
        return end_wait(hi2c, stop, tickstart, Timeout);
    }
    i2c->ICR = I2C_ICR_STOPCF;
    clear_transfer_config(i2c);
    return finish(hi2c, HAL_OK);
}

HAL_I2C_StateTypeDef HAL_I2C_GetState(const I2C_HandleTypeDef* hi2c) { return hi2c->State; }

uint32_t HAL_I2C_GetError(const I2C_HandleTypeDef* hi2c) { return hi2c->ErrorCode; }

}  // extern "C"
