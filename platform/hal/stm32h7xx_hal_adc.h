#pragma once

#include "stm32h7xx_hal_def.h"
