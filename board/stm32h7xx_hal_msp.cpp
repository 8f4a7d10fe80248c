// Global low-level hook, called once by HAL_Init.
#include "stm32h7xx_hal.h"

extern "C" void HAL_MspInit(void)
{
    __HAL_RCC_SYSCFG_CLK_ENABLE();
}
