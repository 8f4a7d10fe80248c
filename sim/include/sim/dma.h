// DMA1 with its eight streams and the DMAMUX1 channels that route request
// lines to them; peripheral-to-memory and memory-to-peripheral streams. A
// peripheral offers its requests as a DmaRequestSource: their times follow
// from virtual time, so a stream moves its items in batches at the events
// that matter (half and full transfer, an access to its registers, the end
// of a source) instead of one event per item. Code reads memory between its
// accesses, so before it runs on the core asks the streams for the items
// they owe by then (Cpu::set_catch_up): a buffer is never seen behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

class DmaRequestSource {
public:
    virtual ~DmaRequestSource() = default;
    // Requests raised from the source's start up to and including time t.
    virtual uint64_t requests_until(Time t) const = 0;
    // When request n (from 0) is raised, or kNever if it never is.
    virtual Time request_time(uint64_t n) const = 0;
    // The data item the peripheral offers with request n (peripheral to memory).
    virtual uint32_t request_data(uint64_t n) = 0;
    // The data item the stream hands over for request n (memory to peripheral).
    virtual void request_write(uint64_t n, uint32_t value) { (void)n, (void)value; }

    // The same for `count` requests from `first`, all moved at one instant;
    // items are `size` bytes each (the peripheral's data size), side by
    // side. A source that can do better than one call per item overrides
    // these.
    virtual void request_data_items(uint64_t first, size_t count, unsigned size, uint8_t* out)
    {
        for (size_t k = 0; k < count; ++k) {
            const uint32_t value = request_data(first + k);
            std::memcpy(out + k * size, &value, size);
        }
    }
    virtual void request_write_items(uint64_t first, size_t count, unsigned size, const uint8_t* in)
    {
        for (size_t k = 0; k < count; ++k) {
            uint32_t value = 0;
            std::memcpy(&value, in + k * size, size);
            request_write(first + k, value);
        }
    }
};

class Dma1 : public Peripheral {
public:
    static constexpr unsigned kStreams = 8;
    // DMAMUX1's registers sit in a row of their own, served here.
    Dma1(Board& board, const Block& block, const Block& mux = sim::block("DMAMUX1"));
    ~Dma1() override;
    const char* name() const override { return "DMA1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // A peripheral's request line starts (a source) or stops (nullptr).
    // Requests are numbered from the start; streams routed to the line pick
    // the source up from here.
    void request_line(unsigned request_id, DmaRequestSource* source);
    // Raises a transfer error on a stream at the next item (scenario knob, tests).
    void inject_transfer_error(unsigned stream);

    // Items still to move in the stream's current pass (its NDTR).
    uint32_t remaining(unsigned stream);

private:
    static constexpr uint64_t kNoFault = ~uint64_t{0};
    static constexpr unsigned kFifoBytes = 16;  // four words a stream
    struct Stream {
        uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0x21;
        uint32_t flags = 0;           // FEIF, DMEIF, TEIF, HTIF, TCIF in their group positions
        uint32_t mux = 0;             // DMAMUX1 channel register
        DmaRequestSource* source = nullptr;
        int64_t first_request = 0;    // index of the source's request that moves item 0
        uint64_t moved = 0;           // items moved since the stream was enabled
        uint32_t pos = 0;             // where the next one goes in the pass: moved % length
        uint32_t length = 0;          // items per pass, NDTR at enable
        uint64_t first_fault = kNoFault;  // the first item whose memory is not there
        // Sizes in force since the stream was enabled: a peripheral item,
        // a memory item, and the FIFO level at which it drains to memory
        // (in direct mode one peripheral item, which is also the memory item).
        unsigned psize = 1, msize = 1, threshold = 1;
        // The FIFO: towards memory, the bytes of the pass not yet written;
        // from memory, the bytes read but not yet handed over.
        uint8_t fifo[kFifoBytes] = {};
        unsigned fifo_level = 0;
        Time next_item_at = kNever;  // when the next item is due, while the stream moves any
        Timer* timer = nullptr;      // the next half or full transfer, or bus error
        Timer* item_timer = nullptr; // the next item (one item per event only)
    };
    uint64_t due_items(const Stream& s) const;
    // Moves the items due by now; every look at a stream starts here, and
    // most find nothing due.
    void sync(unsigned n)
    {
        if (sched_.now() >= streams_[n].next_item_at) {
            move_due(n);
        }
    }
    void move_due(unsigned n, uint64_t limit = ~uint64_t{0});
    static void pass_flags(Stream& s, uint32_t pos, uint32_t count);
    bool transfer(unsigned n, uint64_t from, uint32_t pos, uint32_t count, bool bulk);
    static uint32_t drained_by(const Stream& s, uint32_t bytes_in);
    static uint32_t fetched_by(const Stream& s, uint32_t bytes_out);
    uint32_t access_memory(const Stream& s, uint32_t first, uint32_t end, uint8_t* data, bool write);
    uint32_t fault_item(const Stream& s, uint32_t byte) const;
    void bus_error(unsigned n, uint64_t item, uint32_t pos, uint32_t address);
    uint64_t find_fault(const Stream& s);
    bool check_sizes(unsigned n);
    void flush(unsigned n);
    void schedule(unsigned n, bool note = true);
    void make_timers(unsigned n);
    void note_next_item(unsigned n);
    void publish_next_item();
    // Moves every item due by now on every stream: what the core asks for
    // before code runs on.
    void catch_up();
    void on_item(unsigned n);
    void start(unsigned n);
    void stop(unsigned n);
    void halt(unsigned n);  // ends the stream with NDTR as it stands
    void update_irq(unsigned n);

    static std::span<const Register<Dma1>> registers();
    static std::span<const RegisterGroup<Dma1, Stream>> stream_registers();
    uint32_t read_isr(uint32_t offset);
    void write_ifcr(uint32_t offset, uint32_t value);
    uint32_t read_cr(unsigned n, uint32_t offset);
    uint32_t read_ndtr(unsigned n, uint32_t offset);
    uint32_t read_fcr(unsigned n, uint32_t offset);
    void write_cr(unsigned n, uint32_t offset, uint32_t value);
    void write_setting(unsigned n, uint32_t offset, uint32_t value);
    void write_fcr(unsigned n, uint32_t offset, uint32_t value);

    class MuxRegion;
    const Block& row_;
    Scheduler& sched_;
    Stream streams_[kStreams];
    std::unique_ptr<Timer> timers_[kStreams];
    std::unique_ptr<MuxRegion> mux_region_;
    std::unique_ptr<Timer> item_timers_[kStreams];
    DmaRequestSource* lines_[256] = {};
    std::vector<std::unique_ptr<Timer>> error_timers_;
    bool one_by_one_ = false;
    // Items on their way between the source and memory, a block at a time.
    // Room for a block, the FIFO's bytes before it and a memory item after.
    static constexpr size_t kBlockBytes = 4096;
    alignas(8) uint8_t block_[kBlockBytes + 2 * kFifoBytes];
    RegisterFile<Dma1, Stream> regs_{*this, registers(), stream_registers()};
};

}  // namespace sim
