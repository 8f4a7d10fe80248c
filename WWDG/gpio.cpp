#include "gpio.h"

#include "main.h"

// Port clocks only: the console sets up its own pins, and no other pin is used.
extern "C" void MX_GPIO_Init(void)
{
    __HAL_RCC_GPIOH_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
}
