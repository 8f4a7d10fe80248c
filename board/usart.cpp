// Console: printf's characters leave one at a time through a blocking
// transmit; nothing is buffered, so each printf returns when its last
// character is on the line.
#include "usart.h"

#include <stdio.h>

#include "image_hooks.h"

extern "C" {

UART_HandleTypeDef huart1;

void MX_USART1_UART_Init(void)
{
    huart1.Instance = USART1;
    huart1.Init.BaudRate = 115200;
    huart1.Init.WordLength = UART_WORDLENGTH_8B;
    huart1.Init.StopBits = UART_STOPBITS_1;
    huart1.Init.Parity = UART_PARITY_NONE;
    huart1.Init.Mode = UART_MODE_TX_RX;
    huart1.Init.HwFlowCtl = UART_HWCONTROL_NONE;
    huart1.Init.OverSampling = UART_OVERSAMPLING_16;
    huart1.Init.OneBitSampling = UART_ONE_BIT_SAMPLE_DISABLE;
    huart1.Init.Prescaler = UART_PRESCALER_DIV1;
    huart1.Init.FIFOMode = UART_FIFOMODE_DISABLE;
    huart1.Init.TXFIFOThreshold = UART_TXFIFO_THRESHOLD_1_8;
    huart1.Init.RXFIFOThreshold = UART_RXFIFO_THRESHOLD_1_8;
    huart1.AdvancedInit.AdvFeatureInit = UART_ADVFEATURE_NO_INIT;
    if (HAL_UART_Init(&huart1) != HAL_OK) {
        Error_Handler();
    }
}

void HAL_UART_MspInit(UART_HandleTypeDef* uartHandle)
{
    if (uartHandle->Instance != USART1) {
        return;
    }
    GPIO_InitTypeDef GPIO_InitStruct = {};
    __HAL_RCC_USART1_CLK_ENABLE();
    __HAL_RCC_GPIOA_CLK_ENABLE();
    GPIO_InitStruct.Pin = GPIO_PIN_9 | GPIO_PIN_10;
    GPIO_InitStruct.Mode = GPIO_MODE_AF_PP;
    GPIO_InitStruct.Pull = GPIO_NOPULL;
    GPIO_InitStruct.Speed = console_pin_speed;
    GPIO_InitStruct.Alternate = 7;  // USART1
    HAL_GPIO_Init(GPIOA, &GPIO_InitStruct);
}

// A refused or timed-out character is simply missing from the output: the
// console is a report, and nothing should stop because it is busy.
int fputc(int ch, FILE* f)
{
    (void)f;
    HAL_UART_Transmit(&huart1, reinterpret_cast<uint8_t*>(&ch), 1, 0xFFFF);
    return ch;
}

}  // extern "C"
