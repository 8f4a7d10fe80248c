/*
 * Models the power controller's voltage scaling. Writing a new VOS field to D3CR clears the ready
 * flag and tells the clock controller at once. Unless the settings say the regulator never
 * settles, it also arms a 10 us timer that marks the scale ready, makes it the active one and
 * tells the clock controller again. CSR1 and D3CR read back from that state; the other registers
 * are plain storage.
 */
#include "sim/pwr.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {
constexpr Time kVosSettle = 10 * kUs;
constexpr uint32_t kVosRdy = 1u << 13;

// Register offsets.
constexpr uint32_t CR1 = 0x00, CSR1 = 0x04, CR2 = 0x08, CR3 = 0x0C, CPUCR = 0x10, D3CR = 0x18;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly;
}  // namespace

std::span<const Register<Pwr>> Pwr::registers()
{
    static constexpr Register<Pwr> kMap[] = {
        {CR1, "CR1", RW, 0xF000C000},
        {CSR1, "CSR1", RO, 0, 0, nullptr, &Pwr::read_csr1},
        {CR2, "CR2"},
        {CR3, "CR3", RW, 0x06},
        {CPUCR, "CPUCR"},
        {D3CR, "D3CR", RW, 0, 0, nullptr, &Pwr::read_d3cr, &Pwr::write_d3cr},
    };
    return kMap;
}

SIM_OPTION("regulator-never-ready", nullptr, "the voltage regulator never reports the new scale ready");

Pwr::Pwr(Board& board, const Block& block)
    : Peripheral(board),
      regulator_works_(board.settings().clocks.regulator_ready),
      vos_timer_(board.sched(), [this] {
          vos_ready_ = true;
          active_vos_ = vos_;
          board_.rcc().supply_changed();
      })
{
    board.bus().map(block, *this);
    board.rcc().attach(*this);
}

// VOS 3 is scale 1, 2 scale 2, 1 scale 3; 0 is reserved and selects scale 3.
int Pwr::scale_of(uint32_t vos_field) { return vos_field == 0 ? 3 : 4 - static_cast<int>(vos_field); }

// Until a change settles, the higher scale number of requested and active applies: requested VOS 3
// (scale 1) while VOS 1 (scale 3) is active gives scale 3.
int Pwr::scale_in_force() const { return std::max(scale_of(vos_), scale_of(active_vos_)); }

uint32_t Pwr::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Pwr::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// ACTVOSRDY and ACTVOS: the scale that applies.
uint32_t Pwr::read_csr1(uint32_t) { return (vos_ready_ ? kVosRdy : 0) | (active_vos_ << 14); }

uint32_t Pwr::read_d3cr(uint32_t) { return (vos_ << 14) | (vos_ready_ ? kVosRdy : 0); }

void Pwr::write_d3cr(uint32_t, uint32_t value)
{
    // VOS is bits 15:14; writing the value already set starts no new settling.
    const uint32_t vos = (value >> 14) & 3;
    if (vos != vos_) {
        vos_ = vos;
        vos_ready_ = false;
        // Without a working regulator the ready flag stays clear and the active scale never
        // changes.
        if (regulator_works_) {
            vos_timer_.after(kVosSettle);
        }
        // A lower scale holds the clocks at once, before it has settled.
        board_.rcc().supply_changed();
    }
}

}  // namespace sim
