/*
 * Builds the board's clock tree in three steps: PLL1 from HSE, the bus dividers, then the
 * variant's kernel clocks plus the console's USART1. A variant changes only PLL1's Q divider,
 * whether HSE is made the PLL source first, and its kernel-clock record, which may set up PLL2.
 * Every PLL here divides the 8 MHz HSE by 4, so each one takes in 2 MHz.
 */
#include "clock_config.h"

#include "image_hooks.h"

// An empty kernel record: only USART1's clock is selected.
const ClockTreeVariant kClockTreeBase = {false, 2, {}};

// QUADSPI runs from the 200 MHz AHB clock, so PLL2 is left off.
const ClockTreeVariant kClockTreeQuadSPI = {
    false, 2,
    {.PeriphClockSelection = RCC_PERIPHCLK_QSPI, .QspiClockSelection = RCC_QSPICLKSOURCE_D1HCLK}};

// 2 MHz × 88 = 176 MHz VCO, and P / 2 gives SAI1 88 MHz.
const ClockTreeVariant kClockTreeSAI = {
    true, 20,
    {.PeriphClockSelection = RCC_PERIPHCLK_I2C1 | RCC_PERIPHCLK_SAI1,
     .PLL2 = {.PLL2M = 4, .PLL2N = 88, .PLL2P = 2, .PLL2Q = 2, .PLL2R = 2,
              .PLL2RGE = RCC_PLL2VCIRANGE_1, .PLL2VCOSEL = RCC_PLL2VCOMEDIUM, .PLL2FRACN = 0},
     .Sai1ClockSelection = RCC_SAI1CLKSOURCE_PLL2,
     .I2c123ClockSelection = RCC_I2C123CLKSOURCE_D2PCLK1}};

// 2 MHz × 200 = 400 MHz VCO, and R / 4 gives SDMMC 100 MHz. PLL1 Q / 16 gives 50 MHz.
const ClockTreeVariant kClockTreeSDMMC = {
    true, 16,
    {.PeriphClockSelection = RCC_PERIPHCLK_SDMMC,
     .PLL2 = {.PLL2M = 4, .PLL2N = 200, .PLL2P = 2, .PLL2Q = 4, .PLL2R = 4,
              .PLL2RGE = RCC_PLL2VCIRANGE_1, .PLL2VCOSEL = RCC_PLL2VCOWIDE, .PLL2FRACN = 0},
     .SdmmcClockSelection = RCC_SDMMCCLKSOURCE_PLL2}};

// 2 MHz × 100 = 200 MHz VCO, and P / 4 gives the ADC 50 MHz.
const ClockTreeVariant kClockTreeOPAMP = {
    true, 2,
    {.PeriphClockSelection = RCC_PERIPHCLK_ADC,
     .PLL2 = {.PLL2M = 4, .PLL2N = 100, .PLL2P = 4, .PLL2Q = 4, .PLL2R = 2,
              .PLL2RGE = RCC_PLL2VCIRANGE_1, .PLL2VCOSEL = RCC_PLL2VCOWIDE, .PLL2FRACN = 0},
     .AdcClockSelection = RCC_ADCCLKSOURCE_PLL2}};

namespace {

// Each step fills its own record in a frame of its own, so that only one
// record is on the stack at a time: main's frame may already fill most of a
// 1 KB stack when the clock tree is set up.

[[gnu::noinline]] void configure_oscillators(const ClockTreeVariant& variant)
{
    // Zeroed, and only HSE is named, so HAL leaves the other oscillators as they are.
    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    RCC_OscInitStruct.HSEState = RCC_HSE_ON;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    RCC_OscInitStruct.PLL.PLLM = 4;
    // 2 MHz × 400 = 800 MHz VCO, and P / 2 gives the 400 MHz core.
    RCC_OscInitStruct.PLL.PLLN = 400;
    RCC_OscInitStruct.PLL.PLLP = 2;
    // 800 MHz / pll1_q, for example 2 gives 400 MHz.
    RCC_OscInitStruct.PLL.PLLQ = variant.pll1_q;
    RCC_OscInitStruct.PLL.PLLR = 2;
    RCC_OscInitStruct.PLL.PLLRGE = RCC_PLL1VCIRANGE_1;
    RCC_OscInitStruct.PLL.PLLVCOSEL = RCC_PLL1VCOWIDE;
    RCC_OscInitStruct.PLL.PLLFRACN = 0;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK) {
        Error_Handler();
    }
}

[[gnu::noinline]] void configure_buses()
{
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};
    RCC_ClkInitStruct.ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 |
                                  RCC_CLOCKTYPE_PCLK2 | RCC_CLOCKTYPE_D3PCLK1 | RCC_CLOCKTYPE_D1PCLK1;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    RCC_ClkInitStruct.SYSCLKDivider = RCC_SYSCLK_DIV1;
    // 400 / 2 = 200 MHz AHB. Each APB divider halves that to 100 MHz, the rate the watchdog
    // timings assume.
    RCC_ClkInitStruct.AHBCLKDivider = RCC_HCLK_DIV2;
    RCC_ClkInitStruct.APB3CLKDivider = RCC_APB3_DIV2;
    RCC_ClkInitStruct.APB1CLKDivider = RCC_APB1_DIV2;
    RCC_ClkInitStruct.APB2CLKDivider = RCC_APB2_DIV2;
    RCC_ClkInitStruct.APB4CLKDivider = RCC_APB4_DIV2;
    // Two flash wait states for the 200 MHz AHB.
    if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, 2) != HAL_OK) {
        Error_Handler();
    }
}

[[gnu::noinline]] void configure_kernel_clocks(const ClockTreeVariant& variant)
{
    // A copy, because the variant is const and USART1 is added to it.
    RCC_PeriphCLKInitTypeDef PeriphClkInitStruct = variant.kernel_clocks;
    // OR keeps the variant's own selections.
    PeriphClkInitStruct.PeriphClockSelection |= RCC_PERIPHCLK_USART1;
    PeriphClkInitStruct.Usart16ClockSelection = RCC_USART16CLKSOURCE_D2PCLK2;
    if (HAL_RCCEx_PeriphCLKConfig(&PeriphClkInitStruct) != HAL_OK) {
        Error_Handler();
    }
}

}  // namespace

void BoardClock_Config(const ClockTreeVariant& variant)
{
    // Supply configuration as it came out of reset, then scale 1 for 400 MHz.
    MODIFY_REG(PWR->CR3, PWR_CR3_SCUEN, 0);
    __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);
    // Deliberately unbounded: running on at 400 MHz with the regulator not
    // ready would be worse than not starting.
    while (!__HAL_PWR_GET_FLAG(PWR_FLAG_VOSRDY)) {
    }
    // The PLL source selection is shared by every PLL, and the PLL2 variants set this flag.
    if (variant.hse_feeds_plls_early) {
        __HAL_RCC_PLL_PLLSOURCE_CONFIG(RCC_PLLSOURCE_HSE);
    }
    configure_oscillators(variant);
    configure_buses();
    configure_kernel_clocks(variant);
}
