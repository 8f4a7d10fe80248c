// OPAMP's device interrupt handler: DMA1 stream 0 serves ADC1. Its
// callbacks only keep the driver's bookkeeping; the main loop reads the
// buffer without them.
#include "stm32h7xx_it.h"

#include "adc.h"

extern "C" void DMA1_Stream0_IRQHandler(void)
{
    HAL_DMA_IRQHandler(&hdma_adc1);
}
