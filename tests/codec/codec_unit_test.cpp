// The codec's control path on an in-process board: the I2C1 set-up, the
// WM8960 register writer and start-up, and the platform's master transmit,
// checked on what the codec model took and when, in virtual time.
#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "WM8960.h"
#include "board_fixture.h"
#include "case_name.h"
#include "i2c.h"
#include "main.h"
#include "sai.h"
#include "scratch.h"
#include "sim/i2c.h"
#include "sim/wm8960.h"
#include "system_stm32h7xx.h"
#include "usart.h"
// After the test framework: printf here is the firmware's.
#include "firmware_names.h"

using sim::kMs;
using sim::kNs;
using sim::kUs;
using sim::Time;

extern "C" uint16_t WM8960_REG_VAL[56];

namespace {
int g_error_calls = 0;
// The shadow as the image starts with it, taken before any test writes.
const std::array<uint16_t, 56> kInitialShadow = [] {
    std::array<uint16_t, 56> a{};
    std::memcpy(a.data(), WM8960_REG_VAL, sizeof WM8960_REG_VAL);
    return a;
}();
}  // namespace

// The image's error hook, counted on its way (the link wraps it).
extern "C" {
void __real_Error_Handler(void);
void __wrap_Error_Handler(void)
{
    ++g_error_calls;
    __real_Error_Handler();
}
}

namespace {

struct Write {
    uint8_t reg;
    uint16_t value;
    bool operator==(const Write&) const = default;
};

void PrintTo(const Write& w, std::ostream* os) { *os << "R" << int(w.reg) << "=0x" << std::hex << w.value; }

// The start-up sequence: reset, the three power writes, the fifteen others.
const std::vector<Write> kSequence = {
    {15, 0x000}, {25, 0x1C0}, {26, 0x1F8}, {47, 0x00C}, {4, 0x000},  {5, 0x000},  {7, 0x002},
    {2, 0x16F},  {3, 0x16F},  {40, 0x17F}, {41, 0x17F}, {49, 0x0F7}, {10, 0x1FF}, {11, 0x1FF},
    {34, 0x180}, {37, 0x180}, {24, 0x040}, {23, 0x1C3}, {48, 0x009},
};

const std::string kResetLine = "WM8960 reset completed !!\r\n";

// 0x10C0ECFF at 100 MHz: (1 + 1) x ((255 + 1) + (236 + 1)) x 10 ns.
constexpr Time kBit = 9860 * kNs;
// START, address, two data bytes, STOP.
constexpr Time kMessage = (1 + 9 + 9 + 9 + 1) * kBit;
constexpr Time kChar = 86806 * kNs;  // one console frame at 115207 baud

class Codec : public board_test::BoardFixture {
protected:
    explicit Codec(const std::vector<std::string>& options = {}) : BoardFixture(options)
    {
        g_error_calls = 0;
        // Firmware globals outlive a test: put them back to their reset values.
        hi2c1 = I2C_HandleTypeDef{};
        huart1 = UART_HandleTypeDef{};
        hsai_BlockB1 = SAI_HandleTypeDef{};
        hdma_sai1_b = DMA_HandleTypeDef{};
        std::memcpy(WM8960_REG_VAL, kInitialShadow.data(), sizeof WM8960_REG_VAL);
        SystemCoreClock = 64000000U;
        uwTick = 0;
        SystemInit();
        // The SAI module's count of set-up blocks outlives a board when
        // several tests share a process; the first test's hook switched the
        // clock on.
        __HAL_RCC_SAI1_CLK_ENABLE();
        image_setup(nullptr);
    }

    sim::I2c& bus() { return *board().model<sim::I2c>("I2C1"); }
    sim::Wm8960& codec() { return *board().wiring().codec(); }

    std::vector<Write> written() const
    {
        std::vector<Write> v;
        for (const auto& w : board_->wiring().codec()->writes()) {
            v.push_back({w.reg, w.value});
        }
        return v;
    }

    static std::vector<Write> first(size_t n) { return {kSequence.begin(), kSequence.begin() + n}; }

