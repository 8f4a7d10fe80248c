// The SD disk driver: FatFs sector requests as block-layer calls, and the
// drive status kept from the card's answers.
#pragma once

#include "ff_gen_drv.h"
#include "stm32h7xx_hal.h"

#define SD_TIMEOUT SDMMC_DATATIMEOUT  // ms, handed to every block transfer
#define SD_DEFAULT_BLOCK_SIZE 512U
// ms for the card to come back to the transfer state after a transfer: the
// longest write busy that the SD Physical Layer standard allows a card (500 ms, SDXC).
#define SD_TRANSFER_STATE_WAIT 500U

#ifdef __cplusplus
extern "C" {
#endif

extern const Diskio_drvTypeDef SD_Driver;

#ifdef __cplusplus
}
#endif
