// A page of memory the bus masters reach with no memory after it, for the
// tests of a transfer that runs off the end of its memory: the page is the
// test's own, so the items that land before the bus error overwrite
// nothing of the program's.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "sim/memory_port.h"

namespace board_test {

class MemoryEdge {
public:
    static constexpr uint32_t kSize = 4096;

    // One per process, mapped on first use below 4 GB and kept.
    static const MemoryEdge& get()
    {
        static const MemoryEdge edge;
        return edge;
    }
    // The address just past the page, where the bus error is.
    uint32_t end() const { return base_ + kSize; }

private:
    MemoryEdge()
    {
        // Far from the program's segments and the boot stacks, which are
        // the only other memory the masters reach.
        for (uintptr_t hint = 0x70000000U; hint < 0xF0000000U; hint += 0x01000000U) {
            void* p = mmap(reinterpret_cast<void*>(hint), kSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == MAP_FAILED) {
                continue;
            }
            uint8_t probe = 0;
            base_ = sim::memory_address(p);
            if (base_ != 0 && !sim::memory_read(base_ + kSize, &probe, 1)) {
                sim::memory_add(p, kSize, true);
                return;
            }
            munmap(p, kSize);
        }
        std::fprintf(stderr, "no page below 4 GB with nothing after it\n");
        std::abort();
    }
    uint32_t base_ = 0;
};

}  // namespace board_test
