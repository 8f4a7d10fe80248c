// Volumes that other systems, crashes or wear left odd, and directories a
// data logger fills: whatever the module reports as written must be there
// after a remount, read back through the module and through mtools.
//   - an end-of-directory mark in the middle of a directory;
//   - a stale FSINFO free-cluster count;
//   - hundreds of long names sharing their first characters;
//   - cluster chains of files and directories that loop;
//   - chains that run into a directory, free first clusters and a FAT that
//     is not where the boot sector puts it: refused, and nothing lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "volume_layout.h"

namespace {

using fattools::VolumeSpec;

std::string pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + seed + i / 512) % 26);
    }
    return s;
}

class Damaged : public cardtest::CardFixture {
protected:
    // Creates `path` holding `text`; the first failing call's result.
    FRESULT create(const std::string& path, const std::string& text)
    {
        FIL f{};
        FRESULT res = f_open(&f, path.c_str(), FA_CREATE_ALWAYS | FA_WRITE);
        if (res != FR_OK) {
            return res;
        }
        UINT n = 0;
        res = f_write(&f, text.data(), static_cast<UINT>(text.size()), &n);
        const FRESULT closed = f_close(&f);
        if (res == FR_OK && n != text.size()) {
            ADD_FAILURE() << path << ": " << n << " of " << text.size() << " bytes written with FR_OK";
        }
        return res != FR_OK ? res : closed;
    }

    // Content of `path` read through the module, or "<error N>".
    std::string read(const std::string& path)
    {
        FIL f{};
        FRESULT res = f_open(&f, path.c_str(), FA_READ);
        if (res != FR_OK) {
            return "<error " + std::to_string(res) + ">";
        }
        std::string out;
        char buf[4096];
        UINT n = 0;
        do {
            res = f_read(&f, buf, sizeof buf, &n);
            out.append(buf, n);
        } while (res == FR_OK && n == sizeof buf);
        f_close(&f);
        return res == FR_OK ? out : "<error " + std::to_string(res) + ">";
    }

    // The card taken out and put back: a fresh mount of what the disk holds.
    void remount()
    {
        unmount();
        testdisk::disk().reset_state();
        ASSERT_EQ(f_mount(&fs_, "", 0), FR_OK);
    }

    fatlayout::Layout layout()
    {
        return fatlayout::read_layout(testdisk::disk().image, spec_.mbr ? fattools::kPartitionStart : 0,
                                      spec_.fat_bits);
    }

    // A card with the directories Sub and Other, a file in the root and one
    // in Other, noted in `files`.
    void make_two_directories(const VolumeSpec& spec, std::map<std::string, std::string>& files)
    {
        ASSERT_NO_FATAL_FAILURE(make(spec));
        auto r = fattools::mtools(MMD, spec_, card_, "::Sub ::Other");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NO_FATAL_FAILURE(put_noted("top.txt", "in the root", files));
        ASSERT_NO_FATAL_FAILURE(put_noted("Other/keep.txt", "in the other directory", files));
    }

    // Before load(): `name` holding `content`, noted in `files`.
    void put_noted(const std::string& name, const std::string& content, std::map<std::string, std::string>& files)
    {
        ASSERT_NO_FATAL_FAILURE(put_file(name, content));
        files[name] = content;
    }

    // Every file of `files` reads back as it was, after a remount, and
    // through mtools.
    void expect_files_intact(const std::map<std::string, std::string>& files)
    {
        ASSERT_NO_FATAL_FAILURE(remount());
        for (const auto& [path, content] : files) {
            EXPECT_EQ(read(path), content) << path;
        }
        ASSERT_NO_FATAL_FAILURE(save());
        for (const auto& [path, content] : files) {
            EXPECT_EQ(file_on_card(path), content) << path;
        }
    }

    // First cluster of the directory or file whose short entry is `sfn`.
    uint32_t first_cluster_of(const char* sfn)
    {
        const size_t at = fatlayout::find_short_entry(testdisk::disk().image, sfn);
        EXPECT_NE(at, 0u) << sfn;
        return at ? fatlayout::entry_cluster(testdisk::disk().image, at, spec_.fat_bits) : 0;
    }

    // First cluster of the FAT32 root directory.
    uint32_t root_cluster()
    {
        const fatlayout::Layout l = layout();
        return (l.root - l.data) / l.csize + 2;
    }
};

