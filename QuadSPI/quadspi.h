// The QUADSPI host on bank 1: the W25Q128FV at 200 MHz / 9 = 22.2 MHz.
#pragma once

#include "main.h"

#ifdef __cplusplus
extern "C" {
#endif

extern QSPI_HandleTypeDef hqspi;

void MX_QUADSPI_Init(void);

#ifdef __cplusplus
}
#endif
