#include "bsp_driver_sd.h"

#include "sdmmc.h"

extern "C" {

// The platform's set-up already leaves the card on four lines; the second
// switch asks the card's SCR again and fails on a card without them.
uint8_t BSP_SD_Init(void)
{
    if (BSP_SD_IsDetected() != SDCARD_PRESENT) {
        return SDCARD_NO_CARD;
    }
    const HAL_StatusTypeDef status = HAL_SD_Init(&hsd1);
    if (status != HAL_OK) {
        return static_cast<uint8_t>(status);
    }
    if (HAL_SD_ConfigWideBusOperation(&hsd1, SDMMC_BUS_WIDE_4B) != HAL_OK) {
        return SDCARD_ERROR;
    }
    return SDCARD_OK;
}

// The buffers are byte buffers at any alignment: the platform moves the
// FIFO words to and from memory a byte at a time.
uint8_t BSP_SD_ReadBlocks(uint32_t* pData, uint32_t ReadAddr, uint32_t NumOfBlocks, uint32_t Timeout)
{
    return HAL_SD_ReadBlocks(&hsd1, reinterpret_cast<uint8_t*>(pData), ReadAddr, NumOfBlocks, Timeout) == HAL_OK
               ? SDCARD_OK
               : SDCARD_ERROR;
}

uint8_t BSP_SD_WriteBlocks(uint32_t* pData, uint32_t WriteAddr, uint32_t NumOfBlocks, uint32_t Timeout)
{
    return HAL_SD_WriteBlocks(&hsd1, reinterpret_cast<const uint8_t*>(pData), WriteAddr, NumOfBlocks, Timeout) ==
                   HAL_OK
               ? SDCARD_OK
               : SDCARD_ERROR;
}

uint8_t BSP_SD_GetCardState(void)
{
    return HAL_SD_GetCardState(&hsd1) == HAL_SD_CARD_TRANSFER ? SDCARD_TRANSFER_OK : SDCARD_TRANSFER_BUSY;
}

void BSP_SD_GetCardInfo(HAL_SD_CardInfoTypeDef* CardInfo) { (void)HAL_SD_GetCardInfo(&hsd1, CardInfo); }

// The board has no card-detect input.
uint8_t BSP_SD_IsDetected(void) { return SDCARD_PRESENT; }

void HAL_SD_RxCpltCallback(SD_HandleTypeDef* hsd)
{
    (void)hsd;
    BSP_SD_ReadCpltCallback();
}

void HAL_SD_TxCpltCallback(SD_HandleTypeDef* hsd)
{
    (void)hsd;
    BSP_SD_WriteCpltCallback();
}

// Only interrupt- or DMA-driven transfers end here, and this image starts none.
void BSP_SD_ReadCpltCallback(void) {}
void BSP_SD_WriteCpltCallback(void) {}

}  // extern "C"
