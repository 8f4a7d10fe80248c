// Window watchdog driver. The watchdog cannot be stopped once started, so the
// driver keeps no state of its own: the handle only carries the values to load.
#include "stm32h7xx_hal.h"

extern "C" {

// Starts the watchdog with the activation write; it counts from that moment.
// The values are taken as they are: a counter below 0x40 resets at once.
HAL_StatusTypeDef HAL_WWDG_Init(WWDG_HandleTypeDef* hwwdg)
{
    if (hwwdg == nullptr) {
        return HAL_ERROR;
    }
    HAL_WWDG_MspInit(hwwdg);
    WRITE_REG(hwwdg->Instance->CR, WWDG_CR_WDGA | hwwdg->Init.Counter);
    WRITE_REG(hwwdg->Instance->CFR, hwwdg->Init.EWIMode | hwwdg->Init.Prescaler | hwwdg->Init.Window);
    return HAL_OK;
}

__weak void HAL_WWDG_MspInit(WWDG_HandleTypeDef* hwwdg) { UNUSED(hwwdg); }

// Outside the window (counter above it) this write resets the chip.
HAL_StatusTypeDef HAL_WWDG_Refresh(WWDG_HandleTypeDef* hwwdg)
{
    WRITE_REG(hwwdg->Instance->CR, hwwdg->Init.Counter);
    return HAL_OK;
}

// The flag rises at 0x40 whether or not the interrupt is enabled, so both
// are checked; the flag is cleared before the callback reloads the counter.
void HAL_WWDG_IRQHandler(WWDG_HandleTypeDef* hwwdg)
{
    if (__HAL_WWDG_GET_IT_SOURCE(hwwdg, WWDG_IT_EWI) != 0U && __HAL_WWDG_GET_FLAG(hwwdg, WWDG_FLAG_EWIF) != 0U) {
        __HAL_WWDG_CLEAR_FLAG(hwwdg, WWDG_FLAG_EWIF);
        HAL_WWDG_EarlyWakeupCallback(hwwdg);
    }
}

__weak void HAL_WWDG_EarlyWakeupCallback(WWDG_HandleTypeDef* hwwdg) { UNUSED(hwwdg); }

}  // extern "C"
