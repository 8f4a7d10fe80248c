// ADC1 converting PA6 (channel 3) without pause into a circular DMA buffer.
#include "adc.h"

#include "main.h"

extern "C" {

// Main calibrates ADC1 through this handle and starts it with HAL_ADC_Start_DMA on its sample
// buffer.
ADC_HandleTypeDef hadc1;
// Linked to hadc1 in HAL_ADC_MspInit, and served by the DMA1 stream 0 interrupt handler.
DMA_HandleTypeDef hdma_adc1;

// A failing step calls Error_Handler. HAL_ADC_Init calls HAL_ADC_MspInit, so the clock, PA6 and
// the DMA stream are set up before the channel is configured.
void MX_ADC1_Init(void)
{
    ADC_MultiModeTypeDef multimode = {};
    ADC_ChannelConfTypeDef sConfig = {};

    hadc1.Instance = ADC1;
    hadc1.Init.ClockPrescaler = ADC_CLOCK_ASYNC_DIV2;
    // At 16 bits main shifts the average right by 4 to put it on the DAC's 12-bit scale.
    hadc1.Init.Resolution = ADC_RESOLUTION_16B;
    hadc1.Init.ScanConvMode = ADC_SCAN_DISABLE;
    hadc1.Init.EOCSelection = ADC_EOC_SINGLE_CONV;
    hadc1.Init.LowPowerAutoWait = DISABLE;
    // Continuous conversion together with circular DMA data management: after one
    // HAL_ADC_Start_DMA the ADC keeps converting and the DMA keeps refilling the buffer after each
    // wrap.
    hadc1.Init.ContinuousConvMode = ENABLE;
    hadc1.Init.NbrOfConversion = 1;
    hadc1.Init.DiscontinuousConvMode = DISABLE;
    hadc1.Init.ExternalTrigConv = ADC_SOFTWARE_START;
    hadc1.Init.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
    hadc1.Init.ConversionDataManagement = ADC_CONVERSIONDATA_DMA_CIRCULAR;
    // On an overrun the data register keeps the older result.
    hadc1.Init.Overrun = ADC_OVR_DATA_PRESERVED;
    hadc1.Init.LeftBitShift = ADC_LEFTBITSHIFT_NONE;
    hadc1.Init.BoostMode = DISABLE;
    hadc1.Init.OversamplingMode = DISABLE;
    if (HAL_ADC_Init(&hadc1) != HAL_OK) {
        Error_Handler();
    }

    multimode.Mode = ADC_MODE_INDEPENDENT;
    if (HAL_ADCEx_MultiModeConfigChannel(&hadc1, &multimode) != HAL_OK) {
        Error_Handler();
    }

    sConfig.Channel = ADC_CHANNEL_3;
    sConfig.Rank = ADC_REGULAR_RANK_1;
    // The shortest sampling time.
    sConfig.SamplingTime = ADC_SAMPLETIME_1CYCLE_5;
    sConfig.SingleDiff = ADC_SINGLE_ENDED;
    sConfig.OffsetNumber = ADC_OFFSET_NONE;
    sConfig.Offset = 0;
    if (HAL_ADC_ConfigChannel(&hadc1, &sConfig) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_ADC_MspInit(ADC_HandleTypeDef* adcHandle)
{
    // MspInit runs for every ADC handle that is initialised; only ADC1 has anything to set up
    // here.
    if (adcHandle->Instance != ADC1) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_ADC12_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    // PA6: ADC1 channel 3 input.
    GPIO_InitStruct.Pin = GPIO_PIN_6;
    GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);

    hdma_adc1.Instance = DMA1_Stream0;
    hdma_adc1.Init.Request = DMA_REQUEST_ADC1;
    hdma_adc1.Init.Direction = DMA_PERIPH_TO_MEMORY;
    hdma_adc1.Init.PeriphInc = DMA_PINC_DISABLE;
    hdma_adc1.Init.MemInc = DMA_MINC_ENABLE;
    // Half-words on both sides: each 16-bit result fills one uint16_t of the buffer, and
    // ADC_SAMPLES counts those elements.
    hdma_adc1.Init.PeriphDataAlignment = DMA_PDATAALIGN_HALFWORD;
    hdma_adc1.Init.MemDataAlignment = DMA_MDATAALIGN_HALFWORD;
    hdma_adc1.Init.Mode = DMA_CIRCULAR;
    hdma_adc1.Init.Priority = DMA_PRIORITY_LOW;
    hdma_adc1.Init.FIFOMode = DMA_FIFOMODE_DISABLE;
    if (HAL_DMA_Init(&hdma_adc1) != HAL_OK) {
        Error_Handler();
    }
    // Lets HAL_ADC_Start_DMA reach the stream through hadc1, and lets the stream's callbacks reach
    // the ADC handle.
    __HAL_LINKDMA(adcHandle, DMA_Handle, hdma_adc1);
}

}  // extern "C"
