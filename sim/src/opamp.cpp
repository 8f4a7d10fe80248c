// OPAMP1 and OPAMP2 registers; OPAMP1's output is modeled: follower or
// non-inverting programmable gain from its non-inverting input, clipped at
// the rails, and the offset calibration comparator.
#include "sim/board.h"
#include "sim/analog.h"

namespace sim {

namespace {
constexpr uint32_t CSR = 0x00, OTR = 0x04, HSOTR = 0x08, kStride = 0x10;
// CSR
constexpr Field OPAEN{"OPAEN", 0, 1}, VPSEL{"VPSEL", 2, 2}, VMSEL{"VMSEL", 5, 2};  // 0, 3:2, 6:5
constexpr Field OPAHSM{"OPAHSM", 8, 1}, CALON{"CALON", 11, 1}, CALSEL{"CALSEL", 12, 2};  // 8, 11, 13:12
constexpr Field PGGAIN{"PGGAIN", 14, 4}, USERTRIM{"USERTRIM", 18, 1}, CALOUT{"CALOUT", 30, 1};  // 17:14, 18, 30
constexpr Field kCsrFields[] = {OPAEN, VPSEL, VMSEL, OPAHSM, CALON, CALSEL, PGGAIN, USERTRIM, CALOUT};
// OTR and HSOTR
constexpr Field TRIMOFFSETN{"TRIMOFFSETN", 0, 5}, TRIMOFFSETP{"TRIMOFFSETP", 8, 5};  // 4:0, 12:8
constexpr Field kTrimFields[] = {TRIMOFFSETN, TRIMOFFSETP};
constexpr uint32_t CSR_OPAEN = OPAEN.mask(), CSR_OPAHSM = OPAHSM.mask(), CSR_CALON = CALON.mask();
constexpr uint32_t CSR_USERTRIM = USERTRIM.mask(), CSR_CALOUT = CALOUT.mask(), CSR_WRITABLE = 0x2007FB6F;
constexpr uint32_t TRIM_MASK = TRIMOFFSETN.mask() | TRIMOFFSETP.mask();
}  // namespace

SIM_PERIPHERAL(Opamp);

Opamp::Opamp(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }

std::optional<double> Opamp::output_voltage() const
{
    const uint32_t csr = amps_[0].csr;
    if (!(csr & CSR_OPAEN) || (csr & CSR_CALON) || !out_pin_.pass()) {
        return std::nullopt;
    }
    std::optional<double> in;
    if (field(csr, VPSEL) == 1) {
        in = dac_ != nullptr ? dac_->on_chip_voltage() : std::nullopt;
    }
    if (!in) {
        return std::nullopt;  // an undriven input: the output is not defined
    }
    const uint32_t vm = field(csr, VMSEL), gain_sel = field(csr, PGGAIN);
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
    const uint32_t csr = amps_[0].csr;
    if (!(csr & CSR_CALON) || !(csr & CSR_OPAEN)) {
        return false;
    }
    if (board_.now() - trim_changed_at_ < kComparatorSettle) {
        return calout_before_;
    }
    const uint32_t trims = !(csr & CSR_USERTRIM) ? (kOffsetPointP << TRIMOFFSETP.position) | kOffsetPointN
                                                  : ((csr & CSR_OPAHSM) ? amps_[0].hsotr : amps_[0].otr);
    const bool n_side = field(csr, CALSEL) >= 2;
    return n_side ? field(trims, TRIMOFFSETN) < kOffsetPointN : field(trims, TRIMOFFSETP) < kOffsetPointP;
}

std::span<const RegisterGroup<Opamp, Opamp::Amp>> Opamp::registers()
{
    using Line = GroupRegister<Opamp, Amp>;
    static constexpr Line kAmp[] = {
        {CSR, "CSR", Access::ReadWrite, 0, CSR_WRITABLE, &Amp::csr, &Opamp::read_csr, &Opamp::write_amp, kCsrFields},
        {OTR, "OTR", Access::ReadWrite, 0, TRIM_MASK, &Amp::otr, nullptr, &Opamp::write_amp, kTrimFields},
        {HSOTR, "HSOTR", Access::ReadWrite, 0, TRIM_MASK, &Amp::hsotr, nullptr, &Opamp::write_amp, kTrimFields},
    };
    static constexpr RegisterGroup<Opamp, Amp> kGroups[] = {
        {0, kStride, 2, kAmp, [](Opamp& opamp, unsigned n) -> Amp& { return opamp.amps_[n]; }},
    };
    return kGroups;
}

uint32_t Opamp::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Opamp::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Opamp::read_csr(unsigned n, uint32_t)
{
    return amps_[n].csr | (n == 0 && calibration_output() ? CSR_CALOUT : 0);
}

void Opamp::write_amp(unsigned n, uint32_t offset, uint32_t value)
{
    if (n == 0) {
        // The comparator settles anew from what it said before the write.
        calout_before_ = calibration_output();
        trim_changed_at_ = board_.now();
    }
    regs_.store(offset, value);
}

}  // namespace sim
