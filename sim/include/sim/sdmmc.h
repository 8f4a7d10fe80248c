// The SDMMC1 host: command path state machine with the response types and
// their CRC and time-out flags, data path with its 16-word FIFO, block size
// and length, one or four data lines, and the card clock divided from the
// kernel clock, so that every command and block takes its real time. The
// card in the slot is a separate device reached only through bus
// transactions (SdDevice): one command, one data block at a time, and only
// through pins set to alternate function 12 with their ports clocked.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"
#include "sim/sd_bus.h"

namespace sim {

class Sdmmc : public Peripheral {
public:
    Sdmmc(Board& board, const Block& block);
    ~Sdmmc() override;
    const char* name() const override { return "SDMMC1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Puts a card in the slot (nullptr: empty); the board's wiring owns it.
    void attach(SdDevice* card) { card_ = card; }
    SdDevice* card() { return card_; }
    // Card clock frequency now; 0 when the host gives no clock.
    uint32_t card_clock_hz() const;

private:
    enum class Cmd { Idle, Sending, Answering };
    enum class Data {
        Idle,
        WaitRead,   // waiting for the card's start bit
        Reading,    // a block on the bus, arriving a chunk at a time
        Overrun,    // reading stalled by a full FIFO (flow control on)
        Draining,   // all data in, the FIFO still holds some
        WaitWrite,  // waiting for the FIFO to hold a chunk before a block
        Writing,    // a block going out a chunk at a time
        Underrun,   // writing stalled by an empty FIFO (flow control on)
        Busy,       // between written blocks: the card programs
    };
    static constexpr unsigned kFifoWords = 16;
    static constexpr unsigned kChunkWords = 8;

    static std::span<const Register<Sdmmc>> registers();
    uint32_t read_resp(uint32_t offset);
    uint32_t read_dcntr(uint32_t offset);
    uint32_t read_star(uint32_t offset);
    void write_power(uint32_t offset, uint32_t value);
    void write_clkcr(uint32_t offset, uint32_t value);
    void write_cmdr(uint32_t offset, uint32_t value);
    void write_dctrl(uint32_t offset, uint32_t value);
    void write_icr(uint32_t offset, uint32_t value);
    void write_idmactrlr(uint32_t offset, uint32_t value);

    Time clocks(uint64_t n) const;
    int lines() const;
    uint32_t block_size() const { return 1u << ((dctrl_ >> 4) & 0xF); }
    uint32_t status() const;
    bool static_flag(uint32_t bit) const { return (sta_ & bit) != 0; }
    void set_flag(uint32_t bit) { sta_ |= bit; }
    void update_irq();

    void start_command();
    void command_out();
    void response_in();
    void start_data_path();
    void data_step();
    void begin_read_block();
    void begin_write_block();
    void chunk_in();
    void chunk_out();
    void block_out_done();
    void end_data(uint32_t flag);
    void stop_data_path();
    uint32_t fifo_pop();
    void fifo_push(uint32_t word);
    void after_fifo_read();
    void after_fifo_write();

    // Registers
    uint32_t power_ = 0, clkcr_ = 0, argr_ = 0, cmdr_ = 0, respcmdr_ = 0;
    uint32_t resp_[4] = {};
    uint32_t dtimer_ = 0, dlenr_ = 0, dctrl_ = 0, maskr_ = 0, acktimer_ = 0;
    uint32_t idmactrlr_ = 0, idmabsizer_ = 0, idmabase0r_ = 0, idmabase1r_ = 0;
    uint32_t sta_ = 0;  // static flags only; the dynamic ones are computed

    // Command path
    Cmd cmd_ = Cmd::Idle;
    SdResponse response_;
    const Block& row_;
    Timer cmd_timer_;

    // Data path
    Data data_ = Data::Idle;
    bool to_host_ = false;
    uint32_t remaining_ = 0;     // bytes still to cross the bus
    std::vector<uint8_t> block_;  // the block on the bus
    uint32_t block_pos_ = 0;     // bytes of it that have crossed
    bool block_ok_ = false;      // the block read arrives with a good CRC
    uint32_t fifo_[kFifoWords] = {};
    unsigned fifo_head_ = 0, fifo_count_ = 0;
    Timer data_timer_;
    Timer busy_end_timer_;

    SdDevice* card_ = nullptr;
    PinGate pins_;
    RegisterFile<Sdmmc> regs_{*this, registers(), &Sdmmc::update_irq};
};

}  // namespace sim
