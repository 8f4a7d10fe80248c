// The disk functions that the FAT module calls: each finds the drive's slot
// in the registry and calls its driver with the slot's unit number.
#include "diskio.h"

#include "ff_gen_drv.h"

namespace {

// A drive number without a linked driver has no table to call through.
bool linked(BYTE pdrv) { return pdrv < disk.nbr && disk.drv[pdrv] != nullptr; }

}  // namespace

extern "C" {

DSTATUS disk_status(BYTE pdrv)
{
    if (!linked(pdrv)) {
        return STA_NOINIT;
    }
    return disk.drv[pdrv]->disk_status(disk.lun[pdrv]);
}

// The drive counts as initialised only once its driver has reported it
// ready: a drive that failed to come up is tried again at the next call,
// instead of being read as if it had come up.
DSTATUS disk_initialize(BYTE pdrv)
{
    if (!linked(pdrv)) {
        return STA_NOINIT;
    }
    if (disk.is_initialized[pdrv] != 0U) {
        return 0;
    }
    const DSTATUS stat = disk.drv[pdrv]->disk_initialize(disk.lun[pdrv]);
    if ((stat & STA_NOINIT) == 0U) {
        disk.is_initialized[pdrv] = 1;
    }
    return stat;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count)
{
    if (!linked(pdrv)) {
        return RES_PARERR;
    }
    return disk.drv[pdrv]->disk_read(disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count)
{
    if (!linked(pdrv)) {
        return RES_PARERR;
    }
    return disk.drv[pdrv]->disk_write(disk.lun[pdrv], buff, sector, count);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff)
{
    if (!linked(pdrv)) {
        return RES_PARERR;
    }
    return disk.drv[pdrv]->disk_ioctl(disk.lun[pdrv], cmd, buff);
}

}  // extern "C"
