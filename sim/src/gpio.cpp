#include "sim/gpio.h"

#include <cstdio>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kAhb4Enr = 0x0E0;
// Reset states: the debug pins of ports A and B are in use, every other pin
// is analog.
constexpr uint32_t kModerReset[2] = {0xABFFFFFF, 0xFFFFFEBF};
constexpr uint32_t kOspeedrReset[2] = {0x0C000000, 0x000000C0};
constexpr uint32_t kPupdrReset[2] = {0x64000000, 0x00000100};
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

GpioPort::GpioPort(Board& board, int index)
    : Peripheral(board),
      index_(index),
      moder_(index < 2 ? kModerReset[index] : 0xFFFFFFFF),
      ospeedr_(index < 2 ? kOspeedrReset[index] : 0),
      pupdr_(index < 2 ? kPupdrReset[index] : 0)
{
    std::snprintf(name_, sizeof name_, "GPIO%c", 'A' + index);
    external_.fill(-1);
    board_pull_.fill(-1);
    last_driven_.fill(-1);
    board.bus().map(0x58020000 + 0x400 * index, 0x400, *this, {kAhb4Enr, 1u << index});
    ahb4enr_ = &board.rcc().enable_register(kAhb4Enr);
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
    return (board.pin_setups() << 11) | (board.rcc().enable_register(kAhb4Enr) & 0x7FFu);
}

bool GpioPort::clocked() const { return (*ahb4enr_ & (1u << index_)) != 0; }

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

uint32_t GpioPort::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return moder_;
    case 0x04: return otyper_;
    case 0x08: return ospeedr_;
    case 0x0C: return pupdr_;
    case 0x10: return levels_;
    case 0x14: return odr_;
    case 0x18: return 0;
    case 0x1C: return lckr_;
    case 0x20: return afr_[0];
    case 0x24: return afr_[1];
    default: unknown(offset, false); return 0;
    }
}

void GpioPort::write(uint32_t offset, uint32_t value, unsigned)
{
    switch (offset) {
    case 0x00:
        moder_ = value;
        board_.pin_setup_changed();
        break;
    case 0x04: otyper_ = value & 0xFFFF; break;
    case 0x08: ospeedr_ = value; break;
    case 0x0C: pupdr_ = value; break;
    case 0x10: read_only(offset); return;
    case 0x14: odr_ = value & 0xFFFF; break;
    case 0x18:
        // Set wins over reset when a bit is in both halves.
        odr_ = (odr_ & ~(value >> 16)) | (value & 0xFFFF);
        break;
    case 0x1C: lckr_ = value; break;
    case 0x20:
        afr_[0] = value;
        board_.pin_setup_changed();
        break;
    case 0x24:
        afr_[1] = value;
        board_.pin_setup_changed();
        break;
    default: unknown(offset, true); return;
    }
    update();
}

// ---- SYSCFG ---------------------------------------------------------------------

Syscfg::Syscfg(Board& board) : Peripheral(board) { board.bus().map(0x58000400, 0x400, *this, {0x0F4, 1u << 1}); }

uint32_t Syscfg::read(uint32_t offset, unsigned)
{
    if (offset >= 0x08 && offset < 0x18) {
        return exticr_[(offset - 0x08) / 4];
    }
    if (offset == 0x04) {
        return pmcr_;
    }
    unknown(offset, false);
    return 0;
}

void Syscfg::write(uint32_t offset, uint32_t value, unsigned)
{
    if (offset >= 0x08 && offset < 0x18) {
        exticr_[(offset - 0x08) / 4] = value & 0xFFFF;
    } else if (offset == 0x04) {
        pmcr_ = value;
    } else {
        unknown(offset, true);
    }
}

// ---- EXTI -----------------------------------------------------------------------

Exti::Exti(Board& board) : Peripheral(board) { board.bus().map(0x58000000, 0x400, *this); }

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
    static constexpr struct {
        uint32_t mask;
        int irq;
    } groups[] = {{1u << 0, 6}, {1u << 1, 7}, {1u << 2, 8}, {1u << 3, 9}, {1u << 4, 10}, {0x03E0, 23}, {0xFC00, 40}};
    for (const auto& g : groups) {
        board_.core().set_irq_line(g.irq, (active & g.mask) != 0);
    }
}

uint32_t Exti::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return rtsr1_;
    case 0x04: return ftsr1_;
    case 0x08: return 0;
    case 0x80: return cpuimr1_;
    case 0x84: return cpuemr1_;
    case 0x88: return cpupr1_;
    default: return 0;  // lines above 31 and the D3 domain registers: unused, read as reset
    }
}

void Exti::write(uint32_t offset, uint32_t value, unsigned)
{
    switch (offset) {
    case 0x00: rtsr1_ = value & 0x003FFFFF; break;
    case 0x04: ftsr1_ = value & 0x003FFFFF; break;
    case 0x08: cpupr1_ |= value & cpuimr1_ & 0x003FFFFF; break;
    case 0x80: cpuimr1_ = value; break;
    case 0x84: cpuemr1_ = value; break;
    case 0x88: cpupr1_ &= ~value; break;
    default: break;
    }
    update_irq();
}

}  // namespace sim
