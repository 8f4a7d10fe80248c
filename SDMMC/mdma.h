// MDMA channel 0, set up for the SDMMC1 end-of-data request and then left
// alone: the card transfers are polled and never use it.
#pragma once

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern MDMA_HandleTypeDef hmdma_mdma_channel0_sdmmc1_end_data_0;

void MX_MDMA_Init(void);

#ifdef __cplusplus
}
#endif
