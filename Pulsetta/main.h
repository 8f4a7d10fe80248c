// Pulsetta: TIM6 toggles PB6 every 500 ms from its update interrupt.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

// Output state: 0 or 0xFF; PB6 is high exactly when it is not 0. Only the
// timer's update callback touches it.
extern unsigned char i;

#ifdef __cplusplus
}
#endif
