// How the chip turns its RCC register values into frequencies, as the
// driver layer reports the clock that runs. The virtual board has its own
// reading of the same registers, so that a wrong divider on either side
// shows in the tests.
#pragma once

#include <stdint.h>

namespace clock_tree {

constexpr uint32_t kHsiHz = 64000000U;
constexpr uint32_t kCsiHz = 4000000U;

// HPRE and D1CPRE: 0xxx /1, 1000 /2, 1001 /4, 1010 /8, 1011 /16, then /64 to /512.
constexpr uint32_t ahb_divider(uint32_t field)
{
    constexpr uint32_t shifts[8] = {1, 2, 3, 4, 6, 7, 8, 9};
    return (field & 8U) ? (1U << shifts[field & 7U]) : 1U;
}

// D1PPRE, D2PPRE1, D2PPRE2, D3PPRE: 0xx /1, 100 /2, 101 /4, 110 /8, 111 /16.
constexpr uint32_t apb_divider(uint32_t field)
{
    return (field & 4U) ? (2U << (field & 3U)) : 1U;
}

constexpr uint32_t hsi_hz(uint32_t rcc_cr)
{
    return kHsiHz >> ((rcc_cr >> 3) & 3U);
}

// Output of one PLL divider: source / M * (N + 1 + frac / 8192) / (div + 1).
// M of 0 means the reference divider is off and the PLL has no input.
inline uint32_t pll_output_hz(uint32_t source_hz, uint32_t divm, uint32_t divn_field, uint32_t fracn,
                              bool frac_enabled, uint32_t div_field)
{
    if (divm == 0U || source_hz == 0U) {
        return 0U;
    }
    const double ref = static_cast<double>(source_hz) / divm;
    const double mult = static_cast<double>(divn_field + 1U) + (frac_enabled ? fracn / 8192.0 : 0.0);
    return static_cast<uint32_t>(ref * mult / (div_field + 1U));
}

}  // namespace clock_tree
