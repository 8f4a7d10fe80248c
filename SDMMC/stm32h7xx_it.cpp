// SDMMC's device interrupt handler. No interrupt source of the host is ever
// enabled, so it does not run; it is here for the vector the card layer enables.
#include "stm32h7xx_it.h"

#include "sdmmc.h"

extern "C" void SDMMC1_IRQHandler(void)
{
    HAL_SD_IRQHandler(&hsd1);
}
