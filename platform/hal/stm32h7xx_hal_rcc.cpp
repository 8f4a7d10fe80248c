// Clock tree set-up at register level, with the waits and results the board
// bring-up relies on.
#include "stm32h7xx_hal.h"

#include "clock_tree.h"
#include "system_stm32h7xx.h"

namespace {

enum class Pll { One, Two };
enum PllOutput : uint32_t { kOutP = 0, kOutQ = 1, kOutR = 2 };

// Polls until (reg & mask) == want or timeout_ms ticks have passed.
HAL_StatusTypeDef wait_for(reg32& reg, uint32_t mask, uint32_t want, uint32_t timeout_ms)
{
    // The tick difference is unsigned, so it stays correct when HAL_GetTick() wraps. The test is
    // strict: with timeout_ms = 2, HAL_TIMEOUT comes only after the difference reaches 3. The loop
    // ends on timeout only while the tick keeps advancing.
    const uint32_t start = HAL_GetTick();
    while ((reg & mask) != want) {
        if ((HAL_GetTick() - start) > timeout_ms) {
            return HAL_TIMEOUT;
        }
    }
    return HAL_OK;
}

uint32_t pll_source_hz()
{
    // PLLSRC is one field shared by all PLLs, so PLL1 and PLL2 always have the same input.
    // RCC_PLLSOURCE_NONE lands in the default branch and yields 0, which makes every PLL frequency
    // derived from it 0.
    switch (RCC->PLLCKSELR & RCC_PLLCKSELR_PLLSRC) {
    // The HSI frequency is not fixed: clock_tree::hsi_hz derives it from the CR value passed in.
    case RCC_PLLSOURCE_HSI: return clock_tree::hsi_hz(RCC->CR);
    case RCC_PLLSOURCE_CSI: return clock_tree::kCsiHz;
    case RCC_PLLSOURCE_HSE: return HSE_VALUE;
    default: return 0U;
    }
}

uint32_t pll_hz(Pll pll, PllOutput out)
{
    // The registers are read once, so every field used in the calculation comes from the same
    // read.
    const uint32_t cksel = RCC->PLLCKSELR;
    const uint32_t cfgr = RCC->PLLCFGR;
    const bool one = (pll == Pll::One);
    // DIVM is passed exactly as stored, because the config functions write M without the minus-one
    // encoding they use for N, P, Q and R.
    const uint32_t divm = one ? (cksel & RCC_PLLCKSELR_DIVM1) >> RCC_PLLCKSELR_DIVM1_Pos
                              : (cksel & RCC_PLLCKSELR_DIVM2) >> RCC_PLLCKSELR_DIVM2_Pos;
    const uint32_t divr = one ? RCC->PLL1DIVR : RCC->PLL2DIVR;
    const uint32_t fracr = one ? RCC->PLL1FRACR : RCC->PLL2FRACR;
    // The FRACN value only counts when this PLL's FRACEN bit is set; the flag goes to
    // clock_tree::pll_output_hz with it.
    const bool frac_en = (cfgr & (one ? RCC_PLLCFGR_PLL1FRACEN : RCC_PLLCFGR_PLL2FRACEN)) != 0U;
    // The table is indexed by PllOutput, so its order must stay P, Q, R. Each output divider is a
    // 7-bit field and is passed in register encoding. For example, PLLP = 2 is stored and passed
    // as 1.
    const uint32_t out_pos[3] = {RCC_PLLDIVR_P_Pos, RCC_PLLDIVR_Q_Pos, RCC_PLLDIVR_R_Pos};
    return clock_tree::pll_output_hz(pll_source_hz(), divm, divr & RCC_PLLDIVR_N,
                                     (fracr & RCC_PLLFRACR_FRACN) >> RCC_PLLFRACR_FRACN_Pos, frac_en,
                                     (divr >> out_pos[out]) & 0x7FU);
}

uint32_t core_hz()
{
    // D1CPRE is shifted down to a code, and clock_tree::ahb_divider turns that code into the
    // divisor applied to the system clock.
    const uint32_t d1cpre = (RCC->D1CFGR & RCC_D1CFGR_D1CPRE) >> RCC_D1CFGR_D1CPRE_Pos;
    return HAL_RCC_GetSysClockFreq() / clock_tree::ahb_divider(d1cpre);
}

// Programs and starts PLL2 with only the output that the kernel clock uses.
HAL_StatusTypeDef start_pll2(const RCC_PLL2InitTypeDef& cfg, PllOutput out)
{
    // PLL2 has no input of its own; it uses the source that HAL_RCC_OscConfig set for PLL1.
    if ((RCC->PLLCKSELR & RCC_PLLCKSELR_PLLSRC) == RCC_PLLSOURCE_NONE) {
        return HAL_ERROR;
    }
    // The dividers are written only after PLL2RDY has dropped. A timeout here returns with PLL2
    // switched off.
    CLEAR_BIT(RCC->CR, RCC_CR_PLL2ON);
    if (wait_for(RCC->CR, RCC_CR_PLL2RDY, 0U, PLL_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    MODIFY_REG(RCC->PLLCKSELR, RCC_PLLCKSELR_DIVM2, cfg.PLL2M << RCC_PLLCKSELR_DIVM2_Pos);
    // N, P, Q and R are stored minus one, while M (written just above) is stored as given. For
    // example, PLL2N = 400 stores 399.
    RCC->PLL2DIVR = ((cfg.PLL2N - 1U) << RCC_PLLDIVR_N_Pos) | ((cfg.PLL2P - 1U) << RCC_PLLDIVR_P_Pos) |
                    ((cfg.PLL2Q - 1U) << RCC_PLLDIVR_Q_Pos) | ((cfg.PLL2R - 1U) << RCC_PLLDIVR_R_Pos);
    MODIFY_REG(RCC->PLLCFGR, RCC_PLLCFGR_PLL2RGE | RCC_PLLCFGR_PLL2VCOSEL, cfg.PLL2RGE | cfg.PLL2VCOSEL);
    // FRACEN is cleared before FRACR is written and set again afterwards, so the new fractional
    // value is loaded when the bit is set.
    CLEAR_BIT(RCC->PLLCFGR, RCC_PLLCFGR_PLL2FRACEN);
    RCC->PLL2FRACR = cfg.PLL2FRACN << RCC_PLLFRACR_FRACN_Pos;
    SET_BIT(RCC->PLLCFGR, RCC_PLLCFGR_PLL2FRACEN);
    const uint32_t enables[3] = {RCC_PLLCFGR_DIVP2EN, RCC_PLLCFGR_DIVQ2EN, RCC_PLLCFGR_DIVR2EN};
    // MODIFY_REG clears the other two enables, so after each call only the requested PLL2 output
    // is enabled.
    MODIFY_REG(RCC->PLLCFGR, RCC_PLLCFGR_DIVP2EN | RCC_PLLCFGR_DIVQ2EN | RCC_PLLCFGR_DIVR2EN, enables[out]);
    SET_BIT(RCC->CR, RCC_CR_PLL2ON);
    return wait_for(RCC->CR, RCC_CR_PLL2RDY, RCC_CR_PLL2RDY, PLL_TIMEOUT_VALUE);
}

HAL_StatusTypeDef config_hse(uint32_t state)
{
    const uint32_t sws = __HAL_RCC_GET_SYSCLK_SOURCE();
    // HSE counts as in use when it drives SYSCLK directly, or through PLL1 while PLL1 is the
    // system clock.
    const bool hse_feeds_sysclk = sws == RCC_SYSCLKSOURCE_HSE ||
        (sws == RCC_SYSCLKSOURCE_PLLCLK && (RCC->PLLCKSELR & RCC_PLLCKSELR_PLLSRC) == RCC_PLLSOURCE_HSE);
    // When HSE is in use, any state other than off returns HAL_OK without writing CR. A change
    // from ON to BYPASS therefore does not take effect here.
    if (hse_feeds_sysclk) {
        // The running system clock cannot lose its oscillator.
        return (state == RCC_HSE_OFF) ? HAL_ERROR : HAL_OK;
    }
    // HSEON and HSEBYP are both cleared before the new bits are set, so no old bypass setting
    // survives. RCC_HSE_OFF sets nothing at all.
    CLEAR_BIT(RCC->CR, RCC_CR_HSEON);
    CLEAR_BIT(RCC->CR, RCC_CR_HSEBYP);
    SET_BIT(RCC->CR, state);
    const uint32_t want = (state == RCC_HSE_OFF) ? 0U : RCC_CR_HSERDY;
    return wait_for(RCC->CR, RCC_CR_HSERDY, want, HSE_TIMEOUT_VALUE);
}

HAL_StatusTypeDef config_pll1(const RCC_PLLInitTypeDef& pll)
{
    // RCC_PLL_NONE leaves PLL1 exactly as it is. Any other value first stops PLL1. After that,
    // every value except RCC_PLL_ON returns once the ready flag has dropped.
    if (pll.PLLState == RCC_PLL_NONE) {
        return HAL_OK;
    }
    // The refusal also covers RCC_PLL_OFF: PLL1 can't be stopped while it clocks the core.
    if (__HAL_RCC_GET_SYSCLK_SOURCE() == RCC_SYSCLKSOURCE_PLLCLK) {
        return HAL_ERROR;  // never reprogram the PLL the core runs from
    }
    CLEAR_BIT(RCC->CR, RCC_CR_PLL1ON);
    if (wait_for(RCC->CR, RCC_CR_PLL1RDY, 0U, PLL_TIMEOUT_VALUE) != HAL_OK) {
        return HAL_TIMEOUT;
    }
    if (pll.PLLState != RCC_PLL_ON) {
        return HAL_OK;
    }
    // Writing PLLSRC here also changes the input of PLL2.
    MODIFY_REG(RCC->PLLCKSELR, RCC_PLLCKSELR_PLLSRC | RCC_PLLCKSELR_DIVM1,
               pll.PLLSource | (pll.PLLM << RCC_PLLCKSELR_DIVM1_Pos));
    RCC->PLL1DIVR = ((pll.PLLN - 1U) << RCC_PLLDIVR_N_Pos) | ((pll.PLLP - 1U) << RCC_PLLDIVR_P_Pos) |
                    ((pll.PLLQ - 1U) << RCC_PLLDIVR_Q_Pos) | ((pll.PLLR - 1U) << RCC_PLLDIVR_R_Pos);
    CLEAR_BIT(RCC->PLLCFGR, RCC_PLLCFGR_PLL1FRACEN);
    RCC->PLL1FRACR = pll.PLLFRACN << RCC_PLLFRACR_FRACN_Pos;
    MODIFY_REG(RCC->PLLCFGR, RCC_PLLCFGR_PLL1RGE | RCC_PLLCFGR_PLL1VCOSEL, pll.PLLRGE | pll.PLLVCOSEL);
    // All three PLL1 outputs are enabled, unlike PLL2, where only one output runs.
    SET_BIT(RCC->PLLCFGR, RCC_PLLCFGR_DIVP1EN | RCC_PLLCFGR_DIVQ1EN | RCC_PLLCFGR_DIVR1EN);
    // FRACEN is set last, after FRACR, so the fractional value is loaded before the PLL starts.
    SET_BIT(RCC->PLLCFGR, RCC_PLLCFGR_PLL1FRACEN);
    SET_BIT(RCC->CR, RCC_CR_PLL1ON);
    return wait_for(RCC->CR, RCC_CR_PLL1RDY, RCC_CR_PLL1RDY, PLL_TIMEOUT_VALUE);
}

bool sysclk_source_ready(uint32_t source)
{
    const uint32_t cr = RCC->CR;
    switch (source) {
    case RCC_SYSCLKSOURCE_HSE: return (cr & RCC_CR_HSERDY) != 0U;
    case RCC_SYSCLKSOURCE_PLLCLK: return (cr & RCC_CR_PLL1RDY) != 0U;
    case RCC_SYSCLKSOURCE_CSI: return (cr & RCC_CR_CSIRDY) != 0U;
    // The default branch covers RCC_SYSCLKSOURCE_HSI and every unlisted value, so an unknown
    // source is judged by HSIRDY.
    default: return (cr & RCC_CR_HSIRDY) != 0U;
    }
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct)
{
    if (RCC_OscInitStruct == nullptr) {
        return HAL_ERROR;
    }
    // Of OscillatorType, only the HSE bit is tested. The HSI, LSE, LSI, CSI and HSI48 requests and
    // their fields are not acted on here.
    if ((RCC_OscInitStruct->OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0U) {
        // An HSE failure returns before PLL1 is touched, so PLL1 is never started on an HSE that
        // did not become ready.
        const HAL_StatusTypeDef st = config_hse(RCC_OscInitStruct->HSEState);
        if (st != HAL_OK) {
            return st;
        }
    }
    return config_pll1(RCC_OscInitStruct->PLL);
}

// Raises the flash latency and sets the core and AHB dividers before the
// switch, so the flash is never read too fast; the APB dividers follow the
// switch. The tick is re-armed for the new core clock.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency)
{
    if (RCC_ClkInitStruct == nullptr) {
        return HAL_ERROR;
    }
    const RCC_ClkInitTypeDef& c = *RCC_ClkInitStruct;
    // The flash latency is raised before any clock change and read back to confirm it, so the
    // flash is never read with too few wait states.
    if (FLatency > __HAL_FLASH_GET_LATENCY()) {
        __HAL_FLASH_SET_LATENCY(FLatency);
        if (__HAL_FLASH_GET_LATENCY() != FLatency) {
            return HAL_ERROR;
        }
    }
    if ((c.ClockType & RCC_CLOCKTYPE_HCLK) != 0U) {
        MODIFY_REG(RCC->D1CFGR, RCC_D1CFGR_HPRE, c.AHBCLKDivider);
    }
    if ((c.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0U) {
        // D1CPRE is written before the readiness check, so an HAL_ERROR return leaves the new
        // divider in place on the old source.
        MODIFY_REG(RCC->D1CFGR, RCC_D1CFGR_D1CPRE, c.SYSCLKDivider);
        if (!sysclk_source_ready(c.SYSCLKSource)) {
            return HAL_ERROR;
        }
        MODIFY_REG(RCC->CFGR, RCC_CFGR_SW, c.SYSCLKSource);
        // SYSCLKSource is written unshifted into SW, then shifted to the position of the SWS
        // field. The loop waits until the hardware reports the new source, not just the request.
        if (wait_for(RCC->CFGR, RCC_CFGR_SWS, c.SYSCLKSource << RCC_CFGR_SWS_Pos, CLOCKSWITCH_TIMEOUT_VALUE) !=
            HAL_OK) {
            return HAL_TIMEOUT;
        }
    }
    // The latency is lowered only after the switch has finished.
    if (FLatency < __HAL_FLASH_GET_LATENCY()) {
        __HAL_FLASH_SET_LATENCY(FLatency);
        if (__HAL_FLASH_GET_LATENCY() != FLatency) {
            return HAL_ERROR;
        }
    }
    if ((c.ClockType & RCC_CLOCKTYPE_D1PCLK1) != 0U) {
        MODIFY_REG(RCC->D1CFGR, RCC_D1CFGR_D1PPRE, c.APB3CLKDivider);
    }
    if ((c.ClockType & RCC_CLOCKTYPE_PCLK1) != 0U) {
        MODIFY_REG(RCC->D2CFGR, RCC_D2CFGR_D2PPRE1, c.APB1CLKDivider);
    }
    if ((c.ClockType & RCC_CLOCKTYPE_PCLK2) != 0U) {
        MODIFY_REG(RCC->D2CFGR, RCC_D2CFGR_D2PPRE2, c.APB2CLKDivider);
    }
    if ((c.ClockType & RCC_CLOCKTYPE_D3PCLK1) != 0U) {
        MODIFY_REG(RCC->D3CFGR, RCC_D3CFGR_D3PPRE, c.APB4CLKDivider);
    }
    // SystemCoreClock must hold the new core frequency before HAL_InitTick, which sets the tick
    // period from it.
    SystemCoreClock = core_hz();
    return HAL_InitTick(uwTickPrio);
}

HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit)
{
    if (PeriphClkInit == nullptr) {
        return HAL_ERROR;
    }
    const RCC_PeriphCLKInitTypeDef& p = *PeriphClkInit;
    const uint32_t sel = p.PeriphClockSelection;
    HAL_StatusTypeDef status = HAL_OK;
    // Once a PLL2 start fails, later requests skip it, so status keeps the first failure. The mux
    // writes still happen. Each successful call restarts PLL2 with only its own output enabled.
    auto use_pll2 = [&](PllOutput out) {
        if (status == HAL_OK) {
            status = start_pll2(p.PLL2, out);
        }
    };
    if ((sel & RCC_PERIPHCLK_QSPI) != 0U) {
        if (p.QspiClockSelection == RCC_QSPICLKSOURCE_PLL2) {
            // QSPI and SDMMC take PLL2's R output; SAI1 and the ADC take its P output.
            use_pll2(kOutR);
        }
        MODIFY_REG(RCC->D1CCIPR, RCC_D1CCIPR_QSPISEL, p.QspiClockSelection);
    }
    if ((sel & RCC_PERIPHCLK_SDMMC) != 0U) {
        if (p.SdmmcClockSelection == RCC_SDMMCCLKSOURCE_PLL2) {
            use_pll2(kOutR);
        }
        MODIFY_REG(RCC->D1CCIPR, RCC_D1CCIPR_SDMMCSEL, p.SdmmcClockSelection);
    }
    if ((sel & RCC_PERIPHCLK_SAI1) != 0U) {
        if (p.Sai1ClockSelection == RCC_SAI1CLKSOURCE_PLL2) {
            use_pll2(kOutP);
        }
        MODIFY_REG(RCC->D2CCIP1R, RCC_D2CCIP1R_SAI1SEL, p.Sai1ClockSelection);
    }
    // USART16 and I2C123 only get their mux set. PLL2 is not started for them, even when a mux
    // value selects it.
    if ((sel & RCC_PERIPHCLK_USART16) != 0U) {
        MODIFY_REG(RCC->D2CCIP2R, RCC_D2CCIP2R_USART16SEL, p.Usart16ClockSelection);
    }
    if ((sel & RCC_PERIPHCLK_I2C123) != 0U) {
        MODIFY_REG(RCC->D2CCIP2R, RCC_D2CCIP2R_I2C123SEL, p.I2c123ClockSelection);
    }
    if ((sel & RCC_PERIPHCLK_ADC) != 0U) {
        if (p.AdcClockSelection == RCC_ADCCLKSOURCE_PLL2) {
            use_pll2(kOutP);
        }
        MODIFY_REG(RCC->D3CCIPR, RCC_D3CCIPR_ADCSEL, p.AdcClockSelection);
    }
    return status;
}

uint32_t HAL_RCC_GetSysClockFreq(void)
{
    // The switch reads SWS, the source that actually runs, which can differ from a requested SW
    // value.
    switch (__HAL_RCC_GET_SYSCLK_SOURCE()) {
    case RCC_SYSCLKSOURCE_CSI: return clock_tree::kCsiHz;
    case RCC_SYSCLKSOURCE_HSE: return HSE_VALUE;
    // The system clock comes from PLL1's P output.
    case RCC_SYSCLKSOURCE_PLLCLK: return pll_hz(Pll::One, kOutP);
    default: return clock_tree::hsi_hz(RCC->CR);
    }
}

uint32_t HAL_RCC_GetHCLKFreq(void)
{
    // HPRE sits at bit 0, so the masked value is already a code and needs no shift. This matches
    // the unshifted RCC_HCLK_DIVx values.
    return core_hz() / clock_tree::ahb_divider(RCC->D1CFGR & RCC_D1CFGR_HPRE);
}

uint32_t HAL_RCC_GetD1PCLK1Freq(void)
{
    // Each APB frequency is HCLK divided by the divisor that clock_tree::apb_divider gives for the
    // shifted prescaler code. The registers are read again on every call.
    return HAL_RCC_GetHCLKFreq() / clock_tree::apb_divider((RCC->D1CFGR & RCC_D1CFGR_D1PPRE) >> RCC_D1CFGR_D1PPRE_Pos);
}

uint32_t HAL_RCC_GetPCLK1Freq(void)
{
    return HAL_RCC_GetHCLKFreq() / clock_tree::apb_divider((RCC->D2CFGR & RCC_D2CFGR_D2PPRE1) >> RCC_D2CFGR_D2PPRE1_Pos);
}

uint32_t HAL_RCC_GetPCLK2Freq(void)
{
    return HAL_RCC_GetHCLKFreq() / clock_tree::apb_divider((RCC->D2CFGR & RCC_D2CFGR_D2PPRE2) >> RCC_D2CFGR_D2PPRE2_Pos);
}

uint32_t HAL_RCC_GetD3PCLK1Freq(void)
{
    return HAL_RCC_GetHCLKFreq() / clock_tree::apb_divider((RCC->D3CFGR & RCC_D3CFGR_D3PPRE) >> RCC_D3CFGR_D3PPRE_Pos);
}

uint32_t HAL_RCCEx_GetPeriphCLKFreq(uint32_t PeriphClk)
{
    // Peripherals not listed here, and mux values not handled below (such as PLL3 or CLKP), return
    // 0.
    switch (PeriphClk) {
    case RCC_PERIPHCLK_USART16:
        switch (RCC->D2CCIP2R & RCC_D2CCIP2R_USART16SEL) {
        case RCC_USART16CLKSOURCE_D2PCLK2: return HAL_RCC_GetPCLK2Freq();
        case RCC_USART16CLKSOURCE_PLL2: return pll_hz(Pll::Two, kOutQ);
        case RCC_USART16CLKSOURCE_HSI: return clock_tree::hsi_hz(RCC->CR);
        case RCC_USART16CLKSOURCE_CSI: return clock_tree::kCsiHz;
        default: return 0U;
        }
    case RCC_PERIPHCLK_QSPI:
        switch (RCC->D1CCIPR & RCC_D1CCIPR_QSPISEL) {
        case RCC_QSPICLKSOURCE_D1HCLK: return HAL_RCC_GetHCLKFreq();
        case RCC_QSPICLKSOURCE_PLL: return pll_hz(Pll::One, kOutQ);
        case RCC_QSPICLKSOURCE_PLL2: return pll_hz(Pll::Two, kOutR);
        default: return 0U;
        }
    case RCC_PERIPHCLK_SDMMC:
        // SDMMC has a single select bit: set means PLL2 R, clear means PLL1 Q.
        return (RCC->D1CCIPR & RCC_D1CCIPR_SDMMCSEL) ? pll_hz(Pll::Two, kOutR) : pll_hz(Pll::One, kOutQ);
    case RCC_PERIPHCLK_SAI1:
        switch (RCC->D2CCIP1R & RCC_D2CCIP1R_SAI1SEL) {
        case RCC_SAI1CLKSOURCE_PLL: return pll_hz(Pll::One, kOutQ);
        case RCC_SAI1CLKSOURCE_PLL2: return pll_hz(Pll::Two, kOutP);
        default: return 0U;
        }
    case RCC_PERIPHCLK_I2C123:
        // Only the PCLK1 choice is computed; any other I2C123 source returns 0.
        return (RCC->D2CCIP2R & RCC_D2CCIP2R_I2C123SEL) == RCC_I2C123CLKSOURCE_D2PCLK1 ? HAL_RCC_GetPCLK1Freq() : 0U;
    case RCC_PERIPHCLK_ADC:
        // Only the PLL2 P choice is computed; PLL3 and CLKP return 0.
        return (RCC->D3CCIPR & RCC_D3CCIPR_ADCSEL) == RCC_ADCCLKSOURCE_PLL2 ? pll_hz(Pll::Two, kOutP) : 0U;
    default:
        return 0U;
    }
}

}  // extern "C"
