// Core exception handlers. A fault stops the image for good: nothing is
// printed, and only a watchdog can bring the board back.
#include "stm32h7xx_it.h"

#include "stm32h7xx_hal.h"

namespace {

// The core stays awake, spinning: a debugger attaches to a running core as
// usual, and a handler that can preempt still runs, one that cannot never does.
[[noreturn]] void stop_here()
{
    for (;;) {
    }
}

}  // namespace

extern "C" {

void NMI_Handler(void) {}
void HardFault_Handler(void) { stop_here(); }
void MemManage_Handler(void) { stop_here(); }
void BusFault_Handler(void) { stop_here(); }
void UsageFault_Handler(void) { stop_here(); }
void SVC_Handler(void) {}
void DebugMon_Handler(void) {}
void PendSV_Handler(void) {}
void SysTick_Handler(void) { HAL_IncTick(); }

}  // extern "C"
