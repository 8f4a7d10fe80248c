// What a system reset keeps and what it puts back: virtual time and the
// outputs run on, the chip's state starts over.
#include <gtest/gtest.h>

#include "sim/board.h"
#include "sim_run.h"
#include "stm32h7xx_hal.h"

namespace {

TEST(Reset, TimeAndTraceRunOnWhileDrivenPinsLetGo)
{
    const std::string vcd = board_test::temp_path("reset.vcd");
    sim::Options options;
    options.set("vcd", vcd);
    sim::Persistent persistent;
    std::vector<sim::BootEnd> ends;

    sim::Time reset_at = 0;
    {
        sim::Board board(options, persistent);
        board.on_boot_end = [&](sim::BootEnd how) { ends.push_back(how); };
        __HAL_RCC_GPIOB_CLK_ENABLE();
        GPIOB->BSRR = GPIO_PIN_6;
        MODIFY_REG(GPIOB->MODER, 3UL << 12, 1UL << 12);  // PB6 drives high
        board.cpu().idle_for(5 * sim::kMs);
        SCB->AIRCR = 0x05FA0000 | SCB_AIRCR_SYSRESETREQ_Msk;
        reset_at = board.now();
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], sim::BootEnd::Reset);
    EXPECT_EQ(persistent.now, reset_at);
    EXPECT_EQ(persistent.reset_flags, RCC_RSR_SFTRSTF);

    ++persistent.boots;
    {
        sim::Board board(options, persistent);
        EXPECT_EQ(board.now(), reset_at);
        EXPECT_EQ(static_cast<uint32_t>(RCC->RSR) & RCC_RSR_SFTRSTF, RCC_RSR_SFTRSTF);
        EXPECT_EQ(board.gpio(1).driven(6), -1);  // back to its reset mode
    }

    const auto pb6 = board_test::read_vcd(vcd)["PB6"];
    ASSERT_EQ(pb6.size(), 3u);
    EXPECT_EQ(pb6[0].level, 'z');
    EXPECT_EQ(pb6[1].level, '1');
    EXPECT_EQ(pb6[2].level, 'z');
    EXPECT_EQ(pb6[2].t_ns, reset_at / sim::kNs);
}

}  // namespace
