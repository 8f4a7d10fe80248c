#include "sd_diskio.h"

#include <string.h>

#include "bsp_driver_sd.h"

namespace {

// Rewritten by every status check: it follows the card.
volatile DSTATUS Stat = STA_NOINIT;

DSTATUS SD_CheckStatus(BYTE lun)
{
    (void)lun;
    Stat = STA_NOINIT;
    if (BSP_SD_GetCardState() == SDCARD_TRANSFER_OK) {
        Stat = static_cast<DSTATUS>(Stat & ~STA_NOINIT);
    }
    return Stat;
}

// A write returns while the card is still programming; the next command
// and the next status check must meet an idle card. The wait is bounded so
// that a card that never comes back (pulled out, or broken) fails the
// request instead of hanging it.
DRESULT wait_transfer_state()
{
    const uint32_t start = HAL_GetTick();
    while (BSP_SD_GetCardState() != SDCARD_TRANSFER_OK) {
        // Strictly more ticks: the first may have been nearly over at the start.
        if ((HAL_GetTick() - start) > SD_TRANSFER_STATE_WAIT) {
            return RES_ERROR;
        }
    }
    return RES_OK;
}

DSTATUS SD_initialize(BYTE lun)
{
    Stat = STA_NOINIT;
    if (BSP_SD_Init() == SDCARD_OK) {
        Stat = SD_CheckStatus(lun);
    }
    return Stat;
}

DSTATUS SD_status(BYTE lun) { return SD_CheckStatus(lun); }

// FatFs sectors are card blocks; the buffer goes on as it is, at any alignment.
DRESULT SD_read(BYTE lun, BYTE* buff, DWORD sector, UINT count)
{
    (void)lun;
    if (BSP_SD_ReadBlocks(reinterpret_cast<uint32_t*>(buff), sector, count, SD_TIMEOUT) != SDCARD_OK) {
        return RES_ERROR;
    }
    return wait_transfer_state();
}

DRESULT SD_write(BYTE lun, const BYTE* buff, DWORD sector, UINT count)
{
    (void)lun;
    // The block layer takes a non-const pointer for both directions; a write only reads it.
    if (BSP_SD_WriteBlocks(reinterpret_cast<uint32_t*>(const_cast<BYTE*>(buff)), sector, count, SD_TIMEOUT) !=
        SDCARD_OK) {
        return RES_ERROR;
    }
    return wait_transfer_state();
}

// Answers from the value of the last status check. Values go out byte-wise:
// FatFs's buffer need not be aligned for the stored type.
DRESULT SD_ioctl(BYTE lun, BYTE cmd, void* buff)
{
    (void)lun;
    if ((Stat & STA_NOINIT) != 0U) {
        return RES_NOTRDY;
    }
    HAL_SD_CardInfoTypeDef info;
    switch (cmd) {
    case CTRL_SYNC:
        return RES_OK;  // every write has already waited for the card
    case GET_SECTOR_COUNT: {
        BSP_SD_GetCardInfo(&info);
        const DWORD count = info.LogBlockNbr;
        memcpy(buff, &count, sizeof count);
        return RES_OK;
    }
    case GET_SECTOR_SIZE: {
        BSP_SD_GetCardInfo(&info);
        const WORD size = static_cast<WORD>(info.LogBlockSize);
        memcpy(buff, &size, sizeof size);
        return RES_OK;
    }
    case GET_BLOCK_SIZE: {
        BSP_SD_GetCardInfo(&info);
        const DWORD blocks = info.LogBlockSize / SD_DEFAULT_BLOCK_SIZE;
        memcpy(buff, &blocks, sizeof blocks);
        return RES_OK;
    }
    default:
        return RES_PARERR;
    }
}

}  // namespace

extern "C" const Diskio_drvTypeDef SD_Driver = {SD_initialize, SD_status, SD_read, SD_write, SD_ioctl};
