// A peripheral model on the virtual board's bus, and the bus itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class Board;

// Sees the registers of its block as (offset, size, value) accesses. Models
// never call interrupt handlers: they raise lines in the interrupt controller,
// and the core takes them between accesses.
class Peripheral {
public:
    explicit Peripheral(Board& board) : board_(board) {}
    virtual ~Peripheral() = default;
    virtual const char* name() const = 0;
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;

protected:
    // Reports an access the chip would not serve; board tests fail on these.
    void unknown(uint32_t offset, bool is_write);
    void read_only(uint32_t offset);
    Board& board_;
};

// The RCC enable bit that clocks a block: without it the chip ignores
// writes (and, where `reads` is set, reads give 0).
struct ClockGate {
    uint32_t enr_offset = 0;  // offset of the RCC ...ENR register; 0 for an always-clocked block
    uint32_t bit = 0;
    bool reads = false;
};

class Bus {
public:
    explicit Bus(Board& board) : board_(board) {}
    void map(uint32_t base, uint32_t size, Peripheral& model, ClockGate gate = {});
    uint32_t read(uint32_t address, unsigned size);
    void write(uint32_t address, uint32_t value, unsigned size);

private:
    struct Region {
        uint32_t base;
        uint32_t size;
        Peripheral* model;
        ClockGate gate;
        mutable const uint32_t* enable = nullptr;  // the gate's RCC register, once looked up
    };
    const Region* find(uint32_t address);
    bool clocked(const Region& r, uint32_t address, bool is_write);
    Board& board_;
    std::vector<Region> regions_;  // in address order
    // Regions found lately, by address bits above a block's smallest size:
    // drivers go back and forth between a few blocks (DMA and ADC).
    const Region* recent_[16] = {};
};

}  // namespace sim
