// GPIO ports A to K, the SYSCFG line routing and the EXTI controller. A pin's
// level is what its output drives, or else what the outside world drives
// into it (scenario stimuli), or else a pull resistor on the board, or else
// the pin's own pull; a floating input reads low.
#pragma once

#include <array>
#include <functional>

#include "sim/peripheral.h"

namespace sim {

class Exti;

struct PinId {
    int port;  // 0 = A
    int pin;   // 0..15
    bool operator==(const PinId&) const = default;
};
// "PB6" -> {1, 6}; false when it names no pin.
bool parse_pin(const std::string& name, PinId& out);

// Changes whenever a pin's mode or alternate function, or a GPIO port's
// clock, changes: a controller that checks its pins keeps its verdict for
// as long as this stays the same.
uint64_t pin_setup_key(Board& board);

class GpioPort : public Peripheral {
public:
    GpioPort(Board& board, const Block& block, int index);
    const char* name() const override { return name_; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Outside drive: 0 or 1, or -1 to let go of the pin.
    void drive(int pin, int level);
    // A resistor on the board to the supply (1) or to ground (0), or none
    // (-1): the level of the pin while nothing drives it. A board resistor
    // is far stronger than the pin's own pull, so it wins over that.
    void set_board_pull(int pin, int level);
    bool level(int pin) const;
    bool is_output(int pin) const;
    // What the pin is set to: its mode (0 input, 1 output, 2 alternate
    // function, 3 analog) and alternate function, and whether the port's
    // clock is on (RCC AHB4ENR): without it the pin keeps its set-up but no
    // peripheral signal crosses the port.
    enum Mode { kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3 };
    int mode(int pin) const { return static_cast<int>((moder_ >> (2 * pin)) & 3); }
    int alternate(int pin) const { return static_cast<int>(((pin < 8 ? afrl_ : afrh_) >> (4 * (pin % 8))) & 0xF); }
    bool clocked() const;
    // The level the pin drives out, or -1 when it does not drive it.
    int driven(int pin) const;

private:
    static std::span<const Register<GpioPort>> registers();
    uint32_t read_idr(uint32_t offset);
    void write_setup(uint32_t offset, uint32_t value);
    void write_bsrr(uint32_t offset, uint32_t value);
    void update();

    int index_;
    const char* name_;
    const uint32_t* enr_ = nullptr;  // the RCC register with this port's clock enable
    uint32_t enable_bit_;
    uint32_t moder_ = 0, pupdr_ = 0, odr_ = 0, afrl_ = 0, afrh_ = 0;
    std::array<int, 16> external_;
    std::array<int, 16> board_pull_;
    uint16_t levels_ = 0;
    std::array<int, 16> last_driven_;
    RegisterFile<GpioPort> regs_{*this, registers(), &GpioPort::update};
};

class Syscfg : public Peripheral {
public:
    Syscfg(Board& board, const Block& block);
    const char* name() const override { return "SYSCFG"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    int port_of_line(int line) const;

private:
    static std::span<const Register<Syscfg>> registers();
    RegisterFile<Syscfg> regs_{*this, registers()};
};

class Exti : public Peripheral {
public:
    Exti(Board& board, const Block& block);
    const char* name() const override { return "EXTI"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // An input level change of a GPIO pin.
    void pin_edge(int port, int pin, bool rising);

private:
    static std::span<const Register<Exti>> registers();
    void write_swier1(uint32_t offset, uint32_t value);
    void update_irq();
    const Block& row_;
    uint32_t rtsr1_ = 0, ftsr1_ = 0, cpuimr1_ = 0, cpupr1_ = 0;
    RegisterFile<Exti> regs_{*this, registers(), &Exti::update_irq};
};

}  // namespace sim
