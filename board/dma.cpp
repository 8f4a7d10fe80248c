#include "dma.h"

extern "C" void MX_DMA_Init(void)
{
    __HAL_RCC_DMA1_CLK_ENABLE();
    // Same priority as the tick: neither preempts the other.
    HAL_NVIC_SetPriority(DMA1_Stream0_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(DMA1_Stream0_IRQn);
}
