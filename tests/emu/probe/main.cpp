// EmuProbe: a chip image that misbehaves on request, for the checks of the
// emulated run. Asked through its interrupts (--irq-at): EXTI0's handler
// recurses deeper than the 1 KB stack holds, EXTI1's reads an address where
// the chip has no memory; FDCAN1_IT1's has main time a loop that only
// computes in floating point; the interrupts from 8 to 20 each run one of
// the instructions a Cortex-M7 faults in (the table below), and one asks for
// a software reset after leaving a mark in RAM. Otherwise it says it is ready
// and sleeps. A fault handler reports the fault status registers and the
// stacked PC, then sleeps for good.
#include <stdio.h>

#include "clock_config.h"
#include "image_hooks.h"
#include "stm32h7xx_hal.h"
#include "usart.h"

extern "C" {

extern uint32_t __bss_start;
extern uint32_t __bss_end;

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

namespace {

// Above the probe's own RAM (it runs from DTCM): kept by the chip across a
// reset, and at power-up whatever the SRAM holds.
volatile uint32_t* const reset_mark = reinterpret_cast<volatile uint32_t*>(0x38000000U);
constexpr uint32_t kResetMark = 0x5EB007EDU;

// Raised by the second planted fault, in the HardFault handler itself.
volatile bool fault_in_handler = false;
// A fault planted in thread mode, where the UsageFault handler can preempt.
volatile bool thread_fault = false;

// Words of .bss that the start-up left as RAM held them.
uint32_t uncleared_bss_words()
{
    uint32_t n = 0;
    for (const uint32_t* w = &__bss_start; w < &__bss_end; ++w) {
        n += *w != 0U ? 1U : 0U;
    }
    return n;
}

}  // namespace

uint32_t unaligned_ldrd();
void report(const char* name, uint32_t value);

int main(void)
{
    const uint32_t uncleared = uncleared_bss_words();
    HAL_Init();
    SystemClock_Config();
    MX_USART1_UART_Init();
    printf("probe ready\r\n");
    if (uncleared != 0U) {
        printf("bss not cleared: %u words\r\n", static_cast<unsigned>(uncleared));
    }
    if (*reset_mark == kResetMark) {
        printf("RAM kept across reset\r\n");
        *reset_mark = 0U;
    }
    for (;;) {
        __WFI();
        if (float_loop_asked) {
            float_loop_asked = false;
            time_float_loop();
        }
        if (thread_fault) {
            report("ldrd", unaligned_ldrd());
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

void FDCAN1_IT1_IRQHandler(void) { float_loop_asked = true; }

// The faulting instruction of each is the first of its function, so that
// the stacked PC can be checked against the symbol.
__attribute__((naked, noinline)) uint32_t probe_ldrd(const void*)
{
    __asm volatile("ldrd r0, r1, [r0]\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_ldm(const void*)
{
    __asm volatile("ldmia r0, {r1, r2}\n mov r0, r1\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_vldr(const void*)
{
    __asm volatile("vldr d0, [r0]\n vmov r0, r1, d0\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_ldr(const void*)
{
    __asm volatile("ldr r0, [r0]\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_sdiv(uint32_t, uint32_t)
{
    __asm volatile("sdiv r0, r0, r1\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_vadd(uint32_t)
{
    __asm volatile("vmov s0, r0\n vadd.f32 s0, s0, s0\n vmov r0, s0\n bx lr\n");
}
__attribute__((naked, noinline)) uint32_t probe_udf(uint32_t)
{
    __asm volatile("udf #0\n bx lr\n");
}

namespace {

constexpr uint32_t kCcrUnalignTrap = 1U << 3;
constexpr uint32_t kCcrDiv0Trap = 1U << 4;
constexpr uint32_t kShcsrUsageFaultEnable = 1U << 18;

alignas(8) uint8_t probe_data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

uint32_t unaligned_ldrd() { return probe_ldrd(probe_data + 2); }

void report(const char* name, uint32_t value) { printf("%s %u\r\n", name, static_cast<unsigned>(value)); }

namespace {

// The planted faults, by interrupt number (from 8 on).
void plant(uint32_t irq)
{
    switch (irq) {
    case 8: report("ldrd", unaligned_ldrd()); break;
    case 9: report("ldm", probe_ldm(probe_data + 1)); break;
    case 10: report("vldr", probe_vldr(probe_data + 2)); break;
    case 11:
        SCB->CCR = SCB->CCR | kCcrUnalignTrap;
        report("ldr", probe_ldr(probe_data + 1));
        break;
    case 12: report("ldr", probe_ldr(probe_data + 1)); break;  // allowed while UNALIGN_TRP is clear
    case 13:
        SCB->CCR = SCB->CCR | kCcrDiv0Trap;
        report("sdiv", probe_sdiv(7U, 0U));
        break;
    case 14: report("sdiv", probe_sdiv(7U, 0U)); break;  // 0 while DIV_0_TRP is clear
    case 15:
        SCB->CPACR = SCB->CPACR & ~(0xFU << 20);
        report("vadd", probe_vadd(0x3F800000U));
        break;
    case 16: report("udf", probe_udf(0U)); break;
    case 17:
        SCB->SHCSR = SCB->SHCSR | kShcsrUsageFaultEnable;
        thread_fault = true;
        break;
    case 18:
        __asm volatile("cpsid f" ::: "memory");
        report("ldrd", unaligned_ldrd());
        break;
    case 19:
        fault_in_handler = true;
        report("ldrd", unaligned_ldrd());
        break;
    case 20:
        *reset_mark = kResetMark;
        SCB->AIRCR = (0x05FAU << 16) | (SCB->AIRCR & (7U << 8)) | (1U << 2);
        for (;;) {
        }
    default: break;
    }
}

}  // namespace

void probe_plant(void)
{
    uint32_t ipsr;
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
    plant((ipsr & 0x1FFU) - 16U);
}

// What a fault handler sees: the status registers and the frame's PC.
void probe_fault_report(const char* name, const uint32_t* frame)
{
    printf("%s CFSR=%08X HFSR=%08X BFAR=%08X MMFAR=%08X PC=%08X\r\n", name, static_cast<unsigned>(SCB->CFSR),
           static_cast<unsigned>(SCB->HFSR), static_cast<unsigned>(SCB->BFAR), static_cast<unsigned>(SCB->MMFAR),
           static_cast<unsigned>(frame[6]));
    if (fault_in_handler) {
        (void)unaligned_ldrd();  // a fault the core cannot take: it locks up
    }
    for (;;) {
    }
}

void probe_hard_fault(const uint32_t* frame) { probe_fault_report("HardFault", frame); }
void probe_usage_fault(const uint32_t* frame) { probe_fault_report("UsageFault", frame); }

__attribute__((naked)) void HardFault_Handler(void)
{
    __asm volatile("mrs r0, msp\n b probe_hard_fault\n");
}

__attribute__((naked)) void UsageFault_Handler(void)
{
    __asm volatile("mrs r0, msp\n b probe_usage_fault\n");
}

void EXTI2_IRQHandler(void) { probe_plant(); }
void EXTI3_IRQHandler(void) { probe_plant(); }
void EXTI4_IRQHandler(void) { probe_plant(); }
void DMA1_Stream0_IRQHandler(void) { probe_plant(); }
void DMA1_Stream1_IRQHandler(void) { probe_plant(); }
void DMA1_Stream2_IRQHandler(void) { probe_plant(); }
void DMA1_Stream3_IRQHandler(void) { probe_plant(); }
void DMA1_Stream4_IRQHandler(void) { probe_plant(); }
void DMA1_Stream5_IRQHandler(void) { probe_plant(); }
void DMA1_Stream6_IRQHandler(void) { probe_plant(); }
void ADC_IRQHandler(void) { probe_plant(); }
void FDCAN1_IT0_IRQHandler(void) { probe_plant(); }
void FDCAN2_IT0_IRQHandler(void) { probe_plant(); }

void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
