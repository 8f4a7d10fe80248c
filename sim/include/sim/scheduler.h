// Event queue of the virtual board. Models keep their counters as functions
// of time and schedule only their next event, so idle time costs nothing.
#pragma once

#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class Scheduler;

// Something outside the board that virtual time keeps pace with (a host
// network device): asked each time the clock is about to move on.
class Pacer {
public:
    virtual ~Pacer() = default;
    // The clock is about to move from now() to `to`, no event being due
    // before. Returns false to let it (after waiting, if it wants); or true
    // once it has moved the clock to a time no later than `to` (set_now)
    // and brought something in there: the scheduler then looks again.
    virtual bool hold(Time to) = 0;
};

// One pending event of a model; re-arming replaces the earlier due time.
class Timer {
public:
    Timer(Scheduler& sched, std::function<void()> fire);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void at(Time due);
    void after(Time delay);
    void cancel();
    bool armed() const { return due_ != kNever; }
    Time due() const { return due_; }
    // A background event fires in its turn like any other, but a core that
    // waits for the next event sleeps on past it (next_due): it changes
    // nothing such a wait looks for (the items of a stream moved one by one).
    void set_background(bool on) { background_ = on; }

private:
    friend class Scheduler;
    Scheduler& sched_;
    std::function<void()> fire_;
    Time due_ = kNever;
    uint64_t seq_ = 0;  // orders events due at the same time: first armed, first fired
    bool background_ = false;
    size_t slot_ = ~size_t{0};  // where it is in the scheduler's list of armed timers
};

class Scheduler {
public:
    Time now() const { return now_; }
    // Earliest due time of any armed timer but background ones, or kNever.
    Time next_due() const;
    // Moves time to `t`, firing every event due up to and including it.
    void advance_to(Time t)
    {
        // Most steps of the core (its register accesses) pass no event:
        // then the clock just moves on.
        if (earliest_known_ && (earliest_ == nullptr || earliest_->due_ > t) && pacer_ == nullptr) {
            now_ = t > now_ ? t : now_;
            return;
        }
        run_to(t, false);
    }
    // The same for a core with nothing to do before `t`; but when a pacer
    // brought something in on the way, it stops once the first events after
    // that have fired, so the core sees them when they happen.
    void skip_to(Time t);
    // While set, time moves on only as `pacer` lets it (nullptr: freely).
    void set_pacer(Pacer* pacer) { pacer_ = pacer; }
    Pacer* pacer() const { return pacer_; }
    // Sets the clock without firing anything: the start of a boot after reset.
    void set_now(Time t) { now_ = t; }

private:
    friend class Timer;
    Timer* earliest() const;
    void run_to(Time t, bool stop_after_input);
    // Arming a timer can only bring the earliest event forward, so the
    // search over all timers is needed only after the earliest one fired,
    // moved or was cancelled.
    void armed(Timer* t);
    void disarmed(Timer* t);
    // The armed timers only: a board has many timers, few armed at a time,
    // and this list is searched whenever the earliest one has fired.
    void enlist(Timer* t);
    void delist(Timer* t);
    std::vector<Timer*> timers_;
    mutable Timer* earliest_ = nullptr;
    mutable bool earliest_known_ = true;
    Time now_ = 0;
    uint64_t next_seq_ = 0;
    Pacer* pacer_ = nullptr;
};

}  // namespace sim
