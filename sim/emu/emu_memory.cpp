#include "emu_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "sim/options.h"

SIM_OPTION("ram-seed", "N",
           "emulated chip image: the seed of the pattern RAM holds at power-up (default 1; 0: zeroed RAM); "
           "RAM keeps its contents across a watchdog or software reset");

namespace sim::emu {

namespace {

struct Area {
    RamArea where;
    uint8_t* host;
};

std::vector<Area>& areas()
{
    static std::vector<Area> list;
    return list;
}

}  // namespace

void reserve_ram(const std::vector<RamArea>& wanted)
{
    for (const RamArea& a : wanted) {
        // Shared, so that it outlives the boot's process into the next boot.
        void* p = mmap(nullptr, a.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("sim: RAM");
            std::exit(1);
        }
        areas().push_back({a, static_cast<uint8_t*>(p)});
    }
}

uint8_t* ram_at(uint32_t base)
{
    for (const Area& a : areas()) {
        if (a.where.base == base) {
            return a.host;
        }
    }
    return nullptr;
}

void power_up_ram(uint32_t seed)
{
    for (const Area& a : areas()) {
        if (seed == 0) {
            std::memset(a.host, 0, a.where.size);
            continue;
        }
        // xorshift32 from the seed and the area's base: every area and every
        // word differs, and a seed gives the same contents on every run.
        uint32_t x = seed ^ a.where.base ^ 0x9E3779B9u;
        for (uint32_t at = 0; at + 4 <= a.where.size; at += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            std::memcpy(a.host + at, &x, 4);
        }
    }
}

}  // namespace sim::emu
