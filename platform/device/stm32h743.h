// STM32H743: interrupt numbers, memory map and the register blocks the
// images use. Names follow the reference manual (RM0433).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "reg.h"

// ---- Interrupt numbers --------------------------------------------------------------
typedef enum {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    WWDG_IRQn = 0,
    PVD_AVD_IRQn = 1,
    FLASH_IRQn = 4,
    RCC_IRQn = 5,
    EXTI0_IRQn = 6,
    EXTI1_IRQn = 7,
    EXTI2_IRQn = 8,
    EXTI3_IRQn = 9,
    EXTI4_IRQn = 10,
    DMA1_Stream0_IRQn = 11,
    DMA1_Stream1_IRQn = 12,
    ADC_IRQn = 18,
    EXTI9_5_IRQn = 23,
    I2C1_EV_IRQn = 31,
    I2C1_ER_IRQn = 32,
    USART1_IRQn = 37,
    EXTI15_10_IRQn = 40,
    SDMMC1_IRQn = 49,
    TIM6_DAC_IRQn = 54,
    TIM7_IRQn = 55,
    ETH_IRQn = 61,
    SAI1_IRQn = 87,
    QUADSPI_IRQn = 92,
    MDMA_IRQn = 122,
    WAKEUP_PIN_IRQn = 149,
} IRQn_Type;

#define DEVICE_IRQ_COUNT 150

#include "core_cm7.h"

// ---- Memory map ------------------------------------------------------------------------
#define FLASH_BANK1_BASE 0x08000000U
#define D1_DTCMRAM_BASE 0x20000000U
#define D1_AXISRAM_BASE 0x24000000U
#define D2_AHBSRAM_BASE 0x30000000U
#define D2_SRAM3_BASE 0x30040000U

#define D2_APB1PERIPH_BASE 0x40000000U
#define D2_APB2PERIPH_BASE 0x40010000U
#define D2_AHB1PERIPH_BASE 0x40020000U
#define D1_APB1PERIPH_BASE 0x50000000U
#define D1_AHB1PERIPH_BASE 0x52000000U
#define D3_APB1PERIPH_BASE 0x58000000U
#define D3_AHB1PERIPH_BASE 0x58020000U

#define TIM6_BASE (D2_APB1PERIPH_BASE + 0x1000U)
#define TIM7_BASE (D2_APB1PERIPH_BASE + 0x1400U)
#define USART1_BASE (D2_APB2PERIPH_BASE + 0x1000U)
#define WWDG1_BASE (D1_APB1PERIPH_BASE + 0x3000U)
#define FLASH_R_BASE (D1_AHB1PERIPH_BASE + 0x2000U)
#define QSPI_R_BASE (D1_AHB1PERIPH_BASE + 0x5000U)
#define MDMA_BASE (D1_AHB1PERIPH_BASE + 0x0000U)
#define MDMA_Channel0_BASE (MDMA_BASE + 0x40U)
#define SDMMC1_BASE (D1_AHB1PERIPH_BASE + 0x7000U)
#define EXTI_BASE (D3_APB1PERIPH_BASE + 0x0000U)
#define SYSCFG_BASE (D3_APB1PERIPH_BASE + 0x0400U)
#define GPIOA_BASE (D3_AHB1PERIPH_BASE + 0x0000U)
#define GPIO_PORT_STRIDE 0x400U
#define RCC_BASE (D3_AHB1PERIPH_BASE + 0x4400U)
#define PWR_BASE (D3_AHB1PERIPH_BASE + 0x4800U)
#define AXI_TARG7_FN_MOD_ADDR 0x51008108U  // AXI interconnect, AXI SRAM target read issuing

// ---- RCC ---------------------------------------------------------------------------------
struct RCC_TypeDef {
    reg32 CR;          // 0x000 oscillator and PLL enables and ready flags
    reg32 ICSCR;       // 0x004
    reg32 CRRCR;       // 0x008
    uint32_t RESERVED0;
    reg32 CFGR;        // 0x010 SW 2:0, SWS 5:3, TIMPRE 15
    uint32_t RESERVED1;
    reg32 D1CFGR;      // 0x018 HPRE 3:0, D1PPRE 6:4, D1CPRE 11:8
    reg32 D2CFGR;      // 0x01C D2PPRE1 6:4, D2PPRE2 10:8
    reg32 D3CFGR;      // 0x020 D3PPRE 6:4
    uint32_t RESERVED2;
    reg32 PLLCKSELR;   // 0x028 PLLSRC 1:0, DIVM1 9:4, DIVM2 17:12, DIVM3 25:20
    reg32 PLLCFGR;     // 0x02C fractional enables, VCO ranges, output enables
    reg32 PLL1DIVR;    // 0x030 N 8:0, P 15:9, Q 22:16, R 30:24 (each value - 1)
    reg32 PLL1FRACR;   // 0x034 FRACN 15:3
    reg32 PLL2DIVR;    // 0x038
    reg32 PLL2FRACR;   // 0x03C
    reg32 PLL3DIVR;    // 0x040
    reg32 PLL3FRACR;   // 0x044
    uint32_t RESERVED3;
    reg32 D1CCIPR;     // 0x04C QSPISEL 5:4, SDMMCSEL 16
    reg32 D2CCIP1R;    // 0x050 SAI1SEL 2:0
    reg32 D2CCIP2R;    // 0x054 USART16SEL 5:3, I2C123SEL 13:12
    reg32 D3CCIPR;     // 0x058 ADCSEL 17:16
    uint32_t RESERVED4;
    reg32 CIER;        // 0x060
    reg32 CIFR;        // 0x064
    reg32 CICR;        // 0x068
    uint32_t RESERVED5;
    reg32 BDCR;        // 0x070
    reg32 CSR;         // 0x074
    uint32_t RESERVED6;
    reg32 AHB3RSTR;    // 0x07C
    reg32 AHB1RSTR;    // 0x080
    reg32 AHB2RSTR;    // 0x084
    reg32 AHB4RSTR;    // 0x088
    reg32 APB3RSTR;    // 0x08C
    reg32 APB1LRSTR;   // 0x090
    reg32 APB1HRSTR;   // 0x094
    reg32 APB2RSTR;    // 0x098
    reg32 APB4RSTR;    // 0x09C
    reg32 GCR;         // 0x0A0
    uint32_t RESERVED7;
    reg32 D3AMR;       // 0x0A8
    uint32_t RESERVED8[9];
    reg32 RSR;         // 0x0D0 reset flags
    reg32 AHB3ENR;     // 0x0D4
    reg32 AHB1ENR;     // 0x0D8
    reg32 AHB2ENR;     // 0x0DC
    reg32 AHB4ENR;     // 0x0E0
    reg32 APB3ENR;     // 0x0E4
    reg32 APB1LENR;    // 0x0E8
    reg32 APB1HENR;    // 0x0EC
    reg32 APB2ENR;     // 0x0F0
    reg32 APB4ENR;     // 0x0F4
};
REG_OFFSET(RCC_TypeDef, CFGR, 0x010);
REG_OFFSET(RCC_TypeDef, PLLCKSELR, 0x028);
REG_OFFSET(RCC_TypeDef, PLL3FRACR, 0x044);
REG_OFFSET(RCC_TypeDef, D1CCIPR, 0x04C);
REG_OFFSET(RCC_TypeDef, CIER, 0x060);
REG_OFFSET(RCC_TypeDef, BDCR, 0x070);
REG_OFFSET(RCC_TypeDef, AHB3RSTR, 0x07C);
REG_OFFSET(RCC_TypeDef, GCR, 0x0A0);
REG_OFFSET(RCC_TypeDef, D3AMR, 0x0A8);
REG_OFFSET(RCC_TypeDef, RSR, 0x0D0);
REG_OFFSET(RCC_TypeDef, APB4ENR, 0x0F4);

#define RCC_CR_HSION (1U << 0)
#define RCC_CR_HSIKERON (1U << 1)
#define RCC_CR_HSIRDY (1U << 2)
#define RCC_CR_HSIDIV (3U << 3)
#define RCC_CR_CSION (1U << 7)
#define RCC_CR_CSIRDY (1U << 8)
#define RCC_CR_CSIKERON (1U << 9)
#define RCC_CR_HSI48ON (1U << 12)
#define RCC_CR_HSI48RDY (1U << 13)
#define RCC_CR_HSEON (1U << 16)
#define RCC_CR_HSERDY (1U << 17)
#define RCC_CR_HSEBYP (1U << 18)
#define RCC_CR_HSECSSON (1U << 19)
#define RCC_CR_PLL1ON (1U << 24)
#define RCC_CR_PLL1RDY (1U << 25)
#define RCC_CR_PLL2ON (1U << 26)
#define RCC_CR_PLL2RDY (1U << 27)
#define RCC_CR_PLL3ON (1U << 28)
#define RCC_CR_PLL3RDY (1U << 29)

#define RCC_CFGR_SW (7U << 0)
#define RCC_CFGR_SWS_Pos 3U
#define RCC_CFGR_SWS (7U << RCC_CFGR_SWS_Pos)
#define RCC_CFGR_TIMPRE (1U << 15)

#define RCC_D1CFGR_HPRE (0xFU << 0)
#define RCC_D1CFGR_D1PPRE_Pos 4U
#define RCC_D1CFGR_D1PPRE (7U << RCC_D1CFGR_D1PPRE_Pos)
#define RCC_D1CFGR_D1CPRE_Pos 8U
#define RCC_D1CFGR_D1CPRE (0xFU << RCC_D1CFGR_D1CPRE_Pos)
#define RCC_D2CFGR_D2PPRE1_Pos 4U
#define RCC_D2CFGR_D2PPRE1 (7U << RCC_D2CFGR_D2PPRE1_Pos)
#define RCC_D2CFGR_D2PPRE2_Pos 8U
#define RCC_D2CFGR_D2PPRE2 (7U << RCC_D2CFGR_D2PPRE2_Pos)
#define RCC_D3CFGR_D3PPRE_Pos 4U
#define RCC_D3CFGR_D3PPRE (7U << RCC_D3CFGR_D3PPRE_Pos)

#define RCC_PLLCKSELR_PLLSRC (3U << 0)
#define RCC_PLLCKSELR_DIVM1_Pos 4U
#define RCC_PLLCKSELR_DIVM1 (0x3FU << RCC_PLLCKSELR_DIVM1_Pos)
#define RCC_PLLCKSELR_DIVM2_Pos 12U
#define RCC_PLLCKSELR_DIVM2 (0x3FU << RCC_PLLCKSELR_DIVM2_Pos)
#define RCC_PLLCKSELR_DIVM3_Pos 20U
#define RCC_PLLCKSELR_DIVM3 (0x3FU << RCC_PLLCKSELR_DIVM3_Pos)

#define RCC_PLLCFGR_PLL1FRACEN (1U << 0)
#define RCC_PLLCFGR_PLL1VCOSEL (1U << 1)
#define RCC_PLLCFGR_PLL1RGE (3U << 2)
#define RCC_PLLCFGR_PLL2FRACEN (1U << 4)
#define RCC_PLLCFGR_PLL2VCOSEL (1U << 5)
#define RCC_PLLCFGR_PLL2RGE (3U << 6)
#define RCC_PLLCFGR_DIVP1EN (1U << 16)
#define RCC_PLLCFGR_DIVQ1EN (1U << 17)
#define RCC_PLLCFGR_DIVR1EN (1U << 18)
#define RCC_PLLCFGR_DIVP2EN (1U << 19)
#define RCC_PLLCFGR_DIVQ2EN (1U << 20)
#define RCC_PLLCFGR_DIVR2EN (1U << 21)

