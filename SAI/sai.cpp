#include "sai.h"

extern "C" {

SAI_HandleTypeDef hsai_BlockB1;
DMA_HandleTypeDef hdma_sai1_b;

}  // extern "C"

namespace {
// SAI1 blocks set up so far: the first one switches the SAI1 clock on.
uint32_t SAI1_client = 0;
}  // namespace

extern "C" {

void MX_SAI1_Init(void)
{
    hsai_BlockB1.Instance = SAI1_Block_B;
    hsai_BlockB1.Init.AudioMode = SAI_MODEMASTER_TX;
    hsai_BlockB1.Init.Synchro = SAI_ASYNCHRONOUS;
    hsai_BlockB1.Init.SynchroExt = SAI_SYNCEXT_DISABLE;
    hsai_BlockB1.Init.OutputDrive = SAI_OUTPUTDRIVE_ENABLE;
    hsai_BlockB1.Init.NoDivider = SAI_MASTERDIVIDER_ENABLE;
    hsai_BlockB1.Init.FIFOThreshold = SAI_FIFOTHRESHOLD_1QF;
    // The platform derives the master clock divider from this: 7 from the
    // 88 MHz kernel clock, so the link runs at 49,107 frames/s.
    hsai_BlockB1.Init.AudioFrequency = SAI_AUDIO_FREQUENCY_44K;
    hsai_BlockB1.Init.MonoStereoMode = SAI_STEREOMODE;
    hsai_BlockB1.Init.CompandingMode = SAI_NOCOMPANDING;
    hsai_BlockB1.Init.TriState = SAI_OUTPUT_NOTRELEASED;
    hsai_BlockB1.Init.PdmInit.Activation = DISABLE;
    hsai_BlockB1.Init.PdmInit.MicPairsNbr = 0;
    hsai_BlockB1.Init.PdmInit.ClockEnable = SAI_PDM_CLOCK1_ENABLE;
    hsai_BlockB1.Init.Protocol = SAI_FREE_PROTOCOL;
    hsai_BlockB1.Init.DataSize = SAI_DATASIZE_16;
    hsai_BlockB1.Init.FirstBit = SAI_FIRSTBIT_MSB;
    hsai_BlockB1.Init.ClockStrobing = SAI_CLOCKSTROBING_RISINGEDGE;
    // I2S framing: two 16-bit slots, the frame sync low for slot 0 and high
    // for slot 1, changing one bit clock before each slot's first bit.
    hsai_BlockB1.FrameInit.FrameLength = 32;
    hsai_BlockB1.FrameInit.ActiveFrameLength = 16;
    hsai_BlockB1.FrameInit.FSDefinition = SAI_FS_CHANNEL_IDENTIFICATION;
    hsai_BlockB1.FrameInit.FSPolarity = SAI_FS_ACTIVE_LOW;
    hsai_BlockB1.FrameInit.FSOffset = SAI_FS_BEFOREFIRSTBIT;
    hsai_BlockB1.SlotInit.FirstBitOffset = 0;
    hsai_BlockB1.SlotInit.SlotSize = SAI_SLOTSIZE_16B;
    hsai_BlockB1.SlotInit.SlotNumber = 2;
    hsai_BlockB1.SlotInit.SlotActive = SAI_SLOTACTIVE_0 | SAI_SLOTACTIVE_1;
    if (HAL_SAI_Init(&hsai_BlockB1) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_SAI_MspInit(SAI_HandleTypeDef* hsai)
{
    if (hsai->Instance != SAI1_Block_B) {
        return;
    }
    if (SAI1_client == 0) {
        __HAL_RCC_SAI1_CLK_ENABLE();
    }
    SAI1_client++;

    // PF6 SD, PF7 MCLK, PF8 SCK, PF9 FS. Port F's clock is on already.
    GPIO_InitTypeDef GPIO_InitStruct = {};
    GPIO_InitStruct.Pin = GPIO_PIN_6 | GPIO_PIN_7 | GPIO_PIN_8 | GPIO_PIN_9;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
    GPIO_InitStruct.Alternate = 6;  // SAI1
    HAL_GPIO_Init(GPIOF, &GPIO_InitStruct);

    hdma_sai1_b.Instance = DMA1_Stream0;
    hdma_sai1_b.Init.Request = DMA_REQUEST_SAI1_B;
    hdma_sai1_b.Init.Direction = DMA_MEMORY_TO_PERIPH;
    hdma_sai1_b.Init.PeriphInc = DMA_PINC_DISABLE;
    hdma_sai1_b.Init.MemInc = DMA_MINC_ENABLE;
    hdma_sai1_b.Init.PeriphDataAlignment = DMA_PDATAALIGN_HALFWORD;
    hdma_sai1_b.Init.MemDataAlignment = DMA_MDATAALIGN_HALFWORD;
    hdma_sai1_b.Init.Mode = DMA_NORMAL;
    hdma_sai1_b.Init.Priority = DMA_PRIORITY_VERY_HIGH;
    hdma_sai1_b.Init.FIFOMode = DMA_FIFOMODE_ENABLE;
    hdma_sai1_b.Init.FIFOThreshold = DMA_FIFO_THRESHOLD_FULL;
    hdma_sai1_b.Init.MemBurst = DMA_MBURST_SINGLE;
    hdma_sai1_b.Init.PeriphBurst = DMA_PBURST_SINGLE;
    if (HAL_DMA_Init(&hdma_sai1_b) != HAL_OK) {
        Error_Handler();
    }
    __HAL_LINKDMA(hsai, hdmarx, hdma_sai1_b);
    __HAL_LINKDMA(hsai, hdmatx, hdma_sai1_b);
}

}  // extern "C"
