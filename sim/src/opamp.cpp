// OPAMP1 and OPAMP2 registers; OPAMP1's output is modeled: follower or
// non-inverting programmable gain from its non-inverting input, clipped at
// the rails, and the offset calibration comparator.
#include "sim/board.h"
#include "sim/analog.h"

namespace sim {

namespace {
constexpr uint32_t CSR = 0x00, OTR = 0x04, HSOTR = 0x08, kStride = 0x10;
constexpr uint32_t CSR_OPAEN = 1u << 0, CSR_VPSEL_Pos = 2, CSR_VMSEL_Pos = 5, CSR_OPAHSM = 1u << 8;
constexpr uint32_t CSR_CALON = 1u << 11, CSR_CALSEL_Pos = 12, CSR_PGGAIN_Pos = 14, CSR_USERTRIM = 1u << 18;
constexpr uint32_t CSR_CALOUT = 1u << 30, CSR_WRITABLE = 0x2007FB6F;
constexpr uint32_t TRIM_MASK = 0x1F1F;
}  // namespace

SIM_PERIPHERAL(Opamp);

Opamp::Opamp(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }

std::optional<double> Opamp::output_voltage() const
{
    const uint32_t csr = csr_[0];
    if (!(csr & CSR_OPAEN) || (csr & CSR_CALON) || !out_pin_.pass()) {
        return std::nullopt;
    }
    std::optional<double> in;
    if (((csr >> CSR_VPSEL_Pos) & 3) == 1) {
        in = dac_ != nullptr ? dac_->on_chip_voltage() : std::nullopt;
    }
    if (!in) {
        return std::nullopt;  // an undriven input: the output is not defined
    }
    const uint32_t vm = (csr >> CSR_VMSEL_Pos) & 3, gain_sel = (csr >> CSR_PGGAIN_Pos) & 0xF;
    if (vm == 3) {
        return clip_to_rails(*in);
    }
    if (vm == 2 && gain_sel < 8) {
        return clip_to_rails(*in * static_cast<double>(2u << (gain_sel & 3)));
    }
    return std::nullopt;  // external feedback or an inverting input: not on this board
}

// While calibrating, the comparator says whether the selected side's trim is
// still below the point that cancels this part's offset; it needs a while
// to settle after each trim change.
bool Opamp::calibration_output() const
{
    const uint32_t csr = csr_[0];
    if (!(csr & CSR_CALON) || !(csr & CSR_OPAEN)) {
        return false;
    }
    if (board_.now() - trim_changed_at_ < kComparatorSettle) {
        return calout_before_;
    }
    const uint32_t trims = !(csr & CSR_USERTRIM) ? (kOffsetPointP << 8) | kOffsetPointN
                                                  : ((csr & CSR_OPAHSM) ? hsotr_[0] : otr_[0]);
    const bool n_side = ((csr >> CSR_CALSEL_Pos) & 3) >= 2;
    return n_side ? (trims & 0x1F) < kOffsetPointN : ((trims >> 8) & 0x1F) < kOffsetPointP;
}

uint32_t Opamp::read(uint32_t offset, unsigned)
{
    const unsigned n = offset / kStride;
    if (n > 1) {
        unknown(offset, false);
        return 0;
    }
    switch (offset % kStride) {
    case CSR: return csr_[n] | (n == 0 && calibration_output() ? CSR_CALOUT : 0);
    case OTR: return otr_[n];
    case HSOTR: return hsotr_[n];
    default: unknown(offset, false); return 0;
    }
}

void Opamp::write(uint32_t offset, uint32_t value, unsigned)
{
    const unsigned n = offset / kStride;
    if (n > 1) {
        unknown(offset, true);
        return;
    }
    if (n == 0) {
        calout_before_ = calibration_output();
        trim_changed_at_ = board_.now();
    }
    switch (offset % kStride) {
    case CSR: csr_[n] = value & CSR_WRITABLE; break;
    case OTR: otr_[n] = value & TRIM_MASK; break;
    case HSOTR: hsotr_[n] = value & TRIM_MASK; break;
    default: unknown(offset, true); break;
    }
}

}  // namespace sim
