// The SAI image run twice, once with DMA1 and SAI1 moving samples in
// batches (as they do by default) and once with every sample moved and
// every slot sent at an event of its own: the console, its timed log, the
// pin trace, the board's warnings and the WAV file are the same byte for
// byte, in the runs where the stream ends, stops or waits for its handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_run.h"

namespace {

struct Scenario {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

board_test::RecordedRun run(const Scenario& s, bool one_item_per_event)
{
    return board_test::run_streaming("SAI", s.name, s.args, one_item_per_event, {"--wav"});
}

class SaiBatches : public ::testing::TestWithParam<Scenario> {};

TEST_P(SaiBatches, GiveTheRunOfOneItemPerEvent)
{
    const board_test::RecordedRun batches = run(GetParam(), false);
    const board_test::RecordedRun items = run(GetParam(), true);
    EXPECT_EQ(batches.exit_code, 0) << batches.warnings;
    EXPECT_EQ(items.exit_code, batches.exit_code) << items.warnings;
    // Every run plays for over a second: 49,107 frames of 4 bytes.
    EXPECT_GT(batches.files.at("--wav").size(), 44u + 4u * 49107u) << "the link played";
    EXPECT_NE(batches.console.find("AudioRemSize:"), std::string::npos) << batches.console;
    EXPECT_TRUE(batches.console == items.console) << "console differs";
    EXPECT_TRUE(batches.console_log == items.console_log) << "console log differs";
    EXPECT_TRUE(batches.vcd == items.vcd) << "pin trace differs";
    EXPECT_TRUE(batches.files == items.files) << "WAV differs";
    EXPECT_EQ(batches.warnings, items.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SaiBatches,
    ::testing::Values(
        // Passes end, main waits its milliseconds, the next starts in slot 0.
        Scenario{"TwoPassesAndSome", {"--for", "10.5s"}},
        // The end comes in the middle of a transfer and of a frame.
        Scenario{"EndsMidTransfer", {"--for", "1.23456789s"}},
        // The stream stops for good: the FIFO runs dry with DMAEN set.
        Scenario{"TransferError", {"--for", "3s", "--dma-error-at", "0@2s"}},
        // A transfer ends while its interrupt is held off: the FIFO runs dry
        // before the handler chains the next one.
        Scenario{"CompletionHeldOff", {"--for", "2s", "--hold-irq", "11@1.3s+100ms"}},
        // Main stands still across the end of a pass: the block sends
        // silence until main starts the next one.
        Scenario{"MainStalledBetweenPasses", {"--for", "6s", "--stall-main", "5s+300ms"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
