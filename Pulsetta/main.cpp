#include "main.h"

#include <stdio.h>

#include "clock_config.h"
#include "gpio.h"
#include "tim.h"
#include "usart.h"

extern "C" {

unsigned char i = 0;
const uint32_t console_pin_speed = GPIO_SPEED_FREQ_HIGH;

int main(void)
{
    image_setup(nullptr);
    // The update flag left by the timer's set-up raises the first interrupt
    // right here, so PB6 is already high when the banner goes out.
    HAL_TIM_Base_Start_IT(&htim6);
    printf("Tarvenne STM32H7 test program\r\n");
    for (;;) {
        // all further work happens in the TIM6 interrupt
    }
}

void image_setup(void (*last)(void))
{
    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_USART1_UART_Init, MX_TIM6_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeBase); }

void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim)
{
    if (htim->Instance != TIM6) {
        return;
    }
    i = static_cast<unsigned char>(~i);
    HAL_GPIO_WritePin(GPIOB, GPIO_PIN_6, i != 0U ? GPIO_PIN_SET : GPIO_PIN_RESET);
}

}  // extern "C"
