// The QUADSPI host: indirect write and read through its 32-byte FIFO,
// automatic status polling, one, two and four lines, at the clock its
// prescaler gives from the kernel clock, so every phase takes its real
// time. It serves only the flash size its configuration declares: a
// command addressed beyond it, or a transfer running past its end, ends in
// the transfer error flag without reaching the chip. The chip on bank 1 is
// a separate device reached only through bus transactions (QspiDevice).
#pragma once

#include <cstdint>
#include <deque>
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/qspi_bus.h"
#include "sim/scheduler.h"

namespace sim {

class QuadSpi : public Peripheral {
public:
    QuadSpi(Board& board, const Block& block);
    ~QuadSpi() override;
    const char* name() const override { return "QUADSPI"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Puts a chip on bank 1 (nullptr: none); the board's wiring owns it.
    void attach(QspiDevice* chip) { chip_ = chip; }
    QspiDevice* chip() { return chip_; }

private:
    enum class Step {
        Idle,
        AwaitingData,  // indirect write with data: starts with the first FIFO byte
        Header,        // instruction, address, alternate bytes, dummy cycles on the bus
        Shifting,      // a data byte on the bus
        Stalled,       // data phase held: FIFO empty (write) or full (read)
        Draining,      // indirect read done on the bus, bytes still in the FIFO
        Polling,       // automatic polling: a status read or the interval between two
    };
    static constexpr unsigned kFifoSize = 32;

    uint32_t fmode() const { return (ccr_ >> 26) & 3; }
    uint32_t status() const;
    bool ftf() const;
    bool busy() const { return step_ != Step::Idle && step_ != Step::AwaitingData; }
    Time cycles(uint64_t n) const;
    uint64_t header_cycles() const;
    uint64_t byte_cycles(uint32_t mode_field) const;
    QspiDevice* target();
    void check_pins();

    void command_written(bool by_address);
    void start();
    void send_header(QspiDevice* dev);
    void on_step();
    void shift_next_out();
    void end_transfer();
    void poll_once();
    void schedule_poll();
    Time poll_period() const;
    void abort();
    void update_irq();
    uint8_t pop_read_byte();
    void push_write_byte(uint8_t byte);

    static std::span<const Register<QuadSpi>> registers();
    uint32_t read_sr(uint32_t offset);
    void write_cr(uint32_t offset, uint32_t value);
    bool store_if_idle(uint32_t offset, uint32_t value);
    void write_idle_only(uint32_t offset, uint32_t value);
    void write_command(uint32_t offset, uint32_t value);
    void write_fcr(uint32_t offset, uint32_t value);

    uint32_t cr_ = 0, dcr_ = 0, dlr_ = 0, ccr_ = 0, ar_ = 0, abr_ = 0;
    uint32_t psmkr_ = 0, psmar_ = 0, pir_ = 0;
    uint32_t status_bytes_ = 0;  // last status read by automatic polling
    bool tef_ = false, tcf_ = false, smf_ = false, tof_ = false, poll_ftf_ = false;
    std::deque<uint8_t> fifo_;

    Step step_ = Step::Idle;
    uint64_t remaining_ = 0;  // data bytes still to cross the bus
    uint8_t shifting_byte_ = 0;
    bool selected_ = false;
    Time cs_free_at_ = 0;  // chip select has been high long enough from here on
    const Block& row_;
    Timer step_timer_;
    QspiDevice* chip_ = nullptr;
    PinGate pins_;
    bool reached_ = true;  // the command on the bus reaches the chip through its pins
    RegisterFile<QuadSpi> regs_{*this, registers(), &QuadSpi::update_irq};
};

}  // namespace sim
