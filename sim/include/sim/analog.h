// The analog side of the board: DAC1, the op-amps, and the wiring that
// decides what an analog input pin sees. Voltages are in volts against the
// 3.3 V reference; every source clips at the rails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/gpio.h"
#include "sim/pins.h"
#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

constexpr double kVref = 3.3;

inline double clip_to_rails(double v) { return v < 0.0 ? 0.0 : (v > kVref ? kVref : v); }


class Dac : public Peripheral {
public:
    Dac(Board& board, const Block& block);
    const char* name() const override { return "DAC1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Channel 1's output: on PA4 (when that pin is analog) and to on-chip
    // peripherals, as the channel's mode allows; nothing while disabled.
    std::optional<double> pin_voltage() const;
    std::optional<double> on_chip_voltage() const;

private:
    static std::span<const Register<Dac>> registers();
    uint32_t read_holding(uint32_t offset);
    void write_holding(uint32_t offset, uint32_t value);
    void write_swtrgr(uint32_t offset, uint32_t value);
    void write_mcr(uint32_t offset, uint32_t value);
    void follow_holding();
    std::optional<double> output() const;
    uint32_t cr_ = 0, mcr_ = 0, dhr1_ = 0, dor1_ = 0, dhr2_ = 0, dor2_ = 0;
    RegisterFile<Dac> regs_{*this, registers(), &Dac::follow_holding};
    mutable PinGate out_pin_{board_, "DAC1", {"OUT1"}, "the DAC's output does not reach the pin"};
};

class Opamp : public Peripheral {
public:
    Opamp(Board& board, const Block& block);
    const char* name() const override { return "OPAMP"; }
    // The DAC whose on-chip output its input can select, from the wiring.
    void attach(const Dac* dac) { dac_ = dac; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // OPAMP1's output on PC4 (when that pin is analog); nothing while off.
    std::optional<double> output_voltage() const;
    // Trims at which this part's offset is cancelled (the comparator flips).
    static constexpr uint32_t kOffsetPointN = 17, kOffsetPointP = 12;
    static constexpr Time kComparatorSettle = kMs;

private:
    struct Amp {
        uint32_t csr = 0, otr = 0, hsotr = 0;
    };
    static std::span<const RegisterGroup<Opamp, Amp>> registers();
    uint32_t read_csr(unsigned n, uint32_t offset);
    void write_amp(unsigned n, uint32_t offset, uint32_t value);
    bool calibration_output() const;
    Amp amps_[2];
    const Dac* dac_ = nullptr;  // its input's on-chip source
    mutable PinGate out_pin_{board_, "OPAMP1", {"VOUT"}, "the op-amp's output does not reach the pin"};
    Time trim_changed_at_ = 0;
    bool calout_before_ = false;
    RegisterFile<Opamp, Amp> regs_{*this, {}, registers()};
};

// What each analog input pin is wired to, from the --analog options.
class AnalogWiring {
public:
    // The models behind the driving pins (PA4: DAC1, PC4: OPAMP1), each
    // nullptr when the board has none.
    AnalogWiring(Board& board, const Dac* dac, const Opamp* opamp);
    // The voltage on an input pin: its source's, or 0 V when nothing drives it.
    double input_voltage(const PinId& pin) const;

private:
    struct Wire {
        PinId to;
        std::optional<PinId> from;  // a driving pin (PA4, PC4) ...
        double volts = 0.0;           // ... or a fixed voltage
    };
    std::optional<double> source_voltage(const PinId& pin) const;
    std::vector<Wire> wires_;
    const Dac* dac_;
    const Opamp* opamp_;
};

}  // namespace sim
