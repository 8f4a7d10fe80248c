// The board's push button on PI11: a contact to ground with a pull-up
// resistor on the board, so the line reads high until the button is pressed
// (an image sets the pin up without a pull of its own).
//
// Presses come from the scenario (--press TIME[xN]) or from a test: at TIME
// the contact closes; a bouncing contact opens and closes again, 1 ms open
// and 1 ms closed each time, until the line has fallen N times; it then
// stays closed for 100 ms and opens cleanly. Presses that overlap keep the
// line low while any of them holds the contact closed.
#pragma once

#include <map>
#include <string>

#include "sim/scheduler.h"

namespace sim {

class Board;

class Button {
public:
    static constexpr int kPort = 8;  // I
    static constexpr int kPin = 11;
    static constexpr Time kBounce = 1 * kMs;  // each open and closed spell of a bounce
    static constexpr Time kHeld = 100 * kMs;  // closed from the last fall to the release

    // Wired to a pin, not to the bus.
    explicit Button(Board& board);

    // A press at `at` whose line falls `falls` times (1: no bounce).
    void press(Time at, unsigned falls);

private:
    void contact_event();

    Board& board_;
    Timer timer_;
    std::multimap<Time, int> events_;  // contact closings (+1) and openings (-1), in time order
    int closed_ = 0;                   // presses holding the contact closed
};

// "3s" or "3sx4": the time of a press and its falls; false when it is not one.
bool parse_press(const std::string& text, Time& at, unsigned& falls);

}  // namespace sim
