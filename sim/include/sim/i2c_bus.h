// The I2C bus between a controller and its targets, as a target sees it.
#pragma once

#include <cstdint>

namespace sim {

// A target on the bus, as it sees one transaction: a START with its address,
// the bytes the controller sends, and the end of the transaction (a STOP, or
// the controller giving up mid-message). Each answer is the acknowledge bit.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    virtual uint8_t address() const = 0;  // 7-bit
    virtual bool start(bool read) = 0;
    virtual bool write_byte(uint8_t byte) = 0;
    virtual void stop() = 0;
};

}  // namespace sim
