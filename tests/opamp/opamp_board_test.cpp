// The OPAMP image on the virtual board: its transcript for each wiring of
// PA6, the DAC's ten levels and their wrap, the failure paths (calibration
// that never ends, a DMA transfer error), and the pacing of the lines in
// virtual time, read from the console log.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace {

using board_test::read_console_log;
using board_test::run_image;
using board_test::temp_path;

const std::string kBanner = "******** OPAMP Example ********\r\n";
// The DAC line of each level, in the order the loop applies them.
const std::vector<std::string> kDacLines = {"0.32", "0.40", "0.48", "0.56", "0.64",
                                            "0.81", "0.97", "1.13", "1.45", "1.61"};
// Twice each level, as the op-amp drives PC4.
const std::vector<std::string> kOpampLines = {"0.64", "0.81", "0.97", "1.13", "1.29",
                                              "1.61", "1.93", "2.26", "2.90", "3.22"};
constexpr int kPasses = 12;  // in 11.5 s: the eleventh and twelfth repeat the first two levels
const std::string kRun = "11.5s";

constexpr double kCharMs = 0.0868;
constexpr double kLinesMs = 42 * kCharMs;  // one pair of lines on the wire

struct Pass {
    std::string dac, adc;
};

std::string pair_text(const Pass& p) { return "DAC_Value = " + p.dac + "V \r\n" + "ADC_Value = " + p.adc + "V \r\n\r\n"; }

std::string transcript(const std::vector<Pass>& passes)
{
    std::string s = kBanner;
    for (const Pass& p : passes) {
        s += pair_text(p);
    }
    return s;
}

std::vector<Pass> passes_with(const std::vector<std::string>& adc)
{
    std::vector<Pass> v;
    for (int k = 0; k < kPasses; ++k) {
        v.push_back({kDacLines[k % kDacLines.size()], adc[k % adc.size()]});
    }
    return v;
}

struct WiringCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> adc;  // ADC line per pass (repeating)
};

class OpampWiring : public ::testing::TestWithParam<WiringCase> {};

