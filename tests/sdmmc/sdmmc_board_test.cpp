// The SDMMC image on the virtual board: its transcript for each kind of
// card and volume, what it leaves on the card as fsck.fat and mtools see it,
// and the failure scenarios (no card, a card that fails late in its
// bring-up, card pulled out, no FAT volume, full volume, read-only file,
// card stuck programming), none of which earns the verdict line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fat_tools.h"
#include "sim_run.h"

using namespace board_test;
using fattools::VolumeSpec;

namespace {

constexpr uint64_t kMsNs = 1000000;

const std::string kBanner = "\r\n ****** FatFs Example ******\r\n\r\n";
const std::string kMountOk = " mount sucess!!! \r\n";
const std::string kText = "This is STM32 working with FatFs";
const std::string kHealthy = kBanner + kMountOk +
                             " open file sucess!!! \r\n"
                             " write file sucess!!! \r\n"
                             " write Data : " + kText + "\r\n"
                             " close sucess!!! \r\n"
                             " open file sucess!!! \r\n"
                             " read sucess!!! \r\n"
                             " read Data : " + kText + "\r\n"
                             " close sucess!!! \r\n"
                             " FatFs is working well!!!\r\n";

// The steps after the mount when the first open fails with `first_open`
// and the second with `second_open`: everything on the invalid file object
// reports 9, both counts stay 0, and a pass of failed steps gets no verdict.
std::string failing_sequence(int first_open, int second_open)
{
    return kBanner + kMountOk + " open file error : " + std::to_string(first_open) +
           "\r\n"
           " write file error : 9\r\n"
           " close error : 9\r\n"
           " open file error : " + std::to_string(second_open) +
           "\r\n"
           " read error!!! 9\r\n"
           " close error!!! 9\r\n";
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CardRun {
    SimRun run;
    std::vector<ConsoleByte> console;
};

CardRun run_sdmmc(const std::string& card, const std::vector<std::string>& extra, const char* duration = "1")
{
    CardRun r;
    const std::string log = temp_path("sdmmc.log");
    std::vector<std::string> args = {"--for", duration, "--strict", "--console-log", log};
    if (!card.empty()) {
        args.insert(args.end(), {"--sd", card});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    r.run = run_image("SDMMC", args);
    r.console = read_console_log(log);
    return r;
}

// Lines of an --sd-trace file that contain `what`.
size_t trace_lines(const std::string& path, const std::string& what)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) {
        n += line.find(what) != std::string::npos;
    }
    return n;
}

// Virtual time at which the first byte of `text` left the console.
uint64_t time_of(const CardRun& r, const std::string& text)
{
    const size_t at = r.run.out.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(r.console.size(), r.run.out.size());
    return at < r.console.size() ? r.console[at].t_ns : 0;
}

// The short-name directory entry of "Cardcheck.txt", found by scanning the
// card: its time and date fields and its size.
struct DirEntry {
    int found = 0;
    uint32_t times = 0;  // creation, access and modification times and dates, or-ed
    uint32_t size = 0;
};

DirEntry cardcheck_entry(const std::string& card)
{
    const std::vector<uint8_t> bytes = read_file(card);
    DirEntry e;
    for (size_t o = 0; o + 32 <= bytes.size(); o += 32) {
        if (std::memcmp(&bytes[o], "CARDCH~1TXT", 11) != 0) {
            continue;
        }
        ++e.found;
        for (int f : {14, 16, 18, 22, 24}) {
            e.times |= bytes[o + f] | (bytes[o + f + 1] << 8);
        }
        e.times |= bytes[o + 13];
        e.size = bytes[o + 28] | (bytes[o + 29] << 8) | (bytes[o + 30] << 16) | (uint32_t{bytes[o + 31]} << 24);
    }
    return e;
}

const std::string kRedZone = "an address-sanitizer red zone";

// What lies in the image program's memory right after rtext, from its
// symbol table: the next object when it starts right at rtext's end, else
// padding, which stays zero. In a program built with the address sanitizer
// the gap is a red zone, where any read is reported.
std::string what_follows_rtext()
{
    FILE* nm = popen((std::string(NM_PROGRAM) + " -n -S " + SIM_BIN_DIR + "/SDMMC").c_str(), "r");
    if (nm == nullptr) {
        return "nothing known (nm did not run)";
    }
    std::string listing;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, nm)) > 0;) {
        listing.append(chunk, n);
    }
    pclose(nm);
    if (listing.find("__asan_") != std::string::npos) {
        return kRedZone;
    }
    std::istringstream lines(listing);
    unsigned long long end = 0;
    for (std::string line; std::getline(lines, line);) {
        // "address size type name", or "address type name" for a symbol
        // without a size; undefined symbols have no address.
        std::istringstream f(line);
        std::vector<std::string> field;
        for (std::string w; f >> w;) {
            field.push_back(w);
        }
        if (field.size() < 3 || !std::isxdigit(static_cast<unsigned char>(line[0]))) {
            continue;
        }
        const unsigned long long at = std::stoull(field[0], nullptr, 16);
        const std::string& name = field.back();
        if (name == "rtext" && field.size() == 4) {
            end = at + std::stoull(field[1], nullptr, 16);
        } else if (end != 0 && at >= end) {
            return at == end ? name : "padding before " + name;
        }
    }
    return end == 0 ? "nothing (no rtext)" : "nothing";
}

class SdmmcImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        ASSERT_TRUE(fattools::tools_present(missing)) << "missing tools:" << missing;
        ASSERT_FALSE(tmp_.path().empty());
        card_ = tmp_.file("card.img");
    }

    void make(const VolumeSpec& spec)
    {
        spec_ = spec;
        std::string log;
        ASSERT_TRUE(fattools::make_card(spec, card_, log)) << log;
    }

    void expect_clean_card()
    {
        const auto r = fattools::fsck(spec_, card_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    fattools::TempDir tmp_;
    VolumeSpec spec_{};
    std::string card_;
};

// ---- Healthy cards -------------------------------------------------------------------------

struct HealthyCase {
    const char* type;
    VolumeSpec volume;
};

void PrintTo(const HealthyCase& c, std::ostream* os) { *os << c.type << " " << c.volume.name(); }

class HealthyCard : public SdmmcImage, public ::testing::WithParamInterface<HealthyCase> {};

TEST_P(HealthyCard, WritesTheFileAndATruncatingSecondRunLeavesTheSameVolume)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam().volume));
    // The file takes one cluster besides what the fresh volume uses (a FAT32 root).
    const long used = fattools::used_clusters(fattools::fsck(spec_, card_)) + 1;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        const CardRun r = run_sdmmc(card_, {"--sd-type", GetParam().type});
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
        EXPECT_EQ(r.run.out, kHealthy);

        const auto fsck = fattools::fsck(spec_, card_);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        // The rewrite reuses what the truncation freed: no cluster is lost.
        EXPECT_EQ(fattools::used_clusters(fsck), used);
        const auto typed = fattools::mtype(spec_, card_, "Cardcheck.txt");
        EXPECT_EQ(typed.output, kText + std::string(1, '\0'));
        const auto dir = fattools::mdir(spec_, card_);
        EXPECT_NE(dir.output.find("Cardcheck.txt"), std::string::npos) << dir.output;
        const DirEntry e = cardcheck_entry(card_);
        EXPECT_EQ(e.found, 1);
        EXPECT_EQ(e.size, 33u);
        EXPECT_EQ(e.times, 0u) << "FAT times and dates must be 0";
    }
}

INSTANTIATE_TEST_SUITE_P(, HealthyCard,
                         ::testing::Values(HealthyCase{"sdsc", {12, 1024, 1, false}},
                                           HealthyCase{"sdsc", {16, 16384, 4, true}},
                                           HealthyCase{"sdhc", {16, 16384, 4, false}},
                                           HealthyCase{"sdhc", {32, 40960, 1, true}},
                                           HealthyCase{"uhs", {32, 40960, 1, false}},
                                           HealthyCase{"uhs", {12, 2048, 4, true}}),
                         [](const ::testing::TestParamInfo<HealthyCase>& info) {
                             return std::string(info.param.type) + "_" + info.param.volume.name();
                         });

