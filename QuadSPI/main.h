// QuadSPI: identifies the W25Q128FV on the QUADSPI host in one-, two- and
// four-line modes, then erases, programs, reads back and compares one page.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"
