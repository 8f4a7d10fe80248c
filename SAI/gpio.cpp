#include "gpio.h"

#include "main.h"

// Port clocks only: port F before the SAI's hook sets its pins up, which
// does not switch the port on itself; the console and the codec bus set up
// their own pins.
extern "C" void MX_GPIO_Init(void)
{
    __HAL_RCC_GPIOF_CLK_ENABLE();
    __HAL_RCC_GPIOH_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();
}
