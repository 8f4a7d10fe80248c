// Common types of the driver layer: status, lock, helpers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stm32h743.h"

typedef enum {
    HAL_OK = 0x00,
    HAL_ERROR = 0x01,
    HAL_BUSY = 0x02,
    HAL_TIMEOUT = 0x03,
} HAL_StatusTypeDef;

typedef enum {
    HAL_UNLOCKED = 0x00,
    HAL_LOCKED = 0x01,
} HAL_LockTypeDef;

#define HAL_MAX_DELAY 0xFFFFFFFFU

#define UNUSED(X) (void)(X)
#define __weak __attribute__((weak))

// A handle is used from one context at a time; a second user is refused
// rather than queued, as every blocking call reports HAL_BUSY at once.
#define __HAL_LOCK(h)                       \
    do {                                    \
        if ((h)->Lock == HAL_LOCKED) {      \
            return HAL_BUSY;                \
        }                                   \
        (h)->Lock = HAL_LOCKED;             \
    } while (0)

#define __HAL_UNLOCK(h)                     \
    do {                                    \
        (h)->Lock = HAL_UNLOCKED;           \
    } while (0)
