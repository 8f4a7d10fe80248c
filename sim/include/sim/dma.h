// DMA1 with its eight streams and the DMAMUX1 channels that route request
// lines to them; peripheral-to-memory and memory-to-peripheral streams. A peripheral offers its requests as a DmaRequestSource:
// their times follow from virtual time, so a stream moves its items in
// batches at the events that matter (half and full transfer) instead of one
// event per item.
#pragma once

#include <cstdint>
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
};

class Dma1 : public Peripheral {
public:
    static constexpr unsigned kStreams = 8;
    explicit Dma1(Board& board);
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

    // DMAMUX1 side, reached through its own bus region.
    uint32_t mux_read(uint32_t offset);
    void mux_write(uint32_t offset, uint32_t value);

    // Items still to move in the stream's current pass (its NDTR).
    uint32_t remaining(unsigned stream);

private:
    struct Stream {
        uint32_t cr = 0, ndtr = 0, par = 0, m0ar = 0, m1ar = 0, fcr = 0x21;
        uint32_t flags = 0;           // FEIF, DMEIF, TEIF, HTIF, TCIF in their group positions
        uint32_t mux = 0;             // DMAMUX1 channel register
        DmaRequestSource* source = nullptr;
        int64_t first_request = 0;    // index of the source's request that moves item 0
        uint64_t moved = 0;           // items moved since the stream was enabled
        uint32_t length = 0;          // items per pass, NDTR at enable
        bool error_pending = false;
        Timer* timer = nullptr;
    };
    uint64_t due_items(const Stream& s) const;
    void sync(unsigned n);
    void schedule(unsigned n);
    void start(unsigned n);
    void stop(unsigned n);
    void halt(unsigned n);  // ends the stream with NDTR as it stands
    void update_irq(unsigned n);

    class MuxRegion;
    Stream streams_[kStreams];
    std::unique_ptr<Timer> timers_[kStreams];
    std::unique_ptr<MuxRegion> mux_region_;
    DmaRequestSource* lines_[256] = {};
    std::vector<std::unique_ptr<Timer>> error_timers_;
};

}  // namespace sim
