// The one way a bus master model (DMA, descriptors) reaches memory.
//
// Firmware hands a master 32-bit addresses, as on the chip. On the host the
// firmware's objects lie in the program's own segments, which a non-PIE link
// keeps below 4 GB, and its stack in a low mapping the board makes (see
// program.cpp), so an address register can hold them. The port serves only
// those, and any region the board lays out; every other address is a bus
// error, which the master reports as the chip's does, never a host crash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

// Each returns false, touching nothing, when any byte of the range is not
// memory the masters reach (or, for a write, not writable memory). `master`
// names the bus master moving data (its transfers are the ones a cache can
// miss); none for a look that is not a transfer.
[[nodiscard]] bool memory_write(uint32_t address, const void* data, unsigned size, const char* master = nullptr);
[[nodiscard]] bool memory_read(uint32_t address, void* data, unsigned size, const char* master = nullptr);
// The master of the access a backend serves now (null: not a transfer).
const char* memory_master();

// Lays out a region the masters reach besides the program's segments; it
// must lie below 4 GB.
void memory_add(const void* base, size_t size, bool writable);
void memory_remove(const void* base);

// A host pointer as the 32-bit address a master is given; null when the
// object does not lie below 4 GB.
uint32_t memory_address(const void* p);

// Where the masters' memory is when it is not the host program's own: the
// memories of an emulated core. While one is set, memory_read and
// memory_write go to it alone, with the same contract.
class MemoryBackend {
public:
    virtual ~MemoryBackend() = default;
    virtual bool read(uint32_t address, void* data, unsigned size) = 0;
    virtual bool write(uint32_t address, const void* data, unsigned size) = 0;
};
void memory_set_backend(MemoryBackend* backend);

}  // namespace sim
