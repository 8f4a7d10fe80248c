// SAI's set-up, read back register by register right after main's set-up
// calls: the settings the board runs the same without (pin speeds, pulls and
// output types, the stream's priority and FIFO, the interrupt priority and
// grouping, the I2C filters, PLL1 Q and PLL2's unused outputs, the console
// pins' speed). The stream and interrupt records are read back once more
// after main itself has run on while the clip streams. A program of its own
// whose cases both run the firmware in child processes: the SAI module
// counts the blocks set up in the process, and only the first set-up
// switches the SAI1 clock on, so a set-up run here would leave the next
// case's without it.
#include "board_fixture.h"
#include "dma.h"
#include "gpio.h"
#include "i2c.h"
#include "main.h"
#include "register_readback.h"
#include "sai.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

class SaiSetUp : public board_test::BoardFixture {};

// The stream that feeds SAI1 block B and the interrupts: fields that stay
// as set up while the clip streams.
std::vector<board_test::RegCheck> stream_and_interrupt_records()
{
    constexpr uint32_t kStreamSetUp = DMA_SxCR_DIR | DMA_SxCR_CIRC | DMA_SxCR_PINC | DMA_SxCR_MINC | DMA_SxCR_PSIZE |
                                      DMA_SxCR_MSIZE | DMA_SxCR_PL | DMA_SxCR_DBM | DMA_SxCR_PBURST |
                                      DMA_SxCR_MBURST | DMA_SxCR_PFCTRL;
    std::vector<board_test::RegCheck> checks = {
        {"DMA1 stream 0 memory to periph, half-words, increment memory, very high priority, normal, single",
         DMA1_Stream0->CR, kStreamSetUp, (1U << 6) | DMA_SxCR_MINC | (1U << 11) | (1U << 13) | (3U << 16)},
        {"DMA1 stream 0 FIFO, full threshold", DMA1_Stream0->FCR, DMA_SxFCR_DMDIS | DMA_SxFCR_FTH,
         DMA_SxFCR_DMDIS | 3U},
        {"DMAMUX1 channel 0 SAI1 B request", DMAMUX1_Channel0->CCR, DMAMUX_CxCR_DMAREQ_ID, 88U},
    };
    board_test::add(checks, board_test::irq_checks("DMA1 stream 0", DMA1_Stream0_IRQn, 0, true));
    board_test::add(checks, board_test::irq_checks("SAI1", SAI1_IRQn, 0, false));
    board_test::add(checks, board_test::only_enabled("DMA1 stream 0", {DMA1_Stream0_IRQn}));
    return checks;
}

// main itself, 1.5 s in: the codec is set up and the first pass streams,
// the stream with its FIFO-error interrupt on.
TEST_F(SaiSetUp, MainLeavesTheStreamAndInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 1500 * sim::kMs, [this] {
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, "AudioRemSize = "));
        board_test::add(checks, stream_and_interrupt_records());
        checks.push_back({"DMA1 stream 0 streaming, FIFO error interrupt on", DMA1_Stream0->FCR | DMA1_Stream0->CR,
                          DMA_SxFCR_FEIE | DMA_SxCR_EN, DMA_SxFCR_FEIE | DMA_SxCR_EN});
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

