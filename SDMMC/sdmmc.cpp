#include "sdmmc.h"

extern "C" {

SD_HandleTypeDef hsd1;

// Nothing else of the handle is touched, so its state stays "reset" until
// the first HAL_SD_Init, which is what makes that call run HAL_SD_MspInit.
void MX_SDMMC1_SD_Init(void)
{
    hsd1.Instance = SDMMC1;
    hsd1.Init.ClockEdge = SDMMC_CLOCK_EDGE_RISING;
    hsd1.Init.ClockPowerSave = SDMMC_CLOCK_POWER_SAVE_DISABLE;
    hsd1.Init.BusWide = SDMMC_BUS_WIDE_4B;
    hsd1.Init.HardwareFlowControl = SDMMC_HARDWARE_FLOW_CONTROL_DISABLE;
    hsd1.Init.ClockDiv = 1;  // raised by the platform to what the card's speed allows
}

void HAL_SD_MspInit(SD_HandleTypeDef* sdHandle)
{
    if (sdHandle->Instance != SDMMC1) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_SDMMC1_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    __HAL_RCC_GPIOD_CLK_ENABLE();

    struct PinGroup {
        GPIO_TypeDef* port;
        uint32_t pins;
    };
    // D0 to D3 and CK, then CMD.
    const PinGroup groups[] = {
        {GPIOC, GPIO_PIN_8 | GPIO_PIN_9 | GPIO_PIN_10 | GPIO_PIN_11 | GPIO_PIN_12},
        {GPIOD, GPIO_PIN_2},
    };
    for (const PinGroup& g : groups) {
        GPIO_InitStruct.Pin = g.pins;
        GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
        GPIO_InitStruct.Pull = GPIO_NOPULL;
        GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_VERY_HIGH;
        GPIO_InitStruct.Alternate = 12;  // SDMMC1
        HAL_GPIO_Init(g.port, &GPIO_InitStruct);
    }

    HAL_NVIC_SetPriority(SDMMC1_IRQn, 0, 0);
    HAL_NVIC_EnableIRQ(SDMMC1_IRQn);
}

}  // extern "C"
