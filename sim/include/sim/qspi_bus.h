// The QSPI bus between a host and the chip on one of its banks, as the chip
// sees it: one transaction at a time, chip select to chip select.
#pragma once

#include <cstdint>

#include "sim/time.h"

namespace sim {

// A chip on the QSPI bus, as it sees one transaction: chip select low, the
// phases in order, each with the number of lines it uses, chip select high.
// Data bytes are exchanged one at a time at the moment they are clocked.
class QspiDevice {
public:
    virtual ~QspiDevice() = default;
    virtual void select() = 0;
    virtual void instruction(uint8_t code, int lines) = 0;
    virtual void address(uint32_t address, int bytes, int lines) = 0;
    virtual void alternate(uint32_t value, int bytes, int lines) = 0;
    virtual void dummy(int cycles) = 0;
    virtual void write_byte(uint8_t byte, int lines) = 0;  // host to chip
    virtual uint8_t read_byte(int lines) = 0;              // chip to host
    virtual void deselect() = 0;
    // Until when every command would be answered as now if nothing new is
    // sent; lets a poll that cannot change its answer wait without work.
    virtual Time answers_stable_until() const = 0;
};

}  // namespace sim
