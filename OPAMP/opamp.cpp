// OPAMP1 as a gain-2 amplifier of DAC1 channel 1, output on PC4.
#include "opamp.h"

#include "main.h"

extern "C" {

OPAMP_HandleTypeDef hopamp1;

void MX_OPAMP1_Init(void)
{
    hopamp1.Instance = OPAMP1;
    hopamp1.Init.PowerMode = OPAMP_POWERMODE_HIGHSPEED;
    // PGA mode with gain 2 on the DAC input doubles it: code 1000 is 1000 × 3.3 / 4095 ≈ 0.81 V in
    // and about 1.61 V out.
    hopamp1.Init.Mode = OPAMP_PGA_MODE;
    hopamp1.Init.NonInvertingInput = OPAMP_NONINVERTINGINPUT_DAC_CH;
    hopamp1.Init.PgaGain = OPAMP_PGA_GAIN_2_OR_MINUS_1;
    // The inverting input stays off the pins, so the gain is set only inside the chip.
    hopamp1.Init.PgaConnect = OPAMP_PGA_CONNECT_INVERTINGINPUT_NO;
    // Factory trim at set-up; main still runs HAL_OPAMP_SelfCalibrate before HAL_OPAMP_Start.
    hopamp1.Init.UserTrimming = OPAMP_TRIMMING_FACTORY;
    if (HAL_OPAMP_Init(&hopamp1) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_OPAMP_MspInit(OPAMP_HandleTypeDef* opampHandle)
{
    if (opampHandle->Instance != OPAMP1) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_OPAMP_CLK_ENABLE();
    __HAL_RCC_GPIOC_CLK_ENABLE();
    // PC4: OPAMP1 output.
    GPIO_InitStruct.Pin = GPIO_PIN_4;
    GPIO_InitStruct.Mode = GPIO_MODE_ANALOG;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOC, &GPIO_InitStruct);
}

}  // extern "C"
