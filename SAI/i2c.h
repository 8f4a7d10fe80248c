// I2C1, the codec's control bus: PB8 (SCL) and PB9 (SDA), standard mode from
// the 100 MHz APB1 kernel clock.
#pragma once

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern I2C_HandleTypeDef hi2c1;

void MX_I2C1_Init(void);

#ifdef __cplusplus
}
#endif
