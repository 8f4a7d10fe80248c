// WWDG1 from the 100 MHz APB3 clock / 4096 / 8: one count every 327.68 us.
// Loaded with 0x7F, it raises the early wakeup at 0x40 (20.64 ms) and resets
// the chip one count later; a reload is accepted from 0x5A down (12.12 ms).
#include "wwdg.h"

#include "main.h"

extern "C" {

WWDG_HandleTypeDef hwwdg1;

// The watchdog runs from this call on, with nothing reloading it until main
// enables the early-wakeup interrupt.
void MX_WWDG1_Init(void)
{
    hwwdg1.Instance = WWDG1;
    hwwdg1.Init.Prescaler = WWDG_PRESCALER_8;
    hwwdg1.Init.Window = 0x5A;
    hwwdg1.Init.Counter = 0x7F;
    hwwdg1.Init.EWIMode = WWDG_EWI_DISABLE;
    if (HAL_WWDG_Init(&hwwdg1) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_WWDG_MspInit(WWDG_HandleTypeDef* hwwdg)
{
    if (hwwdg->Instance != WWDG1) {
        return;
    }
    __HAL_RCC_WWDG1_CLK_ENABLE();
    // Same priority as the tick: neither preempts the other, and the tick
    // handler is far shorter than the one count the reload may take.
    HAL_NVIC_SetPriority(WWDG_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(WWDG_IRQn);
}

}  // extern "C"
