// Winbond W25Q128FV serial NOR flash: geometry, the instructions this image
// sends and the status register bits it looks at.
#pragma once

#define W25Q128FV_FLASH_SIZE 0x1000000U  // 16 MB: 24-bit addresses
#define W25Q128FV_SECTOR_SIZE 0x1000U    // 4 KB, the smallest erase unit
#define W25Q128FV_PAGE_SIZE 0x100U       // a program never crosses one

// Instructions, always sent on one line
#define RESET_ENABLE_CMD 0x66U
#define RESET_MEMORY_CMD 0x99U
#define WRITE_ENABLE_CMD 0x06U
#define READ_STATUS_REG1_CMD 0x05U
#define WRITE_STATUS_REG2_CMD 0x31U
#define SECTOR_ERASE_CMD 0x20U
#define QUAD_INPUT_PAGE_PROG_CMD 0x32U  // data on four lines, needs quad enable
#define READ_CMD 0x03U
#define READ_ID_CMD 0x90U                // manufacturer and device ID
#define DUAL_READ_ID_CMD 0x92U           // the same, address and data on two lines
#define QUAD_READ_ID_CMD 0x94U           // the same on four lines, needs quad enable
#define READ_JEDEC_ID_CMD 0x9FU

// Status register 1
#define W25Q128FV_SR1_BUSY 0x01U  // erase, program or status write in progress
#define W25Q128FV_SR1_WEL 0x02U   // write enable latch

// Status register 2
#define W25Q128FV_SR2_QE 0x02U  // quad enable: IO2 and IO3 carry data

// Bounds of the ready waits, in ms
#define W25Q128FV_RESET_MAX_TIME 5000U
#define W25Q128FV_STATUS_WRITE_MAX_TIME 800U
#define W25Q128FV_SECTOR_ERASE_MAX_TIME 800U
#define W25Q128FV_PAGE_PROG_MAX_TIME 5000U
