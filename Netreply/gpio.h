#pragma once

#include "image_hooks.h"  // MX_GPIO_Init
