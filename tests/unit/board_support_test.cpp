// Board bring-up, tick and console, driven directly on an in-process board.
#include <stdio.h>

#include "board_fixture.h"
#include "clock_config.h"
#include "stm32h7xx_hal.h"
#include "system_stm32h7xx.h"
#include "usart.h"
// After the test framework: printf and fputc here are the firmware's.
#include "firmware_names.h"

using board_test::BoardFixture;
using sim::kMs;
using sim::kUs;

namespace {
int g_error_calls = 0;
const char* g_irq_message = nullptr;
}  // namespace

extern "C" {
const uint32_t console_pin_speed = GPIO_SPEED_FREQ_HIGH;
void Error_Handler(void) { ++g_error_calls; }

// A device interrupt whose handler prints, standing in for the images'
// printing callbacks.
void TIM7_IRQHandler(void) { printf("%s", g_irq_message); }
}

namespace {

class BringUp : public BoardFixture {
protected:
    explicit BringUp(const std::vector<std::string>& options = {}) : BoardFixture(options)
    {
        g_error_calls = 0;
        // Firmware globals outlive a test: put them back to their reset values.
        huart1 = UART_HandleTypeDef{};
        SystemCoreClock = 64000000U;
        uwTick = 0;
        SystemInit();
    }
    void start() { EXPECT_EQ(HAL_Init(), HAL_OK); }
};

class NoCrystal : public BringUp {
protected:
    NoCrystal() : BringUp({"no-hse"}) {}
};

// SystemInit puts back the reset clock tree whatever ran before it (here the
// full 400 MHz set-up), and makes the settings the images rely on.
TEST_F(BringUp, SystemInitRestoresTheResetClockTree)
{
    start();
    BoardClock_Config(kClockTreeSDMMC);  // PLL1 and PLL2 running, every divider set
    RCC->CR |= RCC_CR_CSION | RCC_CR_HSI48ON;
    RCC->CIER = 0x1FF;
    SCB->VTOR = 0x24000000;
    SystemInit();
    idle(1 * kMs);

    const struct {
        const char* name;
        uint32_t value;
        uint32_t mask;
        uint32_t expected;
    } checks[] = {
        {"CPACR CP10/CP11", SCB->CPACR, 0x00F00000, 0x00F00000},
        {"CR HSION/HSIRDY", RCC->CR, RCC_CR_HSION | RCC_CR_HSIRDY, RCC_CR_HSION | RCC_CR_HSIRDY},
        {"CR oscillators and PLLs off",
         RCC->CR,
         RCC_CR_HSEON | RCC_CR_HSECSSON | RCC_CR_HSEBYP | RCC_CR_HSI48ON | RCC_CR_CSION | RCC_CR_PLL1ON |
             RCC_CR_PLL2ON | RCC_CR_PLL3ON,
         0},
        {"CFGR", RCC->CFGR, 0xFFFFFFFF, 0},
        {"D1CFGR", RCC->D1CFGR, 0xFFFFFFFF, 0},
        {"D2CFGR", RCC->D2CFGR, 0xFFFFFFFF, 0},
        {"D3CFGR", RCC->D3CFGR, 0xFFFFFFFF, 0},
        {"PLLCKSELR", RCC->PLLCKSELR, 0xFFFFFFFF, 0},
        {"PLLCFGR", RCC->PLLCFGR, 0xFFFFFFFF, 0},
        {"PLL1DIVR", RCC->PLL1DIVR, 0xFFFFFFFF, 0},
        {"PLL1FRACR", RCC->PLL1FRACR, 0xFFFFFFFF, 0},
        {"PLL2DIVR", RCC->PLL2DIVR, 0xFFFFFFFF, 0},
        {"PLL2FRACR", RCC->PLL2FRACR, 0xFFFFFFFF, 0},
        {"PLL3DIVR", RCC->PLL3DIVR, 0xFFFFFFFF, 0},
        {"PLL3FRACR", RCC->PLL3FRACR, 0xFFFFFFFF, 0},
        {"CIER", RCC->CIER, 0xFFFFFFFF, 0},
        {"AXI_TARG7_FN_MOD", AXI_TARG7_FN_MOD, 0xFFFFFFFF, 1},
        {"VTOR", SCB->VTOR, 0xFFFFFFFF, 0x08000000},
    };
    for (const auto& c : checks) {
        EXPECT_EQ(c.value & c.mask, c.expected) << c.name;
    }
    EXPECT_EQ(board().rcc().core_hz(), 64000000U);
}

TEST_F(BringUp, ClockTreeRunsTheCoreAt400MHzAndTheBusesAt100MHz)
{
    start();
    BoardClock_Config(kClockTreeBase);
    EXPECT_EQ(g_error_calls, 0);
    EXPECT_EQ(SystemCoreClock, 400000000U);
    EXPECT_EQ(board().rcc().core_hz(), 400000000U);
    EXPECT_EQ(board().rcc().hclk_hz(), 200000000U);
    for (uint32_t hz : {board().rcc().pclk1_hz(), board().rcc().pclk2_hz(), board().rcc().pclk3_hz(),
                        board().rcc().pclk4_hz()}) {
        EXPECT_EQ(hz, 100000000U);
    }
    EXPECT_EQ(board().rcc().timer_apb1_hz(), 200000000U);
    EXPECT_EQ(HAL_RCC_GetPCLK2Freq(), 100000000U);
}

struct VariantCase {
    const char* name;
    const ClockTreeVariant* variant;
    uint32_t kernel_clock;  // RCC_PERIPHCLK_x the variant adds
    uint32_t kernel_hz;
    uint32_t pll1_q_hz;
    uint32_t pll2_outputs;  // DIVx2EN bits left on
    friend std::ostream& operator<<(std::ostream& os, const VariantCase& c) { return os << c.name; }
};

class ClockVariants : public BringUp, public ::testing::WithParamInterface<VariantCase> {};

// Each image's clock tree differs from the base only in its kernel clocks,
// its PLL1 Q divider and, where a kernel clock comes from PLL2, the one
// PLL2 output it uses.
TEST_P(ClockVariants, KernelClockAndPllOutputs)
{
    const VariantCase& c = GetParam();
    start();
    BoardClock_Config(*c.variant);
    EXPECT_EQ(g_error_calls, 0);
    EXPECT_EQ(SystemCoreClock, 400000000U);
    EXPECT_EQ(HAL_RCCEx_GetPeriphCLKFreq(c.kernel_clock), c.kernel_hz);
    EXPECT_EQ(board().rcc().pll_hz(1, 1), c.pll1_q_hz);
    EXPECT_EQ(RCC->PLLCFGR & (RCC_PLLCFGR_DIVP2EN | RCC_PLLCFGR_DIVQ2EN | RCC_PLLCFGR_DIVR2EN), c.pll2_outputs);
    EXPECT_EQ(HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_USART1), 100000000U);
}

