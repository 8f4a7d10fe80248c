// SAI: brings the WM8960 codec up over I2C1, then plays the clip held in
// flash again and again through SAI1 block B, fed by DMA1 stream 0.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

// Size in bytes of the clip's data chunk.
extern uint32_t WaveDataLength;
// Set by the DMA completion path once a played region has gone out whole;
// main clears it before each pass.
extern volatile uint8_t XferCplt;

#ifdef __cplusplus
}
#endif
