#include "sim/gpio.h"

#include <cstdio>
#include <iterator>

#include "sim/board.h"

namespace sim {

namespace {
// Reset states: the debug pins of ports A and B are in use, every other pin
// is analog.
constexpr uint32_t kModerReset[2] = {0xABFFFFFF, 0xFFFFFEBF};
constexpr uint32_t kOspeedrReset[2] = {0x0C000000, 0x000000C0};
constexpr uint32_t kPupdrReset[2] = {0x64000000, 0x00000100};

// Register offsets.
constexpr uint32_t MODER = 0x00, OTYPER = 0x04, OSPEEDR = 0x08, PUPDR = 0x0C, IDR = 0x10, ODR = 0x14;
constexpr uint32_t BSRR = 0x18, LCKR = 0x1C, AFRL = 0x20, AFRH = 0x24;
constexpr uint32_t PMCR = 0x04, EXTICR1 = 0x08;
constexpr uint32_t RTSR1 = 0x00, FTSR1 = 0x04, SWIER1 = 0x08, CPUIMR1 = 0x80, CPUEMR1 = 0x84, CPUPR1 = 0x88;
constexpr uint32_t kConfigurableLines = 0x003FFFFF;  // lines 0 to 21: the others have no trigger or pending bit

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly, W1C = Access::Clear1;
}  // namespace

bool parse_pin(const std::string& name, PinId& out)
{
    if (name.size() < 3 || name[0] != 'P' || name[1] < 'A' || name[1] > 'K') {
        return false;
    }
    int pin = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        pin = pin * 10 + (name[i] - '0');
    }
    if (pin > 15 || name.size() > 4) {
        return false;
    }
    out = {name[1] - 'A', pin};
    return true;
}

// Ports C to K come out of reset with every pin analog; the constructor
// gives A and B their own reset values.
std::span<const Register<GpioPort>> GpioPort::registers()
{
    static constexpr Register<GpioPort> kMap[] = {
        {MODER, "MODER", RW, 0xFFFFFFFF, ~0u, &GpioPort::moder_, nullptr, &GpioPort::write_setup},
        {OTYPER, "OTYPER", RW, 0, 0xFFFF},
        {OSPEEDR, "OSPEEDR"},
        {PUPDR, "PUPDR", RW, 0, ~0u, &GpioPort::pupdr_},
        {IDR, "IDR", RO, 0, 0, nullptr, &GpioPort::read_idr},
        {ODR, "ODR", RW, 0, 0xFFFF, &GpioPort::odr_},
        {BSRR, "BSRR", WO, 0, ~0u, nullptr, nullptr, &GpioPort::write_bsrr},
        {LCKR, "LCKR"},
        {AFRL, "AFRL", RW, 0, ~0u, &GpioPort::afrl_, nullptr, &GpioPort::write_setup},
        {AFRH, "AFRH", RW, 0, ~0u, &GpioPort::afrh_, nullptr, &GpioPort::write_setup},
    };
    return kMap;
}

GpioPort::GpioPort(Board& board, const Block& block, int index)
    : Peripheral(board), index_(index), name_(block.name), enable_bit_(block.gate.bit)
{
    if (index < 2) {
        regs_[MODER] = kModerReset[index];
        regs_[OSPEEDR] = kOspeedrReset[index];
        regs_[PUPDR] = kPupdrReset[index];
    }
    external_.fill(-1);
    board_pull_.fill(-1);
    last_driven_.fill(-1);
    board.bus().map(block, *this);
    enr_ = &board.rcc().enable_register(block.gate.enr_offset);
    // A reset puts every pin back to its reset mode: what drove a level
    // before it drives nothing now.
    uint16_t& driven = board.persistent().driven_pins[index];
    for (int pin = 0; pin < 16; ++pin) {
        if (driven & (1u << pin)) {
            board.outputs().pin_level(board.now(), index, pin, 'z');
        }
    }
    driven = 0;
    update();
}

uint64_t pin_setup_key(Board& board)
{
    // Eleven port clock bits below the count of set-up writes: the key
    // repeats only when both do.
    return (board.pin_setups() << 11) | (board.rcc().enable_register(gpio_block(0).gate.enr_offset) & 0x7FFu);
}

bool GpioPort::clocked() const { return (*enr_ & enable_bit_) != 0; }

bool GpioPort::is_output(int pin) const { return ((moder_ >> (2 * pin)) & 3) == 1; }

int GpioPort::driven(int pin) const { return is_output(pin) ? static_cast<int>((odr_ >> pin) & 1) : -1; }

bool GpioPort::level(int pin) const { return (levels_ >> pin) & 1; }

void GpioPort::drive(int pin, int level)
{
    external_[pin] = level;
    update();
}

void GpioPort::set_board_pull(int pin, int level)
{
    board_pull_[pin] = level;
    update();
}

