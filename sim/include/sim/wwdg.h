// WWDG1: a 7-bit down-counter clocked from the APB3 clock / 4096 / 2^WDGTB.
// At 0x40 it raises the early-wakeup flag; once activated, passing from 0x40
// to 0x3F, or a reload while the counter is above the window, resets the
// chip. The counter is a function of time: only the next event is scheduled.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "sim/outputs.h"
#include "sim/peripheral.h"
#include "sim/scheduler.h"

namespace sim {

class Wwdg : public Peripheral {
public:
    enum class EventKind { Start, Reload, EarlyWakeup, ResetTimeout, ResetWindow };
    struct Event {
        EventKind kind;
        Time at;
        uint8_t counter;  // the counter as the event found it
    };

    Wwdg(Board& board, const Block& block);
    ~Wwdg() override;
    const char* name() const override { return "WWDG1"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Seen by the trace option and by tests that watch the watchdog at work.
    void on_event(std::function<void(const Event&)> listener) { listeners_.push_back(std::move(listener)); }
    static const char* event_name(EventKind kind);

private:
    uint8_t counter() const;
    Time count_period() const;  // kNever while the counter clock is off
    void rebase();              // keeps the count, continues at the clock that runs now
    void load(uint8_t value);
    void schedule();
    void count_event();
    void update_irq();
    void report(EventKind kind, uint8_t counter);
    void reset_chip(EventKind kind, uint8_t counter, const char* cause);
    static std::span<const Register<Wwdg>> registers();
    uint32_t read_cr(uint32_t offset);
    uint32_t read_sr(uint32_t offset);
    void write_cr(uint32_t offset, uint32_t value);
    void write_cfr(uint32_t offset, uint32_t value);
    void write_sr(uint32_t offset, uint32_t value);

    uint32_t cfr_ = 0x7F;
    bool activated_ = false;
    bool ewif_ = false;
    bool reset_requested_ = false;
    uint8_t count_at_origin_ = 0x7F;
    Time origin_ = 0;
    Time period_ = kNever;
    const Block& row_;
    Timer timer_;
    std::vector<std::function<void(const Event&)>> listeners_;
    OutputFile trace_;
    RegisterFile<Wwdg> regs_{*this, registers()};
};

}  // namespace sim
