/*
 * Keeps simulated time and fires Timer callbacks in due-time order. A Timer sits in timers_ only
 * while it has a due time other than kNever. A cached earliest timer stays valid as timers are
 * armed, is dropped when that timer is disarmed, and is rebuilt by a scan. run_to moves now_ from
 * timer to timer and unlists each timer before its callback runs, so the callback may rearm it.
 * parse_time reads text such as "1.5ms" as Time units, 10^12 per second.
 */
#include "sim/scheduler.h"

#include <algorithm>
#include <cstdlib>

namespace sim {

Timer::Timer(Scheduler& sched, std::function<void()> fire) : sched_(sched), fire_(std::move(fire)) {}

// Unlisting here leaves the scheduler no pointer to a destroyed timer.
Timer::~Timer()
{
    sched_.disarmed(this);
    sched_.delist(this);
}

void Timer::at(Time due)
{
    // Disarm before due_ changes, because the cached earliest is judged by due_. A past time is
    // clamped to now_, and a fresh seq_ makes timers due together fire in arming order.
    sched_.disarmed(this);
    due_ = due < sched_.now_ ? sched_.now_ : due;
    seq_ = sched_.next_seq_++;
    if (due_ != kNever) {
        sched_.enlist(this);
    } else {
        sched_.delist(this);
    }
    sched_.armed(this);
}

void Timer::after(Time delay)
{
    // Saturates at kNever instead of letting now_ + delay overflow.
    at(delay >= kNever - sched_.now_ ? kNever : sched_.now_ + delay);
}

void Timer::cancel()
{
    sched_.disarmed(this);
    due_ = kNever;
    sched_.delist(this);
}

void Scheduler::enlist(Timer* t)
{
    if (t->slot_ == ~size_t{0}) {
        t->slot_ = timers_.size();
        timers_.push_back(t);
    }
}

void Scheduler::delist(Timer* t)
{
    if (t->slot_ != ~size_t{0}) {
        // Swap-remove: the last timer takes t's slot. If t is itself last, it is moved onto itself
        // and popped.
        Timer* last = timers_.back();
        timers_[t->slot_] = last;
        last->slot_ = t->slot_;
        timers_.pop_back();
        t->slot_ = ~size_t{0};
    }
}

void Scheduler::armed(Timer* t)
{
    // A newly armed timer comes last among those due at the same time.
    if (earliest_known_ && t->due_ != kNever && (earliest_ == nullptr || t->due_ < earliest_->due_)) {
        earliest_ = t;
    }
}

void Scheduler::disarmed(Timer* t)
{
    if (earliest_ == t) {
        earliest_known_ = false;
    }
}

Timer* Scheduler::earliest() const
{
    if (earliest_known_) {
        return earliest_;
    }
    Timer* best = nullptr;
    for (Timer* t : timers_) {
        // Equal due times go to the lower seq_, which is the earlier arming.
        if (t->due_ != kNever && (best == nullptr || t->due_ < best->due_ ||
                                  (t->due_ == best->due_ && t->seq_ < best->seq_))) {
            best = t;
        }
    }
    earliest_ = best;
    earliest_known_ = true;
    return best;
}

Time Scheduler::next_due() const
{
    const Timer* first = earliest();
    // Background timers do not count. When one is earliest, the scan looks for the first other
    // timer, or returns kNever if there is none.
    if (first == nullptr || !first->background_) {
        return first != nullptr ? first->due_ : kNever;
    }
    Time due = kNever;
    for (const Timer* t : timers_) {
        if (!t->background_ && t->due_ < due) {
            due = t->due_;
        }
    }
    return due;
}

void Scheduler::skip_to(Time t) { run_to(t, true); }

void Scheduler::run_to(Time t, bool stop_after_input)
{
    bool input = false;
    for (;;) {
        Timer* next = earliest();
        const Time step = next != nullptr && next->due_ < t ? next->due_ : t;
        // A pacer may hold the run before time moves forward. After a hold, the earliest timer is
        // looked up again.
        if (pacer_ != nullptr && step > now_ && pacer_->hold(step)) {
            input = true;
            continue;
        }
        if (next == nullptr || next->due_ > t) {
            break;
        }
        now_ = next->due_;
        // The timer is fully unarmed before its callback, so the callback may rearm it.
        disarmed(next);
        next->due_ = kNever;
        delist(next);
        next->fire_();
        // After a pacer hold, skip_to returns once no timer is left at this same instant.
        if (input && stop_after_input) {
            const Timer* after = earliest();
            if (after == nullptr || after->due_ > now_) {
                return;
            }
        }
    }
    if (t > now_) {
        now_ = t;
    }
}

bool parse_time(const std::string& text, Time& out)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long double v = std::strtold(text.c_str(), &end);
    const std::string unit(end);
    long double scale;
    if (unit.empty() || unit == "s") {
        scale = 1e12L;
    } else if (unit == "ms") {
        scale = 1e9L;
    } else if (unit == "us") {
        scale = 1e6L;
    } else if (unit == "ns") {
        scale = 1e3L;
    } else {
        return false;
    }
    if (end == text.c_str() || !(v >= 0) || v * scale > static_cast<long double>(kLongestRun)) {
        return false;  // the negated test also refuses nan
    }
    // Example: "1.5ms" gives 1.5 x 1e9 = 1500000000 units, and the +0.5 rounds to the nearest
    // unit.
    out = static_cast<Time>(v * scale + 0.5L);
    return true;
}

}  // namespace sim
