// SAI's device interrupt handler: DMA1 stream 0 feeds SAI1 block B; its
// completion chains the clip's transfers.
#include "stm32h7xx_it.h"

#include "sai.h"

extern "C" void DMA1_Stream0_IRQHandler(void)
{
    HAL_DMA_IRQHandler(&hdma_sai1_b);
}