INSTANTIATE_TEST_SUITE_P(
    Board, ClockVariants,
    ::testing::Values(
        VariantCase{"QuadSPI", &kClockTreeQuadSPI, RCC_PERIPHCLK_QSPI, 200000000U, 400000000U, 0},
        VariantCase{"SAI", &kClockTreeSAI, RCC_PERIPHCLK_SAI1, 88000000U, 40000000U, RCC_PLLCFGR_DIVP2EN},
        VariantCase{"SAI_I2C", &kClockTreeSAI, RCC_PERIPHCLK_I2C1, 100000000U, 40000000U, RCC_PLLCFGR_DIVP2EN},
        VariantCase{"SDMMC", &kClockTreeSDMMC, RCC_PERIPHCLK_SDMMC, 100000000U, 50000000U, RCC_PLLCFGR_DIVR2EN},
        VariantCase{"OPAMP", &kClockTreeOPAMP, RCC_PERIPHCLK_ADC, 50000000U, 400000000U, RCC_PLLCFGR_DIVP2EN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BringUp, TickAdvancesOncePerMillisecondBeforeAndAfterTheClockChange)
{
    start();
    for (int phase = 0; phase < 2; ++phase) {
        const uint32_t before = HAL_GetTick();
        idle(250 * kMs);
        EXPECT_EQ(HAL_GetTick() - before, 250U) << "phase " << phase;
        if (phase == 0) {
            BoardClock_Config(kClockTreeBase);
        }
    }
}

TEST_F(BringUp, DelayWaitsTheCountPlusOneTick)
{
    start();
    BoardClock_Config(kClockTreeBase);
    const uint32_t t0 = HAL_GetTick();
    const sim::Time start = now();
    HAL_Delay(10);
    EXPECT_EQ(HAL_GetTick() - t0, 11U);
    EXPECT_GE(now() - start, 10 * kMs);
    EXPECT_LE(now() - start, 11 * kMs + 10 * kUs);
}

TEST_F(BringUp, ConsoleDividerComesFromTheRunningKernelClock)
{
    start();
    BoardClock_Config(kClockTreeBase);
    MX_USART1_UART_Init();
    EXPECT_EQ(static_cast<uint32_t>(USART1->BRR), 868U);
    EXPECT_EQ(huart1.gState, HAL_UART_STATE_READY);
}

TEST_F(NoCrystal, StartsOnTheInternalOscillatorAfterTheCrystalTimeOut)
{
    start();
    const uint32_t t0 = HAL_GetTick();
    BoardClock_Config(kClockTreeBase);
    // The oscillator set-up and the clock switch both fail; the empty hook lets start-up go on.
    EXPECT_EQ(g_error_calls, 2);
    EXPECT_GE(HAL_GetTick() - t0, 100U);
    EXPECT_EQ(SystemCoreClock, 64000000U);
    EXPECT_EQ(board().rcc().core_hz(), 64000000U);
    EXPECT_EQ(board().rcc().pclk1_hz(), 32000000U);
    EXPECT_EQ(board().rcc().timer_apb1_hz(), 32000000U);
    MX_USART1_UART_Init();
    EXPECT_EQ(static_cast<uint32_t>(USART1->BRR), 278U);
    const uint32_t t1 = HAL_GetTick();
    idle(100 * kMs);
    EXPECT_EQ(HAL_GetTick() - t1, 100U);  // the tick is still right for 64 MHz
}

TEST_F(BringUp, PrintfBeforeTheConsoleExistsSendsNothingAndReturnsAtOnce)
{
    start();
    const sim::Time t0 = now();
    const int n = printf("lost before the console exists\r\n");
    EXPECT_EQ(n, 32);
    EXPECT_LT(now() - t0, 50 * kUs);
    idle(10 * kMs);
    EXPECT_EQ(console_, "");
}

TEST_F(BringUp, FputcSendsTheLowByteAndReturnsItsArgument)
{
    start();
    BoardClock_Config(kClockTreeBase);
    MX_USART1_UART_Init();
    EXPECT_EQ(fputc(0x141, stdout), 0x141);
    EXPECT_EQ(console_, "A");
}

TEST_F(BringUp, CharactersTakeOneFrameEachAt115207Baud)
{
    start();
    BoardClock_Config(kClockTreeBase);
    MX_USART1_UART_Init();
    const sim::Time t0 = now();
    printf("0123456789");
    ASSERT_EQ(console_, "0123456789");
    // printf returns once the last stop bit is out.
    EXPECT_GE(now(), console_times_.back());
    EXPECT_GE(console_times_[0] - t0, 86800 * sim::kNs);
    for (size_t k = 1; k < console_times_.size(); ++k) {
        const sim::Time gap = console_times_[k] - console_times_[k - 1];
        EXPECT_GE(gap, 86800 * sim::kNs);
        EXPECT_LT(gap, 88 * kUs);  // the frame plus the call overhead between characters
    }
}

// Inside a handler of the tick's priority the tick cannot be taken: it stays
// pending (once) and time-outs stand still, while the USART keeps its pace.
TEST_F(BringUp, TickStandsStillInsideAPriorityZeroHandler)
{
    start();
    BoardClock_Config(kClockTreeBase);
    MX_USART1_UART_Init();
    uint32_t tick_at_exit;
    g_irq_message = "a message of 61 characters, about 5.3 ms on the line.......\r\n";
    HAL_NVIC_SetPriority(TIM7_IRQn, 0, 0);
    sim::Timer trigger(board().sched(), [this] { board().core().force_irq(TIM7_IRQn); });
    trigger.after(10 * kUs);
    const uint32_t t0 = HAL_GetTick();
    idle(20 * kMs);
    tick_at_exit = uwTick;
    EXPECT_EQ(console_, g_irq_message);
    // 20 ms passed; the ticks that fell inside the 5.3 ms handler collapsed into one.
    EXPECT_GE(tick_at_exit - t0, 15u);
    EXPECT_LE(tick_at_exit - t0, 16u);
}

struct InterruptCase {
    const char* name;
    sim::Time irq_after;  // from the start of the main-flow printf
    const char* expected;
    friend std::ostream& operator<<(std::ostream& os, const InterruptCase& c) { return os << c.name; }
};

class InterruptPrinting : public BringUp, public ::testing::WithParamInterface<InterruptCase> {};

// A message printed from an interrupt is sent whole when the console is idle
// and lost whole when the interrupt lands inside a main-flow character; the
// main flow's text is intact either way.
TEST_P(InterruptPrinting, MessageIsSentWholeOrLostWhole)
{
    const InterruptCase& c = GetParam();
    start();
    BoardClock_Config(kClockTreeBase);
    MX_USART1_UART_Init();
    g_irq_message = "[irq]";
    sim::Timer trigger(board().sched(), [this] { board().core().force_irq(TIM7_IRQn); });
    trigger.after(c.irq_after);
    printf("main text\r\n");
    idle(5 * kMs);
    EXPECT_EQ(console_, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Console, InterruptPrinting,
    ::testing::Values(InterruptCase{"inside_a_character", 300 * kUs, "main text\r\n"},
                      InterruptCase{"console_idle", 2 * kMs, "main text\r\n[irq]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
