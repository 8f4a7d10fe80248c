// WWDG's set-up, read back register by register right after main's set-up
// calls: besides the watchdog's own registers, the settings the board runs
// the same without (the interrupt grouping and priority, the console pins'
// speed, port clocks, the clock tree's unused outputs). The interrupt
// records are read back once more after main itself has run on.
#include "../support/board_fixture.h"
#include "gpio.h"
#include "main.h"
#include "usart.h"
#include "wwdg.h"
#include "../support/register_readback.h"

extern "C" int image_main(void);

namespace {

// The watchdog's interrupt, the one the image uses.
std::vector<board_test::RegCheck> interrupt_records()
{
    std::vector<board_test::RegCheck> checks = board_test::irq_checks("WWDG", WWDG_IRQn, 0, true);
    board_test::add(checks, board_test::only_enabled("WWDG", {WWDG_IRQn}));
    return checks;
}

class WwdgSetUp : public board_test::BoardFixture {
protected:
    WwdgSetUp()
    {
        // The firmware's globals outlive a board: back to their reset values.
        hwwdg1 = {};
        huart1 = {};
        uwTick = 0;
    }
};

TEST_F(WwdgSetUp, RegistersHoldWhatTheSetUpWrote)
{
    image_setup(nullptr);

    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_HIGH);
    board_test::add(checks, interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABH"),
        {"RCC APB3ENR WWDG1", RCC->APB3ENR, RCC_APB3ENR_WWDG1EN, RCC_APB3ENR_WWDG1EN},
        {"WWDG1 CR running from 0x7F", WWDG1->CR, 0xFFU, 0xFFU},
        {"WWDG1 CFR /8, window 0x5A, early wakeup off", WWDG1->CFR, 0x3FFFU, 0x185AU},
    });
    board_test::expect_registers(checks);
    EXPECT_EQ(persistent_.warnings, 0U);
}


// main itself, 500 ms in: the early-wakeup interrupt reloads the watchdog.
TEST_F(WwdgSetUp, MainLeavesTheInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 500 * sim::kMs, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, " www.tarvenne.com !!!"));
        board_test::add(checks, interrupt_records());
        checks.push_back({"WWDG1 CFR early wakeup on, /8, window 0x5A", WWDG1->CFR, 0x3FFFU, 0x185AU | (1U << 9)});
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
