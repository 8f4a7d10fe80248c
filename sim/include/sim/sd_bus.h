// The SD bus between a host and the card in its slot, in SD bus mode: one
// command, one data block at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/time.h"

namespace sim {

// CRC7 of SD commands and responses (x^7 + x^3 + 1), over whole bytes.
uint8_t sd_crc7(const uint8_t* bytes, size_t n);

// A response as it travels on the command line: 48 bits (6 bytes) or 136
// bits (17 bytes), start bit first, CRC and end bit included.
struct SdResponse {
    std::array<uint8_t, 17> bits{};
    int bytes = 0;  // 0: the card does not answer
};

enum class SdBlockResult {
    Ok,        // the block crossed the bus with a good CRC (a write: the card accepted it)
    CrcError,  // the block arrived damaged, or the card refused it
    Silent,    // the card drives nothing: no start bit (read) or no CRC status (write)
};

// An SD card as the host's bus sees it.
class SdDevice {
public:
    virtual ~SdDevice() = default;
    // A command whose last bit the card has just received.
    virtual SdResponse command(uint8_t index, uint32_t arg) = 0;
    // The next block that the card sends for the command in progress, of the
    // size the host expects, on the host's number of data lines. `latency`
    // is the card's access time in clock periods before the start bit. A
    // clocked card sends it whether or not the host can see its data lines.
    virtual SdBlockResult read_block(uint8_t* data, uint32_t size, int lines, uint32_t& latency) = 0;
    // One block from the host, received whole, CRC included. `crc_intact` is
    // false when what reaches the card is not what the host drove (a data
    // line it cannot hear): its CRC will not match.
    virtual SdBlockResult write_block(const uint8_t* data, uint32_t size, int lines, bool crc_intact) = 0;
    // DAT0 is held low (busy) until this time.
    virtual Time busy_until() const = 0;
};

}  // namespace sim