    // Sends one codec message through the platform call directly.
    HAL_StatusTypeDef send(uint8_t b0, uint8_t b1, uint16_t address = 0x34, uint32_t timeout = 10)
    {
        uint8_t data[2] = {b0, b1};
        return HAL_I2C_Master_Transmit(&hi2c1, address, data, 2, timeout);
    }
};

// ---- Bus set-up ------------------------------------------------------------------------

TEST_F(Codec, SetUpProgramsTheControllerAndItsPins)
{
    EXPECT_EQ(g_error_calls, 0);
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
    EXPECT_EQ(static_cast<uint32_t>(I2C1->TIMINGR), 0x10C0ECFFu);
    const uint32_t cr1 = I2C1->CR1;
    EXPECT_EQ(cr1 & (I2C_CR1_PE | I2C_CR1_ANFOFF | I2C_CR1_DNF | I2C_CR1_NOSTRETCH | I2C_CR1_GCEN), I2C_CR1_PE);
    EXPECT_EQ(static_cast<uint32_t>(I2C1->OAR1), I2C_OAR1_OA1EN);
    EXPECT_EQ(static_cast<uint32_t>(I2C1->OAR2), 0u);
    EXPECT_EQ(I2C1->CR2 & (I2C_CR2_AUTOEND | I2C_CR2_NACK), I2C_CR2_AUTOEND | I2C_CR2_NACK);
    EXPECT_EQ(bus().bit_time(), kBit);  // about 101 kHz from the 100 MHz APB1 kernel clock

    // PB8 and PB9: alternate function 4, open drain, low speed, no pull.
    for (uint32_t pin : {8u, 9u}) {
        EXPECT_EQ((GPIOB->MODER >> (2 * pin)) & 3u, 2u) << pin;
        EXPECT_EQ((GPIOB->OTYPER >> pin) & 1u, 1u) << pin;
        EXPECT_EQ((GPIOB->OSPEEDR >> (2 * pin)) & 3u, 0u) << pin;
        EXPECT_EQ((GPIOB->PUPDR >> (2 * pin)) & 3u, 0u) << pin;
        EXPECT_EQ((GPIOB->AFR[1] >> (4 * (pin - 8))) & 0xFu, 4u) << pin;
    }
}

TEST_F(Codec, FilterCallsRefuseAHandleThatIsNotReady)
{
    struct Case {
        HAL_I2C_StateTypeDef state;
        HAL_LockTypeDef lock;
        HAL_StatusTypeDef expected;
    };
    const Case cases[] = {
        {HAL_I2C_STATE_READY, HAL_UNLOCKED, HAL_OK},
        {HAL_I2C_STATE_BUSY_TX, HAL_UNLOCKED, HAL_BUSY},
        {HAL_I2C_STATE_READY, HAL_LOCKED, HAL_BUSY},
        {HAL_I2C_STATE_RESET, HAL_UNLOCKED, HAL_BUSY},
    };
    for (const Case& c : cases) {
        hi2c1.State = c.state;
        hi2c1.Lock = c.lock;
        EXPECT_EQ(HAL_I2CEx_ConfigDigitalFilter(&hi2c1, 3), c.expected) << c.state << " " << c.lock;
        EXPECT_EQ(HAL_I2CEx_ConfigAnalogFilter(&hi2c1, I2C_ANALOGFILTER_DISABLE), c.expected);
        const uint32_t cr1 = I2C1->CR1;
        if (c.expected == HAL_OK) {
            EXPECT_EQ(cr1 & (I2C_CR1_DNF | I2C_CR1_ANFOFF), (3u << I2C_CR1_DNF_Pos) | I2C_CR1_ANFOFF);
            EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
            EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED);
            EXPECT_EQ(HAL_I2CEx_ConfigDigitalFilter(&hi2c1, 0), HAL_OK);
            EXPECT_EQ(HAL_I2CEx_ConfigAnalogFilter(&hi2c1, I2C_ANALOGFILTER_ENABLE), HAL_OK);
        } else {
            EXPECT_EQ(cr1 & (I2C_CR1_DNF | I2C_CR1_ANFOFF), 0u);
            EXPECT_EQ(hi2c1.State, c.state);
        }
        EXPECT_NE(cr1 & I2C_CR1_PE, 0u);
    }
    EXPECT_EQ(HAL_I2C_Init(nullptr), HAL_ERROR);
    EXPECT_EQ(persistent_.warnings, 0u);
}

