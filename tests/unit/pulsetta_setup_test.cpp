// Pulsetta's set-up, read back register by register right after main's
// set-up calls: the settings the board would run the same without (pin
// speed and pull, the timer's preload, the interrupt priorities and
// grouping, the console pins' speed). The interrupt records are read back
// once more after main itself has started the timer.
#include "board_fixture.h"
#include "gpio.h"
#include "main.h"
#include "register_readback.h"
#include "tim.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

// The timer's interrupt, the one the image uses.
std::vector<board_test::RegCheck> interrupt_records()
{
    std::vector<board_test::RegCheck> checks = board_test::irq_checks("TIM6_DAC", TIM6_DAC_IRQn, 1, true);
    board_test::add(checks, board_test::only_enabled("TIM6_DAC", {TIM6_DAC_IRQn}));
    return checks;
}

class PulsettaSetUp : public board_test::BoardFixture {
protected:
    PulsettaSetUp()
    {
        // The firmware's globals outlive a board: back to their reset values.
        htim6 = TIM_HandleTypeDef{};
        huart1 = UART_HandleTypeDef{};
        i = 0;
        uwTick = 0;
    }
};

TEST_F(PulsettaSetUp, RegistersHoldWhatTheSetUpWrote)
{
    image_setup(nullptr);

    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_HIGH);
    const PinForm output = {1, 0, GPIO_SPEED_FREQ_HIGH, 0, 0};
    board_test::add(checks, board_test::pin_checks("PB6 toggled output", GPIOB, 6, output));
    board_test::add(checks, interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABH"),
        {"RCC APB1LENR TIM6", RCC->APB1LENR, RCC_APB1LENR_TIM6EN, RCC_APB1LENR_TIM6EN},
        {"TIM6 CR1 auto-reload preload, not yet counting", TIM6->CR1, 0x8FFU, TIM_CR1_ARPE},
        {"TIM6 CR2 trigger output on reset", TIM6->CR2, TIM_CR2_MMS, 0U},
        {"TIM6 DIER nothing enabled before the start", TIM6->DIER, 0x101U, 0U},
        {"TIM6 PSC", TIM6->PSC, 0xFFFFU, 19999U},
        {"TIM6 ARR", TIM6->ARR, 0xFFFFU, 4999U},
    });
    board_test::expect_registers(checks);
    EXPECT_EQ(persistent_.warnings, 0U);
}


// main itself, 1.2 s in: the timer counts with its update interrupt on.
TEST_F(PulsettaSetUp, MainLeavesTheInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 1200 * sim::kMs, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, "Tarvenne STM32H7 test program"));
        board_test::add(checks, interrupt_records());
        checks.push_back({"TIM6 counting with auto-reload preload", TIM6->CR1, TIM_CR1_CEN | TIM_CR1_ARPE,
                          TIM_CR1_CEN | TIM_CR1_ARPE});
        checks.push_back({"TIM6 DIER update interrupt only", TIM6->DIER, 0x101U, TIM_DIER_UIE});
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