#define RCC_PLLDIVR_N_Pos 0U
#define RCC_PLLDIVR_N (0x1FFU << RCC_PLLDIVR_N_Pos)
#define RCC_PLLDIVR_P_Pos 9U
#define RCC_PLLDIVR_P (0x7FU << RCC_PLLDIVR_P_Pos)
#define RCC_PLLDIVR_Q_Pos 16U
#define RCC_PLLDIVR_Q (0x7FU << RCC_PLLDIVR_Q_Pos)
#define RCC_PLLDIVR_R_Pos 24U
#define RCC_PLLDIVR_R (0x7FU << RCC_PLLDIVR_R_Pos)
#define RCC_PLLFRACR_FRACN_Pos 3U
#define RCC_PLLFRACR_FRACN (0x1FFFU << RCC_PLLFRACR_FRACN_Pos)

#define RCC_D1CCIPR_QSPISEL_Pos 4U
#define RCC_D1CCIPR_QSPISEL (3U << RCC_D1CCIPR_QSPISEL_Pos)
#define RCC_D1CCIPR_SDMMCSEL (1U << 16)
#define RCC_D2CCIP1R_SAI1SEL (7U << 0)
#define RCC_D2CCIP2R_USART16SEL_Pos 3U
#define RCC_D2CCIP2R_USART16SEL (7U << RCC_D2CCIP2R_USART16SEL_Pos)
#define RCC_D2CCIP2R_I2C123SEL_Pos 12U
#define RCC_D2CCIP2R_I2C123SEL (3U << RCC_D2CCIP2R_I2C123SEL_Pos)
#define RCC_D3CCIPR_ADCSEL_Pos 16U
#define RCC_D3CCIPR_ADCSEL (3U << RCC_D3CCIPR_ADCSEL_Pos)

#define RCC_RSR_RMVF (1U << 16)
#define RCC_RSR_SFTRSTF (1U << 24)
#define RCC_RSR_WWDG1RSTF (1U << 28)

#define RCC_AHB3ENR_MDMAEN (1U << 0)
#define RCC_AHB3ENR_QSPIEN (1U << 14)
#define RCC_AHB3ENR_SDMMC1EN (1U << 16)
#define RCC_AHB1ENR_DMA1EN (1U << 0)
#define RCC_AHB1ENR_ADC12EN (1U << 5)
#define RCC_AHB1ENR_ETH1MACEN (1U << 15)
#define RCC_AHB1ENR_ETH1TXEN (1U << 16)
#define RCC_AHB1ENR_ETH1RXEN (1U << 17)
#define RCC_AHB2ENR_D2SRAM3EN (1U << 31)
#define RCC_AHB4ENR_GPIOAEN (1U << 0)
#define RCC_AHB4ENR_GPIOBEN (1U << 1)
#define RCC_AHB4ENR_GPIOCEN (1U << 2)
#define RCC_AHB4ENR_GPIODEN (1U << 3)
#define RCC_AHB4ENR_GPIOEEN (1U << 4)
#define RCC_AHB4ENR_GPIOFEN (1U << 5)
#define RCC_AHB4ENR_GPIOGEN (1U << 6)
#define RCC_AHB4ENR_GPIOHEN (1U << 7)
#define RCC_AHB4ENR_GPIOIEN (1U << 8)
#define RCC_APB3ENR_WWDG1EN (1U << 6)
#define RCC_APB1LENR_TIM6EN (1U << 4)
#define RCC_APB1LENR_I2C1EN (1U << 21)
#define RCC_APB1LENR_DAC12EN (1U << 29)
#define RCC_APB1HENR_OPAMPEN (1U << 4)
#define RCC_APB2ENR_USART1EN (1U << 4)
#define RCC_APB2ENR_SAI1EN (1U << 22)
#define RCC_APB4ENR_SYSCFGEN (1U << 1)

// ---- PWR ---------------------------------------------------------------------------------
struct PWR_TypeDef {
    reg32 CR1;    // 0x00
    reg32 CSR1;   // 0x04 ACTVOSRDY 13, ACTVOS 15:14
    reg32 CR2;    // 0x08
    reg32 CR3;    // 0x0C BYPASS 0, LDOEN 1, SCUEN 2
    reg32 CPUCR;  // 0x10
    uint32_t RESERVED0;
    reg32 D3CR;   // 0x18 VOSRDY 13, VOS 15:14
};
REG_OFFSET(PWR_TypeDef, D3CR, 0x18);

#define PWR_CR3_BYPASS (1U << 0)
#define PWR_CR3_LDOEN (1U << 1)
#define PWR_CR3_SCUEN (1U << 2)
#define PWR_D3CR_VOSRDY (1U << 13)
#define PWR_D3CR_VOS_Pos 14U
#define PWR_D3CR_VOS (3U << PWR_D3CR_VOS_Pos)

// ---- FLASH interface -------------------------------------------------------------------
struct FLASH_TypeDef {
    reg32 ACR;  // 0x00 LATENCY 3:0, WRHIGHFREQ 5:4
};
#define FLASH_ACR_LATENCY (0xFU << 0)

// ---- SYSCFG --------------------------------------------------------------------------------
struct SYSCFG_TypeDef {
    uint32_t RESERVED0;
    reg32 PMCR;       // 0x04 peripheral mode: Ethernet PHY interface 23:21
    reg32 EXTICR[4];  // 0x08 port selection of EXTI lines 0 to 15, 4 bits each
};
REG_OFFSET(SYSCFG_TypeDef, PMCR, 0x04);
REG_OFFSET(SYSCFG_TypeDef, EXTICR, 0x08);

#define SYSCFG_PMCR_EPIS_SEL_Pos 21U                           // 23:21 Ethernet PHY interface
#define SYSCFG_PMCR_EPIS_SEL (7U << SYSCFG_PMCR_EPIS_SEL_Pos)  // 000 MII, 100 RMII

// ---- EXTI ----------------------------------------------------------------------------------
struct EXTI_TypeDef {
    reg32 RTSR1;   // 0x00 rising trigger
    reg32 FTSR1;   // 0x04 falling trigger
    reg32 SWIER1;  // 0x08 software trigger
    reg32 D3PMR1;
    reg32 D3PCR1L;
    reg32 D3PCR1H;
    uint32_t RESERVED0[26];
    reg32 CPUIMR1; // 0x80 interrupt mask, 1 = unmasked
    reg32 CPUEMR1; // 0x84 event mask
    reg32 CPUPR1;  // 0x88 pending, write 1 to clear
};
REG_OFFSET(EXTI_TypeDef, CPUIMR1, 0x80);
REG_OFFSET(EXTI_TypeDef, CPUPR1, 0x88);

// ---- GPIO ----------------------------------------------------------------------------------
struct GPIO_TypeDef {
    reg32 MODER;    // 0x00 2 bits a pin: input, output, alternate, analog
    reg32 OTYPER;   // 0x04
    reg32 OSPEEDR;  // 0x08
    reg32 PUPDR;    // 0x0C
    reg32 IDR;      // 0x10
    reg32 ODR;      // 0x14
    reg32 BSRR;     // 0x18 set 15:0, reset 31:16
    reg32 LCKR;     // 0x1C
    reg32 AFR[2];   // 0x20 alternate function, 4 bits a pin
};
REG_OFFSET(GPIO_TypeDef, BSRR, 0x18);
REG_OFFSET(GPIO_TypeDef, AFR, 0x20);

// ---- USART ---------------------------------------------------------------------------------
struct USART_TypeDef {
    reg32 CR1;    // 0x00
    reg32 CR2;    // 0x04
    reg32 CR3;    // 0x08
    reg32 BRR;    // 0x0C
    reg32 GTPR;   // 0x10
    reg32 RTOR;   // 0x14
    reg32 RQR;    // 0x18
    reg32 ISR;    // 0x1C
    reg32 ICR;    // 0x20
    reg32 RDR;    // 0x24
    reg32 TDR;    // 0x28
    reg32 PRESC;  // 0x2C
};
REG_OFFSET(USART_TypeDef, ISR, 0x1C);
REG_OFFSET(USART_TypeDef, PRESC, 0x2C);

#define USART_CR1_UE (1U << 0)
#define USART_CR1_RE (1U << 2)
#define USART_CR1_TE (1U << 3)
#define USART_CR1_RXNEIE (1U << 5)
#define USART_CR1_TCIE (1U << 6)
#define USART_CR1_TXEIE (1U << 7)
#define USART_CR1_PEIE (1U << 8)
#define USART_CR1_PS (1U << 9)
#define USART_CR1_PCE (1U << 10)
#define USART_CR1_M0 (1U << 12)
#define USART_CR1_OVER8 (1U << 15)
#define USART_CR1_M1 (1U << 28)
#define USART_CR1_FIFOEN (1U << 29)
#define USART_CR1_TXFEIE (1U << 30)
#define USART_CR1_RXFFIE (1U << 31)
#define USART_CR2_LINEN (1U << 14)
#define USART_CR2_CLKEN (1U << 11)
#define USART_CR2_STOP (3U << 12)
#define USART_CR3_EIE (1U << 0)
#define USART_CR3_IREN (1U << 1)
#define USART_CR3_HDSEL (1U << 3)
#define USART_CR3_SCEN (1U << 5)
#define USART_CR3_RTSE (1U << 8)
#define USART_CR3_CTSE (1U << 9)
#define USART_CR3_ONEBIT (1U << 11)
#define USART_CR3_TXFTCFG (7U << 29)
#define USART_CR3_RXFTCFG (7U << 25)
#define USART_CR3_RXFTIE (1U << 28)
#define USART_CR3_TXFTIE (1U << 23)
#define USART_ISR_ORE (1U << 3)
#define USART_ISR_RXNE_RXFNE (1U << 5)
#define USART_ISR_TC (1U << 6)
#define USART_ISR_TXE_TXFNF (1U << 7)
#define USART_ISR_TEACK (1U << 21)
#define USART_ISR_REACK (1U << 22)
#define USART_ICR_ORECF (1U << 3)
#define USART_ICR_TCCF (1U << 6)
#define USART_PRESC_PRESCALER (0xFU << 0)

// ---- Basic timers TIM6/TIM7 ------------------------------------------------------------
struct TIM_TypeDef {
    reg32 CR1;    // 0x00 CEN 0, UDIS 1, URS 2, OPM 3, ARPE 7
    reg32 CR2;    // 0x04 MMS 6:4
    reg32 SMCR;   // 0x08 (not on basic timers)
    reg32 DIER;   // 0x0C UIE 0, UDE 8
    reg32 SR;     // 0x10 UIF 0, cleared by writing 0
    reg32 EGR;    // 0x14 UG 0
    uint32_t RESERVED0[3];
    reg32 CNT;    // 0x24
    reg32 PSC;    // 0x28
    reg32 ARR;    // 0x2C
};
REG_OFFSET(TIM_TypeDef, CNT, 0x24);
REG_OFFSET(TIM_TypeDef, ARR, 0x2C);

