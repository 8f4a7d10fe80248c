// Disk interface of the FAT module. The application supplies these
// functions (one set per physical drive number); the module only calls them.
#ifndef FATFS_DISKIO_H
#define FATFS_DISKIO_H

#include "integer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef BYTE DSTATUS;

typedef enum {
    RES_OK = 0,   // success
    RES_ERROR,    // read/write error
    RES_WRPRT,    // write protected
    RES_NOTRDY,   // not ready
    RES_PARERR    // invalid parameter
} DRESULT;

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

// Drive status bits
#define STA_NOINIT 0x01   // not initialised or not ready
#define STA_NODISK 0x02   // no medium
#define STA_PROTECT 0x04  // write protected

// Generic control codes
#define CTRL_SYNC 0         // finish pending writes
#define GET_SECTOR_COUNT 1  // DWORD: number of sectors
#define GET_SECTOR_SIZE 2   // WORD: sector size
#define GET_BLOCK_SIZE 3    // DWORD: erase block size in sectors
#define CTRL_TRIM 4         // DWORD[2]: first and last sector to discard

#ifdef __cplusplus
}
#endif

#endif
