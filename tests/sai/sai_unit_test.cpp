// The SAI image's audio path in-process, against the SAI1, DMA1 and codec
// models: the block set-up and its master clock divider, the transmit
// call's refusals, and the chunking of a region into DMA transfers as the
// link carries them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "scratch.h"
#include "sim/sai.h"
#include "wav_file.h"

#include "WM8960.h"
#include "dma.h"
#include "gpio.h"
#include "i2c.h"
#include "main.h"
#include "sai.h"
#include "usart.h"
#include "wave_data.h"

namespace {

using sim::kMs;
using sim::Time;

constexpr double kSlotsPerS = 88e6 / (7.0 * 256.0) * 2.0;

std::string wav_path()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : name) {
        ch = (ch == '/') ? '_' : ch;
    }
    return test_scratch::dir() + "/" + name + ".wav";
}

// The image's start-up up to the SAI set-up, on a fresh board.
class AudioPath : public board_test::BoardFixture {
protected:
    explicit AudioPath(const sim::Persistent& carried = {}) : BoardFixture({"wav=" + wav_path()}, carried)
    {
        hsai_BlockB1 = {};
        hdma_sai1_b = {};
        huart1 = {};
        uwTick = 0;
        XferCplt = 0;
        AudioRemSize = 0;
        // The module's count of set-up blocks outlives a board when several
        // tests share a process; the first test's hook switched the clock on.
        __HAL_RCC_SAI1_CLK_ENABLE();
        image_setup(MX_SAI1_Init);
        console_.clear();
    }
    ~AudioPath() override { CLEAR_BIT(DMA1_Stream0->CR, DMA_SxCR_EN); }

    sim::Sai1& sai() { return *board().model<sim::Sai1>("SAI1"); }

    // Idles in 1 ms steps until the completion flag is up or `limit` passed.
    bool wait_for_completion(Time limit)
    {
        const Time until = now() + limit;
        while (XferCplt != 1 && now() < until) {
            idle(kMs);
        }
        return XferCplt == 1;
    }

    // What the link sent so far, after the FIFO has played out.
    std::vector<int16_t> sent()
    {
        idle(2 * kMs);
        (void)sai().slots_sent();
        const auto w = sai_test::read_wav(wav_path());
        EXPECT_TRUE(w.valid) << w.problem;
        return w.samples;
    }
};

TEST_F(AudioPath, SetUpProgramsAnI2sMasterTransmitterAt49107FramesPerSecond)
{
    EXPECT_EQ(hsai_BlockB1.State, HAL_SAI_STATE_READY);
    EXPECT_EQ(hsai_BlockB1.Init.Mckdiv, 7u);
    // Master TX, 16-bit, strobing bit clear, outputs driven, divider 7; not enabled.
    EXPECT_EQ(SAI1_Block_B->CR1, 0x00702080u);
    EXPECT_EQ(SAI1_Block_B->CR2, 0x1u);
    // 32-bit frame, sync active 16 bits, channel identification, one bit early.
    EXPECT_EQ(SAI1_Block_B->FRCR, 0x00050F1Fu);
    EXPECT_EQ(SAI1_Block_B->SLOTR, 0x00030140u);
    EXPECT_EQ(hsai_BlockB1.hdmatx, &hdma_sai1_b);
    EXPECT_EQ(hsai_BlockB1.hdmarx, &hdma_sai1_b);
    EXPECT_EQ(hdma_sai1_b.Parent, &hsai_BlockB1);
    EXPECT_NEAR(sai().frame_rate_hz(), 49107.14, 0.01);
}

struct DividerCase {
    uint32_t frequency;
    uint32_t no_divider;
    uint32_t oversampling;
    uint32_t expected;
};

