// OPAMP driver.
#include "stm32h7xx_hal.h"

namespace {

// The CSR fields that Init and SelfCalibrate rewrite through MODIFY_REG; OPAEN and CALOUT lie
// outside it, so writing this mask never changes whether the amplifier is enabled.
constexpr uint32_t kModeFields = OPAMP_CSR_VPSEL | OPAMP_CSR_VMSEL | OPAMP_CSR_OPAHSM | OPAMP_CSR_PGGAIN |
                                 OPAMP_CSR_USERTRIM | OPAMP_CSR_FORCEVP | OPAMP_CSR_CALON | OPAMP_CSR_CALSEL;
constexpr uint32_t kTrimBits = 5U;

// Chooses by Init.PowerMode, not by CSR: high-speed trims live in HSOTR, normal ones in OTR.
reg32& trim_register(OPAMP_HandleTypeDef* hopamp)
{
    return hopamp->Init.PowerMode == OPAMP_POWERMODE_HIGHSPEED ? hopamp->Instance->HSOTR : hopamp->Instance->OTR;
}

// Rewrites the whole register: bits outside the two trim fields become zero, and out-of-range
// trims are cut by the masks rather than rejected.
void write_trims(reg32& otr, uint32_t trim_n, uint32_t trim_p)
{
    otr = (trim_n & OPAMP_OTR_TRIMOFFSETN) | ((trim_p << OPAMP_OTR_TRIMOFFSETP_Pos) & OPAMP_OTR_TRIMOFFSETP);
}

// Successive approximation over the 5-bit trim of one side: the comparator
// output stays high while the trim is below the point that cancels the
// offset, and the result is the first trim at which it drops.
uint32_t calibrate_side(OPAMP_HandleTypeDef* hopamp, uint32_t calsel, bool n_side, uint32_t other_trim)
{
    OPAMP_TypeDef* opamp = hopamp->Instance;
    reg32& otr = trim_register(hopamp);
    MODIFY_REG(opamp->CSR, OPAMP_CSR_CALSEL, calsel);
    uint32_t below = 0U;  // highest trim known to read high, plus one
    for (uint32_t bit = 1U << (kTrimBits - 1U); bit != 0U; bit >>= 1) {
        const uint32_t candidate = below | bit;
        // The side under test gets candidate - 1 while the other side stays at other_trim. Example
        // with the output high up to trim 18: probes 15 high, 23 low, 19 low, 17 high, 18 high
        // give below 16, 16, 16, 18, 19, so the result is 19.
        write_trims(otr, n_side ? candidate - 1U : other_trim, n_side ? other_trim : candidate - 1U);
        HAL_Delay(OPAMP_TRIMMING_DELAY);
        if ((opamp->CSR & OPAMP_CSR_CALOUT) != 0U) {
            below = candidate;
        }
    }
    // The result lies in 0 to 31; it is 0 when every probe reads low.
    return below < (1U << kTrimBits) ? below : (1U << kTrimBits) - 1U;
}

}  // namespace

