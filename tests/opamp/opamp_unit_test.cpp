// The analog chain's drivers against the DMA1, ADC, DAC and OPAMP models,
// in-process: circular and normal DMA passes, flags, wrap and interrupts;
// the ADC's calibration bound and conversion timing; the DAC and op-amp
// voltages; the loop's averaging arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ticking_source.h"
#include "memory_edge.h"
#include "board_fixture.h"
#include "sim/adc.h"
#include "sim/analog.h"
#include "sim/dma.h"

#include "adc.h"
#include "dac.h"
#include "dma.h"
#include "gpio.h"
#include "main.h"
#include "opamp.h"
#include "usart.h"


namespace {

using board_test::TickingSource;
using sim::kMs;
using sim::kNs;
using sim::kUs;
using sim::Time;

int g_half_passes = 0, g_full_passes = 0, g_errors = 0;
void count_half(DMA_HandleTypeDef*) { ++g_half_passes; }
void count_full(DMA_HandleTypeDef*) { ++g_full_passes; }
void count_error(DMA_HandleTypeDef*) { ++g_errors; }

// A board with the image's start-up up to its set-up calls; handles and the
// tick start from zero as after a reset.
class AnalogChain : public board_test::BoardFixture {
protected:
    explicit AnalogChain(const std::vector<std::string>& options = {}) : BoardFixture(options)
    {
        hadc1 = {};
        hdma_adc1 = {};
        hdac1 = {};
        hopamp1 = {};
        huart1 = {};
        uwTick = 0;
        g_half_passes = g_full_passes = g_errors = 0;
        image_setup(MX_DMA_Init);
    }
    // Tests leave conversions running and the stream writing into their
    // buffer: stop both while the buffer is still theirs, and see the
    // stream stopped (EN reads 0 once it has let go) before anything lets
    // time pass again. A stream left running would write into memory that
    // is no longer the test's, so every test checks it here.
    void TearDown() override
    {
        const bool adc_clocked = (RCC->AHB1ENR & RCC_AHB1ENR_ADC12EN) != 0U;
        if (adc_clocked && (ADC1->CR & ADC_CR_ADSTART) != 0U) {
            ADC1->CR = ADC1->CR | ADC_CR_ADSTP;
        }
        CLEAR_BIT(DMA1_Stream0->CR, DMA_SxCR_EN);
        for (int polls = 0; (DMA1_Stream0->CR & DMA_SxCR_EN) != 0U && polls < 1000; ++polls) {
        }
        EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U) << "the stream still runs";
        if (adc_clocked) {
            EXPECT_EQ(ADC1->CR & ADC_CR_ADSTART, 0U) << "the conversions still run";
        }
    }

    // Memory the tests hand the stream: a DMA address is 32 bits wide, so it
    // lies in the program's own data, which the build keeps below 4 GB, not
    // on the test's stack or heap.
    static uint16_t* dma_buffer(size_t count, uint16_t fill = 0)
    {
        static uint16_t area[1024];
        EXPECT_LE(count, std::size(area));
        std::fill_n(area, count, fill);
        return area;
    }
    static uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

    sim::Dma1& dma() { return *board().model<sim::Dma1>("DMA1"); }
    sim::Adc& adc() { return *board().model<sim::Adc>("ADC12"); }
    uint32_t stream0_flags() { return DMA1->LISR & 0x3FU; }

    // Stream 0 for ADC1's request line, as the image's hook sets it up, but
    // with counting callbacks.
    void setup_stream(uint32_t mode, uint32_t direction = DMA_PERIPH_TO_MEMORY)
    {
        hdma_adc1.Instance = DMA1_Stream0;
        hdma_adc1.Init.Request = DMA_REQUEST_ADC1;
        hdma_adc1.Init.Direction = direction;
        hdma_adc1.Init.MemInc = DMA_MINC_ENABLE;
        hdma_adc1.Init.PeriphDataAlignment = DMA_PDATAALIGN_HALFWORD;
        hdma_adc1.Init.MemDataAlignment = DMA_MDATAALIGN_HALFWORD;
        hdma_adc1.Init.Mode = mode;
        ASSERT_EQ(HAL_DMA_Init(&hdma_adc1), HAL_OK);
        hdma_adc1.XferHalfCpltCallback = count_half;
        hdma_adc1.XferCpltCallback = count_full;
        hdma_adc1.XferErrorCallback = count_error;
    }
};

