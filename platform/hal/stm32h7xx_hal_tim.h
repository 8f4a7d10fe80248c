// Timers: time base with update interrupt, master trigger configuration.
#pragma once

#include "stm32h7xx_hal_def.h"

// HAL_TIM_Base_Init reads only Prescaler, Period and AutoReloadPreload from this; it never reads
// CounterMode, ClockDivision or RepetitionCounter.
typedef struct {
    // Goes to PSC as it is. The counter then ticks at the timer clock divided by Prescaler + 1, so
    // 99 divides by 100.
    uint32_t Prescaler;
    uint32_t CounterMode;
    // Goes to ARR. An update comes every Period + 1 counts, so 999 at a 1 MHz count gives one
    // update each millisecond.
    uint32_t Period;
    uint32_t ClockDivision;
    uint32_t RepetitionCounter;
    // With TIM_AUTORELOAD_PRELOAD_ENABLE, a later write to ARR only takes effect at the next
    // update.
    uint32_t AutoReloadPreload;
} TIM_Base_InitTypeDef;

typedef struct {
    uint32_t MasterOutputTrigger;
    uint32_t MasterOutputTrigger2;
    uint32_t MasterSlaveMode;
} TIM_MasterConfigTypeDef;

typedef enum {
    HAL_TIM_STATE_RESET = 0x00U,
    HAL_TIM_STATE_READY = 0x01U,
    HAL_TIM_STATE_BUSY = 0x02U,
    HAL_TIM_STATE_TIMEOUT = 0x03U,
    HAL_TIM_STATE_ERROR = 0x04U,
} HAL_TIM_StateTypeDef;

// State RESET makes the next HAL_TIM_Base_Init call HAL_TIM_Base_MspInit and clear Lock.
typedef struct {
    TIM_TypeDef* Instance;
    TIM_Base_InitTypeDef Init;
    HAL_LockTypeDef Lock;
    volatile HAL_TIM_StateTypeDef State;
} TIM_HandleTypeDef;

#define TIM_COUNTERMODE_UP 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_DISABLE 0x00000000U
#define TIM_AUTORELOAD_PRELOAD_ENABLE TIM_CR1_ARPE
// Written to CR2's MMS field by HAL_TIMEx_MasterConfigSynchronization.
#define TIM_TRGO_RESET 0x00000000U
#define TIM_TRGO_ENABLE (1U << 4)
#define TIM_TRGO_UPDATE (2U << 4)
#define TIM_MASTERSLAVEMODE_DISABLE 0x00000000U
#define TIM_MASTERSLAVEMODE_ENABLE TIM_SMCR_MSM

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig);
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);

#ifdef __cplusplus
}
#endif