extern "C" {

__weak void HAL_OPAMP_MspInit(OPAMP_HandleTypeDef* hopamp) { UNUSED(hopamp); }

HAL_StatusTypeDef HAL_OPAMP_Init(OPAMP_HandleTypeDef* hopamp)
{
    // A started amplifier (BUSY) is accepted, so Init can change the mode fields of a running
    // amplifier.
    if (hopamp == nullptr || hopamp->State == HAL_OPAMP_STATE_CALIBBUSY ||
        hopamp->State == HAL_OPAMP_STATE_BUSYLOCKED) {
        return HAL_ERROR;
    }
    if (hopamp->State == HAL_OPAMP_STATE_RESET) {
        hopamp->Lock = HAL_UNLOCKED;
    }
    // Called on every Init, not only the first.
    HAL_OPAMP_MspInit(hopamp);

    const OPAMP_InitTypeDef& init = hopamp->Init;
    uint32_t csr = init.Mode | init.NonInvertingInput | init.PowerMode | (init.UserTrimming & OPAMP_CSR_USERTRIM);
    if (init.Mode == OPAMP_PGA_MODE) {
        csr |= init.PgaGain | init.PgaConnect;
    } else if (init.Mode == OPAMP_STANDALONE_MODE) {
        csr |= init.InvertingInput;
    }
    MODIFY_REG(hopamp->Instance->CSR, kModeFields, csr & kModeFields);
    // Both trim pairs are loaded whatever the power mode; with factory trimming the trim registers
    // are left alone.
    if (init.UserTrimming == OPAMP_TRIMMING_USER) {
        write_trims(hopamp->Instance->OTR, init.TrimmingValueN, init.TrimmingValueP);
        write_trims(hopamp->Instance->HSOTR, init.TrimmingValueNHighSpeed, init.TrimmingValuePHighSpeed);
    }
    // A re-init keeps READY or BUSY as it was.
    if (hopamp->State == HAL_OPAMP_STATE_RESET) {
        hopamp->State = HAL_OPAMP_STATE_READY;
    }
    return HAL_OK;
}

// Waits on the tick, so it belongs to thread mode.
HAL_StatusTypeDef HAL_OPAMP_SelfCalibrate(OPAMP_HandleTypeDef* hopamp)
{
    if (hopamp == nullptr || hopamp->State != HAL_OPAMP_STATE_READY) {
        return HAL_ERROR;
    }
    hopamp->State = HAL_OPAMP_STATE_CALIBBUSY;
    OPAMP_TypeDef* opamp = hopamp->Instance;
    // Saved so the mode can be restored once calibration has taken over CSR.
    const uint32_t mode = opamp->CSR & kModeFields;
    SET_BIT(opamp->CSR, OPAMP_CSR_USERTRIM | OPAMP_CSR_CALON | OPAMP_CSR_OPAEN);
    // The N side is trimmed against 0.9 VDDA, the P side against 0.1 VDDA.
    const uint32_t trim_n = calibrate_side(hopamp, OPAMP_CSR_CALSEL_90, true, 0U);
    // The P side is probed with the N side already at its result.
    const uint32_t trim_p = calibrate_side(hopamp, OPAMP_CSR_CALSEL_10, false, trim_n);
    CLEAR_BIT(opamp->CSR, OPAMP_CSR_OPAEN | OPAMP_CSR_CALON);
    // Only the register for the current power mode is written; the other keeps its trims.
    write_trims(trim_register(hopamp), trim_n, trim_p);
    if (hopamp->Init.PowerMode == OPAMP_POWERMODE_HIGHSPEED) {
        hopamp->Init.TrimmingValueNHighSpeed = trim_n;
        hopamp->Init.TrimmingValuePHighSpeed = trim_p;
    } else {
        hopamp->Init.TrimmingValueN = trim_n;
        hopamp->Init.TrimmingValueP = trim_p;
    }
    hopamp->Init.UserTrimming = OPAMP_TRIMMING_USER;
    // Restores the saved mode without the calibration bits; OPAEN stays cleared, so the amplifier
    // ends stopped and needs HAL_OPAMP_Start.
    MODIFY_REG(opamp->CSR, kModeFields, (mode & ~(OPAMP_CSR_CALON | OPAMP_CSR_CALSEL)) | OPAMP_CSR_USERTRIM);
    hopamp->State = HAL_OPAMP_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_OPAMP_Start(OPAMP_HandleTypeDef* hopamp)
{
    if (hopamp == nullptr || hopamp->State != HAL_OPAMP_STATE_READY) {
        return HAL_ERROR;
    }
    SET_BIT(hopamp->Instance->CSR, OPAMP_CSR_OPAEN);
    hopamp->State = HAL_OPAMP_STATE_BUSY;
    return HAL_OK;
}

HAL_OPAMP_StateTypeDef HAL_OPAMP_GetState(const OPAMP_HandleTypeDef* hopamp) { return hopamp->State; }

}  // extern "C"
