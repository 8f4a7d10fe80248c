// Disk driver for the FAT module's tests: drive 0 backed by a card image held
// in memory (loaded from and saved to an image file), with counters and
// fault switches. Supplies disk_* and get_fattime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diskio.h"

namespace testdisk {

struct Counters {
    unsigned init_calls = 0;
    unsigned status_calls = 0;
    unsigned read_calls = 0;
    unsigned write_calls = 0;
    unsigned sectors_read = 0;
    unsigned sectors_written = 0;
    unsigned sync_calls = 0;
    unsigned largest_read = 0;   // most sectors in one read call
    unsigned largest_write = 0;  // most sectors in one write call
};

struct Disk {
    std::vector<uint8_t> image;  // the card, sector 0 first
    bool present = true;         // a removed card answers STA_NOINIT
    bool init_fails = false;     // disk_initialize reports STA_NOINIT
    bool write_protected = false;
    bool initialised = false;
    long fail_reads_after = -1;   // >= 0: that many more reads succeed, then all fail
    long fail_writes_after = -1;
    uint32_t cut_at = 0;         // > 0: the medium ends at this sector, whatever the image holds
    unsigned long access_budget = 0;  // > 0: accesses beyond it fail and set `runaway`
    bool runaway = false;
    DWORD fattime = 0;  // what get_fattime returns
    Counters count;
    std::vector<uint32_t> written_sectors;  // every sector written, in order

    bool load(const std::string& path);
    bool save(const std::string& path) const;
    void reset_state();  // fresh card state: not initialised, no faults, counters zero
    uint32_t sectors() const
    {
        const auto n = static_cast<uint32_t>(image.size() / 512);
        return cut_at != 0 && cut_at < n ? cut_at : n;
    }
    uint8_t* sector(uint32_t lba) { return image.data() + static_cast<size_t>(lba) * 512; }
};

// Drive 0.
Disk& disk();

}  // namespace testdisk
