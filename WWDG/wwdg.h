/*
 * Declares the WWDG1 handle and its set-up, for main and its interrupt handler.
 */
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern WWDG_HandleTypeDef hwwdg1;

void MX_WWDG1_Init(void);

#ifdef __cplusplus
}
#endif
