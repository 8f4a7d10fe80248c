#include "fatfs.h"

extern "C" {

uint8_t retSD;
char SDPath[4];

// Links the driver only; the card is brought up by the first file operation.
void MX_FATFS_Init(void) { retSD = FATFS_LinkDriver(&SD_Driver, SDPath); }

// No clock on this board: every time and date FatFs writes is 0.
DWORD get_fattime(void) { return 0; }

}  // extern "C"
