// The SDMMC program's --sd option: a file it cannot use as a card stops the
// run before it starts, with exit status 2 and a message that says what is
// wrong with it; images of every size a card of the chosen kind can have
// work, high-capacity ones as sparse files that are never read whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fat_tools.h"
#include "sim_run.h"

using namespace board_test;

namespace {

constexpr uint64_t kKiB = 1024, kGiB = 1024 * 1024 * 1024;

// A file of `bytes` that holds no blocks (truncate), so any size is cheap.
std::string sparse_file(const std::string& name, uint64_t bytes)
{
    const std::string path = temp_path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        std::fclose(f);
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0) << path;
    }
    return path;
}

uint64_t allocated_bytes(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : ~uint64_t{0};
}

SimRun run_sdmmc(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--for", "1", "--strict"};
    all.insert(all.end(), args.begin(), args.end());
    return run_image("SDMMC", all);
}

// ---------------------------------------------------------------------------
// Files that are no card image.

struct BadImage {
    const char* name;
    uint64_t bytes;     // size of the file made for the case
    const char* type;   // --sd-type, or "" for the default (sdhc)
    const char* says;   // part of the message
};
void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name; }

class RefusedImage : public ::testing::TestWithParam<BadImage> {};

TEST_P(RefusedImage, ExitsTwoSayingWhatIsWrong)
{
    const BadImage& c = GetParam();
    const std::string card = sparse_file(std::string(c.name) + ".img", c.bytes);
    std::vector<std::string> args = {"--sd", card};
    if (*c.type) {
        args.insert(args.end(), {"--sd-type", c.type});
    }
    const SimRun r = run_sdmmc(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("--sd"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(card), std::string::npos) << "the message names the file\n" << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    std::remove(card.c_str());
}

const BadImage kBadImages[] = {
    {"Empty", 0, "", "holds 0 bytes"},
    {"OneKiBShort", 511 * kKiB, "", "a card image needs 512 KB"},
    {"StandardCapacityOver2GB", 2 * kGiB + 512 * kKiB, "sdsc", "more than a standard-capacity card"},
    {"HighCapacityOver32GB", 32 * kGiB + 512 * kKiB, "sdhc", "more than a high-capacity card"},
    {"UhsOver32GB", 40 * kGiB, "uhs", "more than a high-capacity card"},
};

INSTANTIATE_TEST_SUITE_P(Files, RefusedImage, ::testing::ValuesIn(kBadImages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdOption, MissingFileIsNamedAsMissing)
{
    const std::string card = temp_path("no-such-card.img");
    const SimRun r = run_sdmmc({"--sd", card});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("'" + card + "' does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(SdOption, FolderIsNoCard)
{
    const std::string dir = temp_path("folder");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const SimRun r = run_sdmmc({"--sd", dir});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("folder"), std::string::npos) << r.err;
    rmdir(dir.c_str());
}

TEST(SdOption, ReadOnlyFileIsNamedAsNotWritable)
{
    // The card is written in place. A root user writes any file whatever
    // its mode; an immutable file it cannot write.
    const std::string card = sparse_file("read-only.img", 1024 * kKiB);
    const bool root = geteuid() == 0;
    const std::string protect = root ? "chattr +i " + fattools::quote(card) : "chmod 0444 " + fattools::quote(card);
    const auto made = fattools::run(protect);
    if (made.status != 0) {
        std::remove(card.c_str());
        GTEST_SKIP() << "cannot make a file this user may not write: " << made.output;
    }
    const SimRun r = run_sdmmc({"--sd", card});
    if (root) {
        fattools::run("chattr -i " + fattools::quote(card));
    }
    std::remove(card.c_str());
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("write"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(card), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(SdOption, WriteOnlyFileIsNamedAsNotReadable)
{
    // A root user reads any file whatever its mode: the program then runs as
    // the unprivileged user "nobody", who owns the file.
    fattools::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_EQ(chmod(tmp.path().c_str(), 0711), 0);
    const std::string card = tmp.file("write-only.img");
    FILE* f = std::fopen(card.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(card.c_str(), 1024 * kKiB), 0);
    std::string as;
    if (geteuid() == 0) {
        if (fattools::run("command -v setpriv").status != 0 || chown(card.c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "cannot run the program as a user who may not read the file";
        }
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ASSERT_EQ(chmod(card.c_str(), 0200), 0);
    const auto r = fattools::run(as + fattools::quote(std::string(SIM_BIN_DIR) + "/SDMMC") + " --for 1 --sd " +
                                 fattools::quote(card));
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("'" + card + "' can be written but not read"), std::string::npos) << r.output;
}

// ---------------------------------------------------------------------------
// Cards of every kind at their sizes: mkfs.fat on a sparse file, the image's
// whole sequence, the file checked with mtools, and the image still sparse.

struct GoodImage {
    const char* name;
    uint64_t bytes;
    const char* type;
};
void PrintTo(const GoodImage& c, std::ostream* os) { *os << c.name; }

class AcceptedImage : public ::testing::TestWithParam<GoodImage> {};

TEST_P(AcceptedImage, HoldsCardcheckAfterTheRunAndStaysSparse)
{
    const GoodImage& c = GetParam();
    std::string missing;
    ASSERT_TRUE(fattools::tools_present(missing)) << "missing tools:" << missing;
    const std::string card = sparse_file(std::string(c.name) + ".img", c.bytes);
    const auto mk = fattools::run(std::string(MKFS_FAT) + " --invariant -n CARD " + fattools::quote(card));
    ASSERT_EQ(mk.status, 0) << mk.output;
    const uint64_t formatted = allocated_bytes(card);

    const SimRun r = run_sdmmc({"--sd", card, "--sd-type", c.type});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "an image of a size the card can have draws no remark";
    EXPECT_NE(r.out.find(" write file sucess!!! \r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" read Data : This is STM32 working with FatFs\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" FatFs is working well!!!\r\n"), std::string::npos) << r.out;

    // The run touched a few blocks, not the gigabytes.
    EXPECT_LT(allocated_bytes(card), formatted + 1024 * kKiB) << "bytes on disk before the run: " << formatted;

    const fattools::VolumeSpec spec{32, 0, 0, false};  // for mtools only the partition offset counts
    const auto dir = fattools::mdir(spec, card);
    EXPECT_EQ(dir.status, 0) << dir.output;
    EXPECT_NE(dir.output.find("Cardcheck.txt"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find(" 33 "), std::string::npos) << dir.output;
    const auto text = fattools::mtype(spec, card, "Cardcheck.txt");
    EXPECT_EQ(text.output, std::string("This is STM32 working with FatFs") + '\0');
    const auto check = fattools::run(std::string(FSCK_FAT) + " -n " + fattools::quote(card));
    EXPECT_EQ(check.status, 0) << check.output;
    std::remove(card.c_str());
}

const GoodImage kGoodImages[] = {
    {"StandardCapacity2GiB", 2 * kGiB, "sdsc"},
    {"HighCapacity4GiB", 4 * kGiB, "sdhc"},
    {"Uhs4GiB", 4 * kGiB, "uhs"},
    {"HighCapacity32GB", 61035 * 512 * kKiB, "sdhc"},  // 32.0 GB: a whole number of 512 KB units
};

INSTANTIATE_TEST_SUITE_P(Cards, AcceptedImage, ::testing::ValuesIn(kGoodImages),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The card's options describe a card: without --sd there is none, and each
// of them stops the run before it starts with one message naming both.

struct CardOption {
    const char* name;
    std::vector<std::string> args;
};
void PrintTo(const CardOption& c, std::ostream* os) { *os << c.name; }

class CardOptionWithoutCard : public ::testing::TestWithParam<CardOption> {};

TEST_P(CardOptionWithoutCard, IsRefusedBeforeTheRun)
{
    const CardOption& c = GetParam();
    std::vector<std::string> args = c.args;
    if (c.args[0] == "--sd-trace") {
        args[1] = temp_path("card.trace");
    }
    const SimRun r = run_sdmmc(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_NE(r.err.find(c.args[0] + " needs --sd"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Options, CardOptionWithoutCard,
                         ::testing::Values(CardOption{"Type", {"--sd-type", "uhs"}},
                                           CardOption{"Remove", {"--sd-remove", "1s"}},
                                           CardOption{"StuckBusy", {"--sd-stuck-busy", "3"}},
                                           CardOption{"NoHighSpeed", {"--sd-no-high-speed"}},
                                           CardOption{"Trace", {"--sd-trace", "FILE"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty slot is a scenario the image runs through; the console stays as
// the image prints it, and the board says once, on standard error, that no
// card was given, so that the image's errors are not taken for a card's.
TEST(SdOption, EmptySlotIsToldOnce)
{
    const SimRun r = run_sdmmc({});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(" mount sucess!!! \r\n open file error : 3\r\n"), std::string::npos) << r.out;
    const std::string told = "sim: the SDMMC1 slot is empty: no card image was given (--sd FILE)\n";
    EXPECT_EQ(r.err, told);
}

}  // namespace
