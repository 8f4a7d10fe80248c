#include "sim/rcc.h"

#include "clock_tree.h"
#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kHseHz = 8000000;
constexpr Time kHseStartup = 2 * kMs;  // crystal start-up, datasheet typical
constexpr Time kPllLock = 50 * kUs;
constexpr Time kVosSettle = 10 * kUs;

constexpr uint32_t CR_HSION = 1u << 0, CR_HSIRDY = 1u << 2, CR_HSIDIVF = 1u << 5;
constexpr uint32_t CR_CSION = 1u << 7, CR_CSIRDY = 1u << 8;
constexpr uint32_t CR_HSI48ON = 1u << 12, CR_HSI48RDY = 1u << 13;
constexpr uint32_t CR_D1CKRDY = 1u << 14, CR_D2CKRDY = 1u << 15;
constexpr uint32_t CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17;
constexpr uint32_t CR_PLLON[3] = {1u << 24, 1u << 26, 1u << 28};
constexpr uint32_t CR_PLLRDY[3] = {1u << 25, 1u << 27, 1u << 29};

// ENR registers in the order the model keeps them.
constexpr uint32_t kEnrOffsets[9] = {0x0D4, 0x0D8, 0x0DC, 0x0E0, 0x0E4, 0x0E8, 0x0EC, 0x0F0, 0x0F4};
constexpr uint32_t kRstrOffsets[9] = {0x07C, 0x080, 0x084, 0x088, 0x08C, 0x090, 0x094, 0x098, 0x09C};

int index_of(const uint32_t (&offsets)[9], uint32_t offset)
{
    for (int i = 0; i < 9; ++i) {
        if (offsets[i] == offset) {
            return i;
        }
    }
    return -1;
}
}  // namespace

SIM_OPTION("no-hse", nullptr, "the 8 MHz crystal never starts");
SIM_OPTION("regulator-never-ready", nullptr, "the voltage regulator never reports the new scale ready");

Rcc::Rcc(Board& board)
    : Peripheral(board),
      hse_timer_(board.sched(), [this] { hse_ready_ = true; changed(); }),
      pll_timer_{Timer(board.sched(), [this] { pll_ready_[0] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[1] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[2] = true; changed(); })},
      crystal_present_(!board.options().has("no-hse"))
{
    board.bus().map(0x58024400, 0x400, *this);
}

void Rcc::changed()
{
    for (auto& l : listeners_) {
        l();
    }
}

uint32_t Rcc::pll_source_hz() const
{
    switch (pllckselr_ & 3) {
    case 0: return (cr_ & CR_HSION) ? clock_tree::hsi_hz(cr_) : 0;
    case 1: return (cr_ & CR_CSION) ? clock_tree::kCsiHz : 0;
    case 2: return hse_ready_ ? kHseHz : 0;
    default: return 0;
    }
}

bool Rcc::pll_input_ok(int pll) const
{
    const uint32_t divm = (pllckselr_ >> (4 + 8 * pll)) & 0x3F;
    return divm != 0 && pll_source_hz() != 0;
}

uint32_t Rcc::pll_hz(int pll, int output) const
{
    const int i = pll - 1;
    if (i < 0 || i > 2 || !pll_ready_[i]) {
        return 0;
    }
    if (!(pllcfgr_ & (1u << (16 + 3 * i + output)))) {
        return 0;  // that divider output is switched off
    }
    const uint32_t divm = (pllckselr_ >> (4 + 8 * i)) & 0x3F;
    const bool frac = pllcfgr_ & (1u << (4 * i));
    const uint32_t shifts[3] = {9, 16, 24};
    return clock_tree::pll_output_hz(pll_source_hz(), divm, plldivr_[i] & 0x1FF, (pllfracr_[i] >> 3) & 0x1FFF, frac,
                                     (plldivr_[i] >> shifts[output]) & 0x7F);
}

uint32_t Rcc::sysclk_hz() const
{
    switch ((cfgr_ >> 3) & 7) {
    case 0: return clock_tree::hsi_hz(cr_);
    case 1: return clock_tree::kCsiHz;
    case 2: return hse_ready_ ? kHseHz : 0;
    case 3: return pll_hz(1, 0);
    default: return 0;
    }
}

uint32_t Rcc::core_hz() const { return sysclk_hz() / clock_tree::ahb_divider((d1cfgr_ >> 8) & 0xF); }
uint32_t Rcc::hclk_hz() const { return core_hz() / clock_tree::ahb_divider(d1cfgr_ & 0xF); }
uint32_t Rcc::pclk3_hz() const { return hclk_hz() / clock_tree::apb_divider((d1cfgr_ >> 4) & 7); }
uint32_t Rcc::pclk1_hz() const { return hclk_hz() / clock_tree::apb_divider((d2cfgr_ >> 4) & 7); }
uint32_t Rcc::pclk2_hz() const { return hclk_hz() / clock_tree::apb_divider((d2cfgr_ >> 8) & 7); }
uint32_t Rcc::pclk4_hz() const { return hclk_hz() / clock_tree::apb_divider((d3cfgr_ >> 4) & 7); }

