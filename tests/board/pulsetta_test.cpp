// The Pulsetta image on the virtual board: banner, PB6 square wave, faults.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "sim_run.h"

using namespace board_test;

namespace {

constexpr uint64_t kMsNs = 1000000;
constexpr uint64_t kFrameNs = 86800;  // 10 bits at 115207 baud
const std::string kBanner = "Tarvenne STM32H7 test program\r\n";

struct Trace {
    SimRun run;
    std::vector<ConsoleByte> console;
    std::vector<PinChange> pb6;
};

Trace run_pulsetta(const std::vector<std::string>& extra)
{
    Trace t;
    const std::string vcd = temp_path("pulsetta.vcd");
    const std::string log = temp_path("pulsetta.log");
    std::vector<std::string> args = {"--vcd", vcd, "--console-log", log, "--strict"};
    args.insert(args.end(), extra.begin(), extra.end());
    t.run = run_image("Pulsetta", args);
    t.console = read_console_log(log);
    t.pb6 = read_vcd(vcd)["PB6"];
    return t;
}

// Times of PB6's level changes after it became an output low.
std::vector<uint64_t> edges_after_setup(const std::vector<PinChange>& pb6)
{
    std::vector<uint64_t> edges;
    for (size_t k = 2; k < pb6.size(); ++k) {
        edges.push_back(pb6[k].t_ns);
    }
    return edges;
}

TEST(Pulsetta, PrintsTheBannerOnceAndNothingElse)
{
    const Trace t = run_pulsetta({"--for", "5"});
    EXPECT_EQ(t.run.exit_code, 0) << t.run.err;
    EXPECT_EQ(t.run.out, kBanner);
    EXPECT_TRUE(board_warnings(t.run).empty()) << t.run.err;
}

TEST(Pulsetta, Pb6IsLowFromGpioSetUpAndHighBeforeTheBannerLeaves)
{
    const Trace t = run_pulsetta({"--for", "1"});
    ASSERT_GE(t.pb6.size(), 3u);
    EXPECT_EQ(t.pb6[0].level, 'z');  // not an output out of reset
    EXPECT_EQ(t.pb6[1].level, '0');  // MX_GPIO_Init: low, never a high pulse first
    EXPECT_EQ(t.pb6[2].level, '1');  // first update interrupt, as the timer starts
    ASSERT_FALSE(t.console.empty());
    const uint64_t first_char_starts = t.console.front().t_ns - kFrameNs;
    EXPECT_LT(t.pb6[2].t_ns, first_char_starts);
}

TEST(Pulsetta, Pb6TogglesEvery500msFromTheTimer)
{
    const Trace t = run_pulsetta({"--for", "10.1"});
    const std::vector<uint64_t> edges = edges_after_setup(t.pb6);
    ASSERT_EQ(edges.size(), 21u);  // the first rising edge, then 20 toggles in 10 s
    // The first falling edge 500 ms after the start; the start is the first
    // rising edge plus the few accesses that enable the counter.
    EXPECT_GE(edges[1] - edges[0], 500 * kMsNs);
    EXPECT_LE(edges[1] - edges[0], 500 * kMsNs + 1000);
    for (size_t k = 2; k < edges.size(); ++k) {
        EXPECT_EQ(edges[k] - edges[k - 1], 500 * kMsNs) << "edge " << k;
    }
    for (size_t k = 1; k < t.pb6.size(); ++k) {
        EXPECT_NE(t.pb6[k].level, t.pb6[k - 1].level);
    }
}

TEST(Pulsetta, WithoutCrystalRunsOnTheInternalOscillator)
{
    const Trace t = run_pulsetta({"--for", "10", "--no-hse"});
    EXPECT_EQ(t.run.out, kBanner);
    // 115108 baud: 10 bits of 278 cycles at 32 MHz.
    ASSERT_GE(t.console.size(), 2u);
    EXPECT_GE(t.console[1].t_ns - t.console[0].t_ns, 86875u);
    EXPECT_LT(t.console[1].t_ns - t.console[0].t_ns, 90000u);
    const std::vector<uint64_t> edges = edges_after_setup(t.pb6);
    ASSERT_EQ(edges.size(), 4u);  // first update at start, then every 3.125 s
    for (size_t k = 2; k < edges.size(); ++k) {
        EXPECT_EQ(edges[k] - edges[k - 1], 3125 * kMsNs);
    }
    // The 100 ms crystal time-out comes before anything is printed.
    EXPECT_GT(t.console.front().t_ns, 100 * kMsNs);
}

struct StopCase {
    const char* name;
    std::vector<std::string> options;
    friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }
};

class Stops : public ::testing::TestWithParam<StopCase> {};

// A fault, or an enabled interrupt without a handler, stops the image for
// good: PB6 freezes and nothing more is printed.
TEST_P(Stops, ImageStopsForGood)
{
    std::vector<std::string> args = {"--for", "3"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const Trace t = run_pulsetta(args);
    EXPECT_EQ(t.run.exit_code, 0);
    EXPECT_EQ(t.run.out, kBanner);
    const std::vector<uint64_t> edges = edges_after_setup(t.pb6);
    ASSERT_FALSE(edges.empty());
    EXPECT_LT(edges.back(), 1200 * kMsNs);
    EXPECT_EQ(edges.size(), 3u);  // start, 0.5 s, 1.0 s
}

INSTANTIATE_TEST_SUITE_P(Pulsetta, Stops,
                         ::testing::Values(StopCase{"hard_fault", {"--fault-at", "1.2s"}},
                                           StopCase{"interrupt_without_handler", {"--irq-at", "1@1.2s"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pulsetta, RegulatorNeverReadyHoldsStartUpBeforeAnyOutput)
{
    const Trace t = run_pulsetta({"--for", "0.5", "--regulator-never-ready"});
    EXPECT_EQ(t.run.exit_code, 0);
    EXPECT_EQ(t.run.out, "");
    ASSERT_EQ(t.pb6.size(), 1u);
    EXPECT_EQ(t.pb6[0].level, 'z');
}

TEST(Pulsetta, SameScenarioGivesTheSameTraceByteForByte)
{
    auto files = [] {
        const std::string vcd = temp_path("det.vcd");
        const std::string log = temp_path("det.log");
        EXPECT_EQ(run_image("Pulsetta", {"--for", "2", "--strict", "--vcd", vcd, "--console-log", log}).exit_code, 0);
        std::ifstream a(vcd), b(log);
        std::stringstream ss;
        ss << a.rdbuf() << b.rdbuf();
        return ss.str();
    };
    const std::string first = files();
    EXPECT_GT(first.size(), 100u);
    EXPECT_EQ(first, files());
}

}  // namespace
