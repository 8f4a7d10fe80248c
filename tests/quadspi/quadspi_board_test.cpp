// The QuadSPI image on the virtual board: the page test's transcript, its
// timing, the failure scenarios and what the run leaves in the flash file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "sim_run.h"

using namespace board_test;

namespace {

constexpr uint32_t kFlashSize = 16u << 20;
constexpr uint64_t kMsNs = 1000000;

const std::string kBanner = "***************QuadSPi Example*******************************\r\n";
const std::string kHealthyIds =
    "SPI  I/0 Read Device ID : 0xEF 0x17\r\n"
    "Dual I/O Read Device ID : 0xEF 0x17\r\n"
    "Quad I/O Read Device ID : 0xEF 0x17\r\n"
    "Read JEDEC ID :  0xEF 0x40 0x18\r\n\r\n";
// Failed ID reads leave pData as it started: zero, printed as "%2X".
const std::string kFailedIds =
    "SPI  I/0 Read Device ID : 0x 0 0x 0\r\n"
    "Dual I/O Read Device ID : 0x 0 0x 0\r\n"
    "Quad I/O Read Device ID : 0x 0 0x 0\r\n"
    "Read JEDEC ID :  0x 0 0x 0 0x 0\r\n\r\n";
const std::string kEraseOk = " QSPI Erase Block ok\r\n";
const std::string kWriteOk = " QSPI Write ok\r\n";
const std::string kReadOk = " QSPI Read ok\r\n\r\n";
const std::string kDumpHeading = "QSPI Read Data : \r\n";
const std::string kOk = " W25Q128FV QuadSPI Test OK\r\n";
const std::string kFalse = " W25Q128FV QuadSPI Test False\r\n";

std::string hex_item(const char* format, unsigned a, unsigned b = 0)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// The dump, the mismatch listing and the verdict for the bytes read back.
std::string read_back_report(const std::vector<uint8_t>& read)
{
    std::string dump = kDumpHeading;
    std::string listing;
    for (unsigned i = 0; i < 256; ++i) {
        dump += hex_item("0x%02X  ", read[i]);
        if (read[i] != i) {
            listing += hex_item("0x%02X 0x%02X ", i, read[i]);
        }
    }
    return dump + "\r\n\r\n" + listing + "\r\n\r\n" + (listing.empty() ? kOk : kFalse);
}

std::vector<uint8_t> pattern()
{
    std::vector<uint8_t> p(256);
    for (unsigned i = 0; i < 256; ++i) {
        p[i] = static_cast<uint8_t>(i);
    }
    return p;
}

struct QspiRun {
    SimRun run;
    std::vector<ConsoleByte> console;
    std::vector<uint8_t> flash;  // the flash file after the run
};

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QspiRun run_quadspi(const std::vector<std::string>& extra, const std::string& flash)
{
    QspiRun r;
    const std::string log = temp_path("quadspi.log");
    std::vector<std::string> args = {"--for", "6", "--strict", "--console-log", log, "--flash", flash};
    args.insert(args.end(), extra.begin(), extra.end());
    r.run = run_image("QuadSPI", args);
    r.console = read_console_log(log);
    r.flash = read_file(flash);
    return r;
}

// Virtual time between the last byte of `before` and the first byte of
// `after` in the transcript.
uint64_t gap_ns(const QspiRun& r, const std::string& before, const std::string& after)
{
    const size_t a = r.run.out.find(before);
    const size_t b = r.run.out.find(after, a + before.size());
    EXPECT_NE(a, std::string::npos) << before;
    EXPECT_NE(b, std::string::npos) << after;
    EXPECT_EQ(r.console.size(), r.run.out.size());
    if (a == std::string::npos || b == std::string::npos || b >= r.console.size()) {
        return 0;
    }
    return r.console[b].t_ns - r.console[a + before.size() - 1].t_ns;
}

TEST(QuadSpiImage, HealthyChipGivesTheWholeTranscriptAndLeavesThePatternInSectorZero)
{
    // A chip that held other data: sector 0 is erased before the program,
    // nothing beyond it is touched.
    const std::string flash = temp_path("flash.bin");
    write_file(flash, std::vector<uint8_t>(kFlashSize, 0x5A));

    const QspiRun r = run_quadspi({}, flash);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + kHealthyIds + kEraseOk + kWriteOk + kReadOk + read_back_report(pattern()));

