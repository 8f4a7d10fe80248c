// Pins matter, as on the chip: a controller's signal reaches the board only
// through the pin the schematic gives it, set to the alternate function
// that connects it there (or to analog mode, for an analog signal), with
// the pin's port clocked. A signal behind a mis-set pin reaches nothing;
// each controller says what that means for its device.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "sim/gpio.h"

namespace sim {

class Board;

// A route's function when the pin must be in analog mode instead.
constexpr int kAnalogPin = -1;

// One line of the board's schematic: a controller signal, its pin and the
// function that connects it there.
struct PinRoute {
    const char* controller;  // as the controller names itself in warnings: "QUADSPI"
    const char* signal;      // "BK1_NCS"
    PinId pin;
    int function;  // alternate function 0 to 15, or kAnalogPin
};

// The board's schematic (board_wiring.cpp), and one line of it: nullptr for
// a signal it does not route.
std::span<const PinRoute> schematic();
const PinRoute* find_route(const char* controller, const char* signal);

// The pins one controller needs, and a verdict on them kept until a pin's
// set-up or a GPIO port clock changes, so that a controller can ask at
// every transaction.
class PinGate {
public:
    // `effect` ends the warning for a wrong pin: "the flash sees nothing".
    PinGate(Board& board, const char* controller, std::initializer_list<const char*> signals, const char* effect);

    // The signals whose pin is wrong now, bit i for the i-th signal given.
    uint32_t wrong()
    {
        const uint64_t key = (*setups_ << 11) | (*ahb4enr_ & 0x7FFu);  // as pin_setup_key
        if (key != key_) {
            key_ = key;
            wrong_ = check();
        }
        return wrong_;
    }
    // True when no signal of `needed` (bit i for the i-th) is wrong now. A
    // wrong one is reported, once per pin for the life of the board.
    bool pass(uint32_t needed = ~0u)
    {
        const uint32_t bad = wrong() & needed;
        if (bad != 0 && (bad & ~warned_) != 0) {
            warn(bad & ~warned_);
        }
        return bad == 0;
    }

private:
    static constexpr int kMaxSignals = 16;
    uint32_t check() const;
    void warn(uint32_t signals);

    Board& board_;
    const uint64_t* setups_;
    const uint32_t* ahb4enr_;
    const char* effect_;
    const PinRoute* routes_[kMaxSignals] = {};
    int count_ = 0;
    uint64_t key_ = ~uint64_t{0};
    uint32_t wrong_ = 0;
    uint32_t warned_ = 0;
};

}  // namespace sim
