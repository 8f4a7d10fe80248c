// Start-up of the driver layer and the 1 ms time base.
#include "stm32h7xx_hal.h"

#include "system_stm32h7xx.h"

extern "C" {

volatile uint32_t uwTick;
uint32_t uwTickPrio = (1U << __NVIC_PRIO_BITS);  // no tick priority set yet
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void)
{
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    if (HAL_InitTick(TICK_INT_PRIORITY) != HAL_OK) {
        return HAL_ERROR;
    }
    HAL_MspInit();
    return HAL_OK;
}

// Re-armed by the clock configuration whenever the core clock changes, so the
// tick stays at 1 ms whatever clock the core runs from.
__weak HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority)
{
    if (uwTickFreq == 0U) {
        return HAL_ERROR;
    }
    if (HAL_SYSTICK_Config(SystemCoreClock / (1000U / uwTickFreq)) != 0U) {
        return HAL_ERROR;
    }
    if (TickPriority >= (1U << __NVIC_PRIO_BITS)) {
        return HAL_ERROR;
    }
    HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0U);
    uwTickPrio = TickPriority;
    return HAL_OK;
}

__weak void HAL_MspInit(void) {}

void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

uint32_t HAL_GetTick(void)
{
    __poll_point();
    return uwTick;
}

void HAL_Delay(uint32_t Delay)
{
    const uint32_t tickstart = HAL_GetTick();
    uint32_t wait = Delay;
    // One extra tick: the first may be nearly over when the wait starts.
    if (wait < HAL_MAX_DELAY) {
        wait += static_cast<uint32_t>(uwTickFreq);
    }
    while ((HAL_GetTick() - tickstart) < wait) {
    }
}

}  // extern "C"
