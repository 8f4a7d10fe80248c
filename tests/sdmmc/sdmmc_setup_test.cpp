// SDMMC's set-up, read back register by register right after main's set-up
// calls and the card layer's first bring-up (which runs the SD hook): the
// settings the board runs the same without (pin speeds and pulls, the
// interrupt priority and grouping, the MDMA channel nothing uses, PLL1 Q and
// PLL2's unused outputs, the console pins' speed). The interrupt records are
// read back once more after main itself has run its file sequence.
#include <cstring>

#include "board_fixture.h"
#include "bsp_driver_sd.h"
#include "fatfs.h"
#include "gpio.h"
#include "main.h"
#include "mdma.h"
#include "register_readback.h"
#include "sdmmc.h"
#include "system_stm32h7xx.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

// The host's interrupt line is on at priority 0, but no source in the host
// is; the MDMA channel raises nothing.
std::vector<board_test::RegCheck> interrupt_records()
{
    std::vector<board_test::RegCheck> checks = board_test::irq_checks("SDMMC1", SDMMC1_IRQn, 0, true);
    board_test::add(checks, board_test::irq_checks("MDMA", MDMA_IRQn, 0, false));
    board_test::add(checks, board_test::only_enabled("SDMMC1", {SDMMC1_IRQn}));
    checks.push_back({"SDMMC1 MASKR no interrupt source", SDMMC1->MASKR, 0xFFFFFFFFU, 0U});
    return checks;
}

class SdmmcSetUp : public board_test::BoardFixture {
protected:
    SdmmcSetUp()
    {
        // The firmware's globals outlive a board: back to their reset values.
        hsd1 = SD_HandleTypeDef{};
        hmdma_mdma_channel0_sdmmc1_end_data_0 = MDMA_HandleTypeDef{};
        huart1 = UART_HandleTypeDef{};
        disk = Disk_drvTypeDef{};
        retSD = 0;
        std::memset(SDPath, 0, sizeof SDPath);
        SystemCoreClock = 64000000U;
        uwTick = 0;
    }
};

// The slot is empty: the bring-up fails, after the hook has set the host up.
TEST_F(SdmmcSetUp, RegistersHoldWhatTheSetUpWrote)
{
    image_setup(nullptr);
    (void)BSP_SD_Init();

    const PinForm sd = {2, 0, GPIO_SPEED_FREQ_VERY_HIGH, 0, 12};
    std::vector<board_test::RegCheck> checks = board_test::board_checks(16, GPIO_SPEED_FREQ_LOW);
    const char* const data_names[] = {"PC8 D0", "PC9 D1", "PC10 D2", "PC11 D3", "PC12 CK"};
    for (uint32_t pin = 8; pin <= 12; ++pin) {
        board_test::add(checks, board_test::pin_checks(data_names[pin - 8], GPIOC, pin, sd));
    }
    board_test::add(checks, board_test::pin_checks("PD2 CMD", GPIOD, 2, sd));
    board_test::add(checks, interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABCDH"),
        {"RCC AHB3ENR MDMA, SDMMC1", RCC->AHB3ENR, RCC_AHB3ENR_MDMAEN | RCC_AHB3ENR_SDMMC1EN,
         RCC_AHB3ENR_MDMAEN | RCC_AHB3ENR_SDMMC1EN},
        {"RCC PLLCKSELR M2 4", RCC->PLLCKSELR, RCC_PLLCKSELR_DIVM2, 4U << RCC_PLLCKSELR_DIVM2_Pos},
        {"RCC PLL2DIVR N 200, P 2, Q 4, R 4", RCC->PLL2DIVR, 0x7F7FFFFFU,
         (199U << RCC_PLLDIVR_N_Pos) | (1U << RCC_PLLDIVR_P_Pos) | (3U << RCC_PLLDIVR_Q_Pos) |
             (3U << RCC_PLLDIVR_R_Pos)},
        {"RCC PLLCFGR PLL2 2-4 MHz input, wide VCO, R only", RCC->PLLCFGR,
         RCC_PLLCFGR_PLL2RGE | RCC_PLLCFGR_PLL2VCOSEL | (7U << 19), (1U << 6) | RCC_PLLCFGR_DIVR2EN},
        {"RCC D1CCIPR SDMMC from PLL2 R", RCC->D1CCIPR, RCC_D1CCIPR_SDMMCSEL, RCC_D1CCIPR_SDMMCSEL},
        {"MDMA channel 0 CTCR byte to byte, packed, one-byte buffer, buffer trigger", MDMA_Channel0->CTCR,
         0xFFFFFFFFU, 0x2U | 0x8U | (1U << 25)},
        {"MDMA channel 0 CCR low priority, no interrupt, little endian, off", MDMA_Channel0->CCR, 0x70FFU, 0U},
        {"MDMA channel 0 CTBR SDMMC1 end of data", MDMA_Channel0->CTBR, MDMA_CTBR_TSEL, 0x1DU},
    });
    board_test::expect_registers(checks);
    EXPECT_EQ(persistent_.warnings, 0U);
}


// main itself, 1 s in, with the slot empty: the sequence has failed and the
// image idles.
TEST_F(SdmmcSetUp, MainLeavesTheInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 1 * sim::kS, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, " open file error"));
        board_test::add(checks, interrupt_records());
        checks.push_back({"MDMA channel 0 CCR no interrupt, off", MDMA_Channel0->CCR, 0x3FU, 0U});
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
