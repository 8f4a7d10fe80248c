// First code after reset, before RAM is initialised: it may touch registers
// only, never variables.
#include "system_stm32h7xx.h"

#include "stm32h743.h"

extern "C" {

uint32_t SystemCoreClock = 64000000U;  // the HSI that runs out of reset

// Puts the clock tree back to its reset form (a debugger or a boot loader may
// have left it changed), so SystemClock_Config always starts from the same place.
void SystemInit(void)
{
    SCB->CPACR |= SCB_CPACR_CP10_CP11_FULL;  // the clock arithmetic uses the FPU

    RCC->CR |= RCC_CR_HSION;
    RCC->CFGR = 0U;
    RCC->CR &= ~(RCC_CR_HSEON | RCC_CR_HSECSSON | RCC_CR_HSI48ON | RCC_CR_CSION | RCC_CR_PLL1ON | RCC_CR_PLL2ON |
                 RCC_CR_PLL3ON);
    RCC->CR &= ~RCC_CR_HSEBYP;
    RCC->D1CFGR = 0U;
    RCC->D2CFGR = 0U;
    RCC->D3CFGR = 0U;
    RCC->PLLCKSELR = 0U;
    RCC->PLLCFGR = 0U;
    RCC->PLL1DIVR = 0U;
    RCC->PLL1FRACR = 0U;
    RCC->PLL2DIVR = 0U;
    RCC->PLL2FRACR = 0U;
    RCC->PLL3DIVR = 0U;
    RCC->PLL3FRACR = 0U;
    RCC->CIER = 0U;

    // Read issuing capability 1 on the AXI SRAM target: early silicon can
    // return corrupted data from AXI SRAM otherwise.
    AXI_TARG7_FN_MOD = 1U;

    SCB->VTOR = FLASH_BANK1_BASE;
}

}  // extern "C"
