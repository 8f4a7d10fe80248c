// ADC driver: ADC1/ADC2 of the ADC12 pair.
#include "stm32h7xx_hal.h"

#include "system_stm32h7xx.h"

namespace {

// CR bits that software may only set (writing 0 has no effect, writing 1
// starts something): a read-modify-write must not write them back.
constexpr uint32_t kCrSetOnlyBits =
    ADC_CR_ADCAL | ADC_CR_JADSTP | ADC_CR_ADSTP | ADC_CR_JADSTART | ADC_CR_ADSTART | ADC_CR_ADDIS | ADC_CR_ADEN;

// Divisor for the regulator wait: the needed core cycles are turned into a count of ISR reads,
// each taken to cost about this many cycles.
constexpr uint32_t kAdcReadyCycles = 8U;  // core cycles one status read takes, roughly

// Set-only bits that read back as 1 (ADEN while enabled, ADSTART while converting) are dropped
// from the write, so among them only the bits passed in set are written as 1 and nothing else is
// restarted.
void cr_modify(ADC_TypeDef* adc, uint32_t clear, uint32_t set)
{
    adc->CR = (adc->CR & ~(kCrSetOnlyBits | clear)) | set;
}

// An ADC whose disable is still pending (ADEN and ADDIS both set) counts as not enabled.
bool is_enabled(const ADC_TypeDef* adc) { return (adc->CR & (ADC_CR_ADEN | ADC_CR_ADDIS)) == ADC_CR_ADEN; }
bool regular_running(const ADC_TypeDef* adc) { return (adc->CR & ADC_CR_ADSTART) != 0U; }

// Clear is applied before set, so a bit named in both ends up set.
void state_clear_set(ADC_HandleTypeDef* hadc, uint32_t clear, uint32_t set)
{
    hadc->State = (hadc->State & ~clear) | set;
}

// ORs into both fields, so earlier state and error bits are kept.
void mark_internal_error(ADC_HandleTypeDef* hadc)
{
    hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
    hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_INTERNAL;
}

// The regulator needs about 10 us; the wait is counted in status reads so
// that it scales with the core clock.
void wait_regulator_startup(ADC_TypeDef* adc)
{
    // At a 400 MHz core clock: 10 * 400 / 8 + 1 = 501 reads; the +1 keeps at least one read for
    // clocks under 8 MHz.
    const uint32_t reads = ADC_REGULATOR_STARTUP_US * (SystemCoreClock / 1000000U) / kAdcReadyCycles + 1U;
    for (uint32_t i = 0; i < reads; ++i) {
        (void)READ_REG(adc->ISR);
    }
}

// Enables the ADC and waits for ADRDY; ADEN is set again while waiting, as
// an enable written too soon after a disable can be lost.
HAL_StatusTypeDef enable(ADC_HandleTypeDef* hadc)
{
    ADC_TypeDef* adc = hadc->Instance;
    if (is_enabled(adc)) {
        return HAL_OK;
    }
    // Any control bit still set means a calibration, conversion or disable is in progress; that is
    // reported as an error rather than waited out.
    if ((adc->CR & (ADC_CR_ADCAL | ADC_CR_JADSTART | ADC_CR_ADSTART | ADC_CR_ADSTP | ADC_CR_JADSTP | ADC_CR_ADDIS |
                    ADC_CR_ADEN)) != 0U) {
        mark_internal_error(hadc);
        return HAL_ERROR;
    }
    // ADRDY is cleared by writing 1, so the loop below waits for a fresh ready and not one left
    // from an earlier enable.
    adc->ISR = ADC_ISR_ADRDY;
    cr_modify(adc, 0U, ADC_CR_ADEN);
    const uint32_t tickstart = HAL_GetTick();
    while ((adc->ISR & ADC_ISR_ADRDY) == 0U) {
        if ((adc->CR & ADC_CR_ADEN) == 0U) {
            cr_modify(adc, 0U, ADC_CR_ADEN);
        }
        // With the 1 ms tick the loop gives up once more than 2 ticks have passed; ADRDY is read
        // once more so a flag that came in just at the limit still counts as success.
        if ((HAL_GetTick() - tickstart) > ADC_ENABLE_TIMEOUT) {
            if ((adc->ISR & ADC_ISR_ADRDY) == 0U) {
                mark_internal_error(hadc);
                return HAL_ERROR;
            }
        }
    }
    return HAL_OK;
}

HAL_StatusTypeDef disable(ADC_HandleTypeDef* hadc)
{
    ADC_TypeDef* adc = hadc->Instance;
    if (!is_enabled(adc)) {
        return HAL_OK;
    }
    // Only an enabled ADC with no regular or injected conversion running can be disabled; no stop
    // is attempted here.
    if ((adc->CR & (ADC_CR_JADSTART | ADC_CR_ADSTART | ADC_CR_ADEN)) != ADC_CR_ADEN) {
        mark_internal_error(hadc);
        return HAL_ERROR;
    }
    cr_modify(adc, 0U, ADC_CR_ADDIS);
    adc->ISR = ADC_ISR_ADRDY;
    const uint32_t tickstart = HAL_GetTick();
    // Waits for ADEN to read 0, which marks the disable as finished.
    while ((adc->CR & ADC_CR_ADEN) != 0U) {
        if ((HAL_GetTick() - tickstart) > ADC_ENABLE_TIMEOUT && (adc->CR & ADC_CR_ADEN) != 0U) {
            mark_internal_error(hadc);
            return HAL_ERROR;
        }
    }
    return HAL_OK;
}

// The DMA callbacks below take Parent to point at the ADC handle that owns the DMA handle.
ADC_HandleTypeDef* owner(DMA_HandleTypeDef* hdma) { return static_cast<ADC_HandleTypeDef*>(hdma->Parent); }

// A full pass of the buffer. With continuous conversions or a circular
// buffer the group keeps converting, so the handle stays regular-busy.
void dma_pass_complete(DMA_HandleTypeDef* hdma)
{
    ADC_HandleTypeDef* hadc = owner(hdma);
    // An error recorded earlier diverts the pass to the error callback and skips the EOC flag and
    // the completion callback.
    if ((hadc->State & (HAL_ADC_STATE_ERROR_INTERNAL | HAL_ADC_STATE_ERROR_DMA)) != 0U) {
        HAL_ADC_ErrorCallback(hadc);
        return;
    }
    hadc->State = hadc->State | HAL_ADC_STATE_REG_EOC;
    const ADC_TypeDef* adc = hadc->Instance;
    // Example: CONT off, software start (EXTEN 0) and one-shot DMA (DMNGT 1) gives false, so the
    // handle goes back to READY before the callback runs.
    const bool keeps_converting = (adc->CFGR & ADC_CFGR_CONT) != 0U || (adc->CFGR & ADC_CFGR_EXTEN) != 0U ||
                                  (adc->CFGR & ADC_CFGR_DMNGT) == ADC_CONVERSIONDATA_DMA_CIRCULAR;
    if (!keeps_converting) {
        state_clear_set(hadc, HAL_ADC_STATE_REG_BUSY, HAL_ADC_STATE_READY);
    }
    HAL_ADC_ConvCpltCallback(hadc);
}

void dma_half_pass(DMA_HandleTypeDef* hdma) { HAL_ADC_ConvHalfCpltCallback(owner(hdma)); }

// Sets the DMA error in both State and ErrorCode, which also makes a later pass-complete go to the
// error callback.
void dma_error(DMA_HandleTypeDef* hdma)
{
    ADC_HandleTypeDef* hadc = owner(hdma);
    hadc->State = hadc->State | HAL_ADC_STATE_ERROR_DMA;
    hadc->ErrorCode = hadc->ErrorCode | HAL_ADC_ERROR_DMA;
    HAL_ADC_ErrorCallback(hadc);
}

// SQR1 holds L and ranks 1 to 4, then five ranks a register, 6 bits each.
reg32& sequence_register(ADC_TypeDef* adc, uint32_t rank, uint32_t& shift)
{
    // Rank 1 gives shift 6 in SQR1, as L sits in the lowest bits; rank 7 gives (7-5)%5=2, shift 12
    // in SQR2; rank 15 gives shift 0 in SQR4.
    if (rank <= 4U) {
        shift = 6U * rank;
        return adc->SQR1;
    }
    shift = 6U * ((rank - 5U) % 5U);
    return rank <= 9U ? adc->SQR2 : rank <= 14U ? adc->SQR3 : adc->SQR4;
}

}  // namespace