// ---- Codec start-up --------------------------------------------------------------------

TEST_F(Codec, StartUpWritesTheSequenceAndLeavesTheCodecSetUp)
{
    const Time t0 = now();
    EXPECT_EQ(WM8960_Init(), 0);
    const Time took = now() - t0;

    EXPECT_EQ(written(), kSequence);
    EXPECT_EQ(console_, kResetLine);
    for (unsigned r = 0; r < sim::Wm8960::kRegisters; ++r) {
        uint16_t expected = sim::Wm8960::reset_value(r);
        for (const Write& w : kSequence) {
            if (w.reg == r && r != 15) expected = w.value;
        }
        EXPECT_EQ(codec().reg(r), expected) << "R" << r;
        uint16_t shadow = kInitialShadow[r];
        for (const Write& w : kSequence) {
            if (w.reg == r) shadow = w.value;
        }
        EXPECT_EQ(WM8960_REG_VAL[r], shadow) << "R" << r;
    }
    // Nineteen messages and one console line: a few milliseconds.
    EXPECT_GT(took, 19 * kMessage + 27 * kChar);
    EXPECT_LT(took, 19 * kMessage + 28 * kChar + 100 * kUs);
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
    EXPECT_EQ(persistent_.warnings, 0u);
}

// Nothing pauses between writes: back-to-back messages, except for the
// console line printed right after the reset.
TEST_F(Codec, WritesFollowEachOtherAtTheBusRate)
{
    ASSERT_EQ(WM8960_Init(), 0);
    const auto& w = codec().writes();
    ASSERT_EQ(w.size(), kSequence.size());
    const Time after_reset = w[1].time - w[0].time;
    EXPECT_GE(after_reset, kMessage + 26 * kChar);
    EXPECT_LE(after_reset, kMessage + 28 * kChar);
    for (size_t k = 2; k < w.size(); ++k) {
        const Time gap = w[k].time - w[k - 1].time;
        EXPECT_GE(gap, kMessage) << k;
        EXPECT_LT(gap, kMessage + 20 * kUs) << k;  // the driver's own register accesses
    }
}

// Comes first among the bases, so that the file is named before the board opens it.
struct WithTraceFile {
    std::string path = test_scratch::path("codec.trace");
};

class Traced : public WithTraceFile, public Codec {
protected:
    Traced() : Codec({"codec-trace=" + path}) {}
};

TEST_F(Traced, TraceListsEveryWriteWithItsTime)
{
    ASSERT_EQ(WM8960_Init(), 0);
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), kSequence.size());
    const auto& w = codec().writes();
    for (size_t k = 0; k < lines.size(); ++k) {
        double t = 0;
        unsigned reg = 0, value = 0;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "%lf R%u 0x%x", &t, &reg, &value), 3) << lines[k];
        EXPECT_EQ((Write{static_cast<uint8_t>(reg), static_cast<uint16_t>(value)}), kSequence[k]);
        EXPECT_NEAR(t, sim::to_seconds(w[k].time), 1e-9);
    }
}

TEST(CodecModel, ResetValuesAreTheDatasheetOnes)
{
    // A sample across the map, including the registers the start-up leaves alone.
    const std::vector<Write> expected = {
        {0, 0x097}, {5, 0x008},  {7, 0x00A},  {8, 0x1C0},  {10, 0x0FF}, {17, 0x07B}, {23, 0x1C0},
        {32, 0x100}, {34, 0x050}, {42, 0x040}, {48, 0x002}, {49, 0x037}, {55, 0x0E9}, {15, 0x000},
    };
    for (const Write& w : expected) {
        EXPECT_EQ(sim::Wm8960::reset_value(w.reg), w.value) << "R" << int(w.reg);
    }
}