#define TIM_CR1_CEN (1U << 0)
#define TIM_CR1_UDIS (1U << 1)
#define TIM_CR1_URS (1U << 2)
#define TIM_CR1_OPM (1U << 3)
#define TIM_CR1_ARPE (1U << 7)
#define TIM_CR2_MMS (7U << 4)
#define TIM_SMCR_MSM (1U << 7)
#define TIM_DIER_UIE (1U << 0)
#define TIM_SR_UIF (1U << 0)
#define TIM_EGR_UG (1U << 0)

// ---- WWDG ---------------------------------------------------------------------------------
struct WWDG_TypeDef {
    reg32 CR;   // 0x00 T 6:0, WDGA 7
    reg32 CFR;  // 0x04 W 6:0, EWI 9, WDGTB 13:11
    reg32 SR;   // 0x08 EWIF 0, cleared by writing 0
};
REG_OFFSET(WWDG_TypeDef, SR, 0x08);

#define WWDG_CR_T (0x7FU << 0)
#define WWDG_CR_WDGA (1U << 7)
#define WWDG_CFR_W (0x7FU << 0)
#define WWDG_CFR_EWI (1U << 9)
#define WWDG_CFR_WDGTB_Pos 11U
#define WWDG_CFR_WDGTB (7U << WWDG_CFR_WDGTB_Pos)
#define WWDG_SR_EWIF (1U << 0)

// ---- QUADSPI ------------------------------------------------------------------------------
struct QUADSPI_TypeDef {
    reg32 CR;     // 0x00 control
    reg32 DCR;    // 0x04 device configuration
    reg32 SR;     // 0x08 status (read-only)
    reg32 FCR;    // 0x0C flag clear, write 1 to clear
    reg32 DLR;    // 0x10 data length - 1
    reg32 CCR;    // 0x14 communication configuration
    reg32 AR;     // 0x18 address
    reg32 ABR;    // 0x1C alternate bytes
    reg32 DR;     // 0x20 data FIFO: a byte, half-word or word access moves that many bytes
    reg32 PSMKR;  // 0x24 status polling mask
    reg32 PSMAR;  // 0x28 status polling match
    reg32 PIR;    // 0x2C polling interval in clock cycles 15:0
    reg32 LPTR;   // 0x30 low-power timeout (memory-mapped mode)
};
REG_OFFSET(QUADSPI_TypeDef, SR, 0x08);
REG_OFFSET(QUADSPI_TypeDef, DR, 0x20);
REG_OFFSET(QUADSPI_TypeDef, LPTR, 0x30);
static_assert(sizeof(QUADSPI_TypeDef) == 0x34, "QUADSPI_TypeDef size");

#define QUADSPI_CR_EN (1U << 0)             // enable
#define QUADSPI_CR_ABORT (1U << 1)          // abort request, clears itself
#define QUADSPI_CR_DMAEN (1U << 2)
#define QUADSPI_CR_TCEN (1U << 3)           // timeout counter enable (memory-mapped)
#define QUADSPI_CR_SSHIFT (1U << 4)         // sample shift by half a cycle
#define QUADSPI_CR_DFM (1U << 6)            // dual-flash mode
#define QUADSPI_CR_FSEL (1U << 7)           // flash select: bank 2
#define QUADSPI_CR_FTHRES_Pos 8U             // 12:8 FIFO threshold - 1
#define QUADSPI_CR_FTHRES (0x1FU << QUADSPI_CR_FTHRES_Pos)
#define QUADSPI_CR_TEIE (1U << 16)
#define QUADSPI_CR_TCIE (1U << 17)
#define QUADSPI_CR_FTIE (1U << 18)
#define QUADSPI_CR_SMIE (1U << 19)
#define QUADSPI_CR_TOIE (1U << 20)
#define QUADSPI_CR_APMS (1U << 22)          // automatic poll mode stop on match
#define QUADSPI_CR_PMM (1U << 23)           // polling match mode: 0 AND, 1 OR
#define QUADSPI_CR_PRESCALER_Pos 24U         // 31:24 clock = kernel / (PRESCALER + 1)
#define QUADSPI_CR_PRESCALER (0xFFU << QUADSPI_CR_PRESCALER_Pos)

#define QUADSPI_DCR_CKMODE (1U << 0)        // clock mode 3 when set, mode 0 when clear
#define QUADSPI_DCR_CSHT_Pos 8U              // 10:8 chip select high time - 1, in cycles
#define QUADSPI_DCR_CSHT (7U << QUADSPI_DCR_CSHT_Pos)
#define QUADSPI_DCR_FSIZE_Pos 16U            // 20:16 flash size = 2^(FSIZE + 1) bytes
#define QUADSPI_DCR_FSIZE (0x1FU << QUADSPI_DCR_FSIZE_Pos)

#define QUADSPI_SR_TEF (1U << 0)            // transfer error
#define QUADSPI_SR_TCF (1U << 1)            // transfer complete
#define QUADSPI_SR_FTF (1U << 2)            // FIFO threshold
#define QUADSPI_SR_SMF (1U << 3)            // status match
#define QUADSPI_SR_TOF (1U << 4)            // timeout
#define QUADSPI_SR_BUSY (1U << 5)
#define QUADSPI_SR_FLEVEL_Pos 8U             // 13:8 bytes in the FIFO
#define QUADSPI_SR_FLEVEL (0x3FU << QUADSPI_SR_FLEVEL_Pos)

#define QUADSPI_FCR_CTEF (1U << 0)
#define QUADSPI_FCR_CTCF (1U << 1)
#define QUADSPI_FCR_CSMF (1U << 3)
#define QUADSPI_FCR_CTOF (1U << 4)

#define QUADSPI_CCR_INSTRUCTION_Pos 0U       // 7:0
#define QUADSPI_CCR_INSTRUCTION (0xFFU << QUADSPI_CCR_INSTRUCTION_Pos)
#define QUADSPI_CCR_IMODE_Pos 8U             // 9:8 none, 1, 2 or 4 lines
#define QUADSPI_CCR_IMODE (3U << QUADSPI_CCR_IMODE_Pos)
#define QUADSPI_CCR_ADMODE_Pos 10U           // 11:10
#define QUADSPI_CCR_ADMODE (3U << QUADSPI_CCR_ADMODE_Pos)
#define QUADSPI_CCR_ADSIZE_Pos 12U           // 13:12 8, 16, 24 or 32 bits
#define QUADSPI_CCR_ADSIZE (3U << QUADSPI_CCR_ADSIZE_Pos)
#define QUADSPI_CCR_ABMODE_Pos 14U           // 15:14
#define QUADSPI_CCR_ABMODE (3U << QUADSPI_CCR_ABMODE_Pos)
#define QUADSPI_CCR_ABSIZE_Pos 16U           // 17:16
#define QUADSPI_CCR_ABSIZE (3U << QUADSPI_CCR_ABSIZE_Pos)
#define QUADSPI_CCR_DCYC_Pos 18U             // 22:18 dummy cycles
#define QUADSPI_CCR_DCYC (0x1FU << QUADSPI_CCR_DCYC_Pos)
#define QUADSPI_CCR_DMODE_Pos 24U            // 25:24
#define QUADSPI_CCR_DMODE (3U << QUADSPI_CCR_DMODE_Pos)
#define QUADSPI_CCR_FMODE_Pos 26U            // 27:26 indirect write, indirect read, polling, mapped
#define QUADSPI_CCR_FMODE (3U << QUADSPI_CCR_FMODE_Pos)
#define QUADSPI_CCR_SIOO (1U << 28)         // instruction only on the first command
#define QUADSPI_CCR_FRCM (1U << 29)
#define QUADSPI_CCR_DHHC (1U << 30)         // DDR hold by half a cycle
#define QUADSPI_CCR_DDRM (1U << 31)         // double data rate

#define QUADSPI_PIR_INTERVAL (0xFFFFU << 0)

// ---- SDMMC --------------------------------------------------------------------------------
struct SDMMC_TypeDef {
    reg32 POWER;       // 0x00 PWRCTRL 1:0
    reg32 CLKCR;       // 0x04 clock divider, bus width, edge, flow control
    reg32 ARGR;        // 0x08 command argument
    reg32 CMDR;        // 0x0C command index and path control
    reg32 RESPCMDR;    // 0x10 index of the last response (read-only)
    reg32 RESP1R;      // 0x14 short response, or bits 127:96 of a long one
    reg32 RESP2R;      // 0x18
    reg32 RESP3R;      // 0x1C
    reg32 RESP4R;      // 0x20
    reg32 DTIMER;      // 0x24 data and busy time-out, in card clock periods
    reg32 DLENR;       // 0x28 data length in bytes, 24:0
    reg32 DCTRL;       // 0x2C data path control
    reg32 DCNTR;       // 0x30 bytes still to transfer (read-only)
    reg32 STAR;        // 0x34 status (read-only)
    reg32 ICR;         // 0x38 write 1 to clear the static flags
    reg32 MASKR;       // 0x3C interrupt enables
    reg32 ACKTIMER;    // 0x40 boot acknowledge time-out
    uint32_t RESERVED0[3];
    reg32 IDMACTRLR;   // 0x50 internal DMA control
    reg32 IDMABSIZER;  // 0x54
    reg32 IDMABASE0R;  // 0x58
    reg32 IDMABASE1R;  // 0x5C
    uint32_t RESERVED1[8];
    reg32 FIFOR;       // 0x80 data FIFO, 16 words; word accesses only
};
REG_OFFSET(SDMMC_TypeDef, DTIMER, 0x24);
REG_OFFSET(SDMMC_TypeDef, STAR, 0x34);
REG_OFFSET(SDMMC_TypeDef, ACKTIMER, 0x40);
REG_OFFSET(SDMMC_TypeDef, IDMACTRLR, 0x50);
REG_OFFSET(SDMMC_TypeDef, FIFOR, 0x80);

