/*
 * OPAMP1 handle and set-up, shared with main, which calibrates and starts it.
 */
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern OPAMP_HandleTypeDef hopamp1;

void MX_OPAMP1_Init(void);

#ifdef __cplusplus
}
#endif
