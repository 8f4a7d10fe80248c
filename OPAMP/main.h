// OPAMP: DAC1 drives OPAMP1 (gain 2) while ADC1 converts PA6 into a circular
// DMA buffer; once a second the set and measured voltages are printed.
#pragma once

#include "stm32h7xx_hal.h"
#include "image_hooks.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DAC_LEVELS 10U
#define ADC_SAMPLES 100U

// The DAC levels, as 12-bit right-aligned codes.
extern uint16_t DAC_Value[DAC_LEVELS];

#ifdef __cplusplus
}
#endif

// One pass's figures, shared with the tests: the volts a 12-bit code stands
// for, and the average of the sample buffer on the 16-bit scale.
double opamp_code_to_volts(uint32_t code12);
uint32_t opamp_average(const volatile uint16_t* samples, uint32_t count);
