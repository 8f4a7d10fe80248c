// Clock tree: oscillators, PLLs, bus dividers, kernel clock selection.
#pragma once

#include "stm32h7xx_hal_def.h"

// Settings for PLL1, read by HAL_RCC_OscConfig. N, P, Q and R are real divider values stored minus
// one; M is stored as given.
typedef struct {
    uint32_t PLLState;   // RCC_PLL_NONE, RCC_PLL_OFF, RCC_PLL_ON
    // Written into the PLLSRC field shared by all PLLs, so it also sets PLL2's input. start_pll2
    // refuses to run when this is RCC_PLLSOURCE_NONE.
    uint32_t PLLSource;  // RCC_PLLSOURCE_x (shared by the three PLLs)
    uint32_t PLLM;       // reference divider 1 to 63
    uint32_t PLLN;       // multiplier 4 to 512
    uint32_t PLLP;       // output dividers 1 to 128
    uint32_t PLLQ;
    uint32_t PLLR;
    uint32_t PLLRGE;     // RCC_PLL1VCIRANGE_x
    uint32_t PLLVCOSEL;  // RCC_PLL1VCOWIDE or RCC_PLL1VCOMEDIUM
    // Shifted into the FRACN field; it takes effect when FRACEN is set after the write.
    uint32_t PLLFRACN;
} RCC_PLLInitTypeDef;

