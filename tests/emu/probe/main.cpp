// EmuProbe: a chip image that misbehaves on request, for the checks of the
// emulated run. Asked through its interrupts (--irq-at): EXTI0's handler
// recurses deeper than the 1 KB stack holds, EXTI1's reads an address where
// the chip has no memory, EXTI2's has main time a loop that only computes
// in floating point. Otherwise it says it is ready and sleeps.
#include <stdio.h>

#include "clock_config.h"
#include "image_hooks.h"
#include "stm32h7xx_hal.h"
#include "usart.h"

extern "C" {

const uint32_t console_pin_speed = GPIO_SPEED_FREQ_LOW;

volatile bool float_loop_asked;
// Volatile, so that the compiler cannot count the passes itself.
volatile float float_loop_step = 1.0F;
volatile float float_loop_limit = 20000.0F;

// 20,000 passes of an add, a compare and a branch on S registers: a few
// hundred microseconds of the core, the tick running meanwhile. Each pass
// leaves the core registers and the stack as they were; only the FPU's
// registers move on.
__attribute__((noinline)) void time_float_loop(void)
{
    const float step = float_loop_step;
    const float limit = float_loop_limit;
    const uint32_t start = HAL_GetTick();
    float x = 0.0F;
    while (x < limit) {
        x += step;
    }
    const uint32_t spent = HAL_GetTick() - start;
    printf("float loop: %u passes in %u ms\r\n", static_cast<unsigned>(x), static_cast<unsigned>(spent));
}

int main(void)
{
    HAL_Init();
    SystemClock_Config();
    MX_USART1_UART_Init();
    printf("probe ready\r\n");
    for (;;) {
        __WFI();
        if (float_loop_asked) {
            float_loop_asked = false;
            time_float_loop();
        }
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

void EXTI2_IRQHandler(void) { float_loop_asked = true; }

void HardFault_Handler(void)
{
    printf("HardFault\r\n");
    for (;;) {
    }
}

void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