extern "C" {

// Weak defaults that do nothing; a strong definition elsewhere takes their place at link time.
__weak void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }
__weak void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }
__weak void HAL_ADC_ConvHalfCpltCallback(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }
__weak void HAL_ADC_ErrorCallback(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc)
{
    if (hadc == nullptr) {
        return HAL_ERROR;
    }
    // Low-level set-up runs only from the reset state; later calls keep ErrorCode and Lock.
    if (hadc->State == HAL_ADC_STATE_RESET) {
        HAL_ADC_MspInit(hadc);
        hadc->ErrorCode = HAL_ADC_ERROR_NONE;
        hadc->Lock = HAL_UNLOCKED;
    }
    ADC_TypeDef* adc = hadc->Instance;
    // Deep power-down must be left before the regulator can be switched on.
    if ((adc->CR & ADC_CR_DEEPPWD) != 0U) {
        cr_modify(adc, ADC_CR_DEEPPWD, 0U);
    }
    if ((adc->CR & ADC_CR_ADVREGEN) == 0U) {
        cr_modify(adc, 0U, ADC_CR_ADVREGEN);
        wait_regulator_startup(adc);
    }
    // Reads ADVREGEN back to confirm the regulator enable took effect.
    if ((adc->CR & ADC_CR_ADVREGEN) == 0U) {
        mark_internal_error(hadc);
        return HAL_ERROR;
    }
    // An internal error stays in State, so Init keeps failing until State is set back to
    // HAL_ADC_STATE_RESET.
    if (regular_running(adc) || (hadc->State & HAL_ADC_STATE_ERROR_INTERNAL) != 0U) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_INTERNAL;
        return HAL_ERROR;
    }
    state_clear_set(hadc, HAL_ADC_STATE_REG_BUSY, HAL_ADC_STATE_BUSY_INTERNAL);
    const ADC_InitTypeDef& init = hadc->Init;

    // The pair's clock is shared: it can only change while both are off.
    if (!is_enabled(ADC1) && !is_enabled(ADC2)) {
        MODIFY_REG(ADC12_COMMON->CCR, ADC_CCR_CKMODE | ADC_CCR_PRESC, init.ClockPrescaler);
    }
    uint32_t cfgr = init.Resolution | init.Overrun | (init.ContinuousConvMode == ENABLE ? ADC_CFGR_CONT : 0U) |
                    (init.LowPowerAutoWait == ENABLE ? ADC_CFGR_AUTDLY : 0U) |
                    (init.ConversionDataManagement & ADC_CFGR_DMNGT);
    if (init.DiscontinuousConvMode == ENABLE && init.NbrOfDiscConversion >= 1U) {
        // DISCNUM holds the count minus one: NbrOfDiscConversion 3 writes 2 at bit 17. A count of
        // 0 leaves discontinuous mode off.
        cfgr |= ADC_CFGR_DISCEN | (((init.NbrOfDiscConversion - 1U) << 17) & ADC_CFGR_DISCNUM);
    }
    // With software start EXTSEL and EXTEN stay 0, as ADC_SOFTWARE_START is not a trigger
    // selection.
    if (init.ExternalTrigConv != ADC_SOFTWARE_START) {
        cfgr |= (init.ExternalTrigConv & ADC_CFGR_EXTSEL) | (init.ExternalTrigConvEdge & ADC_CFGR_EXTEN);
    }
    MODIFY_REG(adc->CFGR,
               ADC_CFGR_RES | ADC_CFGR_OVRMOD | ADC_CFGR_CONT | ADC_CFGR_AUTDLY | ADC_CFGR_DMNGT | ADC_CFGR_DISCEN |
                   ADC_CFGR_DISCNUM | ADC_CFGR_EXTSEL | ADC_CFGR_EXTEN,
               cfgr);
    // Only the left shift comes from Init; ROVSE is cleared.
    MODIFY_REG(adc->CFGR2, ADC_CFGR2_ROVSE | ADC_CFGR2_LSHIFT, init.LeftBitShift & ADC_CFGR2_LSHIFT);
    cr_modify(adc, ADC_CR_BOOST, init.BoostMode == ENABLE ? ADC_CR_BOOST : 0U);
    // L is the sequence length minus one: 4 conversions write L=3; scan off or a count of 0 gives
    // a single conversion.
    const uint32_t length = init.ScanConvMode == ADC_SCAN_ENABLE && init.NbrOfConversion >= 1U
                                ? init.NbrOfConversion - 1U
                                : 0U;
    MODIFY_REG(adc->SQR1, ADC_SQR1_L, length & ADC_SQR1_L);

    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    state_clear_set(hadc, HAL_ADC_STATE_BUSY_INTERNAL, HAL_ADC_STATE_READY);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig)
{
    __HAL_LOCK(hadc);
    ADC_TypeDef* adc = hadc->Instance;
    // The channel number is masked to 5 bits, then anything above 19 or a rank outside 1 to 16 is
    // rejected as a configuration error.
    const uint32_t ch = sConfig->Channel & 0x1FU;
    if (regular_running(adc) || ch > 19U || sConfig->Rank < 1U || sConfig->Rank > 16U) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        __HAL_UNLOCK(hadc);
        return HAL_ERROR;
    }
    // The channel's preselection bit must be set for it to be converted.
    SET_BIT(adc->PCSEL, 1U << ch);
    uint32_t shift = 0U;
    reg32& sq = sequence_register(adc, sConfig->Rank, shift);
    MODIFY_REG(sq, 0x1FU << shift, ch << shift);
    // Ten 3-bit fields per register: channel 13 goes to SMPR2 at shift 9.
    reg32& smpr = ch < 10U ? adc->SMPR1 : adc->SMPR2;
    const uint32_t smp_shift = 3U * (ch % 10U);
    MODIFY_REG(smpr, 7U << smp_shift, (sConfig->SamplingTime & 7U) << smp_shift);
    // Offsets: only switching off the ones that name this channel is needed here.
    reg32* offsets[4] = {&adc->OFR1, &adc->OFR2, &adc->OFR3, &adc->OFR4};
    for (reg32* ofr : offsets) {
        if (((*ofr & ADC_OFR_CHANNEL) >> ADC_OFR_CHANNEL_Pos) == ch) {
            *ofr = 0U;
        }
    }
    // DIFSEL is written only while the ADC is off; on an enabled ADC the earlier single or
    // differential setting stays.
    if (!is_enabled(adc)) {
        if (sConfig->SingleDiff == ADC_DIFFERENTIAL_ENDED) {
            SET_BIT(adc->DIFSEL, 1U << ch);
        } else {
            CLEAR_BIT(adc->DIFSEL, 1U << ch);
        }
    }
    __HAL_UNLOCK(hadc);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADCEx_MultiModeConfigChannel(ADC_HandleTypeDef* hadc, ADC_MultiModeTypeDef* multimode)
{
    __HAL_LOCK(hadc);
    // The pair's shared settings are taken only through the ADC1 handle, and only while neither
    // ADC converts.
    if (hadc->Instance != ADC1 || regular_running(ADC1) || regular_running(ADC2)) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        __HAL_UNLOCK(hadc);
        return HAL_ERROR;
    }
    MODIFY_REG(ADC12_COMMON->CCR, ADC_CCR_DAMDF,
               multimode->Mode == ADC_MODE_INDEPENDENT ? 0U : (multimode->DualModeData & ADC_CCR_DAMDF));
    // DUAL and DELAY change only with both ADCs off; independent mode writes 0 to DUAL, DELAY and
    // DAMDF.
    if (!is_enabled(ADC1) && !is_enabled(ADC2)) {
        const uint32_t dual = multimode->Mode == ADC_MODE_INDEPENDENT
                                  ? 0U
                                  : (multimode->Mode & ADC_CCR_DUAL) | (multimode->TwoSamplingDelay & ADC_CCR_DELAY);
        MODIFY_REG(ADC12_COMMON->CCR, ADC_CCR_DUAL | ADC_CCR_DELAY, dual);
    }
    __HAL_UNLOCK(hadc);
    return HAL_OK;
}

