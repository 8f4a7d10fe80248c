// The clock tree held to the chip's limits: PLL input and VCO ranges, the
// highest frequency of each clock domain at the voltage scale in force, and
// the flash wait states and programming delay the AXI clock needs. A
// setting outside them is reported; too few wait states also make the core
// take a hard fault, as an image reading its code from the flash would.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "clock_config.h"
#include "sim/core.h"
#include "stm32h7xx_hal.h"
#include "system_stm32h7xx.h"
#include "vectors.h"

using sim::kMs;
using sim::kUs;

extern "C" void Error_Handler(void) {}

namespace {

constexpr uint32_t kWrHighFreqPos = 4;  // FLASH_ACR.WRHIGHFREQ 5:4
constexpr uint32_t kHseOn = 1U << 16, kHseRdy = 1U << 17, kPll1On = 1U << 24, kPll1Rdy = 1U << 25;

// Runs every handler as the host core does, except the hard fault: that one
// is only recorded, where the image's handler would stop the core for good.
class FaultCatcher : public sim::ExceptionEntry {
public:
    explicit FaultCatcher(sim::Core& core) : core_(core) {}
    void enter(int exception) override
    {
        if (exception == sim::Core::kHardFault) {
            ++hard_faults;
            return;
        }
        __Vectors.handlers[exception - 1]();
        core_.exception_returned(exception);
    }
    int hard_faults = 0;

private:
    sim::Core& core_;
};

class ClockLimits : public board_test::BoardFixture {
protected:
    explicit ClockLimits(const std::vector<std::string>& options = {}) : BoardFixture(options)
    {
        board().core().set_exception_entry(&catcher_);
        SystemCoreClock = 64000000U;
        uwTick = 0;
        ::testing::internal::CaptureStderr();
    }
    ~ClockLimits() override
    {
        board().core().set_exception_entry(nullptr);
        if (!stderr_taken_) {
            ::testing::internal::GetCapturedStderr();
        }
    }
    // The board's reports so far (each once); ends the capture.
    std::string reports()
    {
        if (!stderr_taken_) {
            reports_ = ::testing::internal::GetCapturedStderr();
            stderr_taken_ = true;
        }
        return reports_;
    }
    uint32_t warnings() const { return persistent_.warnings; }
    // PLL1 at 400 MHz from the 8 MHz crystal (/4 x400 /2) with the two wait
    // states it needs at scale 1; the system clock still on HSI.
    void start_pll1_at_400mhz()
    {
        RCC->CR = RCC->CR | kHseOn;
        idle(5 * kMs);
        RCC->PLLCKSELR = 2U | (4U << RCC_PLLCKSELR_DIVM1_Pos);
        RCC->PLL1DIVR = (399U << RCC_PLLDIVR_N_Pos) | (1U << RCC_PLLDIVR_P_Pos);
        RCC->PLLCFGR = RCC_PLLCFGR_DIVP1EN | (1U << 2);
        RCC->CR = RCC->CR | kPll1On;
        idle(100 * kUs);
        FLASH->ACR = 2U | (3U << kWrHighFreqPos);
    }