// Offset of the first byte that differs outside the `skip` ranges [from, to), or -1.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                      const std::vector<std::pair<size_t, size_t>>& skip = {})
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] &&
            std::none_of(skip.begin(), skip.end(), [i](const auto& r) { return i >= r.first && i < r.second; })) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// An entry whose first byte is 0 ends the directory, wherever it stands.

struct EndMarkCase {
    const char* name;
    VolumeSpec spec;
    const char* dir;  // "" for the root
};
void PrintTo(const EndMarkCase& c, std::ostream* os) { *os << c.name; }

class EndMarkInside : public Damaged, public ::testing::TestWithParam<EndMarkCase> {};

TEST_P(EndMarkInside, NewFilesGoAtTheMarkAndWhatLayBeyondStaysHidden)
{
    const EndMarkCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(c.spec));
    const std::string dir = c.dir;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    if (!dir.empty()) {
        auto r = fattools::mtools(MMD, spec_, card_, fattools::quote("::" + dir));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    for (const char* f : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT", "F.TXT", "G.TXT"}) {
        ASSERT_NO_FATAL_FAILURE(put_file(prefix + f, std::string("old ") + f));
    }
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const size_t b = fatlayout::find_short_entry(img, "B       TXT");
    ASSERT_NE(b, 0u);
    img[b] = 0;  // the directory ends here: C to G are leftovers beyond its end

    // Three entries each (two long-name parts and the short entry): more
    // than the mark alone, so the run must go on over the leftovers.
    const std::string first = pattern(3000, 1);
    const std::string second = pattern(700, 2);
    ASSERT_EQ(create(prefix + "Logger file 1.txt", first), FR_OK);
    ASSERT_EQ(create(prefix + "Logger file 2.txt", second), FR_OK);
    EXPECT_EQ(read(prefix + "C.TXT"), "<error 4>") << "entries beyond the end are not files";

    ASSERT_NO_FATAL_FAILURE(remount());
    EXPECT_EQ(read(prefix + "Logger file 1.txt"), first);
    EXPECT_EQ(read(prefix + "Logger file 2.txt"), second);
    EXPECT_EQ(read(prefix + "A.TXT"), "old A.TXT");

    ASSERT_NO_FATAL_FAILURE(save());
    auto listing = fattools::mdir(spec_, card_, "::" + dir);
    EXPECT_NE(listing.output.find("Logger file 1.txt"), std::string::npos) << listing.output;
    EXPECT_NE(listing.output.find("Logger file 2.txt"), std::string::npos) << listing.output;
    for (const char* hidden : {"C        TXT", "D        TXT", "E        TXT", "F        TXT", "G        TXT"}) {
        EXPECT_EQ(listing.output.find(hidden), std::string::npos) << hidden << " came back\n" << listing.output;
    }
    EXPECT_EQ(file_on_card(prefix + "Logger file 1.txt"), first);
    EXPECT_EQ(file_on_card(prefix + "Logger file 2.txt"), second);
}

const EndMarkCase kEndMarkCases[] = {
    {"Fat12Root", {12, 1024, 1, false}, ""},
    {"Fat16Subdirectory", {16, 16384, 1, false}, "Sub"},
    {"Fat32Root", {32, 40960, 1, true}, ""},
};