    ASSERT_EQ(r.flash.size(), kFlashSize);
    EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 256), pattern());
    for (uint32_t a = 0x100; a < 0x1000; ++a) {
        ASSERT_EQ(r.flash[a], 0xFF) << "at " << a;
    }
    EXPECT_EQ(r.flash[0x1000], 0x5A);
    EXPECT_EQ(r.flash[kFlashSize - 1], 0x5A);
}

TEST(QuadSpiImage, TakesTheChipsEraseTimeAndTheConsolesPace)
{
    const QspiRun r = run_quadspi({}, temp_path("flash.bin"));
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    // Sector erase: 45 ms of busy chip after the JEDEC line, plus the
    // write enable and the polls around it.
    const uint64_t erase = gap_ns(r, "0x18\r\n\r\n", kEraseOk);
    EXPECT_GE(erase, 45 * kMsNs);
    EXPECT_LT(erase, 46 * kMsNs);
    // The dump line, 256 items of six characters, leaves one character
    // every 86.8 us.
    const size_t dump = r.run.out.find(kDumpHeading) + kDumpHeading.size();
    ASSERT_EQ(r.run.out.find("\r\n", dump), dump + 1536);
    const uint64_t dump_ns = r.console[dump + 1535].t_ns - r.console[dump].t_ns;
    EXPECT_NEAR(static_cast<double>(dump_ns), 1535 * 86800.0, 1535 * 500.0);
    // Then the image idles: nothing after the verdict, which comes well
    // within a quarter of a second.
    ASSERT_FALSE(r.console.empty());
    EXPECT_LT(r.console.back().t_ns, 250 * kMsNs);
}

TEST(QuadSpiImage, AFreshFlashFileIsAnErasedChipAndKeepsThePatternForTheNextRun)
{
    const std::string flash = temp_path("new-flash.bin");
    const QspiRun first = run_quadspi({}, flash);
    ASSERT_EQ(first.flash.size(), kFlashSize);
    EXPECT_EQ(std::vector<uint8_t>(first.flash.begin(), first.flash.begin() + 256), pattern());
    EXPECT_EQ(first.flash[0x100], 0xFF);
    EXPECT_EQ(first.flash[kFlashSize - 1], 0xFF);

    // The second run finds the pattern, erases it and programs it again.
    const QspiRun second = run_quadspi({}, flash);
    EXPECT_EQ(second.run.out, first.run.out);
    EXPECT_EQ(second.flash, first.flash);
}

TEST(QuadSpiImage, AFlashFileOfTheWrongSizeIsRefused)
{
    const std::string flash = temp_path("short.bin");
    write_file(flash, std::vector<uint8_t>(1000, 0xFF));
    const QspiRun r = run_quadspi({}, flash);
    EXPECT_NE(r.run.exit_code, 0);
    EXPECT_NE(r.run.err.find("16777216"), std::string::npos) << r.run.err;
    EXPECT_TRUE(r.run.out.empty());
    EXPECT_EQ(r.flash.size(), 1000u);
}

// Bytes that read back wrong: the dump shows what was read, the listing
// names each wrong position once, in ascending order, written byte first.
struct CorruptCase {
    const char* name;
    std::vector<std::string> options;
    std::map<uint32_t, uint8_t> wrong;  // position -> byte read
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class WrongBytes : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(WrongBytes, AreListedInAscendingOrderAsWrittenThenRead)
{
    const CorruptCase& c = GetParam();
    const QspiRun r = run_quadspi(c.options, temp_path("flash.bin"));
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    std::vector<uint8_t> read = pattern();
    for (const auto& [pos, value] : c.wrong) {
        read[pos] = value;
    }
    EXPECT_EQ(r.run.out, kBanner + kHealthyIds + kEraseOk + kWriteOk + kReadOk + read_back_report(read));
    // The array itself holds the right pattern: only the reads were wrong.
    EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 256), pattern());
}

