// The SAI image on the virtual board: the transcript of the start-up and of
// the passes over the clip, the codec failure paths, the pacing of the
// chunk lines in virtual time, and the audio the link carried, read back
// from the WAV file the board writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim_run.h"
#include "wav_file.h"

namespace {

using board_test::read_console_log;
using board_test::run_image;
using board_test::temp_path;
using sai_test::read_wav;

const std::string kBanner = "****** SAI Example ******\r\n";
const std::string kCodecUp = "WM8960 reset completed !!\r\nWM89060_Init complete !!\r\nWaveDataLength:1003324\r\n";
// A pass is the clip's whole data chunk: 1,003,324 bytes, 501,662 samples.
const std::string kPassStart = "DMA_MAX(Size/2): 65535\r\nAudioRemSize = 436127\r\n";
const std::string kPassRest =
    "AudioRemSize:370592\r\nAudioRemSize:305057\r\nAudioRemSize:239522\r\nAudioRemSize:173987\r\n"
    "AudioRemSize:108452\r\nAudioRemSize:42917\r\nAudioRemSize:0\r\nData transmission to complete.\r\n\r\n";

// 88 MHz / (7 x 256) frames/s, two slots each: one sample every 10.18 us.
constexpr double kSlotsPerS = 88e6 / (7.0 * 256.0) * 2.0;
constexpr uint32_t kChunk = 65535, kLastChunk = 42917, kPassSamples = 501662;
constexpr double kCharS = 10.0 / 115207.0;
// Two passes, and the first two lines of the third, in 10.5 s.
const std::string kRun = "10.5s";

double seconds(uint64_t ns) { return static_cast<double>(ns) / 1e9; }

struct StartCase {
    const char* name;
    std::vector<std::string> args;
    std::string transcript;
    bool plays;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class SaiStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(SaiStart, PrintsItsStartAndPlaysOnlyWithTheCodecUp)
{
    const StartCase& c = GetParam();
    const std::string wav = temp_path(std::string("sai_") + c.name + ".wav");
    std::vector<std::string> args = {"--for", kRun, "--strict", "--wav", wav};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_image("SAI", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(board_test::board_warnings(r).empty()) << r.err;
    EXPECT_EQ(r.out, c.transcript);

    const auto w = read_wav(wav);
    ASSERT_TRUE(w.valid) << w.problem;
    EXPECT_EQ(w.samples.empty(), !c.plays);
}

INSTANTIATE_TEST_SUITE_P(
    Codec, SaiStart,
    ::testing::Values(
        StartCase{"CodecUp", {}, kBanner + kCodecUp + kPassStart + kPassRest + kPassStart + kPassRest + kPassStart, true},
        StartCase{"NoCodec", {"--codec-absent"}, kBanner + "WM89060_Init fail ! Error code: 1\r\n", false},
        // Messages 2 to 4 are the three power writes: each refusal counts 1.
        StartCase{"PowerWritesRefused",
                  {"--codec-nack-after", "2"},
                  kBanner + "WM8960 reset completed !!\r\nSource set fail !!\r\nError code: 3\r\n" +
                      "WM89060_Init fail ! Error code: 3\r\n",
                  false},
        StartCase{"LastPowerWriteRefused",
                  {"--codec-nack-after", "4"},
                  kBanner + "WM8960 reset completed !!\r\nSource set fail !!\r\nError code: 1\r\n" +
                      "WM89060_Init fail ! Error code: 1\r\n",
                  false}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.name; });

// Each chunk line comes one transfer after the one before: 65,535 samples
// at the link's slot rate, the last one 42,888; a new pass starts after the
// completion line and main's next 1 ms wait.
TEST(SaiTiming, ChunkLinesFollowTheLinkRate)
{
    const std::string log = temp_path("sai_console.log");
    const auto r = run_image("SAI", {"--for", kRun, "--strict", "--console-log", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_console_log(log);
    ASSERT_EQ(bytes.size(), r.out.size());

    // When the first byte of each line from the pass lines went out.
    std::vector<double> starts;
    std::vector<std::string> lines;
    for (size_t at = r.out.find("DMA_MAX"); at < r.out.size();) {
        const size_t end = r.out.find("\r\n", at);
        lines.push_back(r.out.substr(at, end - at));
        starts.push_back(seconds(bytes[at].t_ns));
        at = end + 2;
        if (at < r.out.size() && r.out.compare(at, 2, "\r\n") == 0) {
            at += 2;  // the blank line after a pass
        }
    }
    ASSERT_EQ(lines.size(), 2u * 10u + 2u);
    const double tolerance = 0.15e-3;  // the FIFO's 8 samples and interrupt latency
    for (int pass = 0; pass < 2; ++pass) {
        const size_t first = pass * 10;
        // Lines 2..8 of a pass: transfers 1..7 of 65,535 samples ended.
        for (size_t k = first + 2; k <= first + 8; ++k) {
            const double expected = (k == first + 2 ? starts[first] : starts[k - 1]) + kChunk / kSlotsPerS;
            EXPECT_NEAR(starts[k], expected, tolerance) << lines[k];
        }
        EXPECT_EQ(lines[first + 9], "Data transmission to complete.");
        EXPECT_NEAR(starts[first + 9] - starts[first + 8], kLastChunk / kSlotsPerS, tolerance);
    }
    // The completion line (34 characters in the interrupt), then up to two
    // ticks of main's wait; the completion comes while the FIFO still holds
    // the region's last samples.
    const double pass_s = kPassSamples / kSlotsPerS;
    for (size_t next : {size_t{10}, size_t{20}}) {
        const double period = starts[next] - starts[next - 10];
        EXPECT_GE(period, pass_s + 34 * kCharS - tolerance) << next;
        EXPECT_LE(period, pass_s + 34 * kCharS + 2.2e-3 + tolerance) << next;
    }
}

// The link carries the data chunk from its first sample: the clip's left
// channel in slot 0, its right in slot 1; between passes it sends silence,
// and the next pass starts again in slot 0.
TEST(SaiAudio, WavHoldsTheStreamedRegionPassAfterPass)
{
    const auto clip = read_wav(SAI_CLIP_WAV);
    ASSERT_TRUE(clip.valid) << clip.problem;
    ASSERT_EQ(clip.samples.size(), 1003324u / 2u);
    const std::vector<int16_t>& region = clip.samples;
    ASSERT_EQ(region.size(), kPassSamples);

    const std::string path = temp_path("sai_audio.wav");
    const auto r = run_image("SAI", {"--for", kRun, "--strict", "--wav", path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto w = read_wav(path);
    ASSERT_TRUE(w.valid) << w.problem;
    EXPECT_EQ(w.channels, 2);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.rate, 49107u);
    ASSERT_GE(w.samples.size(), 2 * region.size());

    // The first frame on the link is the clip's frame 0, left sample in slot 0.
    EXPECT_EQ(w.samples[0], clip.samples[0]);
    EXPECT_EQ(w.samples[1], clip.samples[1]);

    size_t at = 0;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(at % 2, 0u) << "pass " << pass << " starts in slot 1";
        ASSERT_LE(at + region.size(), w.samples.size());
        EXPECT_TRUE(std::equal(region.begin(), region.end(), w.samples.begin() + at)) << "pass " << pass;
        at += region.size();
        // The dry spell: the completion line, main's wait, the next start.
        size_t silent = 0;
        while (at + silent < w.samples.size() && w.samples[at + silent] == 0) {
            ++silent;
        }
        const double gap_s = static_cast<double>(silent) / kSlotsPerS;
        if (pass == 0) {
            EXPECT_GE(gap_s, 34 * kCharS - 8 / kSlotsPerS) << silent;
            EXPECT_LE(gap_s, 34 * kCharS + 2.5e-3) << silent;
        }
        at += silent;
    }
}

// The WAV file holds everything the block sent up to the end of the run,
// also when the run ends in the middle of a transfer, where the model has
// not been looked at since the transfer began. How many slots went out
// follows from the link's slot rate and the time the block started: just
// before the first character of "DMA_MAX(Size/2)" was written, one
// character frame (86.8 us) before the console log time of that character.
// The code between the two takes under 2 us, so the count is known to a
// slot; a frame cut short by the end is completed with silence.
struct EndCase {
    const char* name;
    const char* run;
    double seconds;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SaiRunEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SaiRunEnd, WavHoldsEverySampleSentUpToTheEnd)
{
    const EndCase& c = GetParam();
    const auto clip = read_wav(SAI_CLIP_WAV);
    ASSERT_TRUE(clip.valid) << clip.problem;
    const std::string wav = temp_path(std::string("sai_end_") + c.name + ".wav");
    const std::string log = temp_path(std::string("sai_end_") + c.name + ".log");
    const auto r = run_image("SAI", {"--for", c.run, "--strict", "--wav", wav, "--console-log", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_console_log(log);
    ASSERT_EQ(bytes.size(), r.out.size());
    const size_t first_line = r.out.find("DMA_MAX");
    ASSERT_NE(first_line, std::string::npos);
    const double started_latest = seconds(bytes[first_line].t_ns) - kCharS;
    const double started_earliest = started_latest - 2e-6;
    const auto slots = [&](double started) { return static_cast<size_t>((c.seconds - started) * kSlotsPerS); };
    const auto whole_frames = [](size_t n) { return n + n % 2; };

    const auto w = read_wav(wav);
    ASSERT_TRUE(w.valid) << w.problem;
    EXPECT_EQ(w.rate, 49107u);
    ASSERT_GE(w.samples.size(), whole_frames(slots(started_latest)));
    ASSERT_LE(w.samples.size(), whole_frames(slots(started_earliest)));

    // Pass after pass, each followed by silence, up to the last sample: the
    // pass in progress at the end is there up to the end.
    size_t at = 0;
    int passes = 0;
    while (at < w.samples.size()) {
        const size_t n = std::min<size_t>(kPassSamples, w.samples.size() - at);
        // The very last sample may be the silence that completes a cut frame.
        const size_t compared = at + n == w.samples.size() && n < kPassSamples ? n - 1 : n;
        ASSERT_TRUE(std::equal(clip.samples.begin(), clip.samples.begin() + compared, w.samples.begin() + at))
            << "pass " << passes;
        ++passes;
        at += n;
        while (at < w.samples.size() && w.samples[at] == 0) {
            ++at;
        }
    }
    EXPECT_EQ(passes, static_cast<int>(c.seconds / 5.1) + 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, SaiRunEnd,
                         ::testing::Values(EndCase{"InTheFirstTransfer", "0.5s", 0.5},
                                           EndCase{"InTheThirdPass", "12s", 12.0}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// The generated clip has the layout the image relies on.
TEST(SaiAudio, ClipIsAStereoPcmWaveOf48kHz)
{
    const auto clip = read_wav(SAI_CLIP_WAV);
    ASSERT_TRUE(clip.valid) << clip.problem;
    EXPECT_EQ(clip.channels, 2);
    EXPECT_EQ(clip.rate, 48000u);
    EXPECT_EQ(clip.bits, 16);
    // The two channels differ: a sweep against a steady tone.
    size_t differing = 0;
    for (size_t k = 0; k + 1 < clip.samples.size(); k += 2) {
        differing += clip.samples[k] != clip.samples[k + 1];
    }
    EXPECT_GT(differing, clip.samples.size() / 4);
}

}  // namespace
