// ADC1 and ADC2 with their common registers: regulator, enable, offset
// calibration, back-to-back regular conversions timed from the ADC clock,
// and requests to DMA1 through DMAMUX1. An input pin's voltage reaches the
// converter only while the pin is in analog mode.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/analog.h"
#include "sim/dma.h"
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"

namespace sim {

class Adc : public Peripheral {
public:
    Adc(Board& board, const Block& block);
    ~Adc() override;
    const char* name() const override { return "ADC12"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The ADC clock after the common prescaler, 0 while it is off.
    uint32_t adc_clock_hz() const;
    // Time of one conversion of ADC1's first regular channel as configured.
    Time conversion_time(unsigned adc) const;
    // Reads of CR while a calibration was running: what a bounded poll did.
    uint64_t calibration_polls(unsigned adc) const;

    static constexpr uint32_t kCalibrationCycles = 13000;  // offset calibration, ADC clock cycles
    static constexpr uint32_t kEnableCycles = 64;          // ADEN to ADRDY
    static constexpr Time kRegulatorStartup = 10 * kUs;

    // The DMA its requests go to and what its input pins are wired to, both
    // handed over by the board's wiring; without them no request is made
    // and every input reads 0 V.
    void attach(Dma1* dma, const AnalogWiring* inputs)
    {
        dma_ = dma;
        wiring_ = inputs;
    }

private:
    class Unit;
    static std::span<const Register<Adc>> registers();
    static std::span<const RegisterGroup<Adc, Unit>> unit_registers();
    uint32_t read_csr(uint32_t offset);
    void write_ccr(uint32_t offset, uint32_t value);
    uint32_t read_isr(unsigned u, uint32_t offset);
    uint32_t read_cr(unsigned u, uint32_t offset);
    uint32_t read_dr(unsigned u, uint32_t offset);
    void write_isr(unsigned u, uint32_t offset, uint32_t value);
    void write_cr(unsigned u, uint32_t offset, uint32_t value);
    void write_cfgr(unsigned u, uint32_t offset, uint32_t value);
    void write_setting(unsigned u, uint32_t offset, uint32_t value);
    void unit_written(unsigned u);

    uint32_t ccr_ = 0;
    const Block& row_;
    Dma1* dma_ = nullptr;
    const AnalogWiring* wiring_ = nullptr;
    std::unique_ptr<Unit> units_[2];
    // After the units: their registers are kept in them.
    RegisterFile<Adc, Unit> regs_;
    PinGate input_pin_;  // PA6, the one input the board wires
    friend class Unit;
};

}  // namespace sim