uint32_t Rcc::timer_apb1_hz() const
{
    // With the bus divided, timers run at twice the bus clock.
    return clock_tree::apb_divider((d2cfgr_ >> 4) & 7) == 1 ? pclk1_hz() : 2 * pclk1_hz();
}

uint32_t Rcc::usart16_hz() const
{
    switch ((d2ccip2r_ >> 3) & 7) {
    case 0: return pclk2_hz();
    case 1: return pll_hz(2, 1);
    case 2: return pll_hz(3, 1);
    case 3: return clock_tree::hsi_hz(cr_);
    case 4: return clock_tree::kCsiHz;
    default: return 0;
    }
}

uint32_t Rcc::qspi_hz() const
{
    switch ((d1ccipr_ >> 4) & 3) {
    case 0: return hclk_hz();
    case 1: return pll_hz(1, 1);
    case 2: return pll_hz(2, 2);
    default: return 0;
    }
}

// SDMMCSEL: PLL1 Q or PLL2 R.
uint32_t Rcc::sdmmc_hz() const { return (d1ccipr_ & (1u << 16)) ? pll_hz(2, 2) : pll_hz(1, 1); }

// SAI1SEL: PLL1 Q, PLL2 P, PLL3 P; the audio and peripheral clocks are not on this board.
uint32_t Rcc::sai1_hz() const
{
    switch (d2ccip1r_ & 7) {
    case 0: return pll_hz(1, 1);
    case 1: return pll_hz(2, 0);
    case 2: return pll_hz(3, 0);
    default: return 0;
    }
}

// ADCSEL: PLL2 P, PLL3 R or the peripheral clock (HSI unless CKPERSEL says otherwise).
uint32_t Rcc::adc_hz() const
{
    switch ((d3ccipr_ >> 16) & 3) {
    case 0: return pll_hz(2, 0);
    case 1: return pll_hz(3, 2);
    case 2: return (cr_ & CR_HSION) ? clock_tree::hsi_hz(cr_) : 0;
    default: return 0;
    }
}

// I2C123SEL: APB1, PLL3 R, HSI, CSI.
uint32_t Rcc::i2c123_hz() const
{
    switch ((d2ccip2r_ >> 12) & 3) {
    case 0: return pclk1_hz();
    case 1: return pll_hz(3, 2);
    case 2: return clock_tree::hsi_hz(cr_);
    default: return clock_tree::kCsiHz;
    }
}

bool Rcc::clock_enabled(uint32_t enr_offset, uint32_t bit) const
{
    const int i = index_of(kEnrOffsets, enr_offset);
    return i >= 0 && (enr_[i] & bit) != 0;
}

uint32_t& Rcc::enable_register(uint32_t enr_offset) { return enr_[index_of(kEnrOffsets, enr_offset)]; }

void Rcc::update_cr_ready()
{
    cr_ = (cr_ & CR_HSION) ? (cr_ | CR_HSIRDY) : (cr_ & ~CR_HSIRDY);
    cr_ = (cr_ & CR_CSION) ? (cr_ | CR_CSIRDY) : (cr_ & ~CR_CSIRDY);
    cr_ = (cr_ & CR_HSI48ON) ? (cr_ | CR_HSI48RDY) : (cr_ & ~CR_HSI48RDY);
}

uint32_t Rcc::read(uint32_t offset, unsigned)
{
    if (const int i = index_of(kEnrOffsets, offset); i >= 0) {
        return enr_[i];
    }
    if (const int i = index_of(kRstrOffsets, offset); i >= 0) {
        return rstr_[i];
    }
    switch (offset) {
    case 0x000: {
        uint32_t v = cr_ | CR_HSIDIVF | CR_D1CKRDY | CR_D2CKRDY;
        v = hse_ready_ ? (v | CR_HSERDY) : (v & ~CR_HSERDY);
        for (int i = 0; i < 3; ++i) {
            v = pll_ready_[i] ? (v | CR_PLLRDY[i]) : (v & ~CR_PLLRDY[i]);
        }
        return v;
    }
    case 0x004: return 0x40000000;
    case 0x008: return 0;
    case 0x010: return cfgr_;
    case 0x018: return d1cfgr_;
    case 0x01C: return d2cfgr_;
    case 0x020: return d3cfgr_;
    case 0x028: return pllckselr_;
    case 0x02C: return pllcfgr_;
    case 0x030: return plldivr_[0];
    case 0x034: return pllfracr_[0];
    case 0x038: return plldivr_[1];
    case 0x03C: return pllfracr_[1];
    case 0x040: return plldivr_[2];
    case 0x044: return pllfracr_[2];
    case 0x04C: return d1ccipr_;
    case 0x050: return d2ccip1r_;
    case 0x054: return d2ccip2r_;
    case 0x058: return d3ccipr_;
    case 0x060: return cier_;
    case 0x064: return cifr_;
    case 0x070: return bdcr_;
    case 0x074: return csr_;
    case 0x0A0: return gcr_;
    case 0x0D0:
    case 0x130: return rsr_;
    default: unknown(offset, false); return 0;
    }
}

