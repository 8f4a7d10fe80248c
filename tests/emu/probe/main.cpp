// EmuProbe: a chip image that misbehaves on request, for the checks of the
// emulated run. Asked through its interrupts (--irq-at): EXTI0's handler
// recurses deeper than the 1 KB stack holds, EXTI1's reads an address where
// the chip has no memory. Otherwise it says it is ready and sleeps.
#include <stdio.h>

#include "clock_config.h"
#include "image_hooks.h"
#include "stm32h7xx_hal.h"
#include "usart.h"

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_LOW;

int main(void)
{
    HAL_Init();
    SystemClock_Config();
    MX_USART1_UART_Init();
    printf("probe ready\r\n");
    for (;;) {
        __WFI();
    }
}

void SystemClock_Config(void) { BoardClock_Config(kClockTreeBase); }

// Each level holds a buffer the compiler must keep, so that the depth
// reached is a matter of bytes, not of optimisation.
__attribute__((noinline)) uint32_t probe_recurse(uint32_t depth)
{
    volatile uint8_t frame[64];
    frame[0] = static_cast<uint8_t>(depth);
    if (depth == 0U) {
        return frame[0];
    }
    return probe_recurse(depth - 1U) + frame[0];
}

void EXTI0_IRQHandler(void)
{
    const uint32_t sum = probe_recurse(14U);
    printf("recursion %u\r\n", static_cast<unsigned>(sum));
}

// The FMC's first bank: nothing is fitted there, and the FMC is off.
void EXTI1_IRQHandler(void)
{
    volatile uint32_t* const nowhere = reinterpret_cast<volatile uint32_t*>(0x60000000U);
    printf("read %u\r\n", static_cast<unsigned>(*nowhere));
}

void HardFault_Handler(void)
{
    printf("HardFault\r\n");
    for (;;) {
        __WFI();
    }
}

void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