INSTANTIATE_TEST_SUITE_P(Directories, EndMarkInside, ::testing::ValuesIn(kEndMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// FSINFO's free-cluster count is a hint that may be stale.

struct FreeCountCase {
    const char* name;
    uint32_t count;
};
void PrintTo(const FreeCountCase& c, std::ostream* os) { *os << c.name; }

class StaleFreeCount : public Damaged, public ::testing::TestWithParam<FreeCountCase> {};

TEST_P(StaleFreeCount, DoesNotCapAWrite)
{
    ASSERT_NO_FATAL_FAILURE(make({32, 40960, 1, false}));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    fatlayout::put_le32(fatlayout::sector(img, 1) + 488, GetParam().count);

    const std::string data = pattern(20000, 3);
    FIL f{};
    UINT n = 0;
    ASSERT_EQ(f_open(&f, "log.bin", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    EXPECT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
    EXPECT_EQ(n, data.size()) << "the volume is nearly empty";
    ASSERT_EQ(f_close(&f), FR_OK);

    ASSERT_NO_FATAL_FAILURE(remount());
    EXPECT_EQ(read("log.bin"), data);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();  // a count that proved wrong is left as "not known", never as a wrong number
    EXPECT_EQ(file_on_card("log.bin"), data);
}

const FreeCountCase kFreeCounts[] = {{"FiveClusters", 5}, {"Full", 0}, {"OneCluster", 1}};

INSTANTIATE_TEST_SUITE_P(Counts, StaleFreeCount, ::testing::ValuesIn(kFreeCounts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A data logger's names: "datalog_0001.txt" ... "datalog_0300.txt" all
// shorten to "DATALO..TXT".

struct LoggerCase {
    VolumeSpec spec;
    const char* dir;
};
void PrintTo(const LoggerCase& c, std::ostream* os) { *os << c.spec.name() << (*c.dir ? " in " : "") << c.dir; }

class LoggerNames : public Damaged, public ::testing::TestWithParam<LoggerCase> {};

TEST_P(LoggerNames, ThreeHundredFilesEachCreatedWithAFewDirectoryScans)
{
    const LoggerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(c.spec));
    const std::string dir = c.dir;
    const std::string prefix = dir.empty() ? "" : dir + "/";
    if (!dir.empty()) {
        auto r = fattools::mtools(MMD, spec_, card_, fattools::quote("::" + dir));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    constexpr int kFiles = 300;
    auto name = [](int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "datalog_%04d.txt", i);
        return std::string(buf);
    };
    for (int i = 1; i <= kFiles; ++i) {
        const std::string path = prefix + name(i);
        // One scan of the directory as it stands: a lookup that misses.
        FIL f{};
        unsigned before = d.count.sectors_read;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_NO_FILE);
        const unsigned scan = d.count.sectors_read - before;

        before = d.count.sectors_read;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_CREATE_ALWAYS | FA_WRITE), FR_OK) << path;
        const unsigned create = d.count.sectors_read - before;
        // The lookup, the choice of a short name and the search for free
        // entries; a few more for the FAT and the new end of the directory
        // past the last sector, and when the directory grows.
        EXPECT_LE(create, 3 * scan + 8) << path << ": one directory scan is " << scan << " sector reads";
        if (i == 100 || i == 300) {
            std::printf("[ logger ] %s: creating %s took %u sector reads (one directory scan: %u)\n",
                        spec_.name().c_str(), path.c_str(), create, scan);
        }
        UINT n;
        ASSERT_EQ(f_write(&f, path.data(), static_cast<UINT>(path.size()), &n), FR_OK);
        ASSERT_EQ(f_close(&f), FR_OK);
        if (HasFailure()) {
            return;
        }
    }
    ASSERT_NO_FATAL_FAILURE(remount());
    for (int i = 1; i <= kFiles; ++i) {
        ASSERT_EQ(read(prefix + name(i)), prefix + name(i));
    }
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();  // no duplicate short names, every long name's checksum right
    auto listing = fattools::mdir(spec_, card_, "::" + dir);
    for (int i = 1; i <= kFiles; ++i) {
        ASSERT_NE(listing.output.find(" " + name(i)), std::string::npos) << name(i) << "\n" << listing.output;
    }
    for (int i : {1, 5, 6, 150, 300}) {
        EXPECT_EQ(file_on_card(prefix + name(i)), prefix + name(i));
    }
}

const LoggerCase kLoggerCases[] = {
    {{32, 40960, 1, false}, ""},
    {{12, 2048, 1, false}, "Logs"},
};

INSTANTIATE_TEST_SUITE_P(Directories, LoggerNames, ::testing::ValuesIn(kLoggerCases),
                         [](const auto& info) { return info.param.spec.name() + (*info.param.dir ? "_Logs" : ""); });

// ---------------------------------------------------------------------------
// Cluster chains that come back on themselves.

struct LoopCase {
    const char* name;
    uint32_t from;  // this cluster of the file (0 = its first)...
    uint32_t to;    // ...links back to this one
};

enum class Use { Append, Overwrite, Read };

struct ChainLoop {
    LoopCase loop;
    Use use;
};
void PrintTo(const ChainLoop& c, std::ostream* os)
{
    const char* const use[] = {"append", "overwrite", "read"};
    *os << c.loop.name << ", " << use[static_cast<int>(c.use)];
}

class LoopingFileChain : public Damaged, public ::testing::TestWithParam<ChainLoop> {};

TEST_P(LoopingFileChain, IsAnInternalErrorAndNothingIsOverwritten)
{
    const ChainLoop& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 1, false}));
    const std::string old = pattern(4 * 512, 4);  // four one-sector clusters
    ASSERT_NO_FATAL_FAILURE(put_file("loop.bin", old));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    const size_t entry = fatlayout::find_short_entry(img, "LOOP    BIN");
    ASSERT_NE(entry, 0u);
    const uint32_t first = fatlayout::entry_cluster(img, entry, 16);
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(fatlayout::fat_entry(img, l, first + k), first + k + 1) << "a fresh volume's file is contiguous";
    }
    fatlayout::set_fat_entry(img, l, first + c.loop.from, first + c.loop.to);
    const std::vector<uint8_t> before = img;

    const std::string more = pattern(1500, 5);
    FIL f{};
    UINT n = 99;
    std::vector<char> buf(8192);
    switch (c.use) {
    case Use::Append:
        EXPECT_EQ(f_open(&f, "loop.bin", FA_OPEN_APPEND | FA_WRITE), FR_INT_ERR);
        break;
    case Use::Overwrite:
        ASSERT_EQ(f_open(&f, "loop.bin", FA_WRITE), FR_OK);
        EXPECT_EQ(f_write(&f, more.data(), 1, &n), FR_OK) << "inside the first cluster: no link followed";
        EXPECT_EQ(f_write(&f, more.data(), static_cast<UINT>(more.size()), &n), FR_INT_ERR);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(f_write(&f, more.data(), 1, &n), FR_INT_ERR) << "the error sticks";
        EXPECT_EQ(f_close(&f), FR_OK);
        break;
    case Use::Read:
        ASSERT_EQ(f_open(&f, "loop.bin", FA_READ), FR_OK);
        EXPECT_EQ(f_read(&f, buf.data(), static_cast<UINT>(buf.size()), &n), FR_INT_ERR);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(f_close(&f), FR_OK);
        break;
    }
    // Nothing of the file's clusters changed; only the one byte written
    // into the first sector by the overwrite case.
    for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t s = fatlayout::cluster_sector(l, first + k);
        std::vector<uint8_t> expect(before.begin() + size_t{s} * 512, before.begin() + size_t{s + 1} * 512);
        if (k == 0 && c.use == Use::Overwrite) {
            expect[0] = static_cast<uint8_t>(more[0]);
        }
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), img.begin() + size_t{s} * 512))
            << "cluster " << k << " of the file was overwritten";
    }
    EXPECT_EQ(fatlayout::fat_entry(img, l, first + c.loop.from), first + c.loop.to) << "the chain was not changed";
}

