// The event queue with a pacer, as a host device that follows wall time
// uses it (--tap): the pacer is asked before every move of the clock and
// may bring something in on the way; an idle skip then stops at the first
// events after it, so the core sees them when they happen. Without input,
// or without a pacer, time moves exactly as it always did.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sim/scheduler.h"

namespace {

using sim::Pacer;
using sim::Scheduler;
using sim::Time;
using sim::Timer;

// Input "arrives" at a set time: the pacer moves the clock there and arms
// the timer that models its arrival, `delay` later.
class ScriptedPacer : public Pacer {
public:
    explicit ScriptedPacer(Scheduler& s) : s_(s) {}
    struct Input {
        Time at;
        Timer* arrival;
        Time delay;
    };
    bool hold(Time to) override
    {
        asked.push_back(to);
        if (inputs.empty() || inputs.front().at > to) {
            return false;
        }
        const Input in = inputs.front();
        inputs.pop_front();
        s_.set_now(in.at);
        in.arrival->at(in.at + in.delay);
        return true;
    }
    std::vector<Time> asked;
    std::deque<Input> inputs;

private:
    Scheduler& s_;
};

class SchedulerPacer : public ::testing::Test {
protected:
    // Each timer notes its name and the time it fired.
    Timer& timer(const std::string& name)
    {
        timers_.emplace_back(s, [this, name] { fired.push_back(name + "@" + std::to_string(s.now())); });
        return timers_.back();
    }

    Scheduler s;
    std::vector<std::string> fired;
    std::deque<Timer> timers_;
};

TEST_F(SchedulerPacer, AskedBeforeEachMoveOfTheClockAndNotForNone)
{
    ScriptedPacer pacer(s);
    s.set_pacer(&pacer);
    timer("a").at(10);
    timer("b").at(20);
    s.advance_to(30);
    EXPECT_EQ((std::vector<Time>{10, 20, 30}), pacer.asked);
    EXPECT_EQ((std::vector<std::string>{"a@10", "b@20"}), fired);
    s.advance_to(30);
    EXPECT_EQ(3u, pacer.asked.size()) << "no move, no question";
}

TEST_F(SchedulerPacer, InputOnTheWayFiresInOrderAndAdvanceGoesOnToItsEnd)
{
    ScriptedPacer pacer(s);
    s.set_pacer(&pacer);
    timer("tick").at(1000);
    pacer.inputs.push_back({300, &timer("frame"), 5});
    s.advance_to(1000);
    EXPECT_EQ((std::vector<std::string>{"frame@305", "tick@1000"}), fired);
    EXPECT_EQ(1000u, s.now());
}

TEST_F(SchedulerPacer, IdleSkipStopsAtTheEventsTheInputBrought)
{
    ScriptedPacer pacer(s);
    s.set_pacer(&pacer);
    Timer& tick = timer("tick");
    tick.at(1000);
    Timer& same_time = timer("same-time");
    Timer frame(s, [&] {
        fired.push_back("frame@" + std::to_string(s.now()));
        same_time.at(s.now());  // due at the same time: fires in the same skip
    });
    pacer.inputs.push_back({300, &frame, 5});
    s.skip_to(s.next_due());
    EXPECT_EQ((std::vector<std::string>{"frame@305", "same-time@305"}), fired);
    EXPECT_EQ(305u, s.now());
    EXPECT_EQ(1000u, tick.due()) << "what was due later is still to come";
    s.skip_to(s.next_due());
    EXPECT_EQ("tick@1000", fired.back());
    EXPECT_EQ(1000u, s.now());
}

TEST_F(SchedulerPacer, IdleSkipWithoutInputIsAnAdvance)
{
    for (bool paced : {false, true}) {
        Scheduler plain;
        std::vector<Time> at;
        Timer a(plain, [&] { at.push_back(plain.now()); });
        Timer b(plain, [&] {
            at.push_back(plain.now());
            a.at(plain.now());  // armed for now while firing: still part of this skip
        });
        ScriptedPacer pacer(plain);
        if (paced) {
            plain.set_pacer(&pacer);
        }
        b.at(50);
        plain.skip_to(plain.next_due());
        EXPECT_EQ((std::vector<Time>{50, 50}), at) << (paced ? "paced" : "free");
        EXPECT_EQ(50u, plain.now());
        plain.skip_to(200);  // nothing due: straight to the end
        EXPECT_EQ(200u, plain.now());
    }
}

}  // namespace
