/*
 * Routes each register access, by address, to the peripheral mapped there. map keeps regions_
 * sorted by base and refuses overlaps. find looks an address up through a 16-slot cache, then a
 * binary search, and clocked checks the block's RCC enable bit. read and write hand the model the
 * offset from its base. When nothing is mapped, or the clock is gated, the access gets a warning
 * and a read returns 0.
 */
#include <algorithm>
#include <iterator>

#include "sim/board.h"

namespace sim {

void Peripheral::unknown(uint32_t offset, bool is_write)
{
    board_.warn("%s: %s of unknown register at offset 0x%03X", name(), is_write ? "write" : "read", offset);
}

void Peripheral::read_only(uint32_t offset)
{
    board_.warn("%s: write to read-only register at offset 0x%03X", name(), offset);
}

// Regions are kept in address order, for a binary search; blocks never
// overlap on the chip, and a model that maps over another is a mistake.
void Bus::map(uint32_t base, uint32_t size, Peripheral& model, ClockGate gate)
{
    // It is an overlap if the next region starts inside the new one or the previous one still
    // covers base: a previous region at 0x40000000 of size 0x400 and base 0x40000200 give 0x200 <
    // 0x400.
    auto at = std::upper_bound(regions_.begin(), regions_.end(), base,
                               [](uint32_t b, const Region& r) { return b < r.base; });
    const bool overlaps = (at != regions_.end() && base + size > at->base) ||
                          (at != regions_.begin() && base - std::prev(at)->base < std::prev(at)->size);
    if (overlaps) {
        board_.warn("%s: mapped at 0x%08X over another block; not mapped", model.name(), base);
        return;
    }
    regions_.insert(at, {base, size, &model, gate});
    // The cache holds pointers into regions_, which insert may move, so every slot is cleared.
    std::fill(std::begin(recent_), std::end(recent_), nullptr);
}

// Every register access passes here: the checks are kept short.
inline bool Bus::clocked(const Region& r, uint32_t address, bool is_write)
{
    if (r.gate.enr_offset == 0 || (!is_write && !r.gate.reads)) {
        return true;
    }
    if (r.enable == nullptr) {
        // Looked up once, then kept in the region.
        r.enable = &board_.rcc().enable_register(r.gate.enr_offset);
    }
    if ((*r.enable & r.gate.bit) != 0) {
        return true;
    }
    board_.warn("%s: %s at offset 0x%03X with its clock off", r.model->name(), is_write ? "write" : "read",
                address - r.base);
    return false;
}

inline const Bus::Region* Bus::find(uint32_t address)
{
    // The slot comes from address bits 10 to 13: 0x40011000 >> 10 = 0x100044, and & 15 gives slot
    // 4. Unsigned subtraction makes an address below base miss as well.
    const Region*& recent = recent_[(address >> 10) & 15];
    if (recent != nullptr && address - recent->base < recent->size) {
        return recent;
    }
    auto at = std::upper_bound(regions_.begin(), regions_.end(), address,
                               [](uint32_t a, const Region& r) { return a < r.base; });
    if (at == regions_.begin() || address - std::prev(at)->base >= std::prev(at)->size) {
        return nullptr;
    }
    recent = &*std::prev(at);
    return recent;
}

uint32_t Bus::read(uint32_t address, unsigned size)
{
    const Region* r = find(address);
    if (r == nullptr) {
        board_.warn("read of 0x%08X: nothing on the bus there", address);
        return 0;
    }
    if (!clocked(*r, address, false)) {
        return 0;
    }
    return r->model->read(address - r->base, size);
}

void Bus::write(uint32_t address, uint32_t value, unsigned size)
{
    const Region* r = find(address);
    if (r == nullptr) {
        board_.warn("write of 0x%08X to 0x%08X: nothing on the bus there", value, address);
        return;
    }
    if (!clocked(*r, address, true)) {
        return;
    }
    r->model->write(address - r->base, value, size);
}

}  // namespace sim
