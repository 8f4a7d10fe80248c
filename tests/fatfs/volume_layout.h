// Where a FAT volume keeps its structures inside a card image, read from
// its boot sector, and raw access to them: FAT entries, clusters, short
// directory entries. The tests use it to damage volumes on purpose.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace fatlayout {

struct Layout {
    uint32_t base = 0;         // boot sector
    uint32_t fat = 0;          // first sector of the first FAT
    uint32_t fat_sectors = 0;  // sectors per FAT
    uint32_t n_fats = 0;
    uint32_t root = 0;         // first root directory sector (FAT32: first sector of its cluster)
    uint32_t data = 0;         // first sector of cluster 2
    uint32_t csize = 0;        // sectors per cluster
    uint32_t clusters = 0;     // data clusters
    int fat_bits = 0;
};

inline uint32_t le16(const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
inline void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

inline Layout read_layout(const std::vector<uint8_t>& img, uint32_t base, int fat_bits)
{
    const uint8_t* b = img.data() + size_t{base} * 512;
    Layout l;
    l.base = base;
    l.fat_bits = fat_bits;
    l.csize = b[13];
    l.fat = base + le16(b + 14);
    l.n_fats = b[16];
    l.fat_sectors = le16(b + 22) ? le16(b + 22) : le32(b + 36);
    const uint32_t root_sectors = le16(b + 17) * 32 / 512;
    const uint32_t after_fats = l.fat + l.n_fats * l.fat_sectors;
    l.data = after_fats + root_sectors;
    const uint32_t total = le16(b + 19) ? le16(b + 19) : le32(b + 32);
    l.clusters = (base + total - l.data) / l.csize;
    l.root = fat_bits == 32 ? l.data + (le32(b + 44) - 2) * l.csize : after_fats;
    return l;
}

inline uint8_t* sector(std::vector<uint8_t>& img, uint32_t lba) { return img.data() + size_t{lba} * 512; }

inline uint32_t cluster_sector(const Layout& l, uint32_t clst) { return l.data + (clst - 2) * l.csize; }

// FAT entry `clst` in every FAT copy.
inline void set_fat_entry(std::vector<uint8_t>& img, const Layout& l, uint32_t clst, uint32_t val)
{
    for (uint32_t copy = 0; copy < (l.n_fats ? l.n_fats : 1); ++copy) {
        uint8_t* fat = sector(img, l.fat + copy * l.fat_sectors);
        if (l.fat_bits == 32) {
            put_le32(fat + clst * 4, val);
        } else if (l.fat_bits == 16) {
            fat[clst * 2] = uint8_t(val);
            fat[clst * 2 + 1] = uint8_t(val >> 8);
        } else {
            const uint32_t at = clst + clst / 2;
            if (clst & 1) {
                fat[at] = uint8_t((fat[at] & 0x0F) | (val << 4));
                fat[at + 1] = uint8_t(val >> 4);
            } else {
                fat[at] = uint8_t(val);
                fat[at + 1] = uint8_t((fat[at + 1] & 0xF0) | ((val >> 8) & 0x0F));
            }
        }
    }
}

inline uint32_t fat_entry(const std::vector<uint8_t>& img, const Layout& l, uint32_t clst)
{
    const uint8_t* fat = img.data() + size_t{l.fat} * 512;
    if (l.fat_bits == 32) {
        return le32(fat + clst * 4) & 0x0FFFFFFF;
    }
    if (l.fat_bits == 16) {
        return le16(fat + clst * 2);
    }
    const uint32_t w = le16(fat + clst + clst / 2);
    return (clst & 1) ? w >> 4 : w & 0xFFF;
}

// Byte offset in the image of the short entry named `sfn` (11 bytes), the
// first one from `from` on; 0 when there is none.
inline size_t find_short_entry(const std::vector<uint8_t>& img, const char* sfn, size_t from = 0)
{
    for (size_t at = from; at + 32 <= img.size(); at += 32) {
        if (std::memcmp(img.data() + at, sfn, 11) == 0 && img[at + 11] != 0x0F) {
            return at;
        }
    }
    return 0;
}

inline uint32_t entry_cluster(const std::vector<uint8_t>& img, size_t entry, int fat_bits)
{
    const uint8_t* e = img.data() + entry;
    return le16(e + 26) | (fat_bits == 32 ? le16(e + 20) << 16 : 0);
}

// Points the short entry at byte offset `entry` at cluster `clst` (the high
// half is 0 on FAT12/16 volumes, where the field is unused).
inline void set_entry_cluster(std::vector<uint8_t>& img, size_t entry, uint32_t clst)
{
    img[entry + 26] = uint8_t(clst);
    img[entry + 27] = uint8_t(clst >> 8);
    img[entry + 20] = uint8_t(clst >> 16);
    img[entry + 21] = uint8_t(clst >> 24);
}

}  // namespace fatlayout
