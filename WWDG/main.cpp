#include "main.h"

#include <stdio.h>

#include "clock_config.h"
#include "gpio.h"
#include "usart.h"
#include "wwdg.h"

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_HIGH;

int main(void)
{
    image_setup(nullptr);
    // From here the watchdog counts with no reload source: the early wakeup
    // must be enabled within 20.64 ms, and only the banner lies in between.
    printf("****** WDG Example ******\r\n");
    __HAL_WWDG_ENABLE_IT(&hwwdg1, WWDG_IT_EWI);
    for (;;) {
        printf(" www.tarvenne.com !!!\n\r");
        HAL_Delay(1000);
    }
}

void image_setup(void (*last)(void))
{
    HAL_Init();
    run_setup_steps<SystemClock_Config, MX_GPIO_Init, MX_USART1_UART_Init, MX_WWDG1_Init>(last);
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeBase); }

// Called from the early-wakeup interrupt at counter 0x40, which lies inside
// the window, so the reload is always accepted. The main loop plays no part:
// only an interrupt path that stops being served lets the watchdog reset.
void HAL_WWDG_EarlyWakeupCallback(WWDG_HandleTypeDef* hwwdg)
{
    (void)hwwdg;
    HAL_WWDG_Refresh(&hwwdg1);
}

}  // extern "C"
