/*
 * TIM6 handle and set-up, shared with main and the TIM6 interrupt handler.
 */
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern TIM_HandleTypeDef htim6;

void MX_TIM6_Init(void);

#ifdef __cplusplus
}
#endif
