// DAC1 channel 1: drives PA4 and, inside the chip, OPAMP1's input.
#include "dac.h"

#include "main.h"

extern "C" {

// Main sets each level and starts the channel through this handle.
DAC_HandleTypeDef hdac1;

void MX_DAC1_Init(void)
{
    DAC_ChannelConfTypeDef sConfig = {};

    hdac1.Instance = DAC1;
    if (HAL_DAC_Init(&hdac1) != HAL_OK) {
        Error_Handler();
    }

    sConfig.DAC_SampleAndHold = DAC_SAMPLEANDHOLD_DISABLE;
    // With no trigger, each HAL_DAC_SetValue in main takes effect at once.
    sConfig.DAC_Trigger = DAC_TRIGGER_NONE;
    sConfig.DAC_OutputBuffer = DAC_OUTPUTBUFFER_ENABLE;
    // The buffered output drives PA4, and the on-chip connection also feeds OPAMP1, which takes
    // its non-inverting input from this channel.
    sConfig.DAC_ConnectOnChipPeripheral = DAC_CHIPCONNECT_ENABLE;
    sConfig.DAC_UserTrimming = DAC_TRIMMING_FACTORY;
    if (HAL_DAC_ConfigChannel(&hdac1, &sConfig, DAC_CHANNEL_1) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_DAC_MspInit(DAC_HandleTypeDef* dacHandle)
{
    // Only DAC1 needs its clock and pin set up here.
    if (dacHandle->Instance != DAC1) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_DAC12_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    // PA4: DAC1 channel 1 output.
    GPIO_InitStruct.Pin = GPIO_PIN_4;
    GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

}  // extern "C"
