// TIM6: 200 MHz kernel clock / 20000 = 10 kHz count, 5000 counts: an update
// every 500 ms, from the hardware counter rather than software timing.
#include "tim.h"

#include "main.h"

extern "C" {

TIM_HandleTypeDef htim6;

void MX_TIM6_Init(void)
{
    TIM_MasterConfigTypeDef sMasterConfig = {};
    htim6.Instance = TIM6;
    htim6.Init.Prescaler = 19999;
    htim6.Init.CounterMode = TIM_COUNTERMODE_UP;
    htim6.Init.Period = 4999;
    htim6.Init.AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_ENABLE;
    if (HAL_TIM_Base_Init(&htim6) != HAL_OK) {
        Error_Handler();
    }
    sMasterConfig.MasterOutputTrigger = TIM_TRGO_RESET;
    sMasterConfig.MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE;
    if (HAL_TIMEx_MasterConfigSynchronization(&htim6, &sMasterConfig) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* tim_baseHandle)
{
    if (tim_baseHandle->Instance != TIM6) {
        return;
    }
    __HAL_RCC_TIM6_CLK_ENABLE();
    HAL_NVIC_SetPriority(TIM6_DAC_IRQn, 1, 0);
    HAL_NVIC_EnableIRQ(TIM6_DAC_IRQn);
}

}  // extern "C"
