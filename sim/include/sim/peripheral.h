// A peripheral model on the virtual board's bus, and the bus itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "sim/machine.h"

namespace sim {

class Board;
template <typename Model>
class RegisterFile;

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

private:
    template <typename Model>
    friend class RegisterFile;
};

// How a register answers the bus.
enum class Access : uint8_t {
    ReadWrite,  // storage: a write changes its writable bits, a read gives the register back
    ReadOnly,   // status and data the block produces: a write is reported and changes nothing
    WriteOnly,  // requests and clear registers: nothing is kept, a read gives the reset value
    Clear1,     // flags that a 1 written clears and a 0 leaves (rc_w1)
    Clear0,     // flags that a 0 written clears and a 1 leaves (rc_w0)
};

// One line of a model's register map. A register with no hooks is plain
// storage and needs no code in the model.
template <typename Model>
struct Register {
    uint32_t offset;
    const char* name;
    Access access = Access::ReadWrite;
    uint32_t reset = 0;
    uint32_t writable = ~0u;  // bits a write can change; the others keep their value
    // Where the value is kept: a member of the model that its own code reads
    // by name, or (nullptr) the register file itself.
    uint32_t Model::*member = nullptr;
    // The value a read gives, computed by the model (counters, live status
    // bits) instead of the stored one.
    uint32_t (Model::*on_read)(uint32_t offset) = nullptr;
    // Takes a write instead of the table: the model acts on it and keeps
    // what it keeps (RegisterFile::store gives the table's own handling).
    void (Model::*on_write)(uint32_t offset, uint32_t value) = nullptr;
};

// A model's registers: their map, stored values and decoding. An access to
// an offset the map does not list, or a write to a read-only register, is
// reported as Peripheral::unknown and read_only report it. Lookup is a
// direct index by offset / 4: decoding costs the same at every offset.
// An access reaches a register at its own offset, whatever its width;
// models that answer byte or half-word accesses differently (FIFOs) check
// the size before they hand an access on.
template <typename Model>
class RegisterFile {
public:
    // `after_write` runs after every write the map accepts (an interrupt
    // line recomputed from status and enables), not after a refused one.
    RegisterFile(Model& model, std::span<const Register<Model>> map, void (Model::*after_write)() = nullptr)
        : model_(model), map_(map.data()), after_write_(after_write), values_(map.size())
    {
        uint32_t top = 0;
        for (const Register<Model>& r : map) {
            top = r.offset > top ? r.offset : top;
        }
        slot_.assign(top / 4 + 1, kNone);
        for (size_t i = 0; i < map.size(); ++i) {
            const Register<Model>& r = map[i];
            const char* fault = (r.offset & 3) != 0           ? "not word-aligned"
                                : slot_[r.offset / 4] != kNone ? "listed twice"
                                : i >= kNone                   ? "one too many (at most 255 a map)"
                                                               : nullptr;
            if (fault != nullptr) {
                // A mistake in the model's own map: no board can run with it.
                std::fprintf(stderr, "sim: %s register map: %s at offset 0x%03X is %s\n", model.name(), r.name,
                             r.offset, fault);
                std::abort();
            }
            slot_[r.offset / 4] = static_cast<uint8_t>(i);
            cell(i) = r.reset;
        }
    }

    uint32_t read(uint32_t offset)
    {
        const size_t i = index(offset);
        if (i == kNone) {
            model_.unknown(offset, false);
            return 0;
        }
        const Register<Model>& r = map_[i];
        return r.on_read != nullptr ? (model_.*r.on_read)(offset) : cell(i);
    }

    void write(uint32_t offset, uint32_t value)
    {
        const size_t i = index(offset);
        if (i == kNone) {
            model_.unknown(offset, true);
            return;
        }
        const Register<Model>& r = map_[i];
        if (r.access == Access::ReadOnly) {
            model_.read_only(offset);
            return;
        }
        if (r.on_write != nullptr) {
            (model_.*r.on_write)(offset, value);
        } else {
            apply(r, cell(i), value);
        }
        if (after_write_ != nullptr) {
            (model_.*after_write_)();
        }
    }

    // The stored value of the register at `offset`, which the map lists.
    uint32_t& operator[](uint32_t offset) { return cell(slot_[offset / 4]); }
    uint32_t operator[](uint32_t offset) const { return cell(slot_[offset / 4]); }
    // The same for an offset the map may not list: nullptr then.
    uint32_t* find(uint32_t offset)
    {
        const size_t i = index(offset);
        return i == kNone ? nullptr : &cell(i);
    }
    const uint32_t* find(uint32_t offset) const
    {
        const size_t i = index(offset);
        return i == kNone ? nullptr : &cell(i);
    }
    // Every register back to its reset value, members included (a block's
    // software reset).
    void reset()
    {
        for (size_t i = 0; i < values_.size(); ++i) {
            cell(i) = map_[i].reset;
        }
    }
    // What the table does with a write when no hook takes it, for hooks
    // that store the value as the register would.
    void store(uint32_t offset, uint32_t value)
    {
        const size_t i = slot_[offset / 4];
        apply(map_[i], cell(i), value);
    }

private:
    static constexpr uint8_t kNone = 0xFF;

    uint32_t& cell(size_t i)
    {
        uint32_t Model::*member = map_[i].member;
        return member != nullptr ? model_.*member : values_[i];
    }
    const uint32_t& cell(size_t i) const
    {
        uint32_t Model::*member = map_[i].member;
        return member != nullptr ? model_.*member : values_[i];
    }

    size_t index(uint32_t offset) const
    {
        return (offset & 3) == 0 && offset / 4 < slot_.size() ? slot_[offset / 4] : kNone;
    }

    static void apply(const Register<Model>& r, uint32_t& stored, uint32_t value)
    {
        switch (r.access) {
        case Access::ReadWrite: stored = (stored & ~r.writable) | (value & r.writable); break;
        case Access::Clear1: stored &= ~(value & r.writable); break;
        case Access::Clear0: stored &= ~(~value & r.writable); break;
        case Access::ReadOnly:
        case Access::WriteOnly: break;
        }
    }

    Model& model_;
    const Register<Model>* map_;
    void (Model::*after_write_)();
    std::vector<uint32_t> values_;
    std::vector<uint8_t> slot_;  // by offset / 4: the register's line in the map, or kNone
};

class Bus {
public:
    explicit Bus(Board& board) : board_(board) {}
    void map(uint32_t base, uint32_t size, Peripheral& model, ClockGate gate = {});
    // The block where its row places it, behind its clock gate.
    void map(const Block& block, Peripheral& model) { map(block.base, block.size, model, block.gate); }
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