#define SDMMC_POWER_PWRCTRL (3U << 0)         // 00 off, 10 power cycle, 11 on
#define SDMMC_CLKCR_CLKDIV (0x3FFU << 0)      // card clock = kernel / (2 x CLKDIV), 0: undivided
#define SDMMC_CLKCR_PWRSAV (1U << 12)         // clock only while the bus is active
#define SDMMC_CLKCR_WIDBUS (3U << 14)         // 00 1-bit, 01 4-bit, 10 8-bit
#define SDMMC_CLKCR_NEGEDGE (1U << 16)
#define SDMMC_CLKCR_HWFC_EN (1U << 17)        // clock held instead of FIFO under/overrun
#define SDMMC_CLKCR_DDR (1U << 18)
#define SDMMC_CLKCR_BUSSPEED (1U << 19)
#define SDMMC_CLKCR_SELCLKRX (3U << 20)
#define SDMMC_CMDR_CMDINDEX (0x3FU << 0)
#define SDMMC_CMDR_CMDTRANS (1U << 6)         // the command starts the data path
#define SDMMC_CMDR_CMDSTOP (1U << 7)          // the command stops the data path
#define SDMMC_CMDR_WAITRESP_Pos 8U             // 9:8 none, short, short without CRC, long
#define SDMMC_CMDR_WAITRESP (3U << SDMMC_CMDR_WAITRESP_Pos)
#define SDMMC_CMDR_WAITINT (1U << 10)
#define SDMMC_CMDR_WAITPEND (1U << 11)
#define SDMMC_CMDR_CPSMEN (1U << 12)
#define SDMMC_CMDR_DTHOLD (1U << 13)
#define SDMMC_CMDR_BOOTMODE (1U << 14)
#define SDMMC_CMDR_BOOTEN (1U << 15)
#define SDMMC_CMDR_CMDSUSPEND (1U << 16)
#define SDMMC_DCTRL_DTEN (1U << 0)
#define SDMMC_DCTRL_DTDIR (1U << 1)           // 1: card to host
#define SDMMC_DCTRL_DTMODE (3U << 2)          // 00 block, 11 block ended by CMD12
#define SDMMC_DCTRL_DBLOCKSIZE_Pos 4U          // 7:4 block of 2^n bytes
#define SDMMC_DCTRL_DBLOCKSIZE (0xFU << SDMMC_DCTRL_DBLOCKSIZE_Pos)
#define SDMMC_DCTRL_FIFORST (1U << 13)
#define SDMMC_STAR_CCRCFAIL (1U << 0)
#define SDMMC_STAR_DCRCFAIL (1U << 1)
#define SDMMC_STAR_CTIMEOUT (1U << 2)
#define SDMMC_STAR_DTIMEOUT (1U << 3)
#define SDMMC_STAR_TXUNDERR (1U << 4)
#define SDMMC_STAR_RXOVERR (1U << 5)
#define SDMMC_STAR_CMDREND (1U << 6)
#define SDMMC_STAR_CMDSENT (1U << 7)
#define SDMMC_STAR_DATAEND (1U << 8)
#define SDMMC_STAR_DHOLD (1U << 9)
#define SDMMC_STAR_DBCKEND (1U << 10)
#define SDMMC_STAR_DABORT (1U << 11)
#define SDMMC_STAR_DPSMACT (1U << 12)
#define SDMMC_STAR_CPSMACT (1U << 13)
#define SDMMC_STAR_TXFIFOHE (1U << 14)
#define SDMMC_STAR_RXFIFOHF (1U << 15)
#define SDMMC_STAR_TXFIFOF (1U << 16)
#define SDMMC_STAR_RXFIFOF (1U << 17)
#define SDMMC_STAR_TXFIFOE (1U << 18)
#define SDMMC_STAR_RXFIFOE (1U << 19)
#define SDMMC_STAR_BUSYD0 (1U << 20)
#define SDMMC_STAR_BUSYD0END (1U << 21)
#define SDMMC_STAR_SDIOIT (1U << 22)
#define SDMMC_STAR_ACKFAIL (1U << 23)
#define SDMMC_STAR_ACKTIMEOUT (1U << 24)
#define SDMMC_STAR_VSWEND (1U << 25)
#define SDMMC_STAR_CKSTOP (1U << 26)
#define SDMMC_STAR_IDMATE (1U << 27)
#define SDMMC_STAR_IDMABTC (1U << 28)
#define SDMMC_ICR_STATIC_FLAGS 0x1FE00FFFU    // every flag that ICR clears
#define SDMMC_IDMACTRLR_IDMAEN (1U << 0)

// ---- MDMA --------------------------------------------------------------------------------
struct MDMA_TypeDef {
    reg32 GISR0;  // 0x00 one bit per channel with an interrupt pending
};

struct MDMA_Channel_TypeDef {
    reg32 CISR;    // 0x00 interrupt status (read-only)
    reg32 CIFCR;   // 0x04 interrupt flag clear
    reg32 CESR;    // 0x08 error status (read-only)
    reg32 CCR;     // 0x0C control: EN 0, interrupt enables 5:1, PL 7:6, endianness 14:12, SWRQ 16
    reg32 CTCR;    // 0x10 transfer configuration
    reg32 CBNDTR;  // 0x14 block number of data
    reg32 CSAR;    // 0x18 source address
    reg32 CDAR;    // 0x1C destination address
    reg32 CBRUR;   // 0x20 block repeat address update
    reg32 CLAR;    // 0x24 link address
    reg32 CTBR;    // 0x28 trigger and bus selection
    uint32_t RESERVED0;
    reg32 CMAR;    // 0x30 mask address
    reg32 CMDR;    // 0x34 mask data
};
REG_OFFSET(MDMA_Channel_TypeDef, CTBR, 0x28);
REG_OFFSET(MDMA_Channel_TypeDef, CMDR, 0x34);

#define MDMA_CCR_EN (1U << 0)
#define MDMA_CCR_TEIE (1U << 1)
#define MDMA_CCR_CTCIE (1U << 2)
#define MDMA_CCR_BRTIE (1U << 3)
#define MDMA_CCR_BTIE (1U << 4)
#define MDMA_CCR_TCIE (1U << 5)
#define MDMA_CCR_PL (3U << 6)
#define MDMA_CCR_BEX (1U << 12)
#define MDMA_CCR_HEX (1U << 13)
#define MDMA_CCR_WEX (1U << 14)
#define MDMA_CCR_SWRQ (1U << 16)
#define MDMA_CTCR_TLEN_Pos 18U                 // 24:18 buffer transfer length - 1
#define MDMA_CTCR_TLEN (0x7FU << MDMA_CTCR_TLEN_Pos)
#define MDMA_CTCR_SWRM (1U << 30)             // software request mode
#define MDMA_CTCR_BWM (1U << 31)
#define MDMA_CTBR_TSEL (0x3FU << 0)
#define MDMA_CIFCR_ALL 0x1FU                  // CTEIF, CCTCIF, CBRTIF, CBTIF, CLTCIF

// ---- DMA1, DMAMUX1, ADC, DAC, OPAMP (analog chain) -------------------------------------

// Switch values of the set-up records (Init members typed "ENABLE or DISABLE").
typedef enum { DISABLE = 0U, ENABLE = 1U } FunctionalState;

#define DMA1_BASE (D2_AHB1PERIPH_BASE + 0x0000U)
#define DMAMUX1_BASE (D2_AHB1PERIPH_BASE + 0x0800U)
#define ADC1_BASE (D2_AHB1PERIPH_BASE + 0x2000U)
#define ADC2_BASE (D2_AHB1PERIPH_BASE + 0x2100U)
#define ADC12_COMMON_BASE (D2_AHB1PERIPH_BASE + 0x2300U)
#define DAC1_BASE (D2_APB1PERIPH_BASE + 0x7400U)
#define OPAMP_BASE (D2_APB1PERIPH_BASE + 0x9000U)

// One of the eight streams of a DMA controller.
struct DMA_Stream_TypeDef {
    reg32 CR;    // 0x00 configuration
    reg32 NDTR;  // 0x04 items left, 15:0
    reg32 PAR;   // 0x08 peripheral address
    reg32 M0AR;  // 0x0C memory 0 address
    reg32 M1AR;  // 0x10 memory 1 address (double buffer)
    reg32 FCR;   // 0x14 FIFO control
};
static_assert(sizeof(DMA_Stream_TypeDef) == 0x18, "DMA_Stream_TypeDef size");

struct DMA_TypeDef {
    reg32 LISR;   // 0x00 flags of streams 0 to 3 (read-only)
    reg32 HISR;   // 0x04 flags of streams 4 to 7
    reg32 LIFCR;  // 0x08 write 1 to clear, same positions as LISR
    reg32 HIFCR;  // 0x0C
};
REG_OFFSET(DMA_TypeDef, HIFCR, 0x0C);

#define DMA_SxCR_EN (1U << 0)
#define DMA_SxCR_DMEIE (1U << 1)
#define DMA_SxCR_TEIE (1U << 2)
#define DMA_SxCR_HTIE (1U << 3)
#define DMA_SxCR_TCIE (1U << 4)
#define DMA_SxCR_PFCTRL (1U << 5)
#define DMA_SxCR_DIR (3U << 6)      // periph to memory, memory to periph, memory to memory
#define DMA_SxCR_CIRC (1U << 8)
#define DMA_SxCR_PINC (1U << 9)
#define DMA_SxCR_MINC (1U << 10)
#define DMA_SxCR_PSIZE (3U << 11)
#define DMA_SxCR_MSIZE (3U << 13)
#define DMA_SxCR_PINCOS (1U << 15)
#define DMA_SxCR_PL (3U << 16)
#define DMA_SxCR_DBM (1U << 18)
#define DMA_SxCR_CT (1U << 19)
#define DMA_SxCR_TRBUFF (1U << 20)
#define DMA_SxCR_PBURST (3U << 21)
#define DMA_SxCR_MBURST (3U << 23)
#define DMA_SxFCR_FTH (3U << 0)
#define DMA_SxFCR_DMDIS (1U << 2)
#define DMA_SxFCR_FEIE (1U << 7)
// Flags of one stream inside its 6-bit group of LISR/HISR (and LIFCR/HIFCR).
#define DMA_FLAG_FEIF0_4 (1U << 0)
#define DMA_FLAG_DMEIF0_4 (1U << 2)
#define DMA_FLAG_TEIF0_4 (1U << 3)
#define DMA_FLAG_HTIF0_4 (1U << 4)
#define DMA_FLAG_TCIF0_4 (1U << 5)

// DMAMUX1 request line routing: channel n serves DMA1 stream n.
struct DMAMUX_Channel_TypeDef {
    reg32 CCR;  // DMAREQ_ID 7:0, SOIE 8, EGE 9, SE 16, SPOL 18:17, NBREQ 23:19, SYNC_ID 28:24
};
struct DMAMUX_ChannelStatus_TypeDef {
    reg32 CSR;  // 0x80 synchronisation overrun flags
    reg32 CFR;  // 0x84 write 1 to clear
};
#define DMAMUX_CxCR_DMAREQ_ID (0xFFU << 0)
#define DMAMUX_CxCR_SOIE (1U << 8)
#define DMAMUX_CxCR_SE (1U << 16)

// The 16-bit ADC.
struct ADC_TypeDef {
    reg32 ISR;        // 0x00 ADRDY 0, EOSMP 1, EOC 2, EOS 3, OVR 4, LDORDY 12; write 1 to clear
    reg32 IER;        // 0x04
    reg32 CR;         // 0x08
    reg32 CFGR;       // 0x0C
    reg32 CFGR2;      // 0x10
    reg32 SMPR1;      // 0x14 sampling time of channels 0 to 9, 3 bits each
    reg32 SMPR2;      // 0x18 channels 10 to 19
    reg32 PCSEL;      // 0x1C channel preselection
    reg32 LTR1;       // 0x20
    reg32 HTR1;       // 0x24
    uint32_t RESERVED0[2];
    reg32 SQR1;       // 0x30 L 3:0, SQ1 10:6, SQ2 16:12, SQ3 22:18, SQ4 28:24
    reg32 SQR2;       // 0x34
    reg32 SQR3;       // 0x38
    reg32 SQR4;       // 0x3C
    reg32 DR;         // 0x40
    uint32_t RESERVED1[2];
    reg32 JSQR;       // 0x4C
    uint32_t RESERVED2[4];
    reg32 OFR1;       // 0x60
    reg32 OFR2;       // 0x64
    reg32 OFR3;       // 0x68
    reg32 OFR4;       // 0x6C
    uint32_t RESERVED3[4];
    reg32 JDR1;       // 0x80
    reg32 JDR2;
    reg32 JDR3;
    reg32 JDR4;
    uint32_t RESERVED4[4];
    reg32 AWD2CR;     // 0xA0
    reg32 AWD3CR;     // 0xA4
    uint32_t RESERVED5[2];
    reg32 LTR2;       // 0xB0
    reg32 HTR2;       // 0xB4
    reg32 LTR3;       // 0xB8
    reg32 HTR3;       // 0xBC
    reg32 DIFSEL;     // 0xC0 differential channels
    reg32 CALFACT;    // 0xC4
    reg32 CALFACT2;   // 0xC8
};
REG_OFFSET(ADC_TypeDef, PCSEL, 0x1C);
REG_OFFSET(ADC_TypeDef, SQR1, 0x30);
REG_OFFSET(ADC_TypeDef, DR, 0x40);
REG_OFFSET(ADC_TypeDef, JSQR, 0x4C);
REG_OFFSET(ADC_TypeDef, OFR1, 0x60);
REG_OFFSET(ADC_TypeDef, JDR1, 0x80);
REG_OFFSET(ADC_TypeDef, AWD2CR, 0xA0);
REG_OFFSET(ADC_TypeDef, LTR2, 0xB0);
REG_OFFSET(ADC_TypeDef, DIFSEL, 0xC0);
REG_OFFSET(ADC_TypeDef, CALFACT2, 0xC8);

