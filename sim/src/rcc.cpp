#include "sim/rcc.h"

#include <iterator>

#include "clock_tree.h"
#include "sim/board.h"
#include "sim/clock_limits.h"

namespace sim {

namespace {
constexpr uint32_t kHseHz = 8000000;
constexpr Time kHseStartup = 2 * kMs;  // crystal start-up, datasheet typical
constexpr Time kPllLock = 50 * kUs;
// How long a clock setting must stand before its bus frequencies are held
// to the limits: far longer than the few register writes of a set-up step.
constexpr Time kLimitsSettle = 10 * kUs;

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

Rcc::Rcc(Board& board)
    : Peripheral(board),
      hse_timer_(board.sched(), [this] { hse_ready_ = true; changed(); }),
      pll_timer_{Timer(board.sched(), [this] { pll_ready_[0] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[1] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[2] = true; changed(); })},
      crystal_present_(!board.options().has("no-hse")),
      limits_timer_(board.sched(), [this] { check_domains(); })
{
    board.bus().map(0x58024400, 0x400, *this);
    limits_timer_.set_background(true);  // nothing a waiting core looks for
}

void Rcc::changed()
{
    for (auto& l : listeners_) {
        l();
    }
    check_limits();
}

// The flash needs its wait states the moment its clock rises; the buses are
// looked at once the setting has stood.
void Rcc::check_limits()
{
    if (flash_ != nullptr) {
        flash_->check_access_time(hclk_hz(), voltage_scale());
    }
    limits_timer_.after(kLimitsSettle);
}

void Rcc::check_domains()
{
    const clock_limits::DomainLimits max = clock_limits::domain_limits(voltage_scale());
    const struct {
        const char* name;
        uint32_t hz;
        uint32_t max_hz;
    } domains[] = {
        // The CPU clock is the system clock or a part of it: one limit holds both.
        {"system clock", sysclk_hz(), max.sys_hz},
        {"AXI/AHB clock", hclk_hz(), max.hclk_hz},
        {"APB1 clock", pclk1_hz(), max.pclk_hz},
        {"APB2 clock", pclk2_hz(), max.pclk_hz},
        {"APB3 clock", pclk3_hz(), max.pclk_hz},
        {"APB4 clock", pclk4_hz(), max.pclk_hz},
    };
    uint32_t over = 0;
    for (size_t k = 0; k < std::size(domains); ++k) {
        if (domains[k].hz <= domains[k].max_hz) {
            continue;
        }
        over |= 1u << k;
        if (!(domains_reported_ & (1u << k))) {
            board_.warn("RCC: %s %u Hz, above the %u Hz voltage scale %d allows", domains[k].name, domains[k].hz,
                        domains[k].max_hz, voltage_scale());
        }
    }
    domains_reported_ = over;
}

// The model's own arithmetic: source / DIVM, and that times DIVN + 1 plus
// the fraction when it is enabled.
uint64_t Rcc::pll_reference_hz(int i) const
{
    const uint32_t divm = (pllckselr_ >> (4 + 8 * i)) & 0x3F;
    return divm == 0 ? 0 : pll_source_hz() / divm;
}

uint64_t Rcc::pll_vco_hz(int i) const
{
    const uint32_t divm = (pllckselr_ >> (4 + 8 * i)) & 0x3F;
    if (divm == 0) {
        return 0;
    }
    const uint64_t frac = (pllcfgr_ & (1u << (4 * i))) ? (pllfracr_[i] >> 3) & 0x1FFF : 0;
    const uint64_t mult_8192 = (uint64_t{plldivr_[i] & 0x1FF} + 1) * 8192 + frac;
    return uint64_t{pll_source_hz()} * mult_8192 / (uint64_t{divm} * 8192);
}

// A PLL started outside its input range or with its VCO outside the range
// it is set for is not specified to lock or hold its frequency; the board
// lets it run at the frequency it computes and reports the setting.
void Rcc::check_pll(int i)
{
    const uint32_t rge = (pllcfgr_ >> (2 + 4 * i)) & 3;
    const bool medium = (pllcfgr_ >> (1 + 4 * i)) & 1;
    const uint64_t ref = pll_reference_hz(i);
    const clock_limits::Range in = clock_limits::pll_input_range(rge);
    if (!in.contains(ref)) {
        board_.warn("RCC: PLL%d input %llu Hz outside the %llu-%llu MHz range PLL%dRGE %u selects", i + 1,
                    static_cast<unsigned long long>(ref), static_cast<unsigned long long>(in.lo_hz / 1000000),
                    static_cast<unsigned long long>(in.hi_hz / 1000000), i + 1, rge);
    }
    const uint64_t vco = pll_vco_hz(i);
    const clock_limits::Range out = clock_limits::vco_range(medium);
    if (!out.contains(vco)) {
        board_.warn("RCC: PLL%d VCO %llu Hz outside the %llu-%llu MHz of its %s range (PLL%dVCOSEL %d)", i + 1,
                    static_cast<unsigned long long>(vco), static_cast<unsigned long long>(out.lo_hz / 1000000),
                    static_cast<unsigned long long>(out.hi_hz / 1000000), medium ? "medium" : "wide", i + 1,
                    medium ? 1 : 0);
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
                    check_pll(i);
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

}  // namespace sim
