// The driver registry: one slot per logical drive, each with its driver
// table, unit number and whether the drive has been initialised.
#pragma once

#include <stdint.h>

#include "diskio.h"
#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, DWORD sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
} Diskio_drvTypeDef;

typedef struct {
    uint8_t is_initialized[_VOLUMES];
    const Diskio_drvTypeDef* drv[_VOLUMES];
    uint8_t lun[_VOLUMES];
    volatile uint8_t nbr;  // linked drives, which is also the next free slot
} Disk_drvTypeDef;

extern Disk_drvTypeDef disk;

uint8_t FATFS_LinkDriverEx(const Diskio_drvTypeDef* drv, char* path, uint8_t lun);
uint8_t FATFS_LinkDriver(const Diskio_drvTypeDef* drv, char* path);

#ifdef __cplusplus
}
#endif
