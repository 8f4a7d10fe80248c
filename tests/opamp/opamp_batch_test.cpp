// The OPAMP image run twice, once with DMA1 moving conversions in batches
// (as it does by default) and once with every conversion moved at an event
// of its own: the console, its timed log, the pin trace and the board's
// warnings are the same byte for byte, also where the stream stops, its
// interrupt is held off or main stands still.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_run.h"

namespace {

struct Scenario {
    const char* name;
    std::vector<std::string> args;
    const char* line;  // a line the run prints
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

board_test::RecordedRun run(const Scenario& s, bool one_item_per_event)
{
    return board_test::run_streaming("OPAMP", s.name, s.args, one_item_per_event);
}

class OpampBatches : public ::testing::TestWithParam<Scenario> {};

TEST_P(OpampBatches, GiveTheRunOfOneItemPerEvent)
{
    const board_test::RecordedRun batches = run(GetParam(), false);
    const board_test::RecordedRun items = run(GetParam(), true);
    EXPECT_EQ(batches.exit_code, 0) << batches.warnings;
    EXPECT_EQ(items.exit_code, batches.exit_code) << items.warnings;
    EXPECT_NE(batches.console.find(GetParam().line), std::string::npos) << batches.console;
    EXPECT_EQ(batches.console, items.console);
    EXPECT_TRUE(batches.console_log == items.console_log) << "console log differs";
    EXPECT_TRUE(batches.vcd == items.vcd) << "pin trace differs";
    EXPECT_EQ(batches.warnings, items.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OpampBatches,
    ::testing::Values(
        // All ten levels and the wrap, through the op-amp.
        Scenario{"ThroughTheOpamp", {"--for", "11.5s", "--analog", "PA6=PC4"}, "ADC_Value = 3.22V"},
        // The stream stops for good while the second level is applied.
        Scenario{"TransferError",
                 {"--for", "4s", "--analog", "PA6=PA4", "--dma-error-at", "0@2s"},
                 "ADC_Value = 0.48V"},
        // Half and full transfers pile up while the handler is held off.
        Scenario{"HandlerHeldOff",
                 {"--for", "3s", "--analog", "PA6=PA4", "--hold-irq", "11@1.5s+3ms"},
                 "ADC_Value = 0.40V"},
        // Main stands still while a level is being sampled; the stream and
        // its handler go on.
        Scenario{"MainStalled", {"--for", "3s", "--analog", "PA6=PC4", "--stall-main", "1.2s+500ms"}, "ADC_Value = 0.81V"}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
