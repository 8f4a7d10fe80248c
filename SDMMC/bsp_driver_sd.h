// The SD card block layer: card bring-up, blocking transfers of whole
// 512-byte blocks, the card's state and geometry, all on hsd1.
#pragma once

#include "main.h"

#define SDCARD_OK 0U
#define SDCARD_ERROR 1U
#define SDCARD_NO_CARD 2U
#define SDCARD_PRESENT 1U
#define SDCARD_TRANSFER_OK 0U
#define SDCARD_TRANSFER_BUSY 1U

#ifdef __cplusplus
extern "C" {
#endif

uint8_t BSP_SD_Init(void);
uint8_t BSP_SD_ReadBlocks(uint32_t* pData, uint32_t ReadAddr, uint32_t NumOfBlocks, uint32_t Timeout);
uint8_t BSP_SD_WriteBlocks(uint32_t* pData, uint32_t WriteAddr, uint32_t NumOfBlocks, uint32_t Timeout);
uint8_t BSP_SD_GetCardState(void);
void BSP_SD_GetCardInfo(HAL_SD_CardInfoTypeDef* CardInfo);
uint8_t BSP_SD_IsDetected(void);
void BSP_SD_ReadCpltCallback(void);
void BSP_SD_WriteCpltCallback(void);

#ifdef __cplusplus
}
#endif
