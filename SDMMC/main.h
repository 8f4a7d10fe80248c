// SDMMC: mounts the FAT volume on the SD card in the SDMMC1 slot, writes the
// file "Cardcheck.txt", reads it back and reports each step on the console.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"