TEST_P(OpampWiring, PrintsTheLevelSetAndTheVoltageOnPa6)
{
    const WiringCase& c = GetParam();
    std::vector<std::string> args = {"--for", kRun, "--strict"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_image("OPAMP", args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(board_test::board_warnings(r).empty()) << r.err;
    EXPECT_EQ(r.out, transcript(passes_with(c.adc)));
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, OpampWiring,
    ::testing::Values(
        WiringCase{"ToDacOutput", {"--analog", "PA6=PA4"}, kDacLines},
        WiringCase{"ToOpampOutput", {"--analog", "PA6=PC4"}, kOpampLines},
        WiringCase{"FixedVoltage", {"--analog", "PA6=1.2V"}, {"1.20"}},
        WiringCase{"AtTheRail", {"--analog", "PA6=3.3V"}, {"3.30"}},
        WiringCase{"AtGround", {"--analog", "PA6=0V"}, {"0.00"}},
        WiringCase{"Floating", {}, {"0.00"}},
        // The calibration never ends, so the ADC cannot be enabled and the
        // zero-filled buffer is all the loop ever sums.
        WiringCase{"CalibrationNeverEnds", {"--analog", "PA6=PA4", "--adc-cal-stuck"}, {"0.00"}},
        // A transfer error at 2 s stops the stream while level 2 (set after
        // the second pair, at about 1.34 s) is applied: the buffer keeps that
        // level's samples for ever after.
        WiringCase{"StreamStoppedByTransferError",
                   {"--analog", "PA6=PA4", "--dma-error-at", "0@2s"},
                   {"0.32", "0.40", "0.48", "0.48", "0.48", "0.48", "0.48", "0.48", "0.48", "0.48", "0.48",
                    "0.48"}}),
    [](const ::testing::TestParamInfo<WiringCase>& info) { return info.param.name; });

// A wiring the board cannot have stops the run before it starts: exit 2,
// one message that names --analog and quotes the wiring, nothing printed.
struct BadWiring {
    const char* name;
    std::vector<std::string> specs;  // each given as --analog SPEC
};
void PrintTo(const BadWiring& c, std::ostream* os) { *os << c.name; }

class OpampWiringOption : public ::testing::TestWithParam<BadWiring> {};

TEST_P(OpampWiringOption, IsRefusedBeforeTheRun)
{
    std::vector<std::string> args = {"--for", "0.5s", "--strict"};
    for (const auto& spec : GetParam().specs) {
        args.insert(args.end(), {"--analog", spec});
    }
    const auto r = run_image("OPAMP", args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_NE(r.err.find("--analog: "), std::string::npos) << r.err;
    for (const auto& spec : GetParam().specs) {
        EXPECT_NE(r.err.find("'" + spec + "'"), std::string::npos) << r.err;
    }
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, OpampWiringOption,
    ::testing::Values(BadWiring{"NoSource", {"PA6"}}, BadWiring{"EmptySource", {"PA6="}},
                      BadWiring{"PinWithoutConverter", {"PB0=PA4"}}, BadWiring{"NotAPin", {"X1=PA4"}},
                      BadWiring{"PinPastThePort", {"PA66=PA4"}}, BadWiring{"SourceDrivesNothing", {"PA6=PB0"}},
                      BadWiring{"SourceWords", {"PA6=abc"}}, BadWiring{"Millivolts", {"PA6=1.2mV"}},
                      BadWiring{"NotANumber", {"PA6=nanV"}}, BadWiring{"Infinite", {"PA6=inf"}},
                      BadWiring{"AboveTheRail", {"PA6=4.5V"}}, BadWiring{"JustAboveTheRail", {"PA6=3.31V"}},
                      BadWiring{"BelowGround", {"PA6=-0.1V"}}, BadWiring{"SamePinTwice", {"PA6=1V", "PA6=PA4"}}),
    [](const ::testing::TestParamInfo<BadWiring>& info) { return info.param.name; });

// The first pair follows the banner after the op-amp calibration (ten 3 ms
// waits), the ADC calibration and 301 ms; the pairs then come one wait plus
// their own 42 characters apart.
TEST(OpampTiming, PairsFollowTheBannerAndEachOtherInVirtualTime)
{
    const std::string log = temp_path("opamp_console.log");
    const auto r = run_image("OPAMP", {"--for", kRun, "--strict", "--analog", "PA6=PC4", "--console-log", log});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_console_log(log);
    ASSERT_EQ(bytes.size(), r.out.size());

    std::vector<double> pair_ms;  // when each "DAC_Value" line's first byte ended
    for (size_t at = r.out.find("DAC_Value"); at != std::string::npos; at = r.out.find("DAC_Value", at + 1)) {
        pair_ms.push_back(static_cast<double>(bytes[at].t_ns) / 1e6);
    }
    ASSERT_EQ(pair_ms.size(), static_cast<size_t>(kPasses));
    const double banner_end_ms = static_cast<double>(bytes[kBanner.size() - 1].t_ns) / 1e6;
    const double first_gap = pair_ms[0] - kCharMs - banner_end_ms;
    // Each 2 ms wait lasts 2 to 3 ms, and HAL_Delay(300) 300 to 301 ms.
    EXPECT_GE(first_gap, 300.0 + 20.0);
    EXPECT_LE(first_gap, 301.0 + 30.0 + 2.0);
    for (size_t k = 1; k < pair_ms.size(); ++k) {
        const double gap = pair_ms[k] - pair_ms[k - 1];
        EXPECT_GE(gap, 1000.0 + kLinesMs) << "pass " << k;
        EXPECT_LE(gap, 1001.0 + kLinesMs + 0.05) << "pass " << k;
    }
}

}  // namespace
