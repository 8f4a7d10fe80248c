// Flash interface: read latency.
#pragma once

#include "stm32h7xx_hal_def.h"

#define FLASH_LATENCY_0 0U
#define FLASH_LATENCY_1 1U
#define FLASH_LATENCY_2 2U
#define FLASH_LATENCY_3 3U
#define FLASH_LATENCY_4 4U

// Only the LATENCY field of FLASH->ACR changes, and every other ACR bit keeps its value.
#define __HAL_FLASH_SET_LATENCY(latency) MODIFY_REG(FLASH->ACR, FLASH_ACR_LATENCY, (latency))
#define __HAL_FLASH_GET_LATENCY() (READ_BIT(FLASH->ACR, FLASH_ACR_LATENCY))
