/*
 * Serves the FAT module's disk_* calls and get_fattime from the one in-memory Disk that disk()
 * returns; that Disk also loads and saves the image file. Each read or write checks the drive
 * number, presence and initialisation, then the access budget, the sector range and the fault
 * countdown, in that order. Only then does it copy 512-byte sectors and update the counters.
 * reset_state leaves the card uninitialised, so disk_initialize must succeed before reads, writes
 * or ioctl get anything but RES_NOTRDY.
 */
#include "test_disk.h"

#include <cstdio>
#include <cstring>

#include "ff.h"

namespace testdisk {

Disk& disk()
{
    // A function-local static, built on first use and shared by every caller.
    static Disk d;
    return d;
}

bool Disk::load(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    // The sector count is this length divided by 512, so a trailing partial sector is never
    // addressed.
    image.assign(static_cast<size_t>(size), 0);
    bool ok = std::fread(image.data(), 1, image.size(), f) == image.size();
    std::fclose(f);
    return ok;
}

bool Disk::save(const std::string& path) const
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    // The fclose result counts too, because buffered data can fail to reach the file only at
    // close.
    return std::fclose(f) == 0 && ok;
}

void Disk::reset_state()
{
    present = true;
    init_fails = false;
    write_protected = false;
    initialised = false;
    fail_reads_after = -1;
    fail_writes_after = -1;
    cut_at = 0;
    access_budget = 0;
    runaway = false;
    fattime = 0;
    count = Counters{};
    written_sectors.clear();
}

namespace {

bool spend_budget(Disk& d, UINT count)
{
    // A zero budget means no limit.
    if (d.access_budget == 0) {
        return true;
    }
    // The whole request is refused, not partly served: with 3 left, a 4-sector read sets runaway.
    if (count > d.access_budget) {
        d.runaway = true;
        d.access_budget = 1;  // keep failing
        return false;
    }
    d.access_budget -= count;
    return true;
}

bool in_range(const Disk& d, DWORD sector, UINT count)
{
    // Compares count with the sectors remaining instead of adding sector + count, so large values
    // cannot wrap. With 100 sectors, sector 98 count 2 passes and count 3 fails.
    return count > 0 && sector < d.sectors() && count <= d.sectors() - sector;
}

}  // namespace

}  // namespace testdisk

using testdisk::disk;

extern "C" DSTATUS disk_initialize(BYTE pdrv)
{
    auto& d = disk();
    ++d.count.init_calls;
    if (pdrv != 0 || !d.present || d.init_fails) {
        return STA_NOINIT;
    }
    d.initialised = true;
    return d.write_protected ? STA_PROTECT : 0;
}

extern "C" DSTATUS disk_status(BYTE pdrv)
{
    auto& d = disk();
    ++d.count.status_calls;
    if (pdrv != 0 || !d.present || !d.initialised) {
        return STA_NOINIT;
    }
    return d.write_protected ? STA_PROTECT : 0;
}

extern "C" DRESULT disk_read(BYTE pdrv, BYTE* buff, DWORD sector, UINT count)
{
    auto& d = disk();
    ++d.count.read_calls;
    if (pdrv != 0 || !d.present || !d.initialised) {
        return RES_NOTRDY;
    }
    // The budget is spent before the range check, so an out-of-range request still uses it up.
    if (!testdisk::spend_budget(d, count) || !testdisk::in_range(d, sector, count)) {
        return RES_ERROR;
    }
    // At 2, two more reads succeed and every later one fails; -1 never fails.
    if (d.fail_reads_after == 0) {
        return RES_ERROR;
    }
    if (d.fail_reads_after > 0) {
        --d.fail_reads_after;
    }
    std::memcpy(buff, d.sector(sector), static_cast<size_t>(count) * 512);
    d.count.sectors_read += count;
    if (count > d.count.largest_read) {
        d.count.largest_read = count;
    }
    return RES_OK;
}

extern "C" DRESULT disk_write(BYTE pdrv, const BYTE* buff, DWORD sector, UINT count)
{
    auto& d = disk();
    ++d.count.write_calls;
    if (pdrv != 0 || !d.present || !d.initialised) {
        return RES_NOTRDY;
    }
    if (d.write_protected) {
        return RES_WRPRT;
    }
    if (!testdisk::spend_budget(d, count) || !testdisk::in_range(d, sector, count)) {
        return RES_ERROR;
    }
    if (d.fail_writes_after == 0) {
        return RES_ERROR;
    }
    if (d.fail_writes_after > 0) {
        --d.fail_writes_after;
    }
    std::memcpy(d.sector(sector), buff, static_cast<size_t>(count) * 512);
    d.count.sectors_written += count;
    if (count > d.count.largest_write) {
        d.count.largest_write = count;
    }
    // Each sector of a multi-sector write is logged on its own, in ascending order.
    for (UINT i = 0; i < count; ++i) {
        d.written_sectors.push_back(sector + i);
    }
    return RES_OK;
}

extern "C" DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff)
{
    auto& d = disk();
    if (pdrv != 0 || !d.present || !d.initialised) {
        return RES_NOTRDY;
    }
    switch (cmd) {
    case CTRL_SYNC:
        ++d.count.sync_calls;
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<DWORD*>(buff) = d.sectors();
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<WORD*>(buff) = 512;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

extern "C" DWORD get_fattime(void) { return disk().fattime; }