INSTANTIATE_TEST_SUITE_P(
    QuadSpiImage, WrongBytes,
    ::testing::Values(
        CorruptCase{"one_byte", {"--qspi-corrupt", "0x10=0x00"}, {{0x10, 0x00}}},
        CorruptCase{"first_and_last", {"--qspi-corrupt", "255=0xFE,0=0x80"}, {{0x00, 0x80}, {0xFF, 0xFE}}},
        CorruptCase{"given_out_of_order_in_two_options",
                    {"--qspi-corrupt", "0x80=0x7F,0x03=0xFF", "--qspi-corrupt", "0x41=0x14"},
                    {{0x03, 0xFF}, {0x41, 0x14}, {0x80, 0x7F}}},
        CorruptCase{"a_wrong_value_that_happens_to_be_right", {"--qspi-corrupt", "0x42=0x42"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures that leave the host handle in its error state: every later flash
// call fails at once, the read-back stays all zero and the verdict is False.
struct FailureCase {
    const char* name;
    std::vector<std::string> options;
    std::string lines_before_dump;
    std::string stalls_after;  // the wait that runs out comes after this text
    uint64_t stall_ms;         // the bound of that wait
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HostLeftInError : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HostLeftInError, GivesTheFailedReadOutputAfterOneTimeOut)
{
    const FailureCase& c = GetParam();
    const std::string flash = temp_path("flash.bin");
    write_file(flash, std::vector<uint8_t>(kFlashSize, 0x00));  // sector 0 not erased
    const QspiRun r = run_quadspi(c.options, flash);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + c.lines_before_dump + read_back_report(std::vector<uint8_t>(256, 0x00)));

    // One time-out, counted from the start of the call that ran out...
    const size_t after = r.run.out.find(c.stalls_after) + c.stalls_after.size();
    ASSERT_LT(after, r.console.size());
    const uint64_t stall = r.console[after].t_ns - r.console[after - 1].t_ns;
    EXPECT_GE(stall, c.stall_ms * kMsNs);
    EXPECT_LT(stall, (c.stall_ms + 3) * kMsNs);
    // ...and no other wait: the rest runs at the console's pace.
    for (size_t k = after + 1; k < r.console.size(); ++k) {
        ASSERT_LT(r.console[k].t_ns - r.console[k - 1].t_ns, kMsNs) << "byte " << k;
    }
    EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 0x1000), std::vector<uint8_t>(0x1000, 0x00));
}

INSTANTIATE_TEST_SUITE_P(
    QuadSpiImage, HostLeftInError,
    ::testing::Values(
        FailureCase{"busy_after_reset", {"--qspi-busy-after-reset"}, kFailedIds, kBanner, 5000},
        FailureCase{"no_chip", {"--qspi-no-chip"}, kFailedIds, kBanner, 5000},
        // The erase runs out of its 800 ms: no confirmation line, and the
        // program and the read fail at once after it.
        FailureCase{"erase_fails", {"--qspi-erase-fails"}, kHealthyIds, kHealthyIds, 800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuadSpiImage, AProgramThatNeverEndsLeavesTheErasedSectorAndOnlyTheEraseLine)
{
    const std::string flash = temp_path("flash.bin");
    write_file(flash, std::vector<uint8_t>(kFlashSize, 0x00));
    const QspiRun r = run_quadspi({"--qspi-program-fails", "1"}, flash);
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + kHealthyIds + kEraseOk + read_back_report(std::vector<uint8_t>(256, 0x00)));
    EXPECT_EQ(std::vector<uint8_t>(r.flash.begin(), r.flash.begin() + 0x1000), std::vector<uint8_t>(0x1000, 0xFF));
}

}  // namespace
