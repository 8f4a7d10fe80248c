// Corrupt volumes: mutated copies of real volumes (boot sector fields, FAT
// chains that loop or leave the volume, directory entries with impossible
// clusters, sizes and long-name parts) must end every call in an FRESULT,
// never a crash, an out-of-bounds access or a hang. Deterministic: a fixed
// seed and a fixed number of mutants per volume.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "card_fixture.h"

namespace {

using fattools::VolumeSpec;

constexpr unsigned kMutantsPerVolume = 5000;
constexpr unsigned long kAccessBudget = 400000;  // sector accesses one mutant may take

struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

// Where the structures of the pristine volume are, read from its boot sector.
struct Layout {
    uint32_t base;      // boot sector
    uint32_t fat;       // first FAT sector
    uint32_t fat_sectors;
    uint32_t root;      // first root directory sector (FAT32: first sector of its cluster)
    uint32_t data;      // first sector of cluster 2
    uint32_t csize;
    int fat_bits;
};

Layout read_layout(const std::vector<uint8_t>& img, uint32_t base, int fat_bits)
{
    const uint8_t* b = img.data() + size_t{base} * 512;
    auto w = [&](int o) { return uint32_t(b[o] | (b[o + 1] << 8)); };
    auto d = [&](int o) { return w(o) | (w(o + 2) << 16); };
    Layout l{};
    l.base = base;
    l.fat_bits = fat_bits;
    l.csize = b[13];
    l.fat = base + w(14);
    l.fat_sectors = w(22) ? w(22) : d(36);
    uint32_t root_sectors = w(17) * 32 / 512;
    uint32_t after_fats = l.fat + b[16] * l.fat_sectors;
    l.data = after_fats + root_sectors;
    l.root = fat_bits == 32 ? l.data + (d(44) - 2) * l.csize : after_fats;
    return l;
}

void set_fat_entry(std::vector<uint8_t>& img, const Layout& l, uint32_t clst, uint32_t val)
{
    uint8_t* fat = img.data() + size_t{l.fat} * 512;
    if (l.fat_bits == 32) {
        std::memcpy(fat + clst * 4, &val, 4);
    } else if (l.fat_bits == 16) {
        fat[clst * 2] = uint8_t(val);
        fat[clst * 2 + 1] = uint8_t(val >> 8);
    } else {
        uint32_t at = clst + clst / 2;
        if (clst & 1) {
            fat[at] = uint8_t((fat[at] & 0x0F) | (val << 4));
            fat[at + 1] = uint8_t(val >> 4);
        } else {
            fat[at] = uint8_t(val);
            fat[at + 1] = uint8_t((fat[at + 1] & 0xF0) | ((val >> 8) & 0x0F));
        }
    }
}

// One mutation of the kind a damaged card shows.
void mutate(std::vector<uint8_t>& img, const Layout& l, bool mbr, Rng& rng)
{
    const uint32_t interesting[] = {0,          1,          2,          3,           0xFF,       0xFFF,
                                    0xFF7,      0xFFF7,     0xFFFF,     0x0FFFFFF7,  0x0FFFFFFF, 0xFFFFFFFF,
                                    0x7FFFFFFF, 0x10000,    65525,      4085,        0x80,       0x200};
    auto pick = [&] { return rng.below(3) ? interesting[rng.below(std::size(interesting))] : uint32_t(rng.next()); };
    switch (rng.below(mbr ? 7 : 6)) {
    case 0: {  // a boot sector field
        const int fields[] = {0, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 32, 33, 34, 35,
                              36, 37, 38, 39, 42, 44, 45, 46, 47, 48, 49, 510, 511};
        uint8_t* b = img.data() + size_t{l.base} * 512;
        b[fields[rng.below(std::size(fields))]] = uint8_t(pick());
        break;
    }
    case 1: {  // a FAT entry: loops back, points outside, frees, ends early
        uint32_t clst = 2 + rng.below(40);
        uint32_t val = rng.below(2) ? 2 + rng.below(40) : pick();
        set_fat_entry(img, l, clst, val & (l.fat_bits == 32 ? 0xFFFFFFFF : l.fat_bits == 16 ? 0xFFFF : 0xFFF));
        break;
    }
    case 2:
    case 3: {  // a field of a directory entry in the root or in the first data clusters
        uint32_t sect = rng.below(2) ? l.root + rng.below(2) : l.data + rng.below(12);
        uint8_t* e = img.data() + size_t{sect} * 512 + 32 * rng.below(16);
        const int fields[] = {0, 0, 11, 13, 20, 21, 26, 27, 28, 29, 30, 31, 1, 14};
        int f = fields[rng.below(std::size(fields))];
        uint32_t v = pick();
        if (f == 20 || f == 26) {
            e[f] = uint8_t(v);
            e[f + 1] = uint8_t(v >> 8);
        } else if (f == 28) {
            std::memcpy(e + 28, &v, 4);
        } else {
            e[f] = uint8_t(v);
        }
        break;
    }
    case 4: {  // a cluster without an end mark whose chain loops back: only a bound ends a walk
        uint32_t k = rng.below(16 / l.csize);
        for (uint32_t sect = l.data + k * l.csize; sect < l.data + (k + 1) * l.csize; ++sect) {
            for (int e = 0; e < 16; ++e) {
                img[size_t{sect} * 512 + 32 * e] = rng.below(2) ? 0xE5 : uint8_t('A' + rng.below(26));
            }
        }
        if (rng.below(4)) {
            set_fat_entry(img, l, 2 + k, 2 + k - (k ? rng.below(2) : 0));
        }
        break;
    }
    case 5: {  // any byte in the first sectors (FSINFO, FAT, directories)
        uint32_t sect = l.base + rng.below(l.data - l.base + 16);
        img[size_t{sect} * 512 + rng.below(512)] = uint8_t(rng.next());
        break;
    }
    default: {  // the partition table
        uint8_t* e = img.data() + 446 + 16 * rng.below(4);
        int f = rng.below(2) ? 4 : 8 + rng.below(8);
        e[f] = uint8_t(pick());
        break;
    }
    }
}

bool valid(FRESULT r) { return static_cast<unsigned>(r) <= FR_INVALID_PARAMETER; }

// Calls the module the way applications do on whatever the card holds.
void exercise(std::map<int, unsigned>& results)
{
    FATFS fs{};
    FIL f{};
    UINT n;
    static uint8_t buf[9000];
    auto note = [&](FRESULT r, const char* what) {
        ++results[r];
        EXPECT_TRUE(valid(r)) << what << " returned " << int(r);
    };
    note(f_mount(&fs, "", 1), "mount");
    const char* reads[] = {"Cardcheck.txt", "long name file.bin", "Sub/inner.txt", "Sub/Deeper/x.bin",
                           "\xB2\xE2\xCA\xD4.txt"};
    for (const char* path : reads) {
        FRESULT r = f_open(&f, path, FA_READ);
        note(r, path);
        for (int i = 0; i < 4 && r == FR_OK; ++i) {
            r = f_read(&f, buf, sizeof buf, &n);
            note(r, "read");
            EXPECT_LE(n, sizeof buf);
            if (n == 0) {
                break;
            }
        }
        note(f_close(&f), "close");
    }
    const char* writes[] = {"Cardcheck.txt", "Sub/new file.txt", "long name file.bin"};
    const BYTE modes[] = {FA_CREATE_ALWAYS | FA_WRITE, FA_CREATE_NEW | FA_WRITE | FA_READ, FA_OPEN_APPEND | FA_WRITE};
    for (int i = 0; i < 3; ++i) {
        note(f_open(&f, writes[i], modes[i]), writes[i]);
        FRESULT r = f_write(&f, buf, 33 + i * 3000, &n);
        note(r, "write");
        EXPECT_LE(n, 33u + i * 3000);
        note(f_close(&f), "close");
    }
    f_mount(nullptr, "", 0);
}

class CorruptVolumes : public cardtest::CardFixture, public ::testing::TestWithParam<VolumeSpec> {};

TEST_P(CorruptVolumes, EndInAResult)
{
    const VolumeSpec spec = GetParam();
    ASSERT_NO_FATAL_FAILURE(make(spec));
    auto mk = fattools::mtools(MMD, spec, card_, "::Sub ::Sub/Deeper");
    ASSERT_EQ(mk.status, 0) << mk.output;
    ASSERT_NO_FATAL_FAILURE(put_file("Cardcheck.txt", std::string(33, 'c')));
    ASSERT_NO_FATAL_FAILURE(put_file("long name file.bin", std::string(5000, 'l')));
    ASSERT_NO_FATAL_FAILURE(put_file("Sub/inner.txt", std::string(3000, 'i')));
    ASSERT_NO_FATAL_FAILURE(put_file("Sub/Deeper/x.bin", std::string(700, 'x')));
    ASSERT_NO_FATAL_FAILURE(put_file("测试.txt", "cjk"));
    auto& d = testdisk::disk();
    ASSERT_TRUE(d.load(card_));
    const std::vector<uint8_t> pristine = d.image;
    const uint32_t base = spec.mbr ? fattools::kPartitionStart : 0;
    const Layout layout = read_layout(pristine, base, spec.fat_bits);

    Rng rng{0x5EED0000u + static_cast<uint64_t>(spec.fat_bits) * 2 + spec.mbr};
    std::map<int, unsigned> results;
    // Mutations stay below this sector; the module's writes are restored one by one.
    const size_t meta_bytes = (size_t{layout.data} + 16) * 512;
    for (unsigned i = 0; i < kMutantsPerVolume; ++i) {
        d.reset_state();
        d.access_budget = kAccessBudget;
        unsigned count = 1 + rng.below(4);
        for (unsigned m = 0; m < count; ++m) {
            mutate(d.image, layout, spec.mbr, rng);
        }
        exercise(results);
        EXPECT_FALSE(d.runaway) << "mutant " << i << " kept going past " << kAccessBudget << " sector accesses";
        if (HasFailure()) {
            ADD_FAILURE() << "first failing mutant: " << i;
            break;
        }
        std::memcpy(d.image.data(), pristine.data(), meta_bytes);
        for (uint32_t sect : d.written_sectors) {
            std::memcpy(d.sector(sect), pristine.data() + size_t{sect} * 512, 512);
        }
    }
    std::string summary;
    for (auto& [res, n] : results) {
        summary += " " + std::to_string(res) + ":" + std::to_string(n);
    }
    std::printf("[ fuzz ] %s results%s\n", spec.name().c_str(), summary.c_str());
    // The mutants must reach both the working paths and the error paths.
    EXPECT_GT(results[FR_OK], kMutantsPerVolume);
    EXPECT_GT(results[FR_NO_FILESYSTEM] + results[FR_INT_ERR] + results[FR_NO_FILE], 0u);
}

const VolumeSpec kFuzzVolumes[] = {
    {12, 1024, 1, false}, {12, 1024, 2, true}, {16, 16384, 4, false}, {32, 40960, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Volumes, CorruptVolumes, ::testing::ValuesIn(kFuzzVolumes),
                         [](const auto& info) { return info.param.name(); });

}  // namespace
