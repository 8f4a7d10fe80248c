// Power controller: supply configuration and voltage scaling.
#pragma once

#include "stm32h7xx_hal_def.h"

#define PWR_REGULATOR_VOLTAGE_SCALE1 (3U << PWR_D3CR_VOS_Pos)
#define PWR_REGULATOR_VOLTAGE_SCALE2 (2U << PWR_D3CR_VOS_Pos)
#define PWR_REGULATOR_VOLTAGE_SCALE3 (1U << PWR_D3CR_VOS_Pos)

#define PWR_FLAG_VOSRDY PWR_D3CR_VOSRDY

// Selects the regulator scale and reads the register back, so the request has
// reached the regulator before its ready flag is polled.
#define __HAL_PWR_VOLTAGESCALING_CONFIG(scale)                 \
    do {                                                       \
        MODIFY_REG(PWR->D3CR, PWR_D3CR_VOS, (scale));          \
        volatile uint32_t readback_ = PWR->D3CR;               \
        (void)readback_;                                       \
    } while (0)

#define __HAL_PWR_GET_FLAG(flag) ((PWR->D3CR & (flag)) == (flag))
