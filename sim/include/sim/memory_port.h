// The one way a bus master model reaches memory. An address register of the
// 32-bit host build holds the host address of the image's buffer, so the
// address is used as it stands.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

inline void memory_write(uint32_t address, const void* data, unsigned size)
{
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, size);
}

inline void memory_read(uint32_t address, void* data, unsigned size)
{
    std::memcpy(data, reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), size);
}

}  // namespace sim
