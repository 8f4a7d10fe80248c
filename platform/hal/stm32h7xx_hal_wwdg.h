// Window watchdog: start, refresh and the early-wakeup interrupt.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t Prescaler;  // WWDG_PRESCALER_x: counter clock = APB3 clock / 4096 / 2^x
    uint32_t Window;     // highest counter value at which a reload is accepted
    uint32_t Counter;    // value loaded at start and at every refresh, 0x40..0x7F
    uint32_t EWIMode;    // WWDG_EWI_ENABLE or WWDG_EWI_DISABLE at start
} WWDG_InitTypeDef;

typedef struct {
    WWDG_TypeDef* Instance;
    WWDG_InitTypeDef Init;
} WWDG_HandleTypeDef;

#define WWDG_PRESCALER_1 (0U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_2 (1U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_4 (2U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_8 (3U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_16 (4U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_32 (5U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_64 (6U << WWDG_CFR_WDGTB_Pos)
#define WWDG_PRESCALER_128 (7U << WWDG_CFR_WDGTB_Pos)

#define WWDG_EWI_DISABLE 0x00000000U
#define WWDG_EWI_ENABLE WWDG_CFR_EWI

#define WWDG_IT_EWI WWDG_CFR_EWI
#define WWDG_FLAG_EWIF WWDG_SR_EWIF

// The enable bit cannot be cleared again by software; only a reset does.
#define __HAL_WWDG_ENABLE_IT(__HANDLE__, __INTERRUPT__) SET_BIT((__HANDLE__)->Instance->CFR, (__INTERRUPT__))
#define __HAL_WWDG_GET_IT_SOURCE(__HANDLE__, __INTERRUPT__) \
    ((READ_BIT((__HANDLE__)->Instance->CFR, (__INTERRUPT__)) == (__INTERRUPT__)) ? 1U : 0U)
#define __HAL_WWDG_GET_FLAG(__HANDLE__, __FLAG__) ((READ_BIT((__HANDLE__)->Instance->SR, (__FLAG__)) == (__FLAG__)) ? 1U : 0U)
// The flag is cleared by writing 0; writing 1 leaves every flag as it is.
#define __HAL_WWDG_CLEAR_FLAG(__HANDLE__, __FLAG__) WRITE_REG((__HANDLE__)->Instance->SR, ~(__FLAG__))

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_WWDG_Init(WWDG_HandleTypeDef* hwwdg);
void HAL_WWDG_MspInit(WWDG_HandleTypeDef* hwwdg);
HAL_StatusTypeDef HAL_WWDG_Refresh(WWDG_HandleTypeDef* hwwdg);
void HAL_WWDG_IRQHandler(WWDG_HandleTypeDef* hwwdg);
void HAL_WWDG_EarlyWakeupCallback(WWDG_HandleTypeDef* hwwdg);

#ifdef __cplusplus
}
#endif
