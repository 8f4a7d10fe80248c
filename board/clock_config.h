// The board's clock tree: HSE 8 MHz, PLL1 to a 400 MHz core, 200 MHz AHB,
// 100 MHz on each APB, voltage scale 1, two flash wait states, USART1 from
// APB2. Images differ from it only in the ways a ClockTreeVariant holds.
#pragma once

#include "stm32h7xx_hal.h"

struct ClockTreeVariant {
    bool hse_feeds_plls_early;  // select HSE as PLL source before the oscillator set-up
    uint32_t pll1_q;            // PLL1 Q divider
    // Kernel clocks besides the console's USART1: selection bits, sources and
    // the PLL2 record where a source is PLL2.
    RCC_PeriphCLKInitTypeDef kernel_clocks;
};

extern const ClockTreeVariant kClockTreeBase;     // Pulsetta, WWDG, Netreply
extern const ClockTreeVariant kClockTreeQuadSPI;  // QUADSPI from the AHB clock
extern const ClockTreeVariant kClockTreeSAI;      // SAI1 from PLL2 P, I2C1 from APB1
extern const ClockTreeVariant kClockTreeSDMMC;    // SDMMC from PLL2 R
extern const ClockTreeVariant kClockTreeOPAMP;    // ADC from PLL2 P

// Sets the clock tree up; a failing step calls Error_Handler and, when the
// hook returns, the next step follows.
void BoardClock_Config(const ClockTreeVariant& variant);
