// Power control: the supply configuration and the voltage scale. A new
// scale takes its settling time before it applies; a scenario knob keeps
// the regulator from ever reaching it.
#pragma once

#include <cstdint>

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

class Pwr : public Peripheral {
public:
    Pwr(Board& board, const Block& block);
    const char* name() const override { return "PWR"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The voltage scale the clocks are held to now (1 fastest, 3 slowest).
    // While a change settles it is the slower of the old and the new one.
    int scale_in_force() const;

private:
    static int scale_of(uint32_t vos_field);
    static std::span<const Register<Pwr>> registers();
    uint32_t read_csr1(uint32_t offset);
    uint32_t read_d3cr(uint32_t offset);
    void write_d3cr(uint32_t offset, uint32_t value);

    uint32_t vos_ = 1;         // requested (D3CR.VOS): scale 3 out of reset
    uint32_t active_vos_ = 1;  // applied (CSR1.ACTVOS)
    bool vos_ready_ = true;
    bool regulator_works_;
    Timer vos_timer_;
    RegisterFile<Pwr> regs_{*this, registers()};
};

}  // namespace sim