// HAL_RCC_OscConfig reads only OscillatorType, HSEState and PLL from this struct.
typedef struct {
    uint32_t OscillatorType;
    // One of RCC_HSE_OFF, RCC_HSE_ON or RCC_HSE_BYPASS. It is OR-ed directly into CR.
    uint32_t HSEState;
    uint32_t LSEState;
    uint32_t HSIState;
    uint32_t HSICalibrationValue;
    uint32_t LSIState;
    uint32_t HSI48State;
    uint32_t CSIState;
    uint32_t CSICalibrationValue;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

// ClockType is a mask of RCC_CLOCKTYPE_x bits; only the fields whose bit is set are applied. The
// divider fields hold values already placed at their register position, and each is written with
// MODIFY_REG into its prescaler field.
typedef struct {
    uint32_t ClockType;
    // A value from 0 to 3, written unshifted into SW and compared, shifted, against SWS.
    uint32_t SYSCLKSource;
    uint32_t SYSCLKDivider;
    uint32_t AHBCLKDivider;
    uint32_t APB3CLKDivider;
    uint32_t APB1CLKDivider;
    uint32_t APB2CLKDivider;
    uint32_t APB4CLKDivider;
} RCC_ClkInitTypeDef;

// Uses the same encoding as PLL1. start_pll2 always loads all of these fields but enables only the
// one output the kernel clock uses.
typedef struct {
    uint32_t PLL2M;
    uint32_t PLL2N;
    uint32_t PLL2P;
    uint32_t PLL2Q;
    uint32_t PLL2R;
    uint32_t PLL2RGE;     // RCC_PLL2VCIRANGE_x
    uint32_t PLL2VCOSEL;  // RCC_PLL2VCOWIDE or RCC_PLL2VCOMEDIUM
    uint32_t PLL2FRACN;
} RCC_PLL2InitTypeDef;

typedef struct {
    uint32_t PLL3M;
    uint32_t PLL3N;
    uint32_t PLL3P;
    uint32_t PLL3Q;
    uint32_t PLL3R;
    uint32_t PLL3RGE;
    uint32_t PLL3VCOSEL;
    uint32_t PLL3FRACN;
} RCC_PLL3InitTypeDef;

// For each RCC_PERIPHCLK_x bit set in PeriphClockSelection, the matching *ClockSelection value is
// written into its mux. PLL2 is programmed from the PLL2 field when QSPI, SDMMC, SAI1 or ADC
// selects it.
typedef struct {
    uint32_t PeriphClockSelection;  // mask of RCC_PERIPHCLK_x
    RCC_PLL2InitTypeDef PLL2;
    RCC_PLL3InitTypeDef PLL3;
    uint32_t QspiClockSelection;
    uint32_t SdmmcClockSelection;
    uint32_t Sai1ClockSelection;
    uint32_t Usart16ClockSelection;
    uint32_t I2c123ClockSelection;
    uint32_t AdcClockSelection;
} RCC_PeriphCLKInitTypeDef;

// Each oscillator has its own bit, so the types can be OR-ed together.
#define RCC_OSCILLATORTYPE_NONE 0x00U
#define RCC_OSCILLATORTYPE_HSE 0x01U
#define RCC_OSCILLATORTYPE_HSI 0x02U
#define RCC_OSCILLATORTYPE_LSE 0x04U
#define RCC_OSCILLATORTYPE_LSI 0x08U
#define RCC_OSCILLATORTYPE_CSI 0x10U
#define RCC_OSCILLATORTYPE_HSI48 0x20U

#define RCC_HSE_OFF 0x0U
#define RCC_HSE_ON RCC_CR_HSEON
// Bypass sets both bits; config_hse clears both before setting either.
#define RCC_HSE_BYPASS (RCC_CR_HSEBYP | RCC_CR_HSEON)

// RCC_PLL_NONE skips PLL1 entirely, and RCC_PLL_ON reprograms and starts it. RCC_PLL_OFF, and any
// other value, only stops it.
#define RCC_PLL_NONE 0x0U
#define RCC_PLL_OFF 0x1U
#define RCC_PLL_ON 0x2U

// Compared directly with the PLLSRC field after masking. RCC_PLLSOURCE_NONE makes pll_source_hz
// return 0.
#define RCC_PLLSOURCE_HSI 0x0U
#define RCC_PLLSOURCE_CSI 0x1U
#define RCC_PLLSOURCE_HSE 0x2U
#define RCC_PLLSOURCE_NONE 0x3U

// Pick the range that holds the PLL input after the M divider. For example, 25 MHz / M = 5 gives 5
// MHz, which is RCC_PLL1VCIRANGE_2.
#define RCC_PLL1VCIRANGE_0 (0U << 2)  // 1 to 2 MHz
#define RCC_PLL1VCIRANGE_1 (1U << 2)  // 2 to 4 MHz
#define RCC_PLL1VCIRANGE_2 (2U << 2)  // 4 to 8 MHz
#define RCC_PLL1VCIRANGE_3 (3U << 2)  // 8 to 16 MHz
#define RCC_PLL1VCOWIDE 0x0U
#define RCC_PLL1VCOMEDIUM RCC_PLLCFGR_PLL1VCOSEL
// The same four range codes, placed at PLL2's field position to match PLL2RGE.
#define RCC_PLL2VCIRANGE_0 (0U << 6)
#define RCC_PLL2VCIRANGE_1 (1U << 6)
#define RCC_PLL2VCIRANGE_2 (2U << 6)
#define RCC_PLL2VCIRANGE_3 (3U << 6)
#define RCC_PLL2VCOWIDE 0x0U
#define RCC_PLL2VCOMEDIUM RCC_PLLCFGR_PLL2VCOSEL

#define RCC_CLOCKTYPE_SYSCLK 0x01U
#define RCC_CLOCKTYPE_HCLK 0x02U
#define RCC_CLOCKTYPE_D1PCLK1 0x04U
#define RCC_CLOCKTYPE_PCLK1 0x08U
#define RCC_CLOCKTYPE_PCLK2 0x10U
#define RCC_CLOCKTYPE_D3PCLK1 0x20U

// These values match both the SW encoding and what __HAL_RCC_GET_SYSCLK_SOURCE returns, so the two
// can be compared directly.
#define RCC_SYSCLKSOURCE_HSI 0x0U
#define RCC_SYSCLKSOURCE_CSI 0x1U
#define RCC_SYSCLKSOURCE_HSE 0x2U
#define RCC_SYSCLKSOURCE_PLLCLK 0x3U

// The SYSCLK and APB codes are pre-shifted to their field positions. The HCLK codes are not,
// because HPRE sits at bit 0.
#define RCC_SYSCLK_DIV1 0x0U
#define RCC_SYSCLK_DIV2 (0x8U << RCC_D1CFGR_D1CPRE_Pos)
#define RCC_HCLK_DIV1 0x0U
#define RCC_HCLK_DIV2 0x8U
#define RCC_HCLK_DIV4 0x9U
#define RCC_APB3_DIV1 0x0U
#define RCC_APB3_DIV2 (0x4U << RCC_D1CFGR_D1PPRE_Pos)
#define RCC_APB1_DIV1 0x0U
#define RCC_APB1_DIV2 (0x4U << RCC_D2CFGR_D2PPRE1_Pos)
#define RCC_APB2_DIV1 0x0U
#define RCC_APB2_DIV2 (0x4U << RCC_D2CFGR_D2PPRE2_Pos)
#define RCC_APB4_DIV1 0x0U
#define RCC_APB4_DIV2 (0x4U << RCC_D3CFGR_D3PPRE_Pos)

// Kernel clock selection: one bit per peripheral group in PeriphClockSelection.
#define RCC_PERIPHCLK_USART16 0x00000001U
// These aliases share their group's bit, so selecting USART1 or I2C1 configures the whole group's
// mux.
#define RCC_PERIPHCLK_USART1 RCC_PERIPHCLK_USART16
#define RCC_PERIPHCLK_I2C123 0x00000008U
#define RCC_PERIPHCLK_I2C1 RCC_PERIPHCLK_I2C123
#define RCC_PERIPHCLK_SAI1 0x00000100U
#define RCC_PERIPHCLK_SDMMC 0x00010000U
#define RCC_PERIPHCLK_ADC 0x00080000U
#define RCC_PERIPHCLK_QSPI 0x02000000U

// Each mux value sits at its field position, and HAL_RCCEx_GetPeriphCLKFreq compares it after
// masking.
#define RCC_USART16CLKSOURCE_D2PCLK2 0x0U
#define RCC_USART16CLKSOURCE_PLL2 (1U << RCC_D2CCIP2R_USART16SEL_Pos)
#define RCC_USART16CLKSOURCE_PLL3 (2U << RCC_D2CCIP2R_USART16SEL_Pos)
#define RCC_USART16CLKSOURCE_HSI (3U << RCC_D2CCIP2R_USART16SEL_Pos)
#define RCC_USART16CLKSOURCE_CSI (4U << RCC_D2CCIP2R_USART16SEL_Pos)
#define RCC_QSPICLKSOURCE_D1HCLK 0x0U
#define RCC_QSPICLKSOURCE_PLL (1U << RCC_D1CCIPR_QSPISEL_Pos)
#define RCC_QSPICLKSOURCE_PLL2 (2U << RCC_D1CCIPR_QSPISEL_Pos)
#define RCC_QSPICLKSOURCE_CLKP (3U << RCC_D1CCIPR_QSPISEL_Pos)
#define RCC_SDMMCCLKSOURCE_PLL 0x0U
#define RCC_SDMMCCLKSOURCE_PLL2 RCC_D1CCIPR_SDMMCSEL
#define RCC_SAI1CLKSOURCE_PLL 0x0U
#define RCC_SAI1CLKSOURCE_PLL2 0x1U
#define RCC_I2C123CLKSOURCE_D2PCLK1 0x0U
// Because PLL2 is 0, a cleared ADCSEL field reads as the PLL2 choice.
#define RCC_ADCCLKSOURCE_PLL2 0x0U
#define RCC_ADCCLKSOURCE_PLL3 (1U << RCC_D3CCIPR_ADCSEL_Pos)
#define RCC_ADCCLKSOURCE_CLKP (2U << RCC_D3CCIPR_ADCSEL_Pos)

// Waits of the clock calls, in ms of the tick.
#define HSE_TIMEOUT_VALUE HSE_STARTUP_TIMEOUT
// Used with wait_for's strict test, this gives HAL_TIMEOUT only once more than 2 ticks have
// passed.
#define PLL_TIMEOUT_VALUE 2U
// The bound HAL_RCC_ClockConfig puts on waiting for SWS to follow SW.
#define CLOCKSWITCH_TIMEOUT_VALUE 5000U

// Sets a clock-enable bit and reads it back, so the clock is running before
// the next access to the peripheral it feeds.
static inline void rcc_clock_enable(reg32& enr, uint32_t bit)
{
    enr |= bit;
    // Declaring the readback volatile keeps the compiler from dropping the read.
    volatile uint32_t readback = enr;
    (void)readback;
}

// Every enable macro goes through rcc_clock_enable, so each one includes the readback.
#define __HAL_RCC_SYSCFG_CLK_ENABLE() rcc_clock_enable(RCC->APB4ENR, RCC_APB4ENR_SYSCFGEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIODEN)
#define __HAL_RCC_GPIOE_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOEEN)
#define __HAL_RCC_GPIOF_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOFEN)
#define __HAL_RCC_GPIOG_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOGEN)
#define __HAL_RCC_GPIOH_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOHEN)
#define __HAL_RCC_GPIOI_CLK_ENABLE() rcc_clock_enable(RCC->AHB4ENR, RCC_AHB4ENR_GPIOIEN)
#define __HAL_RCC_USART1_CLK_ENABLE() rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_USART1EN)
#define __HAL_RCC_SAI1_CLK_ENABLE() rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_SAI1EN)
#define __HAL_RCC_TIM6_CLK_ENABLE() rcc_clock_enable(RCC->APB1LENR, RCC_APB1LENR_TIM6EN)
#define __HAL_RCC_I2C1_CLK_ENABLE() rcc_clock_enable(RCC->APB1LENR, RCC_APB1LENR_I2C1EN)
#define __HAL_RCC_WWDG1_CLK_ENABLE() rcc_clock_enable(RCC->APB3ENR, RCC_APB3ENR_WWDG1EN)
#define __HAL_RCC_QSPI_CLK_ENABLE() rcc_clock_enable(RCC->AHB3ENR, RCC_AHB3ENR_QSPIEN)
#define __HAL_RCC_SDMMC1_CLK_ENABLE() rcc_clock_enable(RCC->AHB3ENR, RCC_AHB3ENR_SDMMC1EN)
#define __HAL_RCC_MDMA_CLK_ENABLE() rcc_clock_enable(RCC->AHB3ENR, RCC_AHB3ENR_MDMAEN)
#define __HAL_RCC_DMA1_CLK_ENABLE() rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_DMA1EN)
#define __HAL_RCC_ETH1MAC_CLK_ENABLE() rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_ETH1MACEN)
#define __HAL_RCC_ETH1TX_CLK_ENABLE() rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_ETH1TXEN)
#define __HAL_RCC_ETH1RX_CLK_ENABLE() rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_ETH1RXEN)
#define __HAL_RCC_D2SRAM3_CLK_ENABLE() rcc_clock_enable(RCC->AHB2ENR, RCC_AHB2ENR_D2SRAM3EN)
#define __HAL_RCC_ADC12_CLK_ENABLE() rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_ADC12EN)
#define __HAL_RCC_DAC12_CLK_ENABLE() rcc_clock_enable(RCC->APB1LENR, RCC_APB1LENR_DAC12EN)
#define __HAL_RCC_OPAMP_CLK_ENABLE() rcc_clock_enable(RCC->APB1HENR, RCC_APB1HENR_OPAMPEN)

// PLLSRC is shared by all PLLs, so this changes the input of every PLL at once.
#define __HAL_RCC_PLL_PLLSOURCE_CONFIG(src) MODIFY_REG(RCC->PLLCKSELR, RCC_PLLCKSELR_PLLSRC, (src))
// Reads SWS, the active source, shifted down so it compares with RCC_SYSCLKSOURCE_x.
#define __HAL_RCC_GET_SYSCLK_SOURCE() ((RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos)

#ifdef __cplusplus
extern "C" {
#endif

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
// FLatency is the flash wait-state count for the new clock. It is raised before the switch and
// lowered after it.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit);

// Frequencies computed from the registers, i.e. from the clock that really runs.
uint32_t HAL_RCC_GetSysClockFreq(void);
// HCLK is the core clock divided by HPRE, and each PCLK getter divides HCLK again by its own
// prescaler.
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
uint32_t HAL_RCC_GetD1PCLK1Freq(void);
uint32_t HAL_RCC_GetD3PCLK1Freq(void);
// Returns 0 for any peripheral or mux setting it does not compute.
uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk);

#ifdef __cplusplus
}
#endif
