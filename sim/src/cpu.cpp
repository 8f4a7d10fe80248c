#include "sim/cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/board.h"

namespace sim {

volatile sig_atomic_t Cpu::stop_requested_ = 0;

SIM_OPTION("stall-main", "START+SPAN",
           "stop the main (thread-mode) code from START for SPAN while interrupts still run, e.g. 2s+3s");

Cpu::Cpu(Board& board) : board_(board)
{
    for (const TimeSpan& t : board.settings().core.stalls) {
        stalls_.push_back(Span{t.from, t.until});
    }
    std::sort(stalls_.begin(), stalls_.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    stall_from_ = stalls_.empty() ? kNever : stalls_.front().from;
}

void Cpu::on_core_clock_change()
{
    const uint32_t hz = board_.rcc().core_hz();
    cycle_ps_ = hz != 0 ? cycles_to_time(1, hz) : 1;
}

// Moves time on by some core cycles, firing the events that fall due, and
// ends the boot when the run's end is reached.
void Cpu::spend(uint32_t cycles)
{
    Scheduler& s = board_.sched();
    if (stop_requested_) {
        board_.end_boot(BootEnd::Stopped);
        return;
    }
    const Time target = s.now() + Time{cycles} * cycle_ps_;
    if (target >= board_.end_time()) {
        s.advance_to(board_.end_time());
        board_.end_boot(BootEnd::TimeUp);
        return;
    }
    s.advance_to(target);
    catch_up();
    if (s.now() >= stall_from_ && !deferred_ && !board_.core().in_handler()) {
        stall_thread_mode();
    }
}

Time Cpu::thread_stall_end()
{
    Time until = 0;
    while (next_stall_ < stalls_.size() && stalls_[next_stall_].from <= board_.now()) {
        until = std::max(until, stalls_[next_stall_++].until);
        stall_from_ = next_stall_ < stalls_.size() ? stalls_[next_stall_].from : kNever;
    }
    return until > board_.now() ? until : 0;
}

void Cpu::take_interrupts()
{
    if (!deferred_) {
        board_.core().take_interrupts();
    }
}

// The thread-mode code stands still at its next access: a span that a reset
// interrupted goes on in the next boot, one that has passed is dropped.
void Cpu::stall_thread_mode()
{
    while (next_stall_ < stalls_.size() && stalls_[next_stall_].from <= board_.now()) {
        const Time until = stalls_[next_stall_++].until;
        stall_from_ = next_stall_ < stalls_.size() ? stalls_[next_stall_].from : kNever;
        if (until > board_.now()) {
            run_idle_until(until);
        }
    }
    note_activity();
}

void Cpu::skip_to_next_event()
{
    // An interrupt that became pending during this access comes first;
    // skipping past it would delay its handler by up to the next event.
    if (board_.core().can_take_interrupt()) {
        return;
    }
    Scheduler& s = board_.sched();
    const Time next = s.next_due();
    if (next >= board_.end_time()) {
        s.advance_to(board_.end_time());
        board_.end_boot(BootEnd::TimeUp);
        return;
    }
    // A frame from a host device (--tap) that comes in meanwhile ends the skip early.
    s.skip_to(next);
    catch_up();
    quiet_polls_ = 0;
    same_reads_ = 0;
}

void Cpu::catch_up()
{
    if (board_.now() >= catch_up_due_) {
        catch_up_due_ = kNever;
        if (catch_up_) {
            catch_up_();
        }
    }
}

bool Cpu::read_unchanged(uint32_t address, uint32_t value)
{
    for (Seen& s : seen_) {
        if (s.address == address) {
            const bool same = s.value == value;
            s.value = value;
            return same;
        }
    }
    seen_[seen_next_] = {address, value};
    seen_next_ = (seen_next_ + 1) % 4;
    return false;
}

uint32_t Cpu::bus_read(uint32_t address, unsigned size)
{
    spend(kAccessCycles);
    const uint32_t v = board_.bus().read(address, size);
    if (read_unchanged(address, v)) {
        if (++same_reads_ >= kSameReadsBeforeSkip) {
            skip_to_next_event();
        }
    } else {
        quiet_ = false;
        same_reads_ = 0;
        ++activity_;
    }
    take_interrupts();
    return v;
}

void Cpu::bus_write(uint32_t address, uint32_t value, unsigned size)
{
    spend(kAccessCycles);
    board_.bus().write(address, value, size);
    note_activity();
    take_interrupts();
}

void Cpu::poll()
{
    spend(kAccessCycles);
    if (quiet_) {
        if (++quiet_polls_ >= kQuietPollsBeforeSkip) {
            skip_to_next_event();
        }
    } else {
        quiet_polls_ = 0;
    }
    quiet_ = true;
    take_interrupts();
}

void Cpu::wfi()
{
    spend(1);
    if (!board_.core().can_take_interrupt()) {
        skip_to_next_event();
    }
    take_interrupts();
}

void Cpu::set_primask(bool masked)
{
    board_.core().set_primask(masked);
    if (!masked) {
        take_interrupts();
    }
}

bool Cpu::primask() const { return board_.core().primask(); }

void Cpu::idle_for(Time duration) { run_idle_until(board_.now() + duration); }

void Cpu::run_idle_until(Time until)
{
    Scheduler& s = board_.sched();
    const Time stop = std::min(until, board_.end_time());
    for (;;) {
        catch_up();
        board_.core().take_interrupts();
        const Time next = s.next_due();
        if (next > stop) {
            s.advance_to(stop);
            catch_up();
            if (stop == board_.end_time()) {
                board_.end_boot(BootEnd::TimeUp);
            }
            return;
        }
        s.advance_to(next);
    }
}

}  // namespace sim

// ---- The firmware's entry points into the board ---------------------------------

extern "C" {

uint32_t sim_bus_read(uint32_t address, unsigned size) { return sim::Board::current().cpu().bus_read(address, size); }

void sim_bus_write(uint32_t address, uint32_t value, unsigned size)
{
    sim::Board::current().cpu().bus_write(address, value, size);
}

void sim_cpu_wfi(void) { sim::Board::current().cpu().wfi(); }
void sim_cpu_poll(void) { sim::Board::current().cpu().poll(); }
void sim_cpu_set_primask(uint32_t masked) { sim::Board::current().cpu().set_primask(masked != 0); }
uint32_t sim_cpu_get_primask(void) { return sim::Board::current().cpu().primask() ? 1 : 0; }

// The stack top of word 0 of the vector table: on the board the host's stack
// serves, so the symbol only has to exist.
uint32_t __initial_sp;

// Programs that run an image define the real reset path; test programs that
// drive the platform directly never take the reset vector.
__attribute__((weak)) void Reset_Handler(void) {}

}  // extern "C"