// The calibration flag is polled a fixed number of times rather than against
// the tick, so the bound holds even where the tick stands still.
HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc, uint32_t CalibrationMode, uint32_t SingleDiff)
{
    __HAL_LOCK(hadc);
    // Calibration needs a disabled ADC; a running conversion makes the disable, and so the
    // calibration, fail.
    if (disable(hadc) != HAL_OK) {
        __HAL_UNLOCK(hadc);
        return HAL_ERROR;
    }
    ADC_TypeDef* adc = hadc->Instance;
    // Not ready while calibrating, and not after a calibration that failed.
    state_clear_set(hadc, HAL_ADC_STATE_REG_BUSY | HAL_ADC_STATE_READY, HAL_ADC_STATE_BUSY_INTERNAL);
    // The mode bits are written before, and apart from, the ADCAL start.
    cr_modify(adc, ADC_CR_ADCALDIF | ADC_CR_ADCALLIN,
              (SingleDiff == ADC_DIFFERENTIAL_ENDED ? ADC_CR_ADCALDIF : 0U) | (CalibrationMode & ADC_CR_ADCALLIN));
    cr_modify(adc, 0U, ADC_CR_ADCAL);
    uint32_t polls = 0U;
    while ((adc->CR & ADC_CR_ADCAL) != 0U) {
        // After 64000 polls with ADCAL still set the handle is left with ERROR_INTERNAL and
        // without READY.
        if (++polls >= ADC_CALIBRATION_POLLS) {
            state_clear_set(hadc, HAL_ADC_STATE_BUSY_INTERNAL, HAL_ADC_STATE_ERROR_INTERNAL);
            __HAL_UNLOCK(hadc);
            return HAL_ERROR;
        }
    }
    state_clear_set(hadc, HAL_ADC_STATE_BUSY_INTERNAL, HAL_ADC_STATE_READY);
    __HAL_UNLOCK(hadc);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef* hadc, uint32_t* pData, uint32_t Length)
{
    ADC_TypeDef* adc = hadc->Instance;
    // Checked before taking the lock, so a running conversion returns HAL_BUSY with State
    // untouched.
    if (regular_running(adc)) {
        return HAL_BUSY;
    }
    __HAL_LOCK(hadc);
    // ADC2 runs on its own only while the pair is not in a dual mode.
    if (adc == ADC2 && (ADC12_COMMON->CCR & ADC_CCR_DUAL) != 0U) {
        hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
        __HAL_UNLOCK(hadc);
        return HAL_ERROR;
    }
    if (enable(hadc) != HAL_OK) {
        __HAL_UNLOCK(hadc);
        return HAL_ERROR;
    }
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    // READY and any EOC or OVR left from a previous run are cleared; only REG_BUSY marks the new
    // run.
    state_clear_set(hadc, HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_REG_OVR,
                    HAL_ADC_STATE_REG_BUSY);
    DMA_HandleTypeDef* hdma = hadc->DMA_Handle;
    // The callbacks are hooked before the DMA starts, so the first half or full pass already
    // reaches this driver.
    hdma->XferCpltCallback = dma_pass_complete;
    hdma->XferHalfCpltCallback = dma_half_pass;
    hdma->XferErrorCallback = dma_error;
    // Clears stale EOC, EOS and OVR flags so the new run does not start with an old overrun.
    adc->ISR = ADC_ISR_EOC | ADC_ISR_EOS | ADC_ISR_OVR;
    __HAL_UNLOCK(hadc);
    SET_BIT(adc->IER, ADC_IER_OVRIE);
    (void)HAL_DMA_Start_IT(hdma, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&adc->DR)),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pData)), Length);
    // ADSTART is set last, once the DMA is armed, so the first result already has a destination.
    cr_modify(adc, 0U, ADC_CR_ADSTART);
    return HAL_OK;
}

// State is a set of HAL_ADC_STATE_ bits, so callers test it with masks rather than by equality.
uint32_t HAL_ADC_GetState(const ADC_HandleTypeDef* hadc) { return hadc->State; }

uint32_t HAL_ADC_GetError(const ADC_HandleTypeDef* hadc) { return hadc->ErrorCode; }

}  // extern "C"