void Rcc::write(uint32_t offset, uint32_t value, unsigned)
{
    if (const int i = index_of(kEnrOffsets, offset); i >= 0) {
        enr_[i] = value;
        return;
    }
    if (const int i = index_of(kRstrOffsets, offset); i >= 0) {
        rstr_[i] = value;
        return;
    }
    switch (offset) {
    case 0x000: {
        const uint32_t old = cr_;
        // The oscillator feeding the system clock cannot be switched off.
        const uint32_t sws = (cfgr_ >> 3) & 7;
        if (sws == 0) value |= CR_HSION;
        if (sws == 2) value |= CR_HSEON;
        if (sws == 3) value |= CR_PLLON[0];
        cr_ = value & ~(CR_HSIRDY | CR_CSIRDY | CR_HSI48RDY | CR_HSERDY | CR_PLLRDY[0] | CR_PLLRDY[1] | CR_PLLRDY[2]);
        update_cr_ready();
        if ((cr_ & CR_HSEON) && !(old & CR_HSEON) && crystal_present_) {
            hse_timer_.after(kHseStartup);
        }
        if (!(cr_ & CR_HSEON)) {
            hse_timer_.cancel();
            hse_ready_ = false;
        }
        for (int i = 0; i < 3; ++i) {
            if ((cr_ & CR_PLLON[i]) && !(old & CR_PLLON[i])) {
                if (pll_input_ok(i)) {
                    pll_timer_[i].after(kPllLock);
                }
            } else if (!(cr_ & CR_PLLON[i])) {
                pll_timer_[i].cancel();
                pll_ready_[i] = false;
            }
        }
        break;
    }
    case 0x010: {
        const uint32_t sw = value & 7;
        const bool ready = sw == 0   ? (cr_ & CR_HSIRDY) != 0
                           : sw == 1 ? (cr_ & CR_CSIRDY) != 0
                           : sw == 2 ? hse_ready_
                           : sw == 3 ? pll_ready_[0]
                                     : false;
        // The switch completes only to a clock that runs.
        const uint32_t sws = ready ? sw : ((cfgr_ >> 3) & 7);
        cfgr_ = (value & ~0x38u) | (sws << 3);
        break;
    }
    case 0x018: d1cfgr_ = value & 0xF7F; break;
    case 0x01C: d2cfgr_ = value & 0x770; break;
    case 0x020: d3cfgr_ = value & 0x70; break;
    case 0x028: pllckselr_ = value & 0x03F3F3F3; break;
    case 0x02C: pllcfgr_ = value & 0x01FF0FFF; break;
    case 0x030: plldivr_[0] = value; break;
    case 0x034: pllfracr_[0] = value; break;
    case 0x038: plldivr_[1] = value; break;
    case 0x03C: pllfracr_[1] = value; break;
    case 0x040: plldivr_[2] = value; break;
    case 0x044: pllfracr_[2] = value; break;
    case 0x04C: d1ccipr_ = value; break;
    case 0x050: d2ccip1r_ = value; break;
    case 0x054: d2ccip2r_ = value; break;
    case 0x058: d3ccipr_ = value; break;
    case 0x060: cier_ = value; break;
    case 0x068: cifr_ &= ~value; break;
    case 0x070: bdcr_ = value; break;
    case 0x074: csr_ = value; break;
    case 0x0A0: gcr_ = value; break;
    case 0x0D0:
    case 0x130:
        if (value & (1u << 16)) {
            rsr_ = 0;  // RMVF
        }
        break;
    default: unknown(offset, true); return;
    }
    changed();
}

// ---- PWR -------------------------------------------------------------------------

Pwr::Pwr(Board& board)
    : Peripheral(board),
      regulator_works_(!board.options().has("regulator-never-ready")),
      vos_timer_(board.sched(), [this] { vos_ready_ = true; })
{
    board.bus().map(0x58024800, 0x400, *this);
}

uint32_t Pwr::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return (vos_ready_ ? (1u << 13) : 0) | (vos_ << 14);
    case 0x08: return cr2_;
    case 0x0C: return cr3_;
    case 0x10: return cpucr_;
    case 0x18: return (vos_ << 14) | (vos_ready_ ? (1u << 13) : 0);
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
        }
        break;
    }
    default: unknown(offset, true); break;
    }
}

// ---- FLASH interface ---------------------------------------------------------------

FlashInterface::FlashInterface(Board& board) : Peripheral(board) { board.bus().map(0x52002000, 0x400, *this); }

uint32_t FlashInterface::read(uint32_t offset, unsigned)
{
    if (offset == 0x000 || offset == 0x100) {
        return acr_;
    }
    return 0;  // the programming registers read as idle
}

void FlashInterface::write(uint32_t offset, uint32_t value, unsigned)
{
    if (offset == 0x000 || offset == 0x100) {
        acr_ = value & 0x3F;
        return;
    }
    unknown(offset, true);
}

}  // namespace sim