struct ADC_Common_TypeDef {
    reg32 CSR;   // 0x00 copies of both ADCs' flags
    uint32_t RESERVED0;
    reg32 CCR;   // 0x08 DUAL 4:0, DELAY 11:8, DAMDF 15:14, CKMODE 17:16, PRESC 21:18
    reg32 CDR;   // 0x0C
    reg32 CDR2;  // 0x10
};
REG_OFFSET(ADC_Common_TypeDef, CCR, 0x08);

#define ADC_ISR_ADRDY (1U << 0)
#define ADC_ISR_EOSMP (1U << 1)
#define ADC_ISR_EOC (1U << 2)
#define ADC_ISR_EOS (1U << 3)
#define ADC_ISR_OVR (1U << 4)
#define ADC_ISR_LDORDY (1U << 12)
#define ADC_IER_OVRIE (1U << 4)
#define ADC_CR_ADEN (1U << 0)
#define ADC_CR_ADDIS (1U << 1)
#define ADC_CR_ADSTART (1U << 2)
#define ADC_CR_JADSTART (1U << 3)
#define ADC_CR_ADSTP (1U << 4)
#define ADC_CR_JADSTP (1U << 5)
#define ADC_CR_BOOST (3U << 8)
#define ADC_CR_ADCALLIN (1U << 16)
#define ADC_CR_ADVREGEN (1U << 28)
#define ADC_CR_DEEPPWD (1U << 29)
#define ADC_CR_ADCALDIF (1U << 30)
#define ADC_CR_ADCAL (1U << 31)
#define ADC_CFGR_DMNGT (3U << 0)    // DR only, DMA one shot, DFSDM, DMA circular
#define ADC_CFGR_RES_Pos 2U
#define ADC_CFGR_RES (7U << ADC_CFGR_RES_Pos)
#define ADC_CFGR_EXTSEL_Pos 5U
#define ADC_CFGR_EXTSEL (0x1FU << ADC_CFGR_EXTSEL_Pos)
#define ADC_CFGR_EXTEN (3U << 10)
#define ADC_CFGR_OVRMOD (1U << 12)
#define ADC_CFGR_CONT (1U << 13)
#define ADC_CFGR_AUTDLY (1U << 14)
#define ADC_CFGR_DISCEN (1U << 16)
#define ADC_CFGR_DISCNUM (7U << 17)
#define ADC_CFGR2_ROVSE (1U << 0)
#define ADC_CFGR2_LSHIFT (0xFU << 28)
#define ADC_SQR1_L (0xFU << 0)
#define ADC_SQR1_SQ1_Pos 6U
#define ADC_SQR1_SQ1 (0x1FU << ADC_SQR1_SQ1_Pos)
#define ADC_OFR_CHANNEL_Pos 26U
#define ADC_OFR_CHANNEL (0x1FU << ADC_OFR_CHANNEL_Pos)
#define ADC_OFR_SSATE (1U << 31)
#define ADC_CCR_DUAL (0x1FU << 0)
#define ADC_CCR_DELAY (0xFU << 8)
#define ADC_CCR_DAMDF (3U << 14)
#define ADC_CCR_CKMODE (3U << 16)
#define ADC_CCR_PRESC (0xFU << 18)

// DAC1, two 12-bit channels; channel 2's fields sit 16 bits above channel 1's.
struct DAC_TypeDef {
    reg32 CR;       // 0x00 EN1 0, TEN1 1, TSEL1 5:2, WAVE1 7:6, MAMP1 11:8, DMAEN1 12, CEN1 14
    reg32 SWTRGR;   // 0x04
    reg32 DHR12R1;  // 0x08
    reg32 DHR12L1;  // 0x0C
    reg32 DHR8R1;   // 0x10
    reg32 DHR12R2;  // 0x14
    reg32 DHR12L2;  // 0x18
    reg32 DHR8R2;   // 0x1C
    reg32 DHR12RD;  // 0x20
    reg32 DHR12LD;  // 0x24
    reg32 DHR8RD;   // 0x28
    reg32 DOR1;     // 0x2C output data (read-only)
    reg32 DOR2;     // 0x30
    reg32 SR;       // 0x34
    reg32 CCR;      // 0x38 offset trims
    reg32 MCR;      // 0x3C MODE1 2:0, MODE2 18:16
    reg32 SHSR1;    // 0x40
    reg32 SHSR2;    // 0x44
    reg32 SHHR;     // 0x48
    reg32 SHRR;     // 0x4C
};
REG_OFFSET(DAC_TypeDef, DOR1, 0x2C);
REG_OFFSET(DAC_TypeDef, MCR, 0x3C);
REG_OFFSET(DAC_TypeDef, SHRR, 0x4C);

#define DAC_CR_EN1 (1U << 0)
#define DAC_CR_TEN1 (1U << 1)
#define DAC_CR_TSEL1 (0xFU << 2)
#define DAC_CR_WAVE1 (3U << 6)
#define DAC_CR_MAMP1 (0xFU << 8)
#define DAC_CR_DMAEN1 (1U << 12)
#define DAC_CR_CEN1 (1U << 14)
#define DAC_SWTRGR_SWTRIG1 (1U << 0)
#define DAC_DHR12R1_DACC1DHR (0xFFFU << 0)
#define DAC_MCR_MODE1 (7U << 0)

// OPAMP1 and OPAMP2 share one block.
struct OPAMP_TypeDef {
    reg32 CSR;    // 0x00
    reg32 OTR;    // 0x04 normal-mode trims: N 4:0, P 12:8
    reg32 HSOTR;  // 0x08 high-speed-mode trims, same fields
};
static_assert(sizeof(OPAMP_TypeDef) == 0x0C, "OPAMP_TypeDef size");

#define OPAMP_CSR_OPAEN (1U << 0)
#define OPAMP_CSR_FORCEVP (1U << 1)
#define OPAMP_CSR_VPSEL (3U << 2)
#define OPAMP_CSR_VMSEL (3U << 5)
#define OPAMP_CSR_OPAHSM (1U << 8)
#define OPAMP_CSR_CALON (1U << 11)
#define OPAMP_CSR_CALSEL (3U << 12)
#define OPAMP_CSR_CALSEL_10 (1U << 12)  // 0.1 VDDA: P side
#define OPAMP_CSR_CALSEL_90 (3U << 12)  // 0.9 VDDA: N side
#define OPAMP_CSR_PGGAIN (0xFU << 14)
#define OPAMP_CSR_USERTRIM (1U << 18)
#define OPAMP_CSR_CALOUT (1U << 30)
#define OPAMP_OTR_TRIMOFFSETN (0x1FU << 0)
#define OPAMP_OTR_TRIMOFFSETP_Pos 8U
#define OPAMP_OTR_TRIMOFFSETP (0x1FU << OPAMP_OTR_TRIMOFFSETP_Pos)

#define DMA1 ((DMA_TypeDef*)DMA1_BASE)
#define DMA1_Stream0 ((DMA_Stream_TypeDef*)(DMA1_BASE + 0x010U))
#define DMA1_Stream1 ((DMA_Stream_TypeDef*)(DMA1_BASE + 0x028U))
#define DMA1_Stream7 ((DMA_Stream_TypeDef*)(DMA1_BASE + 0x0B8U))
#define DMAMUX1_Channel0 ((DMAMUX_Channel_TypeDef*)DMAMUX1_BASE)
#define DMAMUX1_ChannelStatus ((DMAMUX_ChannelStatus_TypeDef*)(DMAMUX1_BASE + 0x80U))
#define ADC1 ((ADC_TypeDef*)ADC1_BASE)
#define ADC2 ((ADC_TypeDef*)ADC2_BASE)
#define ADC12_COMMON ((ADC_Common_TypeDef*)ADC12_COMMON_BASE)
#define DAC1 ((DAC_TypeDef*)DAC1_BASE)
#define OPAMP1 ((OPAMP_TypeDef*)(OPAMP_BASE + 0x00U))
#define OPAMP2 ((OPAMP_TypeDef*)(OPAMP_BASE + 0x10U))

// ---- I2C ----------------------------------------------------------------------------------
#define I2C1_BASE (D2_APB1PERIPH_BASE + 0x5400U)

struct I2C_TypeDef {
    reg32 CR1;       // 0x00 PE 0, TXIE 1, RXIE 2, NACKIE 4, STOPIE 5, TCIE 6, ERRIE 7, DNF 11:8, ANFOFF 12
    reg32 CR2;       // 0x04 SADD 9:0, RD_WRN 10, START 13, STOP 14, NBYTES 23:16, RELOAD 24, AUTOEND 25
    reg32 OAR1;      // 0x08 OA1 9:0, OA1MODE 10, OA1EN 15
    reg32 OAR2;      // 0x0C OA2 7:1, OA2MSK 10:8, OA2EN 15
    reg32 TIMINGR;   // 0x10 SCLL 7:0, SCLH 15:8, SDADEL 19:16, SCLDEL 23:20, PRESC 31:28
    reg32 TIMEOUTR;  // 0x14
    reg32 ISR;       // 0x18 status; TXE is the one bit software may set (flushes TXDR)
    reg32 ICR;       // 0x1C write 1 to clear the ISR flag of the same position
    reg32 PECR;      // 0x20
    reg32 RXDR;      // 0x24 RXDATA 7:0
    reg32 TXDR;      // 0x28 TXDATA 7:0
};
REG_OFFSET(I2C_TypeDef, TIMINGR, 0x10);
REG_OFFSET(I2C_TypeDef, ISR, 0x18);
REG_OFFSET(I2C_TypeDef, TXDR, 0x28);
static_assert(sizeof(I2C_TypeDef) == 0x2C, "I2C_TypeDef size");

#define I2C1 ((I2C_TypeDef*)I2C1_BASE)

