// GPIO and EXTI line calls.
#pragma once

#include "stm32h7xx_hal_def.h"

typedef struct {
    uint32_t Pin;        // mask of GPIO_PIN_x
    uint32_t Mode;       // GPIO_MODE_x
    uint32_t Pull;       // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
    uint32_t Speed;      // GPIO_SPEED_FREQ_x
    uint32_t Alternate;  // alternate function number 0 to 15
} GPIO_InitTypeDef;

typedef enum {
    GPIO_PIN_RESET = 0U,
    GPIO_PIN_SET = 1U,
} GPIO_PinState;

// Each constant is one bit, so a Pin mask can name several pins that are all configured alike.
#define GPIO_PIN_0 0x0001U
#define GPIO_PIN_1 0x0002U
#define GPIO_PIN_2 0x0004U
#define GPIO_PIN_3 0x0008U
#define GPIO_PIN_4 0x0010U
#define GPIO_PIN_5 0x0020U
#define GPIO_PIN_6 0x0040U
#define GPIO_PIN_7 0x0080U
#define GPIO_PIN_8 0x0100U
#define GPIO_PIN_9 0x0200U
#define GPIO_PIN_10 0x0400U
#define GPIO_PIN_11 0x0800U
#define GPIO_PIN_12 0x1000U
#define GPIO_PIN_13 0x2000U
#define GPIO_PIN_14 0x4000U
#define GPIO_PIN_15 0x8000U
#define GPIO_PIN_All 0xFFFFU

// Mode encoding: bits 1:0 the MODER value, bit 4 open drain, bit 16 EXTI
// interrupt, bit 17 EXTI event, bits 20/21 rising/falling trigger.
#define GPIO_MODE_MODER_Msk 0x3U
#define GPIO_MODE_OD_Msk 0x10U
#define GPIO_MODE_EXTI_IT 0x10000U
#define GPIO_MODE_EXTI_EVT 0x20000U
#define GPIO_MODE_TRIGGER_RISING 0x100000U
#define GPIO_MODE_TRIGGER_FALLING 0x200000U

#define GPIO_MODE_INPUT 0x00000000U
#define GPIO_MODE_OUTPUT_PP 0x00000001U
// Open-drain modes add bit 4 to the MODER value, so 0x11 means MODER 1 with OTYPER set.
#define GPIO_MODE_OUTPUT_OD 0x00000011U
#define GPIO_MODE_AF_PP 0x00000002U
#define GPIO_MODE_AF_OD 0x00000012U
#define GPIO_MODE_ANALOG 0x00000003U
// These modes leave bits 1:0 at zero, so the pin becomes an input with its EXTI interrupt unmasked
// for the chosen edge or edges.
#define GPIO_MODE_IT_RISING (GPIO_MODE_EXTI_IT | GPIO_MODE_TRIGGER_RISING)
#define GPIO_MODE_IT_FALLING (GPIO_MODE_EXTI_IT | GPIO_MODE_TRIGGER_FALLING)
#define GPIO_MODE_IT_RISING_FALLING (GPIO_MODE_EXTI_IT | GPIO_MODE_TRIGGER_RISING | GPIO_MODE_TRIGGER_FALLING)

// Pull values are the PUPDR field. HAL_GPIO_Init masks them to two bits.
#define GPIO_NOPULL 0x0U
#define GPIO_PULLUP 0x1U
#define GPIO_PULLDOWN 0x2U

// Speed values are the OSPEEDR field and are written only for output and alternate modes.
#define GPIO_SPEED_FREQ_LOW 0x0U
#define GPIO_SPEED_FREQ_MEDIUM 0x1U
#define GPIO_SPEED_FREQ_HIGH 0x2U
#define GPIO_SPEED_FREQ_VERY_HIGH 0x3U

#ifdef __cplusplus
extern "C" {
#endif

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
// Call this from the EXTI interrupt with the line's pin mask. It clears the pending bits and calls
// HAL_GPIO_EXTI_Callback, which is empty unless overridden.
void HAL_GPIO_EXTI_IRQHandler(uint16_t GPIO_Pin);
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin);

#ifdef __cplusplus
}
#endif
