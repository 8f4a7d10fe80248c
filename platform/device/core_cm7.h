// Cortex-M7 core: system control space blocks and core intrinsics.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "reg.h"

// ---- Core intrinsics --------------------------------------------------------
// The only place where the two builds differ in behaviour: on the virtual
// board the core's sleep, barrier and mask instructions are calls into the
// board, which is also where pending interrupts get taken.
#if defined(PLATFORM_SIM)
extern "C" {
void sim_cpu_wfi(void);
void sim_cpu_set_primask(uint32_t masked);
uint32_t sim_cpu_get_primask(void);
void sim_cpu_poll(void);
}
static inline void __WFI(void) { sim_cpu_wfi(); }
static inline void __DSB(void) {}
static inline void __ISB(void) {}
static inline void __DMB(void) {}
static inline void __NOP(void) {}
static inline void __disable_irq(void) { sim_cpu_set_primask(1); }
static inline void __enable_irq(void) { sim_cpu_set_primask(0); }
static inline uint32_t __get_PRIMASK(void) { return sim_cpu_get_primask(); }
// A point in a polling loop where the core may take an interrupt.
static inline void __poll_point(void) { sim_cpu_poll(); }
#else
static inline void __WFI(void) { __asm volatile("wfi" ::: "memory"); }
static inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
static inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
static inline void __DMB(void) { __asm volatile("dmb 0xF" ::: "memory"); }
static inline void __NOP(void) { __asm volatile("nop"); }
static inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
static inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
static inline uint32_t __get_PRIMASK(void)
{
    uint32_t r;
    __asm volatile("mrs %0, primask" : "=r"(r));
    return r;
}
static inline void __poll_point(void) {}
#endif

#define __NVIC_PRIO_BITS 4U

// ---- NVIC (0xE000E100) ----------------------------------------------------------
struct NVIC_Type {
    reg32 ISER[8];  // set-enable, one bit per interrupt
    uint32_t RESERVED0[24];
    reg32 ICER[8];  // clear-enable
    uint32_t RESERVED1[24];
    reg32 ISPR[8];  // set-pending
    uint32_t RESERVED2[24];
    reg32 ICPR[8];  // clear-pending
    uint32_t RESERVED3[24];
    reg32 IABR[8];  // active (read-only)
    uint32_t RESERVED4[56];
    reg8 IP[240];   // priority bytes; the upper 4 bits are implemented
    uint32_t RESERVED5[644];
    reg32 STIR;     // software trigger
};
REG_OFFSET(NVIC_Type, ICER, 0x080);
REG_OFFSET(NVIC_Type, ISPR, 0x100);
REG_OFFSET(NVIC_Type, ICPR, 0x180);
REG_OFFSET(NVIC_Type, IABR, 0x200);
REG_OFFSET(NVIC_Type, IP, 0x300);
REG_OFFSET(NVIC_Type, STIR, 0xE00);

// ---- SCB (0xE000ED00) -------------------------------------------------------------
struct SCB_Type {
    reg32 CPUID;
    reg32 ICSR;
    reg32 VTOR;
    reg32 AIRCR;
    reg32 SCR;
    reg32 CCR;
    reg8 SHPR[12];  // system handler priorities, exceptions 4 to 15
    reg32 SHCSR;
    reg32 CFSR;
    reg32 HFSR;
    reg32 DFSR;
    reg32 MMFAR;
    reg32 BFAR;
    reg32 AFSR;
    uint32_t RESERVED0[14];
    reg32 CLIDR;
    reg32 CTR;
    reg32 CCSIDR;
    reg32 CSSELR;
    reg32 CPACR;
    uint32_t RESERVED1[93];
    reg32 STIR;
    uint32_t RESERVED2[15];
    reg32 MVFR0;
    reg32 MVFR1;
    reg32 MVFR2;
    uint32_t RESERVED3[1];
    reg32 ICIALLU;  // I-cache invalidate all
    uint32_t RESERVED4[1];
    reg32 ICIMVAU;
    reg32 DCIMVAC;  // D-cache invalidate by address
    reg32 DCISW;    // D-cache invalidate by set/way
    reg32 DCCMVAU;
    reg32 DCCMVAC;  // D-cache clean by address
    reg32 DCCSW;
    reg32 DCCIMVAC; // D-cache clean and invalidate by address
    reg32 DCCISW;   // D-cache clean and invalidate by set/way
    reg32 BPIALL;
};
REG_OFFSET(SCB_Type, SHPR, 0x18);
REG_OFFSET(SCB_Type, SHCSR, 0x24);
REG_OFFSET(SCB_Type, CLIDR, 0x78);
REG_OFFSET(SCB_Type, CCSIDR, 0x80);
REG_OFFSET(SCB_Type, CPACR, 0x88);
REG_OFFSET(SCB_Type, STIR, 0x200);
REG_OFFSET(SCB_Type, ICIALLU, 0x250);
REG_OFFSET(SCB_Type, DCIMVAC, 0x25C);
REG_OFFSET(SCB_Type, DCISW, 0x260);
REG_OFFSET(SCB_Type, DCCMVAC, 0x268);
REG_OFFSET(SCB_Type, DCCIMVAC, 0x270);
REG_OFFSET(SCB_Type, DCCISW, 0x274);

