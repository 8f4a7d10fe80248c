// DMA1 clock and the stream 0 interrupt, shared by the images whose
// peripherals use DMA1 stream 0 (SAI, OPAMP). The stream itself is set up by
// the low-level hook of the peripheral it serves.
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

void MX_DMA_Init(void);

#ifdef __cplusplus
}
#endif