const LoopCase kLoops[] = {
    {"LastToFirst", 3, 0},
    {"SecondToFirst", 1, 0},
    {"LastToItself", 3, 3},
    {"ThirdToSecond", 2, 1},
};

std::vector<ChainLoop> chain_loops()
{
    std::vector<ChainLoop> v;
    for (const LoopCase& l : kLoops) {
        for (Use u : {Use::Append, Use::Overwrite, Use::Read}) {
            v.push_back({l, u});
        }
    }
    return v;
}

std::string chain_loop_name(const ::testing::TestParamInfo<ChainLoop>& info)
{
    const char* const use[] = {"Append", "Overwrite", "Read"};
    return std::string(info.param.loop.name) + "_" + use[static_cast<int>(info.param.use)];
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopingFileChain, ::testing::ValuesIn(chain_loops()), chain_loop_name);

class LoopingDirectoryChain : public Damaged, public ::testing::Test {};

TEST_F(LoopingDirectoryChain, LookupsAndCreatesAreInternalErrors)
{
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 1, false}));
    auto r = fattools::mtools(MMD, spec_, card_, "::Sub");
    ASSERT_EQ(r.status, 0) << r.output;
    // 2 dot entries and 30 files fill two one-sector clusters: no end mark
    // stops a walk before it comes round.
    for (int i = 0; i < 30; ++i) {
        ASSERT_NO_FATAL_FAILURE(put_file("Sub/F" + std::to_string(i) + ".TXT", "f" + std::to_string(i)));
    }
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    const size_t entry = fatlayout::find_short_entry(img, "SUB        ");
    ASSERT_NE(entry, 0u);
    const uint32_t first = fatlayout::entry_cluster(img, entry, 16);
    const uint32_t second = fatlayout::fat_entry(img, l, first);
    ASSERT_LT(second, 0xFFF8u) << "the directory has a second cluster";
    ASSERT_GE(fatlayout::fat_entry(img, l, second), 0xFFF8u) << "and no third";
    fatlayout::set_fat_entry(img, l, second, first);  // and it leads back to the first

    EXPECT_EQ(read("Sub/F1.TXT"), "f1") << "found before the walk comes round";
    EXPECT_EQ(read("Sub/F29.TXT"), "f29");
    const unsigned reads_before = testdisk::disk().count.sectors_read;
    EXPECT_EQ(read("Sub/missing.txt"), "<error 2>");
    EXPECT_LT(testdisk::disk().count.sectors_read - reads_before, 20u) << "the loop is seen within a few rounds";
    FIL f{};
    EXPECT_EQ(f_open(&f, "Sub/new file.txt", FA_CREATE_ALWAYS | FA_WRITE), FR_INT_ERR);
    EXPECT_EQ(f_open(&f, "Sub/NEW.TXT", FA_CREATE_NEW | FA_WRITE), FR_INT_ERR);
    EXPECT_EQ(fatlayout::fat_entry(img, l, second), first) << "the directory did not grow";
}

