// WWDG: the window watchdog is reloaded from its early-wakeup interrupt,
// while the main loop prints a line every second and never touches it.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"