#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << SCB_AIRCR_VECTKEY_Pos)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << SCB_AIRCR_PRIGROUP_Pos)
#define SCB_AIRCR_SYSRESETREQ_Msk (1U << 2)
#define SCB_CCR_DC_Msk (1U << 16)
#define SCB_CCR_IC_Msk (1U << 17)
#define SCB_CPACR_CP10_CP11_FULL (0xFU << 20)
#define SCB_CCSIDR_NUMSETS_Pos 13U
#define SCB_CCSIDR_NUMSETS_Msk (0x7FFFU << SCB_CCSIDR_NUMSETS_Pos)
#define SCB_CCSIDR_ASSOCIATIVITY_Pos 3U
#define SCB_CCSIDR_ASSOCIATIVITY_Msk (0x3FFU << SCB_CCSIDR_ASSOCIATIVITY_Pos)

// ---- SysTick (0xE000E010) ---------------------------------------------------------
struct SysTick_Type {
    reg32 CTRL;   // ENABLE 0, TICKINT 1, CLKSOURCE 2, COUNTFLAG 16
    reg32 LOAD;   // 23:0 reload value
    reg32 VAL;    // 23:0 current value; any write clears it
    reg32 CALIB;
};
REG_OFFSET(SysTick_Type, VAL, 0x08);

#define SysTick_CTRL_ENABLE_Msk (1U << 0)
#define SysTick_CTRL_TICKINT_Msk (1U << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1U << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1U << 16)
#define SysTick_LOAD_RELOAD_Msk 0xFFFFFFU

// ---- MPU (0xE000ED90) ---------------------------------------------------------------
struct MPU_Type {
    reg32 TYPE;
    reg32 CTRL;   // ENABLE 0, HFNMIENA 1, PRIVDEFENA 2
    reg32 RNR;
    reg32 RBAR;
    reg32 RASR;
    reg32 RBAR_A1;
    reg32 RASR_A1;
    reg32 RBAR_A2;
    reg32 RASR_A2;
    reg32 RBAR_A3;
    reg32 RASR_A3;
};
REG_OFFSET(MPU_Type, RASR_A3, 0x28);

#define SCS_BASE 0xE000E000U
#define SysTick_BASE (SCS_BASE + 0x0010U)
#define NVIC_BASE (SCS_BASE + 0x0100U)
#define SCB_BASE (SCS_BASE + 0x0D00U)
#define MPU_BASE (SCS_BASE + 0x0D90U)

#define SCB ((SCB_Type*)SCB_BASE)
#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define MPU ((MPU_Type*)MPU_BASE)

// ---- Level-1 caches ------------------------------------------------------------------
// Set/way operations walk every line of the data cache as CCSIDR describes
// it (32-byte lines, the way number in the top bits), so the same code
// serves whatever cache size the part has.
static inline void scb_dcache_each_line(reg32& op)
{
    SCB->CSSELR = 0U;  // level 1 data cache
    __DSB();
    const uint32_t ccsidr = SCB->CCSIDR;
    uint32_t sets = (ccsidr & SCB_CCSIDR_NUMSETS_Msk) >> SCB_CCSIDR_NUMSETS_Pos;
    do {
        uint32_t ways = (ccsidr & SCB_CCSIDR_ASSOCIATIVITY_Msk) >> SCB_CCSIDR_ASSOCIATIVITY_Pos;
        do {
            op = ((sets << 5) & 0x3FE0U) | ((ways << 30) & 0xC0000000U);
        } while (ways-- != 0U);
    } while (sets-- != 0U);
    __DSB();
}

static inline void SCB_EnableICache(void)
{
    if ((SCB->CCR & SCB_CCR_IC_Msk) != 0U) {
        return;  // already on: invalidating now would be harmless but pointless
    }
    __DSB();
    __ISB();
    SCB->ICIALLU = 0U;
    __DSB();
    __ISB();
    SCB->CCR = SCB->CCR | SCB_CCR_IC_Msk;
    __DSB();
    __ISB();
}

// The cache comes out of reset with random contents: every line is
// invalidated before the cache is switched on, or stale lines would be hit.
static inline void SCB_EnableDCache(void)
{
    if ((SCB->CCR & SCB_CCR_DC_Msk) != 0U) {
        return;  // invalidating a running cache would drop dirty lines
    }
    scb_dcache_each_line(SCB->DCISW);
    SCB->CCR = SCB->CCR | SCB_CCR_DC_Msk;
    __DSB();
    __ISB();
}

static inline void SCB_CleanInvalidateDCache(void)
{
    scb_dcache_each_line(SCB->DCCISW);
    __ISB();
}
