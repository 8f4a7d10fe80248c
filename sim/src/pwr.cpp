#include "sim/pwr.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {
constexpr Time kVosSettle = 10 * kUs;
constexpr uint32_t kVosRdy = 1u << 13;
}  // namespace

SIM_OPTION("regulator-never-ready", nullptr, "the voltage regulator never reports the new scale ready");

Pwr::Pwr(Board& board)
    : Peripheral(board),
      regulator_works_(!board.options().has("regulator-never-ready")),
      vos_timer_(board.sched(), [this] {
          vos_ready_ = true;
          active_vos_ = vos_;
          board_.rcc().supply_changed();
      })
{
    board.bus().map(0x58024800, 0x400, *this);
    board.rcc().attach(*this);
}

// VOS 3 is scale 1, 2 scale 2, 1 scale 3; 0 is reserved and selects scale 3.
int Pwr::scale_of(uint32_t vos_field) { return vos_field == 0 ? 3 : 4 - static_cast<int>(vos_field); }

int Pwr::scale_in_force() const { return std::max(scale_of(vos_), scale_of(active_vos_)); }

uint32_t Pwr::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return (vos_ready_ ? kVosRdy : 0) | (active_vos_ << 14);  // ACTVOSRDY, ACTVOS
    case 0x08: return cr2_;
    case 0x0C: return cr3_;
    case 0x10: return cpucr_;
    case 0x18: return (vos_ << 14) | (vos_ready_ ? kVosRdy : 0);
    default: unknown(offset, false); return 0;
    }
}

void Pwr::write(uint32_t offset, uint32_t value, unsigned)
{
    switch (offset) {
    case 0x00: cr1_ = value; break;
    case 0x08: cr2_ = value; break;
    case 0x0C: cr3_ = value; break;
    case 0x10: cpucr_ = value; break;
    case 0x18: {
        const uint32_t vos = (value >> 14) & 3;
        if (vos != vos_) {
            vos_ = vos;
            vos_ready_ = false;
            if (regulator_works_) {
                vos_timer_.after(kVosSettle);
            }
            // A lower scale holds the clocks at once, before it has settled.
            board_.rcc().supply_changed();
        }
        break;
    }
    default: unknown(offset, true); break;
    }
}

}  // namespace sim
