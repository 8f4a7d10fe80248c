// Netreply's device interrupt handlers.
#include "stm32h7xx_it.h"

#include "ethernetif.h"

extern "C" {

// Installed, never busy: no ETH interrupt source is enabled.
void ETH_IRQHandler(void)
{
    HAL_ETH_IRQHandler(&heth);
}

// PI11 is the only line of 10 to 15 this image uses.
void EXTI15_10_IRQHandler(void)
{
    HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_11);
}

}  // extern "C"
