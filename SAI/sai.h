// SAI1 block B, master transmitter of the audio link: frames of two 16-bit
// slots in I2S form, fed by DMA1 stream 0; PF6 to PF9.
#pragma once

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SAI_HandleTypeDef hsai_BlockB1;
extern DMA_HandleTypeDef hdma_sai1_b;

void MX_SAI1_Init(void);

#ifdef __cplusplus
}
#endif
