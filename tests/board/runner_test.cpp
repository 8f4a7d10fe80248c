// The image programs as a user meets them: every option value is checked
// before the run starts (exit 2, one message naming the option and the
// value), outputs that cannot be written are refused up front, and standard
// output carries console bytes only.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "sim_run.h"

using board_test::run_image;
using board_test::temp_path;

namespace {

struct BadOption {
    const char* name;
    std::vector<std::string> args;
    const char* image = "Pulsetta";
};

class RefusedOption : public ::testing::TestWithParam<BadOption> {};

TEST_P(RefusedOption, StopsBeforeTheRunWithOneMessage)
{
    const BadOption& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--for", "1"});
    const auto r = run_image(c.image, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_NE(r.err.find(c.args[0] + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.args[1]), std::string::npos) << "the message quotes the value: " << r.err;
    EXPECT_EQ(r.err.find("boot process"), std::string::npos) << "refused before any boot: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RefusedOption,
    ::testing::Values(BadOption{"TimeNotANumber", {"--for", "abc"}}, BadOption{"TimeInfinite", {"--for", "inf"}},
                      BadOption{"TimeNan", {"--for", "nan"}}, BadOption{"TimePastTheClock", {"--for", "1.9e7"}},
                      BadOption{"TimeNegative", {"--fault-at", "-1s"}},
                      BadOption{"TimeUnknownUnit", {"--fault-at", "1.2h"}},
                      BadOption{"HoldIrqWithoutSpan", {"--hold-irq", "0@1s"}},
                      BadOption{"HoldIrqBeyond149", {"--hold-irq", "150@1s+2ms"}},
                      BadOption{"IrqAtWithoutTime", {"--irq-at", "1@"}},
                      BadOption{"PinOnNoPort", {"--pin", "PZ11=0@1s"}},
                      BadOption{"PinLevelTwo", {"--pin", "PI11=2@1s"}},
                      BadOption{"CorruptValueAboveAByte", {"--qspi-corrupt", "5=300"}, "QuadSPI"},
                      BadOption{"CorruptWithoutValue", {"--qspi-corrupt", "5"}, "QuadSPI"},
                      BadOption{"CountNegative", {"--qspi-program-fails", "-1"}, "QuadSPI"},
                      BadOption{"CountWords", {"--sd-stuck-busy", "abc"}, "SDMMC"},
                      BadOption{"CountEmpty", {"--sd-stuck-busy", ""}, "SDMMC"},
                      BadOption{"CountPast32Bits", {"--codec-nack-after", "18446744073709551616"}, "SAI"},
                      BadOption{"OutputInMissingFolder", {"--vcd", "/nonexistent-folder/trace.vcd"}},
                      BadOption{"OutputIsAFolder", {"--console-log", "/tmp"}}),
    [](const ::testing::TestParamInfo<BadOption>& info) { return info.param.name; });

TEST(Runner, UnknownOptionAndStrayArgumentAreRefused)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-such-option"},
                                                 std::vector<std::string>{"stray"},
                                                 std::vector<std::string>{"--for"}}) {
        const auto r = run_image("Pulsetta", args);
        EXPECT_EQ(r.exit_code, 2) << args[0];
        EXPECT_EQ(r.out, "");
    }
}

// A run's standard output is the console line, byte for byte, and nothing
// else: the board's own words go to standard error.
TEST(Runner, StandardOutputCarriesConsoleBytesOnly)
{
    const std::string log = temp_path("console.log");
    const auto r = run_image("Pulsetta", {"--for", "1", "--strict", "--console-log", log, "--fault-at", "0.5s"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = board_test::read_console_log(log);
    std::string logged;
    for (const auto& b : bytes) {
        logged.push_back(static_cast<char>(b.byte));
    }
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(r.out, logged);
}

TEST(Runner, HelpStatesTheLongestRun)
{
    const auto r = run_image("Pulsetta", {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("at most 10000000 s"), std::string::npos);
}

// Each program lists and takes the options of the devices its image works
// with, grouped by device, and refuses another device's.
TEST(Runner, HelpListsTheImagesOwnDevicesOnly)
{
    struct Case {
        const char* image;
        std::vector<std::string> listed, absent;
    };
    const Case cases[] = {
        {"Pulsetta", {"--for", "--pin", "--vcd"}, {"--sd ", "--codec-absent", "--flash", "--phy-address", "--wav"}},
        {"QuadSPI", {"--flash", "--qspi-no-chip", "QSPI flash"}, {"--sd ", "--wav", "--analog"}},
        {"SDMMC", {"--sd ", "--sd-type", "SD card"}, {"--flash", "--codec-trace"}},
        {"SAI", {"--wav", "--codec-absent", "--dma-error-at", "WM8960"}, {"--sd ", "--analog"}},
        {"OPAMP", {"--analog", "--dma-error-at"}, {"--wav", "--flash"}},
        {"WWDG", {"--wwdg-trace"}, {"--sd ", "--flash"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const auto r = run_image(c.image, {"--help"});
        ASSERT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("The board:"), std::string::npos);
        for (const auto& text : c.listed) {
            EXPECT_NE(r.out.find(text), std::string::npos) << text;
        }
        for (const auto& text : c.absent) {
            EXPECT_EQ(r.out.find(text), std::string::npos) << text;
        }
    }
    const auto r = run_image("Pulsetta", {"--sd", "card.img", "--for", "1"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("does not have"), std::string::npos) << r.err;
}

}  // namespace
