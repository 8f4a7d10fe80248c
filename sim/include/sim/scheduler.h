// Event queue of the virtual board. Models keep their counters as functions
// of time and schedule only their next event, so idle time costs nothing.
#pragma once

#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class Scheduler;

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

private:
    friend class Scheduler;
    Scheduler& sched_;
    std::function<void()> fire_;
    Time due_ = kNever;
    uint64_t seq_ = 0;  // orders events due at the same time: first armed, first fired
};

class Scheduler {
public:
    Time now() const { return now_; }
    // Earliest due time of any armed timer, or kNever.
    Time next_due() const;
    // Moves time to `t`, firing every event due up to and including it.
    void advance_to(Time t);
    // Sets the clock without firing anything: the start of a boot after reset.
    void set_now(Time t) { now_ = t; }

private:
    friend class Timer;
    Timer* earliest() const;
    // Arming a timer can only bring the earliest event forward, so the
    // search over all timers is needed only after the earliest one fired,
    // moved or was cancelled.
    void armed(Timer* t);
    void disarmed(Timer* t);
    std::vector<Timer*> timers_;
    mutable Timer* earliest_ = nullptr;
    mutable bool earliest_known_ = true;
    Time now_ = 0;
    uint64_t next_seq_ = 0;
};

}  // namespace sim