// tmp = kernel x 10 / (rate x 256 or x 512 or x frame length); tenths above .8 round up.
TEST_F(AudioPath, MasterClockDividerFollowsTheKernelClock)
{
    const DividerCase cases[] = {
        {44100, SAI_MASTERDIVIDER_ENABLE, SAI_MCK_OVERSAMPLING_DISABLE, 7},   // tmp 77
        {48000, SAI_MASTERDIVIDER_ENABLE, SAI_MCK_OVERSAMPLING_DISABLE, 7},   // tmp 71
        {8000, SAI_MASTERDIVIDER_ENABLE, SAI_MCK_OVERSAMPLING_DISABLE, 43},   // tmp 429: rounds up
        {96000, SAI_MASTERDIVIDER_ENABLE, SAI_MCK_OVERSAMPLING_DISABLE, 3},   // tmp 35
        {44100, SAI_MASTERDIVIDER_ENABLE, SAI_MCK_OVERSAMPLING_ENABLE, 3},    // tmp 38
        {44100, SAI_MASTERDIVIDER_DISABLE, SAI_MCK_OVERSAMPLING_DISABLE, 62}, // tmp 623, 32-bit frame
    };
    for (const DividerCase& c : cases) {
        SAI_HandleTypeDef h = hsai_BlockB1;
        h.Init.AudioFrequency = c.frequency;
        h.Init.NoDivider = c.no_divider;
        h.Init.MckOverSampling = c.oversampling;
        EXPECT_EQ(HAL_SAI_MckDivider(&h, 88000000), c.expected) << c.frequency << " " << c.no_divider;
    }
    EXPECT_EQ(HAL_RCCEx_GetPeriphCLKFreq(RCC_PERIPHCLK_SAI1), 88000000u);
}

TEST_F(AudioPath, TransmitRefusesNothingToSendAndABusyHandle)
{
    static uint16_t buf[64] = {};
    EXPECT_EQ(HAL_SAI_Transmit_DMA(&hsai_BlockB1, nullptr, 4), HAL_ERROR);
    EXPECT_EQ(HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(buf), 0), HAL_ERROR);
    EXPECT_EQ(HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(buf), 64), HAL_OK);
    EXPECT_EQ(hsai_BlockB1.State, HAL_SAI_STATE_BUSY_TX);
    EXPECT_NE(SAI1_Block_B->CR1 & SAI_xCR1_SAIEN, 0u);
    EXPECT_EQ(HAL_SAI_Transmit_DMA(&hsai_BlockB1, reinterpret_cast<uint8_t*>(buf), 64), HAL_BUSY);
    idle(2 * kMs);
    EXPECT_EQ(hsai_BlockB1.State, HAL_SAI_STATE_READY);
    EXPECT_EQ(hdma_sai1_b.State, HAL_DMA_STATE_READY);
    // The block stays enabled between transfers.
    EXPECT_NE(SAI1_Block_B->CR1 & SAI_xCR1_SAIEN, 0u);
}

