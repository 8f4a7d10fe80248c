// The Pulsetta update callback, called directly.
#include "board_fixture.h"
#include "gpio.h"
#include "main.h"
#include "tim.h"

namespace {

class UpdateCallback : public board_test::BoardFixture {};

TEST_F(UpdateCallback, IgnoresOtherTimersAndTogglesOnTim6)
{
    // i is a firmware global that outlives each board, so it is zeroed here to make the toggle
    // sequence below start from 0.
    i = 0;
    image_setup(MX_GPIO_Init);
    ASSERT_EQ(board().gpio(1).driven(6), 0);

    TIM_HandleTypeDef other = {};
    other.Instance = TIM7;
    HAL_TIM_PeriodElapsedCallback(&other);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(board().gpio(1).driven(6), 0);

    TIM_HandleTypeDef tim6 = {};
    tim6.Instance = TIM6;
    // From i = 0, each TIM6 call flips i between 0xFF and 0x00 and drives PB6 to match, so three
    // calls give 0xFF/1, 0x00/0, 0xFF/1.
    const struct {
        unsigned char state;
        int pin;
    } expected[] = {{0xFF, 1}, {0x00, 0}, {0xFF, 1}};
    for (const auto& e : expected) {
        HAL_TIM_PeriodElapsedCallback(&tim6);
        EXPECT_EQ(i, e.state);
        EXPECT_EQ(board().gpio(1).driven(6), e.pin);
    }
}

}  // namespace
