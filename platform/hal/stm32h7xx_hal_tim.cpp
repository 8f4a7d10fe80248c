// Timer driver for the basic timers (TIM6, TIM7): the time base only, as they
// have no counter modes, clock division or repetition counter.
#include "stm32h7xx_hal.h"

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim)
{
    if (htim == nullptr) {
        return HAL_ERROR;
    }
    if (htim->State == HAL_TIM_STATE_RESET) {
        htim->Lock = HAL_UNLOCKED;
        HAL_TIM_Base_MspInit(htim);
    }
    htim->State = HAL_TIM_STATE_BUSY;
    TIM_TypeDef* t = htim->Instance;
    MODIFY_REG(t->CR1, TIM_CR1_ARPE, htim->Init.AutoReloadPreload);
    t->ARR = htim->Init.Period;
    t->PSC = htim->Init.Prescaler;
    // Loads prescaler and auto-reload into the working registers now, rather
    // than at the first overflow; as a side effect the update flag is set.
    t->EGR = TIM_EGR_UG;
    htim->State = HAL_TIM_STATE_READY;
    return HAL_OK;
}

__weak void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) { UNUSED(htim); }

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim)
{
    SET_BIT(htim->Instance->DIER, TIM_DIER_UIE);
    SET_BIT(htim->Instance->CR1, TIM_CR1_CEN);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig)
{
    __HAL_LOCK(htim);
    htim->State = HAL_TIM_STATE_BUSY;
    MODIFY_REG(htim->Instance->CR2, TIM_CR2_MMS, sMasterConfig->MasterOutputTrigger);
    // Basic timers have no slave mode controller, hence no MSM bit to write.
    if (htim->Instance != TIM6 && htim->Instance != TIM7) {
        MODIFY_REG(htim->Instance->SMCR, TIM_SMCR_MSM, sMasterConfig->MasterSlaveMode);
    }
    htim->State = HAL_TIM_STATE_READY;
    __HAL_UNLOCK(htim);
    return HAL_OK;
}

// Reads the status once; clears the update flag before the callback, so an
// update that arrives during the callback raises the interrupt again.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim)
{
    const uint32_t sr = htim->Instance->SR;
    const uint32_t dier = htim->Instance->DIER;
    if ((sr & TIM_SR_UIF) != 0U && (dier & TIM_DIER_UIE) != 0U) {
        htim->Instance->SR = ~TIM_SR_UIF;
        HAL_TIM_PeriodElapsedCallback(htim);
    }
}

__weak void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }

}  // extern "C"
