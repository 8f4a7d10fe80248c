// The file-system glue: links the SD driver as drive 0 and gives FatFs its
// time source.
#pragma once

#include "ff.h"
#include "ff_gen_drv.h"
#include "sd_diskio.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t retSD;  // the link's result; main reuses it for each file-system result
extern char SDPath[4];

void MX_FATFS_Init(void);

#ifdef __cplusplus
}
#endif