// ---------------------------------------------------------------------------
// A directory of four clusters, full but for its last entry, whose last
// cluster links back to its first or third or on into another directory. A
// new long name needs a run of free entries: counted on round the loop, it
// would be written over ".", ".." and the first files, or over the files of
// the third cluster (which the walk's loop guard does not meet again on its
// first return) or of the other directory.

enum class LoopTo { OwnFirstCluster, OwnThirdCluster, OtherDirectory, RootDirectory };

struct DirLoopCase {
    VolumeSpec spec;
    LoopTo to;
};

std::string dir_loop_name(const DirLoopCase& c)
{
    const char* const to[] = {"OwnFirstCluster", "OwnThirdCluster", "OtherDirectory", "RootDirectory"};
    return c.spec.name() + "_" + to[static_cast<int>(c.to)];
}
void PrintTo(const DirLoopCase& c, std::ostream* os) { *os << dir_loop_name(c); }

class LoopedDirectory : public Damaged, public ::testing::TestWithParam<DirLoopCase> {};

TEST_P(LoopedDirectory, CreateIsRefusedBeforeAnythingIsWritten)
{
    const DirLoopCase& c = GetParam();
    std::map<std::string, std::string> files;
    ASSERT_NO_FATAL_FAILURE(make_two_directories(c.spec, files));
    const unsigned per_cluster = 16 * c.spec.cluster_sectors;
    ASSERT_NO_FATAL_FAILURE(fill_directory("Sub", 4 * per_cluster - 3, files));  // with "." and "..", all but one
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    std::vector<uint32_t> chain = {first_cluster_of("SUB        ")};
    while (chain.size() < 5 && chain.back() >= 2 && chain.back() < l.clusters + 2) {
        chain.push_back(fatlayout::fat_entry(img, l, chain.back()));
    }
    ASSERT_EQ(chain.size(), 5u);
    ASSERT_GE(chain[4], l.clusters + 2) << "Sub has four clusters";
    const uint8_t* last = fatlayout::sector(img, fatlayout::cluster_sector(l, chain[3]) + l.csize - 1);
    ASSERT_EQ(last[480], 0) << "the last entry ends the directory";
    ASSERT_NE(last[448], 0) << "the one before it is taken";

    const uint32_t to = c.to == LoopTo::OwnFirstCluster  ? chain[0]
                        : c.to == LoopTo::OwnThirdCluster ? chain[2]
                        : c.to == LoopTo::OtherDirectory ? first_cluster_of("OTHER      ")
                                                         : root_cluster();
    const uint32_t end = fatlayout::fat_entry(img, l, chain[3]);
    fatlayout::set_fat_entry(img, l, chain[3], to);
    const std::vector<uint8_t> before = img;

    FIL f{};
    EXPECT_EQ(f_open(&f, "Sub/A new file with a long name.txt", FA_CREATE_ALWAYS | FA_WRITE), FR_INT_ERR);
    EXPECT_EQ(f_open(&f, "Sub/NEW.TXT", FA_CREATE_NEW | FA_WRITE), FR_INT_ERR) << "one entry: it fits, but the "
                                                                                   "mark after it would not";
    EXPECT_EQ(first_difference(img, before), -1) << "nothing is written";
    // With the link mended, the volume is the one mtools wrote.
    fatlayout::set_fat_entry(img, l, chain[3], end);
    ASSERT_NO_FATAL_FAILURE(expect_files_intact(files));
    expect_clean_fsck();
}

