// Damaged volumes: mutated copies of real volumes made by mkfs.fat and
// mtools (FAT12/16/32, at sector 0 or in a partition, with long and code
// page 936 names, deleted entries and a fragmented file). Each mutant gets
// one to four damages of the kinds a worn or mishandled card shows, then
// the calls an application makes. Two things must hold:
//   - every call ends in an FRESULT: no crash, no out-of-bounds access (the
//     sanitizer build checks), no walk that runs away;
//   - after a remount, every file whose open, write and close all returned
//     FR_OK holds what was written, where it was written: whatever went
//     wrong must have been reported. Each such file is read back right after
//     its close, and all of them again at the end; a file changed by a later
//     write passes that last check only on a volume whose damage can have
//     left two files or a file and a directory sharing clusters (which no
//     file system finds without a full check); those are counted;
//   - after each write reported done, every other file that could be read
//     before it still opens and reads, with its size (nothing of a
//     directory was lost) and, unless the damage left clusters shared or
//     free, with its bytes.
//
// Deterministic: the seed and the number of mutants per volume come from
// FATFS_FUZZ_SEED and FATFS_FUZZ_MUTANTS (defaults: a slice small enough
// for every test run). scripts/fat_fuzz runs long campaigns and sums the
// "[ fuzz ]" lines this prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_rng.h"
#include "card_fixture.h"
#include "volume_layout.h"

namespace {

using fatlayout::Layout;
using fattools::VolumeSpec;

constexpr unsigned kDefaultMutants = 3000;
constexpr uint64_t kDefaultSeed = 1;
constexpr unsigned long kAccessBudget = 400000;  // sector accesses one mutant may take

using fuzz::env_number;
using fuzz::Rng;

// The kinds of damage; every mutant gets one to four of them.
enum Damage {
    kBitFlip,       // one bit anywhere in the system area or the first clusters
    kBootField,     // a field of the boot sector
    kFsinfoField,   // FSINFO's free count, next-free hint or signatures (FAT32)
    kPartition,     // a field of the partition table (partitioned cards)
    kFatEntry,      // any FAT entry among the first clusters: free, end, bad, out of range
    kLoopingChain,  // a file's or directory's chain comes back on itself
    kCrossLink,     // two chains share clusters
    kDirField,      // a field of a directory entry: name, attributes, cluster, size
    kEndMark,       // an end-of-directory mark inside a directory
    kCutShort,      // the medium ends before the volume does
    kReadErrors,    // reads fail from some point on
    kWriteErrors,   // writes fail from some point on
    kDirLoop,       // a directory's last cluster links to its first or to another directory's
    kFileIntoDir,   // a file's first cluster, or a link of its chain, is a directory's first cluster
    kFreeFirst,     // a file's first cluster is marked free
    kShiftedFat,    // the reserved sector count is one off: the FAT is not where the boot sector says
    kDamageKinds
};

const char* const kDamageNames[kDamageKinds] = {
    "bit_flip",   "boot_field",  "fsinfo_field", "partition",     "fat_entry",  "loop",        "cross_link",
    "dir_field",  "end_mark",    "cut_short",    "read_errors",   "write_errors", "dir_loop", "file_into_dir",
    "free_first", "shifted_fat"};

// A directory of the pristine volume (the FAT12/16 root, which has no
// clusters, is not one of them).
struct DirInfo {
    std::vector<uint32_t> chain;
    uint32_t first() const { return chain.front(); }
};

// A file of the pristine volume.
struct FileInfo {
    size_t entry;            // byte offset of its short entry in the image
    std::vector<uint32_t> chain;
    int parent;              // index into Volume::dirs, -1 for a FAT12/16 root
};

// What the pristine volume holds, found once.
struct Volume {
    Layout layout;
    bool mbr = false;
    uint32_t meta_sectors = 0;             // mutations stay below this sector
    std::vector<uint32_t> dir_sectors;     // sectors holding directory entries
    std::vector<std::vector<uint32_t>> chains;  // the chains of the files and directories
    std::vector<DirInfo> dirs;
    int full = -1;                         // the directory filled up to its last entry
    std::vector<FileInfo> files;
};

uint32_t fat_mask(const Layout& l) { return l.fat_bits == 32 ? 0x0FFFFFFF : l.fat_bits == 16 ? 0xFFFF : 0xFFF; }

std::vector<uint32_t> walk(const std::vector<uint8_t>& img, const Layout& l, uint32_t first)
{
    std::vector<uint32_t> chain;
    for (uint32_t c = first; c >= 2 && c < l.clusters + 2 && chain.size() < 64; c = fatlayout::fat_entry(img, l, c)) {
        chain.push_back(c);
    }
    return chain;
}

// Every short entry in the given directory sectors that has clusters.
void collect_chains(const std::vector<uint8_t>& img, Volume& v)
{
    for (uint32_t s : v.dir_sectors) {
        for (int i = 0; i < 16; ++i) {
            const size_t at = size_t{s} * 512 + 32 * i;
            const uint8_t* e = img.data() + at;
            if (e[0] == 0 || e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x08)) {
                continue;
            }
            const uint32_t first = fatlayout::entry_cluster(img, at, v.layout.fat_bits);
            auto chain = walk(img, v.layout, first);
            if (!chain.empty()) {
                v.chains.push_back(chain);
            }
        }
    }
}

