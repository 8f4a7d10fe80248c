#include "ff_gen_drv.h"

extern "C" {

Disk_drvTypeDef disk;

// Returns 1 and leaves everything as it was when no slot is free; else
// enters the driver and writes the drive's path ("0:/") into `path`.
uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun)
{
    if (disk.nbr >= _VOLUMES) {
        return 1;
    }
    const uint8_t n = disk.nbr;
    disk.is_initialized[n] = 0;
    disk.drv[n] = drv;
    disk.lun[n] = lun;
    disk.nbr = static_cast<uint8_t>(n + 1U);
    path[0] = static_cast<char>('0' + n);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    return 0;
}

uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path) { return FATFS_LinkDriverEx(drv, path, 0); }

}  // extern "C"