std::vector<DirLoopCase> dir_loop_cases()
{
    const VolumeSpec specs[] = {{12, 1024, 1, false},  {12, 4096, 4, false},   {16, 16384, 1, false},
                                {16, 32768, 4, false}, {32, 40960, 1, false}, {32, 147456, 4, false}};
    std::vector<DirLoopCase> v;
    for (const VolumeSpec& spec : specs) {
        v.push_back({spec, LoopTo::OwnFirstCluster});
        v.push_back({spec, LoopTo::OwnThirdCluster});
        v.push_back({spec, LoopTo::OtherDirectory});
        if (spec.fat_bits == 32) {
            v.push_back({spec, LoopTo::RootDirectory});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Volumes, LoopedDirectory, ::testing::ValuesIn(dir_loop_cases()),
                         [](const auto& info) { return dir_loop_name(info.param); });

// ---------------------------------------------------------------------------
// A file whose chain runs into a directory: its first-cluster field names
// its own directory's first cluster (the root's on FAT32) or another
// directory's, or a link of its chain leads into another directory.
// Truncating, appending or overwriting would free or overwrite the
// directory's entries.

enum class Into { ParentDirectory, OtherDirectory, LinkToOtherDirectory, RootDirectory };
enum class FileUse { Truncate, Append, Overwrite };

struct IntoDirCase {
    VolumeSpec spec;
    Into into;
    FileUse use;
};

std::string into_dir_name(const IntoDirCase& c)
{
    const char* const into[] = {"ParentDirectory", "OtherDirectory", "LinkToOtherDirectory", "RootDirectory"};
    const char* const use[] = {"Truncate", "Append", "Overwrite"};
    return c.spec.name() + "_" + into[static_cast<int>(c.into)] + "_" + use[static_cast<int>(c.use)];
}
void PrintTo(const IntoDirCase& c, std::ostream* os) { *os << into_dir_name(c); }

class FileIntoDirectory : public Damaged, public ::testing::TestWithParam<IntoDirCase> {};

TEST_P(FileIntoDirectory, IsRefusedAndTheDirectoryKeepsItsFiles)
{
    const IntoDirCase& c = GetParam();
    std::map<std::string, std::string> files;
    ASSERT_NO_FATAL_FAILURE(make_two_directories(c.spec, files));
    ASSERT_NO_FATAL_FAILURE(put_noted("Sub/a.txt", "first of Sub", files));
    ASSERT_NO_FATAL_FAILURE(put_noted("Sub/b.txt", "second of Sub", files));
    const unsigned bcs = 512 * c.spec.cluster_sectors;
    // Half a cluster, or one and a half when a link of its chain is damaged.
    const bool link = c.into == Into::LinkToOtherDirectory;
    const std::string victim = c.into == Into::RootDirectory ? "victim.bin" : "Sub/victim.bin";
    ASSERT_NO_FATAL_FAILURE(put_file(victim, pattern(link ? bcs * 3 / 2 : bcs / 2, 7)));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    const size_t entry = fatlayout::find_short_entry(img, "VICTIM  BIN");
    ASSERT_NE(entry, 0u);
    const uint32_t own = fatlayout::entry_cluster(img, entry, spec_.fat_bits);
    switch (c.into) {
    case Into::ParentDirectory:
        fatlayout::set_entry_cluster(img, entry, first_cluster_of("SUB        "));
        break;
    case Into::OtherDirectory:
        fatlayout::set_entry_cluster(img, entry, first_cluster_of("OTHER      "));
        break;
    case Into::LinkToOtherDirectory:
        fatlayout::set_fat_entry(img, l, own, first_cluster_of("OTHER      "));
        break;
    case Into::RootDirectory:
        fatlayout::set_entry_cluster(img, entry, root_cluster());
        break;
    }
    const std::vector<uint8_t> before = img;

    const std::string data = pattern(2 * bcs, 8);
    FIL f{};
    UINT n = 99;
    switch (c.use) {
    case FileUse::Truncate:
        EXPECT_EQ(f_open(&f, victim.c_str(), FA_CREATE_ALWAYS | FA_WRITE), FR_INT_ERR);
        break;
    case FileUse::Append:
        EXPECT_EQ(f_open(&f, victim.c_str(), FA_OPEN_APPEND | FA_WRITE), FR_INT_ERR);
        break;
    case FileUse::Overwrite:
        ASSERT_EQ(f_open(&f, victim.c_str(), FA_WRITE), FR_OK);
        EXPECT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_INT_ERR);
        EXPECT_EQ(n, link ? bcs : 0u) << "only the file's own first cluster is written";
        EXPECT_EQ(f_close(&f), FR_OK);
        break;
    }
    // Only what the file owns may change: its first cluster and its entry
    // (size and time), when the overwrite wrote into its own cluster.
    std::vector<std::pair<size_t, size_t>> own_parts;
    if (link && c.use == FileUse::Overwrite) {
        const size_t at = size_t{fatlayout::cluster_sector(l, own)} * 512;
        own_parts = {{at, at + bcs}, {entry, entry + 32}};
    }
    EXPECT_EQ(first_difference(img, before, own_parts), -1) << "a directory or the FAT changed";
    ASSERT_NO_FATAL_FAILURE(expect_files_intact(files));
}

std::vector<IntoDirCase> into_dir_cases()
{
    const VolumeSpec specs[] = {{12, 1024, 1, false}, {16, 16384, 4, false}, {32, 40960, 1, false}};
    std::vector<IntoDirCase> v;
    for (const VolumeSpec& spec : specs) {
        for (Into into : {Into::ParentDirectory, Into::OtherDirectory, Into::LinkToOtherDirectory, Into::RootDirectory}) {
            if (into == Into::RootDirectory && spec.fat_bits != 32) {
                continue;  // a FAT12/16 root has no clusters
            }
            for (FileUse use : {FileUse::Truncate, FileUse::Append, FileUse::Overwrite}) {
                v.push_back({spec, into, use});
            }
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FileIntoDirectory, ::testing::ValuesIn(into_dir_cases()),
                         [](const auto& info) { return into_dir_name(info.param); });

// ---------------------------------------------------------------------------
// A file whose entry names a cluster that the table marks free. A write
// there would belong to no chain: fsck cuts the file, and the next
// allocation hands the cluster out again. Truncating it frees nothing and
// leaves a sound volume.

struct FreeFirstCase {
    VolumeSpec spec;
    FileUse use;
};

std::string free_first_name(const FreeFirstCase& c)
{
    const char* const use[] = {"Truncate", "Append", "Overwrite"};
    return c.spec.name() + "_" + use[static_cast<int>(c.use)];
}
void PrintTo(const FreeFirstCase& c, std::ostream* os) { *os << free_first_name(c); }

class FreeFirstCluster : public Damaged, public ::testing::TestWithParam<FreeFirstCase> {};

TEST_P(FreeFirstCluster, WritesAreRefusedTruncationRepairs)
{
    const FreeFirstCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(c.spec));
    std::map<std::string, std::string> files;
    ASSERT_NO_FATAL_FAILURE(put_noted("other.txt", "another file", files));
    const unsigned bcs = 512 * c.spec.cluster_sectors;
    ASSERT_NO_FATAL_FAILURE(put_file("free.bin", pattern(bcs / 2, 9)));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    const uint32_t first = first_cluster_of("FREE    BIN");
    fatlayout::set_fat_entry(img, l, first, 0);
    if (l.fat_bits == 32) {  // FSINFO's free count agrees with the table: only the entry is wrong
        uint8_t* fsinfo = fatlayout::sector(img, l.base + 1);
        fatlayout::put_le32(fsinfo + 488, fatlayout::le32(fsinfo + 488) + 1);
    }
    const std::vector<uint8_t> before = img;

    const std::string data = pattern(100, 10);
    FIL f{};
    UINT n = 99;
    switch (c.use) {
    case FileUse::Truncate:
        ASSERT_EQ(create("free.bin", data), FR_OK);
        files["free.bin"] = data;
        ASSERT_NO_FATAL_FAILURE(expect_files_intact(files));
        ASSERT_NO_FATAL_FAILURE(save());
        expect_clean_fsck();
        return;
    case FileUse::Append:
        EXPECT_EQ(f_open(&f, "free.bin", FA_OPEN_APPEND | FA_WRITE), FR_INT_ERR);
        break;
    case FileUse::Overwrite:
        ASSERT_EQ(f_open(&f, "free.bin", FA_WRITE), FR_OK);
        EXPECT_EQ(f_write(&f, data.data(), static_cast<UINT>(data.size()), &n), FR_INT_ERR);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(f_close(&f), FR_OK);
        break;
    }
    EXPECT_EQ(first_difference(img, before), -1) << "nothing is written";
    EXPECT_EQ(fatlayout::fat_entry(img, l, first), 0u);
    ASSERT_NO_FATAL_FAILURE(expect_files_intact(files));
}

std::vector<FreeFirstCase> free_first_cases()
{
    std::vector<FreeFirstCase> v;
    for (const VolumeSpec& spec : {VolumeSpec{12, 1024, 1, false}, VolumeSpec{16, 16384, 4, false},
                                   VolumeSpec{32, 40960, 1, false}}) {
        for (FileUse use : {FileUse::Truncate, FileUse::Append, FileUse::Overwrite}) {
            v.push_back({spec, use});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FreeFirstCluster, ::testing::ValuesIn(free_first_cases()),
                         [](const auto& info) { return free_first_name(info.param); });

// ---------------------------------------------------------------------------
// The first FAT entry carries the media byte: a FAT that does not begin so
// is not where the boot sector says, and the volume is not mounted.

enum class FatStart { Intact, ReservedOneMore, ReservedOneLess, BootMediaByte, FatMediaByte };

struct FatStartCase {
    VolumeSpec spec;
    FatStart damage;
};

std::string fat_start_name(const FatStartCase& c)
{
    const char* const damage[] = {"Intact", "ReservedOneMore", "ReservedOneLess", "BootMediaByte", "FatMediaByte"};
    return c.spec.name() + "_" + damage[static_cast<int>(c.damage)];
}
void PrintTo(const FatStartCase& c, std::ostream* os) { *os << fat_start_name(c); }

class FatStartCheck : public Damaged, public ::testing::TestWithParam<FatStartCase> {};

TEST_P(FatStartCheck, MountsOnlyWhenTheFatBeginsWithTheMediaByte)
{
    const FatStartCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(c.spec));
    ASSERT_NO_FATAL_FAILURE(put_file("file.txt", "there"));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& img = testdisk::disk().image;
    const fatlayout::Layout l = layout();
    uint8_t* boot = fatlayout::sector(img, l.base);
    switch (c.damage) {
    case FatStart::Intact:
        break;
    case FatStart::ReservedOneMore:
    case FatStart::ReservedOneLess: {
        const uint32_t rsvd = fatlayout::le16(boot + 14) + (c.damage == FatStart::ReservedOneMore ? 1 : -1);
        boot[14] = uint8_t(rsvd);
        boot[15] = uint8_t(rsvd >> 8);
        break;
    }
    case FatStart::BootMediaByte:
        boot[21] = 0xF0;
        break;
    case FatStart::FatMediaByte:
        fatlayout::sector(img, l.fat)[0] = 0xF0;
        break;
    }
    const std::vector<uint8_t> before = img;
    const FRESULT expect = c.damage == FatStart::Intact ? FR_OK : FR_NO_FILESYSTEM;
    EXPECT_EQ(f_mount(&fs_, "", 1), expect);
    FIL f{};
    EXPECT_EQ(f_open(&f, "new.txt", FA_CREATE_NEW | FA_WRITE), expect);
    if (expect == FR_OK) {
        EXPECT_EQ(f_close(&f), FR_OK);
        EXPECT_EQ(read("file.txt"), "there");
        return;
    }
    EXPECT_EQ(first_difference(img, before), -1) << "nothing is written";
}

std::vector<FatStartCase> fat_start_cases()
{
    std::vector<FatStartCase> v;
    for (const VolumeSpec& spec : {VolumeSpec{12, 1024, 1, false}, VolumeSpec{16, 16384, 4, true},
                                   VolumeSpec{32, 40960, 1, false}}) {
        for (FatStart d : {FatStart::Intact, FatStart::ReservedOneMore, FatStart::ReservedOneLess,
                           FatStart::BootMediaByte, FatStart::FatMediaByte}) {
            v.push_back({spec, d});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Volumes, FatStartCheck, ::testing::ValuesIn(fat_start_cases()),
                         [](const auto& info) { return fat_start_name(info.param); });

}  // namespace