struct ChunkCase {
    const char* name;
    uint32_t bytes;                   // region size handed to AUDIO_Play
    bool clip;                        // the built-in clip's region rather than a counting buffer
    std::vector<uint32_t> transfers;  // samples per DMA transfer
    std::string console;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

std::string lines_for(const std::vector<uint32_t>& transfers, uint32_t total)
{
    char line[64];
    uint32_t rem = total - transfers[0];
    std::snprintf(line, sizeof line, "DMA_MAX(Size/2): %u\r\nAudioRemSize = %u\r\n", transfers[0], rem);
    std::string s = line;
    for (size_t k = 1; k < transfers.size(); ++k) {
        rem -= transfers[k];
        std::snprintf(line, sizeof line, "AudioRemSize:%u\r\n", rem);
        s += line;
    }
    return s + "Data transmission to complete.\r\n\r\n";
}

class Chunking : public AudioPath, public ::testing::WithParamInterface<ChunkCase> {};

uint16_t g_counting[65536 + 8];

TEST_P(Chunking, TransfersCoverTheRegionWithoutGapOrOverlap)
{
    const ChunkCase& c = GetParam();
    uint16_t* region = nullptr;
    if (c.clip) {
        region = const_cast<uint16_t*>(&WaveData[WAVE_DATA_CHUNK_OFFSET / 2]);
    } else {
        for (uint32_t k = 0; k < sizeof g_counting / 2; ++k) {
            g_counting[k] = static_cast<uint16_t>(1000 + 3 * k);  // never 0, the link's silence
        }
        region = g_counting;
    }
    uint32_t total = 0;
    for (uint32_t n : c.transfers) {
        total += n;
    }
    const Time started = now();
    EXPECT_EQ(AUDIO_Play(region, c.bytes), HAL_OK);
    ASSERT_TRUE(wait_for_completion(6000 * kMs));
    EXPECT_EQ(AudioRemSize, 0u);
    EXPECT_EQ(CurrentPos, region + total);
    EXPECT_EQ(console_, c.console.empty() ? lines_for(c.transfers, total) : c.console);
    // The region plays at the link's rate, within a few milliseconds of printing.
    const double played_s = sim::to_seconds(now() - started);
    EXPECT_GE(played_s, total / kSlotsPerS);
    EXPECT_LE(played_s, total / kSlotsPerS + 0.001 * (4 + 3 * c.transfers.size()));

    const std::vector<int16_t> out = sent();
    ASSERT_GE(out.size(), total);
    for (uint32_t k = 0; k < total; ++k) {
        ASSERT_EQ(static_cast<uint16_t>(out[k]), region[k]) << "sample " << k;
    }
    for (size_t k = total; k < out.size(); ++k) {
        ASSERT_EQ(out[k], 0) << "sample " << k << " after the region";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Regions, Chunking,
    ::testing::Values(
        // The transfer completes as soon as the DMA has filled the FIFO,
        // before AUDIO_Play prints: the completion line comes first.
        ChunkCase{"OneSample", 2, false, {1},
                  "Data transmission to complete.\r\n\r\nDMA_MAX(Size/2): 1\r\nAudioRemSize = 0\r\n"},
        ChunkCase{"OddByteNotSent", 5, false, {2},
                  "Data transmission to complete.\r\n\r\nDMA_MAX(Size/2): 2\r\nAudioRemSize = 0\r\n"},
        ChunkCase{"OneFullTransfer", 131070, false, {65535}, ""},
        ChunkCase{"OneSampleOver", 131072, false, {65535, 1}, ""},
        ChunkCase{"BuiltInClip", 1003324, true, {65535, 65535, 65535, 65535, 65535, 65535, 65535, 42917}, ""}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

// The end of a boot, by the run's end or by a reset, puts every slot the
// block has sent into the WAV file, although the model is not looked at
// during a transfer: here 0.3 s into a transfer of 65,535 samples. A frame
// cut short is completed with silence.
struct BootEndCase {
    const char* name;
    sim::BootEnd end;
    bool mid_frame;  // the end comes after slot 0 of a frame has gone out
};

void PrintTo(const BootEndCase& c, std::ostream* os) { *os << c.name; }

class BootEnds : public AudioPath, public ::testing::WithParamInterface<BootEndCase> {};

TEST_P(BootEnds, WavHoldsEverySlotSentUpToTheEnd)
{
    for (uint32_t k = 0; k < sizeof g_counting / 2; ++k) {
        g_counting[k] = static_cast<uint16_t>(1000 + 3 * k);
    }
    ASSERT_EQ(AUDIO_Play(g_counting, 131072), HAL_OK);
    // Slots are 10.18 us apart: one more slot gone out cuts a frame short.
    idle(300 * kMs + (GetParam().mid_frame ? 47 : 37) * sim::kUs);
    if (GetParam().end == sim::BootEnd::Reset) {
        SCB->AIRCR = 0x05FA0000 | SCB_AIRCR_SYSRESETREQ_Msk;
    } else {
        board().set_end_time(now() + 1 * sim::kUs);
        idle(kMs);
    }
    ASSERT_FALSE(ends_.empty());
    EXPECT_EQ(ends_.front(), GetParam().end);

    const auto w = sai_test::read_wav(wav_path());  // before anything looks at the block again
    ASSERT_TRUE(w.valid) << w.problem;
    const uint64_t slots = sai().slots_sent();
    ASSERT_GT(slots, 29000u);
    EXPECT_EQ(slots % 2 != 0, GetParam().mid_frame);
    EXPECT_EQ(w.samples.size(), slots + slots % 2);
    for (uint64_t k = 0; k < std::min<uint64_t>(slots, w.samples.size()); ++k) {
        ASSERT_EQ(static_cast<uint16_t>(w.samples[k]), g_counting[k]) << "sample " << k;
    }
    if (slots % 2 != 0 && w.samples.size() > slots) {
        EXPECT_EQ(w.samples.back(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, BootEnds,
                         ::testing::Values(BootEndCase{"RunEnds", sim::BootEnd::TimeUp, false},
                                           BootEndCase{"RunEndsMidFrame", sim::BootEnd::TimeUp, true},
                                           BootEndCase{"Reset", sim::BootEnd::Reset, false},
                                           BootEndCase{"ResetMidFrame", sim::BootEnd::Reset, true}),
                         [](const ::testing::TestParamInfo<BootEndCase>& i) { return std::string(i.param.name); });

// A WAV file states its sizes in 32 bits: the RIFF size, 36 header bytes
// plus the data, must fit, so the data stops at the last whole frame below
// 4 GiB - 36, 4,294,967,256 bytes. A later boot carries on a file that an
// earlier one (here a sparse file) has filled up to a few frames short of
// that: the capture stops at the limit with one warning, and the file stays
// a valid WAV of whole frames whose last frames are the first ones sent.
constexpr uint64_t kWavDataLimit = 4294967256u;
constexpr uint64_t kRoomFrames = 1000;

sim::Persistent later_boot_of_a_nearly_full_wav()
{
    const std::string path = wav_path();
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    const uint32_t rate = 49107;
    const uint64_t data = kWavDataLimit - 4 * kRoomFrames;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<uint8_t>((36 + data) >> (8 * i));
        h[24 + i] = static_cast<uint8_t>(rate >> (8 * i));
        h[28 + i] = static_cast<uint8_t>((rate * 4) >> (8 * i));
        h[40 + i] = static_cast<uint8_t>(data >> (8 * i));
    }
    h[32] = 4;
    h[34] = 16;
    std::memcpy(h + 36, "data", 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        std::fwrite(h, 1, sizeof h, f);
        std::fclose(f);
    }
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + data)), 0);
    sim::Persistent carried;
    carried.boots = 1;
    return carried;
}

class FullWav : public AudioPath {
protected:
    FullWav() : AudioPath(later_boot_of_a_nearly_full_wav()) {}
    ~FullWav() override { std::remove(wav_path().c_str()); }

    static uint32_t le32_at(const std::string& path, off_t at)
    {
        uint8_t b[4] = {};
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f != nullptr) {
            std::fseek(f, at, SEEK_SET);
            EXPECT_EQ(std::fread(b, 1, 4, f), 4u);
            std::fclose(f);
        }
        return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24);
    }
};

TEST_F(FullWav, CaptureStopsAtTheLastWholeFrameTheHeaderCanState)
{
    for (uint32_t k = 0; k < sizeof g_counting / 2; ++k) {
        g_counting[k] = static_cast<uint16_t>(1000 + 3 * k);
    }
    ASSERT_EQ(AUDIO_Play(g_counting, 131072), HAL_OK);
    idle(100 * kMs);  // some 4,900 frames, more than the room left
    (void)sai().slots_sent();
    EXPECT_EQ(persistent_.warnings, 1u);
    struct stat st = {};
    ASSERT_EQ(stat(wav_path().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 44 + kWavDataLimit);
    EXPECT_EQ(le32_at(wav_path(), 4), 36 + kWavDataLimit);  // 0xFFFFFFFC
    EXPECT_EQ(le32_at(wav_path(), 40), kWavDataLimit);
    // The frames that fitted are the first ones this boot sent, whole.
    for (uint64_t k = 0; k < 2 * kRoomFrames; k += 2) {
        const uint32_t frame = le32_at(wav_path(), static_cast<off_t>(44 + kWavDataLimit - 4 * kRoomFrames + 2 * k));
        ASSERT_EQ(frame, g_counting[k] | (uint32_t{g_counting[k + 1]} << 16)) << "frame " << k / 2;
    }

    // The end of the boot adds nothing, and says nothing more.
    idle(100 * kMs);
    board().set_end_time(now() + sim::kUs);
    idle(kMs);
    ASSERT_EQ(stat(wav_path().c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 44 + kWavDataLimit);
    EXPECT_EQ(le32_at(wav_path(), 40), kWavDataLimit);
    EXPECT_EQ(persistent_.warnings, 1u);
}

// Less than one sample, or a start past the end: the platform refuses the
// empty transfer, nothing plays and no completion ever comes.
TEST_F(AudioPath, RegionBelowOneSampleStartsNothing)
{
    EXPECT_EQ(AUDIO_Play(g_counting, 1), HAL_ERROR);
    EXPECT_EQ(AudioFlashPlay(g_counting, 59, 58), 0u);
    // A start past the end: nothing, not the wrapped-round difference.
    EXPECT_EQ(AudioFlashPlay(g_counting, 58, 60), 0u);
    EXPECT_FALSE(wait_for_completion(100 * kMs));
    std::string expected;
    for (int k = 0; k < 3; ++k) {
        expected += "DMA_MAX(Size/2): 0\r\nAudioRemSize = 0\r\n";
    }
    EXPECT_EQ(console_, expected);
    EXPECT_EQ(SAI1_Block_B->CR1 & SAI_xCR1_SAIEN, 0u);
    EXPECT_TRUE(sent().empty());
}

}  // namespace

// Block B's pins on alternate function 5 (SPI, not SAI1): the slots go out
// of the block and the transfer completes, but nothing reaches the codec or
// the WAV, and the board says so once per pin.
struct SaiPinCase {
    const char* name;
    uint32_t pins;  // of port F, put on alternate function 5
    const char* warning;
};

class SaiPinsOff : public AudioPath, public ::testing::WithParamInterface<SaiPinCase> {};

TEST_P(SaiPinsOff, SlotsGoOutButNothingHearsThem)
{
    for (uint32_t pin = 6; pin <= 9; ++pin) {
        if (GetParam().pins & (1u << pin)) {
            const uint32_t shift = 4 * (pin % 8);
            GPIOF->AFR[pin / 8] = (GPIOF->AFR[pin / 8] & ~(0xFU << shift)) | (5U << shift);
        }
    }
    for (uint32_t k = 0; k < 4096; ++k) {
        g_counting[k] = static_cast<uint16_t>(1000 + 3 * k);
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(AUDIO_Play(g_counting, 8192), HAL_OK);
    EXPECT_TRUE(wait_for_completion(200 * kMs)) << "the block does not know what is on its pins";
    const std::vector<int16_t> heard = sent();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GT(sai().slots_sent(), 4000u);
    EXPECT_TRUE(heard.empty()) << heard.size() << " samples reached the WAV";
    EXPECT_NE(err.find(GetParam().warning), std::string::npos) << err;
    EXPECT_EQ(err.find(GetParam().warning), err.rfind(GetParam().warning)) << "once:\n" << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaiPinsOff,
    ::testing::Values(SaiPinCase{"AllOnAf5", 0xFu << 6, "SAI1: PF6 (SD_B) is not alternate function 6: the codec hears nothing"},
                      SaiPinCase{"FrameSyncOnAf5", 1u << 9, "SAI1: PF9 (FS_B) is not alternate function 6"},
                      SaiPinCase{"BitClockOnAf5", 1u << 8, "SAI1: PF8 (SCK_B) is not alternate function 6"}),
    [](const ::testing::TestParamInfo<SaiPinCase>& i) { return std::string(i.param.name); });