#define I2C_CR1_PE (1U << 0)
#define I2C_CR1_TXIE (1U << 1)
#define I2C_CR1_RXIE (1U << 2)
#define I2C_CR1_ADDRIE (1U << 3)
#define I2C_CR1_NACKIE (1U << 4)
#define I2C_CR1_STOPIE (1U << 5)
#define I2C_CR1_TCIE (1U << 6)
#define I2C_CR1_ERRIE (1U << 7)
#define I2C_CR1_DNF_Pos 8U                     // 11:8 digital filter, in kernel clock periods
#define I2C_CR1_DNF (0xFU << I2C_CR1_DNF_Pos)
#define I2C_CR1_ANFOFF (1U << 12)             // 1: analog filter off
#define I2C_CR1_NOSTRETCH (1U << 17)
#define I2C_CR1_GCEN (1U << 19)
#define I2C_CR2_SADD (0x3FFU << 0)
#define I2C_CR2_RD_WRN (1U << 10)
#define I2C_CR2_ADD10 (1U << 11)
#define I2C_CR2_HEAD10R (1U << 12)
#define I2C_CR2_START (1U << 13)
#define I2C_CR2_STOP (1U << 14)
#define I2C_CR2_NACK (1U << 15)
#define I2C_CR2_NBYTES_Pos 16U                 // 23:16 bytes of this chunk
#define I2C_CR2_NBYTES (0xFFU << I2C_CR2_NBYTES_Pos)
#define I2C_CR2_RELOAD (1U << 24)
#define I2C_CR2_AUTOEND (1U << 25)
#define I2C_CR2_PECBYTE (1U << 26)
#define I2C_OAR1_OA1 (0x3FFU << 0)
#define I2C_OAR1_OA1MODE (1U << 10)
#define I2C_OAR1_OA1EN (1U << 15)
#define I2C_OAR2_OA2 (0x7FU << 1)
#define I2C_OAR2_OA2MSK_Pos 8U
#define I2C_OAR2_OA2MSK (7U << I2C_OAR2_OA2MSK_Pos)
#define I2C_OAR2_OA2EN (1U << 15)
#define I2C_ISR_TXE (1U << 0)
#define I2C_ISR_TXIS (1U << 1)
#define I2C_ISR_RXNE (1U << 2)
#define I2C_ISR_ADDR (1U << 3)
#define I2C_ISR_NACKF (1U << 4)
#define I2C_ISR_STOPF (1U << 5)
#define I2C_ISR_TC (1U << 6)
#define I2C_ISR_TCR (1U << 7)
#define I2C_ISR_BERR (1U << 8)
#define I2C_ISR_ARLO (1U << 9)
#define I2C_ISR_OVR (1U << 10)
#define I2C_ISR_BUSY (1U << 15)
#define I2C_ICR_ADDRCF (1U << 3)
#define I2C_ICR_NACKCF (1U << 4)
#define I2C_ICR_STOPCF (1U << 5)
#define I2C_ICR_BERRCF (1U << 8)
#define I2C_ICR_ARLOCF (1U << 9)
#define I2C_ICR_OVRCF (1U << 10)


// ---- SAI -----------------------------------------------------------------------------------
#define SAI1_BASE (D2_APB2PERIPH_BASE + 0x5800U)

// One audio block; SAI1 has two, A at 0x04 and B at 0x24.
struct SAI_Block_TypeDef {
    reg32 CR1;    // 0x00 MODE 1:0, PRTCFG 3:2, DS 7:5, LSBFIRST 8, CKSTR 9, SYNCEN 11:10, MONO 12,
                  //      OUTDRIV 13, SAIEN 16, DMAEN 17, NODIV 19, MCKDIV 25:20, OSR 26, MCKEN 27
    reg32 CR2;    // 0x04 FTH 2:0, FFLUSH 3, TRIS 4, MUTE 5, MUTEVAL 6, MUTECNT 12:7, CPL 13, COMP 15:14
    reg32 FRCR;   // 0x08 FRL 7:0, FSALL 14:8, FSDEF 16, FSPOL 17, FSOFF 18
    reg32 SLOTR;  // 0x0C FBOFF 4:0, SLOTSZ 7:6, NBSLOT 11:8, SLOTEN 31:16
    reg32 IMR;    // 0x10 interrupt enables, in the positions of SR
    reg32 SR;     // 0x14 OVRUDR 0, MUTEDET 1, WCKCFG 2, FREQ 3, CNRDY 4, AFSDET 5, LFSDET 6, FLVL 18:16
    reg32 CLRFR;  // 0x18 write 1 to clear the SR flag of the same position
    reg32 DR;     // 0x1C FIFO
};
static_assert(sizeof(SAI_Block_TypeDef) == 0x20, "SAI_Block_TypeDef size");

struct SAI_TypeDef {
    reg32 GCR;     // 0x00 SYNCIN 1:0, SYNCOUT 5:4
    reg32 RESERVED[16];  // the two blocks
    reg32 PDMCR;   // 0x44 PDMEN 0, MICNBR 5:4, CKEN1..4 11:8
    reg32 PDMDLY;  // 0x48
};
REG_OFFSET(SAI_TypeDef, PDMCR, 0x44);

#define SAI1 ((SAI_TypeDef*)SAI1_BASE)
#define SAI1_Block_A ((SAI_Block_TypeDef*)(SAI1_BASE + 0x04U))
#define SAI1_Block_B ((SAI_Block_TypeDef*)(SAI1_BASE + 0x24U))

#define SAI_xCR1_MODE (3U << 0)
#define SAI_xCR1_PRTCFG (3U << 2)
#define SAI_xCR1_DS (7U << 5)
#define SAI_xCR1_LSBFIRST (1U << 8)
#define SAI_xCR1_CKSTR (1U << 9)
#define SAI_xCR1_SYNCEN (3U << 10)
#define SAI_xCR1_MONO (1U << 12)
#define SAI_xCR1_OUTDRIV (1U << 13)
#define SAI_xCR1_SAIEN (1U << 16)
#define SAI_xCR1_DMAEN (1U << 17)
#define SAI_xCR1_NODIV (1U << 19)
#define SAI_xCR1_MCKDIV_Pos 20U
#define SAI_xCR1_MCKDIV (0x3FU << SAI_xCR1_MCKDIV_Pos)
#define SAI_xCR1_OSR (1U << 26)
#define SAI_xCR1_MCKEN (1U << 27)
#define SAI_xCR2_FTH (7U << 0)
#define SAI_xCR2_FFLUSH (1U << 3)
#define SAI_xCR2_TRIS (1U << 4)
#define SAI_xCR2_MUTE (1U << 5)
#define SAI_xCR2_MUTEVAL (1U << 6)
#define SAI_xCR2_MUTECNT (0x3FU << 7)
#define SAI_xCR2_CPL (1U << 13)
#define SAI_xCR2_COMP (3U << 14)
#define SAI_xFRCR_FRL (0xFFU << 0)
#define SAI_xFRCR_FSALL_Pos 8U
#define SAI_xFRCR_FSALL (0x7FU << SAI_xFRCR_FSALL_Pos)
#define SAI_xFRCR_FSDEF (1U << 16)
#define SAI_xFRCR_FSPOL (1U << 17)
#define SAI_xFRCR_FSOFF (1U << 18)
#define SAI_xSLOTR_FBOFF (0x1FU << 0)
#define SAI_xSLOTR_SLOTSZ (3U << 6)
#define SAI_xSLOTR_NBSLOT_Pos 8U
#define SAI_xSLOTR_NBSLOT (0xFU << SAI_xSLOTR_NBSLOT_Pos)
#define SAI_xSLOTR_SLOTEN_Pos 16U
#define SAI_xSLOTR_SLOTEN (0xFFFFU << SAI_xSLOTR_SLOTEN_Pos)
#define SAI_xSR_OVRUDR (1U << 0)
#define SAI_xSR_MUTEDET (1U << 1)
#define SAI_xSR_WCKCFG (1U << 2)
#define SAI_xSR_FREQ (1U << 3)
#define SAI_xSR_CNRDY (1U << 4)
#define SAI_xSR_AFSDET (1U << 5)
#define SAI_xSR_LFSDET (1U << 6)
#define SAI_xSR_FLVL_Pos 16U
#define SAI_xSR_FLVL (7U << SAI_xSR_FLVL_Pos)
#define SAI_PDMCR_PDMEN (1U << 0)


// ---- ETH (MAC, MTL, DMA) --------------------------------------------------------------
#define ETH_BASE (D2_AHB1PERIPH_BASE + 0x8000U)