class NoCodec : public Codec {
protected:
    NoCodec() : Codec({"codec-absent"}) {}
};

TEST_F(NoCodec, StartUpReportsTheRefusedAddressAndPrintsNothing)
{
    const Time t0 = now();
    EXPECT_EQ(WM8960_Init(), HAL_ERROR);
    // START, address with its NACK, STOP.
    EXPECT_GE(now() - t0, 11 * kBit);
    EXPECT_LT(now() - t0, 11 * kBit + 10 * kUs);
    EXPECT_EQ(console_, "");
    EXPECT_EQ(std::memcmp(WM8960_REG_VAL, kInitialShadow.data(), sizeof WM8960_REG_VAL), 0);
    EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF);
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
}

// A trace asked for is written even when the codec is not on the bus: an
// empty file says "nothing reached it", a missing one says nothing.
class NoCodecTraced : public WithTraceFile, public Codec {
protected:
    NoCodecTraced() : Codec({"codec-absent", "codec-trace=" + path}) {}
};

TEST_F(NoCodecTraced, TraceExistsAndStaysEmpty)
{
    EXPECT_EQ(WM8960_Init(), HAL_ERROR);
    std::ifstream in(path);
    ASSERT_TRUE(in.is_open()) << path;
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());
    EXPECT_TRUE(codec().writes().empty());
}

// The codec refuses a data byte from its Nth message on.
struct NackCase {
    const char* nack_after;
    uint8_t result;
    size_t taken;  // messages of the sequence the codec took
    std::string console;
};

void PrintTo(const NackCase& c, std::ostream* os) { *os << "from message " << c.nack_after; }

class CodecNacks : public Codec, public ::testing::WithParamInterface<NackCase> {
protected:
    CodecNacks() : Codec({std::string("codec-nack-after=") + GetParam().nack_after}) {}
};

TEST_P(CodecNacks, ResultConsoleRegistersAndShadowFollowWhatWasTaken)
{
    const NackCase& c = GetParam();
    EXPECT_EQ(WM8960_Init(), c.result);
    EXPECT_EQ(console_, c.console);
    EXPECT_EQ(written(), first(c.taken));
    for (unsigned r = 0; r < 56; ++r) {
        uint16_t shadow = kInitialShadow[r];
        for (size_t k = 0; k < c.taken; ++k) {
            if (kSequence[k].reg == r) shadow = kSequence[k].value;
        }
        EXPECT_EQ(WM8960_REG_VAL[r], shadow) << "R" << r;
    }
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
}

INSTANTIATE_TEST_SUITE_P(
    Sequence, CodecNacks,
    ::testing::Values(NackCase{"1", 1, 0, ""},
                      NackCase{"2", 3, 1, kResetLine + "Source set fail !!\r\nError code: 3\r\n"},
                      NackCase{"3", 2, 2, kResetLine + "Source set fail !!\r\nError code: 2\r\n"},
                      NackCase{"4", 1, 3, kResetLine + "Source set fail !!\r\nError code: 1\r\n"},
                      NackCase{"5", 0, 4, kResetLine},    // every write of step 4 refused
                      NackCase{"12", 0, 11, kResetLine},  // refused from the speaker set-up on
                      NackCase{"0", 0, 19, kResetLine}),  // never refuses
    [](const ::testing::TestParamInfo<NackCase>& info) {
        return std::string(info.param.nack_after) == "0" ? std::string("Never")
                                                         : std::string("FromMessage") + info.param.nack_after;
    });

// ---- Register writer -------------------------------------------------------------------

