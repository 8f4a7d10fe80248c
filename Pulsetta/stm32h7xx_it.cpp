// Pulsetta's device interrupt handler.
#include "stm32h7xx_it.h"

#include "tim.h"

extern "C" void TIM6_DAC_IRQHandler(void)
{
    HAL_TIM_IRQHandler(&htim6);
}
