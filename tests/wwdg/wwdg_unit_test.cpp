// The watchdog driver and the image's watchdog code against the WWDG1 model,
// in-process: registers, counting, window and early-wakeup reloads.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "sim/board.h"
#include "sim/wwdg.h"

#include "gpio.h"
#include "main.h"
#include "usart.h"
#include "wwdg.h"

namespace {

using sim::Time;
using sim::kMs;
using sim::kUs;
using Kind = sim::Wwdg::EventKind;

// The watchdog's figures at the 100 MHz APB3 clock, prescaler 8, window 0x5A.
constexpr double kTickUs = 327.68;
constexpr double kToWindowMs = 12.12;
constexpr double kToEarlyWakeupMs = 20.64;
constexpr double kToResetMs = 20.97;
// Those figures are given to 10 us; observing a change in 1 us steps adds 1 us.
constexpr double kToleranceMs = 0.006;
constexpr Time kStep = 1 * kUs;

double ms(Time t) { return static_cast<double>(t) / static_cast<double>(kMs); }

class WwdgTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override { board_.reset(); }

    // A fresh boot up to the watchdog's start: new board, RAM as after reset,
    // then main's first steps.
    void boot()
    {
        board_.reset();
        huart1 = {};
        hwwdg1 = {};
        uwTick = 0;
        events_.clear();
        reset_at_.reset();
        persist_ = {};
        board_ = std::make_unique<sim::Board>(opts_, persist_);
        board_->on_boot_end = [this](sim::BootEnd how) {
            if (how == sim::BootEnd::Reset && !reset_at_) {
                reset_at_ = board_->now();
            }
        };
        board_->model<sim::Wwdg>("WWDG1")->on_event([this](const sim::Wwdg::Event& e) { events_.push_back(e); });
        image_setup(MX_USART1_UART_Init);
    }

    std::vector<sim::Wwdg::Event> events_of(Kind kind) const
    {
        std::vector<sim::Wwdg::Event> v;
        for (const auto& e : events_) {
            if (e.kind == kind) {
                v.push_back(e);
            }
        }
        return v;
    }

    Time start_time() const
    {
        const auto starts = events_of(Kind::Start);
        return starts.empty() ? sim::kNever : starts.front().at;
    }

    uint32_t counter() const { return WWDG1->CR & WWDG_CR_T; }

    // Lets time pass in small steps until the counter reads `value`; false
    // when the chip reset first.
    bool run_until_counter(uint32_t value)
    {
        while (!reset_at_ && counter() != value) {
            board_->cpu().idle_for(kStep);
        }
        return !reset_at_;
    }

    void run_until_reset(Time limit)
    {
        const Time until = board_->now() + limit;
        while (!reset_at_ && board_->now() < until) {
            board_->cpu().idle_for(kStep);
        }
    }

    sim::Options opts_;
    sim::Persistent persist_;
    std::unique_ptr<sim::Board> board_;
    std::vector<sim::Wwdg::Event> events_;
    std::optional<Time> reset_at_;
};

TEST_F(WwdgTest, StartSetsHandleRegistersClockAndInterrupt)
{
    EXPECT_EQ(HAL_WWDG_Init(nullptr), HAL_ERROR);
    EXPECT_TRUE(events_.empty()) << "a refused start must not touch the watchdog";

    MX_WWDG1_Init();
    EXPECT_EQ(hwwdg1.Instance, WWDG1);
    EXPECT_EQ(hwwdg1.Init.Prescaler, 0x1800u);
    EXPECT_EQ(hwwdg1.Init.Window, 0x5Au);
    EXPECT_EQ(hwwdg1.Init.Counter, 0x7Fu);
    EXPECT_EQ(hwwdg1.Init.EWIMode, 0u);
    EXPECT_EQ(WWDG1->CR, 0xFFu);
    EXPECT_EQ(WWDG1->CFR, 0x185Au);
    EXPECT_EQ(WWDG1->SR, 0u);
    EXPECT_NE(RCC->APB3ENR & RCC_APB3ENR_WWDG1EN, 0u);
    EXPECT_TRUE(board_->core().enabled(sim::Core::kFirstIrq + WWDG_IRQn));
    EXPECT_EQ(board_->core().priority_of(sim::Core::kFirstIrq + WWDG_IRQn), 0);
    ASSERT_EQ(events_of(Kind::Start).size(), 1u);

    __HAL_WWDG_ENABLE_IT(&hwwdg1, WWDG_IT_EWI);
    EXPECT_EQ(WWDG1->CFR, 0x1A5Au);
    WWDG1->CFR = 0x185A;
    EXPECT_EQ(WWDG1->CFR, 0x1A5Au) << "only a reset clears the interrupt enable";
    EXPECT_EQ(persist_.warnings, 0u);
    EXPECT_FALSE(reset_at_);
}

