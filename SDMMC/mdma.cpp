/*
 * Fills the global handle for MDMA channel 0 with a byte-to-byte set-up tied to the SDMMC1
 * end-of-data request and registers it with the platform; a refused set-up ends in Error_Handler.
 */
#include "mdma.h"

extern "C" {

MDMA_HandleTypeDef hmdma_mdma_channel0_sdmmc1_end_data_0;

void MX_MDMA_Init(void)
{
    // The controller's clock goes on first, so HAL_MDMA_Init can write the channel's registers.
    __HAL_RCC_MDMA_CLK_ENABLE();

    MDMA_HandleTypeDef& h = hmdma_mdma_channel0_sdmmc1_end_data_0;
    h.Instance = MDMA_Channel0;
    h.Init.Request = MDMA_REQUEST_SDMMC1_END_DATA;
    h.Init.TransferTriggerMode = MDMA_BUFFER_TRANSFER;
    h.Init.Priority = MDMA_PRIORITY_LOW;
    h.Init.Endianness = MDMA_LITTLE_ENDIANNESS_PRESERVE;
    h.Init.SourceInc = MDMA_SRC_INC_BYTE;
    h.Init.DestinationInc = MDMA_DEST_INC_BYTE;
    h.Init.SourceDataSize = MDMA_SRC_DATASIZE_BYTE;
    h.Init.DestDataSize = MDMA_DEST_DATASIZE_BYTE;
    h.Init.DataAlignment = MDMA_DATAALIGN_PACKENABLE;
    // With byte-sized source and destination, each buffer transfer moves a single byte.
    h.Init.BufferTransferLength = 1;
    h.Init.SourceBurst = MDMA_SOURCE_BURST_SINGLE;
    h.Init.DestBurst = MDMA_DEST_BURST_SINGLE;
    h.Init.SourceBlockAddressOffset = 0;
    h.Init.DestBlockAddressOffset = 0;
    if (HAL_MDMA_Init(&h) != HAL_OK) {
        Error_Handler();
    }
}

}  // extern "C"