// What the set-up calls leave, read right after them.
std::vector<board_test::RegCheck> registers_after_set_up()
{
    const PinForm sai = {2, 0, GPIO_SPEED_FREQ_VERY_HIGH, 0, 6};
    const PinForm i2c = {2, 1, GPIO_SPEED_FREQ_LOW, 0, 4};
    constexpr uint32_t kSaiCr1 = SAI_xCR1_MODE | SAI_xCR1_PRTCFG | SAI_xCR1_DS | SAI_xCR1_LSBFIRST | SAI_xCR1_CKSTR |
                                 SAI_xCR1_SYNCEN | SAI_xCR1_MONO | SAI_xCR1_OUTDRIV | SAI_xCR1_SAIEN |
                                 SAI_xCR1_DMAEN | SAI_xCR1_NODIV | SAI_xCR1_MCKDIV | SAI_xCR1_OSR;
    std::vector<board_test::RegCheck> checks = board_test::board_checks(20, GPIO_SPEED_FREQ_HIGH);
    board_test::add(checks, board_test::pin_checks("PF6 SD", GPIOF, 6, sai));
    board_test::add(checks, board_test::pin_checks("PF7 MCLK", GPIOF, 7, sai));
    board_test::add(checks, board_test::pin_checks("PF8 SCK", GPIOF, 8, sai));
    board_test::add(checks, board_test::pin_checks("PF9 FS", GPIOF, 9, sai));
    board_test::add(checks, board_test::pin_checks("PB8 SCL", GPIOB, 8, i2c));
    board_test::add(checks, board_test::pin_checks("PB9 SDA", GPIOB, 9, i2c));
    board_test::add(checks, stream_and_interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABFH"),
        {"RCC APB2ENR SAI1", RCC->APB2ENR, RCC_APB2ENR_SAI1EN, RCC_APB2ENR_SAI1EN},
        {"RCC APB1LENR I2C1", RCC->APB1LENR, RCC_APB1LENR_I2C1EN, RCC_APB1LENR_I2C1EN},
        {"RCC AHB1ENR DMA1", RCC->AHB1ENR, RCC_AHB1ENR_DMA1EN, RCC_AHB1ENR_DMA1EN},
        {"RCC PLLCKSELR M2 4", RCC->PLLCKSELR, RCC_PLLCKSELR_DIVM2, 4U << RCC_PLLCKSELR_DIVM2_Pos},
        {"RCC PLL2DIVR N 88, P 2, Q 2, R 2", RCC->PLL2DIVR, 0x7F7FFFFFU,
         (87U << RCC_PLLDIVR_N_Pos) | (1U << RCC_PLLDIVR_P_Pos) | (1U << RCC_PLLDIVR_Q_Pos) |
             (1U << RCC_PLLDIVR_R_Pos)},
        {"RCC PLLCFGR PLL2 2-4 MHz input, medium VCO, P only", RCC->PLLCFGR,
         RCC_PLLCFGR_PLL2RGE | RCC_PLLCFGR_PLL2VCOSEL | (7U << 19),
         (1U << 6) | RCC_PLLCFGR_PLL2VCOSEL | RCC_PLLCFGR_DIVP2EN},
        {"RCC D2CCIP1R SAI1 from PLL2 P", RCC->D2CCIP1R, RCC_D2CCIP1R_SAI1SEL, 1U},
        {"RCC D2CCIP2R I2C1 from APB1", RCC->D2CCIP2R, RCC_D2CCIP2R_I2C123SEL, 0U},
        {"SAI1 B CR1 master transmitter, 16 bits, MSB first, driven, divider 7, off", SAI1_Block_B->CR1, kSaiCr1,
         (4U << 5) | SAI_xCR1_OUTDRIV | (7U << SAI_xCR1_MCKDIV_Pos)},
        {"SAI1 B CR2 quarter-FIFO threshold, no companding, not released", SAI1_Block_B->CR2,
         SAI_xCR2_FTH | (1U << 4) | (3U << 14), 1U},
        {"SAI1 B FRCR 32-bit frame, 16 active, channel sync, active low, before first bit", SAI1_Block_B->FRCR,
         0x7FFFFU, 31U | (15U << 8) | (1U << 16) | (1U << 18)},
        {"SAI1 B SLOTR two 16-bit slots, both active", SAI1_Block_B->SLOTR, 0xFFFF0FDFU,
         (1U << 6) | (1U << 8) | (3U << 16)},
        {"SAI1 PDM off", SAI1->PDMCR, 1U, 0U},
        {"DMA1 stream 0 not yet started", DMA1_Stream0->CR, DMA_SxCR_EN, 0U},
        {"I2C1 TIMINGR 100 kHz from 100 MHz", I2C1->TIMINGR, 0xFFFFFFFFU, 0x10C0ECFFU},
        {"I2C1 CR1 analog filter on, no digital filter, stretching, no general call, on", I2C1->CR1,
         I2C_CR1_PE | I2C_CR1_DNF | I2C_CR1_ANFOFF | I2C_CR1_NOSTRETCH | I2C_CR1_GCEN, I2C_CR1_PE},
        {"I2C1 CR2 automatic end, NACK", I2C1->CR2, I2C_CR2_AUTOEND | I2C_CR2_NACK, I2C_CR2_AUTOEND | I2C_CR2_NACK},
        {"I2C1 OAR1 own address 0, 7-bit, enabled", I2C1->OAR1, I2C_OAR1_OA1 | I2C_OAR1_OA1MODE | I2C_OAR1_OA1EN,
         I2C_OAR1_OA1EN},
    });
    return checks;
}

TEST_F(SaiSetUp, RegistersHoldWhatTheSetUpWrote)
{
    const auto set_up = [] { image_setup(nullptr); };
    EXPECT_EQ(board_test::setup_leaves(board(), set_up, registers_after_set_up), "");
}

}  // namespace
