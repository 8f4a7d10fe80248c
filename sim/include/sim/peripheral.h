// A peripheral model on the virtual board's bus, and the bus itself.
#pragma once

#include <algorithm>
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
template <typename Model, typename Unit>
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
    template <typename Model, typename Unit>
    friend class RegisterFile;
};

// A bit field of a register, as the reference manual names it: the model
// reads `field(s.cr, PSIZE)` or `regs_.field(DMACCR, DSL)` instead of a mask
// and a shift of its own.
struct Field {
    const char* name;
    uint8_t position;
    uint8_t width;
    constexpr uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << position; }
};

// The field's value in a register's value.
constexpr uint32_t field(uint32_t value, Field f) { return (value & f.mask()) >> f.position; }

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
    // The fields the model reads by name; the table checks they fit the
    // register and do not overlap.
    std::span<const Field> fields = {};
};

// One line of a repeated group (a DMA's streams, an ADC's units): its
// offset from the start of one instance, its value kept in that instance's
// `Unit`; hooks are told the instance, and the offset in the block as
// every hook is (RegisterFile::in_instance gives the one in the instance).
template <typename Model, typename Unit>
struct GroupRegister {
    uint32_t offset;
    const char* name;
    Access access = Access::ReadWrite;
    uint32_t reset = 0;
    uint32_t writable = ~0u;
    uint32_t Unit::*member = nullptr;  // nullptr: the register file keeps it, one value an instance
    uint32_t (Model::*on_read)(unsigned index, uint32_t offset) = nullptr;
    void (Model::*on_write)(unsigned index, uint32_t offset, uint32_t value) = nullptr;
    std::span<const Field> fields = {};
};

// A block of registers the chip repeats `count` times, `stride` bytes
// apart from `offset` on: stated once.
template <typename Model, typename Unit>
struct RegisterGroup {
    uint32_t offset;
    uint32_t stride;
    unsigned count;
    std::span<const GroupRegister<Model, Unit>> lines;
    // Instance `index` of the model's units, where members are kept
    // (nullptr when no line names a member).
    Unit& (*unit)(Model& model, unsigned index) = nullptr;
    // Runs after every write the group accepts, in place of the register
    // file's own `after_write`: the instance's interrupt line recomputed.
    void (Model::*after_write)(unsigned index) = nullptr;
};

// A model's registers: their map and repeated groups (`Unit` is the type
// that keeps a group instance's values), stored values and decoding. An
// access to an offset the map does not list, or a write to a read-only
// register, is reported as Peripheral::unknown and read_only report it.
// Lookup is a direct index by offset / 4: decoding costs the same at every
// offset, in a group as elsewhere. An access reaches a register at its own offset,
// whatever its width; models that answer byte or half-word accesses
// differently (FIFOs) check the size before they hand an access on.
template <typename Model, typename Unit = Model>
class RegisterFile {
public:
    using Group = RegisterGroup<Model, Unit>;

