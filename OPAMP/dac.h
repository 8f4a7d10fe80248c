/*
 * DAC1 handle and set-up, shared with main's level stepping.
 */
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern DAC_HandleTypeDef hdac1;

void MX_DAC1_Init(void);

#ifdef __cplusplus
}
#endif
