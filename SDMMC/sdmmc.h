// The SDMMC1 host handle. Its set-up only fills the handle: the host is
// clocked, its pins set up and the card identified by the first HAL_SD_Init,
// inside the first file open.
#pragma once

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern SD_HandleTypeDef hsd1;

void MX_SDMMC1_SD_Init(void);

#ifdef __cplusplus
}
#endif
