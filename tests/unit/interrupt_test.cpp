// The interrupt controller and the EXTI path, driven through the platform:
// priorities, preemption, masking, level-sensitive lines and pin edges.
#include <string>
#include <vector>

#include "board_fixture.h"
#include "stm32h7xx_hal.h"
#include "system_stm32h7xx.h"

using board_test::BoardFixture;
using sim::kMs;
using sim::kUs;

namespace {

std::string g_log;
IRQn_Type g_raise_inside = static_cast<IRQn_Type>(-100);  // what TIM7's handler raises, if anything
std::vector<uint16_t> g_exti_pins;
int g_tim6_entries = 0;
int g_tim6_clear_on_entry = 1;  // the entry at which TIM6's handler clears its flag

void raise(IRQn_Type irq) { HAL_NVIC_SetPendingIRQ(irq); }

}  // namespace

extern "C" {
void TIM7_IRQHandler(void)
{
    g_log += "A<";
    if (g_raise_inside >= 0) {
        raise(g_raise_inside);
        (void)TIM7->SR;  // an access: where a pending interrupt may be taken
    }
    g_log += "A>";
}
void TIM6_DAC_IRQHandler(void)
{
    g_log += "B<B>";
    if (++g_tim6_entries >= g_tim6_clear_on_entry) {
        TIM6->SR = 0;
    }
}
void EXTI15_10_IRQHandler(void) { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_11); }
void HAL_GPIO_EXTI_Callback(uint16_t GPIO_Pin) { g_exti_pins.push_back(GPIO_Pin); }
}

