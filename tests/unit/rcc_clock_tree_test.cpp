// The clock tree the board computes from the RCC registers, against
// frequencies worked out by hand from the reference manual for a few
// settings: the images' own trees, a fractional PLL, the bus prescalers
// (with the /64 step that follows /16), the timers' clock rule and the
// kernel clock selectors. The driver layer's reading of the same registers
// is held to the same figures wherever it reports that clock, so a divider
// read wrongly on either side fails here.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "stm32h7xx_hal.h"

using sim::kMs;
using sim::kUs;

namespace {

// Register addresses and fields as the reference manual gives them.
constexpr uint32_t kRcc = 0x58024400;
constexpr uint32_t CR = 0x000, CFGR = 0x010, D1CFGR = 0x018, D2CFGR = 0x01C, D3CFGR = 0x020;
constexpr uint32_t PLLCKSELR = 0x028, PLLCFGR = 0x02C;
constexpr uint32_t PLLDIVR[3] = {0x030, 0x038, 0x040}, PLLFRACR[3] = {0x034, 0x03C, 0x044};
constexpr uint32_t D1CCIPR = 0x04C, D2CCIP1R = 0x050, D2CCIP2R = 0x054, D3CCIPR = 0x058;
constexpr uint32_t kPwrD3cr = 0x58024818, kVosScale1 = 3U << 14;
constexpr uint32_t kFlashAcr = 0x52002000, kFourWaitStates = 0x24;  // LATENCY 4, WRHIGHFREQ 2

constexpr uint32_t HSION = 1U << 0, CSION = 1U << 7, HSEON = 1U << 16;
constexpr uint32_t PLLON[3] = {1U << 24, 1U << 26, 1U << 28};
constexpr uint32_t HSIDIV_2 = 1U << 3;
constexpr uint32_t SW_PLL1 = 3, TIMPRE = 1U << 15;
constexpr uint32_t PLLSRC_HSI = 0, PLLSRC_HSE = 2;

constexpr uint32_t divm(int pll, uint32_t m) { return m << (4 + 8 * (pll - 1)); }
// PLLxRGE 1 (2 to 4 MHz reference); VCOSEL medium or wide.
constexpr uint32_t range_2_4mhz(int pll) { return 1U << (2 + 4 * (pll - 1)); }
constexpr uint32_t vco_medium(int pll) { return 1U << (1 + 4 * (pll - 1)); }
constexpr uint32_t fracen(int pll) { return 1U << (4 * (pll - 1)); }
enum Out { P, Q, R };
constexpr uint32_t output_on(int pll, Out out) { return 1U << (16 + 3 * (pll - 1) + out); }
// The dividers as written: each field holds its value less one.
constexpr uint32_t divr(uint32_t n, uint32_t p, uint32_t q, uint32_t r)
{
    return (n - 1) | ((p - 1) << 9) | ((q - 1) << 16) | ((r - 1) << 24);
}
constexpr uint32_t fracn(uint32_t f) { return f << 3; }
// HPRE and D1CPRE codes: /2 1000, /64 1100; APB codes: /2 100, /4 101, /8 110, /16 111.
constexpr uint32_t AHB_DIV2 = 8, AHB_DIV64 = 12;
constexpr uint32_t APB_DIV2 = 4, APB_DIV4 = 5, APB_DIV8 = 6, APB_DIV16 = 7;

enum class Clock { Sys, Cpu, Hclk, Pclk1, Pclk2, Pclk3, Pclk4, TimApb1, Usart16, Qspi, Sdmmc, Sai1, Adc, I2c123 };

struct Expect {
    Clock clock;
    uint32_t hz;
    bool driver_reports = true;  // the driver layer has this clock for this selection too
};

struct TreeCase {
    const char* name;
    uint32_t cr;  // oscillators and PLLs started (HSI stays on)
    uint32_t pllckselr, pllcfgr;
    uint32_t plldivr[3], pllfracr[3];
    uint32_t d1cfgr, d2cfgr, d3cfgr;
    uint32_t cfgr;  // SW and TIMPRE
    uint32_t d1ccipr, d2ccip1r, d2ccip2r, d3ccipr;
    std::vector<Expect> expect;
};

// The images' tree: 8 MHz crystal / 4 = 2 MHz, x400 = 800 MHz VCO, P /2 for a
// 400 MHz system clock, AHB /2, every APB /2.
constexpr uint32_t kImageD1cfgr = AHB_DIV2 | (APB_DIV2 << 4);
constexpr uint32_t kImageD2cfgr = (APB_DIV2 << 4) | (APB_DIV2 << 8);
constexpr uint32_t kImageD3cfgr = APB_DIV2 << 4;
constexpr uint32_t kPll1Outputs = output_on(1, P) | output_on(1, Q) | output_on(1, R);

const std::vector<Expect> kImageBuses = {
    {Clock::Sys, 400000000},   {Clock::Cpu, 400000000, false}, {Clock::Hclk, 200000000},
    {Clock::Pclk1, 100000000}, {Clock::Pclk2, 100000000},      {Clock::Pclk3, 100000000},
    {Clock::Pclk4, 100000000},
    // APB1 divided by 2: the timers run at the AHB clock.
    {Clock::TimApb1, 200000000, false},
};

std::vector<Expect> with_image_buses(std::vector<Expect> more)
{
    more.insert(more.begin(), kImageBuses.begin(), kImageBuses.end());
    return more;
}

const TreeCase kTrees[] = {
    {"BaseImage", HSEON | PLLON[0], PLLSRC_HSE | divm(1, 4), range_2_4mhz(1) | kPll1Outputs,
     {divr(400, 2, 2, 2), 0, 0}, {0, 0, 0}, kImageD1cfgr, kImageD2cfgr, kImageD3cfgr, SW_PLL1,
     0, 0, 0, 0,
     with_image_buses({{Clock::Usart16, 100000000}, {Clock::Qspi, 200000000}, {Clock::Sdmmc, 400000000},
                       {Clock::I2c123, 100000000}})},
    // PLL2: 2 MHz x88 = 176 MHz (medium VCO), P /2 = 88 MHz to SAI1.
    {"SaiImage", HSEON | PLLON[0] | PLLON[1], PLLSRC_HSE | divm(1, 4) | divm(2, 4),
     range_2_4mhz(1) | kPll1Outputs | range_2_4mhz(2) | vco_medium(2) | output_on(2, P),
     {divr(400, 2, 20, 2), divr(88, 2, 2, 2), 0}, {0, 0, 0}, kImageD1cfgr, kImageD2cfgr, kImageD3cfgr, SW_PLL1,
     0, 1, 0, 0,
     with_image_buses({{Clock::Sai1, 88000000}, {Clock::Sdmmc, 40000000}, {Clock::I2c123, 100000000}})},
    // PLL2: 2 MHz x200 = 400 MHz, R /4 = 100 MHz to SDMMC1 (SDMMCSEL 1).
    {"SdmmcImage", HSEON | PLLON[0] | PLLON[1], PLLSRC_HSE | divm(1, 4) | divm(2, 4),
     range_2_4mhz(1) | kPll1Outputs | range_2_4mhz(2) | output_on(2, R),
     {divr(400, 2, 16, 2), divr(200, 2, 4, 4), 0}, {0, 0, 0}, kImageD1cfgr, kImageD2cfgr, kImageD3cfgr, SW_PLL1,
     1U << 16, 0, 0, 0, with_image_buses({{Clock::Sdmmc, 100000000}})},
    // PLL2: 2 MHz x100 = 200 MHz, P /4 = 50 MHz to the ADC (ADCSEL 0).
    {"OpampImage", HSEON | PLLON[0] | PLLON[1], PLLSRC_HSE | divm(1, 4) | divm(2, 4),
     range_2_4mhz(1) | kPll1Outputs | range_2_4mhz(2) | output_on(2, P),
     {divr(400, 2, 2, 2), divr(100, 4, 4, 2), 0}, {0, 0, 0}, kImageD1cfgr, kImageD2cfgr, kImageD3cfgr, SW_PLL1,
     0, 0, 0, 0, with_image_buses({{Clock::Adc, 50000000}, {Clock::Sdmmc, 400000000}})},
    // PLL2 fractional, for an audio clock: 2 MHz x (98 + 2490/8192) =
    // 196,607,910.15625 Hz; P /4 = 49,151,977.54 Hz, of which the whole hertz.
    {"FractionalPll2", HSEON | PLLON[0] | PLLON[1], PLLSRC_HSE | divm(1, 4) | divm(2, 4),
     range_2_4mhz(1) | kPll1Outputs | range_2_4mhz(2) | vco_medium(2) | fracen(2) | output_on(2, P),
     {divr(400, 2, 2, 2), divr(98, 4, 2, 2), 0}, {0, fracn(2490), 0}, kImageD1cfgr, kImageD2cfgr, kImageD3cfgr,
     SW_PLL1, 0, 1, 0, 0, with_image_buses({{Clock::Sai1, 49151977}})},
    // No PLL: HSI /2 = 32 MHz; CPU /2 = 16 MHz; AHB /64 (the step after /16)
    // = 250 kHz; APB3 /16, APB1 /4, APB2 /1, APB4 /8. Kernel clocks from the
    // internal oscillators: USART1 on CSI, I2C1 on HSI, the ADC on per_ck,
    // which is HSI out of reset.
    {"HsiAndPrescalers", HSIDIV_2 | CSION, 0, 0, {0, 0, 0}, {0, 0, 0}, (8U << 8) | AHB_DIV64 | (APB_DIV16 << 4),
     APB_DIV4 << 4, APB_DIV8 << 4, 0, 0, 0, (4U << 3) | (2U << 12), 2U << 16,
     {{Clock::Sys, 32000000},
      {Clock::Cpu, 16000000, false},
      {Clock::Hclk, 250000},
      {Clock::Pclk3, 15625},
      {Clock::Pclk1, 62500},
      {Clock::Pclk2, 250000},
      {Clock::Pclk4, 31250},
      {Clock::TimApb1, 125000, false},
      {Clock::Usart16, 4000000},
      {Clock::I2c123, 32000000, false},
      {Clock::Adc, 32000000, false},
      {Clock::Qspi, 250000}}},
    // PLL3 from HSI: 64 MHz / 32 = 2 MHz, x200 = 400 MHz; Q /8 = 50 MHz to
    // USART1, R /4 = 100 MHz to I2C1. per_ck on the crystal (CKPERSEL 2)
    // for QUADSPI, SAI1 and the ADC. PLL1 is off: SDMMC1 has no clock.
    {"Pll3AndPeripheralClock", HSEON | PLLON[2], PLLSRC_HSI | divm(3, 32),
     range_2_4mhz(3) | output_on(3, Q) | output_on(3, R), {0, 0, divr(200, 2, 8, 4)}, {0, 0, 0}, 0, 0, 0, 0,
     (2U << 28) | (3U << 4), 4, (2U << 3) | (1U << 12), 2U << 16,
     {{Clock::Sys, 64000000},
      {Clock::Hclk, 64000000},
      {Clock::Pclk2, 64000000},
      {Clock::Usart16, 50000000, false},
      {Clock::I2c123, 100000000, false},
      {Clock::Qspi, 8000000, false},
      {Clock::Sai1, 8000000, false},
      {Clock::Adc, 8000000, false},
      {Clock::Sdmmc, 0, false}}},
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

uint32_t board_hz(sim::Rcc& rcc, Clock c)
{
    switch (c) {
    case Clock::Sys: return rcc.sysclk_hz();
    case Clock::Cpu: return rcc.core_hz();
    case Clock::Hclk: return rcc.hclk_hz();
    case Clock::Pclk1: return rcc.pclk1_hz();
    case Clock::Pclk2: return rcc.pclk2_hz();
    case Clock::Pclk3: return rcc.pclk3_hz();
    case Clock::Pclk4: return rcc.pclk4_hz();
    case Clock::TimApb1: return rcc.timer_apb1_hz();
    case Clock::Usart16: return rcc.usart16_hz();
    case Clock::Qspi: return rcc.qspi_hz();
    case Clock::Sdmmc: return rcc.sdmmc_hz();
    case Clock::Sai1: return rcc.sai1_hz();
    case Clock::Adc: return rcc.adc_hz();
    case Clock::I2c123: return rcc.i2c123_hz();
    }
    return 0;
}

uint32_t driver_hz(Clock c)
{
    switch (c) {
    case Clock::Sys: return HAL_RCC_GetSysClockFreq();
    case Clock::Hclk: return HAL_RCC_GetHCLKFreq();
    case Clock::Pclk1: return HAL_RCC_GetPCLK1Freq();
    case Clock::Pclk2: return HAL_RCC_GetPCLK2Freq();
    case Clock::Pclk3: return HAL_RCC_GetD1PCLK1Freq();
    case Clock::Pclk4: return HAL_RCC_GetD3PCLK1Freq();
    case Clock::Usart16: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_USART16);
    case Clock::Qspi: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_QSPI);
    case Clock::Sdmmc: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_SDMMC);
    case Clock::Sai1: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_SAI1);
    case Clock::Adc: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_ADC);
    case Clock::I2c123: return HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_I2C123);
    default: return 0;
    }
}

