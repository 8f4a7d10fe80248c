/*
 * PinGate ties a model's signals to the board's pin routes. The constructor resolves each signal
 * name to its route once and aborts on an unknown one. check returns a mask in which bit i stands
 * for the i-th signal given, set when that pin is in the wrong mode or function or its port is
 * unclocked. warn reports the bits it is given with the reason and the gate's effect text.
 */
#include "sim/pins.h"

#include <cstdio>
#include <cstdlib>

#include "sim/board.h"

namespace sim {

PinGate::PinGate(Board& board, const char* controller, std::initializer_list<const char*> signals, const char* effect)
    : board_(board),
      setups_(&board.pin_setups()),
      ahb4enr_(&board.rcc().enable_register(gpio_block(0).gate.enr_offset)),
      effect_(effect)
{
    for (const char* signal : signals) {
        const PinRoute* route = find_route(controller, signal);
        // Going over kMaxSignals also aborts, with the same message.
        if (route == nullptr || count_ == kMaxSignals) {
            // A model asking for a signal the schematic lacks is a mistake
            // in the board, not in the image: stop at once.
            std::fprintf(stderr, "sim: %s %s is not on the board's schematic\n", controller, signal);
            std::abort();
        }
        // Routes keep the order of signals, so mask bit i in check and warn means the i-th listed
        // signal.
        routes_[count_++] = route;
    }
}

uint32_t PinGate::check() const
{
    uint32_t bad = 0;
    for (int i = 0; i < count_; ++i) {
        const PinRoute& r = *routes_[i];
        const GpioPort& port = board_.gpio(r.pin.port);
        // An analog route needs analog mode; any other route needs alternate mode with the
        // matching function number. For example, only the third signal wrong gives 0b100.
        const bool right = r.function == kAnalogPin
                               ? port.mode(r.pin.pin) == GpioPort::kAnalog
                               : port.mode(r.pin.pin) == GpioPort::kAlternate && port.alternate(r.pin.pin) == r.function;
        if (!right || !port.clocked()) {
            bad |= 1u << i;
        }
    }
    return bad;
}

void PinGate::warn(uint32_t signals)
{
    for (int i = 0; i < count_; ++i) {
        if (!(signals & (1u << i))) {
            continue;
        }
        // warned_ collects every bit reported; this method never reads it, so repeats are up to
        // the caller.
        warned_ |= 1u << i;
        const PinRoute& r = *routes_[i];
        const GpioPort& port = board_.gpio(r.pin.port);
        const char port_letter = static_cast<char>('A' + r.pin.port);
        char why[48];
        // An unclocked port is named as the cause even when the mode is also wrong.
        if (!port.clocked()) {
            std::snprintf(why, sizeof why, "has no clock (GPIO%c off)", port_letter);
        } else if (r.function == kAnalogPin) {
            std::snprintf(why, sizeof why, "is not in analog mode");
        } else {
            std::snprintf(why, sizeof why, "is not alternate function %d", r.function);
        }
        board_.warn("%s: P%c%d (%s) %s: %s", r.controller, port_letter, r.pin.pin, r.signal, why, effect_);
    }
}

}  // namespace sim