TEST_F(WwdgTest, WriteWithItsClockOffIsRefused)
{
    WWDG1->CR = WWDG_CR_WDGA | 0x7F;
    EXPECT_EQ(persist_.warnings, 1u);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(WWDG1->CR & WWDG_CR_WDGA, 0u);
}

// With no reload source the counter runs down through the window and the
// early wakeup (flag only, the interrupt being off) to the reset.
TEST_F(WwdgTest, UnreloadedCounterReachesWindowFlagAndReset)
{
    MX_WWDG1_Init();
    std::optional<Time> first_count, in_window, flag;
    while (!reset_at_) {
        const uint32_t t = counter();
        const bool ewif = (WWDG1->SR & WWDG_SR_EWIF) != 0;
        if (!first_count && t == 0x7E) first_count = board_->now();
        if (!in_window && t <= 0x5A) in_window = board_->now();
        if (!flag && ewif) {
            flag = board_->now();
            EXPECT_EQ(t, 0x40u);
        }
        if (flag) {
            EXPECT_TRUE(ewif) << "the flag stays until software clears it";
        }
        board_->cpu().idle_for(kStep);
    }
    const Time start = start_time();
    ASSERT_TRUE(first_count && in_window && flag);
    EXPECT_NEAR(ms(*first_count - start), kTickUs / 1000, kToleranceMs);
    EXPECT_NEAR(ms(*in_window - start), kToWindowMs, kToleranceMs);
    EXPECT_NEAR(ms(*flag - start), kToEarlyWakeupMs, kToleranceMs);
    EXPECT_NEAR(ms(*reset_at_ - start), kToResetMs, kToleranceMs);
    EXPECT_EQ(persist_.reset_flags, RCC_RSR_WWDG1RSTF);
    EXPECT_TRUE(events_of(Kind::Reload).empty()) << "no interrupt may reload with EWI off";
}

