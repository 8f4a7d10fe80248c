// QuadSPI's set-up, read back register by register right after main's set-up
// calls: the settings the board would run the same without (the host's
// declared flash size and chip-select high time, pin speeds and pulls, the
// interrupt grouping, the console pins' speed). The interrupt records are
// read back once more after main itself has run its page test.
#include "board_fixture.h"
#include "gpio.h"
#include "main.h"
#include "quadspi.h"
#include "register_readback.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

// The host's interrupt stays off, at the controller and in the host.
std::vector<board_test::RegCheck> interrupt_records()
{
    std::vector<board_test::RegCheck> checks = board_test::irq_checks("QUADSPI", QUADSPI_IRQn, 0, false);
    board_test::add(checks, board_test::only_enabled("none", {}));
    checks.push_back({"QUADSPI CR no interrupt source", QUADSPI->CR, 0x001F0000U, 0U});
    return checks;
}

class QuadSpiSetUp : public board_test::BoardFixture {
protected:
    QuadSpiSetUp()
    {
        // The firmware's globals outlive a board: back to their reset values.
        hqspi = QSPI_HandleTypeDef{};
        huart1 = UART_HandleTypeDef{};
        uwTick = 0;
    }
};

TEST_F(QuadSpiSetUp, RegistersHoldWhatTheSetUpWrote)
{
    image_setup(nullptr);

    // PRESCALER, the interrupt enables, FTHRES, FSEL, DFM, SSHIFT and EN.
    constexpr uint32_t kCrFields = 0xFF000000U | 0x001F0000U | 0x00001F00U | 0xD1U;
    constexpr uint32_t kDcrFields = QUADSPI_DCR_FSIZE | QUADSPI_DCR_CSHT | QUADSPI_DCR_CKMODE;
    const PinForm af9 = {2, 0, GPIO_SPEED_FREQ_LOW, 0, 9};
    const PinForm af10 = {2, 0, GPIO_SPEED_FREQ_LOW, 0, 10};
    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_LOW);
    board_test::add(checks, board_test::pin_checks("PF6 IO3", GPIOF, 6, af9));
    board_test::add(checks, board_test::pin_checks("PF7 IO2", GPIOF, 7, af9));
    board_test::add(checks, board_test::pin_checks("PF8 IO0", GPIOF, 8, af10));
    board_test::add(checks, board_test::pin_checks("PF9 IO1", GPIOF, 9, af10));
    board_test::add(checks, board_test::pin_checks("PB2 CLK", GPIOB, 2, af9));
    board_test::add(checks, board_test::pin_checks("PB6 nCS", GPIOB, 6, af10));
    board_test::add(checks, interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABFH"),
        {"RCC AHB3ENR QUADSPI", RCC->AHB3ENR, RCC_AHB3ENR_QSPIEN, RCC_AHB3ENR_QSPIEN},
        {"RCC D1CCIPR QUADSPI from the AHB clock", RCC->D1CCIPR, RCC_D1CCIPR_QSPISEL, 0U},
        {"RCC CR PLL2 and PLL3 off", RCC->CR, (1U << 26) | (1U << 28), 0U},
        {"QUADSPI CR /9, threshold 4, half-cycle shift, bank 1, no interrupt, on", QUADSPI->CR, kCrFields,
         (8U << 24) | (3U << 8) | (1U << 4) | 1U},
        {"QUADSPI DCR 16 MB, chip select high 2 cycles, mode 0", QUADSPI->DCR, kDcrFields,
         (23U << QUADSPI_DCR_FSIZE_Pos) | (1U << QUADSPI_DCR_CSHT_Pos)},
    });
    board_test::expect_registers(checks);
    EXPECT_EQ(persistent_.warnings, 0U);
}


// main itself, 2 s in: the page test has run.
TEST_F(QuadSpiSetUp, MainLeavesTheInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 2 * sim::kS, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, " W25Q128FV QuadSPI Test OK"));
        board_test::add(checks, interrupt_records());
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
