// The WWDG image on the virtual board: normal running, the interrupt held
// off, a fault, a stalled main loop. What the watchdog did is read from its
// trace, what the image printed from the console log; all times are virtual.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_run.h"

namespace {

using board_test::read_console_log;
using board_test::run_image;
using board_test::temp_path;

const std::string kBanner = "****** WDG Example ******\r\n";
const std::string kLoopLine = " www.tarvenne.com !!!\n\r";

// The watchdog's figures at the 100 MHz APB3 clock, in ms, given to 10 us.
constexpr double kTick = 0.32768;
constexpr double kToEarlyWakeup = 20.64;
constexpr double kToReset = 20.97;
constexpr double kRounding = 0.005;
constexpr double kCharTime = 0.0868;  // one console character at 115200 baud

struct TraceEvent {
    double t_ms;
    std::string kind;  // start, reload, early-wakeup, reset-timeout, reset-window
    unsigned counter;
    std::string time_text;  // exact, to be handed back as an option
};

std::vector<TraceEvent> read_trace(const std::string& path)
{
    std::vector<TraceEvent> events;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        TraceEvent e{};
        ss >> e.time_text >> e.kind >> std::hex >> e.counter;
        if (ss) {
            e.t_ms = std::stod(e.time_text) * 1000.0;
            events.push_back(e);
        }
    }
    return events;
}

