#include "gpio.h"

#include "main.h"

// Port clocks only: the analog pins belong to the DAC, op-amp and ADC hooks,
// the console pins to the console.
extern "C" void MX_GPIO_Init(void)
{
    __HAL_RCC_GPIOH_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
}
