/*
 * Models the flash interface's access control value, which is reached at two offsets. On each
 * write, the interface checks whether its wait states and programming delay suit the current AXI
 * clock and voltage scale. A read setting that cannot serve the clock warns and pends a hard fault
 * once on entering that state, and a short programming delay warns once. The interface is also
 * attached to the RCC.
 */
#include "sim/flash_interface.h"

#include "sim/board.h"
#include "sim/clock_limits.h"
#include "sim/core.h"

namespace sim {

FlashInterface::FlashInterface(Board& board, const Block& block) : Peripheral(board)
{
    board.bus().map(block, *this);
    board.rcc().attach(*this);
}

uint32_t FlashInterface::read(uint32_t offset, unsigned)
{
    // Both offsets reach the one access control value.
    if (offset == 0x000 || offset == 0x100) {
        return acr_;
    }
    return 0;  // the programming registers read as idle
}

void FlashInterface::write(uint32_t offset, uint32_t value, unsigned)
{
    if (offset == 0x000 || offset == 0x100) {
        // Only the low six bits are kept, and each write rechecks them against the current clock.
        acr_ = value & 0x3F;
        check_access_time(board_.rcc().hclk_hz(), board_.rcc().voltage_scale());
        return;
    }
    unknown(offset, true);
}

void FlashInterface::check_access_time(uint32_t hclk_hz, int scale)
{
    const int needed = clock_limits::flash_wait_states_needed(hclk_hz, scale);
    // A clock no wait state setting serves is the clock tree's fault, which
    // the RCC reports; the flash then fails however it is set.
    const bool failing = needed < 0 || static_cast<int>(latency()) < needed;
    // The warning and hard fault come only on entering the failing state; reads_failing_ holds
    // that state until a check passes.
    if (failing && !reads_failing_) {
        if (needed < 0) {
            board_.warn("FLASH: no wait state setting serves a %u Hz AXI clock at voltage scale %d: flash reads "
                        "fail; hard fault",
                        hclk_hz, scale);
        } else {
            board_.warn("FLASH: %u wait states for a %u Hz AXI clock at voltage scale %d, which needs %d: flash "
                        "reads fail; hard fault",
                        latency(), hclk_hz, scale, needed);
        }
        board_.core().pend(Core::kHardFault);
    }
    reads_failing_ = failing;

    const int delay = clock_limits::flash_write_delay_needed(hclk_hz, scale);
    // A negative result from flash_write_delay_needed never counts as a short delay.
    const bool short_delay = delay >= 0 && static_cast<int>(write_delay()) < delay;
    if (short_delay && !delay_reported_) {
        board_.warn("FLASH: programming delay WRHIGHFREQ %u for a %u Hz AXI clock at voltage scale %d, which "
                    "needs %d",
                    write_delay(), hclk_hz, scale, delay);
    }
    delay_reported_ = short_delay;
}

}  // namespace sim
