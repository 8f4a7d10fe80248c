// The W25Q128FV command layer over the QUADSPI host: chip preparation,
// sector erase, page-wise program and read. Blocking and polled; the host
// must be set up (MX_QUADSPI_Init) before BSP_QSPI_Init.
#pragma once

#include <stdint.h>

// Results of the operations below
#define QSPI_OK ((uint8_t)0x00)
#define QSPI_ERROR ((uint8_t)0x01)
#define QSPI_BUSY ((uint8_t)0x02)
#define QSPI_NOT_SUPPORTED ((uint8_t)0x04)  // the chip did not come out of its reset
#define QSPI_SUSPENDED ((uint8_t)0x08)

#define QSPI_FLASH_SIZE 23U  // host flash-size field: 2^(23 + 1) bytes
#define QSPI_PAGE_SIZE 256U

#ifdef __cplusplus
extern "C" {
#endif

// Resets the chip and sets its quad-enable bit (status register 2 = 0x02).
uint8_t BSP_QSPI_Init(void);
// Erases the 4 KB sector that holds BlockAddress; the address goes to the
// chip as given.
uint8_t BSP_QSPI_Erase_Block(uint32_t BlockAddress);
// Programs Size bytes at WriteAddr, in chunks that stay inside one page.
uint8_t BSP_QSPI_Write(uint8_t* pData, uint32_t WriteAddr, uint32_t Size);
uint8_t BSP_QSPI_Read(uint8_t* pData, uint32_t ReadAddr, uint32_t Size);

#ifdef __cplusplus
}
#endif
