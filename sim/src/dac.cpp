// DAC1: two 12-bit channels; channel 1's output is modeled (PA4 and the
// on-chip connection to OPAMP1). Data moves to the output at once when no
// trigger is selected, at a software trigger otherwise.
#include "sim/board.h"
#include "sim/analog.h"

namespace sim {

namespace {
constexpr uint32_t CR = 0x00, SWTRGR = 0x04, DHR12R1 = 0x08, DHR12L1 = 0x0C, DHR8R1 = 0x10, DHR12R2 = 0x14;
constexpr uint32_t DHR12L2 = 0x18, DHR8R2 = 0x1C, DHR12RD = 0x20, DHR12LD = 0x24, DHR8RD = 0x28, DOR1 = 0x2C;
constexpr uint32_t DOR2 = 0x30, SR = 0x34, CCR = 0x38, MCR = 0x3C, SHSR1 = 0x40, SHSR2 = 0x44, SHHR = 0x48;
constexpr uint32_t SHRR = 0x4C;
constexpr uint32_t CR_EN1 = 1u << 0, CR_TEN1 = 1u << 1, CR_TSEL1 = 0xFu << 2, CR_CEN1 = 1u << 14;
constexpr uint32_t CR_EN2 = 1u << 16, CR_TEN2 = 1u << 17, CR_TSEL2 = 0xFu << 18, CR_CEN2 = 1u << 30;
constexpr uint32_t MCR_MODE1 = 7u, MCR_MODE2 = 7u << 16;
constexpr uint32_t SR_DMAUDR1 = 1u << 13, SR_DMAUDR2 = 1u << 29;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly, W1C = Access::Clear1;
}  // namespace

SIM_PERIPHERAL(Dac);

// The holding registers are views of two 12-bit values, one per channel:
// right- or left-aligned, 8 bits, or both channels at once.
std::span<const Register<Dac>> Dac::registers()
{
    constexpr auto R = &Dac::read_holding;
    constexpr auto W = &Dac::write_holding;
    static constexpr Register<Dac> kMap[] = {
        {CR, "CR", RW, 0, 0x7FFF7FFF, &Dac::cr_},
        {SWTRGR, "SWTRGR", WO, 0, ~0u, nullptr, nullptr, &Dac::write_swtrgr},
        {DHR12R1, "DHR12R1", RW, 0, ~0u, nullptr, R, W},
        {DHR12L1, "DHR12L1", RW, 0, ~0u, nullptr, R, W},
        {DHR8R1, "DHR8R1", RW, 0, ~0u, nullptr, R, W},
        {DHR12R2, "DHR12R2", RW, 0, ~0u, nullptr, R, W},
        {DHR12L2, "DHR12L2", RW, 0, ~0u, nullptr, R, W},
        {DHR8R2, "DHR8R2", RW, 0, ~0u, nullptr, R, W},
        {DHR12RD, "DHR12RD", RW, 0, ~0u, nullptr, R, W},
        {DHR12LD, "DHR12LD", RW, 0, ~0u, nullptr, R, W},
        {DHR8RD, "DHR8RD", RW, 0, ~0u, nullptr, R, W},
        {DOR1, "DOR1", RO, 0, 0, &Dac::dor1_},
        {DOR2, "DOR2", RO, 0, 0, &Dac::dor2_},
        {SR, "SR", W1C, 0, SR_DMAUDR1 | SR_DMAUDR2},
        {CCR, "CCR", RW, 0, 0x001F001F},
        {MCR, "MCR", RW, 0, 0xC307C307, &Dac::mcr_, nullptr, &Dac::write_mcr},
        {SHSR1, "SHSR1", RW, 0, 0x3FF},
        {SHSR2, "SHSR2", RW, 0, 0x3FF},
        {SHHR, "SHHR", RW, 0x00010001, 0x03FF03FF},
        {SHRR, "SHRR", RW, 0x00010001, 0x00FF00FF},
    };
    return kMap;
}

Dac::Dac(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }

// MODE1: 0, 1, 2, 4, 5, 6 reach the pin; 1, 3, 5, 6, 7 reach on-chip peripherals.
std::optional<double> Dac::output() const
{
    if (!(cr_ & CR_EN1)) {
        return std::nullopt;
    }
    return clip_to_rails(static_cast<double>(dor1_) * kVref / 4095.0);
}

std::optional<double> Dac::pin_voltage() const
{
    const uint32_t mode = mcr_ & MCR_MODE1;
    if (mode == 3 || mode == 7 || !out_pin_.pass()) {
        return std::nullopt;
    }
    return output();
}

std::optional<double> Dac::on_chip_voltage() const
{
    const uint32_t mode = mcr_ & MCR_MODE1;
    if (mode == 0 || mode == 2 || mode == 4) {
        return std::nullopt;
    }
    return output();
}

uint32_t Dac::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Dac::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Dac::read_holding(uint32_t offset)
{
    switch (offset) {
    case DHR12R1: return dhr1_;
    case DHR12L1: return dhr1_ << 4;
    case DHR8R1: return dhr1_ >> 4;
    case DHR12R2: return dhr2_;
    case DHR12L2: return dhr2_ << 4;
    case DHR8R2: return dhr2_ >> 4;
    case DHR12RD: return dhr1_ | (dhr2_ << 16);
    case DHR12LD: return (dhr1_ << 4) | (dhr2_ << 20);
    default: return (dhr1_ >> 4) | ((dhr2_ >> 4) << 8);  // DHR8RD
    }
}

void Dac::write_holding(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case DHR12R1: dhr1_ = value & 0xFFF; break;
    case DHR12L1: dhr1_ = (value >> 4) & 0xFFF; break;
    case DHR8R1: dhr1_ = (value & 0xFF) << 4; break;
    case DHR12R2: dhr2_ = value & 0xFFF; break;
    case DHR12L2: dhr2_ = (value >> 4) & 0xFFF; break;
    case DHR8R2: dhr2_ = (value & 0xFF) << 4; break;
    case DHR12RD: dhr1_ = value & 0xFFF; dhr2_ = (value >> 16) & 0xFFF; break;
    case DHR12LD: dhr1_ = (value >> 4) & 0xFFF; dhr2_ = (value >> 20) & 0xFFF; break;
    default: dhr1_ = (value & 0xFF) << 4; dhr2_ = ((value >> 8) & 0xFF) << 4; break;  // DHR8RD
    }
}

