// Pulsetta's set-up, read back register by register right after main's
// set-up calls: the settings the board would run the same without (pin
// speed and pull, the timer's preload, the interrupt priorities and
// grouping, the console pins' speed).
#include "board_fixture.h"
#include "gpio.h"
#include "main.h"
#include "register_readback.h"
#include "tim.h"
#include "usart.h"

namespace {

using board_test::PinForm;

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
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_USART1_UART_Init();
    MX_TIM6_Init();

    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_HIGH);
    const PinForm output = {1, 0, GPIO_SPEED_FREQ_HIGH, 0, 0};
    board_test::add(checks, board_test::pin_checks("PB6 toggled output", GPIOB, 6, output));
    board_test::add(checks, board_test::irq_checks("TIM6_DAC", TIM6_DAC_IRQn, 1, true));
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

}  // namespace
