// Netreply's set-up, read back register by register right after main's
// set-up calls and the MAC's low-level hook: the settings the board runs the
// same without (the RMII pins' speeds and pulls, PI11's pull, the interrupt
// priorities and grouping, the console pins' speed, the port clocks, the MPU
// regions, which the board's memory does not act on). The
// interrupt records are read back once more after main itself has brought
// the network up. Both cases run the firmware in child processes, so that
// neither finds what the other set up (lwIP's state above all).
#include "board_fixture.h"
#include "ethernetif.h"
#include "gpio.h"
#include "main.h"
#include "register_readback.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

// PI11's EXTI interrupt and the MAC's, both at priority 0; the MAC raises
// nothing, since no source of it is enabled.
std::vector<board_test::RegCheck> interrupt_records()
{
    std::vector<board_test::RegCheck> checks = board_test::irq_checks("EXTI15_10", EXTI15_10_IRQn, 0, true);
    board_test::add(checks, board_test::irq_checks("ETH", ETH_IRQn, 0, true));
    board_test::add(checks, board_test::only_enabled("EXTI15_10 and ETH", {EXTI15_10_IRQn, ETH_IRQn}));
    checks.push_back({"ETH DMACIER no interrupt source", ETH->DMACIER, 0xFFFFFFFFU, 0U});
    return checks;
}

// The two MPU regions over D2 SRAM3: the descriptors shareable device-like
// memory (bufferable, not cacheable), the receive buffers cacheable; the
// default map for the rest. A cacheable descriptor region runs the same on
// the board (no data cache there); on the chip the DMA would miss the
// core's descriptor writes.
std::vector<board_test::RegCheck> mpu_records()
{
    std::vector<board_test::RegCheck> checks;
    struct Region {
        const char* name;
        uint32_t base;
        uint32_t rasr;
    };
    const Region regions[] = {
        {"MPU region 0 descriptors, 256 B, bufferable, not cacheable", 0x30040000U, 0x0301000FU},
        {"MPU region 1 receive buffers, 16 KB, cacheable, not bufferable", 0x30044000U, 0x0302001BU},
    };
    for (uint32_t n = 0; n < 2; ++n) {
        MPU->RNR = n;
        checks.push_back({std::string(regions[n].name) + " base", MPU->RBAR, 0xFFFFFFE0U, regions[n].base});
        checks.push_back({std::string(regions[n].name) + " attributes", MPU->RASR, 0xFFFFFFFFU, regions[n].rasr});
    }
    checks.push_back({"MPU on, default map for privileged code", MPU->CTRL, 7U, 5U});
    return checks;
}

class NetreplySetUp : public board_test::BoardFixture {};

// What the set-up calls leave, read right after them.
std::vector<board_test::RegCheck> registers_after_set_up()
{
    const PinForm fast = {2, 0, GPIO_SPEED_FREQ_VERY_HIGH, 0, 11};
    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_LOW);
    board_test::add(checks, board_test::pin_checks("PC1 MDC", GPIOC, 1, PinForm{2, 0, GPIO_SPEED_FREQ_LOW, 0, 11}));
    board_test::add(checks, board_test::pin_checks("PA1 REF_CLK", GPIOA, 1, fast));
    board_test::add(checks, board_test::pin_checks("PA2 MDIO", GPIOA, 2, fast));
    board_test::add(checks, board_test::pin_checks("PA7 CRS_DV", GPIOA, 7, fast));
    board_test::add(checks, board_test::pin_checks("PC4 RXD0", GPIOC, 4, fast));
    board_test::add(checks, board_test::pin_checks("PC5 RXD1", GPIOC, 5, fast));
    board_test::add(checks, board_test::pin_checks("PB11 TX_EN", GPIOB, 11, fast));
    board_test::add(checks, board_test::pin_checks("PG13 TXD0", GPIOG, 13, fast));
    board_test::add(checks, board_test::pin_checks("PG14 TXD1", GPIOG, 14, fast));
    const std::vector<board_test::RegCheck> pi11 = board_test::pin_checks("PI11 button", GPIOI, 11, PinForm{});
    checks.push_back(pi11[0]);  // an input: its speed and alternate function are left as they were
    checks.push_back(pi11[3]);
    board_test::add(checks, interrupt_records());
    board_test::add(checks, mpu_records());
    const uint32_t eth_clocks = RCC_AHB1ENR_ETH1MACEN | RCC_AHB1ENR_ETH1TXEN | RCC_AHB1ENR_ETH1RXEN;
    board_test::add(checks, {
        board_test::port_clocks("ABCGHI"),
        {"RCC AHB1ENR MAC, transmit, receive", RCC->AHB1ENR, eth_clocks, eth_clocks},
        {"RCC AHB2ENR D2 SRAM3", RCC->AHB2ENR, RCC_AHB2ENR_D2SRAM3EN, RCC_AHB2ENR_D2SRAM3EN},
        {"SYSCFG EXTICR3 line 11 from port I", SYSCFG->EXTICR[2], 0xFU << 12, 8U << 12},
        {"EXTI line 11 falling edge", EXTI->FTSR1, 1U << 11, 1U << 11},
        {"EXTI line 11 not rising edge", EXTI->RTSR1, 1U << 11, 0U},
        {"EXTI line 11 interrupt unmasked", EXTI->CPUIMR1, 1U << 11, 1U << 11},
    });
    return checks;
}

TEST_F(NetreplySetUp, RegistersHoldWhatTheSetUpWrote)
{
    const auto set_up = [] {
        image_setup(MX_USART1_UART_Init);
        // What the MAC's set-up inside MX_LWIP_Init calls first, without lwIP.
        ETH_HandleTypeDef eth = {};
        eth.Instance = ETH;
        HAL_ETH_MspInit(&eth);
    };
    EXPECT_EQ(board_test::setup_leaves(board(), set_up, registers_after_set_up), "");
}

// main itself, 4 s in: the link is up and the polling loop runs.
TEST_F(NetreplySetUp, MainLeavesTheInterruptsAndTheMpuAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 4 * sim::kS, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, "ETH LwIP UDP_Client LAN8742 Test"));
        board_test::add(checks, interrupt_records());
        board_test::add(checks, mpu_records());
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
