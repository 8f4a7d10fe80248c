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

constexpr uint32_t CR_READY = CR_HSIRDY | CR_CSIRDY | CR_HSI48RDY | CR_HSERDY | CR_PLLRDY[0] | CR_PLLRDY[1] | CR_PLLRDY[2];
constexpr uint32_t CFGR_SWS = 7u << 3;
constexpr uint32_t RSR_RMVF = 1u << 16;

// Register offsets.
constexpr uint32_t CR = 0x000, ICSCR = 0x004, CRRCR = 0x008, CFGR = 0x010;
constexpr uint32_t D1CFGR = 0x018, D2CFGR = 0x01C, D3CFGR = 0x020;
constexpr uint32_t PLLCKSELR = 0x028, PLLCFGR = 0x02C;
constexpr uint32_t PLLDIVR[3] = {0x030, 0x038, 0x040}, PLLFRACR[3] = {0x034, 0x03C, 0x044};
constexpr uint32_t D1CCIPR = 0x04C, D2CCIP1R = 0x050, D2CCIP2R = 0x054, D3CCIPR = 0x058;
constexpr uint32_t CIER = 0x060, CIFR = 0x064, CICR = 0x068, BDCR = 0x070, CSR = 0x074;
constexpr uint32_t GCR = 0x0A0, RSR = 0x0D0, C1_RSR = 0x130;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

SIM_OPTION("no-hse", nullptr, "the 8 MHz crystal never starts");

