#include "sim/clock_limits.h"

namespace sim::clock_limits {

namespace {
constexpr uint32_t kMHz = 1000000;

int scale_index(int scale) { return scale < 1 ? 2 : scale > 3 ? 2 : scale - 1; }

// Upper bounds of the AXI clock (MHz) for 0, 1, 2 ... wait states, by scale.
// Guess: the reference manual's table as remembered; it agrees with the
// programming delays below, which come from a checked source.
constexpr uint32_t kWaitStateTops[3][5] = {
    {70, 140, 210, 225, 0},   // scale 1
    {55, 110, 165, 225, 0},   // scale 2
    {45, 90, 135, 180, 225},  // scale 3
};
// Upper bounds of the AXI clock (MHz) for WRHIGHFREQ 0, 1 and 2, by scale.
constexpr uint32_t kWriteDelayTops[3][3] = {
    {70, 185, 225},
    {55, 165, 225},
    {45, 135, 225},
};
}  // namespace

DomainLimits domain_limits(int scale)
{
    // Scale 1: 400 MHz core, 200 MHz AXI/AHB, 100 MHz APB. Below it the core
    // and AXI limits fall with the voltage (300/150, 200/100; guess from the
    // datasheet as remembered). The APB buses are held to the AXI limit only
    // there (guess): the chip comes out of reset in scale 3 with its APB
    // buses at the full 64 MHz of the internal oscillator.
    static constexpr DomainLimits kLimits[3] = {
        {400 * kMHz, 200 * kMHz, 100 * kMHz},
        {300 * kMHz, 150 * kMHz, 150 * kMHz},
        {200 * kMHz, 100 * kMHz, 100 * kMHz},
    };
    return kLimits[scale_index(scale)];
}

Range pll_input_range(uint32_t rge_field)
{
    static constexpr Range kRanges[4] = {
        {1 * kMHz, 2 * kMHz, false},
        {2 * kMHz, 4 * kMHz, false},
        {4 * kMHz, 8 * kMHz, false},
        {8 * kMHz, 16 * kMHz, true},
    };
    return kRanges[rge_field & 3];
}

Range vco_range(bool medium)
{
    return medium ? Range{150 * kMHz, 420 * kMHz, true} : Range{192 * kMHz, 836 * kMHz, true};
}

int flash_wait_states_needed(uint32_t hclk_hz, int scale)
{
    const uint32_t(&tops)[5] = kWaitStateTops[scale_index(scale)];
    for (int ws = 0; ws < 5 && tops[ws] != 0; ++ws) {
        if (hclk_hz <= tops[ws] * kMHz) {
            return ws;
        }
    }
    return -1;
}

int flash_write_delay_needed(uint32_t hclk_hz, int scale)
{
    const uint32_t(&tops)[3] = kWriteDelayTops[scale_index(scale)];
    for (int d = 0; d < 3; ++d) {
        if (hclk_hz <= tops[d] * kMHz) {
            return d;
        }
    }
    return -1;
}

}  // namespace sim::clock_limits