void set_fat(std::vector<uint8_t>& img, const Layout& l, uint32_t clst, uint32_t val)
{
    fatlayout::set_fat_entry(img, l, clst, val & fat_mask(l));
}

std::string hex(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Applies one damage of kind `kind` to the image (or to the disk's faults);
// returns what it did, for the message of a failing mutant.
std::string damage(Damage kind, std::vector<uint8_t>& img, const Volume& v, Rng& rng)
{
    const Layout& l = v.layout;
    const uint32_t interesting[] = {0,          1,          2,          3,           0xFF,       0xFFF,
                                    0xFF7,      0xFFF7,     0xFFFF,     0x0FFFFFF7,  0x0FFFFFFF, 0xFFFFFFFF,
                                    0x7FFFFFFF, 0x10000,    65525,      4085,        0x80,       0x200};
    auto pick = [&] { return rng.below(3) ? interesting[rng.below(std::size(interesting))] : uint32_t(rng.next()); };
    auto& d = testdisk::disk();
    switch (kind) {
    case kBitFlip: {
        const uint32_t sect = l.base + rng.below(v.meta_sectors - l.base);
        const uint32_t at = rng.below(512);
        const uint32_t bit = rng.below(8);
        img[size_t{sect} * 512 + at] ^= uint8_t(1u << bit);
        return "bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " of sector " + std::to_string(sect);
    }
    case kBootField: {
        const int fields[] = {0,  2,  11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 32, 33,
                              34, 35, 36, 37, 38, 39, 42, 44, 45, 46, 47, 48, 49, 510, 511};
        const int f = fields[rng.below(std::size(fields))];
        const uint8_t val = uint8_t(pick());
        fatlayout::sector(img, l.base)[f] = val;
        return "boot sector byte " + std::to_string(f) + " = " + hex(val);
    }
    case kFsinfoField: {
        uint8_t* fsi = fatlayout::sector(img, l.base + 1);
        const int fields[] = {488, 488, 488, 492, 492, 0, 484, 510};
        const int f = fields[rng.below(std::size(fields))];
        if (f == 488 || f == 492) {
            const uint32_t val = rng.below(2) ? rng.below(l.clusters + 8) : pick();
            fatlayout::put_le32(fsi + f, val);
            return "FSINFO " + std::string(f == 488 ? "free count" : "next free") + " = " + hex(val);
        }
        fsi[f + rng.below(4)] ^= uint8_t(1u << rng.below(8));
        return "FSINFO signature at " + std::to_string(f) + " spoilt";
    }
    case kPartition: {
        const uint32_t entry = rng.below(4);
        const uint32_t f = rng.below(2) ? 4 : 8 + rng.below(8);
        const uint8_t val = uint8_t(pick());
        img[446 + 16 * entry + f] = val;
        return "partition " + std::to_string(entry) + " byte " + std::to_string(f) + " = " + hex(val);
    }
    case kFatEntry: {
        const uint32_t clst = 2 + rng.below(std::min<uint32_t>(l.clusters, 60));
        const uint32_t val = rng.below(2) ? 2 + rng.below(60) : pick();
        set_fat(img, l, clst, val);
        return "FAT[" + std::to_string(clst) + "] = " + hex(val & fat_mask(l));
    }
    case kLoopingChain: {
        const auto& chain = v.chains[rng.below(uint32_t(v.chains.size()))];
        const uint32_t from = rng.below(uint32_t(chain.size()));
        const uint32_t to = chain[rng.below(from + 1)];
        set_fat(img, l, chain[from], to);
        return "loop: FAT[" + std::to_string(chain[from]) + "] = " + std::to_string(to);
    }
    case kCrossLink: {
        const auto& a = v.chains[rng.below(uint32_t(v.chains.size()))];
        const auto& b = v.chains[rng.below(uint32_t(v.chains.size()))];
        const uint32_t target = b[rng.below(uint32_t(b.size()))];
        if (rng.below(2)) {
            const uint32_t from = a[rng.below(uint32_t(a.size()))];
            set_fat(img, l, from, target);  // a's chain runs into b's
            return "cross link: FAT[" + std::to_string(from) + "] = " + std::to_string(target);
        }
        // A directory entry that starts inside another chain.
        const uint32_t sect = v.dir_sectors[rng.below(uint32_t(v.dir_sectors.size()))];
        const uint32_t slot = rng.below(16);
        const size_t at = size_t{sect} * 512 + 32 * slot;
        if (img[at] == 0 || img[at] == 0xE5 || img[at + 11] == 0x0F) {
            return "cross link: none (no entry in slot " + std::to_string(slot) + " of sector " + std::to_string(sect) + ")";
        }
        fatlayout::set_entry_cluster(img, at, target);
        return "cross link: entry " + std::to_string(slot) + " of sector " + std::to_string(sect) + " starts at " +
               std::to_string(target);
    }
    case kDirField: {
        const uint32_t sect = v.dir_sectors[rng.below(uint32_t(v.dir_sectors.size()))];
        uint8_t* e = fatlayout::sector(img, sect) + 32 * rng.below(16);
        const int fields[] = {0, 0, 11, 11, 13, 20, 21, 26, 27, 28, 29, 30, 31, 1, 14};
        const int f = fields[rng.below(std::size(fields))];
        const uint32_t val = rng.below(2) ? pick() : rng.below(20000);
        if (f == 28) {
            fatlayout::put_le32(e + 28, val);
        } else if (f == 20 || f == 26) {
            e[f] = uint8_t(val);
            e[f + 1] = uint8_t(val >> 8);
        } else {
            e[f] = uint8_t(val);
        }
        return "directory sector " + std::to_string(sect) + " entry " + std::to_string((e - fatlayout::sector(img, sect)) / 32) +
               " byte " + std::to_string(f) + " = " + hex(val);
    }
    case kEndMark: {
        const uint32_t sect = v.dir_sectors[rng.below(uint32_t(v.dir_sectors.size()))];
        const uint32_t slot = rng.below(16);
        fatlayout::sector(img, sect)[32 * slot] = 0;
        return "end mark at entry " + std::to_string(slot) + " of sector " + std::to_string(sect);
    }
    case kCutShort: {
        const uint32_t total = uint32_t(img.size() / 512);
        const uint32_t from = rng.below(2) ? l.data : l.base;
        d.cut_at = std::max<uint32_t>(1, from + rng.below(total - from));
        return "medium ends at sector " + std::to_string(d.cut_at);
    }
    case kReadErrors:
        d.fail_reads_after = rng.below(120);
        return "reads fail after " + std::to_string(d.fail_reads_after);
    case kWriteErrors:
        d.fail_writes_after = rng.below(40);
        return "writes fail after " + std::to_string(d.fail_writes_after);
    case kDirLoop: {
        // Mostly the full directory: a create there walks over its last link.
        const int from = rng.below(2) ? v.full : int(rng.below(uint32_t(v.dirs.size())));
        const DirInfo& to = v.dirs[rng.below(2) ? from : rng.below(uint32_t(v.dirs.size()))];
        const uint32_t last = v.dirs[from].chain.back();
        set_fat(img, l, last, to.first());
        return "directory loop: FAT[" + std::to_string(last) + "] = " + std::to_string(to.first());
    }
    case kFileIntoDir: {
        const FileInfo& f = v.files[rng.below(uint32_t(v.files.size()))];
        const bool parent = f.parent >= 0 && rng.below(2);
        const DirInfo& to = v.dirs[parent ? f.parent : rng.below(uint32_t(v.dirs.size()))];
        if (rng.below(3) || f.chain.size() < 2) {
            fatlayout::set_entry_cluster(img, f.entry, to.first());
            return "file into directory: entry at " + std::to_string(f.entry) + " starts at " + std::to_string(to.first());
        }
        const uint32_t from = f.chain[rng.below(uint32_t(f.chain.size() - 1))];
        set_fat(img, l, from, to.first());
        return "file into directory: FAT[" + std::to_string(from) + "] = " + std::to_string(to.first());
    }
    case kFreeFirst: {
        const FileInfo& f = v.files[rng.below(uint32_t(v.files.size()))];
        set_fat(img, l, f.chain.front(), 0);
        return "free first cluster: FAT[" + std::to_string(f.chain.front()) + "] = 0";
    }
    case kShiftedFat: {
        uint8_t* boot = fatlayout::sector(img, l.base);
        const uint32_t rsvd = fatlayout::le16(boot + 14) + (rng.below(4) ? 1 : -1);
        boot[14] = uint8_t(rsvd);
        boot[15] = uint8_t(rsvd >> 8);
        return "reserved sectors: " + std::to_string(rsvd);
    }
    default:
        return "";
    }
}

bool valid(FRESULT r) { return static_cast<unsigned>(r) <= FR_INVALID_PARAMETER; }

struct Write {
    const char* path;
    BYTE mode;
    UINT len;
    FRESULT open = FR_OK, write = FR_OK, close = FR_OK;
    FSIZE_t start = 0;  // file position after the open: where the data goes
    FSIZE_t size = 0;   // file size after the open
    UINT written = 0;
    bool committed() const { return open == FR_OK && write == FR_OK && close == FR_OK; }
};

std::vector<uint8_t> payload(size_t n, uint64_t salt)
{
    std::vector<uint8_t> b(n);
    Rng r{salt};
    for (auto& x : b) {
        x = uint8_t(r.next());
    }
    return b;
}

struct Tally {
    std::map<int, unsigned> results;  // FRESULT -> calls
    unsigned damages[kDamageKinds] = {};
    unsigned mutants = 0;
    unsigned committed = 0;  // writes whose open, write and close returned FR_OK: all read back intact
    unsigned refused = 0;    // writes where a call reported a failure
    unsigned later = 0;      // committed files that a later write to a file sharing their clusters changed
    unsigned others = 0;     // other files a write changed on a volume whose damage left clusters shared or free
};

// Damages that can leave clusters claimed twice or a chain running into a
// free cluster, so that a later write to one file may land in another: a
// free first cluster, once the table hands it to another file or to a
// growing directory, is that one's and still the first one's.
constexpr unsigned kSharingDamages = (1u << kBitFlip) | (1u << kBootField) | (1u << kFatEntry) |
                                     (1u << kCrossLink) | (1u << kDirField) | (1u << kFreeFirst);
// Damages after which a file's bytes may also change, though nothing is
// lost: its chain lies in a directory that gains an entry.
constexpr unsigned kContentDamages = kSharingDamages | (1u << kFileIntoDir);

// Can the damages have left a chain running into a directory that the
// module cannot recognise? It knows a directory's first cluster by the "."
// entry there; an end mark on that entry, and a create that then takes its
// place, leave a directory with none.
bool unseen_sharing(unsigned damages)
{
    return (damages & kSharingDamages) ||
           ((damages & (1u << kEndMark)) && (damages & ((1u << kDirLoop) | (1u << kFileIntoDir))));
}

constexpr size_t kLargestKnownFile = 65536;

// The files of `paths` that open and read without error on the mounted
// volume (up to kLargestKnownFile bytes), with their bytes.
std::map<std::string, std::vector<uint8_t>> readable_files(const std::vector<std::string>& paths)
{
    static uint8_t buf[9000];
    std::map<std::string, std::vector<uint8_t>> out;
    for (const std::string& path : paths) {
        FIL f{};
        if (f_open(&f, path.c_str(), FA_READ) != FR_OK) {
            continue;
        }
        std::vector<uint8_t> bytes;
        FRESULT r = f.obj.objsize <= kLargestKnownFile ? FR_OK : FR_DENIED;
        UINT n = 1;
        while (r == FR_OK && n > 0) {
            r = f_read(&f, buf, sizeof buf, &n);
            bytes.insert(bytes.end(), buf, buf + n);
        }
        f_close(&f);
        if (r == FR_OK) {
            out[path] = std::move(bytes);
        }
    }
    return out;
}

// Does the volume mounted now hold `w` as written? Empty when it does.
std::string check_file(const Write& w, const std::vector<uint8_t>& data)
{
    static uint8_t buf[65536];
    FIL f{};
    FRESULT r = f_open(&f, w.path, FA_READ);
    if (r != FR_OK) {
        return "opening it for reading gives " + std::to_string(r);
    }
    std::string problem;
    const FSIZE_t size = std::max<FSIZE_t>(w.size, w.start + w.written);
    if (f.obj.objsize != size) {
        problem = "its size is " + std::to_string(f.obj.objsize) + ", not " + std::to_string(size);
    }
    // Data in a cluster that the table marks free belongs to no chain: the
    // next allocation hands it out again.
    const FATFS* fs = f.obj.fs;
    Layout fat;
    fat.fat = fs->fatbase;
    fat.fat_bits = fs->fs_type == FS_FAT12 ? 12 : fs->fs_type == FS_FAT16 ? 16 : 32;
    if (problem.empty() && f.obj.sclust >= 2 && f.obj.sclust < fs->n_fatent &&
        fatlayout::fat_entry(testdisk::disk().image, fat, f.obj.sclust) == 0) {
        problem = "its first cluster " + std::to_string(f.obj.sclust) + " is free in the FAT";
    }
    FSIZE_t skip = w.start;
    UINT n = 0;
    while (problem.empty() && skip > 0) {
        r = f_read(&f, buf, static_cast<UINT>(std::min<FSIZE_t>(skip, sizeof buf)), &n);
        if (r != FR_OK || n == 0) {
            problem = "reading up to the written part gives " + std::to_string(r);
        }
        skip -= n;
    }
    if (problem.empty()) {
        r = f_read(&f, buf, w.written, &n);
        if (r != FR_OK || n != w.written) {
            problem = "reading the written part gives " + std::to_string(r) + " with " + std::to_string(n) + " bytes";
        } else if (std::memcmp(buf, data.data(), n) != 0) {
            problem = "the written part holds other bytes";
        }
    }
    f_close(&f);
    return problem;
}

// Injected faults stay off while the test itself reads the card.
struct PausedFaults {
    long reads, writes;
    PausedFaults()
    {
        auto& d = testdisk::disk();
        reads = d.fail_reads_after;
        writes = d.fail_writes_after;
        d.fail_reads_after = d.fail_writes_after = -1;
    }
    ~PausedFaults()
    {
        auto& d = testdisk::disk();
        d.fail_reads_after = reads;
        d.fail_writes_after = writes;
    }
};

// The calls an application makes, on whatever the card holds. Each write
// that all its calls reported done is read back at once after a remount
// (the card taken out and put back); at the end all of them are read back
// once more, and a file that changed since only passes when the damage may
// have left it sharing clusters with a file written after it.
void exercise(std::vector<Write>& writes, const std::vector<uint8_t>& data, unsigned damages, Tally& t,
              const std::string& mutant, const std::vector<std::string>& known)
{
    FATFS fs{};
    FIL f{};
    UINT n;
    static uint8_t buf[9000];
    auto note = [&](FRESULT r, const char* what) {
        ++t.results[r];
        EXPECT_TRUE(valid(r)) << what << " returned " << int(r);
        return r;
    };
    note(f_mount(&fs, "", 1), "mount");
    const char* reads[] = {"Cardcheck.txt", "long name file.bin", "Sub/inner.txt", "Sub/Deeper/x.bin",
                           "\xB2\xE2\xCA\xD4.txt", "fragmented.bin"};
    for (const char* path : reads) {
        FRESULT r = note(f_open(&f, path, FA_READ), path);
        for (int i = 0; i < 4 && r == FR_OK; ++i) {
            r = note(f_read(&f, buf, sizeof buf, &n), "read");
            EXPECT_LE(n, sizeof buf);
            if (n == 0) {
                break;
            }
        }
        note(f_close(&f), "close");
    }
    for (Write& w : writes) {
        std::map<std::string, std::vector<uint8_t>> present;
        {
            PausedFaults paused;
            present = readable_files(known);
            present.erase(w.path);
        }
        w.open = note(f_open(&f, w.path, w.mode), w.path);
        w.start = f.fptr;
        w.size = f.obj.objsize;
        w.write = note(f_write(&f, data.data(), w.len, &w.written), "write");
        EXPECT_LE(w.written, w.len);
        w.close = note(f_close(&f), "close");
        if (w.open != FR_OK) {
            w.write = w.close = w.open;  // nothing was opened: the later results say nothing
        }
        if (!w.committed()) {
            ++t.refused;
            continue;
        }
        ++t.committed;
        PausedFaults paused;
        FATFS again{};
        ASSERT_EQ(f_mount(&again, "", 1), FR_OK) << mutant << ": the volume no longer mounts after " << w.path;
        const std::string problem = check_file(w, data);
        EXPECT_EQ(problem, "") << mutant << ": " << w.path << " was reported written from " << w.start << ", "
                               << w.written << " bytes, but " << problem;
        // Nothing that was there before is lost.
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : present) {
            paths.push_back(path);
        }
        const auto after = readable_files(paths);
        for (const auto& [path, bytes] : present) {
            const auto now = after.find(path);
            const bool lost = now == after.end() || now->second.size() != bytes.size();
            if (!lost && now->second == bytes) {
                continue;
            }
            if (lost ? unseen_sharing(damages) : (damages & kContentDamages) != 0) {
                ++t.others;
            } else {
                ADD_FAILURE() << mutant << ": writing " << w.path << " was reported done, but " << path
                              << (lost ? " no longer reads back" : " holds other bytes");
            }
        }
        f_mount(&fs, "", 0);  // back to the application's volume object
    }
    f_mount(nullptr, "", 0);
    if (std::none_of(writes.begin(), writes.end(), [](const Write& w) { return w.committed(); })) {
        return;
    }

    PausedFaults paused;
    FATFS last{};
    if (f_mount(&last, "", 1) != FR_OK) {
        ADD_FAILURE() << mutant << ": the volume no longer mounts at the end";
        return;
    }
    for (const Write& w : writes) {
        if (!w.committed()) {
            continue;
        }
        const std::string problem = check_file(w, data);
        if (problem.empty()) {
            continue;
        }
        if ((damages & kContentDamages) || unseen_sharing(damages)) {
            ++t.later;
        } else {
            ADD_FAILURE() << mutant << ": at the end, " << w.path << " " << problem;
        }
    }
    f_mount(nullptr, "", 0);
}

class CorruptVolumes : public cardtest::CardFixture, public ::testing::TestWithParam<VolumeSpec> {
protected:
    // The pristine volume: names of every kind, a subdirectory tree, deleted
    // entries, a file whose clusters are not in one run, and a directory
    // of one cluster full but for its last entry, so that a new long name
    // there runs past its last link.
    void build_volume()
    {
        ASSERT_NO_FATAL_FAILURE(make(GetParam()));
        ASSERT_NE(std::string(MDEL).find('/'), std::string::npos) << "mdel not found";
        auto r = fattools::mtools(MMD, spec_, card_, "::Sub ::Sub/Deeper ::Full");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NO_FATAL_FAILURE(fill_directory("Full", 16 * GetParam().cluster_sectors - 3, full_files_));
        ASSERT_NO_FATAL_FAILURE(put_file("Cardcheck.txt", std::string(33, 'c')));
        ASSERT_NO_FATAL_FAILURE(put_file("long name file.bin", std::string(5000, 'l')));
        ASSERT_NO_FATAL_FAILURE(put_file("Sub/inner.txt", std::string(3000, 'i')));
        ASSERT_NO_FATAL_FAILURE(put_file("Sub/Deeper/x.bin", std::string(700, 'x')));
        ASSERT_NO_FATAL_FAILURE(put_file("测试.txt", "cjk"));
        const unsigned bcs = 512 * GetParam().cluster_sectors;
        ASSERT_NO_FATAL_FAILURE(put_file("gap one.bin", std::string(2 * bcs, 'g')));
        ASSERT_NO_FATAL_FAILURE(put_file("kept after gap.bin", std::string(bcs, 'k')));
        ASSERT_NO_FATAL_FAILURE(put_file("gone with long name.txt", "deleted"));
        r = fattools::mtools(MDEL, spec_, card_, "'::gap one.bin' '::gone with long name.txt'");
        ASSERT_EQ(r.status, 0) << r.output;
        if (spec_.fat_bits == 32) {
            // mtools allocates after FSINFO's next-free hint; pointing it back
            // at the start makes the next file fill the gap first.
            FILE* f = std::fopen(card_.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const long base = spec_.mbr ? long{fattools::kPartitionStart} * 512 : 0;
            const uint8_t hint[4] = {2, 0, 0, 0};
            std::fseek(f, base + 512 + 492, SEEK_SET);
            std::fwrite(hint, 1, 4, f);
            std::fclose(f);
        }
        ASSERT_NO_FATAL_FAILURE(put_file("fragmented.bin", std::string(5 * bcs, 'f')));  // fills the gap, then on
    }

    std::map<std::string, std::string> full_files_;
};

// The directories of the pristine volume and the files in them: whose
// sectors hold entries, and the chains that damages may bend.
void find_tree(const std::vector<uint8_t>& img, Volume& v)
{
    const Layout& l = v.layout;
    // Each directory's sectors: the root, then each directory named in one already found.
    std::vector<int> sector_dir;  // the directory (index into v.dirs, -1 for a FAT12/16 root) of each sector
    auto add_dir = [&](uint32_t first) {
        v.dirs.push_back({walk(img, l, first)});
        for (uint32_t c : v.dirs.back().chain) {
            for (uint32_t k = 0; k < l.csize; ++k) {
                v.dir_sectors.push_back(fatlayout::cluster_sector(l, c) + k);
                sector_dir.push_back(int(v.dirs.size()) - 1);
            }
        }
    };
    if (l.fat_bits == 32) {
        add_dir((l.root - l.data) / l.csize + 2);
    } else {
        for (uint32_t s = l.root; s < l.data; ++s) {
            v.dir_sectors.push_back(s);
            sector_dir.push_back(-1);
        }
    }
    for (size_t i = 0; i < v.dir_sectors.size(); ++i) {
        for (int e = 0; e < 16; ++e) {
            const size_t at = size_t{v.dir_sectors[i]} * 512 + 32 * e;
            const uint8_t* p = img.data() + at;
            if (p[0] == 0 || p[0] == 0xE5 || p[0] == '.' || p[11] == 0x0F || (p[11] & 0x08)) {
                continue;
            }
            const uint32_t first = fatlayout::entry_cluster(img, at, l.fat_bits);
            if (p[11] & AM_DIR) {
                if (std::memcmp(p, "FULL       ", 11) == 0) {
                    v.full = int(v.dirs.size());
                }
                add_dir(first);
            } else if (first >= 2) {
                v.files.push_back({at, walk(img, l, first), sector_dir[i]});
            }
        }
    }
}

TEST_P(CorruptVolumes, EverythingReportedAsWrittenIsThere)
{
    const VolumeSpec spec = GetParam();
    ASSERT_NO_FATAL_FAILURE(build_volume());
    auto& d = testdisk::disk();
    ASSERT_TRUE(d.load(card_));
    const std::vector<uint8_t> pristine = d.image;

    Volume v;
    v.mbr = spec.mbr;
    v.layout = fatlayout::read_layout(pristine, spec.mbr ? fattools::kPartitionStart : 0, spec.fat_bits);
    const Layout& l = v.layout;
    find_tree(pristine, v);
    const uint32_t root_sectors = l.fat_bits == 32 ? l.csize : l.data - l.root;
    ASSERT_GE(v.dir_sectors.size(), root_sectors + 3 * l.csize) << "Sub, Sub/Deeper and Full";
    ASSERT_GE(v.full, 0);
    ASSERT_EQ(v.dirs[v.full].chain.size(), 1u);
    {
        const uint8_t* last = pristine.data() +
                              size_t{fatlayout::cluster_sector(l, v.dirs[v.full].first()) + l.csize - 1} * 512;
        ASSERT_TRUE(last[480] == 0 && last[448] != 0) << "Full ends at its last entry";
    }
    ASSERT_GE(v.files.size(), 8u);
    collect_chains(pristine, v);
    ASSERT_GE(v.chains.size(), 6u);
    bool fragmented = false;
    for (const auto& c : v.chains) {
        for (size_t i = 1; i < c.size(); ++i) {
            fragmented |= c[i] != c[i - 1] + 1;
        }
    }
    ASSERT_TRUE(fragmented) << "a file whose clusters are not in one run";
    v.meta_sectors = l.data + 8 * l.csize;
    for (uint32_t s : v.dir_sectors) {
        v.meta_sectors = std::max(v.meta_sectors, s + 1);
    }

    const unsigned mutants = static_cast<unsigned>(env_number("FATFS_FUZZ_MUTANTS", kDefaultMutants));
    const uint64_t seed = env_number("FATFS_FUZZ_SEED", kDefaultSeed);
    Rng rng{seed * 0x1000193u + static_cast<uint64_t>(spec.fat_bits) * 2 + spec.mbr + spec.cluster_sectors * 64};
    const std::vector<uint8_t> data = payload(12000, seed);
    // FATFS_FUZZ_DUMP names a folder for the first failing mutant's image.
    const char* dump = std::getenv("FATFS_FUZZ_DUMP");
    std::vector<uint8_t> damaged;
    // The files whose loss the oracle looks for.
    std::vector<std::string> known = {"Cardcheck.txt",      "long name file.bin", "Sub/inner.txt",
                                      "Sub/Deeper/x.bin",   "\xB2\xE2\xCA\xD4.txt", "fragmented.bin",
                                      "kept after gap.bin", "Sub/new file.txt",   "Full/A new file with a long name.txt"};
    for (const auto& [path, content] : full_files_) {
        known.push_back(path);
    }
    Tally t;
    for (unsigned i = 0; i < mutants; ++i) {
        d.reset_state();
        d.access_budget = kAccessBudget;
        const unsigned count = 1 + rng.below(4);
        std::string damages;
        unsigned kinds = 0;
        for (unsigned m = 0; m < count; ++m) {
            Damage kind;
            do {
                kind = static_cast<Damage>(rng.below(kDamageKinds));
            } while ((kind == kPartition && !spec.mbr) || (kind == kFsinfoField && spec.fat_bits != 32));
            ++t.damages[kind];
            kinds |= 1u << kind;
            damages += "\n  " + damage(kind, d.image, v, rng);
        }
        if (dump) {
            // Kept to be written out if this mutant fails (the damages stay below meta_sectors).
            damaged.assign(d.image.begin(), d.image.begin() + size_t{v.meta_sectors} * 512);
        }
        std::vector<Write> writes = {
            {"Cardcheck.txt", FA_CREATE_ALWAYS | FA_WRITE, 33},
            {"Sub/new file.txt", FA_CREATE_NEW | FA_WRITE | FA_READ, 3033 + rng.below(3000)},
            {"long name file.bin", FA_OPEN_APPEND | FA_WRITE, 1 + rng.below(6000)},
            {"\xB2\xE2\xCA\xD4.txt", FA_OPEN_ALWAYS | FA_WRITE, 1 + rng.below(12000)},
            {"Sub/inner.txt", FA_WRITE, 1 + rng.below(4000)},
            {"Full/A new file with a long name.txt", FA_CREATE_NEW | FA_WRITE, 1 + rng.below(3000)},
        };
        const std::string mutant = "mutant " + std::to_string(i);
        exercise(writes, data, kinds, t, mutant, known);
        EXPECT_FALSE(d.runaway) << mutant << " kept going past " << kAccessBudget << " sector accesses";
        ++t.mutants;
        if (HasFailure()) {
            ADD_FAILURE() << "first failing mutant: " << i << " (seed " << seed << "), damaged by:" << damages;
            if (dump) {
                const std::string path = std::string(dump) + "/" + spec.name() + "-seed" + std::to_string(seed) +
                                         "-mutant" + std::to_string(i) + ".img";
                std::copy(damaged.begin(), damaged.end(), d.image.begin());
                EXPECT_TRUE(d.save(path)) << path;
                std::printf("[ fuzz ] the damaged volume is in %s\n", path.c_str());
            }
            break;
        }
        // Back to the pristine volume: the system area and what was written.
        std::memcpy(d.image.data(), pristine.data(), size_t{v.meta_sectors} * 512);
        for (uint32_t sect : d.written_sectors) {
            std::memcpy(d.sector(sect), pristine.data() + size_t{sect} * 512, 512);
        }
    }
    std::string line = "[ fuzz ] " + spec.name() + " seed " + std::to_string(seed) + " mutants " +
                       std::to_string(t.mutants);
    for (int k = 0; k < kDamageKinds; ++k) {
        line += std::string(" ") + kDamageNames[k] + " " + std::to_string(t.damages[k]);
    }
    line += " committed " + std::to_string(t.committed) + " refused " + std::to_string(t.refused) +
            " changed_later_via_shared_clusters " + std::to_string(t.later) +
            " others_changed_via_shared_clusters " + std::to_string(t.others);
    for (auto& [res, n] : t.results) {
        line += " fr" + std::to_string(res) + " " + std::to_string(n);
    }
    std::printf("%s\n", line.c_str());
    // The mutants must reach both the working paths and the error paths.
    EXPECT_GT(t.committed, 0u);
    EXPECT_GT(t.refused, 0u);
    EXPECT_GT(t.results[FR_INT_ERR], 0u);
}

const VolumeSpec kFuzzVolumes[] = {
    {12, 1024, 1, false}, {12, 1024, 2, true},  {16, 16384, 4, false},
    {16, 16384, 1, true}, {32, 40960, 1, false}, {32, 81920, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Volumes, CorruptVolumes, ::testing::ValuesIn(kFuzzVolumes),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