TEST_F(WwdgTest, ReloadIsAcceptedOnlyAtOrBelowTheWindow)
{
    struct Case {
        uint32_t counter;
        bool resets;
    };
    const Case cases[] = {{0x7F, true}, {0x5B, true}, {0x5A, false}, {0x41, false}, {0x40, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reload at counter 0x" << std::hex << c.counter);
        boot();
        MX_WWDG1_Init();
        ASSERT_TRUE(run_until_counter(c.counter));
        const Time written = board_->now();
        EXPECT_EQ(HAL_WWDG_Refresh(&hwwdg1), HAL_OK);
        if (c.resets) {
            ASSERT_TRUE(reset_at_);
            EXPECT_LT(*reset_at_ - written, kStep) << "the reset comes at the write itself";
            EXPECT_EQ(persist_.reset_flags, RCC_RSR_WWDG1RSTF);
            EXPECT_EQ(events_of(Kind::ResetWindow).size(), 1u);
        } else {
            EXPECT_FALSE(reset_at_);
            EXPECT_EQ(WWDG1->CR, 0xFFu) << "reloaded to 0x7F, still activated";
            ASSERT_EQ(events_of(Kind::Reload).size(), 1u);
            EXPECT_EQ(events_of(Kind::Reload).front().counter, c.counter);
        }
    }
}

// Driven by the interrupt alone, as the image runs: reloads come one every
// 20.64 ms plus the handler's latency, each at 0x40, and no reset.
TEST_F(WwdgTest, EarlyWakeupInterruptReloadsEveryCycle)
{
    MX_WWDG1_Init();
    __HAL_WWDG_ENABLE_IT(&hwwdg1, WWDG_IT_EWI);
    board_->cpu().idle_for(1000 * kMs);
    EXPECT_FALSE(reset_at_);
    const auto reloads = events_of(Kind::Reload);
    EXPECT_EQ(reloads.size(), 48u);
    Time previous = start_time();
    for (const auto& r : reloads) {
        EXPECT_EQ(r.counter, 0x40u);
        EXPECT_GE(ms(r.at - previous), kToEarlyWakeupMs - kToleranceMs);
        EXPECT_LT(ms(r.at - previous), kToEarlyWakeupMs + kTickUs / 1000);
        previous = r.at;
    }
    EXPECT_EQ(WWDG1->SR, 0u) << "the handler clears the flag";
    EXPECT_EQ(persist_.warnings, 0u);
}

// The handler acts on the flag only with the interrupt enabled; the flag is
// cleared by writing 0, and writing 1 leaves it.
TEST_F(WwdgTest, IrqHandlerNeedsEnableAndFlag)
{
    MX_WWDG1_Init();
    HAL_WWDG_IRQHandler(&hwwdg1);  // neither enable nor flag
    ASSERT_TRUE(run_until_counter(0x40));
    ASSERT_EQ(WWDG1->SR, WWDG_SR_EWIF);
    HAL_WWDG_IRQHandler(&hwwdg1);  // flag without enable
    EXPECT_TRUE(events_of(Kind::Reload).empty());
    WWDG1->SR = WWDG_SR_EWIF;
    EXPECT_EQ(WWDG1->SR, WWDG_SR_EWIF);
    WWDG1->SR = 0;
    EXPECT_EQ(WWDG1->SR, 0u);

    boot();
    MX_WWDG1_Init();
    __HAL_WWDG_ENABLE_IT(&hwwdg1, WWDG_IT_EWI);
    HAL_WWDG_IRQHandler(&hwwdg1);  // enable without flag
    EXPECT_TRUE(events_of(Kind::Reload).empty());
    EXPECT_FALSE(reset_at_);
}

// The counter follows the APB3 clock that actually runs.
TEST_F(WwdgTest, CountsAtTheApb3Clock)
{
    struct Case {
        uint32_t d1ppre;  // APB3 divider field
        double scale;     // against the 100 MHz of the board's clock tree
    };
    const Case cases[] = {{0b100, 1.0}, {0b101, 2.0}, {0b000, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "D1PPRE " << c.d1ppre);
        boot();
        MODIFY_REG(RCC->D1CFGR, RCC_D1CFGR_D1PPRE, c.d1ppre << RCC_D1CFGR_D1PPRE_Pos);
        MX_WWDG1_Init();
        run_until_reset(100 * kMs);
        ASSERT_TRUE(reset_at_);
        EXPECT_NEAR(ms(*reset_at_ - start_time()), kToResetMs * c.scale, kToleranceMs * c.scale);
    }
}

// Once activated only a reset stops it: neither a refresh without the
// activation bit nor gating its bus clock does.
TEST_F(WwdgTest, ActivatedWatchdogCannotBeStopped)
{
    MX_WWDG1_Init();
    ASSERT_TRUE(run_until_counter(0x50));
    HAL_WWDG_Refresh(&hwwdg1);
    EXPECT_EQ(WWDG1->CR & WWDG_CR_WDGA, WWDG_CR_WDGA);
    const Time reloaded = board_->now();
    CLEAR_BIT(RCC->APB3ENR, RCC_APB3ENR_WWDG1EN);
    run_until_reset(100 * kMs);
    ASSERT_TRUE(reset_at_);
    EXPECT_NEAR(ms(*reset_at_ - reloaded), kToResetMs, kToleranceMs);
}

}  // namespace