    // `after_write` runs after every write the map accepts (an interrupt
    // line recomputed from status and enables), not after a refused one.
    RegisterFile(Model& model, std::span<const Register<Model>> map, void (Model::*after_write)() = nullptr)
        : RegisterFile(model, map, {}, after_write)
    {
    }
    RegisterFile(Model& model, std::span<const Register<Model>> map, std::span<const Group> groups,
                 void (Model::*after_write)() = nullptr)
        : model_(model)
    {
        size_t count = map.size();
        uint32_t top = 0;
        for (const Register<Model>& r : map) {
            top = std::max(top, r.offset);
        }
        for (const Group& g : groups) {
            count += g.lines.size() * g.count;
            for (const GroupRegister<Model, Unit>& r : g.lines) {
                top = std::max(top, g.offset + (g.count == 0 ? 0 : g.count - 1) * g.stride + r.offset);
            }
        }
        // Sized once: entries keep pointers to their values.
        values_.assign(count, 0);
        entries_.reserve(count);
        slot_.assign(top / 4 + 1, kNone);
        for (const Register<Model>& r : map) {
            uint32_t* cell = r.member != nullptr ? &(model.*r.member) : &values_[entries_.size()];
            Entry e{cell, r.writable, r.access};
            e.on_read = r.on_read;
            e.on_write = r.on_write;
            e.after = after_write;
            e.read_hook = r.on_read != nullptr ? Hook::Plain : Hook::None;
            e.write_hook = r.on_write != nullptr ? Hook::Plain : Hook::None;
            e.after_hook = after_write != nullptr ? Hook::Plain : Hook::None;
            e.offset = e.base = r.offset;
            e.reset = r.reset;
            e.name = r.name;
            e.fields = r.fields;
            add(e);
        }
        for (const Group& g : groups) {
            const char* fault = g.stride == 0 || (g.stride & 3) != 0 ? "a stride that is not a whole number of words"
                                                                     : nullptr;
            for (const GroupRegister<Model, Unit>& r : g.lines) {
                fault = fault != nullptr       ? fault
                        : r.offset >= g.stride ? "a line beyond its stride"
                        : r.member != nullptr && g.unit == nullptr ? "a member with no unit to keep it"
                                                                   : nullptr;
            }
            if (fault != nullptr) {
                die(g.lines.empty() ? "group" : g.lines[0].name, g.offset, fault);
            }
            for (unsigned n = 0; n < g.count; ++n) {
                const uint32_t base = g.offset + n * g.stride;
                for (const GroupRegister<Model, Unit>& r : g.lines) {
                    uint32_t* cell =
                        r.member != nullptr ? &(g.unit(model, n).*r.member) : &values_[entries_.size()];
                    Entry e{cell, r.writable, r.access};
                    e.index = n;
                    e.on_read_at = r.on_read;
                    e.on_write_at = r.on_write;
                    e.read_hook = r.on_read != nullptr ? Hook::Indexed : Hook::None;
                    e.write_hook = r.on_write != nullptr ? Hook::Indexed : Hook::None;
                    // The group's own update, or else the register file's.
                    e.after_at = g.after_write;
                    e.after = after_write;
                    e.after_hook = g.after_write != nullptr ? Hook::Indexed
                                   : after_write != nullptr ? Hook::Plain
                                                            : Hook::None;
                    e.offset = base + r.offset;
                    e.base = base;
                    e.reset = r.reset;
                    e.name = r.name;
                    e.fields = r.fields;
                    add(e);
                }
            }
        }
    }

    uint32_t read(uint32_t offset)
    {
        const size_t i = index(offset);
        if (i == kNone) {
            model_.unknown(offset, false);
            return 0;
        }
        const Entry& e = entries_[i];
        switch (e.read_hook) {
        case Hook::Plain: return (model_.*e.on_read)(offset);
        case Hook::Indexed: return (model_.*e.on_read_at)(e.index, offset);
        case Hook::None: break;
        }
        return *e.cell;
    }

    void write(uint32_t offset, uint32_t value)
    {
        const size_t i = index(offset);
        if (i == kNone) {
            model_.unknown(offset, true);
            return;
        }
        const Entry& e = entries_[i];
        if (e.access == Access::ReadOnly) {
            model_.read_only(offset);
            return;
        }
        switch (e.write_hook) {
        case Hook::Plain: (model_.*e.on_write)(offset, value); break;
        case Hook::Indexed: (model_.*e.on_write_at)(e.index, offset, value); break;
        case Hook::None: apply(e, value); break;
        }
        switch (e.after_hook) {
        case Hook::Plain: (model_.*e.after)(); break;
        case Hook::Indexed: (model_.*e.after_at)(e.index); break;
        case Hook::None: break;
        }
    }

