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

void Bus::map(uint32_t base, uint32_t size, Peripheral& model, ClockGate gate)
{
    regions_.push_back({base, size, &model, gate});
    last_ = nullptr;
}

bool Bus::clocked(const Region& r, uint32_t address, bool is_write)
{
    if (r.gate.enr_offset == 0 || (!is_write && !r.gate.reads) ||
        board_.rcc().clock_enabled(r.gate.enr_offset, r.gate.bit)) {
        return true;
    }
    board_.warn("%s: %s at offset 0x%03X with its clock off", r.model->name(), is_write ? "write" : "read",
                address - r.base);
    return false;
}

const Bus::Region* Bus::find(uint32_t address)
{
    if (last_ != nullptr && address - last_->base < last_->size) {
        return last_;
    }
    for (const Region& r : regions_) {
        if (address - r.base < r.size) {
            last_ = &r;
            return last_;
        }
    }
    return nullptr;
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