// Most of the block is storage: kernel clock selections, bus dividers and
// the reset and enable bits of every bus. The oscillator and switch
// registers act on what is written.
const Register<Rcc> Rcc::kRegisters[] = {
    {CR, "CR", RW, 0x25, ~CR_READY, &Rcc::read_cr, &Rcc::write_cr},  // HSI on and ready, HSI divider flag
    {ICSCR, "ICSCR", RO, 0x40000000},
    {CRRCR, "CRRCR", RO},
    {CFGR, "CFGR", RW, 0, ~CFGR_SWS, nullptr, &Rcc::write_cfgr},
    {D1CFGR, "D1CFGR", RW, 0, 0xF7F, nullptr, &Rcc::write_setting},
    {D2CFGR, "D2CFGR", RW, 0, 0x770, nullptr, &Rcc::write_setting},
    {D3CFGR, "D3CFGR", RW, 0, 0x70, nullptr, &Rcc::write_setting},
    {PLLCKSELR, "PLLCKSELR", RW, 0x02020200, 0x03F3F3F3, nullptr, &Rcc::write_setting},
    {PLLCFGR, "PLLCFGR", RW, 0x01FF0000, 0x01FF0FFF, nullptr, &Rcc::write_setting},
    {PLLDIVR[0], "PLL1DIVR", RW, 0x01010280, ~0u, nullptr, &Rcc::write_setting},
    {PLLFRACR[0], "PLL1FRACR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {PLLDIVR[1], "PLL2DIVR", RW, 0x01010280, ~0u, nullptr, &Rcc::write_setting},
    {PLLFRACR[1], "PLL2FRACR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {PLLDIVR[2], "PLL3DIVR", RW, 0x01010280, ~0u, nullptr, &Rcc::write_setting},
    {PLLFRACR[2], "PLL3FRACR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {D1CCIPR, "D1CCIPR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {D2CCIP1R, "D2CCIP1R", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {D2CCIP2R, "D2CCIP2R", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {D3CCIPR, "D3CCIPR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {CIER, "CIER", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {CIFR, "CIFR", RO},
    {CICR, "CICR", WO, 0, ~0u, nullptr, &Rcc::write_cicr},
    {BDCR, "BDCR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {CSR, "CSR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {0x07C, "AHB3RSTR"},
    {0x080, "AHB1RSTR"},
    {0x084, "AHB2RSTR"},
    {0x088, "AHB4RSTR"},
    {0x08C, "APB3RSTR"},
    {0x090, "APB1LRSTR"},
    {0x094, "APB1HRSTR"},
    {0x098, "APB2RSTR"},
    {0x09C, "APB4RSTR"},
    {GCR, "GCR", RW, 0, ~0u, nullptr, &Rcc::write_setting},
    {RSR, "RSR", RW, 0, 0, nullptr, &Rcc::write_rsr},
    {0x0D4, "AHB3ENR"},
    {0x0D8, "AHB1ENR"},
    {0x0DC, "AHB2ENR"},
    {0x0E0, "AHB4ENR"},
    {0x0E4, "APB3ENR"},
    {0x0E8, "APB1LENR"},
    {0x0EC, "APB1HENR"},
    {0x0F0, "APB2ENR"},
    {0x0F4, "APB4ENR"},
    {C1_RSR, "C1_RSR", RW, 0, 0, &Rcc::read_rsr, &Rcc::write_rsr},  // the core's view of RSR
};

Rcc::Rcc(Board& board)
    : Peripheral(board),
      hse_timer_(board.sched(), [this] { hse_ready_ = true; changed(); }),
      pll_timer_{Timer(board.sched(), [this] { pll_ready_[0] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[1] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[2] = true; changed(); })},
      crystal_present_(!board.options().has("no-hse")),
      limits_timer_(board.sched(), [this] { check_domains(); }),
      regs_(*this, kRegisters)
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
    const uint32_t divm = (regs_[PLLCKSELR] >> (4 + 8 * i)) & 0x3F;
    return divm == 0 ? 0 : pll_source_hz() / divm;
}

uint64_t Rcc::pll_vco_hz(int i) const
{
    const uint32_t divm = (regs_[PLLCKSELR] >> (4 + 8 * i)) & 0x3F;
    if (divm == 0) {
        return 0;
    }
    const uint64_t frac = (regs_[PLLCFGR] & (1u << (4 * i))) ? (regs_[PLLFRACR[i]] >> 3) & 0x1FFF : 0;
    const uint64_t mult_8192 = (uint64_t{regs_[PLLDIVR[i]] & 0x1FF} + 1) * 8192 + frac;
    return uint64_t{pll_source_hz()} * mult_8192 / (uint64_t{divm} * 8192);
}

// A PLL started outside its input range or with its VCO outside the range
// it is set for is not specified to lock or hold its frequency; the board
// lets it run at the frequency it computes and reports the setting.
void Rcc::check_pll(int i)
{
    const uint32_t rge = (regs_[PLLCFGR] >> (2 + 4 * i)) & 3;
    const bool medium = (regs_[PLLCFGR] >> (1 + 4 * i)) & 1;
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
    switch (regs_[PLLCKSELR] & 3) {
    case 0: return (regs_[CR] & CR_HSION) ? clock_tree::hsi_hz(regs_[CR]) : 0;
    case 1: return (regs_[CR] & CR_CSION) ? clock_tree::kCsiHz : 0;
    case 2: return hse_ready_ ? kHseHz : 0;
    default: return 0;
    }
}

bool Rcc::pll_input_ok(int pll) const
{
    const uint32_t divm = (regs_[PLLCKSELR] >> (4 + 8 * pll)) & 0x3F;
    return divm != 0 && pll_source_hz() != 0;
}

uint32_t Rcc::pll_hz(int pll, int output) const
{
    const int i = pll - 1;
    if (i < 0 || i > 2 || !pll_ready_[i]) {
        return 0;
    }
    if (!(regs_[PLLCFGR] & (1u << (16 + 3 * i + output)))) {
        return 0;  // that divider output is switched off
    }
    const uint32_t divm = (regs_[PLLCKSELR] >> (4 + 8 * i)) & 0x3F;
    const bool frac = regs_[PLLCFGR] & (1u << (4 * i));
    const uint32_t shifts[3] = {9, 16, 24};
    return clock_tree::pll_output_hz(pll_source_hz(), divm, regs_[PLLDIVR[i]] & 0x1FF, (regs_[PLLFRACR[i]] >> 3) & 0x1FFF, frac,
                                     (regs_[PLLDIVR[i]] >> shifts[output]) & 0x7F);
}

uint32_t Rcc::sysclk_hz() const
{
    switch ((regs_[CFGR] >> 3) & 7) {
    case 0: return clock_tree::hsi_hz(regs_[CR]);
    case 1: return clock_tree::kCsiHz;
    case 2: return hse_ready_ ? kHseHz : 0;
    case 3: return pll_hz(1, 0);
    default: return 0;
    }
}

uint32_t Rcc::core_hz() const { return sysclk_hz() / clock_tree::ahb_divider((regs_[D1CFGR] >> 8) & 0xF); }
uint32_t Rcc::hclk_hz() const { return core_hz() / clock_tree::ahb_divider(regs_[D1CFGR] & 0xF); }
uint32_t Rcc::pclk3_hz() const { return hclk_hz() / clock_tree::apb_divider((regs_[D1CFGR] >> 4) & 7); }
uint32_t Rcc::pclk1_hz() const { return hclk_hz() / clock_tree::apb_divider((regs_[D2CFGR] >> 4) & 7); }
uint32_t Rcc::pclk2_hz() const { return hclk_hz() / clock_tree::apb_divider((regs_[D2CFGR] >> 8) & 7); }
uint32_t Rcc::pclk4_hz() const { return hclk_hz() / clock_tree::apb_divider((regs_[D3CFGR] >> 4) & 7); }

uint32_t Rcc::timer_apb1_hz() const
{
    // With the bus divided, timers run at twice the bus clock.
    return clock_tree::apb_divider((regs_[D2CFGR] >> 4) & 7) == 1 ? pclk1_hz() : 2 * pclk1_hz();
}

uint32_t Rcc::usart16_hz() const
{
    switch ((regs_[D2CCIP2R] >> 3) & 7) {
    case 0: return pclk2_hz();
    case 1: return pll_hz(2, 1);
    case 2: return pll_hz(3, 1);
    case 3: return clock_tree::hsi_hz(regs_[CR]);
    case 4: return clock_tree::kCsiHz;
    default: return 0;
    }
}

uint32_t Rcc::qspi_hz() const
{
    switch ((regs_[D1CCIPR] >> 4) & 3) {
    case 0: return hclk_hz();
    case 1: return pll_hz(1, 1);
    case 2: return pll_hz(2, 2);
    default: return 0;
    }
}

// SDMMCSEL: PLL1 Q or PLL2 R.
uint32_t Rcc::sdmmc_hz() const { return (regs_[D1CCIPR] & (1u << 16)) ? pll_hz(2, 2) : pll_hz(1, 1); }

// SAI1SEL: PLL1 Q, PLL2 P, PLL3 P; the audio and peripheral clocks are not on this board.
uint32_t Rcc::sai1_hz() const
{
    switch (regs_[D2CCIP1R] & 7) {
    case 0: return pll_hz(1, 1);
    case 1: return pll_hz(2, 0);
    case 2: return pll_hz(3, 0);
    default: return 0;
    }
}

// ADCSEL: PLL2 P, PLL3 R or the peripheral clock (HSI unless CKPERSEL says otherwise).
uint32_t Rcc::adc_hz() const
{
    switch ((regs_[D3CCIPR] >> 16) & 3) {
    case 0: return pll_hz(2, 0);
    case 1: return pll_hz(3, 2);
    case 2: return (regs_[CR] & CR_HSION) ? clock_tree::hsi_hz(regs_[CR]) : 0;
    default: return 0;
    }
}

// I2C123SEL: APB1, PLL3 R, HSI, CSI.
uint32_t Rcc::i2c123_hz() const
{
    switch ((regs_[D2CCIP2R] >> 12) & 3) {
    case 0: return pclk1_hz();
    case 1: return pll_hz(3, 2);
    case 2: return clock_tree::hsi_hz(regs_[CR]);
    default: return clock_tree::kCsiHz;
    }
}

bool Rcc::clock_enabled(uint32_t enr_offset, uint32_t bit) const
{
    const uint32_t* enr = regs_.find(enr_offset);
    return enr != nullptr && (*enr & bit) != 0;
}

uint32_t& Rcc::enable_register(uint32_t enr_offset) { return regs_[enr_offset]; }

void Rcc::set_reset_flags(uint32_t flags) { regs_[RSR] = flags; }

void Rcc::update_cr_ready()
{
    uint32_t& cr = regs_[CR];
    cr = (cr & CR_HSION) ? (cr | CR_HSIRDY) : (cr & ~CR_HSIRDY);
    cr = (cr & CR_CSION) ? (cr | CR_CSIRDY) : (cr & ~CR_CSIRDY);
    cr = (cr & CR_HSI48ON) ? (cr | CR_HSI48RDY) : (cr & ~CR_HSI48RDY);
}

uint32_t Rcc::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Rcc::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Rcc::read_cr(uint32_t)
{
    uint32_t v = regs_[CR] | CR_HSIDIVF | CR_D1CKRDY | CR_D2CKRDY;
    v = hse_ready_ ? (v | CR_HSERDY) : (v & ~CR_HSERDY);
    for (int i = 0; i < 3; ++i) {
        v = pll_ready_[i] ? (v | CR_PLLRDY[i]) : (v & ~CR_PLLRDY[i]);
    }
    return v;
}

void Rcc::write_cr(uint32_t, uint32_t value)
{
    const uint32_t old = regs_[CR];
    // The oscillator feeding the system clock cannot be switched off.
    const uint32_t sws = (regs_[CFGR] >> 3) & 7;
    if (sws == 0) value |= CR_HSION;
    if (sws == 2) value |= CR_HSEON;
    if (sws == 3) value |= CR_PLLON[0];
    uint32_t& cr = regs_[CR];
    cr = value & ~CR_READY;
    update_cr_ready();
    if ((cr & CR_HSEON) && !(old & CR_HSEON) && crystal_present_) {
        hse_timer_.after(kHseStartup);
    }
    if (!(cr & CR_HSEON)) {
        hse_timer_.cancel();
        hse_ready_ = false;
    }
    for (int i = 0; i < 3; ++i) {
        if ((cr & CR_PLLON[i]) && !(old & CR_PLLON[i])) {
            if (pll_input_ok(i)) {
                check_pll(i);
                pll_timer_[i].after(kPllLock);
            }
        } else if (!(cr & CR_PLLON[i])) {
            pll_timer_[i].cancel();
            pll_ready_[i] = false;
        }
    }
    changed();
}

void Rcc::write_cfgr(uint32_t, uint32_t value)
{
    const uint32_t sw = value & 7;
    const uint32_t cr = regs_[CR];
    const bool ready = sw == 0   ? (cr & CR_HSIRDY) != 0
                       : sw == 1 ? (cr & CR_CSIRDY) != 0
                       : sw == 2 ? hse_ready_
                       : sw == 3 ? pll_ready_[0]
                                 : false;
    // The switch completes only to a clock that runs.
    const uint32_t sws = ready ? sw : ((regs_[CFGR] >> 3) & 7);
    regs_[CFGR] = (value & ~CFGR_SWS) | (sws << 3);
    changed();
}

void Rcc::write_setting(uint32_t offset, uint32_t value)
{
    regs_.store(offset, value);
    changed();
}

void Rcc::write_cicr(uint32_t, uint32_t value)
{
    regs_[CIFR] &= ~value;
    changed();
}

uint32_t Rcc::read_rsr(uint32_t) { return regs_[RSR]; }

void Rcc::write_rsr(uint32_t, uint32_t value)
{
    if (value & RSR_RMVF) {
        regs_[RSR] = 0;
    }
    changed();
}

}  // namespace sim