    // The stored value of the register at `offset`, which the map lists.
    uint32_t& operator[](uint32_t offset) { return *entries_[slot_[offset / 4]].cell; }
    uint32_t operator[](uint32_t offset) const { return *entries_[slot_[offset / 4]].cell; }
    // The same for an offset the map may not list: nullptr then.
    uint32_t* find(uint32_t offset)
    {
        const size_t i = index(offset);
        return i == kNone ? nullptr : entries_[i].cell;
    }
    const uint32_t* find(uint32_t offset) const
    {
        const size_t i = index(offset);
        return i == kNone ? nullptr : entries_[i].cell;
    }
    // Where the register at `offset` lies in its group's instance (its own
    // offset outside a group).
    uint32_t in_instance(uint32_t offset) const
    {
        const Entry& e = entries_[slot_[offset / 4]];
        return e.offset - e.base;
    }
    // The map's name for the register at `offset`.
    const char* name(uint32_t offset) const { return entries_[slot_[offset / 4]].name; }
    // The fields the map names for the register at `offset`.
    std::span<const Field> fields(uint32_t offset) const { return entries_[slot_[offset / 4]].fields; }
    // A field of the stored value of the register at `offset`.
    uint32_t field(uint32_t offset, Field f) const { return sim::field((*this)[offset], f); }
    // Every register back to its reset value, members included (a block's
    // software reset).
    void reset()
    {
        for (Entry& e : entries_) {
            *e.cell = e.reset;
        }
    }
    // What the table does with a write when no hook takes it, for hooks
    // that store the value as the register would.
    void store(uint32_t offset, uint32_t value) { apply(entries_[slot_[offset / 4]], value); }

private:
    static constexpr uint16_t kNone = 0xFFFF;

    enum class Hook : uint8_t { None, Plain, Indexed };

    // A register at its place in the block: a line of the map, or a line
    // of a group at one of its instances, with its hooks resolved so that
    // an access looks at this one entry only.
    struct Entry {
        uint32_t* cell;
        uint32_t writable;
        Access access;
        Hook read_hook = Hook::None, write_hook = Hook::None, after_hook = Hook::None;
        unsigned index = 0;  // the instance in its group
        uint32_t (Model::*on_read)(uint32_t) = nullptr;
        uint32_t (Model::*on_read_at)(unsigned, uint32_t) = nullptr;
        void (Model::*on_write)(uint32_t, uint32_t) = nullptr;
        void (Model::*on_write_at)(unsigned, uint32_t, uint32_t) = nullptr;
        void (Model::*after)() = nullptr;
        void (Model::*after_at)(unsigned) = nullptr;
        uint32_t offset = 0;
        uint32_t base = 0;  // where its instance starts (a group's), or its own offset
        uint32_t reset = 0;
        const char* name = nullptr;
        std::span<const Field> fields = {};
    };

    void add(const Entry& e)
    {
        uint32_t used = 0;
        const char* fault = (e.offset & 3) != 0                 ? "not word-aligned"
                            : slot_[e.offset / 4] != kNone      ? "listed twice"
                            : entries_.size() >= kNone          ? "one too many (at most 65534 a map)"
                                                                : nullptr;
        for (const Field& f : e.fields) {
            fault = fault != nullptr                          ? fault
                    : f.width == 0 || f.position + f.width > 32 ? "given a field outside its 32 bits"
                    : (used & f.mask()) != 0                  ? "given overlapping fields"
                                                              : nullptr;
            used |= f.mask();
        }
        if (fault != nullptr) {
            die(e.name, e.offset, fault);
        }
        slot_[e.offset / 4] = static_cast<uint16_t>(entries_.size());
        entries_.push_back(e);
        *e.cell = e.reset;
    }

    [[noreturn]] void die(const char* name, uint32_t offset, const char* fault) const
    {
        // A mistake in the model's own map: no board can run with it.
        std::fprintf(stderr, "sim: %s register map: %s at offset 0x%03X is %s\n", model_.name(), name, offset,
                     fault);
        std::abort();
    }

    size_t index(uint32_t offset) const
    {
        return (offset & 3) == 0 && offset / 4 < slot_.size() ? slot_[offset / 4] : kNone;
    }

    static void apply(const Entry& e, uint32_t value)
    {
        uint32_t& stored = *e.cell;
        switch (e.access) {
        case Access::ReadWrite: stored = (stored & ~e.writable) | (value & e.writable); break;
        case Access::Clear1: stored &= ~(value & e.writable); break;
        case Access::Clear0: stored &= ~(~value & e.writable); break;
        case Access::ReadOnly:
        case Access::WriteOnly: break;
        }
    }

    Model& model_;
    std::vector<uint32_t> values_;
    std::vector<Entry> entries_;
    std::vector<uint16_t> slot_;  // by offset / 4: the register's entry, or kNone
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
