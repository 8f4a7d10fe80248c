// Chip reset path: SystemInit, stack, RAM initialisation, main. Built for
// the chip only; the virtual board starts an image through its own boot.
#include <stdint.h>

#include "system_stm32h7xx.h"
#include "vectors.h"

extern "C" {

extern uint32_t __data_load;  // initialised data, as stored in flash
extern uint32_t __data_start;
extern uint32_t __data_end;
extern uint32_t __bss_start;
extern uint32_t __bss_end;

int main(void);

[[noreturn]] void runtime_entry(void)
{
    const uint32_t* src = &__data_load;
    for (uint32_t* dst = &__data_start; dst < &__data_end;) {
        *dst++ = *src++;
    }
    for (uint32_t* dst = &__bss_start; dst < &__bss_end;) {
        *dst++ = 0U;
    }
    main();
    for (;;) {
    }
}

// SystemInit runs before the stack pointer is set from the linker's value
// and before RAM is initialised, so it is called from a frameless entry.
__attribute__((naked, noreturn)) void Reset_Handler(void)
{
    __asm volatile(
        "bl SystemInit\n"
        "ldr r0, =__initial_sp\n"
        "mov sp, r0\n"
        "b runtime_entry\n");
}

}  // extern "C"
