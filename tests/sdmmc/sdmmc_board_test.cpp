// The SDMMC image on the virtual board: its transcript for each kind of
// card and volume, what it leaves on the card as fsck.fat and mtools see it,
// and the failure scenarios (no card, card pulled out, no FAT volume,
// read-only file, card stuck programming).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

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
// reports 9, both counts stay 0 and the verdict line follows.
std::string failing_sequence(int first_open, int second_open)
{
    return kBanner + kMountOk + " open file error : " + std::to_string(first_open) +
           "\r\n"
           " write file error : 9\r\n"
           " close error : 9\r\n"
           " open file error : " + std::to_string(second_open) +
           "\r\n"
           " read error!!! 9\r\n"
           " close error!!! 9\r\n"
           " FatFs is working well!!!\r\n";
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
                                           HealthyCase{"uhs", {12, 2048, 4, true}}));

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

TEST_F(SdmmcImage, NoCardFailsTheFirstOpenNotReadyAndTheSecondWithADiskError)
{
    const CardRun r = run_sdmmc("", {});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(board_warnings(r.run).empty()) << r.run.err;
    EXPECT_EQ(r.run.out, failing_sequence(3, 1));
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
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, false}));
    // 120 bytes without a zero byte: the read-back line stops at rtext's 100.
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
                             " close error!!! 9\r\n"
                             " FatFs is working well!!!\r\n");
    const uint64_t waited = time_of(r, " write file error") - time_of(r, " open file sucess");
    EXPECT_GE(waited, 500 * kMsNs);
    EXPECT_LT(waited, 560 * kMsNs);
}

}  // namespace
