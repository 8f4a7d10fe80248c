/*
 * Sets up the QUADSPI host and its six pins for the one W25Q128FV that the command layer and main
 * drive.
 */
#include "quadspi.h"

#include "bsp_qspi.h"

extern "C" {

QSPI_HandleTypeDef hqspi;

void MX_QUADSPI_Init(void)
{
    hqspi.Instance = QUADSPI;
    hqspi.Init.ClockPrescaler = 8;  // 200 MHz AHB clock / 9
    hqspi.Init.FifoThreshold = 4;
    // Sampling half a clock cycle late leaves the chip's output time to settle before it is read.
    hqspi.Init.SampleShifting = QSPI_SAMPLE_SHIFTING_HALFCYCLE;
    // 2^(23 + 1) = 16 MB, the chip's whole 24-bit address range.
    hqspi.Init.FlashSize = QSPI_FLASH_SIZE;
    hqspi.Init.ChipSelectHighTime = QSPI_CS_HIGH_TIME_2_CYCLE;
    // Mode 0: the clock idles low while chip select is high.
    hqspi.Init.ClockMode = QSPI_CLOCK_MODE_0;
    hqspi.Init.FlashID = QSPI_FLASH_ID_1;
    hqspi.Init.DualFlash = QSPI_DUALFLASH_DISABLE;
    // HAL_QSPI_Init calls HAL_QSPI_MspInit, so the clocks and pins are ready before the host
    // starts.
    if (HAL_QSPI_Init(&hqspi) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_QSPI_MspInit(QSPI_HandleTypeDef* qspiHandle)
{
    if (qspiHandle->Instance != QUADSPI) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_QSPI_CLK_ENABLE();
    __HAL_RCC_GPIOF_CLK_ENABLE();
    __HAL_RCC_GPIOB_CLK_ENABLE();

    // Pins that share one port and one alternate function number, so that a single HAL_GPIO_Init
    // call sets each group.
    struct PinGroup {
        GPIO_TypeDef* port;
        uint32_t pins;
        uint32_t alternate;
    };
    // IO3 and IO2, IO0 and IO1, clock, bank 1 chip select
    const PinGroup groups[] = {
        {GPIOF, GPIO_PIN_6 | GPIO_PIN_7, 9},
        {GPIOF, GPIO_PIN_8 | GPIO_PIN_9, 10},
        {GPIOB, GPIO_PIN_2, 9},
        {GPIOB, GPIO_PIN_6, 10},
    };
    for (const PinGroup& g : groups) {
        GPIO_InitStruct.Pin = g.pins;
        GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
        GPIO_InitStruct.Pull = GPIO_NOPULL;
        // The same low output speed on all six pins.
        GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_LOW;
        GPIO_InitStruct.Alternate = g.alternate;
        HAL_GPIO_Init(g.port, &GPIO_InitStruct);
    }
}

}  // extern "C"
