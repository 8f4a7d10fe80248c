// The serial console on USART1 (PA9 TX, PA10 RX), 115200 baud 8N1.
#pragma once

#include "stm32h7xx_hal.h"

#ifdef __cplusplus
extern "C" {
#endif

extern UART_HandleTypeDef huart1;

// Output speed of PA9 and PA10; each image defines it (high or low form).
extern const uint32_t console_pin_speed;

void MX_USART1_UART_Init(void);

#ifdef __cplusplus
}
#endif
