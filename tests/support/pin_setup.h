// Puts a controller's pins where the board's schematic wants them, through
// the GPIO and RCC registers as a firmware's pin set-up does: for fixtures
// that drive a controller without the image's own set-up.
#pragma once

#include <cstdint>
#include <cstring>

#include "sim/board.h"
#include "sim/pins.h"

namespace board_test {

inline void route_pins(sim::Board& board, const char* controller)
{
    constexpr uint32_t kAhb4Enr = 0x58024400 + 0x0E0;
    for (const sim::PinRoute& r : sim::schematic()) {
        if (std::strcmp(r.controller, controller) != 0) {
            continue;
        }
        const uint32_t base = 0x58020000 + 0x400 * static_cast<uint32_t>(r.pin.port);
        const unsigned pin = static_cast<unsigned>(r.pin.pin);
        board.bus().write(kAhb4Enr, board.bus().read(kAhb4Enr, 4) | (1u << r.pin.port), 4);
        const uint32_t mode = r.function == sim::kAnalogPin ? 3u : 2u;
        board.bus().write(base, (board.bus().read(base, 4) & ~(3u << (2 * pin))) | (mode << (2 * pin)), 4);
        if (r.function != sim::kAnalogPin) {
            const uint32_t afr = base + 0x20 + 4 * (pin / 8);
            const unsigned shift = 4 * (pin % 8);
            board.bus().write(afr, (board.bus().read(afr, 4) & ~(0xFu << shift)) | (uint32_t(r.function) << shift), 4);
        }
    }
}

}  // namespace board_test
