/*
 * Drives the Cortex-M core's interrupt controller, memory protection unit and SysTick timer
 * directly through their registers. Priorities arrive as a preemption and sub-priority pair. They
 * are split by the grouping currently held in AIRCR and then shifted into the implemented top bits
 * of each priority byte, so HAL_NVIC_SetPriorityGrouping has to run before the
 * HAL_NVIC_SetPriority calls it should govern. MPU regions are selected and packed one at a time
 * by HAL_MPU_ConfigRegion, while HAL_MPU_Enable and HAL_MPU_Disable switch the unit and its memory
 * management fault together, each with barriers.
 */
#include "stm32h7xx_hal.h"

namespace {

constexpr uint32_t kShcsrMemFaultEnable = 1U << 16;  // SHCSR MEMFAULTENA
constexpr uint32_t kMpuCtrlEnable = 1U << 0;         // CTRL ENABLE
// RASR fields
constexpr uint32_t kRasrEnable = 1U << 0;
constexpr uint32_t kRasrSizePos = 1U;    // 5:1
constexpr uint32_t kRasrSrdPos = 8U;     // 15:8
constexpr uint32_t kRasrBPos = 16U;
constexpr uint32_t kRasrCPos = 17U;
constexpr uint32_t kRasrSPos = 18U;
constexpr uint32_t kRasrTexPos = 19U;    // 21:19
constexpr uint32_t kRasrApPos = 24U;     // 26:24
constexpr uint32_t kRasrXnPos = 28U;

uint32_t priority_grouping()
{
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Packs a preemption and sub-priority pair into the implemented upper bits of
// a priority byte, the split given by the grouping.
uint32_t encode_priority(uint32_t group, uint32_t preempt, uint32_t sub)
{
    // With 4 implemented bits and group 5 (NVIC_PRIORITYGROUP_2), preempt_bits = min(4, 2) = 2 and
    // sub_bits = 5 - 7 + 4 = 2, so preempt 3 with sub 1 packs to (3 << 2) | 1 = 13; bits beyond
    // each field's width are dropped.
    const uint32_t g = group & 7U;
    const uint32_t preempt_bits = (7U - g) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7U - g;
    const uint32_t sub_bits = (g + __NVIC_PRIO_BITS) < 7U ? 0U : g - 7U + __NVIC_PRIO_BITS;
    return ((preempt & ((1U << preempt_bits) - 1U)) << sub_bits) | (sub & ((1U << sub_bits) - 1U));
}

void set_priority(IRQn_Type irq, uint32_t priority)
{
    // Only the top __NVIC_PRIO_BITS of the byte are implemented, so the value is shifted up: 13
    // with 4 bits becomes 0xD0.
    const uint8_t byte = static_cast<uint8_t>((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU);
    const int32_t n = static_cast<int32_t>(irq);
    if (n >= 0) {
        NVIC->IP[n] = byte;
    } else {
        // Negative numbers are system exceptions: n & 0xF gives the exception number and SHPR
        // starts at exception 4, so -1 lands on index 15 - 4 = 11.
        SCB->SHPR[(static_cast<uint32_t>(n) & 0xFU) - 4U] = byte;
    }
}

}  // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup)
{
    uint32_t v = SCB->AIRCR;
    v &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    // AIRCR ignores a write that lacks this key in VECTKEY, so the key replaces whatever was read
    // back before the write.
    v |= (0x5FAU << SCB_AIRCR_VECTKEY_Pos) | ((PriorityGroup & 7U) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = v;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority)
{
    set_priority(IRQn, encode_priority(priority_grouping(), PreemptPriority, SubPriority));
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        // ISER is write-one-to-set, so one bit is written with no read-modify-write; IRQ 37 is
        // word 1, bit 5. Negative numbers are skipped, as system exceptions have no bit here.
        NVIC->ISER[n >> 5] = 1U << (n & 31U);
    }
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        NVIC->ICER[n >> 5] = 1U << (n & 31U);
        // The barriers make sure the interrupt is off before the caller's next instruction runs.
        __DSB();
        __ISB();
    }
}

void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        NVIC->ISPR[n >> 5] = 1U << (n & 31U);
    }
}

void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn)
{
    if (static_cast<int32_t>(IRQn) >= 0) {
        const uint32_t n = static_cast<uint32_t>(IRQn);
        NVIC->ICPR[n >> 5] = 1U << (n & 31U);
    }
}

void HAL_MPU_Disable(void)
{
    __DMB();
    SCB->SHCSR = SCB->SHCSR & ~kShcsrMemFaultEnable;
    MPU->CTRL = 0U;
}

void HAL_MPU_Enable(uint32_t MPU_Control)
{
    MPU->CTRL = MPU_Control | kMpuCtrlEnable;
    SCB->SHCSR = SCB->SHCSR | kShcsrMemFaultEnable;
    __DSB();
    __ISB();
}

void HAL_MPU_ConfigRegion(MPU_Region_InitTypeDef* MPU_Init)
{
    // RNR is written first because the RBAR and RASR writes that follow go to the region it
    // selects.
    MPU->RNR = MPU_Init->Number;
    if (MPU_Init->Enable == MPU_REGION_DISABLE) {
        MPU->RBAR = 0U;
        MPU->RASR = 0U;
        return;
    }
    MPU->RBAR = MPU_Init->BaseAddress;
    // SubRegionDisable fills the whole 8-bit SRD field, so unlike the other fields it needs no
    // mask.
    MPU->RASR = (static_cast<uint32_t>(MPU_Init->DisableExec & 1U) << kRasrXnPos) |
                (static_cast<uint32_t>(MPU_Init->AccessPermission & 7U) << kRasrApPos) |
                (static_cast<uint32_t>(MPU_Init->TypeExtField & 7U) << kRasrTexPos) |
                (static_cast<uint32_t>(MPU_Init->IsShareable & 1U) << kRasrSPos) |
                (static_cast<uint32_t>(MPU_Init->IsCacheable & 1U) << kRasrCPos) |
                (static_cast<uint32_t>(MPU_Init->IsBufferable & 1U) << kRasrBPos) |
                (static_cast<uint32_t>(MPU_Init->SubRegionDisable) << kRasrSrdPos) |
                (static_cast<uint32_t>(MPU_Init->Size & 0x1FU) << kRasrSizePos) | kRasrEnable;
}

// Starts SysTick from the core clock with an interrupt every TicksNumb cycles;
// returns 1 when the count does not fit the 24-bit reload register.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb)
{
    // A count of 0 wraps to 0xFFFFFFFF here and is refused as well; the largest count accepted is
    // SysTick_LOAD_RELOAD_Msk + 1.
    if ((TicksNumb - 1U) > SysTick_LOAD_RELOAD_Msk) {
        return 1U;
    }
    SysTick->LOAD = TicksNumb - 1U;
    // All implemented bits set is the lowest priority, so every other configured interrupt can
    // preempt the tick.
    set_priority(SysTick_IRQn, (1U << __NVIC_PRIO_BITS) - 1U);
    // Clearing the current value makes the first period start from a full reload.
    SysTick->VAL = 0U;
    // CLKSOURCE selects the processor clock and TICKINT raises the interrupt on each reload.
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0U;
}

}  // extern "C"
