#include "main.h"

#include <stdio.h>
#include <string.h>

#include "adc.h"
#include "clock_config.h"
#include "dac.h"
#include "dma.h"
#include "gpio.h"
#include "opamp.h"
#include "usart.h"

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_HIGH;

uint16_t DAC_Value[DAC_LEVELS] = {400, 500, 600, 700, 800, 1000, 1200, 1400, 1800, 2000};

int main(void)
{
    // DMA1 writes this buffer behind the compiler's back for as long as the
    // image runs; it lives in main's frame, which never ends.
    volatile uint16_t temp[ADC_SAMPLES];
    memset(const_cast<uint16_t*>(temp), 0, sizeof(temp));
    uint16_t i = 0;

    image_setup(nullptr);
    printf("******** OPAMP Example ********\r\n");

    HAL_DAC_SetValue(&hdac1, DAC_CHANNEL_1, DAC_ALIGN_12B_R, DAC_Value[0]);
    HAL_DAC_Start(&hdac1, DAC_CHANNEL_1);
    HAL_OPAMP_SelfCalibrate(&hopamp1);
    HAL_OPAMP_Start(&hopamp1);
    HAL_ADCEx_Calibration_Start(&hadc1, ADC_CALIB_OFFSET, ADC_SINGLE_ENDED);
    HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(const_cast<uint16_t*>(temp)), ADC_SAMPLES);
    HAL_Delay(300);

    for (;;) {
        const uint32_t AD_Value = opamp_average(temp, ADC_SAMPLES);
        printf("DAC_Value = %0.2fV \r\n", opamp_code_to_volts(DAC_Value[i]));
        // The low 4 bits go: the 16-bit average on the DAC's 12-bit scale.
        printf("ADC_Value = %0.2fV \r\n\r\n", opamp_code_to_volts(AD_Value >> 4));
        i = static_cast<uint16_t>(i + 1U);
        if (i == DAC_LEVELS) {
            i = 0;
        }
        HAL_DAC_SetValue(&hdac1, DAC_CHANNEL_1, DAC_ALIGN_12B_R, DAC_Value[i]);
        HAL_DAC_Start(&hdac1, DAC_CHANNEL_1);
        HAL_Delay(1000);
    }
}

void image_setup(void (*last)(void))
{
    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_DMA_Init, MX_USART1_UART_Init, MX_OPAMP1_Init,
                    MX_DAC1_Init, MX_ADC1_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeOPAMP); }

}  // extern "C"

// Full scale is 3.3 V at code 4095; multiplied first, in double precision.
double opamp_code_to_volts(uint32_t code12) { return static_cast<double>(code12) * 3.3 / 4095.0; }

// Each element is read once, whole, from memory; the sum of 100 16-bit
// samples fits in 32 bits, and the remainder of the division is dropped.
uint32_t opamp_average(const volatile uint16_t* samples, uint32_t count)
{
    uint32_t AD_Value = 0;
    for (uint16_t j = 0; j < count; j++) {
        AD_Value += samples[j];
    }
    return AD_Value / count;
}
