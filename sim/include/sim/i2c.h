// The I2C1 controller as a master transmitter: START, 7-bit address, data
// bytes each acknowledged or refused by the target, STOP, with AUTOEND and
// RELOAD, at the bit rate TIMINGR gives from the kernel clock, so that every
// transfer takes its real time. Devices on the bus are separate models
// reached only through bus transactions (I2cDevice), and only while SCL and
// SDA are on their pins (PB8, PB9, alternate function 4, port B clocked).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/i2c_bus.h"
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"

namespace sim {

class I2c : public Peripheral {
public:
    I2c(Board& board, const Block& block);
    ~I2c() override;
    const char* name() const override { return "I2C1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Puts a target on the bus; the board's wiring owns it.
    void attach(I2cDevice& device) { devices_.push_back(&device); }

    // Another party holds SCL low over [from, until): the bus reads busy,
    // nothing of a transfer of ours moves, and it resumes afterwards.
    void hold_bus(Time from, Time until);

    // One SCL period at the current timing and kernel clock.
    Time bit_time() const;

private:
    enum class Phase {
        Idle,
        Start,        // START condition on the bus
        Address,      // address byte and its acknowledge bit
        Data,         // a data byte and its acknowledge bit
        Stretch,      // SCL held low: the next byte is not in TXDR yet
        WaitReload,   // chunk done with RELOAD: waits for a new NBYTES
        WaitEnd,      // chunk done without AUTOEND (or refused): waits for START or STOP
        Stop,         // STOP condition on the bus
    };

    uint32_t nbytes() const { return (cr2_ >> 16) & 0xFF; }
    bool enabled() const { return (cr1_ & 1u) != 0; }
    Time held_until(Time t) const;
    uint32_t isr() const;
    void start_condition();
    void stop_condition();
    void shift_next();
    void chunk_done();
    void refused();
    void on_timer();
    void on_hold_edge();
    void disable();
    static std::span<const Register<I2c>> registers();
    uint32_t read_isr(uint32_t offset);
    void write_cr1(uint32_t offset, uint32_t value);
    void write_cr2(uint32_t offset, uint32_t value);
    void write_timingr(uint32_t offset, uint32_t value);
    void write_isr(uint32_t offset, uint32_t value);
    void write_icr(uint32_t offset, uint32_t value);
    void write_txdr(uint32_t offset, uint32_t value);
    void update_irq();

    uint32_t cr1_ = 0, cr2_ = 0, timingr_ = 0;
    bool txdr_full_ = false;
    uint32_t txdr_ = 0;
    uint8_t shift_ = 0;
    bool want_byte_ = false;  // the transfer needs another byte in TXDR (TXIS)
    bool nackf_ = false, stopf_ = false, tc_ = false, tcr_ = false;
    Phase phase_ = Phase::Idle;
    uint32_t sent_ = 0;  // bytes of the current chunk acknowledged
    I2cDevice* target_ = nullptr;
    struct Span {
        Time from, until;
    };
    std::vector<Span> holds_;
    const Block& row_;
    Timer timer_;
    Timer hold_timer_;  // at each edge of a hold, when BUSY changes
    std::vector<I2cDevice*> devices_;
    PinGate pins_;
    RegisterFile<I2c> regs_{*this, registers(), &I2c::update_irq};
};

}  // namespace sim
