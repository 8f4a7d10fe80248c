// The embedded flash's interface: the access control register. Reads of
// the flash need as many wait states as its clock and the voltage scale
// ask for; with fewer they return garbage, which the board shows as the
// fault an image that fetches its code from the flash would take.
#pragma once

#include <cstdint>

#include "sim/peripheral.h"

namespace sim {

class FlashInterface : public Peripheral {
public:
    FlashInterface(Board& board, const Block& block);
    const char* name() const override { return "FLASH"; }
    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    uint32_t latency() const { return acr_ & 0xF; }
    uint32_t write_delay() const { return (acr_ >> 4) & 3; }
    // Checks the wait states and the programming delay against the AXI
    // clock and the voltage scale that apply now. Too few wait states is
    // reported and the core takes a hard fault, as an image reading its code
    // and constants from the flash would; a programming delay too short only
    // matters to programming, which nothing here does: reported only.
    void check_access_time(uint32_t hclk_hz, int scale);

private:
    uint32_t acr_ = 0x37;  // 7 wait states, longest programming delay
    bool reads_failing_ = false;
    bool delay_reported_ = false;
};

}  // namespace sim
