// UART: set-up and blocking transmit, as the console uses them.
#pragma once

#include "stm32h7xx_hal_def.h"

// set_config ORs these values straight into the registers, so each must be the matching register
// bit pattern.
typedef struct {
    // The divisor in set_config, so a value of zero divides by zero.
    uint32_t BaudRate;
    uint32_t WordLength;
    uint32_t StopBits;
    uint32_t Parity;
    uint32_t Mode;
    uint32_t HwFlowCtl;
    uint32_t OverSampling;
    uint32_t OneBitSampling;
    // PRESC field value from 0 to 11, naming the divisor in kPrescalerDivisor.
    uint32_t Prescaler;
    uint32_t FIFOMode;
    uint32_t TXFIFOThreshold;
    uint32_t RXFIFOThreshold;
} UART_InitTypeDef;

// HAL_UART_Init does not read this.
typedef struct {
    uint32_t AdvFeatureInit;
} UART_AdvFeatureInitTypeDef;

// gState is BUSY during HAL_UART_Init and BUSY_TX during HAL_UART_Transmit. READY is the only
// state in which a transmit starts.
typedef enum {
    HAL_UART_STATE_RESET = 0x00U,
    HAL_UART_STATE_READY = 0x20U,
    HAL_UART_STATE_BUSY = 0x24U,
    HAL_UART_STATE_BUSY_TX = 0x21U,
    HAL_UART_STATE_BUSY_RX = 0x22U,
    HAL_UART_STATE_TIMEOUT = 0xA0U,
    HAL_UART_STATE_ERROR = 0xE0U,
} HAL_UART_StateTypeDef;

typedef struct {
    USART_TypeDef* Instance;
    UART_InitTypeDef Init;
    UART_AdvFeatureInitTypeDef AdvancedInit;
    const uint8_t* pTxBuffPtr;
    uint16_t TxXferSize;
    // Counts down from TxXferSize as each byte is written to TDR.
    volatile uint16_t TxXferCount;
    uint8_t* pRxBuffPtr;
    uint16_t RxXferSize;
    volatile uint16_t RxXferCount;
    HAL_LockTypeDef Lock;
    volatile HAL_UART_StateTypeDef gState;
    // Only HAL_UART_Init and a timed-out wait set this, both times to READY. No receive path
    // changes it.
    volatile HAL_UART_StateTypeDef RxState;
    volatile uint32_t ErrorCode;
} UART_HandleTypeDef;

#define UART_WORDLENGTH_8B 0x00000000U
#define UART_STOPBITS_1 0x00000000U
#define UART_PARITY_NONE 0x00000000U
#define UART_MODE_RX USART_CR1_RE
#define UART_MODE_TX USART_CR1_TE
#define UART_MODE_TX_RX (USART_CR1_TE | USART_CR1_RE)
#define UART_HWCONTROL_NONE 0x00000000U
#define UART_OVERSAMPLING_16 0x00000000U
#define UART_ONE_BIT_SAMPLE_DISABLE 0x00000000U
#define UART_PRESCALER_DIV1 0x00000000U
#define UART_FIFOMODE_DISABLE 0x00000000U
#define UART_TXFIFO_THRESHOLD_1_8 0x00000000U
#define UART_RXFIFO_THRESHOLD_1_8 0x00000000U
#define UART_ADVFEATURE_NO_INIT 0x00000000U

#define HAL_UART_ERROR_NONE 0x00000000U
// 33554431 ms, about nine and a third hours.
#define HAL_UART_TIMEOUT_VALUE 0x1FFFFFFU  // ms, for the enable acknowledgements

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
// Size is 16 bits, so one call sends at most 65535 bytes. A null pData or zero Size returns
// HAL_ERROR.
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData, uint16_t Size, uint32_t Timeout);

#ifdef __cplusplus
}
#endif