    FaultCatcher catcher_{board().core()};
    bool stderr_taken_ = false;
    std::string reports_;
};

// ---- The images' clock trees ---------------------------------------------------------------

struct TreeCase {
    const char* name;
    const ClockTreeVariant* variant;
    friend std::ostream& operator<<(std::ostream& os, const TreeCase& c) { return os << c.name; }
};

class ImageTrees : public ClockLimits, public ::testing::WithParamInterface<TreeCase> {};

// Every image's tree, set up by the platform's calls in their order (the
// system clock switched before the bus dividers), stays within the limits,
// and so does the reset tree before it.
TEST_P(ImageTrees, StayWithinTheLimits)
{
    SystemInit();
    ASSERT_EQ(HAL_Init(), HAL_OK);
    idle(1 * kMs);
    EXPECT_EQ(warnings(), 0U) << "the reset tree: 64 MHz everywhere at voltage scale 3";
    BoardClock_Config(*GetParam().variant);
    idle(10 * kMs);
    EXPECT_EQ(board().rcc().core_hz(), 400000000U);
    EXPECT_EQ(board().rcc().voltage_scale(), 1);
    EXPECT_EQ(warnings(), 0U) << reports();
    EXPECT_EQ(catcher_.hard_faults, 0);
}

INSTANTIATE_TEST_SUITE_P(Board, ImageTrees,
                         ::testing::Values(TreeCase{"Base", &kClockTreeBase}, TreeCase{"QuadSPI", &kClockTreeQuadSPI},
                                           TreeCase{"SAI", &kClockTreeSAI}, TreeCase{"SDMMC", &kClockTreeSDMMC},
                                           TreeCase{"OPAMP", &kClockTreeOPAMP}),
                         [](const auto& info) { return std::string(info.param.name); });

class NoCrystalLimits : public ClockLimits {
protected:
    NoCrystalLimits() : ClockLimits({"no-hse"}) {}
};

// Without the crystal the tree stays on the internal oscillator with the
// AHB divider already at 2 and two wait states: well within every limit.
TEST_F(NoCrystalLimits, FallbackTreeStaysWithinTheLimits)
{
    SystemInit();
    ASSERT_EQ(HAL_Init(), HAL_OK);
    BoardClock_Config(kClockTreeBase);
    idle(1 * kMs);
    EXPECT_EQ(board().rcc().core_hz(), 64000000U);
    EXPECT_EQ(warnings(), 0U) << reports();
    EXPECT_EQ(catcher_.hard_faults, 0);
}

// ---- Settings outside the limits, programmed register by register -------------------------

// A PLL1 tree from the 8 MHz crystal, written register by register in a
// safe order: scale, crystal, PLL, wait states, dividers, then the switch.
struct Tree {
    uint32_t vos = 3;       // D3CR.VOS: 3 is scale 1
    uint32_t divm = 4;      // 2 MHz reference
    uint32_t divn = 400;    // multiplier
    uint32_t divp = 2;
    uint32_t rge = 1;       // 2-4 MHz
    bool medium_vco = false;
    uint32_t hpre = 8;      // /2
    uint32_t ppre = 4;      // /2 on every APB bus
    uint32_t latency = 2;
    uint32_t write_delay = 3;
};

struct LimitCase {
    const char* name;
    Tree tree;
    std::vector<std::string> reports;  // each expected among the board's reports
    int hard_faults;
    friend std::ostream& operator<<(std::ostream& os, const LimitCase& c) { return os << c.name; }
};

class OutsideTheLimits : public ClockLimits, public ::testing::WithParamInterface<LimitCase> {
protected:
    void bring_up(const Tree& t)
    {
        PWR->D3CR = t.vos << PWR_D3CR_VOS_Pos;
        idle(50 * kUs);
        RCC->CR = RCC->CR | kHseOn;
        idle(5 * kMs);
        ASSERT_NE(RCC->CR & kHseRdy, 0U);
        RCC->PLLCKSELR = 2U | (t.divm << RCC_PLLCKSELR_DIVM1_Pos);
        RCC->PLL1DIVR = ((t.divn - 1U) << RCC_PLLDIVR_N_Pos) | ((t.divp - 1U) << RCC_PLLDIVR_P_Pos) |
                        (1U << RCC_PLLDIVR_Q_Pos) | (1U << RCC_PLLDIVR_R_Pos);
        RCC->PLLCFGR = RCC_PLLCFGR_DIVP1EN | (t.rge << 2) | (t.medium_vco ? RCC_PLLCFGR_PLL1VCOSEL : 0U);
        RCC->CR = RCC->CR | kPll1On;
        idle(100 * kUs);
        ASSERT_NE(RCC->CR & kPll1Rdy, 0U);
        FLASH->ACR = t.latency | (t.write_delay << kWrHighFreqPos);
        RCC->D1CFGR = t.hpre | (t.ppre << RCC_D1CFGR_D1PPRE_Pos);
        RCC->D2CFGR = (t.ppre << RCC_D2CFGR_D2PPRE1_Pos) | (t.ppre << RCC_D2CFGR_D2PPRE2_Pos);
        RCC->D3CFGR = t.ppre << RCC_D3CFGR_D3PPRE_Pos;
        RCC->CFGR = 3U;
        ASSERT_EQ(RCC->CFGR & RCC_CFGR_SWS, 3U << RCC_CFGR_SWS_Pos);
        idle(1 * kMs);
    }
};

TEST_P(OutsideTheLimits, AreReportedWithTheChipsEffect)
{
    const LimitCase& c = GetParam();
    bring_up(c.tree);
    const std::string got = reports();
    for (const std::string& r : c.reports) {
        EXPECT_NE(got.find(r), std::string::npos) << "missing: " << r << "\nreported:\n" << got;
    }
    EXPECT_EQ(warnings(), c.reports.size()) << got;
    EXPECT_EQ(catcher_.hard_faults, c.hard_faults);
}

Tree with(void (*edit)(Tree&))
{
    Tree t;
    edit(t);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, OutsideTheLimits,
    ::testing::Values(
        LimitCase{"BoardTree", Tree{}, {}, 0},
        LimitCase{"OneWaitStateAt200MHz",
                  with([](Tree& t) { t.latency = 1; }),
                  {"FLASH: 1 wait states for a 200000000 Hz AXI clock at voltage scale 1, which needs 2"},
                  1},
        LimitCase{"ThreeWaitStatesAt200MHz", with([](Tree& t) { t.latency = 3; }), {}, 0},
        LimitCase{"ProgrammingDelayTooShort",
                  with([](Tree& t) { t.write_delay = 1; }),
                  {"FLASH: programming delay WRHIGHFREQ 1 for a 200000000 Hz AXI clock at voltage scale 1, which "
                   "needs 2"},
                  0},
        LimitCase{"InputRangeBelowTheReference",
                  with([](Tree& t) { t.rge = 0; }),
                  {"RCC: PLL1 input 2000000 Hz outside the 1-2 MHz range PLL1RGE 0 selects"},
                  0},
        LimitCase{"InputRangeAboveTheReference",
                  with([](Tree& t) { t.rge = 2; }),
                  {"RCC: PLL1 input 2000000 Hz outside the 4-8 MHz range PLL1RGE 2 selects"},
                  0},
        LimitCase{"ReferenceAt1MHzInItsRange", with([](Tree& t) { t.divm = 8; t.rge = 0; }), {}, 0},
        LimitCase{"WideVcoAbove836MHz",
                  with([](Tree& t) { t.divn = 450; t.divp = 4; }),
                  {"RCC: PLL1 VCO 900000000 Hz outside the 192-836 MHz of its wide range"},
                  0},
        LimitCase{"WideVcoBelow192MHz",
                  with([](Tree& t) { t.divn = 88; }),
                  {"RCC: PLL1 VCO 176000000 Hz outside the 192-836 MHz of its wide range"},
                  0},
        LimitCase{"MediumVcoAt800MHz",
                  with([](Tree& t) { t.medium_vco = true; }),
                  {"RCC: PLL1 VCO 800000000 Hz outside the 150-420 MHz of its medium range"},
                  0},
        LimitCase{"MediumVcoAt176MHz", with([](Tree& t) { t.medium_vco = true; t.divn = 88; t.divp = 2; }), {}, 0},
        LimitCase{"ApbBusesUndivided",
                  with([](Tree& t) { t.ppre = 0; }),
                  {"RCC: APB1 clock 200000000 Hz, above the 100000000 Hz voltage scale 1 allows",
                   "RCC: APB2 clock 200000000 Hz", "RCC: APB3 clock 200000000 Hz", "RCC: APB4 clock 200000000 Hz"},
                  0},
        LimitCase{"AhbUndivided",
                  with([](Tree& t) { t.hpre = 0; t.ppre = 5; t.latency = 4; }),
                  {"RCC: AXI/AHB clock 400000000 Hz, above the 200000000 Hz voltage scale 1 allows",
                   "FLASH: no wait state setting serves a 400000000 Hz AXI clock at voltage scale 1"},
                  1},
        LimitCase{"SystemClockAbove400MHz",
                  with([](Tree& t) { t.divn = 410; t.hpre = 9; }),
                  {"RCC: system clock 410000000 Hz, above the 400000000 Hz voltage scale 1 allows"},
                  0},
        LimitCase{"Scale3At400MHz",
                  with([](Tree& t) { t.vos = 1; t.latency = 4; }),
                  {"RCC: system clock 400000000 Hz, above the 200000000 Hz voltage scale 3 allows",
                   "RCC: AXI/AHB clock 200000000 Hz, above the 100000000 Hz voltage scale 3 allows"},
                  0},
        LimitCase{"Scale3WithTheWaitStatesOfScale1",
                  with([](Tree& t) { t.vos = 1; }),
                  {"RCC: system clock 400000000 Hz", "RCC: AXI/AHB clock 200000000 Hz",
                   "FLASH: 2 wait states for a 200000000 Hz AXI clock at voltage scale 3, which needs 4"},
                  1},
        LimitCase{"Scale2At300MHz", with([](Tree& t) { t.vos = 2; t.divn = 300; t.latency = 2; }), {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform switches the system clock before it writes the bus dividers;
// the buses run too fast for those few writes, which the chip takes in its
// stride. The same setting left standing is reported.
TEST_F(ClockLimits, BusesTooFastOnlyWhileTheTreeIsProgrammedAreNotReported)
{
    PWR->D3CR = 3U << PWR_D3CR_VOS_Pos;
    idle(50 * kUs);
    start_pll1_at_400mhz();
    RCC->D1CFGR = 8U;
    RCC->CFGR = 3U;  // APB buses at 200 MHz from here
    RCC->D1CFGR = 8U | (4U << RCC_D1CFGR_D1PPRE_Pos);
    RCC->D2CFGR = (4U << RCC_D2CFGR_D2PPRE1_Pos) | (4U << RCC_D2CFGR_D2PPRE2_Pos);
    RCC->D3CFGR = 4U << RCC_D3CFGR_D3PPRE_Pos;
    idle(1 * kMs);
    EXPECT_EQ(warnings(), 0U);

    RCC->D2CFGR = 4U << RCC_D2CFGR_D2PPRE2_Pos;  // APB1 undivided, and left so
    idle(5 * kUs);
    EXPECT_EQ(warnings(), 0U) << "not yet: a setting is judged once it has stood";
    idle(1 * kMs);
    EXPECT_EQ(warnings(), 1U);
    EXPECT_NE(reports().find("RCC: APB1 clock 200000000 Hz"), std::string::npos);
}

// The limits follow the scale that applies: a higher one only once the
// regulator reports it ready, a lower one at once.
TEST_F(ClockLimits, WaitStatesAreJudgedAtTheScaleInForce)
{
    FLASH->ACR = 1U | (3U << kWrHighFreqPos);  // enough for 64 MHz at scale 3
    idle(1 * kMs);
    EXPECT_EQ(catcher_.hard_faults, 0);
    PWR->D3CR = 3U << PWR_D3CR_VOS_Pos;
    EXPECT_EQ(board().rcc().voltage_scale(), 3) << "scale 1 asked for, not yet applied";
    idle(50 * kUs);
    ASSERT_EQ(board().rcc().voltage_scale(), 1);
    FLASH->ACR = 3U << kWrHighFreqPos;  // 64 MHz needs no wait state at scale 1
    EXPECT_EQ(catcher_.hard_faults, 0);
    PWR->D3CR = 1U << PWR_D3CR_VOS_Pos;  // back to scale 3: 64 MHz needs one
    EXPECT_EQ(board().rcc().voltage_scale(), 3);
    EXPECT_EQ(catcher_.hard_faults, 1);
    EXPECT_NE(reports().find("FLASH: 0 wait states for a 64000000 Hz AXI clock at voltage scale 3, which needs 1"),
              std::string::npos);
}

class RegulatorNeverReady : public ClockLimits {
protected:
    RegulatorNeverReady() : ClockLimits({"regulator-never-ready"}) {}
};

// Code that does not wait for the regulator raises the clock at scale 3.
TEST_F(RegulatorNeverReady, ClockRaisedWithoutWaitingIsJudgedAtScale3)
{
    PWR->D3CR = 3U << PWR_D3CR_VOS_Pos;
    start_pll1_at_400mhz();
    RCC->D1CFGR = 8U | (4U << RCC_D1CFGR_D1PPRE_Pos);
    RCC->D2CFGR = (4U << RCC_D2CFGR_D2PPRE1_Pos) | (4U << RCC_D2CFGR_D2PPRE2_Pos);
    RCC->D3CFGR = 4U << RCC_D3CFGR_D3PPRE_Pos;
    RCC->CFGR = 3U;
    idle(1 * kMs);
    EXPECT_EQ(PWR->D3CR & PWR_D3CR_VOSRDY, 0U);
    EXPECT_EQ(board().rcc().voltage_scale(), 3);
    EXPECT_EQ(catcher_.hard_faults, 1) << "scale 3 needs 4 wait states at 200 MHz";
    const std::string got = reports();
    EXPECT_NE(got.find("RCC: system clock 400000000 Hz, above the 200000000 Hz voltage scale 3 allows"),
              std::string::npos)
        << got;
}

}  // namespace
