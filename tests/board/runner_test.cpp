// The image programs as a user meets them: every option value is checked
// before the run starts (exit 2, one message naming the option and the
// value), outputs that cannot be written are refused up front, an output
// that fails during the run ends it (exit 4) with the others flushed, a
// crash keeps what was printed, and standard output carries console bytes
// only.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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
                      BadOption{"OutputIsAFolder", {"--console-log", "/tmp"}},
                      // Folders where no file can be made: opened for real
                      // before the run, not merely looked at.
                      BadOption{"ConsoleLogUnderProc", {"--console-log", "/proc/console.log"}},
                      BadOption{"VcdUnderProc", {"--vcd", "/proc/trace.vcd"}},
                      BadOption{"WwdgTraceUnderProc", {"--wwdg-trace", "/proc/wwdg.trace"}, "WWDG"},
                      BadOption{"WavUnderProc", {"--wav", "/proc/out.wav"}, "SAI"},
                      BadOption{"CodecTraceUnderProc", {"--codec-trace", "/proc/codec.trace"}, "SAI"},
                      BadOption{"QspiTraceUnderProc", {"--qspi-trace", "/proc/qspi.trace"}, "QuadSPI"},
                      BadOption{"PcapUnderProc", {"--pcap", "/proc/eth.pcap"}, "Netreply"},
                      BadOption{"FlashNotAFile", {"--flash", "/dev/full"}, "QuadSPI"},
                      BadOption{"FlashUnderProc", {"--flash", "/proc/flash.bin"}, "QuadSPI"}),
    [](const ::testing::TestParamInfo<BadOption>& info) { return info.param.name; });

// Options that describe a device another option takes off the board: one
// message naming both, before the run.
struct NeedlessOption {
    const char* name;
    std::vector<std::string> args;
    const char* image;
    const char* other;  // the option it clashes with
};

class OptionWithoutItsDevice : public ::testing::TestWithParam<NeedlessOption> {};

TEST_P(OptionWithoutItsDevice, IsRefusedBeforeTheRun)
{
    const NeedlessOption& c = GetParam();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--for", "1"});
    const auto r = run_image(c.image, args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_NE(r.err.find(c.args[0]), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.other), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Values, OptionWithoutItsDevice,
    ::testing::Values(
        NeedlessOption{"NackWithoutCodec", {"--codec-nack-after", "3", "--codec-absent"}, "SAI", "--codec-absent"},
        NeedlessOption{"EraseFailsWithoutChip", {"--qspi-erase-fails", "--qspi-no-chip"}, "QuadSPI", "--qspi-no-chip"},
        NeedlessOption{"CorruptWithoutChip", {"--qspi-corrupt", "5=1", "--qspi-no-chip"}, "QuadSPI", "--qspi-no-chip"},
        NeedlessOption{"PhyAddressWithoutPhy", {"--phy-address", "3", "--phy-absent"}, "Netreply", "--phy-absent"},
        NeedlessOption{"PeerKnobWithTap", {"--peer-silent", "--tap", "tap9"}, "Netreply", "--tap"}),
    [](const ::testing::TestParamInfo<NeedlessOption>& info) { return info.param.name; });

// An output on a full disk: the run ends at the failed write with exit 4 and
// one message naming the output, the path and the reason; the other
// outputs keep everything up to there.
struct FullDisk {
    const char* name;
    const char* image;
    std::vector<std::string> args;
    const char* option;  // the output on /dev/full; "" for standard output
    bool console_first;  // the console prints before the output's first write fails
};

class OutputOnAFullDisk : public ::testing::TestWithParam<FullDisk> {};

TEST_P(OutputOnAFullDisk, EndsTheRunWithTheOthersFlushed)
{
    const FullDisk& c = GetParam();
    const std::string log = temp_path("full-disk-console.log");
    const std::string out = temp_path("full-disk.out");
    const bool on_stdout = std::string(c.option).empty();
    const bool on_log = std::string(c.option) == "--console-log";
    std::vector<std::string> args = c.args;
    if (!on_stdout) {
        args.insert(args.end(), {c.option, "/dev/full"});
    }
    if (!on_log) {
        args.insert(args.end(), {"--console-log", log});
    }
    const auto r = board_test::run_program(board_test::image_path(c.image), args, c.name,
                                           on_stdout ? "/dev/full" : out);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    const std::string named = on_stdout ? "standard output: cannot write" : std::string(c.option) + ": cannot write '/dev/full'";
    EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("boot process"), std::string::npos) << "no crash: " << r.err;
    // The console went out on the line up to the end, and every byte of it
    // reached the outputs that could be written.
    std::string logged;
    for (const auto& b : board_test::read_console_log(log)) {
        logged.push_back(static_cast<char>(b.byte));
    }
    const std::string printed = board_test::slurp(out);
    if (!on_log && !on_stdout) {
        EXPECT_EQ(printed, logged);
    }
    EXPECT_EQ((on_log ? printed : logged).empty(), !c.console_first) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputOnAFullDisk,
    // The VCD's, WAV's and pcap's headers are written as the boot starts, the
    // watchdog's start 2 ms later: those runs end before the console says
    // anything.
    ::testing::Values(FullDisk{"StandardOutput", "Pulsetta", {"--for", "2"}, "", true},
                      FullDisk{"ConsoleLog", "Pulsetta", {"--for", "2"}, "--console-log", true},
                      FullDisk{"Vcd", "Pulsetta", {"--for", "2"}, "--vcd", false},
                      FullDisk{"WwdgTrace", "WWDG", {"--for", "1"}, "--wwdg-trace", false},
                      FullDisk{"Wav", "SAI", {"--for", "0.5"}, "--wav", false},
                      FullDisk{"CodecTrace", "SAI", {"--for", "0.5"}, "--codec-trace", true},
                      FullDisk{"QspiTrace", "QuadSPI", {"--for", "0.5"}, "--qspi-trace", true},
                      FullDisk{"Pcap", "Netreply", {"--for", "3"}, "--pcap", false}),
    [](const ::testing::TestParamInfo<FullDisk>& info) { return info.param.name; });

