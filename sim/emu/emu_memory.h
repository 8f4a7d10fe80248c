// The chip's RAM as the emulated core finds it. One run's boots share it:
// a watchdog or software reset restarts the core, not the memories, so what
// the image left in RAM is there after the reset, as on the chip. At
// power-up it holds a seeded pattern rather than zeros, as no SRAM starts
// zeroed: a start-up that leaves part of .bss uncleared shows.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::emu {

struct RamArea {
    uint32_t base;
    uint32_t size;
};

// Lays out the RAM every boot of the run uses; called once, before the
// first boot starts.
void reserve_ram(const std::vector<RamArea>& areas);

// The host bytes that hold the RAM at `base` (an area given to reserve_ram).
uint8_t* ram_at(uint32_t base);

// Power-up: every RAM area filled with the pattern of `seed` (0: zeroed).
void power_up_ram(uint32_t seed);

}  // namespace sim::emu
