#include "sim/rcc.h"

#include <iterator>

#include "sim/board.h"
#include "sim/clock_limits.h"

namespace sim {

namespace {
constexpr uint32_t kHseHz = 8000000;
constexpr uint32_t kHsiHz = 64000000;
constexpr uint32_t kCsiHz = 4000000;
constexpr Time kHseStartup = 2 * kMs;  // crystal start-up, datasheet typical
constexpr Time kPllLock = 50 * kUs;
// How long a clock setting must stand before its bus frequencies are held
// to the limits: far longer than the few register writes of a set-up step.
constexpr Time kLimitsSettle = 10 * kUs;

constexpr uint32_t CR_HSION = 1u << 0, CR_HSIKERON = 1u << 1, CR_HSIRDY = 1u << 2, CR_HSIDIVF = 1u << 5;
constexpr uint32_t CR_CSION = 1u << 7, CR_CSIRDY = 1u << 8, CR_CSIKERON = 1u << 9;
constexpr uint32_t CR_HSI48ON = 1u << 12, CR_HSI48RDY = 1u << 13;
constexpr uint32_t CR_D1CKRDY = 1u << 14, CR_D2CKRDY = 1u << 15;
constexpr uint32_t CR_HSEON = 1u << 16, CR_HSERDY = 1u << 17;
constexpr uint32_t CR_PLLON[3] = {1u << 24, 1u << 26, 1u << 28};
constexpr uint32_t CR_PLLRDY[3] = {1u << 25, 1u << 27, 1u << 29};

constexpr uint32_t CR_READY =
    CR_HSIRDY | CR_CSIRDY | CR_HSI48RDY | CR_HSERDY | CR_PLLRDY[0] | CR_PLLRDY[1] | CR_PLLRDY[2];
constexpr uint32_t CFGR_SWS = 7u << 3, CFGR_TIMPRE = 1u << 15;
constexpr uint32_t RSR_RMVF = 1u << 16;

// Register offsets.
constexpr uint32_t CR = 0x000, ICSCR = 0x004, CRRCR = 0x008, CFGR = 0x010;
constexpr uint32_t D1CFGR = 0x018, D2CFGR = 0x01C, D3CFGR = 0x020;
constexpr uint32_t PLLCKSELR = 0x028, PLLCFGR = 0x02C;
constexpr uint32_t PLLDIVR[3] = {0x030, 0x038, 0x040}, PLLFRACR[3] = {0x034, 0x03C, 0x044};
constexpr uint32_t D1CCIPR = 0x04C, D2CCIP1R = 0x050, D2CCIP2R = 0x054, D3CCIPR = 0x058;
constexpr uint32_t CIER = 0x060, CIFR = 0x064, CICR = 0x068, BDCR = 0x070, CSR = 0x074;
constexpr uint32_t GCR = 0x0A0, RSR = 0x0D0, C1_RSR = 0x130;

// D1CPRE and HPRE: 0xxx leaves the clock undivided; 1000 to 1111 divide it
// by 2, 4, 8, 16, 64, 128, 256 and 512 (there is no 32).
constexpr uint32_t kAhbPrescaler[16] = {1, 1, 1, 1, 1, 1, 1, 1, 2, 4, 8, 16, 64, 128, 256, 512};
// D1PPRE, D2PPRE1, D2PPRE2 and D3PPRE: 0xx undivided; 100 to 111 divide by 2, 4, 8 and 16.
constexpr uint32_t kApbPrescaler[8] = {1, 1, 1, 1, 2, 4, 8, 16};

// `width` bits of a register from bit `pos`.
constexpr uint32_t field(uint32_t reg, unsigned pos, unsigned width) { return (reg >> pos) & ((1u << width) - 1); }

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

SIM_OPTION("no-hse", nullptr, "the 8 MHz crystal never starts");

// Most of the block is storage: kernel clock selections, bus dividers and
// the reset and enable bits of every bus. The oscillator and switch
// registers act on what is written.
std::span<const Register<Rcc>> Rcc::registers()
{
    // A clock setting: stored, then the tree follows it.
    constexpr auto setting = [](uint32_t offset, const char* name, uint32_t reset = 0, uint32_t writable = ~0u,
                                uint32_t Rcc::*member = nullptr) {
        return Register<Rcc>{offset, name, RW, reset, writable, member, nullptr, &Rcc::write_setting};
    };
    static constexpr Register<Rcc> kMap[] = {
        // Out of reset HSI is on and ready, its divider settled at /1.
        {CR, "CR", RW, 0x25, ~CR_READY, &Rcc::cr_, &Rcc::read_cr, &Rcc::write_cr},
        {ICSCR, "ICSCR", RO, 0x40000000},
        {CRRCR, "CRRCR", RO},
        {CFGR, "CFGR", RW, 0, ~CFGR_SWS, &Rcc::cfgr_, nullptr, &Rcc::write_cfgr},
        setting(D1CFGR, "D1CFGR", 0, 0xF7F, &Rcc::d1cfgr_),
        setting(D2CFGR, "D2CFGR", 0, 0x770, &Rcc::d2cfgr_),
        setting(D3CFGR, "D3CFGR", 0, 0x70, &Rcc::d3cfgr_),
        setting(PLLCKSELR, "PLLCKSELR", 0x02020200, 0x03F3F3F3, &Rcc::pllckselr_),
        setting(PLLCFGR, "PLLCFGR", 0x01FF0000, 0x01FF0FFF, &Rcc::pllcfgr_),
        setting(PLLDIVR[0], "PLL1DIVR", 0x01010280, ~0u, &Rcc::pll1divr_),
        setting(PLLFRACR[0], "PLL1FRACR", 0, ~0u, &Rcc::pll1fracr_),
        setting(PLLDIVR[1], "PLL2DIVR", 0x01010280, ~0u, &Rcc::pll2divr_),
        setting(PLLFRACR[1], "PLL2FRACR", 0, ~0u, &Rcc::pll2fracr_),
        setting(PLLDIVR[2], "PLL3DIVR", 0x01010280, ~0u, &Rcc::pll3divr_),
        setting(PLLFRACR[2], "PLL3FRACR", 0, ~0u, &Rcc::pll3fracr_),
        setting(D1CCIPR, "D1CCIPR", 0, ~0u, &Rcc::d1ccipr_),
        setting(D2CCIP1R, "D2CCIP1R", 0, ~0u, &Rcc::d2ccip1r_),
        setting(D2CCIP2R, "D2CCIP2R", 0, ~0u, &Rcc::d2ccip2r_),
        setting(D3CCIPR, "D3CCIPR", 0, ~0u, &Rcc::d3ccipr_),
        setting(CIER, "CIER"),
        {CIFR, "CIFR", RO},
        {CICR, "CICR", WO, 0, ~0u, nullptr, nullptr, &Rcc::write_cicr},
        setting(BDCR, "BDCR"),
        setting(CSR, "CSR"),
        {0x07C, "AHB3RSTR"},
        {0x080, "AHB1RSTR"},
        {0x084, "AHB2RSTR"},
        {0x088, "AHB4RSTR"},
        {0x08C, "APB3RSTR"},
        {0x090, "APB1LRSTR"},
        {0x094, "APB1HRSTR"},
        {0x098, "APB2RSTR"},
        {0x09C, "APB4RSTR"},
        setting(GCR, "GCR"),
        {RSR, "RSR", RW, 0, 0, nullptr, nullptr, &Rcc::write_rsr},
        {0x0D4, "AHB3ENR"},
        {0x0D8, "AHB1ENR"},
        {0x0DC, "AHB2ENR"},
        {0x0E0, "AHB4ENR"},
        {0x0E4, "APB3ENR"},
        {0x0E8, "APB1LENR"},
        {0x0EC, "APB1HENR"},
        {0x0F0, "APB2ENR"},
        {0x0F4, "APB4ENR"},
        {C1_RSR, "C1_RSR", RW, 0, 0, nullptr, &Rcc::read_rsr, &Rcc::write_rsr},  // the core's view of RSR
    };
    return kMap;
}

Rcc::Rcc(Board& board, const Block& block)
    : Peripheral(board),
      hse_timer_(board.sched(), [this] { hse_ready_ = true; changed(); }),
      pll_timer_{Timer(board.sched(), [this] { pll_ready_[0] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[1] = true; changed(); }),
                 Timer(board.sched(), [this] { pll_ready_[2] = true; changed(); })},
      crystal_present_(board.settings().clocks.crystal),
      limits_timer_(board.sched(), [this] { check_domains(); })
{
    board.bus().map(block, *this);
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

// ---- The clock tree, read from the registers ----------------------------------------------
// The board's own reading of the reference manual, apart from the driver
// layer's: a divider or selector read wrongly on either side shows in the
// tests as a frequency that differs.

// HSIDIV (CR 4:3) divides the 64 MHz oscillator by 1, 2, 4 or 8.
uint32_t Rcc::hsi_hz() const { return kHsiHz >> field(cr_, 3, 2); }

uint32_t Rcc::hse_hz() const { return hse_ready_ ? kHseHz : 0; }

// The internal oscillators reach the kernel clock selectors while they run,
// or while they are kept on for the kernels (HSIKERON, CSIKERON).
uint32_t Rcc::hsi_ker_hz() const { return (cr_ & (CR_HSION | CR_HSIKERON)) ? hsi_hz() : 0; }
uint32_t Rcc::csi_ker_hz() const { return (cr_ & (CR_CSION | CR_CSIKERON)) ? kCsiHz : 0; }

// per_ck, CKPERSEL (D1CCIPR 29:28): HSI, CSI or HSE; 11 gives no clock.
uint32_t Rcc::per_hz() const
{
    switch (field(d1ccipr_, 28, 2)) {
    case 0: return hsi_ker_hz();
    case 1: return csi_ker_hz();
    case 2: return hse_hz();
    default: return 0;
    }
}

// PLLSRC (PLLCKSELR 1:0), common to the three PLLs: HSI, CSI, HSE or none.
uint32_t Rcc::pll_source_hz() const
{
    switch (field(pllckselr_, 0, 2)) {
    case 0: return (cr_ & CR_HSION) ? hsi_hz() : 0;
    case 1: return (cr_ & CR_CSION) ? kCsiHz : 0;
    case 2: return hse_hz();
    default: return 0;
    }
}

// DIVMx (PLLCKSELR 9:4, 17:12, 25:20) divides the source into the PLL's
// reference; 0 cuts the PLL off from its source.
uint32_t Rcc::pll_divm(int i) const { return field(pllckselr_, 4 + 8 * i, 6); }

bool Rcc::pll_input_ok(int i) const { return pll_divm(i) != 0 && pll_source_hz() != 0; }

uint64_t Rcc::pll_reference_hz(int i) const
{
    const uint32_t divm = pll_divm(i);
    return divm == 0 ? 0 : pll_source_hz() / divm;
}

// The VCO multiplies the reference by DIVNx + 1 (PLLxDIVR 8:0) plus, when
// PLLxFRACEN (PLLCFGR bit 4(x-1)) is set, FRACNx / 8192 (PLLxFRACR 15:3).
// In 1/8192 steps, so that the arithmetic stays in whole numbers.
uint64_t Rcc::pll_multiplier_8192(int i) const
{
    const uint64_t divn = field(plldivr(i), 0, 9);
    const uint64_t fracn = (pllcfgr_ & (1u << (4 * i))) ? field(pllfracr(i), 3, 13) : 0;
    return (divn + 1) * 8192 + fracn;
}

uint64_t Rcc::pll_vco_hz(int i) const
{
    const uint64_t divm = pll_divm(i);
    return divm == 0 ? 0 : pll_source_hz() * pll_multiplier_8192(i) / (divm * 8192);
}

// Outputs P, Q and R divide the VCO by DIVPx, DIVQx or DIVRx + 1 (PLLxDIVR
// 15:9, 22:16, 30:24); each has its own enable, DIVyxEN (PLLCFGR bits 16 to
// 24, three per PLL). Only a locked PLL gives a clock.
uint32_t Rcc::pll_hz(int pll, int output) const
{
    const int i = pll - 1;
    if (i < 0 || i > 2 || output < 0 || output > 2 || !pll_ready_[i]) {
        return 0;
    }
    if (!(pllcfgr_ & (1u << (16 + 3 * i + output)))) {
        return 0;
    }
    const uint64_t divm = pll_divm(i);
    if (divm == 0) {
        return 0;
    }
    constexpr unsigned kDividerPos[3] = {9, 16, 24};
    const uint64_t div = field(plldivr(i), kDividerPos[output], 7) + 1;
    return static_cast<uint32_t>(pll_source_hz() * pll_multiplier_8192(i) / (divm * 8192 * div));
}

// SWS (CFGR 5:3), the clock the switch settled on: HSI, CSI, HSE or PLL1 P.
uint32_t Rcc::sysclk_hz() const
{
    switch (field(cfgr_, 3, 3)) {
    case 0: return hsi_hz();
    case 1: return kCsiHz;
    case 2: return hse_hz();
    case 3: return pll_hz(1, 0);
    default: return 0;
    }
}

// D1CPRE (D1CFGR 11:8) gives the CPU clock, HPRE (D1CFGR 3:0) the AXI and
// AHB clock from it; each APB bus divides that by its own prescaler.
uint32_t Rcc::core_hz() const { return sysclk_hz() / kAhbPrescaler[field(d1cfgr_, 8, 4)]; }
uint32_t Rcc::hclk_hz() const { return core_hz() / kAhbPrescaler[field(d1cfgr_, 0, 4)]; }
uint32_t Rcc::pclk3_hz() const { return hclk_hz() / kApbPrescaler[field(d1cfgr_, 4, 3)]; }
uint32_t Rcc::pclk1_hz() const { return hclk_hz() / kApbPrescaler[field(d2cfgr_, 4, 3)]; }
uint32_t Rcc::pclk2_hz() const { return hclk_hz() / kApbPrescaler[field(d2cfgr_, 8, 3)]; }
uint32_t Rcc::pclk4_hz() const { return hclk_hz() / kApbPrescaler[field(d3cfgr_, 4, 3)]; }

// The timers on APB1 run at twice the bus clock once the bus is divided by
// more than 2 (four times once it is divided by more than 4 with TIMPRE
// set); below that, at the AHB clock.
uint32_t Rcc::timer_apb1_hz() const
{
    const uint32_t times = (cfgr_ & CFGR_TIMPRE) ? 4 : 2;
    return kApbPrescaler[field(d2cfgr_, 4, 3)] <= times ? hclk_hz() : times * pclk1_hz();
}

// USART16SEL (D2CCIP2R 5:3): APB2, PLL2 Q, PLL3 Q, HSI, CSI, LSE (none on
// this board).
uint32_t Rcc::usart16_hz() const
{
    switch (field(d2ccip2r_, 3, 3)) {
    case 0: return pclk2_hz();
    case 1: return pll_hz(2, 1);
    case 2: return pll_hz(3, 1);
    case 3: return hsi_ker_hz();
    case 4: return csi_ker_hz();
    default: return 0;
    }
}

// QSPISEL (D1CCIPR 5:4): AHB3 (the AHB clock), PLL1 Q, PLL2 R, per_ck.
uint32_t Rcc::qspi_hz() const
{
    switch (field(d1ccipr_, 4, 2)) {
    case 0: return hclk_hz();
    case 1: return pll_hz(1, 1);
    case 2: return pll_hz(2, 2);
    default: return per_hz();
    }
}

// SDMMCSEL (D1CCIPR 16): PLL1 Q or PLL2 R.
uint32_t Rcc::sdmmc_hz() const { return (d1ccipr_ & (1u << 16)) ? pll_hz(2, 2) : pll_hz(1, 1); }

// SAI1SEL (D2CCIP1R 2:0): PLL1 Q, PLL2 P, PLL3 P, I2S_CKIN (no clock on
// that pin on this board), per_ck.
uint32_t Rcc::sai1_hz() const
{
    switch (field(d2ccip1r_, 0, 3)) {
    case 0: return pll_hz(1, 1);
    case 1: return pll_hz(2, 0);
    case 2: return pll_hz(3, 0);
    case 4: return per_hz();
    default: return 0;
    }
}

// ADCSEL (D3CCIPR 17:16): PLL2 P, PLL3 R, per_ck.
uint32_t Rcc::adc_hz() const
{
    switch (field(d3ccipr_, 16, 2)) {
    case 0: return pll_hz(2, 0);
    case 1: return pll_hz(3, 2);
    case 2: return per_hz();
    default: return 0;
    }
}

// I2C123SEL (D2CCIP2R 13:12): APB1, PLL3 R, HSI, CSI.
uint32_t Rcc::i2c123_hz() const
{
    switch (field(d2ccip2r_, 12, 2)) {
    case 0: return pclk1_hz();
    case 1: return pll_hz(3, 2);
    case 2: return hsi_ker_hz();
    default: return csi_ker_hz();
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
    uint32_t& cr = cr_;
    cr = (cr & CR_HSION) ? (cr | CR_HSIRDY) : (cr & ~CR_HSIRDY);
    cr = (cr & CR_CSION) ? (cr | CR_CSIRDY) : (cr & ~CR_CSIRDY);
    cr = (cr & CR_HSI48ON) ? (cr | CR_HSI48RDY) : (cr & ~CR_HSI48RDY);
}

uint32_t Rcc::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Rcc::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Rcc::read_cr(uint32_t)
{
    uint32_t v = cr_ | CR_HSIDIVF | CR_D1CKRDY | CR_D2CKRDY;
    v = hse_ready_ ? (v | CR_HSERDY) : (v & ~CR_HSERDY);
    for (int i = 0; i < 3; ++i) {
        v = pll_ready_[i] ? (v | CR_PLLRDY[i]) : (v & ~CR_PLLRDY[i]);
    }
    return v;
}

void Rcc::write_cr(uint32_t, uint32_t value)
{
    const uint32_t old = cr_;
    // The oscillator feeding the system clock cannot be switched off.
    const uint32_t sws = (cfgr_ >> 3) & 7;
    if (sws == 0) value |= CR_HSION;
    if (sws == 2) value |= CR_HSEON;
    if (sws == 3) value |= CR_PLLON[0];
    uint32_t& cr = cr_;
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
    const uint32_t cr = cr_;
    const bool ready = sw == 0   ? (cr & CR_HSIRDY) != 0
                       : sw == 1 ? (cr & CR_CSIRDY) != 0
                       : sw == 2 ? hse_ready_
                       : sw == 3 ? pll_ready_[0]
                                 : false;
    // The switch completes only to a clock that runs.
    const uint32_t sws = ready ? sw : ((cfgr_ >> 3) & 7);
    cfgr_ = (value & ~CFGR_SWS) | (sws << 3);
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
