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
// CR: per channel, enable (0, 16), trigger enable (1, 17), trigger (5:2, 21:18), calibration (14, 30)
constexpr Field EN1{"EN1", 0, 1}, TEN1{"TEN1", 1, 1}, TSEL1{"TSEL1", 2, 4}, CEN1{"CEN1", 14, 1};
constexpr Field EN2{"EN2", 16, 1}, TEN2{"TEN2", 17, 1}, TSEL2{"TSEL2", 18, 4}, CEN2{"CEN2", 30, 1};
constexpr Field kCrFields[] = {EN1, TEN1, TSEL1, CEN1, EN2, TEN2, TSEL2, CEN2};
constexpr uint32_t CR_EN1 = EN1.mask(), CR_TEN1 = TEN1.mask(), CR_CEN1 = CEN1.mask();
constexpr uint32_t CR_EN2 = EN2.mask(), CR_TEN2 = TEN2.mask(), CR_CEN2 = CEN2.mask();
// MCR: each channel's mode (2:0, 18:16)
constexpr Field MODE1{"MODE1", 0, 3}, MODE2{"MODE2", 16, 3};
constexpr Field kMcrFields[] = {MODE1, MODE2};
constexpr uint32_t MCR_MODE1 = MODE1.mask(), MCR_MODE2 = MODE2.mask();
// The holding registers: where each channel's data sits, right- or
// left-aligned 12 bits or the top 8 bits of the 12.
constexpr char kDacc1dhr[] = "DACC1DHR", kDacc2dhr[] = "DACC2DHR";
constexpr Field kDhr12r1[] = {{kDacc1dhr, 0, 12}}, kDhr12l1[] = {{kDacc1dhr, 4, 12}}, kDhr8r1[] = {{kDacc1dhr, 0, 8}};
constexpr Field kDhr12r2[] = {{kDacc2dhr, 0, 12}}, kDhr12l2[] = {{kDacc2dhr, 4, 12}}, kDhr8r2[] = {{kDacc2dhr, 0, 8}};
constexpr Field kDhr12rd[] = {{kDacc1dhr, 0, 12}, {kDacc2dhr, 16, 12}};
constexpr Field kDhr12ld[] = {{kDacc1dhr, 4, 12}, {kDacc2dhr, 20, 12}};
constexpr Field kDhr8rd[] = {{kDacc1dhr, 0, 8}, {kDacc2dhr, 8, 8}};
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
        {CR, "CR", RW, 0, 0x7FFF7FFF, &Dac::cr_, nullptr, nullptr, kCrFields},
        {SWTRGR, "SWTRGR", WO, 0, ~0u, nullptr, nullptr, &Dac::write_swtrgr},
        {DHR12R1, "DHR12R1", RW, 0, ~0u, nullptr, R, W, kDhr12r1},
        {DHR12L1, "DHR12L1", RW, 0, ~0u, nullptr, R, W, kDhr12l1},
        {DHR8R1, "DHR8R1", RW, 0, ~0u, nullptr, R, W, kDhr8r1},
        {DHR12R2, "DHR12R2", RW, 0, ~0u, nullptr, R, W, kDhr12r2},
        {DHR12L2, "DHR12L2", RW, 0, ~0u, nullptr, R, W, kDhr12l2},
        {DHR8R2, "DHR8R2", RW, 0, ~0u, nullptr, R, W, kDhr8r2},
        {DHR12RD, "DHR12RD", RW, 0, ~0u, nullptr, R, W, kDhr12rd},
        {DHR12LD, "DHR12LD", RW, 0, ~0u, nullptr, R, W, kDhr12ld},
        {DHR8RD, "DHR8RD", RW, 0, ~0u, nullptr, R, W, kDhr8rd},
        {DOR1, "DOR1", RO, 0, 0, &Dac::dor1_},
        {DOR2, "DOR2", RO, 0, 0, &Dac::dor2_},
        {SR, "SR", W1C, 0, SR_DMAUDR1 | SR_DMAUDR2},
        {CCR, "CCR", RW, 0, 0x001F001F},
        {MCR, "MCR", RW, 0, 0xC307C307, &Dac::mcr_, nullptr, &Dac::write_mcr, kMcrFields},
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
    const uint32_t mode = field(mcr_, MODE1);
    if (mode == 3 || mode == 7 || !out_pin_.pass()) {
        return std::nullopt;
    }
    return output();
}

std::optional<double> Dac::on_chip_voltage() const
{
    const uint32_t mode = field(mcr_, MODE1);
    if (mode == 0 || mode == 2 || mode == 4) {
        return std::nullopt;
    }
    return output();
}

uint32_t Dac::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Dac::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// A holding register's fields say where each channel's 12-bit value sits
// and how many of its top bits show.
uint32_t Dac::read_holding(uint32_t offset)
{
    uint32_t v = 0;
    for (const Field& f : regs_.fields(offset)) {
        v |= ((f.name == kDacc1dhr ? dhr1_ : dhr2_) >> (12 - f.width)) << f.position;
    }
    return v;
}

void Dac::write_holding(uint32_t offset, uint32_t value)
{
    for (const Field& f : regs_.fields(offset)) {
        (f.name == kDacc1dhr ? dhr1_ : dhr2_) = field(value, f) << (12 - f.width);
    }
}

void Dac::write_swtrgr(uint32_t, uint32_t value)
{
    if ((value & 1u) && (cr_ & CR_TEN1) && field(cr_, TSEL1) == 0) {
        dor1_ = dhr1_;
    }
    if ((value & 2u) && (cr_ & CR_TEN2) && field(cr_, TSEL2) == 0) {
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
