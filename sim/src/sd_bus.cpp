// Arithmetic both ends of the SD bus need.
#include "sim/sd_bus.h"

namespace sim {

uint8_t sd_crc7(const uint8_t* bytes, size_t n)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        for (int b = 7; b >= 0; --b) {
            const bool in = ((bytes[i] >> b) & 1) != 0;
            const bool top = (crc & 0x40) != 0;
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (in != top) {
                crc ^= 0x09;
            }
        }
    }
    return crc;
}

}  // namespace sim