TEST_F(SdmmcImage, RunsToItsIdleLoopWithinAFewTensOfMilliseconds)
{
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    const CardRun r = run_sdmmc(card_, {});
    ASSERT_EQ(r.run.out, kHealthy);
    // The console paces the sequence: 455 characters at 86.8 us each, plus
    // the card bring-up and a dozen block transfers.
    EXPECT_GT(r.console.back().t_ns, 40 * kMsNs);
    EXPECT_LT(r.console.back().t_ns, 80 * kMsNs);
}

// ---- Failures --------------------------------------------------------------------------

// The second open tries the bring-up again instead of reading a card that
// never came up.
TEST_F(SdmmcImage, NoCardFailsBothOpensNotReady)
{
    const CardRun r = run_sdmmc("", {});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, failing_sequence(3, 3));
}

// The card refuses the switch to high speed, the last step of its bring-up,
// when it is already selected and on four lines: the driver reports it
// failed, so the file system must not read it. Both opens bring it up
// again, both fail, and not one block is read or written.
TEST_F(SdmmcImage, CardFailingLateInItsBringUpIsNeverRead)
{
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    const std::vector<uint8_t> before = read_file(card_);
    const std::string trace = tmp_.file("sd.trace");
    const CardRun r = run_sdmmc(card_, {"--sd-no-high-speed", "--sd-trace", trace});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, failing_sequence(3, 3));
    EXPECT_EQ(trace_lines(trace, "CMD8 "), 2u) << "one bring-up per open";
    EXPECT_EQ(trace_lines(trace, "CMD6 0x80FFFFF1"), 2u) << "each ending at the high-speed switch";
    EXPECT_EQ(trace_lines(trace, " block "), 0u) << "blocks read or written";
    EXPECT_EQ(read_file(card_), before);
}

TEST_F(SdmmcImage, CardWithoutAFatVolumeGivesNoFilesystem)
{
    {
        std::ofstream blank(card_, std::ios::binary);
        blank.seekp(16 * 1024 * 1024 - 1);
        blank.put('\0');
    }
    const CardRun r = run_sdmmc(card_, {});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.out, failing_sequence(13, 13));
    const std::vector<uint8_t> after = read_file(card_);
    EXPECT_EQ(std::count(after.begin(), after.end(), 0), static_cast<long>(after.size())) << "nothing written";
}

// Every step succeeds, but the volume has no free cluster: the write ends
// short with nothing written, the read gets nothing back. Equal counts of
// nothing are no working file system: no verdict.
TEST_F(SdmmcImage, FullVolumeWritesNothingAndGetsNoVerdict)
{
    ASSERT_NO_FATAL_FAILURE(make({12, 1024, 4, false}));
    const auto dir = fattools::mdir(spec_, card_);
    const size_t free_at = dir.output.find("bytes free");
    ASSERT_NE(free_at, std::string::npos) << dir.output;
    std::string digits;
    for (size_t k = dir.output.rfind('\n', free_at) + 1; k < free_at; ++k) {
        if (std::isdigit(static_cast<unsigned char>(dir.output[k]))) {
            digits += dir.output[k];
        }
    }
    ASSERT_FALSE(digits.empty()) << dir.output;
    const std::string filler = tmp_.file("filler.bin");
    {
        std::ofstream out(filler, std::ios::binary);
        out << std::string(std::stoul(digits), 'x');
    }
    ASSERT_EQ(fattools::mtools(MCOPY, spec_, card_, fattools::quote(filler) + " ::filler.bin").status, 0);
    ASSERT_NE(fattools::mdir(spec_, card_).output.find(" 0 bytes free"), std::string::npos);

    const CardRun r = run_sdmmc(card_, {});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + kMountOk +
                             " open file sucess!!! \r\n"
                             " write file sucess!!! \r\n"
                             " write Data : " + kText + "\r\n"
                             " close sucess!!! \r\n"
                             " open file sucess!!! \r\n"
                             " read sucess!!! \r\n"
                             " read Data : \r\n"
                             " close sucess!!! \r\n");
    expect_clean_card();
    const DirEntry e = cardcheck_entry(card_);
    EXPECT_EQ(e.found, 1);
    EXPECT_EQ(e.size, 0u);
}

