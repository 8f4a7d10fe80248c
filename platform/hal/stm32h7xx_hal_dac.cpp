// DAC1 driver. Channel 2's fields lie 16 bits above channel 1's in CR and
// MCR; the Channel argument is that bit offset.
#include "stm32h7xx_hal.h"

namespace {

// What a channel configuration rewrites in CR: trigger, wave generation off,
// calibration off. The enable is left alone.
constexpr uint32_t kConfigFields = DAC_CR_TEN1 | DAC_CR_TSEL1 | DAC_CR_WAVE1 | DAC_CR_CEN1;
constexpr uint32_t kDhrStride = 0x0CU;  // DHR12R2 lies 12 bytes after DHR12R1

}  // namespace

extern "C" {

__weak void HAL_DAC_MspInit(DAC_HandleTypeDef* hdac) { UNUSED(hdac); }

HAL_StatusTypeDef HAL_DAC_Init(DAC_HandleTypeDef* hdac)
{
    if (hdac == nullptr) {
        return HAL_ERROR;
    }
    if (hdac->State == HAL_DAC_STATE_RESET) {
        hdac->Lock = HAL_UNLOCKED;
        HAL_DAC_MspInit(hdac);
    }
    hdac->State = HAL_DAC_STATE_BUSY;
    hdac->ErrorCode = HAL_DAC_ERROR_NONE;
    hdac->State = HAL_DAC_STATE_READY;
    return HAL_OK;
}

// The output mode register only takes a write while the channel is
// disabled, as it is before its first start.
HAL_StatusTypeDef HAL_DAC_ConfigChannel(DAC_HandleTypeDef* hdac, DAC_ChannelConfTypeDef* sConfig, uint32_t Channel)
{
    __HAL_LOCK(hdac);
    hdac->State = HAL_DAC_STATE_BUSY;
    DAC_TypeDef* dac = hdac->Instance;
    const uint32_t mode = sConfig->DAC_SampleAndHold | sConfig->DAC_OutputBuffer |
                          (sConfig->DAC_ConnectOnChipPeripheral & DAC_CHIPCONNECT_ENABLE);
    MODIFY_REG(dac->MCR, DAC_MCR_MODE1 << Channel, (mode & DAC_MCR_MODE1) << Channel);
    const uint32_t trigger = sConfig->DAC_Trigger & (DAC_CR_TEN1 | DAC_CR_TSEL1);
    MODIFY_REG(dac->CR, kConfigFields << Channel, trigger << Channel);
    hdac->State = HAL_DAC_STATE_READY;
    __HAL_UNLOCK(hdac);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_Start(DAC_HandleTypeDef* hdac, uint32_t Channel)
{
    __HAL_LOCK(hdac);
    hdac->State = HAL_DAC_STATE_BUSY;
    DAC_TypeDef* dac = hdac->Instance;
    SET_BIT(dac->CR, DAC_CR_EN1 << Channel);
    const uint32_t trigger = (dac->CR >> Channel) & (DAC_CR_TEN1 | DAC_CR_TSEL1);
    if (trigger == DAC_TRIGGER_SOFTWARE) {
        dac->SWTRGR = Channel == DAC_CHANNEL_1 ? DAC_SWTRGR_SWTRIG1 : DAC_SWTRGR_SWTRIG1 << 1;
    }
    hdac->State = HAL_DAC_STATE_READY;
    __HAL_UNLOCK(hdac);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_DAC_SetValue(DAC_HandleTypeDef* hdac, uint32_t Channel, uint32_t Alignment, uint32_t Data)
{
    const uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&hdac->Instance->DHR12R1));
    const uint32_t address = base + (Channel == DAC_CHANNEL_1 ? 0U : kDhrStride) + Alignment;
    *reinterpret_cast<reg32*>(static_cast<uintptr_t>(address)) = Data;
    return HAL_OK;
}

HAL_DAC_StateTypeDef HAL_DAC_GetState(const DAC_HandleTypeDef* hdac) { return hdac->State; }

}  // extern "C"