const char* clock_name(Clock c)
{
    static const char* const names[] = {"system", "CPU",    "AHB",   "APB1", "APB2", "APB3",   "APB4",
                                        "APB1 timers", "USART1", "QUADSPI", "SDMMC1", "SAI1", "ADC", "I2C1"};
    return names[static_cast<int>(c)];
}

// A board in scale 1 with four flash wait states, so that every tree here
// runs within the chip's limits; the registers are written straight on
// the bus, in the order a clock set-up writes them.
class RccClockTree : public board_test::BoardFixture {
protected:
    void rcc_write(uint32_t offset, uint32_t value) { board().bus().write(kRcc + offset, value, 4); }

    void bring_up(const TreeCase& t)
    {
        board().bus().write(kPwrD3cr, kVosScale1, 4);
        idle(100 * kUs);
        board().bus().write(kFlashAcr, kFourWaitStates, 4);
        const uint32_t oscillators = t.cr & ~(PLLON[0] | PLLON[1] | PLLON[2]);
        rcc_write(CR, HSION | oscillators);
        idle(5 * kMs);  // the crystal starts
        rcc_write(PLLCKSELR, t.pllckselr);
        rcc_write(PLLCFGR, t.pllcfgr);
        for (int i = 0; i < 3; ++i) {
            rcc_write(PLLDIVR[i], t.plldivr[i]);
            rcc_write(PLLFRACR[i], t.pllfracr[i]);
        }
        rcc_write(CR, HSION | t.cr);
        idle(1 * kMs);  // the PLLs lock
        rcc_write(D1CFGR, t.d1cfgr);
        rcc_write(D2CFGR, t.d2cfgr);
        rcc_write(D3CFGR, t.d3cfgr);
        rcc_write(D1CCIPR, t.d1ccipr);
        rcc_write(D2CCIP1R, t.d2ccip1r);
        rcc_write(D2CCIP2R, t.d2ccip2r);
        rcc_write(D3CCIPR, t.d3ccipr);
        rcc_write(CFGR, t.cfgr);
        idle(1 * kMs);
    }
};

