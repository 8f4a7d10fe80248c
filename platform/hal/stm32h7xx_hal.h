// The driver layer the images are written against: the same calls, types and
// results as the vendor's H7 driver package the images were designed for,
// implemented here at register level.
#pragma once

#include "stm32h7xx_hal_def.h"
#include "stm32h7xx_hal_conf.h"
#include "stm32h7xx_hal_cortex.h"
#include "stm32h7xx_hal_rcc.h"
#include "stm32h7xx_hal_pwr.h"
#include "stm32h7xx_hal_flash.h"
#include "stm32h7xx_hal_gpio.h"
#include "stm32h7xx_hal_uart.h"
#include "stm32h7xx_hal_tim.h"
#include "stm32h7xx_hal_qspi.h"
#include "stm32h7xx_hal_wwdg.h"
#include "stm32h7xx_hal_mdma.h"
#include "stm32h7xx_hal_sd.h"
#include "stm32h7xx_hal_dma.h"
#include "stm32h7xx_hal_adc.h"
#include "stm32h7xx_hal_dac.h"
#include "stm32h7xx_hal_opamp.h"
#include "stm32h7xx_hal_i2c.h"
#include "stm32h7xx_hal_sai.h"
#include "stm32h7xx_hal_eth.h"

#ifdef __cplusplus
extern "C" {
#endif

extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
typedef enum {
    HAL_TICK_FREQ_1KHZ = 1U,
    HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
} HAL_TickFreqTypeDef;
extern HAL_TickFreqTypeDef uwTickFreq;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_MspInit(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);

#ifdef __cplusplus
}
#endif
