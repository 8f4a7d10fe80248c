// What the chip's clock tree is specified for: the PLL input ranges, the VCO
// ranges, the highest frequency of each clock domain at each voltage scale
// and the flash wait states each AXI clock needs. The models check the
// registers against these and report what the chip would not run.
//
// Figures from the reference manual and the datasheet as far as the facts
// at hand go; those marked "guess" below could not be checked against a
// source and are the best reading of them.
#pragma once

#include <cstdint>

namespace sim::clock_limits {

// Voltage scales as PWR_D3CR.VOS numbers them: 1 is the fastest the board
// can reach (scale 0 needs the SYSCFG overdrive, which the board does not
// model), 3 the slowest, the one out of reset.
constexpr int kScaleFastest = 1;
constexpr int kScaleReset = 3;

// The highest frequencies a voltage scale allows (Hz).
struct DomainLimits {
    uint32_t sys_hz;   // system clock and CPU clock
    uint32_t hclk_hz;  // AXI and AHB buses (and the flash)
    uint32_t pclk_hz;  // each APB bus
};
DomainLimits domain_limits(int scale);

// PLLxRGE: the reference (input) frequency range the loop is set up for.
// A frequency on a boundary belongs to the upper range.
struct Range {
    uint64_t lo_hz, hi_hz;
    bool hi_inclusive;
    bool contains(uint64_t hz) const { return hz >= lo_hz && (hi_inclusive ? hz <= hi_hz : hz < hi_hz); }
};
Range pll_input_range(uint32_t rge_field);
// PLLxVCOSEL: 0 wide, 1 medium.
Range vco_range(bool medium);

// Flash read wait states (FLASH_ACR.LATENCY) the AXI clock needs at a
// scale; -1 when no setting serves that clock at that scale.
int flash_wait_states_needed(uint32_t hclk_hz, int scale);
// FLASH_ACR.WRHIGHFREQ (programming delay) the AXI clock needs; -1 as above.
// The reset value 3 is the longest delay and serves every clock.
int flash_write_delay_needed(uint32_t hclk_hz, int scale);

}  // namespace sim::clock_limits