// A boot that dies of a fatal signal (sent here from outside, as the
// kernel sends it for a firmware's null-pointer write) keeps what it had
// printed, on standard output and in the console log alike, and the parent
// gives the virtual time it died at.
class FatalSignal : public ::testing::TestWithParam<int> {};

TEST_P(FatalSignal, KeepsWhatWasPrintedAndTellsTheVirtualTime)
{
    const int sig = GetParam();
    const std::string log = temp_path("crash-console.log");
    const std::string out = temp_path("crash.out"), err = temp_path("crash.err");
    const std::string program = board_test::image_path("Pulsetta");
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) {
            _exit(126);
        }
        execl(program.c_str(), program.c_str(), "--for", "100000", "--console-log", log.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The boot is the program's child; it is hit once the banner is out.
    pid_t boot = 0;
    for (int tries = 0; tries < 2000 && boot == 0; ++tries) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        int child = 0;
        if (children >> child) {
            boot = child;
        }
        usleep(1000);
    }
    ASSERT_NE(boot, 0) << "no boot process";
    usleep(200000);
    kill(boot, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string printed = board_test::slurp(out), said = board_test::slurp(err);
    std::string logged;
    for (const auto& b : board_test::read_console_log(log)) {
        logged.push_back(static_cast<char>(b.byte));
    }
    EXPECT_NE(printed.find("Tarvenne"), std::string::npos) << "the banner was lost: " << said;
    EXPECT_EQ(printed, logged);
    const std::string died = "died of signal " + std::to_string(sig);
    const auto at = said.find(died);
    ASSERT_NE(at, std::string::npos) << said;
    const auto time_at = said.find(") at ", at);
    ASSERT_NE(time_at, std::string::npos) << said;
    const double seconds = std::atof(said.c_str() + time_at + 5);
    EXPECT_GT(seconds, 0.0) << said;
    // The last byte logged went out before the boot died.
    const auto bytes = board_test::read_console_log(log);
    ASSERT_FALSE(bytes.empty());
    EXPECT_LE(static_cast<double>(bytes.back().t_ns) / 1e9, seconds + 1e-9) << said;
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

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
