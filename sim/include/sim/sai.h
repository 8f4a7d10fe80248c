// SAI1 with its block B as master transmitter: frame and slot clocks from
// the kernel clock and the master divider, the 8-sample FIFO, requests to
// DMA1 through DMAMUX1, the status flags and the interrupt line. What the
// block sends goes to a WAV file (--wav), one channel per slot, as long as
// its pins (PF6 to PF9, alternate function 6, port F clocked) carry it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "sim/dma.h"
#include "sim/outputs.h"
#include "sim/peripheral.h"
#include "sim/pins.h"
#include "sim/scheduler.h"

namespace sim {

class Sai1 : public Peripheral, public DmaRequestSource {
public:
    static constexpr unsigned kFifoDepth = 8;
    static constexpr Time kFillLatency = 10 * kNs;  // DMAEN to the first FIFO refill requests

    Sai1(Board& board, const Block& block);
    // The DMA its requests go to, handed over by the board's wiring.
    void attach(Dma1* dma) { dma_ = dma; }
    ~Sai1() override;
    const char* name() const override { return "SAI1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    uint64_t requests_until(Time t) const override;
    Time request_time(uint64_t n) const override;
    uint32_t request_data(uint64_t n) override;
    void request_write(uint64_t n, uint32_t value) override;
    void request_write_items(uint64_t first, size_t count, unsigned size, const uint8_t* in) override;

    // Frames per second of block B as set up now; 0 while it has no clock.
    double frame_rate_hz() const;
    // Slots the block has sent since power-on of this boot, and how many of
    // them carried no data because the FIFO was empty.
    uint64_t slots_sent();
    uint64_t underrun_slots();

private:
    Dma1* dma_ = nullptr;
    unsigned request_id_;  // block B's request line on DMAMUX1
    const Block& row_;
    struct Timing {
        uint64_t kernel_hz = 0;
        uint64_t cycles_per_slot = 0;  // kernel clock cycles
        unsigned slots = 0;            // per frame
    };
    Timing timing() const;
    Time slot_end(uint64_t k) const;       // when slot k since enable has gone out
    uint64_t slots_by(Time t) const;       // slots gone out by t since enable
    unsigned fifo_level();
    void settle(bool boot_ends = false, bool header = true);
    void on_slot();
    void end_of_boot();
    void emit(const uint16_t* samples, uint64_t count);  // nullptr: silence
    void start_dma_epoch();
    void stop_dma_epoch();
    void update_irq();
    void schedule_underrun();
    uint32_t status();
    void open_wav();
    void write_wav_header(uint32_t rate);

    static std::span<const Register<Sai1>> registers();
    uint32_t read_cr1(uint32_t offset);
    uint32_t read_sr(uint32_t offset);
    void write_cr1(uint32_t offset, uint32_t value);
    void write_cr2(uint32_t offset, uint32_t value);
    void write_frame(uint32_t offset, uint32_t value);
    void write_imr(uint32_t offset, uint32_t value);
    void write_clrfr(uint32_t offset, uint32_t value);
    void write_dr(uint32_t offset, uint32_t value);

    uint32_t cr1_ = 0, cr2_ = 0, frcr_ = 0, slotr_ = 0, imr_ = 0, flags_ = 0;

    // Slot clock: the block runs from enabled_at_; slots_settled_ of its
    // slots have been taken from the FIFO or counted as underruns.
    bool running_ = false;
    Time enabled_at_ = 0;
    Timing run_timing_;
    uint64_t slots_settled_ = 0;
    uint64_t slots_before_ = 0;  // slots of earlier runs of this boot
    uint64_t underruns_ = 0;
    bool resync_ = false;  // an underrun: the next sample waits for slot 0
    // Samples the DMA (or the processor) has written and the link has not
    // taken yet, from fifo_head_ on; during a DMA epoch it may trail the
    // slots that went out by a whole batch.
    std::vector<uint16_t> fifo_;
    size_t fifo_head_ = 0;
    size_t fifo_size() const { return fifo_.size() - fifo_head_; }
    void fifo_pop(size_t count);

    // A DMA epoch: DMAEN set at dma_at_ with the FIFO at dma_level_.
    bool dma_on_ = false;
    Time dma_at_ = 0;
    unsigned dma_level_ = 0;
    uint64_t dma_slot_base_ = 0;  // slots_by(dma_at_) when the block ran then

    Timer underrun_timer_;
    PinGate pins_;
    // --one-item-per-event: every slot is settled at its own (background)
    // event instead of when something looks.
    std::unique_ptr<Timer> slot_timer_;
    // A RIFF file states its size in 32 bits, its 36 header bytes after the
    // size field included; the data stops at the last whole frame below that.
    static constexpr uint64_t kWavDataLimit = (0xFFFFFFFFull - 36) & ~uint64_t{3};
    OutputFile wav_;
    bool wav_full_ = false;
    uint32_t wav_rate_ = 0;
    uint64_t wav_bytes_ = 0;
    uint64_t header_bytes_ = 0;  // data size the header on disk states
    bool half_frame_ = false;
    uint16_t held_ = 0;
    std::vector<uint8_t> wav_out_;  // frames on their way to the file
    RegisterFile<Sai1> regs_{*this, registers()};
};

}  // namespace sim