// The whole Ethernet block: MAC registers from 0x000, the MTL (transmit and
// receive queues) from 0xC00, the DMA from 0x1000 with its one channel at
// 0x1100. The MMC counters, L3/L4 filters and time stamping between them are
// not used and left as gaps.
struct ETH_TypeDef {
    reg32 MACCR;               // 0x000 configuration
    reg32 MACECR;              // 0x004 extended configuration
    reg32 MACPFR;              // 0x008 packet filter
    reg32 MACWTR;              // 0x00C watchdog time-out
    reg32 MACHT0R;             // 0x010 hash table
    reg32 MACHT1R;             // 0x014
    uint32_t RESERVED0[14];    // 0x018
    reg32 MACVTR;              // 0x050 VLAN tag
    uint32_t RESERVED1[7];     // 0x054
    reg32 MACQTXFCR;           // 0x070 transmit flow control: TFE 1, PT 31:16
    uint32_t RESERVED2[7];     // 0x074
    reg32 MACRXFCR;            // 0x090 receive flow control: RFE 0
    uint32_t RESERVED3[7];     // 0x094
    reg32 MACISR;              // 0x0B0 interrupt status
    reg32 MACIER;              // 0x0B4 interrupt enable
    reg32 MACRXTXSR;           // 0x0B8 receive/transmit error status, cleared on read
    uint32_t RESERVED4;        // 0x0BC
    reg32 MACPCSR;             // 0x0C0 power management control and status
    reg32 MACRWKPFR;           // 0x0C4 remote wake-up packet filter
    uint32_t RESERVED5[2];     // 0x0C8
    reg32 MACLCSR;             // 0x0D0 low-power idle control and status
    reg32 MACLTCR;             // 0x0D4 low-power idle timers
    reg32 MACLETR;             // 0x0D8 low-power idle entry timer
    reg32 MAC1USTCR;           // 0x0DC 1 us tick counter: HCLK in MHz less 1, 11:0
    uint32_t RESERVED6[12];    // 0x0E0
    reg32 MACVR;               // 0x110 version (read-only)
    reg32 MACDR;               // 0x114 debug (read-only)
    uint32_t RESERVED7;        // 0x118
    reg32 MACHWF0R;            // 0x11C hardware features (read-only)
    reg32 MACHWF1R;            // 0x120
    reg32 MACHWF2R;            // 0x124
    uint32_t RESERVED8[54];    // 0x128
    reg32 MACMDIOAR;           // 0x200 MDIO address and command
    reg32 MACMDIODR;           // 0x204 MDIO data
    uint32_t RESERVED9[62];    // 0x208
    reg32 MACA0HR;             // 0x300 MAC address 0, bytes 5:4; AE 31 reads 1
    reg32 MACA0LR;             // 0x304 MAC address 0, bytes 3:0
    reg32 MACA1HR;             // 0x308
    reg32 MACA1LR;             // 0x30C
    reg32 MACA2HR;             // 0x310
    reg32 MACA2LR;             // 0x314
    reg32 MACA3HR;             // 0x318
    reg32 MACA3LR;             // 0x31C
    uint32_t RESERVED10[568];  // 0x320 MMC, L3/L4 filters, time stamping
    reg32 MTLOMR;              // 0xC00 MTL operating mode
    uint32_t RESERVED11[7];    // 0xC04
    reg32 MTLISR;              // 0xC20 MTL interrupt status
    uint32_t RESERVED12[55];   // 0xC24
    reg32 MTLTXQOMR;           // 0xD00 transmit queue operating mode
    reg32 MTLTXQUR;            // 0xD04 transmit queue underflow counter
    reg32 MTLTXQDR;            // 0xD08 transmit queue debug
    uint32_t RESERVED13[8];    // 0xD0C
    reg32 MTLQICSR;            // 0xD2C queue interrupt control and status
    reg32 MTLRXQOMR;           // 0xD30 receive queue operating mode
    reg32 MTLRXQMPOCR;         // 0xD34 missed packet and overflow counter
    reg32 MTLRXQDR;            // 0xD38 receive queue debug
    uint32_t RESERVED14[177];  // 0xD3C
    reg32 DMAMR;               // 0x1000 DMA mode: SWR 0
    reg32 DMASBMR;             // 0x1004 system bus mode
    reg32 DMAISR;              // 0x1008 interrupt status (read-only)
    reg32 DMADSR;              // 0x100C debug status (read-only)
    uint32_t RESERVED15[60];   // 0x1010
    reg32 DMACCR;              // 0x1100 channel control: MSS 13:0, PBLX8 16, DSL 20:18
    reg32 DMACTXCR;            // 0x1104 transmit control: ST 0
    reg32 DMACRXCR;            // 0x1108 receive control: SR 0, RBSZ 14:1
    uint32_t RESERVED16[2];    // 0x110C
    reg32 DMACTXDLAR;          // 0x1114 transmit descriptor list address
    uint32_t RESERVED17;       // 0x1118
    reg32 DMACRXDLAR;          // 0x111C receive descriptor list address
    reg32 DMACTXDTPR;          // 0x1120 transmit descriptor tail pointer
    uint32_t RESERVED18;       // 0x1124
    reg32 DMACRXDTPR;          // 0x1128 receive descriptor tail pointer
    reg32 DMACTXRLR;           // 0x112C transmit ring length less 1, 9:0
    reg32 DMACRXRLR;           // 0x1130 receive ring length less 1, 9:0
    reg32 DMACIER;             // 0x1134 interrupt enable
    reg32 DMACRXIWTR;          // 0x1138 receive interrupt watchdog timer
    uint32_t RESERVED19[2];    // 0x113C
    reg32 DMACCATXDR;          // 0x1144 current transmit descriptor (read-only)
    uint32_t RESERVED20;       // 0x1148
    reg32 DMACCARXDR;          // 0x114C current receive descriptor (read-only)
    uint32_t RESERVED21;       // 0x1150
    reg32 DMACCATXBR;          // 0x1154 current transmit buffer (read-only)
    uint32_t RESERVED22;       // 0x1158
    reg32 DMACCARXBR;          // 0x115C current receive buffer (read-only)
    reg32 DMACSR;              // 0x1160 status, write 1 to clear
    uint32_t RESERVED23[2];    // 0x1164
    reg32 DMACMFCR;            // 0x116C missed frame counter
};
REG_OFFSET(ETH_TypeDef, MACCR, 0x000);
REG_OFFSET(ETH_TypeDef, MACECR, 0x004);
REG_OFFSET(ETH_TypeDef, MACPFR, 0x008);
REG_OFFSET(ETH_TypeDef, MACWTR, 0x00C);
REG_OFFSET(ETH_TypeDef, MACHT0R, 0x010);
REG_OFFSET(ETH_TypeDef, MACHT1R, 0x014);
REG_OFFSET(ETH_TypeDef, MACVTR, 0x050);
REG_OFFSET(ETH_TypeDef, MACQTXFCR, 0x070);
REG_OFFSET(ETH_TypeDef, MACRXFCR, 0x090);
REG_OFFSET(ETH_TypeDef, MACISR, 0x0B0);
REG_OFFSET(ETH_TypeDef, MACIER, 0x0B4);
REG_OFFSET(ETH_TypeDef, MACRXTXSR, 0x0B8);
REG_OFFSET(ETH_TypeDef, MACPCSR, 0x0C0);
REG_OFFSET(ETH_TypeDef, MACRWKPFR, 0x0C4);
REG_OFFSET(ETH_TypeDef, MACLCSR, 0x0D0);
REG_OFFSET(ETH_TypeDef, MACLTCR, 0x0D4);
REG_OFFSET(ETH_TypeDef, MACLETR, 0x0D8);
REG_OFFSET(ETH_TypeDef, MAC1USTCR, 0x0DC);
REG_OFFSET(ETH_TypeDef, MACVR, 0x110);
REG_OFFSET(ETH_TypeDef, MACDR, 0x114);
REG_OFFSET(ETH_TypeDef, MACHWF0R, 0x11C);
REG_OFFSET(ETH_TypeDef, MACHWF1R, 0x120);
REG_OFFSET(ETH_TypeDef, MACHWF2R, 0x124);
REG_OFFSET(ETH_TypeDef, MACMDIOAR, 0x200);
REG_OFFSET(ETH_TypeDef, MACMDIODR, 0x204);
REG_OFFSET(ETH_TypeDef, MACA0HR, 0x300);
REG_OFFSET(ETH_TypeDef, MACA0LR, 0x304);
REG_OFFSET(ETH_TypeDef, MACA1HR, 0x308);
REG_OFFSET(ETH_TypeDef, MACA1LR, 0x30C);
REG_OFFSET(ETH_TypeDef, MACA2HR, 0x310);
REG_OFFSET(ETH_TypeDef, MACA2LR, 0x314);
REG_OFFSET(ETH_TypeDef, MACA3HR, 0x318);
REG_OFFSET(ETH_TypeDef, MACA3LR, 0x31C);
REG_OFFSET(ETH_TypeDef, MTLOMR, 0xC00);
REG_OFFSET(ETH_TypeDef, MTLISR, 0xC20);
REG_OFFSET(ETH_TypeDef, MTLTXQOMR, 0xD00);
REG_OFFSET(ETH_TypeDef, MTLTXQUR, 0xD04);
REG_OFFSET(ETH_TypeDef, MTLTXQDR, 0xD08);
REG_OFFSET(ETH_TypeDef, MTLQICSR, 0xD2C);
REG_OFFSET(ETH_TypeDef, MTLRXQOMR, 0xD30);
REG_OFFSET(ETH_TypeDef, MTLRXQMPOCR, 0xD34);
REG_OFFSET(ETH_TypeDef, MTLRXQDR, 0xD38);
REG_OFFSET(ETH_TypeDef, DMAMR, 0x1000);
REG_OFFSET(ETH_TypeDef, DMASBMR, 0x1004);
REG_OFFSET(ETH_TypeDef, DMAISR, 0x1008);
REG_OFFSET(ETH_TypeDef, DMADSR, 0x100C);
REG_OFFSET(ETH_TypeDef, DMACCR, 0x1100);
REG_OFFSET(ETH_TypeDef, DMACTXCR, 0x1104);
REG_OFFSET(ETH_TypeDef, DMACRXCR, 0x1108);
REG_OFFSET(ETH_TypeDef, DMACTXDLAR, 0x1114);
REG_OFFSET(ETH_TypeDef, DMACRXDLAR, 0x111C);
REG_OFFSET(ETH_TypeDef, DMACTXDTPR, 0x1120);
REG_OFFSET(ETH_TypeDef, DMACRXDTPR, 0x1128);
REG_OFFSET(ETH_TypeDef, DMACTXRLR, 0x112C);
REG_OFFSET(ETH_TypeDef, DMACRXRLR, 0x1130);
REG_OFFSET(ETH_TypeDef, DMACIER, 0x1134);
REG_OFFSET(ETH_TypeDef, DMACRXIWTR, 0x1138);
REG_OFFSET(ETH_TypeDef, DMACCATXDR, 0x1144);
REG_OFFSET(ETH_TypeDef, DMACCARXDR, 0x114C);
REG_OFFSET(ETH_TypeDef, DMACCATXBR, 0x1154);
REG_OFFSET(ETH_TypeDef, DMACCARXBR, 0x115C);
REG_OFFSET(ETH_TypeDef, DMACSR, 0x1160);
REG_OFFSET(ETH_TypeDef, DMACMFCR, 0x116C);
static_assert(sizeof(ETH_TypeDef) == 0x1170, "ETH_TypeDef size");

#define ETH ((ETH_TypeDef*)ETH_BASE)

// MACCR
#define ETH_MACCR_RE (1U << 0)                 // receiver enable
#define ETH_MACCR_TE (1U << 1)                 // transmitter enable
#define ETH_MACCR_PRELEN_Pos 2U                // 3:2 transmit preamble 7, 5 or 3 bytes
#define ETH_MACCR_PRELEN (3U << ETH_MACCR_PRELEN_Pos)
#define ETH_MACCR_DC (1U << 4)                 // deferral check (half duplex)
#define ETH_MACCR_BL_Pos 5U                    // 6:5 back-off limit
#define ETH_MACCR_BL (3U << ETH_MACCR_BL_Pos)
#define ETH_MACCR_DR (1U << 8)                 // disable retry (half duplex)
#define ETH_MACCR_DCRS (1U << 9)               // disable carrier sense during transmission
#define ETH_MACCR_DO (1U << 10)                // disable receive own (half duplex)
#define ETH_MACCR_ECRSFD (1U << 11)            // carrier sense before transmission in full duplex
#define ETH_MACCR_LM (1U << 12)                // loopback
#define ETH_MACCR_DM (1U << 13)                // full duplex
#define ETH_MACCR_FES (1U << 14)               // 100 Mbit/s
#define ETH_MACCR_JE (1U << 16)                // jumbo packets
#define ETH_MACCR_JD (1U << 17)                // jabber timer off
#define ETH_MACCR_WD (1U << 19)                // receive watchdog off
#define ETH_MACCR_ACS (1U << 20)               // pad/CRC stripped from length-field frames
#define ETH_MACCR_CST (1U << 21)               // CRC stripped from type-field frames
#define ETH_MACCR_S2KP (1U << 22)              // 2 KB packets
#define ETH_MACCR_GPSLCE (1U << 23)            // giant packet size limit from MACECR
#define ETH_MACCR_IPG_Pos 24U                  // 26:24 inter-packet gap, 96 - 8n bit times
#define ETH_MACCR_IPG (7U << ETH_MACCR_IPG_Pos)
#define ETH_MACCR_IPC (1U << 27)               // receive checksum offload
#define ETH_MACCR_SARC_Pos 28U                 // 30:28 source address insertion/replacement
#define ETH_MACCR_SARC (7U << ETH_MACCR_SARC_Pos)
#define ETH_MACCR_ARPEN (1U << 31)             // ARP offload

// MACQTXFCR, MACRXFCR
#define ETH_MACQTXFCR_FCB_BPA (1U << 0)        // send one pause frame / back-pressure
#define ETH_MACQTXFCR_TFE (1U << 1)            // transmit flow control
#define ETH_MACQTXFCR_PT_Pos 16U               // 31:16 pause time in slot times
#define ETH_MACQTXFCR_PT (0xFFFFU << ETH_MACQTXFCR_PT_Pos)
#define ETH_MACRXFCR_RFE (1U << 0)             // honour received pause frames
#define ETH_MACRXFCR_UP (1U << 1)              // unicast pause frames too