void Dac::write_swtrgr(uint32_t, uint32_t value)
{
    if ((value & 1u) && (cr_ & CR_TEN1) && (cr_ & CR_TSEL1) == 0) {
        dor1_ = dhr1_;
    }
    if ((value & 2u) && (cr_ & CR_TEN2) && (cr_ & CR_TSEL2) == 0) {
        dor2_ = dhr2_;
    }
}

// A channel's mode only takes while the channel and its calibration are off.
void Dac::write_mcr(uint32_t offset, uint32_t value)
{
    uint32_t keep = 0;
    if (cr_ & (CR_EN1 | CR_CEN1)) {
        keep |= MCR_MODE1;
    }
    if (cr_ & (CR_EN2 | CR_CEN2)) {
        keep |= MCR_MODE2;
    }
    if ((value ^ mcr_) & keep) {
        board_.warn("DAC1: MCR mode written while the channel is enabled; kept");
    }
    regs_.store(offset, (mcr_ & keep) | (value & ~keep));
}

// Without a trigger, holding data goes to the output at once.
void Dac::follow_holding()
{
    if (!(cr_ & CR_TEN1)) {
        dor1_ = dhr1_;
    }
    if (!(cr_ & CR_TEN2)) {
        dor2_ = dhr2_;
    }
}

}  // namespace sim