namespace {

class Interrupts : public BoardFixture {
protected:
    Interrupts()
    {
        g_log.clear();
        g_exti_pins.clear();
        g_tim6_entries = 0;
        g_tim6_clear_on_entry = 1;
        g_raise_inside = static_cast<IRQn_Type>(-100);
        SystemInit();
        HAL_Init();
        __HAL_RCC_TIM6_CLK_ENABLE();
        rcc_clock_enable(RCC->APB1LENR, 1UL << 5);  // TIM7
    }
    void install(IRQn_Type irq, uint32_t preempt)
    {
        HAL_NVIC_SetPriority(irq, preempt, 0);
        HAL_NVIC_EnableIRQ(irq);
    }
};

struct NestingCase {
    const char* name;
    uint32_t outer_priority;  // TIM7, running when TIM6 becomes pending
    uint32_t inner_priority;  // TIM6
    const char* expected;
    friend std::ostream& operator<<(std::ostream& os, const NestingCase& c) { return os << c.name; }
};

class Nesting : public Interrupts, public ::testing::WithParamInterface<NestingCase> {};

// Only a strictly more urgent group priority preempts a running handler;
// anything else waits for it to return.
TEST_P(Nesting, PreemptsOnlyOnAStrictlyHigherPriority)
{
    install(TIM7_IRQn, GetParam().outer_priority);
    install(TIM6_DAC_IRQn, GetParam().inner_priority);
    g_raise_inside = TIM6_DAC_IRQn;
    raise(TIM7_IRQn);
    (void)TIM7->SR;
    EXPECT_EQ(g_log, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Core, Nesting,
                         ::testing::Values(NestingCase{"higher_preempts", 2, 1, "A<B<B>A>"},
                                           NestingCase{"equal_waits", 1, 1, "A<A>B<B>"},
                                           NestingCase{"lower_waits", 1, 2, "A<A>B<B>"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, EqualPrioritiesPendingTogetherRunInInterruptNumberOrder)
{
    install(TIM7_IRQn, 3);
    install(TIM6_DAC_IRQn, 3);
    __disable_irq();
    raise(TIM7_IRQn);
    raise(TIM6_DAC_IRQn);
    EXPECT_EQ(g_log, "");  // masked: nothing runs
    __enable_irq();
    EXPECT_EQ(g_log, "B<B>A<A>");  // TIM6 (54) before TIM7 (55)
}

TEST_F(Interrupts, DisabledInterruptStaysPendingUntilEnabled)
{
    HAL_NVIC_SetPriority(TIM6_DAC_IRQn, 1, 0);
    raise(TIM6_DAC_IRQn);
    idle(1 * kMs);
    EXPECT_EQ(g_log, "");
    HAL_NVIC_EnableIRQ(TIM6_DAC_IRQn);
    EXPECT_EQ(g_log, "B<B>");
}

// A timer's update line stays high until the flag is cleared: the handler is
// entered again after each return until it clears the flag.
TEST_F(Interrupts, LevelLineReentersUntilItsFlagIsCleared)
{
    install(TIM6_DAC_IRQn, 1);
    g_tim6_clear_on_entry = 3;
    TIM6->DIER = TIM_DIER_UIE;
    TIM6->EGR = TIM_EGR_UG;  // sets the update flag: the line goes high
    EXPECT_EQ(g_log, "B<B>B<B>B<B>");
    idle(1 * kMs);
    EXPECT_EQ(g_tim6_entries, 3);
}

TEST_F(Interrupts, FallingEdgeOnAnInterruptPinCallsTheCallbackOnce)
{
    __HAL_RCC_SYSCFG_CLK_ENABLE();  // the EXTI line routing lives in SYSCFG
    __HAL_RCC_GPIOI_CLK_ENABLE();
    GPIO_InitTypeDef pin = {};
    pin.Pin = GPIO_PIN_11;
    pin.Mode = GPIO_MODE_IT_FALLING;
    pin.Pull = GPIO_NOPULL;
    HAL_GPIO_Init(GPIOI, &pin);
    install(EXTI15_10_IRQn, 0);

    board().gpio(8).drive(11, 1);
    idle(100 * kUs);
    EXPECT_TRUE(g_exti_pins.empty());  // a rising edge is not selected
    board().gpio(8).drive(11, 0);
    idle(100 * kUs);
    ASSERT_EQ(g_exti_pins.size(), 1u);
    EXPECT_EQ(g_exti_pins[0], GPIO_PIN_11);
    EXPECT_EQ(HAL_GPIO_ReadPin(GPIOI, GPIO_PIN_11), GPIO_PIN_RESET);
    EXPECT_EQ(EXTI->CPUPR1 & GPIO_PIN_11, 0u);  // cleared by the handler
}

TEST_F(Interrupts, SoftwareTriggerPendsOnlyAnUnmaskedLine)
{
    install(EXTI15_10_IRQn, 0);
    EXTI->SWIER1 = GPIO_PIN_11;  // lines 0 to 21 are masked out of reset
    idle(10 * kUs);
    EXPECT_EQ(EXTI->CPUPR1, 0u);
    EXPECT_TRUE(g_exti_pins.empty());
    EXTI->CPUIMR1 |= GPIO_PIN_11;
    EXTI->SWIER1 = GPIO_PIN_11;
    idle(10 * kUs);
    ASSERT_EQ(g_exti_pins.size(), 1u);
    EXPECT_EQ(g_exti_pins[0], GPIO_PIN_11);
    EXPECT_EQ(EXTI->SWIER1, 0u);  // a trigger, not a setting
}

// Lines above 31 are not modeled: their registers take writes silently and
// read 0; an offset the block has no register at is reported.
TEST_F(Interrupts, ExtiAnswersItsWholeRegisterMapAndReportsTheGaps)
{
    sim::Peripheral& exti = board().exti();
    const uint32_t rtsr2 = 0x20, cpuimr3 = 0xA0, gap = 0x50;
    exti.write(rtsr2, 0xFFFFFFFF, 4);
    exti.write(cpuimr3, 0xFFFFFFFF, 4);
    EXPECT_EQ(exti.read(rtsr2, 4), 0u);
    EXPECT_EQ(exti.read(cpuimr3, 4), 0u);
    EXPECT_EQ(persistent_.warnings, 0u);
    exti.write(gap, 1, 4);
    EXPECT_EQ(persistent_.warnings, 1u);
}

}  // namespace