TEST_F(SdmmcImage, CardPulledOutAfterTheWriteFailsTheCloseAndEverythingAfter)
{
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    const std::vector<uint8_t> fresh = read_file(card_);
    const CardRun healthy = run_sdmmc(card_, {});
    ASSERT_EQ(healthy.run.out, kHealthy);
    // Out of the slot while " write Data" is being printed: after f_write,
    // before f_close has written anything.
    const uint64_t pull_us = time_of(healthy, " write Data") / 1000 + 1000;
    {
        std::ofstream restore(card_, std::ios::binary | std::ios::trunc);
        restore.write(reinterpret_cast<const char*>(fresh.data()), static_cast<std::streamsize>(fresh.size()));
    }
    const CardRun r = run_sdmmc(card_, {"--sd-remove", std::to_string(pull_us) + "us"});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + kMountOk +
                             " open file sucess!!! \r\n"
                             " write file sucess!!! \r\n"
                             " write Data : " + kText + "\r\n"
                             " close error : 9\r\n"
                             " open file error : 1\r\n"
                             " read error!!! 9\r\n"
                             " close error!!! 9\r\n");
    // The open had created the (empty) file; that much is consistent.
    expect_clean_card();
    EXPECT_EQ(cardcheck_entry(card_).size, 0u);
}

TEST_F(SdmmcImage, ReadOnlyFileIsReadBackButNotRewritten)
{
    // The bound below means something only if what follows rtext is not
    // zero when the line is printed.
    const std::string after = what_follows_rtext();
    ASSERT_TRUE(after == "bytesread" || after == kRedZone)
        << "rtext is followed by " << after << ": a read-back line running past it would not show";
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    // 120 bytes without a zero byte: the read-back line stops at rtext's 100,
    // although bytesread (100, the letter 'd') follows rtext in memory.
    std::string content;
    for (int i = 0; i < 120; ++i) {
        content += static_cast<char>('A' + i % 26);
    }
    const std::string host = tmp_.file("host.txt");
    std::ofstream(host, std::ios::binary) << content;
    ASSERT_EQ(fattools::mtools(MCOPY, spec_, card_, fattools::quote(host) + " ::Cardcheck.txt").status, 0);
    ASSERT_EQ(fattools::mtools(MATTRIB, spec_, card_, "+r ::Cardcheck.txt").status, 0);

    const CardRun r = run_sdmmc(card_, {});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.out, kBanner + kMountOk +
                             " open file error : 7\r\n"
                             " write file error : 9\r\n"
                             " close error : 9\r\n"
                             " open file sucess!!! \r\n"
                             " read sucess!!! \r\n"
                             " read Data : " + content.substr(0, 100) + "\r\n"
                             " close sucess!!! \r\n");
    EXPECT_EQ(fattools::mtype(spec_, card_, "Cardcheck.txt").output, content);
    expect_clean_card();
}

TEST_F(SdmmcImage, CardThatNeverFinishesProgrammingFailsTheWriteAfterTheBoundedWait)
{
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    const CardRun r = run_sdmmc(card_, {"--sd-stuck-busy", "1"}, "3");
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    // The write's first cluster allocation writes the directory sector, which
    // never completes: a disk error once the wait's 500 ms are over; from
    // then on the card answers nothing but "busy".
    EXPECT_EQ(r.run.out, kBanner + kMountOk +
                             " open file sucess!!! \r\n"
                             " write file error : 1\r\n"
                             " close error : 9\r\n"
                             " open file error : 1\r\n"
                             " read error!!! 9\r\n"
                             " close error!!! 9\r\n");
    const uint64_t waited = time_of(r, " write file error") - time_of(r, " open file sucess");
    EXPECT_GE(waited, 500 * kMsNs);
    EXPECT_LT(waited, 560 * kMsNs);
}

}  // namespace