// ---- DMA1 stream 0 -----------------------------------------------------------------------

struct DmaCase {
    const char* name;
    uint32_t mode;
    uint32_t length;
    uint32_t requests;     // requests raised by the end of the run
    int half_passes, full_passes;
    uint32_t ndtr;         // NDTR at the end
    bool still_enabled;
    std::vector<uint16_t> buffer;  // the buffer at the end
};

void PrintTo(const DmaCase& c, std::ostream* os) { *os << c.name; }

class DmaPasses : public AnalogChain, public ::testing::WithParamInterface<DmaCase> {};

TEST_P(DmaPasses, MovesItemsRaisesFlagsAndInterrupts)
{
    const DmaCase& c = GetParam();
    setup_stream(c.mode);
    uint16_t* buffer = dma_buffer(c.length, 0xFFFF);
    constexpr Time kPeriod = 1 * kUs;
    ASSERT_EQ(HAL_DMA_Start_IT(&hdma_adc1, address_of(&ADC1->DR), address_of(buffer), c.length), HAL_OK);
    TickingSource source(now(), kPeriod);
    dma().request_line(DMA_REQUEST_ADC1, &source);
    idle(c.requests * kPeriod + kPeriod / 2);
    dma().request_line(DMA_REQUEST_ADC1, nullptr);

    EXPECT_EQ(g_half_passes, c.half_passes);
    EXPECT_EQ(g_full_passes, c.full_passes);
    EXPECT_EQ(g_errors, 0);
    EXPECT_EQ(stream0_flags(), 0U) << "the handler clears what it serves";
    EXPECT_EQ(DMA1_Stream0->NDTR, c.ndtr);
    EXPECT_EQ((DMA1_Stream0->CR & DMA_SxCR_EN) != 0U, c.still_enabled);
    EXPECT_EQ(hdma_adc1.State, c.still_enabled ? HAL_DMA_STATE_BUSY : HAL_DMA_STATE_READY);
    EXPECT_EQ(std::vector<uint16_t>(buffer, buffer + c.length), c.buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DmaPasses,
    ::testing::Values(
        DmaCase{"CircularBeforeItsMiddle", DMA_CIRCULAR, 10, 4, 0, 0, 6, true,
                {0, 1, 2, 3, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        DmaCase{"CircularHalfPass", DMA_CIRCULAR, 10, 5, 1, 0, 5, true,
                {0, 1, 2, 3, 4, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        DmaCase{"CircularWrapsToTheStart", DMA_CIRCULAR, 10, 13, 1, 1, 7, true, {10, 11, 12, 3, 4, 5, 6, 7, 8, 9}},
        DmaCase{"CircularManyPasses", DMA_CIRCULAR, 10, 1005, 101, 100, 5, true,
                {1000, 1001, 1002, 1003, 1004, 995, 996, 997, 998, 999}},
        DmaCase{"NormalStopsAfterOnePass", DMA_NORMAL, 10, 25, 1, 1, 0, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const ::testing::TestParamInfo<DmaCase>& info) { return info.param.name; });

// Without the interrupt served, the flags stay up for whoever looks.
TEST_F(AnalogChain, FlagsStayUpWhileTheInterruptIsMasked)
{
    setup_stream(DMA_CIRCULAR);
    HAL_NVIC_DisableIRQ(DMA1_Stream0_IRQn);
    HAL_DMA_Start_IT(&hdma_adc1, 0, address_of(dma_buffer(4)), 4);
    TickingSource source(now(), kUs);
    dma().request_line(DMA_REQUEST_ADC1, &source);
    idle(2 * kUs + kUs / 2);
    EXPECT_EQ(stream0_flags(), DMA_FLAG_HTIF0_4);
    idle(2 * kUs);
    EXPECT_EQ(stream0_flags(), DMA_FLAG_HTIF0_4 | DMA_FLAG_TCIF0_4);
    DMA1->LIFCR = DMA_FLAG_HTIF0_4 | DMA_FLAG_TCIF0_4;
    EXPECT_EQ(stream0_flags(), 0U);
    EXPECT_EQ(g_half_passes + g_full_passes, 0);
    dma().request_line(DMA_REQUEST_ADC1, nullptr);
}

// Towards a peripheral the stream reads memory in order, one item a request,
// and a normal transfer ends after its count.
TEST_F(AnalogChain, MemoryToPeripheralHandsItemsOverInOrder)
{
    setup_stream(DMA_NORMAL, DMA_MEMORY_TO_PERIPH);
    static const uint16_t samples[6] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    HAL_DMA_Start_IT(&hdma_adc1, address_of(samples), 0, 6);
    TickingSource sink(now(), kUs);
    dma().request_line(DMA_REQUEST_ADC1, &sink);
    idle(10 * kUs);
    dma().request_line(DMA_REQUEST_ADC1, nullptr);
    const std::vector<std::pair<uint64_t, uint32_t>> expected = {{0, 0x1111}, {1, 0x2222}, {2, 0x3333},
                                                                 {3, 0x4444}, {4, 0x5555}, {5, 0x6666}};
    EXPECT_EQ(sink.written, expected);
    EXPECT_EQ(g_half_passes, 1);
    EXPECT_EQ(g_full_passes, 1);
    EXPECT_EQ(hdma_adc1.State, HAL_DMA_STATE_READY);
}

// A transfer error stops the stream for good and hands the handle back.
TEST_F(AnalogChain, TransferErrorStopsTheStream)
{
    setup_stream(DMA_CIRCULAR);
    uint16_t* buffer = dma_buffer(8);
    HAL_DMA_Start_IT(&hdma_adc1, 0, address_of(buffer), 8);
    TickingSource source(now(), kUs);
    dma().request_line(DMA_REQUEST_ADC1, &source);
    idle(3 * kUs + kUs / 2);
    dma().inject_transfer_error(0);
    idle(20 * kUs);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(hdma_adc1.ErrorCode, HAL_DMA_ERROR_TE);
    EXPECT_EQ(hdma_adc1.State, HAL_DMA_STATE_READY);
    EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U);
    EXPECT_EQ(g_full_passes, 0);
    EXPECT_EQ(buffer[2], 2U) << "items before the error are in memory";
    EXPECT_EQ(buffer[3], 0U) << "none after it";
    dma().request_line(DMA_REQUEST_ADC1, nullptr);
}

// An address with no memory behind it is a bus error, as on the chip: the
// stream takes a transfer error and stops, the board says so, and nothing is
// written anywhere. Code, flash and the stream's end past its memory alike.
TEST_F(AnalogChain, AddressWithoutMemoryIsATransferError)
{
    struct Wild {
        const char* what;
        uint32_t address;
        uint32_t length;
        uint32_t direction;
        uint32_t moved;  // items served before the bus error
    };
    const uint32_t code = address_of(reinterpret_cast<const void*>(&HAL_DMA_Start_IT));
    const Wild cases[] = {
        {"nothing mapped", 0xDEAD0000U, 4, DMA_PERIPH_TO_MEMORY, 0},
        {"null", 0U, 4, DMA_PERIPH_TO_MEMORY, 0},
        {"program code is not writable", code, 4, DMA_PERIPH_TO_MEMORY, 0},
        {"read from nothing", 0xDEAD0000U, 4, DMA_MEMORY_TO_PERIPH, 0},
    };
    for (const Wild& w : cases) {
        SCOPED_TRACE(w.what);
        setup_stream(DMA_NORMAL, w.direction);
        g_errors = 0;
        const uint32_t warnings = board().persistent().warnings;
        const bool to_memory = w.direction == DMA_PERIPH_TO_MEMORY;
        HAL_DMA_Start_IT(&hdma_adc1, to_memory ? 0 : w.address, to_memory ? w.address : 0, w.length);
        TickingSource source(now(), kUs);
        dma().request_line(DMA_REQUEST_ADC1, &source);
        idle(10 * kUs);
        dma().request_line(DMA_REQUEST_ADC1, nullptr);
        EXPECT_EQ(g_errors, 1);
        EXPECT_EQ(hdma_adc1.ErrorCode, HAL_DMA_ERROR_TE);
        EXPECT_EQ(DMA1_Stream0->CR & DMA_SxCR_EN, 0U);
        EXPECT_EQ(DMA1_Stream0->NDTR, w.length - w.moved);
        EXPECT_GT(board().persistent().warnings, warnings);
    }
    // The stream's last item runs past the end of its memory.
    setup_stream(DMA_NORMAL);
    g_errors = 0;
    const uint32_t last = board_test::MemoryEdge::get().end() & ~1U;
    HAL_DMA_Start_IT(&hdma_adc1, 0, last - 2 * 2, 4);
    TickingSource source(now(), kUs);
    dma().request_line(DMA_REQUEST_ADC1, &source);
    idle(10 * kUs);
    dma().request_line(DMA_REQUEST_ADC1, nullptr);
    EXPECT_EQ(g_errors, 1);
    EXPECT_EQ(DMA1_Stream0->NDTR, 2U) << "two items fit before the end";
}

// ---- ADC1 --------------------------------------------------------------------------------

TEST_F(AnalogChain, CalibrationEndsWellWithinItsPollBound)
{
    MX_ADC1_Init();
    const Time start = now();
    EXPECT_EQ(HAL_ADCEx_Calibration_Start(&hadc1, ADC_CALIB_OFFSET, ADC_SINGLE_ENDED), HAL_OK);
    EXPECT_EQ(hadc1.State, HAL_ADC_STATE_READY);
    EXPECT_LT(adc().calibration_polls(0), ADC_CALIBRATION_POLLS / 2);
    // 13000 cycles of the 25 MHz ADC clock.
    EXPECT_NEAR(static_cast<double>(now() - start) / kUs, 520.0, 2.0);
}

// A calibration needs the voltage regulator settled, 10 us after it is
// enabled; the driver's wait covers it, and the board reports one without.
TEST_F(AnalogChain, CalibrationBeforeTheRegulatorSettlesIsReported)
{
    MX_ADC1_Init();
    struct Case {
        Time wait;
        bool reported;
    };
    for (const Case c : {Case{0, true}, Case{9 * kUs, true}, Case{10 * kUs, false}}) {
        ADC1->CR = 0;  // regulator off
        ADC1->CR = ADC_CR_ADVREGEN;
        const auto warnings = board().persistent().warnings;
        idle(c.wait);
        ADC1->CR = ADC_CR_ADVREGEN | ADC_CR_ADCAL;
        EXPECT_EQ(board().persistent().warnings > warnings, c.reported) << "after " << c.wait / kUs << " us";
        idle(1000 * kUs);  // the calibration ends
    }
}

class StuckCalibration : public AnalogChain {
protected:
    StuckCalibration() : AnalogChain({"adc-cal-stuck"}) {}
};

TEST_F(StuckCalibration, GivesUpAfterExactly64000Polls)
{
    MX_ADC1_Init();
    const Time start = now();
    EXPECT_EQ(HAL_ADCEx_Calibration_Start(&hadc1, ADC_CALIB_OFFSET, ADC_SINGLE_ENDED), HAL_ERROR);
    EXPECT_EQ(adc().calibration_polls(0), 64000U);
    EXPECT_NE(hadc1.State & HAL_ADC_STATE_ERROR_INTERNAL, 0U);
    EXPECT_EQ(hadc1.State & HAL_ADC_STATE_READY, 0U);
    EXPECT_EQ(hadc1.Lock, HAL_UNLOCKED);
    // A count, not a tick bound: 64000 reads of 8 cycles at 400 MHz.
    EXPECT_NEAR(static_cast<double>(now() - start) / kMs, 1.28, 0.05);
    // The ADC cannot be enabled while the calibration runs: nothing starts.
    uint16_t buffer[4] = {};
    EXPECT_EQ(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(buffer), 4), HAL_ERROR);
    EXPECT_EQ(ADC1->CR & ADC_CR_ADSTART, 0U);
}

struct TimingCase {
    const char* name;
    uint32_t resolution, sampling;
    double ns;  // (sampling + conversion cycles) at 25 MHz
};

class ConversionTiming : public AnalogChain, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(ConversionTiming, FollowsSamplingTimeResolutionAndClock)
{
    const TimingCase& c = GetParam();
    hadc1.Instance = ADC1;
    hadc1.Init.ClockPrescaler = ADC_CLOCK_ASYNC_DIV2;
    hadc1.Init.Resolution = c.resolution;
    hadc1.Init.ContinuousConvMode = ENABLE;
    hadc1.Init.ExternalTrigConv = ADC_SOFTWARE_START;
    hadc1.Init.ConversionDataManagement = ADC_CONVERSIONDATA_DMA_CIRCULAR;
    ASSERT_EQ(HAL_ADC_Init(&hadc1), HAL_OK);
    ADC_ChannelConfTypeDef ch = {};
    ch.Channel = ADC_CHANNEL_3;
    ch.Rank = ADC_REGULAR_RANK_1;
    ch.SamplingTime = c.sampling;
    ASSERT_EQ(HAL_ADC_ConfigChannel(&hadc1, &ch), HAL_OK);
    EXPECT_EQ(adc().adc_clock_hz(), 25000000U);
    EXPECT_NEAR(static_cast<double>(adc().conversion_time(0)) / kNs, c.ns, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Settings, ConversionTiming,
                         ::testing::Values(TimingCase{"Bits16Sample1c5", ADC_RESOLUTION_16B, ADC_SAMPLETIME_1CYCLE_5, 400.0},
                                           TimingCase{"Bits16Sample8c5", ADC_RESOLUTION_16B, ADC_SAMPLETIME_8CYCLES_5, 680.0},
                                           TimingCase{"Bits12Sample1c5", ADC_RESOLUTION_12B, ADC_SAMPLETIME_1CYCLE_5, 320.0},
                                           TimingCase{"Bits8Sample2c5", ADC_RESOLUTION_8B, ADC_SAMPLETIME_2CYCLES_5, 280.0},
                                           TimingCase{"Bits16Sample810c5", ADC_RESOLUTION_16B, ADC_SAMPLETIME_810CYCLES_5, 32760.0}),
                         [](const ::testing::TestParamInfo<TimingCase>& info) { return info.param.name; });

// The image's whole chain: after start, the buffer fills with the code of
// the voltage on PA6 and the handler keeps the ADC handle regular-busy.
// The chain runs on when the test ends: the fixture's teardown stops it.
class WiredChain : public AnalogChain {
protected:
    WiredChain() : AnalogChain({"analog=PA6=PA4"}) {}
};

TEST_F(WiredChain, BufferHoldsTheDacLevelAndTheHandlesStayBusy)
{
    MX_USART1_UART_Init();
    MX_OPAMP1_Init();
    MX_DAC1_Init();
    MX_ADC1_Init();
    uint16_t* buffer = dma_buffer(ADC_SAMPLES);
    HAL_DAC_SetValue(&hdac1, DAC_CHANNEL_1, DAC_ALIGN_12B_R, 1000);
    HAL_DAC_Start(&hdac1, DAC_CHANNEL_1);
    ASSERT_EQ(HAL_ADCEx_Calibration_Start(&hadc1, ADC_CALIB_OFFSET, ADC_SINGLE_ENDED), HAL_OK);
    ASSERT_EQ(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(buffer), ADC_SAMPLES), HAL_OK);
    idle(1 * kMs);
    // 1000 of 4095 on the 16-bit scale: 16003.66, rounded.
    for (size_t k = 0; k < ADC_SAMPLES; ++k) {
        ASSERT_EQ(buffer[k], 16004U) << k;
    }
    EXPECT_EQ(opamp_average(buffer, ADC_SAMPLES) >> 4, 1000U);
    EXPECT_EQ(hadc1.State, HAL_ADC_STATE_REG_BUSY | HAL_ADC_STATE_REG_EOC);
    EXPECT_EQ(hdma_adc1.State, HAL_DMA_STATE_BUSY);
    EXPECT_EQ(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(buffer), ADC_SAMPLES), HAL_BUSY);
}

// A pin out of analog mode breaks the chain where it stands: the ADC's input
// PA6, DAC1's output PA4 or OPAMP1's output PC4 set as a digital input, and
// the converter reads ground; the board names the pin once.
struct AnalogPinCase {
    const char* name;
    const char* wiring;  // what PA6 sees
    GPIO_TypeDef* port;
    uint32_t pin;
    const char* warning;
};

class PinOutOfAnalogMode : public AnalogChain, public ::testing::WithParamInterface<AnalogPinCase> {
protected:
    PinOutOfAnalogMode() : AnalogChain({GetParam().wiring}) {}
};

TEST_P(PinOutOfAnalogMode, ConverterReadsGroundAndTheBoardSaysWhichPin)
{
    const AnalogPinCase& c = GetParam();
    MX_USART1_UART_Init();
    MX_OPAMP1_Init();
    MX_DAC1_Init();
    MX_ADC1_Init();
    ASSERT_EQ(HAL_OPAMP_Start(&hopamp1), HAL_OK);
    c.port->MODER = c.port->MODER & ~(3U << (2 * c.pin));  // back to a digital input
    uint16_t* buffer = dma_buffer(ADC_SAMPLES);
    HAL_DAC_SetValue(&hdac1, DAC_CHANNEL_1, DAC_ALIGN_12B_R, 1000);
    HAL_DAC_Start(&hdac1, DAC_CHANNEL_1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(HAL_ADCEx_Calibration_Start(&hadc1, ADC_CALIB_OFFSET, ADC_SINGLE_ENDED), HAL_OK);
    ASSERT_EQ(HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(buffer), ADC_SAMPLES), HAL_OK);
    idle(1 * kMs);
    const std::string err = testing::internal::GetCapturedStderr();
    for (size_t k = 0; k < ADC_SAMPLES; ++k) {
        ASSERT_EQ(buffer[k], 0U) << k;
    }
    EXPECT_NE(err.find(c.warning), std::string::npos) << err;
    EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << "once:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(
    Pins, PinOutOfAnalogMode,
    ::testing::Values(
        AnalogPinCase{"AdcInputPA6", "analog=PA6=PA4", GPIOA, 6,
                      "ADC1: PA6 (INP3) is not in analog mode: the converter reads ground"},
        AnalogPinCase{"DacOutputPA4", "analog=PA6=PA4", GPIOA, 4,
                      "DAC1: PA4 (OUT1) is not in analog mode: the DAC's output does not reach the pin"},
        AnalogPinCase{"OpampOutputPC4", "analog=PA6=PC4", GPIOC, 4,
                      "OPAMP1: PC4 (VOUT) is not in analog mode: the op-amp's output does not reach the pin"}),
    [](const ::testing::TestParamInfo<AnalogPinCase>& info) { return info.param.name; });

// ---- DAC1 and OPAMP1 ---------------------------------------------------------------------

// The holding registers are views of the two channels' 12-bit values:
// each format lands on its channel's output (no trigger selected) and reads
// back as written.
struct HoldingCase {
    const char* name;
    uint32_t offset, value;
    uint32_t dor1, dor2;
};

class DacHolding : public AnalogChain, public ::testing::WithParamInterface<HoldingCase> {};

TEST_P(DacHolding, FormatReachesItsChannelsAndReadsBack)
{
    const HoldingCase& c = GetParam();
    constexpr uint32_t DOR1 = 0x2C, DOR2 = 0x30;
    sim::Dac& dac = *board().model<sim::Dac>("DAC1");
    dac.write(c.offset, c.value, 4);
    EXPECT_EQ(dac.read(DOR1, 4), c.dor1);
    EXPECT_EQ(dac.read(DOR2, 4), c.dor2);
    EXPECT_EQ(dac.read(c.offset, 4), c.value);
    EXPECT_EQ(persistent_.warnings, 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, DacHolding,
                         ::testing::Values(HoldingCase{"R12Ch1", 0x08, 0xABC, 0xABC, 0},
                                           HoldingCase{"L12Ch1", 0x0C, 0xABC0, 0xABC, 0},
                                           HoldingCase{"R8Ch1", 0x10, 0xAB, 0xAB0, 0},
                                           HoldingCase{"R12Ch2", 0x14, 0x123, 0, 0x123},
                                           HoldingCase{"L12Ch2", 0x18, 0x1230, 0, 0x123},
                                           HoldingCase{"R8Ch2", 0x1C, 0x12, 0, 0x120},
                                           HoldingCase{"R12Dual", 0x20, 0x04560ABC, 0xABC, 0x456},
                                           HoldingCase{"L12Dual", 0x24, 0x4560ABC0, 0xABC, 0x456},
                                           HoldingCase{"R8Dual", 0x28, 0x45AB, 0xAB0, 0x450}),
                         [](const ::testing::TestParamInfo<HoldingCase>& info) { return info.param.name; });

// With a trigger selected the data waits in the holding register for it.
TEST_F(AnalogChain, TriggeredDacChannelWaitsForTheSoftwareTrigger)
{
    constexpr uint32_t CR = 0x00, SWTRGR = 0x04, DHR12R1 = 0x08, DOR1 = 0x2C, CR_TEN1 = 1u << 1;
    sim::Dac& dac = *board().model<sim::Dac>("DAC1");
    dac.write(CR, CR_TEN1, 4);  // TSEL1 0: the software trigger
    dac.write(DHR12R1, 0x321, 4);
    EXPECT_EQ(dac.read(DOR1, 4), 0u);
    dac.write(SWTRGR, 2, 4);  // channel 2's trigger
    EXPECT_EQ(dac.read(DOR1, 4), 0u);
    dac.write(SWTRGR, 1, 4);
    EXPECT_EQ(dac.read(DOR1, 4), 0x321u);
    EXPECT_EQ(dac.read(SWTRGR, 4), 0u);
}


struct LevelCase {
    uint16_t code;
    double dac_volts, opamp_volts;  // the op-amp clips at the 3.3 V rail
};

class Levels : public AnalogChain, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(Levels, DacDrivesPa4AndTheOpampDoublesItOnPc4)
{
    const LevelCase& c = GetParam();
    MX_OPAMP1_Init();
    MX_DAC1_Init();
    EXPECT_FALSE(board().model<sim::Dac>("DAC1")->pin_voltage()) << "disabled channel drives nothing";
    HAL_DAC_SetValue(&hdac1, DAC_CHANNEL_1, DAC_ALIGN_12B_R, c.code);
    HAL_DAC_Start(&hdac1, DAC_CHANNEL_1);
    ASSERT_EQ(HAL_OPAMP_SelfCalibrate(&hopamp1), HAL_OK);
    EXPECT_FALSE(board().model<sim::Opamp>("OPAMP")->output_voltage()) << "not started yet";
    ASSERT_EQ(HAL_OPAMP_Start(&hopamp1), HAL_OK);
    EXPECT_NEAR(*board().model<sim::Dac>("DAC1")->pin_voltage(), c.dac_volts, 1e-9);
    EXPECT_NEAR(*board().model<sim::Opamp>("OPAMP")->output_voltage(), c.opamp_volts, 1e-9);
    EXPECT_NEAR(opamp_code_to_volts(c.code), c.dac_volts, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Codes, Levels,
                         ::testing::Values(LevelCase{0, 0.0, 0.0}, LevelCase{400, 400 * 3.3 / 4095, 800 * 3.3 / 4095},
                                           LevelCase{2000, 2000 * 3.3 / 4095, 4000 * 3.3 / 4095},
                                           LevelCase{2048, 2048 * 3.3 / 4095, 3.3},
                                           LevelCase{4095, 3.3, 3.3}),
                         [](const ::testing::TestParamInfo<LevelCase>& info) {
                             return "Code" + std::to_string(info.param.code);
                         });

TEST_F(AnalogChain, OpampSelfCalibrationFindsThePartsTrimsInTenWaits)
{
    MX_OPAMP1_Init();
    const Time start = now();
    ASSERT_EQ(HAL_OPAMP_SelfCalibrate(&hopamp1), HAL_OK);
    const double ms = static_cast<double>(now() - start) / kMs;
    EXPECT_GE(ms, 20.0);
    EXPECT_LE(ms, 30.5);
    EXPECT_EQ(hopamp1.Init.TrimmingValueNHighSpeed, sim::Opamp::kOffsetPointN);
    EXPECT_EQ(hopamp1.Init.TrimmingValuePHighSpeed, sim::Opamp::kOffsetPointP);
    EXPECT_EQ(hopamp1.Init.UserTrimming, OPAMP_TRIMMING_USER);
    EXPECT_EQ(OPAMP1->HSOTR, sim::Opamp::kOffsetPointN | (sim::Opamp::kOffsetPointP << 8));
    EXPECT_EQ(OPAMP1->CSR & (OPAMP_CSR_OPAEN | OPAMP_CSR_CALON), 0U) << "left disabled, calibration off";
    EXPECT_EQ(OPAMP1->CSR & OPAMP_CSR_VMSEL, OPAMP_PGA_MODE) << "PGA mode back";
    EXPECT_EQ(hopamp1.State, HAL_OPAMP_STATE_READY);
    // Only a ready handle calibrates or starts.
    ASSERT_EQ(HAL_OPAMP_Start(&hopamp1), HAL_OK);
    EXPECT_EQ(HAL_OPAMP_SelfCalibrate(&hopamp1), HAL_ERROR);
    EXPECT_EQ(HAL_OPAMP_Start(&hopamp1), HAL_ERROR);
}

// ---- The loop's arithmetic -----------------------------------------------------------------

struct AverageCase {
    const char* name;
    std::vector<uint16_t> samples;  // repeated to 100
    uint32_t average, code12;
};

class Averages : public ::testing::TestWithParam<AverageCase> {};

TEST_P(Averages, DropsRemainderAndLowBits)
{
    const AverageCase& c = GetParam();
    uint16_t buffer[ADC_SAMPLES];
    for (uint32_t k = 0; k < ADC_SAMPLES; ++k) {
        buffer[k] = c.samples[k % c.samples.size()];
    }
    const uint32_t avg = opamp_average(buffer, ADC_SAMPLES);
    EXPECT_EQ(avg, c.average);
    EXPECT_EQ(avg >> 4, c.code12);
}

INSTANTIATE_TEST_SUITE_P(
    Buffers, Averages,
    ::testing::Values(AverageCase{"Zeros", {0}, 0, 0}, AverageCase{"FullScale", {65535}, 65535, 4095},
                      AverageCase{"LowEndOfCode800", {12800}, 12800, 800},
                      AverageCase{"HighEndOfCode800", {12815}, 12815, 800},
                      // 12815.5 on average: the half goes, where rounding would reach code 801.
                      AverageCase{"RemainderDropped", {12815, 12816}, 12815, 800},
                      AverageCase{"MixedPasses", {12799, 12801}, 12800, 800}),
    [](const ::testing::TestParamInfo<AverageCase>& info) { return info.param.name; });

}  // namespace
