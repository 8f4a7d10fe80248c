// OPAMP's set-up, read back register by register right after main's set-up
// calls: the settings the board would run the same without (the analog
// pins' speed and pull, the ADC's sampling time, the stream's priority and
// interrupt priority, PLL2's unused outputs, the interrupt grouping, the
// console pins' speed). The stream and interrupt records are read back once
// more after main itself has started the conversions.
#include "adc.h"
#include "board_fixture.h"
#include "dac.h"
#include "dma.h"
#include "gpio.h"
#include "main.h"
#include "opamp.h"
#include "register_readback.h"
#include "usart.h"

extern "C" int image_main(void);

namespace {

using board_test::PinForm;

// The stream that fills the sample buffer and the interrupts: fields that
// stay as set up while the conversions run.
std::vector<board_test::RegCheck> stream_and_interrupt_records()
{
    constexpr uint32_t kStreamSetUp = DMA_SxCR_DIR | DMA_SxCR_CIRC | DMA_SxCR_PINC | DMA_SxCR_MINC | DMA_SxCR_PSIZE |
                                      DMA_SxCR_MSIZE | DMA_SxCR_PL | DMA_SxCR_DBM | DMA_SxCR_PBURST |
                                      DMA_SxCR_MBURST | DMA_SxCR_PFCTRL;
    std::vector<board_test::RegCheck> checks = {
        {"DMA1 stream 0 periph to memory, circular, half-words, increment memory, low priority", DMA1_Stream0->CR,
         kStreamSetUp, DMA_SxCR_CIRC | DMA_SxCR_MINC | (1U << 11) | (1U << 13)},
        {"DMA1 stream 0 direct mode, threshold field cleared", DMA1_Stream0->FCR, DMA_SxFCR_DMDIS | DMA_SxFCR_FTH,
         0U},
        {"DMAMUX1 channel 0 ADC1 request", DMAMUX1_Channel0->CCR, DMAMUX_CxCR_DMAREQ_ID, 9U},
    };
    board_test::add(checks, board_test::irq_checks("DMA1 stream 0", DMA1_Stream0_IRQn, 0, true));
    board_test::add(checks, board_test::irq_checks("ADC1_2", ADC_IRQn, 0, false));
    board_test::add(checks, board_test::only_enabled("DMA1 stream 0", {DMA1_Stream0_IRQn}));
    return checks;
}

class OpampSetUp : public board_test::BoardFixture {
protected:
    OpampSetUp()
    {
        // The firmware's globals outlive a board: back to their reset values.
        hadc1 = {};
        hdma_adc1 = {};
        hdac1 = {};
        hopamp1 = {};
        huart1 = {};
        uwTick = 0;
    }
};

TEST_F(OpampSetUp, RegistersHoldWhatTheSetUpWrote)
{
    image_setup(nullptr);

    const PinForm analog = {3, 0, GPIO_SPEED_FREQ_LOW, 0, 0};
    constexpr uint32_t kAdcCfgr = ADC_CFGR_DMNGT | ADC_CFGR_RES | ADC_CFGR_EXTEN | ADC_CFGR_OVRMOD | ADC_CFGR_CONT |
                                  ADC_CFGR_AUTDLY | ADC_CFGR_DISCEN;
    constexpr uint32_t kOpampCsr = OPAMP_CSR_OPAEN | OPAMP_CSR_FORCEVP | OPAMP_CSR_VPSEL | OPAMP_CSR_VMSEL |
                                   OPAMP_CSR_OPAHSM | OPAMP_CSR_CALON | OPAMP_CSR_PGGAIN | OPAMP_CSR_USERTRIM;
    std::vector<board_test::RegCheck> checks = board_test::board_checks(2, GPIO_SPEED_FREQ_HIGH);
    board_test::add(checks, board_test::pin_checks("PA4 DAC1 output", GPIOA, 4, analog));
    board_test::add(checks, board_test::pin_checks("PC4 OPAMP1 output", GPIOC, 4, analog));
    board_test::add(checks, board_test::pin_checks("PA6 ADC1 input", GPIOA, 6, analog));
    board_test::add(checks, stream_and_interrupt_records());
    board_test::add(checks, {
        board_test::port_clocks("ABCH"),
        {"RCC AHB1ENR DMA1, ADC12", RCC->AHB1ENR, RCC_AHB1ENR_DMA1EN | RCC_AHB1ENR_ADC12EN,
         RCC_AHB1ENR_DMA1EN | RCC_AHB1ENR_ADC12EN},
        {"RCC APB1LENR DAC12", RCC->APB1LENR, RCC_APB1LENR_DAC12EN, RCC_APB1LENR_DAC12EN},
        {"RCC APB1HENR OPAMP", RCC->APB1HENR, RCC_APB1HENR_OPAMPEN, RCC_APB1HENR_OPAMPEN},
        {"RCC PLLCKSELR M2 4", RCC->PLLCKSELR, RCC_PLLCKSELR_DIVM2, 4U << RCC_PLLCKSELR_DIVM2_Pos},
        {"RCC PLL2DIVR N 100, P 4, Q 4, R 2", RCC->PLL2DIVR, 0x7F7FFFFFU,
         (99U << RCC_PLLDIVR_N_Pos) | (3U << RCC_PLLDIVR_P_Pos) | (3U << RCC_PLLDIVR_Q_Pos) |
             (1U << RCC_PLLDIVR_R_Pos)},
        {"RCC PLLCFGR PLL2 2-4 MHz input, wide VCO, P only", RCC->PLLCFGR,
         RCC_PLLCFGR_PLL2RGE | RCC_PLLCFGR_PLL2VCOSEL | (7U << 19), (1U << 6) | RCC_PLLCFGR_DIVP2EN},
        {"RCC D3CCIPR ADC from PLL2 P", RCC->D3CCIPR, RCC_D3CCIPR_ADCSEL, 0U},
        {"ADC12 CCR asynchronous clock /2, independent", ADC12_COMMON->CCR,
         ADC_CCR_CKMODE | ADC_CCR_PRESC | ADC_CCR_DUAL | ADC_CCR_DAMDF, 1U << 18},
        {"ADC1 CFGR 16 bits, continuous, circular DMA, software start", ADC1->CFGR, kAdcCfgr,
         3U | ADC_CFGR_CONT},
        {"ADC1 CFGR2 no oversampling, no shift", ADC1->CFGR2, 0xF0000001U, 0U},
        {"ADC1 SMPR1 channel 3 sampled 1.5 cycles", ADC1->SMPR1, 7U << 9, 0U},
        {"ADC1 SQR1 one conversion of channel 3", ADC1->SQR1, ADC_SQR1_L | ADC_SQR1_SQ1, 3U << ADC_SQR1_SQ1_Pos},
        {"ADC1 PCSEL channel 3", ADC1->PCSEL, 1U << 3, 1U << 3},
        {"ADC1 DIFSEL channel 3 single-ended", ADC1->DIFSEL, 1U << 3, 0U},
        {"DMA1 stream 0 not yet started", DMA1_Stream0->CR, DMA_SxCR_EN, 0U},
        {"DAC1 MCR channel 1 buffered, also on chip", DAC1->MCR, DAC_MCR_MODE1, 1U},
        {"DAC1 CR channel 1 untriggered, no wave, off", DAC1->CR,
         DAC_CR_EN1 | DAC_CR_TEN1 | DAC_CR_WAVE1 | DAC_CR_DMAEN1 | DAC_CR_CEN1, 0U},
        {"OPAMP1 CSR gain-2 amplifier of the DAC, high speed, factory trim, off", OPAMP1->CSR, kOpampCsr,
         (1U << 2) | (2U << 5) | OPAMP_CSR_OPAHSM},
    });
    board_test::expect_registers(checks);
    EXPECT_EQ(persistent_.warnings, 0U);
}

// main itself, 500 ms in: the conversions run and the stream refills the
// buffer with all five of its interrupts on.
TEST_F(OpampSetUp, MainLeavesTheStreamAndInterruptsAsSetUp)
{
    const std::string mismatches = board_test::main_leaves(board(), image_main, 500 * sim::kMs, [this] {
        constexpr uint32_t kRunning =
            DMA_SxCR_EN | DMA_SxCR_TCIE | DMA_SxCR_HTIE | DMA_SxCR_TEIE | DMA_SxCR_DMEIE;
        std::vector<board_test::RegCheck> checks = board_test::grouping_checks();
        checks.push_back(board_test::console_shows(console_, "ADC_Value = "));
        board_test::add(checks, stream_and_interrupt_records());
        checks.push_back({"DMA1 stream 0 running, full, half, error and direct-mode interrupts on", DMA1_Stream0->CR,
                          kRunning, kRunning});
        checks.push_back({"DMA1 stream 0 FIFO error interrupt on", DMA1_Stream0->FCR, DMA_SxFCR_FEIE, DMA_SxFCR_FEIE});
        checks.push_back({"ADC1 converting", ADC1->CR, ADC_CR_ADSTART, ADC_CR_ADSTART});
        return checks;
    });
    EXPECT_EQ(mismatches, "");
}

}  // namespace
