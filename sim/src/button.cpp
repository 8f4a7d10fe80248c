/*
 * Models the push button of --press. Each press becomes a time-sorted series of contact steps, +1
 * closing and -1 opening. One Timer replays them, counting closed_ and driving the pin to 0 while
 * any press holds the contact, and to -1 otherwise.
 */
#include "sim/button.h"

#include <cstdio>
#include <cstdlib>

#include "sim/board.h"

namespace sim {

SIM_OPTION("press", "TIME[xN]",
           "press the PI11 button at TIME for 100 ms; xN: the contact bounces, 1 ms closed and 1 ms open, so the "
           "line falls N times 2 ms apart (repeatable)");

namespace {
constexpr unsigned kMostFalls = 1000;
}

bool parse_press(const std::string& text, Time& at, unsigned& falls)
{
    // Split before parsing the time: a time such as "0x2" would read as hex.
    const auto x = text.rfind('x');
    // "1.5sx3" gives three falls at 1.5s; without an x the whole text is the time. N has at most
    // four digits and must be from 1 to 1000.
    falls = 1;
    if (x != std::string::npos) {
        const std::string n = text.substr(x + 1);
        if (n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        falls = static_cast<unsigned>(std::atoi(n.c_str()));
        if (falls == 0 || falls > kMostFalls) {
            return false;
        }
    }
    return parse_time(text.substr(0, x), at);
}

Button::Button(Board& board) : board_(board), timer_(board.sched(), [this] { contact_event(); })
{
    board.gpio(kPort).set_board_pull(kPin, 1);
    for (const ButtonSettings::Press& p : board.settings().button.presses) {
        // A reset does not replay the past.
        if (p.at >= board.now()) {
            press(p.at, p.falls);
        }
    }
}

void Button::press(Time at, unsigned falls)
{
    // With 3 falls at t, the contact closes at t, t + 2 kBounce and t + 4 kBounce, and opens at t
    // + kBounce, t + 3 kBounce and finally t + 4 kBounce + kHeld. Overlapping presses add up in
    // closed_.
    Time t = at;
    for (unsigned n = 0; n < falls; ++n) {
        events_.emplace(t, +1);
        if (n + 1 < falls) {
            events_.emplace(t + kBounce, -1);
            t += 2 * kBounce;
        }
    }
    events_.emplace(t + kHeld, -1);
    timer_.at(events_.begin()->first);
}

void Button::contact_event()
{
    while (!events_.empty() && events_.begin()->first <= board_.now()) {
        closed_ += events_.begin()->second;
        events_.erase(events_.begin());
        board_.gpio(kPort).drive(kPin, closed_ > 0 ? 0 : -1);
    }
    if (!events_.empty()) {
        timer_.at(events_.begin()->first);
    }
}

}  // namespace sim