// MACISR and MACIER (same positions)
#define ETH_MACISR_PHYIS (1U << 3)
#define ETH_MACISR_PMTIS (1U << 4)             // power management event
#define ETH_MACISR_LPIIS (1U << 5)             // low-power idle entry or exit
#define ETH_MACISR_TXSTSIS (1U << 13)          // transmit error status in MACRXTXSR
#define ETH_MACISR_RXSTSIS (1U << 14)          // receive error status in MACRXTXSR
#define ETH_MACIER_PHYIE ETH_MACISR_PHYIS
#define ETH_MACIER_PMTIE ETH_MACISR_PMTIS
#define ETH_MACIER_LPIIE ETH_MACISR_LPIIS
#define ETH_MACIER_TXSTSIE ETH_MACISR_TXSTSIS
#define ETH_MACIER_RXSTSIE ETH_MACISR_RXSTSIS

// MACPCSR: the wake-up packets that raised a power management event
#define ETH_MACPCSR_MGKPRCVD (1U << 5)         // magic packet received
#define ETH_MACPCSR_RWKPRCVD (1U << 6)         // remote wake-up packet received
// MACLCSR: low-power idle entry and exit events, 3:0
#define ETH_MACLCSR_LPIEVENTS (0xFU << 0)

// MACA0HR
#define ETH_MACA0HR_ADDRHI (0xFFFFU << 0)
#define ETH_MACA0HR_AE (1U << 31)

// MTLTXQOMR
#define ETH_MTLTXQOMR_FTQ (1U << 0)            // flush the transmit queue; clears when done
#define ETH_MTLTXQOMR_TSF (1U << 1)            // transmit store and forward
#define ETH_MTLTXQOMR_TTC_Pos 4U               // 6:4 transmit threshold
#define ETH_MTLTXQOMR_TTC (7U << ETH_MTLTXQOMR_TTC_Pos)
// MTLRXQOMR
#define ETH_MTLRXQOMR_RTC_Pos 0U               // 1:0 receive threshold
#define ETH_MTLRXQOMR_RTC (3U << ETH_MTLRXQOMR_RTC_Pos)
#define ETH_MTLRXQOMR_FUP (1U << 3)            // forward undersized good packets
#define ETH_MTLRXQOMR_FEP (1U << 4)            // forward error packets
#define ETH_MTLRXQOMR_RSF (1U << 5)            // receive store and forward
#define ETH_MTLRXQOMR_DIS_TCP_EF (1U << 6)     // keep packets with TCP/IP checksum errors

// DMAMR, DMASBMR
#define ETH_DMAMR_SWR (1U << 0)                // software reset of MAC, MTL and DMA; clears when done
#define ETH_DMASBMR_FB (1U << 0)               // fixed bursts
#define ETH_DMASBMR_AAL (1U << 12)             // address-aligned beats
#define ETH_DMASBMR_MB (1U << 14)              // mixed bursts
#define ETH_DMASBMR_RB (1U << 15)              // rebuild INCRx bursts

// DMACCR
#define ETH_DMACCR_MSS_Pos 0U                  // 13:0 maximum segment size
#define ETH_DMACCR_MSS (0x3FFFU << ETH_DMACCR_MSS_Pos)
#define ETH_DMACCR_PBLX8 (1U << 16)
#define ETH_DMACCR_DSL_Pos 18U                 // 20:18 skip between descriptors
#define ETH_DMACCR_DSL (7U << ETH_DMACCR_DSL_Pos)
// DMACTXCR
#define ETH_DMACTXCR_ST (1U << 0)              // start transmission
#define ETH_DMACTXCR_OSF (1U << 4)             // operate on second packet
#define ETH_DMACTXCR_TSE (1U << 12)            // TCP segmentation
#define ETH_DMACTXCR_TXPBL_Pos 16U             // 21:16 transmit burst length
#define ETH_DMACTXCR_TXPBL (0x3FU << ETH_DMACTXCR_TXPBL_Pos)
// DMACRXCR
#define ETH_DMACRXCR_SR (1U << 0)              // start receive
#define ETH_DMACRXCR_RBSZ_Pos 1U               // 14:1 receive buffer size in bytes
#define ETH_DMACRXCR_RBSZ (0x3FFFU << ETH_DMACRXCR_RBSZ_Pos)
#define ETH_DMACRXCR_RXPBL_Pos 16U             // 21:16 receive burst length
#define ETH_DMACRXCR_RXPBL (0x3FU << ETH_DMACRXCR_RXPBL_Pos)
#define ETH_DMACRXCR_RPF (1U << 31)            // flush the receive packet on a missing buffer
// DMACTXRLR, DMACRXRLR
#define ETH_DMACTXRLR_TDRL (0x3FFU << 0)
#define ETH_DMACRXRLR_RDRL (0x3FFU << 0)

// DMACSR (write 1 to clear) and DMACIER (same positions up to 15)
#define ETH_DMACSR_TI (1U << 0)                // transmit complete (IOC descriptor)
#define ETH_DMACSR_TPS (1U << 1)               // transmit process stopped
#define ETH_DMACSR_TBU (1U << 2)               // transmit buffer unavailable
#define ETH_DMACSR_RI (1U << 6)                // receive complete
#define ETH_DMACSR_RBU (1U << 7)               // receive buffer unavailable
#define ETH_DMACSR_RPS (1U << 8)               // receive process stopped
#define ETH_DMACSR_RWT (1U << 9)               // receive watchdog time-out
#define ETH_DMACSR_ETI (1U << 10)              // early transmit
#define ETH_DMACSR_ERI (1U << 11)              // early receive
#define ETH_DMACSR_FBE (1U << 12)              // fatal bus error
#define ETH_DMACSR_CDE (1U << 13)              // context descriptor error
#define ETH_DMACSR_AIS (1U << 14)              // abnormal interrupt summary
#define ETH_DMACSR_NIS (1U << 15)              // normal interrupt summary
#define ETH_DMACSR_TEB_Pos 16U                 // 18:16 transmit DMA error bits
#define ETH_DMACSR_TEB (7U << ETH_DMACSR_TEB_Pos)
#define ETH_DMACSR_REB_Pos 19U                 // 21:19 receive DMA error bits
#define ETH_DMACSR_REB (7U << ETH_DMACSR_REB_Pos)
#define ETH_DMACIER_TIE ETH_DMACSR_TI
#define ETH_DMACIER_TXSE ETH_DMACSR_TPS
#define ETH_DMACIER_TBUE ETH_DMACSR_TBU
#define ETH_DMACIER_RIE ETH_DMACSR_RI
#define ETH_DMACIER_RBUE ETH_DMACSR_RBU
#define ETH_DMACIER_RSE ETH_DMACSR_RPS
#define ETH_DMACIER_RWTE ETH_DMACSR_RWT
#define ETH_DMACIER_ETIE ETH_DMACSR_ETI
#define ETH_DMACIER_ERIE ETH_DMACSR_ERI
#define ETH_DMACIER_FBEE ETH_DMACSR_FBE
#define ETH_DMACIER_CDEE ETH_DMACSR_CDE
#define ETH_DMACIER_AIE ETH_DMACSR_AIS
#define ETH_DMACIER_NIE ETH_DMACSR_NIS

// MACMDIOAR, MACMDIODR
#define ETH_MACMDIOAR_MB (1U << 0)             // busy: set to start, cleared by the MAC when done
#define ETH_MACMDIOAR_C45E (1U << 1)
#define ETH_MACMDIOAR_GOC_Pos 2U                // 3:2 operation
#define ETH_MACMDIOAR_GOC (3U << ETH_MACMDIOAR_GOC_Pos)
#define ETH_MACMDIOAR_MOC_WR (1U << ETH_MACMDIOAR_GOC_Pos)
#define ETH_MACMDIOAR_MOC_RD (3U << ETH_MACMDIOAR_GOC_Pos)
#define ETH_MACMDIOAR_CR_Pos 8U                 // 11:8 MDC divider from HCLK
#define ETH_MACMDIOAR_CR (0xFU << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV42 (0x0U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV62 (0x1U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV16 (0x2U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV26 (0x3U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV102 (0x4U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_CR_DIV124 (0x5U << ETH_MACMDIOAR_CR_Pos)
#define ETH_MACMDIOAR_RDA_Pos 16U               // 20:16 PHY register
#define ETH_MACMDIOAR_RDA (0x1FU << ETH_MACMDIOAR_RDA_Pos)
#define ETH_MACMDIOAR_PA_Pos 21U                // 25:21 PHY address
#define ETH_MACMDIOAR_PA (0x1FU << ETH_MACMDIOAR_PA_Pos)
#define ETH_MACMDIODR_MD (0xFFFFU << 0)

// ---- Peripheral handles ---------------------------------------------------------------
#define RCC ((RCC_TypeDef*)RCC_BASE)
#define PWR ((PWR_TypeDef*)PWR_BASE)
#define FLASH ((FLASH_TypeDef*)FLASH_R_BASE)
#define SYSCFG ((SYSCFG_TypeDef*)SYSCFG_BASE)
#define EXTI ((EXTI_TypeDef*)EXTI_BASE)
#define GPIOA ((GPIO_TypeDef*)(GPIOA_BASE + 0 * GPIO_PORT_STRIDE))
#define GPIOB ((GPIO_TypeDef*)(GPIOA_BASE + 1 * GPIO_PORT_STRIDE))
#define GPIOC ((GPIO_TypeDef*)(GPIOA_BASE + 2 * GPIO_PORT_STRIDE))
#define GPIOD ((GPIO_TypeDef*)(GPIOA_BASE + 3 * GPIO_PORT_STRIDE))
#define GPIOE ((GPIO_TypeDef*)(GPIOA_BASE + 4 * GPIO_PORT_STRIDE))
#define GPIOF ((GPIO_TypeDef*)(GPIOA_BASE + 5 * GPIO_PORT_STRIDE))
#define GPIOG ((GPIO_TypeDef*)(GPIOA_BASE + 6 * GPIO_PORT_STRIDE))
#define GPIOH ((GPIO_TypeDef*)(GPIOA_BASE + 7 * GPIO_PORT_STRIDE))
#define GPIOI ((GPIO_TypeDef*)(GPIOA_BASE + 8 * GPIO_PORT_STRIDE))
#define USART1 ((USART_TypeDef*)USART1_BASE)
#define TIM6 ((TIM_TypeDef*)TIM6_BASE)
#define TIM7 ((TIM_TypeDef*)TIM7_BASE)
#define WWDG1 ((WWDG_TypeDef*)WWDG1_BASE)
#define QUADSPI ((QUADSPI_TypeDef*)QSPI_R_BASE)
#define SDMMC1 ((SDMMC_TypeDef*)SDMMC1_BASE)
#define MDMA ((MDMA_TypeDef*)MDMA_BASE)
#define MDMA_Channel0 ((MDMA_Channel_TypeDef*)MDMA_Channel0_BASE)
#define AXI_TARG7_FN_MOD (*(reg32*)AXI_TARG7_FN_MOD_ADDR)