// Recomputes every pin's level; reports driven-level changes to the trace
// and input edges to EXTI.
void GpioPort::update()
{
    uint16_t levels = 0;
    for (int pin = 0; pin < 16; ++pin) {
        const int d = driven(pin);
        bool high;
        if (d >= 0) {
            high = d != 0;
        } else if (external_[pin] >= 0) {
            high = external_[pin] != 0;
        } else if (board_pull_[pin] >= 0) {
            high = board_pull_[pin] != 0;
        } else {
            high = ((pupdr_ >> (2 * pin)) & 3) == 1;
        }
        if (high) {
            levels |= static_cast<uint16_t>(1u << pin);
        }
        if (d != last_driven_[pin]) {
            last_driven_[pin] = d;
            uint16_t& mask = board_.persistent().driven_pins[index_];
            mask = d < 0 ? static_cast<uint16_t>(mask & ~(1u << pin)) : static_cast<uint16_t>(mask | (1u << pin));
            board_.outputs().pin_level(board_.now(), index_, pin, d < 0 ? 'z' : static_cast<char>('0' + d));
        }
    }
    const uint16_t changed = levels ^ levels_;
    levels_ = levels;
    for (int pin = 0; pin < 16; ++pin) {
        if (changed & (1u << pin)) {
            board_.exti().pin_edge(index_, pin, (levels >> pin) & 1);
        }
    }
}

uint32_t GpioPort::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void GpioPort::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t GpioPort::read_idr(uint32_t) { return levels_; }

// A pin's mode or alternate function: pin gates look at their pins again.
void GpioPort::write_setup(uint32_t offset, uint32_t value)
{
    regs_.store(offset, value);
    board_.pin_setup_changed();
}

// Set wins over reset when a bit is in both halves.
void GpioPort::write_bsrr(uint32_t, uint32_t value) { odr_ = (odr_ & ~(value >> 16)) | (value & 0xFFFF); }

// ---- SYSCFG ---------------------------------------------------------------------

std::span<const Register<Syscfg>> Syscfg::registers()
{
    static constexpr Register<Syscfg> kMap[] = {
        {PMCR, "PMCR"},
        {EXTICR1, "EXTICR1", RW, 0, 0xFFFF},
        {EXTICR1 + 0x4, "EXTICR2", RW, 0, 0xFFFF},
        {EXTICR1 + 0x8, "EXTICR3", RW, 0, 0xFFFF},
        {EXTICR1 + 0xC, "EXTICR4", RW, 0, 0xFFFF},
    };
    return kMap;
}

Syscfg::Syscfg(Board& board, const Block& block) : Peripheral(board) { board.bus().map(block, *this); }

uint32_t Syscfg::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Syscfg::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

int Syscfg::port_of_line(int line) const
{
    return (regs_[EXTICR1 + 4 * static_cast<uint32_t>(line / 4)] >> (4 * (line % 4))) & 0xF;
}

// ---- EXTI -----------------------------------------------------------------------

// Lines 32 to 95 and the D3 domain's wake-up logic are not modeled: their
// registers keep nothing and read 0.
std::span<const Register<Exti>> Exti::registers()
{
    static constexpr Register<Exti> kMap[] = {
        {RTSR1, "RTSR1", RW, 0, kConfigurableLines, &Exti::rtsr1_},
        {FTSR1, "FTSR1", RW, 0, kConfigurableLines, &Exti::ftsr1_},
        {SWIER1, "SWIER1", WO, 0, ~0u, nullptr, nullptr, &Exti::write_swier1},
        {0x0C, "D3PMR1", WO},
        {0x10, "D3PCR1L", WO},
        {0x14, "D3PCR1H", WO},
        {0x20, "RTSR2", WO},
        {0x24, "FTSR2", WO},
        {0x28, "SWIER2", WO},
        {0x2C, "D3PMR2", WO},
        {0x30, "D3PCR2L", WO},
        {0x34, "D3PCR2H", WO},
        {0x40, "RTSR3", WO},
        {0x44, "FTSR3", WO},
        {0x48, "SWIER3", WO},
        {0x4C, "D3PMR3", WO},
        {0x54, "D3PCR3H", WO},
        {CPUIMR1, "CPUIMR1", RW, 0xFFC00000, ~0u, &Exti::cpuimr1_},
        {CPUEMR1, "CPUEMR1"},
        {CPUPR1, "CPUPR1", W1C, 0, ~0u, &Exti::cpupr1_},
        {0x90, "CPUIMR2", WO},
        {0x94, "CPUEMR2", WO},
        {0x98, "CPUPR2", WO},
        {0xA0, "CPUIMR3", WO},
        {0xA4, "CPUEMR3", WO},
        {0xA8, "CPUPR3", WO},
    };
    return kMap;
}

Exti::Exti(Board& board, const Block& block) : Peripheral(board), row_(block) { board.bus().map(block, *this); }

void Exti::pin_edge(int port, int pin, bool rising)
{
    if (board_.syscfg().port_of_line(pin) != port) {
        return;
    }
    const uint32_t line = 1u << pin;
    if ((rising ? rtsr1_ : ftsr1_) & line) {
        cpupr1_ |= line;
        update_irq();
    }
}

void Exti::update_irq()
{
    const uint32_t active = cpupr1_ & cpuimr1_;
    // The lines behind each of the row's interrupt lines, in its order.
    static constexpr uint32_t kGroups[] = {1u << 0, 1u << 1, 1u << 2, 1u << 3, 1u << 4, 0x03E0, 0xFC00};
    for (unsigned i = 0; i < std::size(kGroups); ++i) {
        board_.core().set_irq_line(row_.irq(i), (active & kGroups[i]) != 0);
    }
}

uint32_t Exti::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Exti::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// A line triggered by software is pending as an edge would make it.
void Exti::write_swier1(uint32_t, uint32_t value) { cpupr1_ |= value & cpuimr1_ & kConfigurableLines; }

}  // namespace sim
