// WWDG's device interrupt handler.
#include "stm32h7xx_it.h"

#include "wwdg.h"

extern "C" void WWDG_IRQHandler(void)
{
    HAL_WWDG_IRQHandler(&hwwdg1);
}
