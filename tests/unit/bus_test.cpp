// The bus drops writes to a block whose RCC clock is off, and says so.
#include "board_fixture.h"
#include "stm32h7xx_hal.h"

namespace {

class ClockGating : public board_test::BoardFixture {};

TEST_F(ClockGating, WritesLandOnlyOnceTheBlockIsClocked)
{
    // Each entry names a register, the RCC enable register and bit that clock its block, and a
    // value to write.
    const struct {
        const char* name;
        reg32& reg;
        reg32& enable;
        uint32_t bit;
        uint32_t value;
    } blocks[] = {
        {"USART1 BRR", USART1->BRR, RCC->APB2ENR, RCC_APB2ENR_USART1EN, 868},
        {"GPIOB ODR", GPIOB->ODR, RCC->AHB4ENR, RCC_AHB4ENR_GPIOBEN, 0x40},
        {"TIM6 ARR", TIM6->ARR, RCC->APB1LENR, RCC_APB1LENR_TIM6EN, 4999},
    };
    for (const auto& b : blocks) {
        const uint32_t before = b.reg;
        // The count is taken per block, so each entry is checked against its own single report.
        const uint32_t warnings = persistent_.warnings;
        // This write comes while the block is unclocked: the register must keep its old value, and
        // exactly one warning must follow.
        b.reg = b.value;
        EXPECT_EQ(static_cast<uint32_t>(b.reg), before) << b.name;
        EXPECT_EQ(persistent_.warnings, warnings + 1) << b.name;
        rcc_clock_enable(b.enable, b.bit);
        b.reg = b.value;
        EXPECT_EQ(static_cast<uint32_t>(b.reg), b.value) << b.name;
        // Still one above the count: the write to the clocked block adds no report.
        EXPECT_EQ(persistent_.warnings, warnings + 1) << b.name;
    }
}

}  // namespace