TEST_F(Codec, WriterPacksNineBitValuesAndShadowsAllSixteen)
{
    struct Case {
        uint8_t reg;
        uint16_t dat;
        Write on_bus;
    };
    const Case cases[] = {
        {15, 0x000, {15, 0x000}},
        {25, 0x1C0, {25, 0x1C0}},  // bit 8 travels in bit 0 of the first byte
        {7, 0x002, {7, 0x002}},
        {10, 0xFEFF, {10, 0x0FF}},  // bits 9 to 15 never reach the codec
        {55, 0x1FF, {55, 0x1FF}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WM8960_Write_Reg(c.reg, c.dat), HAL_OK);
        ASSERT_FALSE(codec().writes().empty());
        EXPECT_EQ((Write{codec().writes().back().reg, codec().writes().back().value}), c.on_bus);
        EXPECT_EQ(WM8960_REG_VAL[c.reg], c.dat);
    }
    // Beyond the map: refused before the bus, so no wrong register is hit.
    const size_t before = codec().writes().size();
    const uint32_t messages = codec().messages();
    EXPECT_EQ(WM8960_Write_Reg(56, 0x001), HAL_ERROR);
    EXPECT_EQ(WM8960_Write_Reg(0x9A, 0x001), HAL_ERROR);
    EXPECT_EQ(codec().writes().size(), before);
    EXPECT_EQ(codec().messages(), messages);
    EXPECT_EQ(persistent_.warnings, 0u);
}

TEST_F(Codec, RefusedWriteKeepsTheShadowEntry)
{
    codec().nack_from(1, 1);  // the value byte
    EXPECT_EQ(WM8960_Write_Reg(40, 0x17F), HAL_ERROR);
    EXPECT_EQ(WM8960_REG_VAL[40], kInitialShadow[40]);
    EXPECT_EQ(codec().reg(40), sim::Wm8960::reset_value(40));
    EXPECT_TRUE(codec().writes().empty());
}

// ---- Master transmit -------------------------------------------------------------------

TEST_F(Codec, BusyOrLockedHandleIsRefusedWithoutTouchingTheBus)
{
    struct Case {
        HAL_I2C_StateTypeDef state;
        HAL_LockTypeDef lock;
    };
    for (const Case& c : {Case{HAL_I2C_STATE_BUSY_TX, HAL_UNLOCKED}, Case{HAL_I2C_STATE_READY, HAL_LOCKED},
                          Case{HAL_I2C_STATE_RESET, HAL_UNLOCKED}}) {
        hi2c1.State = c.state;
        hi2c1.Lock = c.lock;
        const Time t0 = now();
        EXPECT_EQ(send(0x1E, 0x00), HAL_BUSY);
        EXPECT_LT(now() - t0, kBit);
        EXPECT_EQ(hi2c1.State, c.state);
        EXPECT_EQ(hi2c1.Lock, c.lock);
        EXPECT_EQ(codec().messages(), 0u);
        EXPECT_EQ(I2C1->ISR & I2C_ISR_BUSY, 0u);
    }
}

TEST_F(Codec, RefusalsEndWithTheBusFreeAndTheHandleReady)
{
    struct Case {
        const char* what;
        uint16_t address;
        uint32_t nack_message;  // 0: the codec takes everything
        unsigned nack_byte;
    };
    const Case cases[] = {
        {"address nobody answers", 0x50 << 1, 0, 0},
        {"first data byte", 0x34, 1, 0},
        {"last data byte, refused as the STOP goes out", 0x34, 1, 1},
    };
    size_t taken = 0;
    for (const Case& c : cases) {
        codec().nack_from(c.nack_message == 0 ? 0 : codec().messages() + 1, c.nack_byte);
        EXPECT_EQ(send(0x14, 0x7F, c.address), HAL_ERROR) << c.what;
        EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_AF) << c.what;
        EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY) << c.what;
        EXPECT_EQ(hi2c1.Lock, HAL_UNLOCKED) << c.what;
        EXPECT_EQ(I2C1->ISR & (I2C_ISR_BUSY | I2C_ISR_NACKF | I2C_ISR_STOPF), 0u) << c.what;
        EXPECT_NE(I2C1->ISR & I2C_ISR_TXE, 0u) << c.what;
        EXPECT_EQ(codec().writes().size(), taken) << c.what;
        // The next message goes through.
        codec().nack_from(0, 0);
        EXPECT_EQ(send(0x14, 0x7F), HAL_OK) << c.what;
        EXPECT_EQ(hi2c1.ErrorCode, HAL_I2C_ERROR_NONE) << c.what;
        ASSERT_EQ(codec().writes().size(), ++taken) << c.what;
        EXPECT_EQ(codec().writes().back().reg, 10);
        EXPECT_EQ(codec().writes().back().value, 0x7F);
    }
}

