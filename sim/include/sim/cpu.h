// The core's execution as the virtual board sees it: image code runs natively
// and reaches the board at register accesses, tick polls and WFI. Each of
// those costs a few core cycles of virtual time, and each is a point where
// a pending interrupt may be taken.
//
// Idle time is skipped: a polling loop that only watches the tick or reads
// unchanged registers cannot change anything by itself, so time jumps to the
// next event instead of being spent a poll at a time. Loops that count their
// own polls keep their exact timing up to a long bound.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class Board;

class Cpu {
public:
    explicit Cpu(Board& board);

    uint32_t bus_read(uint32_t address, unsigned size);
    void bus_write(uint32_t address, uint32_t value, unsigned size);
    void poll();  // a HAL_GetTick call
    void wfi();
    void set_primask(bool masked);
    bool primask() const;

    // Called on every handler entry: whatever the loop was waiting for may
    // have changed.
    void note_activity() { quiet_ = false; same_reads_ = 0; ++activity_; }
    void on_core_clock_change();

    // ---- For a core that runs the chip's instructions under emulation ----
    // There, handlers cannot be entered from inside an access: the
    // emulator looks for one after every access and enters it at the next
    // instruction boundary.
    void defer_interrupts() { deferred_ = true; }
    // Moves time on by `cycles` of the core clock (instructions executed).
    void spend(uint32_t cycles);
    // Time jumps to the next event, or the run ends; not when an interrupt
    // can be taken now.
    void skip_to_next_event();
    Time cycle_time() const { return cycle_ps_; }
    // Counts what may end a wait: handler entries and returns, register
    // writes and register reads that gave a new value.
    uint64_t activity() const { return activity_; }
    // When thread-mode code is to stand still now (--stall-main), the end
    // of that span; otherwise 0.
    Time thread_stall_end();

    // Asks the boot to end at the next access, outputs flushed (Ctrl-C);
    // safe to call from a signal handler.
    static void request_stop() { stop_requested_ = 1; }

    // Runs the board for `duration` as an idle core would: events fire and
    // interrupts are taken. Used by tests that drive the platform directly.
    void idle_for(Time duration);

    // Code reads memory between its accesses, so a bus master that moves
    // data without an event per item (DMA1) is asked to bring memory up to
    // date whenever time has reached `due` and code is about to run on.
    // The due time is forgotten when it is asked; it says the next one.
    void set_catch_up(std::function<void()> fn) { catch_up_ = std::move(fn); }
    void catch_up_at(Time due) { catch_up_due_ = due; }

private:
    void take_interrupts();
    // Events fire and interrupts are taken until `until` or the run's end.
    void run_idle_until(Time until);
    void stall_thread_mode();
    bool read_unchanged(uint32_t address, uint32_t value);
    void catch_up();

    static constexpr uint32_t kAccessCycles = 8;
    static constexpr uint32_t kQuietPollsBeforeSkip = 3;
    static constexpr uint32_t kSameReadsBeforeSkip = 1u << 17;  // above any counted poll loop

    static volatile sig_atomic_t stop_requested_;
    Board& board_;
    Time cycle_ps_ = 15625;  // 64 MHz out of reset
    struct Seen {
        uint32_t address;
        uint32_t value;
    };
    Seen seen_[4] = {};
    unsigned seen_next_ = 0;
    bool quiet_ = false;
    uint32_t quiet_polls_ = 0;
    uint32_t same_reads_ = 0;
    uint64_t activity_ = 0;
    bool deferred_ = false;
    // Scenario (--stall-main): spans in which thread-mode code makes no
    // progress while handlers still run; in order of their start.
    struct Span {
        Time from, until;
    };
    std::vector<Span> stalls_;
    size_t next_stall_ = 0;
    Time stall_from_ = kNever;  // start of the next stall
    std::function<void()> catch_up_;
    Time catch_up_due_ = kNever;
};

}  // namespace sim