class Trees : public RccClockTree, public ::testing::WithParamInterface<TreeCase> {};

TEST_P(Trees, BoardAndDriverGiveTheFrequenciesWorkedOutByHand)
{
    const TreeCase& t = GetParam();
    bring_up(t);
    EXPECT_EQ(persistent_.warnings, 0U) << "the tree is outside what the chip runs";
    for (const Expect& e : t.expect) {
        EXPECT_EQ(board_hz(board().rcc(), e.clock), e.hz) << clock_name(e.clock) << " clock, board";
        if (e.driver_reports) {
            EXPECT_EQ(driver_hz(e.clock), e.hz) << clock_name(e.clock) << " clock, driver";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rcc, Trees, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return std::string(info.param.name); });

// The APB1 timers' clock from the AHB clock (HSI, 64 MHz) and the APB1
// prescaler: twice the bus clock once the bus is divided by more than 2,
// four times once it is divided by more than 4 with TIMPRE set, otherwise
// the AHB clock itself.
struct TimerCase {
    const char* name;
    uint32_t d2ppre1;
    bool timpre;
    uint32_t pclk1_hz, timer_hz;
};

void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.name; }

const TimerCase kTimerCases[] = {
    {"Undivided", 0, false, 64000000, 64000000},     {"Div2", APB_DIV2, false, 32000000, 64000000},
    {"Div4", APB_DIV4, false, 16000000, 32000000},   {"Div16", APB_DIV16, false, 4000000, 8000000},
    {"Div2Timpre", APB_DIV2, true, 32000000, 64000000}, {"Div4Timpre", APB_DIV4, true, 16000000, 64000000},
    {"Div8Timpre", APB_DIV8, true, 8000000, 32000000},  {"Div16Timpre", APB_DIV16, true, 4000000, 16000000},
};

class TimerClock : public RccClockTree, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(TimerClock, FollowsTheApb1PrescalerAndTimpre)
{
    const TimerCase& c = GetParam();
    rcc_write(D2CFGR, c.d2ppre1 << 4);
    rcc_write(CFGR, c.timpre ? TIMPRE : 0);
    EXPECT_EQ(board().rcc().pclk1_hz(), c.pclk1_hz);
    EXPECT_EQ(board().rcc().timer_apb1_hz(), c.timer_hz);
    EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), c.pclk1_hz);
}

INSTANTIATE_TEST_SUITE_P(Rcc, TimerClock, ::testing::ValuesIn(kTimerCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