// Another party holds the bus. The busy wait is bounded at 25 ms and every
// later step at the caller's 10 ms, both counted from the call's start.
struct HoldCase {
    const char* what;
    Time hold_from;  // after the call's start
    Time hold_span;
    HAL_StatusTypeDef result;
    Time min_time, max_time;  // the call's duration
    bool taken;               // the codec took the register write
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.what; }

class BusHeld : public Codec, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(BusHeld, CallEndsWithinItsBoundsAndTheNextOneWorks)
{
    const HoldCase& c = GetParam();
    idle(3 * kMs + 500 * kUs);  // between two ticks
    const Time t0 = now();
    bus().hold_bus(t0 + c.hold_from, t0 + c.hold_from + c.hold_span);
    EXPECT_EQ(send(0x1E, 0x00), c.result);
    const Time took = now() - t0;
    EXPECT_GE(took, c.min_time);
    EXPECT_LE(took, c.max_time);
    EXPECT_EQ(!codec().writes().empty(), c.taken);
    EXPECT_EQ(hi2c1.State, HAL_I2C_STATE_READY);
    EXPECT_EQ(hi2c1.ErrorCode, c.result == HAL_TIMEOUT ? HAL_I2C_ERROR_TIMEOUT : HAL_I2C_ERROR_NONE);

    idle(c.hold_from + c.hold_span);  // the hold is over
    const size_t before = codec().writes().size();
    EXPECT_EQ(send(0x4A, 0x12), HAL_OK);
    ASSERT_EQ(codec().writes().size(), before + 1);
    EXPECT_EQ(codec().reg(37), 0x012);
    EXPECT_EQ(persistent_.warnings, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Transmit, BusHeld,
    ::testing::Values(
        HoldCase{"busy longer than the bus bound", 0, 40 * kMs, HAL_TIMEOUT, 25 * kMs, 27 * kMs, false},
        // Free after 20 ms: within the busy bound but past the caller's 10 ms.
        HoldCase{"busy past the caller's time-out", 0, 20 * kMs, HAL_TIMEOUT, 20 * kMs, 20 * kMs + 50 * kUs, false},
        HoldCase{"busy briefly", 0, 4 * kMs, HAL_OK, 4 * kMs + kMessage - kBit, 4 * kMs + kMessage + 20 * kUs, true},
        // SCL held mid-message: the message is cut and nothing is written.
        HoldCase{"held mid-message", 150 * kUs, 40 * kMs, HAL_TIMEOUT, 10 * kMs, 12 * kMs, false},
        // The first data byte ends when the hold does; the second and the STOP follow.
        HoldCase{"stretched mid-message", 150 * kUs, 5 * kMs, HAL_OK, 5150 * kUs + 10 * kBit,
                 5150 * kUs + 10 * kBit + 20 * kUs, true}),
    [](const ::testing::TestParamInfo<HoldCase>& info) { return board_test::case_name(info.param.what); });

TEST_F(Codec, MessageTakesItsBusTime)
{
    const Time t0 = now();
    EXPECT_EQ(send(0x0E, 0x02), HAL_OK);
    EXPECT_GE(now() - t0, kMessage);
    EXPECT_LT(now() - t0, kMessage + 10 * kUs);
    ASSERT_EQ(codec().writes().size(), 1u);
    // Committed with the second byte's acknowledge, one bit before the STOP ends.
    EXPECT_GE(codec().writes()[0].time - t0, kMessage - kBit);
}

}  // namespace