std::vector<TraceEvent> only(const std::vector<TraceEvent>& events, const std::string& kind)
{
    std::vector<TraceEvent> v;
    for (const auto& e : events) {
        if (e.kind == kind) {
            v.push_back(e);
        }
    }
    return v;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// The console output is nothing but banners and whole loop lines, each
// banner followed by loop lines only (a reset may cut the last line short).
void expect_only_banners_and_lines(const std::string& out)
{
    size_t at = 0;
    while (at < out.size()) {
        if (out.compare(at, kBanner.size(), kBanner) == 0) {
            at += kBanner.size();
        } else if (out.compare(at, kLoopLine.size(), kLoopLine) == 0) {
            at += kLoopLine.size();
        } else {
            const size_t next = out.find(kBanner, at);
            ASSERT_NE(next, std::string::npos) << "unexpected console text at byte " << at;
            EXPECT_EQ(kLoopLine.compare(0, next - at, out, at, next - at), 0) << "a cut line at byte " << at;
            at = next;
        }
    }
}

struct ImageRun {
    board_test::SimRun sim;
    std::vector<TraceEvent> trace;
    std::vector<board_test::ConsoleByte> console;
};

ImageRun run_wwdg(const std::string& duration, std::vector<std::string> scenario)
{
    const std::string trace = temp_path("wwdg.trace");
    const std::string log = temp_path("console.log");
    std::vector<std::string> args = {"--for", duration, "--strict", "--wwdg-trace", trace, "--console-log", log};
    args.insert(args.end(), scenario.begin(), scenario.end());
    ImageRun r;
    r.sim = run_image("WWDG", args);
    r.trace = read_trace(trace);
    r.console = read_console_log(log);
    return r;
}

void expect_clean(const ImageRun& r)
{
    EXPECT_EQ(r.sim.exit_code, 0) << r.sim.err;
    EXPECT_TRUE(board_test::board_warnings(r.sim).empty()) << r.sim.err;
}

// Every reset in the trace comes one count after an unserved early wakeup,
// 20.97 ms after the last reload (or the start, in a boot that never
// reloaded), and each is followed by a new start.
void expect_resets_on_timeout(const std::vector<TraceEvent>& trace)
{
    double last_load = -1;
    for (size_t i = 0; i < trace.size(); ++i) {
        const TraceEvent& e = trace[i];
        if (e.kind == "start" || e.kind == "reload") {
            last_load = e.t_ms;
        } else if (e.kind == "reset-timeout") {
            SCOPED_TRACE("reset at " + e.time_text);
            ASSERT_GE(last_load, 0);
            EXPECT_NEAR(e.t_ms - last_load, kToReset, kRounding);
            ASSERT_GE(i, 1u);
            EXPECT_EQ(trace[i - 1].kind, "early-wakeup");
            EXPECT_NEAR(e.t_ms - trace[i - 1].t_ms, kTick, 1e-6);
            ASSERT_LT(i + 1, trace.size());
            EXPECT_EQ(trace[i + 1].kind, "start");
            last_load = -1;
        }
    }
    EXPECT_TRUE(only(trace, "reset-window").empty());
}

// Reloads in a span free of resets: each from the interrupt a few
// microseconds after its early wakeup (at most a tick handler in between),
// so one every 20.64 ms plus that latency, far inside the one count left.
void expect_steady_reloads(const std::vector<TraceEvent>& trace, double from_ms, double to_ms)
{
    constexpr double kMaxLatency = 0.01;
    double previous = -1;
    for (size_t i = 1; i < trace.size(); ++i) {
        const TraceEvent& e = trace[i];
        if (e.kind != "reload" || e.t_ms < from_ms || e.t_ms > to_ms) {
            continue;
        }
        SCOPED_TRACE("reload at " + e.time_text);
        EXPECT_EQ(e.counter, 0x40u);
        EXPECT_EQ(trace[i - 1].kind, "early-wakeup");
        EXPECT_LT(e.t_ms - trace[i - 1].t_ms, kMaxLatency);
        if (previous >= 0) {
            EXPECT_GE(e.t_ms - previous, kToEarlyWakeup - kRounding);
            EXPECT_LT(e.t_ms - previous, kToEarlyWakeup + kMaxLatency);
        }
        previous = e.t_ms;
    }
}

TEST(WwdgBoard, NormalRunningPrintsBannerOnceAndReloadsFromTheInterrupt)
{
    const ImageRun r = run_wwdg("10s", {});
    expect_clean(r);
    EXPECT_EQ(r.sim.out.rfind(kBanner, 0), 0u) << "starts with the banner";
    EXPECT_EQ(count_of(r.sim.out, kBanner), 1u) << "no reset";
    EXPECT_EQ(r.sim.out.size(), kBanner.size() + 10 * kLoopLine.size());
    expect_only_banners_and_lines(r.sim.out);

    // A loop line a little more than once a second: its print time plus
    // 1000 to 1001 ms of waiting.
    std::vector<double> line_starts;
    for (size_t i = 0; i + 1 < r.console.size(); ++i) {
        if ((r.console[i].byte == '\r' || r.console[i].byte == '\n') && r.console[i + 1].byte == ' ') {
            line_starts.push_back(r.console[i + 1].t_ns / 1e6);
        }
    }
    ASSERT_EQ(line_starts.size(), 10u);
    const double print_time = kLoopLine.size() * kCharTime;
    for (size_t i = 1; i < line_starts.size(); ++i) {
        EXPECT_GE(line_starts[i] - line_starts[i - 1], 1000.0 + print_time - kCharTime);
        EXPECT_LE(line_starts[i] - line_starts[i - 1], 1001.0 + print_time + kCharTime);
    }

    ASSERT_EQ(only(r.trace, "start").size(), 1u);
    EXPECT_TRUE(only(r.trace, "reset-timeout").empty());
    EXPECT_TRUE(only(r.trace, "reset-window").empty());
    const double start = only(r.trace, "start").front().t_ms;
    const auto reloads = only(r.trace, "reload");
    ASSERT_FALSE(reloads.empty());
    EXPECT_NEAR(reloads.front().t_ms - start, kToEarlyWakeup, kRounding) << "the first reload";
    expect_steady_reloads(r.trace, 0, 10000);
    // About 48 a second.
    const double per_second = (reloads.size() - 1) * 1000.0 / (reloads.back().t_ms - reloads.front().t_ms);
    EXPECT_NEAR(per_second, 48.4, 0.1);
}

// Long enough for the early wakeup to fall on every phase of the main
// loop's tick polls and console writes: the interrupt is always served.
TEST(WwdgBoard, LongRunNeverResets)
{
    const ImageRun r = run_wwdg("300s", {});
    expect_clean(r);
    EXPECT_EQ(count_of(r.sim.out, kBanner), 1u);
    EXPECT_EQ(only(r.trace, "start").size(), 1u);
    EXPECT_TRUE(only(r.trace, "reset-timeout").empty());
    expect_steady_reloads(r.trace, 0, 300000);
}

// Holding the interrupt off: up to one count after the early wakeup, less
// the handler's own run, is tolerated; 20.97 ms or more, wherever it begins
// in the cycle, always ends in a reset and the banner comes again.
TEST(WwdgBoard, InterruptHeldOff)
{
    const ImageRun base = run_wwdg("1.2s", {});
    expect_clean(base);
    std::string wakeup;  // an early wakeup in steady running, exactly as traced
    double wakeup_ms = 0;
    for (const auto& e : only(base.trace, "early-wakeup")) {
        if (e.t_ms > 1000) {
            wakeup = e.time_text;
            wakeup_ms = e.t_ms;
            break;
        }
    }
    ASSERT_FALSE(wakeup.empty());
    auto after_wakeup = [&](double ms) {
        char text[40];
        std::snprintf(text, sizeof text, "%.9fs", (wakeup_ms + ms) / 1000.0);
        return std::string(text);
    };

    struct Case {
        std::string start;
        std::string span;
        bool resets;
    };
    const Case cases[] = {
        {wakeup + "s", "322.68us", false},       // one count less 5 us for the handler
        {after_wakeup(-0.1), "420us", false},    // begins before: still 322 us after the wakeup
        {after_wakeup(-10.0), "10.2ms", false},  // mostly outside the reload's one count
        {wakeup + "s", "327.68us", true},        // the whole count: nothing left for the handler
        {wakeup + "s", "20.97ms", true},
        {after_wakeup(0.5), "20.97ms", true},
        {after_wakeup(10.3), "20.97ms", true},
        {after_wakeup(20.6), "20.97ms", true},   // just before the next wakeup
        {after_wakeup(3.0), "100ms", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("held from " + c.start + " for " + c.span);
        const ImageRun r = run_wwdg("1.5s", {"--hold-irq", "0@" + c.start + "+" + c.span});
        expect_clean(r);
        expect_only_banners_and_lines(r.sim.out);
        const size_t resets = only(r.trace, "reset-timeout").size();
        if (!c.resets) {
            EXPECT_EQ(resets, 0u);
            EXPECT_EQ(count_of(r.sim.out, kBanner), 1u);
            continue;
        }
        EXPECT_GE(resets, 1u);
        EXPECT_EQ(count_of(r.sim.out, kBanner), resets + 1) << "the banner again after each reset";
        expect_resets_on_timeout(r.trace);
        // Once the hold is over, the image runs on normally.
        const double last_reset = only(r.trace, "reset-timeout").back().t_ms;
        expect_steady_reloads(r.trace, last_reset, 1500);
        EXPECT_GE(only(r.trace, "reload").back().t_ms, 1500 - kToEarlyWakeup - kTick);
    }
}

// A fault handler's endless loop keeps the interrupt from being served: the
// watchdog resets about 21 ms after the last reload and the image starts again.
TEST(WwdgBoard, FaultEndsInWatchdogReset)
{
    const ImageRun base = run_wwdg("2.2s", {});
    expect_clean(base);
    // A fault while the main loop waits, one while it prints, one just
    // after a reload.
    std::string printing;
    for (size_t i = 1; i < base.console.size(); ++i) {
        if (base.console[i].t_ns > 2000000000ULL && base.console[i - 1].byte == '\r') {
            char text[40];  // 1 us after a line's first byte has gone out
            std::snprintf(text, sizeof text, "%.9fs", (base.console[i].t_ns + 1000) / 1e9);
            printing = text;
            break;
        }
    }
    std::string after_reload;
    for (const auto& e : only(base.trace, "reload")) {
        if (e.t_ms > 1700) {
            after_reload = e.time_text + "s";
            break;
        }
    }
    ASSERT_FALSE(printing.empty());
    ASSERT_FALSE(after_reload.empty());

    for (const std::string& at : {std::string("1.3s"), printing, after_reload}) {
        SCOPED_TRACE("fault at " + at);
        const ImageRun r = run_wwdg("3s", {"--fault-at", at});
        expect_clean(r);
        const auto resets = only(r.trace, "reset-timeout");
        ASSERT_EQ(resets.size(), 1u);
        expect_resets_on_timeout(r.trace);
        const double fault_ms = std::stod(at) * 1000.0;
        EXPECT_GT(resets.front().t_ms, fault_ms);
        EXPECT_LE(resets.front().t_ms, fault_ms + kToReset + kRounding);
        EXPECT_EQ(count_of(r.sim.out, kBanner), 2u);
        expect_only_banners_and_lines(r.sim.out);
        expect_steady_reloads(r.trace, resets.front().t_ms, 3000);
        EXPECT_GE(only(r.trace, "reload").back().t_ms, 3000 - kToEarlyWakeup - kTick);
    }
}

// A main loop stalled anywhere, in the wait or in the middle of a line,
// causes no reset: the reloads go on from the interrupt throughout.
TEST(WwdgBoard, StalledMainLoopCausesNoReset)
{
    const ImageRun base = run_wwdg("2.1s", {});
    expect_clean(base);
    double mid_line_ms = 0;
    int line_bytes = 0;
    for (size_t i = 1; i < base.console.size(); ++i) {
        line_bytes = base.console[i - 1].byte == '\r' ? 0 : line_bytes + 1;
        if (base.console[i].t_ns > 2000000000ULL && line_bytes == 5) {
            mid_line_ms = base.console[i].t_ns / 1e6 + 0.01;
            break;
        }
    }
    ASSERT_GT(mid_line_ms, 0);

    struct Case {
        double start_ms;
        double span_ms;
    };
    const Case cases[] = {{1500, 3000}, {mid_line_ms, 2000}};
    for (const Case& c : cases) {
        char stall[64];
        std::snprintf(stall, sizeof stall, "%.6fms+%.6fms", c.start_ms, c.span_ms);
        SCOPED_TRACE(std::string("stall ") + stall);
        const ImageRun r = run_wwdg("7s", {"--stall-main", stall});
        expect_clean(r);
        EXPECT_EQ(count_of(r.sim.out, kBanner), 1u);
        EXPECT_TRUE(only(r.trace, "reset-timeout").empty());
        expect_only_banners_and_lines(r.sim.out);
        expect_steady_reloads(r.trace, 0, 7000);
        size_t reloads_in_stall = 0;
        for (const auto& e : only(r.trace, "reload")) {
            reloads_in_stall += e.t_ms > c.start_ms && e.t_ms < c.start_ms + c.span_ms;
        }
        EXPECT_NEAR(reloads_in_stall, c.span_ms / kToEarlyWakeup, 1.0);
        // Nothing printed while stalled, beyond the character already on the line.
        for (const auto& b : r.console) {
            const double t = b.t_ns / 1e6;
            EXPECT_FALSE(t > c.start_ms + kCharTime && t < c.start_ms + c.span_ms) << "byte at " << t << " ms";
        }
        EXPECT_GT(r.console.back().t_ns / 1e6, c.start_ms + c.span_ms) << "printing resumes";
    }
}

}  // namespace
