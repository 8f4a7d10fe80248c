// FAT file-system module: volume mount, FAT and cluster chains, directory
// walking, and the file calls. Name parsing lives in ffname.cpp.
//
// Every structure read from the disk is treated as untrusted: cluster
// numbers are range-checked before use, chain walks are bounded by the
// cluster count or the file size, and directory walks by the largest
// directory FAT allows, so a corrupt volume ends in an FRESULT.
#include "ff.h"

#include <string.h>

#include "diskio.h"
#include "ffname.h"

namespace {

using ffname::NS_LAST;
using ffname::NS_LFN;
using ffname::NS_LOSS;
using ffname::NS_NOLFN;
using ffname::NS_NONAME;
using ffname::kStatus;

constexpr UINT kSectorSize = 512;
constexpr UINT kEntrySize = 32;
constexpr DWORD kMaxDirBytes = 0x200000;  // 65536 entries: the most a FAT directory may hold
constexpr DWORD kNoSector = 0xFFFFFFFF;
constexpr DWORD kUnknown = 0xFFFFFFFF;

// Results of the FAT-entry helpers besides a cluster number.
constexpr DWORD kChainBroken = 1;         // structure error
constexpr DWORD kChainDiskErr = 0xFFFFFFFF;

// Cluster counts that separate the FAT types (Microsoft's FAT specification).
constexpr DWORD kMaxFat12Clusters = 4084;
constexpr DWORD kMaxFat16Clusters = 65524;
constexpr DWORD kMaxFat32Clusters = 0x0FFFFFF5;

// FIL.flag bits beyond the FA_* access bits
constexpr BYTE FA_SEEKEND = 0x20;
constexpr BYTE FA_MODIFIED = 0x40;
constexpr BYTE FA_DIRTY = 0x80;

// Directory entry layout
constexpr UINT DIR_Attr = 11;
constexpr UINT DIR_NTres = 12;
constexpr UINT DIR_CrtTime = 14;
constexpr UINT DIR_LstAccDate = 18;
constexpr UINT DIR_FstClusHI = 20;
constexpr UINT DIR_ModTime = 22;
constexpr UINT DIR_FstClusLO = 26;
constexpr UINT DIR_FileSize = 28;
constexpr UINT LDIR_Chksum = 13;
constexpr BYTE AM_VOL = 0x08;
constexpr BYTE AM_LFN = 0x0F;
constexpr BYTE AM_MASK = 0x3F;
constexpr BYTE kDeleted = 0xE5;

// Boot sector and FSINFO layout
constexpr UINT BS_JmpBoot = 0;
constexpr UINT BPB_BytsPerSec = 11;
constexpr UINT BPB_SecPerClus = 13;
constexpr UINT BPB_RsvdSecCnt = 14;
constexpr UINT BPB_NumFATs = 16;
constexpr UINT BPB_RootEntCnt = 17;
constexpr UINT BPB_TotSec16 = 19;
constexpr UINT BPB_Media = 21;
constexpr UINT BPB_FATSz16 = 22;
constexpr UINT BPB_TotSec32 = 32;
constexpr UINT BPB_FATSz32 = 36;
constexpr UINT BPB_FSVer32 = 42;
constexpr UINT BPB_RootClus32 = 44;
constexpr UINT BPB_FSInfo32 = 48;
constexpr UINT BS_Signature = 510;
constexpr UINT MBR_Table = 446;
constexpr UINT PTE_System = 4;
constexpr UINT PTE_StLba = 8;
constexpr UINT FSI_LeadSig = 0;
constexpr UINT FSI_StrucSig = 484;
constexpr UINT FSI_Free_Count = 488;
constexpr UINT FSI_Nxt_Free = 492;

// Lock table: an entry per open object.
constexpr WORD kWriteLock = 0x100;

struct LockEntry {
    FATFS* fs;
    DWORD clu;  // start cluster of the directory holding the entry
    DWORD ofs;  // byte offset of the entry in that directory
    WORD ctr;   // number of readers, or kWriteLock
};

// Watches the clusters a chain walk visits for a loop (Brent's method): it
// keeps one cluster and compares every later one with it, moving the kept
// cluster ahead after 1, 2, 4, 8... steps. Once a span is as long as the
// loop and the kept cluster lies on it, the walk meets it again, so a walk
// caught in a loop stops within a small multiple of the loop's length and
// the way into it, without any memory of the clusters it passed.
struct LoopGuard {
    DWORD mark = 0;
    DWORD steps = 0;
    DWORD span = 1;

    void start(DWORD first)
    {
        mark = first;
        steps = 0;
        span = 1;
    }
    // False when the walk came back to a cluster it had been on.
    bool visit(DWORD clst)
    {
        if (clst == mark) {
            return false;
        }
        if (++steps == span) {
            mark = clst;
            steps = 0;
            span <<= 1;
        }
        return true;
    }
};

// Directory position used while resolving a path.
struct DirObj {
    FATFS* fs;
    WCHAR* lfn;      // long-name buffer of the current call
    DWORD sclust;    // first cluster of the directory, 0 for the root
    DWORD dptr;      // byte offset of the current entry
    DWORD clust;     // cluster of the current entry, 0 in a FAT12/16 root
    DWORD sect;      // sector of the current entry, 0 at the end
    BYTE* dir;       // the current entry inside fs->win
    BYTE attr;       // attributes of the entry found
    BYTE fn[12];     // short name being looked for, then its status byte
    LoopGuard guard; // the clusters of the walk since dir_sdi
    bool chain_ok;   // check_dir_chain found no loop: a write may go past the first cluster
};

FATFS* FatFs[_VOLUMES];
WORD Fsid;
LockEntry Files[_FS_LOCK];

// ---- little-endian access ----

WORD ld_word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

DWORD ld_dword(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

void st_word(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

void st_dword(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<BYTE>(v >> (8 * i));
    }
}

// ---- sector window ----

FRESULT sync_window(FATFS* fs)
{
    if (!fs->wflag) {
        return FR_OK;
    }
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) {
        return FR_DISK_ERR;
    }
    fs->wflag = 0;
    // A FAT sector goes to every copy of the FAT.
    if (fs->winsect - fs->fatbase < fs->fsize) {
        DWORD sect = fs->winsect;
        for (BYTE n = 1; n < fs->n_fats; ++n) {
            sect += fs->fsize;
            if (disk_write(fs->drv, fs->win, sect, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    return FR_OK;
}

FRESULT move_window(FATFS* fs, DWORD sect)
{
    if (sect == fs->winsect) {
        return FR_OK;
    }
    FRESULT res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = kNoSector;  // the window content is no longer any sector's
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

// ---- FAT and cluster chains ----

DWORD clust2sect(const FATFS* fs, DWORD clst)
{
    clst -= 2;
    if (clst >= fs->n_fatent - 2) {
        return 0;
    }
    return clst * fs->csize + fs->database;
}

bool valid_cluster(const FATFS* fs, DWORD clst) { return clst >= 2 && clst < fs->n_fatent; }

// FAT entry of `clst`: the next cluster, 0 (free), a value >= n_fatent (end
// of chain or bad), kChainBroken for a cluster number out of range,
// kChainDiskErr when the FAT could not be read.
DWORD get_fat(FATFS* fs, DWORD clst)
{
    if (!valid_cluster(fs, clst)) {
        return kChainBroken;
    }
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) {
            return kChainDiskErr;
        }
        UINT wc = fs->win[bc % kSectorSize];
        ++bc;  // the entry may straddle two sectors
        if (move_window(fs, fs->fatbase + bc / kSectorSize) != FR_OK) {
            return kChainDiskErr;
        }
        wc |= fs->win[bc % kSectorSize] << 8;
        return (clst & 1) ? (wc >> 4) : (wc & 0xFFF);
    }
    case FS_FAT16:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK) {
            return kChainDiskErr;
        }
        return ld_word(fs->win + clst * 2 % kSectorSize);
    default:
        if (move_window(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK) {
            return kChainDiskErr;
        }
        return ld_dword(fs->win + clst * 4 % kSectorSize) & 0x0FFFFFFF;
    }
}

FRESULT put_fat(FATFS* fs, DWORD clst, DWORD val)
{
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    FRESULT res;
    switch (fs->fs_type) {
    case FS_FAT12: {
        DWORD bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / kSectorSize);
        if (res != FR_OK) {
            return res;
        }
        BYTE* p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4)) : static_cast<BYTE>(val);
        fs->wflag = 1;
        ++bc;
        res = move_window(fs, fs->fatbase + bc / kSectorSize);
        if (res != FR_OK) {
            return res;
        }
        p = fs->win + bc % kSectorSize;
        *p = (clst & 1) ? static_cast<BYTE>(val >> 4) : static_cast<BYTE>((*p & 0xF0) | ((val >> 8) & 0x0F));
        break;
    }
    case FS_FAT16:
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 2));
        if (res != FR_OK) {
            return res;
        }
        st_word(fs->win + clst * 2 % kSectorSize, static_cast<WORD>(val));
        break;
    default: {
        res = move_window(fs, fs->fatbase + clst / (kSectorSize / 4));
        if (res != FR_OK) {
            return res;
        }
        BYTE* p = fs->win + clst * 4 % kSectorSize;
        st_dword(p, (val & 0x0FFFFFFF) | (ld_dword(p) & 0xF0000000));  // the top 4 bits are reserved
        break;
    }
    }
    fs->wflag = 1;
    return FR_OK;
}

void note_freed(FATFS* fs)
{
    if (fs->free_clst < fs->n_fatent - 2) {
        ++fs->free_clst;
    }
    fs->fsi_flag |= 1;
}

// Frees the chain that starts at `clst`, at most `count` clusters of it:
// those a file's size covers. Clusters further down a chain that is longer
// than its file are not the file's to free: they were never written as part
// of it, and another file or a directory may hold them.
FRESULT remove_chain(FATFS* fs, DWORD clst, DWORD count)
{
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    // Each pass frees one cluster, so a loop ends at a cluster already freed.
    for (DWORD n = 0; n < count && n < fs->n_fatent; ++n) {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == 0) {
            return FR_OK;  // ran into a free cluster: the rest is gone already
        }
        if (nxt == kChainBroken) {
            return FR_INT_ERR;
        }
        if (nxt == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        FRESULT res = put_fat(fs, clst, 0);
        if (res != FR_OK) {
            return res;
        }
        note_freed(fs);
        if (nxt >= fs->n_fatent) {
            return FR_OK;  // end of chain
        }
        clst = nxt;
    }
    return FR_OK;
}

// The allocation table has no free cluster: the count is now known to be 0.
DWORD note_full(FATFS* fs)
{
    if (fs->free_clst != 0) {
        fs->free_clst = 0;
        fs->fsi_flag |= 1;
    }
    return 0;
}

// Follows the chain one step from `clst`, or, at its end, allocates a free
// cluster and links it. With `clst` 0 a new chain is started; with
// `relink` a new cluster is linked after `clst` in place of whatever link
// it had. Returns the cluster, 0 when the volume is full, kChainBroken or
// kChainDiskErr.
DWORD create_chain(FATFS* fs, DWORD clst, bool relink = false)
{
    DWORD scl;
    if (clst == 0) {
        scl = fs->last_clst;
        if (scl == 0 || scl >= fs->n_fatent) {
            scl = 1;
        }
    } else {
        DWORD cs = get_fat(fs, clst);
        if (cs < 2) {
            return kChainBroken;
        }
        if (cs == kChainDiskErr || (cs < fs->n_fatent && !relink)) {
            return cs;
        }
        scl = clst;
    }
    // One pass over every cluster, starting after the hint and wrapping.
    // The free count is not asked: it comes from FSINFO, which another
    // system may have left stale, so only the table itself can say "full".
    DWORD ncl = scl;
    for (;;) {
        ++ncl;
        if (ncl >= fs->n_fatent) {
            ncl = 2;
            if (ncl > scl) {
                return note_full(fs);
            }
        }
        DWORD cs = get_fat(fs, ncl);
        if (cs == 0 && !(fs->fs_type == FS_FAT32 && ncl == fs->dirbase)) {
            break;  // free; the root directory's first cluster never is, whatever the table says
        }
        if (cs == kChainBroken || cs == kChainDiskErr) {
            return cs;
        }
        if (ncl == scl) {
            return note_full(fs);
        }
    }
    FRESULT res = put_fat(fs, ncl, 0xFFFFFFFF);
    if (res == FR_OK && clst != 0) {
        res = put_fat(fs, clst, ncl);
    }
    if (res != FR_OK) {
        return res == FR_DISK_ERR ? kChainDiskErr : kChainBroken;
    }
    fs->last_clst = ncl;
    if (fs->free_clst == 0) {
        fs->free_clst = kUnknown;  // the count said full and was wrong: it is no longer known
    } else if (fs->free_clst <= fs->n_fatent - 2) {
        --fs->free_clst;
    }
    fs->fsi_flag |= 1;
    return ncl;
}

// Writes the FAT window and, on FAT32, FSINFO when the free count or the
// hint changed.
FRESULT flush_fsinfo(FATFS* fs)
{
    FRESULT res = sync_window(fs);
    if (res != FR_OK || fs->fs_type != FS_FAT32 || fs->fsi_flag != 1) {
        return res;
    }
    BYTE* w = fs->win;
    memset(w, 0, kSectorSize);
    st_dword(w + FSI_LeadSig, 0x41615252);
    st_dword(w + FSI_StrucSig, 0x61417272);
    st_dword(w + FSI_Free_Count, fs->free_clst);
    st_dword(w + FSI_Nxt_Free, fs->last_clst);
    st_word(w + BS_Signature, 0xAA55);
    fs->winsect = fs->volbase + 1;
    fs->wflag = 1;
    res = sync_window(fs);
    if (res == FR_OK) {
        fs->fsi_flag = 0;
    }
    return res;
}

// ---- volume ----

enum class BootCheck { Fat, SignedNotFat, NoSignature, DiskError };

// Validates the boot sector at `sect` and, when it is a usable FAT volume
// with 512-byte sectors, fills the geometry of `fs` and its FAT type.
BootCheck check_fs(FATFS* fs, DWORD sect, BYTE* fs_type)
{
    fs->wflag = 0;
    fs->winsect = kNoSector;
    if (move_window(fs, sect) != FR_OK) {
        return BootCheck::DiskError;
    }
    const BYTE* w = fs->win;
    if (ld_word(w + BS_Signature) != 0xAA55) {
        return BootCheck::NoSignature;
    }
    bool jump = w[BS_JmpBoot] == 0xE9 || (w[BS_JmpBoot] == 0xEB && w[BS_JmpBoot + 2] == 0x90);
    UINT csize = w[BPB_SecPerClus];
    UINT nfats = w[BPB_NumFATs];
    UINT rsvd = ld_word(w + BPB_RsvdSecCnt);
    UINT nroot = ld_word(w + BPB_RootEntCnt);
    if (!jump || ld_word(w + BPB_BytsPerSec) != kSectorSize || csize == 0 || (csize & (csize - 1)) != 0 ||
        (nfats != 1 && nfats != 2) || rsvd == 0 || nroot % (kSectorSize / kEntrySize) != 0) {
        return BootCheck::SignedNotFat;  // exFAT and anything else land here
    }
    QWORD tsect = ld_word(w + BPB_TotSec16);
    if (tsect == 0) {
        tsect = ld_dword(w + BPB_TotSec32);
    }
    QWORD fsize = ld_word(w + BPB_FATSz16);
    if (fsize == 0) {
        fsize = ld_dword(w + BPB_FATSz32);
    }
    QWORD sysect = rsvd + fsize * nfats + nroot / (kSectorSize / kEntrySize);
    if (fsize == 0 || tsect <= sysect || sect + tsect > 0x100000000ULL) {
        return BootCheck::SignedNotFat;
    }
    QWORD nclst = (tsect - sysect) / csize;
    BYTE type = nclst <= kMaxFat12Clusters ? FS_FAT12 : nclst <= kMaxFat16Clusters ? FS_FAT16 : FS_FAT32;
    if (nclst == 0 || nclst > kMaxFat32Clusters) {
        return BootCheck::SignedNotFat;
    }
    QWORD fat_bytes;
    DWORD n_fatent = static_cast<DWORD>(nclst) + 2;
    DWORD dirbase;
    if (type == FS_FAT32) {
        dirbase = ld_dword(w + BPB_RootClus32);
        if (nroot != 0 || ld_word(w + BPB_FATSz16) != 0 || ld_word(w + BPB_FSVer32) != 0 || dirbase < 2 ||
            dirbase >= n_fatent) {
            return BootCheck::SignedNotFat;
        }
        fat_bytes = QWORD{n_fatent} * 4;
    } else {
        if (nroot == 0) {
            return BootCheck::SignedNotFat;
        }
        dirbase = static_cast<DWORD>(sect + rsvd + fsize * nfats);
        fat_bytes = type == FS_FAT16 ? QWORD{n_fatent} * 2 : QWORD{n_fatent} * 3 / 2 + (n_fatent & 1);
    }
    if (fsize < (fat_bytes + kSectorSize - 1) / kSectorSize) {
        return BootCheck::SignedNotFat;  // the FAT cannot hold an entry per cluster
    }
    *fs_type = type;
    fs->n_fats = static_cast<BYTE>(nfats);
    fs->csize = static_cast<WORD>(csize);
    fs->n_rootdir = static_cast<WORD>(nroot);
    fs->n_fatent = n_fatent;
    fs->fsize = static_cast<DWORD>(fsize);
    fs->volbase = sect;
    fs->fatbase = sect + rsvd;
    fs->dirbase = dirbase;
    fs->database = static_cast<DWORD>(sect + sysect);
    return BootCheck::Fat;
}

void clear_lock(const FATFS* fs)
{
    for (LockEntry& e : Files) {
        if (e.fs == fs) {
            e.fs = nullptr;
        }
    }
}

// Drive number named by the path ("0:" or none), advancing past it; -1 for
// a drive that does not exist.
int get_ldnumber(const TCHAR** path)
{
    const TCHAR* p = *path;
    if (!p) {
        return -1;
    }
    const TCHAR* tt = p;
    while (static_cast<BYTE>(*tt) >= ' ' && *tt != ':') {
        ++tt;
    }
    if (*tt != ':') {
        return 0;  // no drive: drive 0
    }
    if (tt - p == 1 && p[0] >= '0' && p[0] < '0' + _VOLUMES) {
        *path = tt + 1;
        return p[0] - '0';
    }
    return -1;
}

// Makes sure the volume of drive `vol` is mounted and its drive ready,
// mounting it when it is not. `write` asks for a writable drive.
FRESULT find_volume(int vol, FATFS** rfs, bool write)
{
    FATFS* fs = FatFs[vol];
    *rfs = fs;
    if (!fs) {
        return FR_NOT_ENABLED;
    }
    if (fs->fs_type) {
        DSTATUS stat = disk_status(fs->drv);
        if (!(stat & STA_NOINIT)) {
            return (write && (stat & STA_PROTECT)) ? FR_WRITE_PROTECTED : FR_OK;
        }
    }
    // Not mounted, or the drive lost its state: mount from scratch.
    fs->fs_type = 0;
    fs->drv = static_cast<BYTE>(vol);
    DSTATUS stat = disk_initialize(fs->drv);
    if (stat & STA_NOINIT) {
        return FR_NOT_READY;
    }
    if (write && (stat & STA_PROTECT)) {
        return FR_WRITE_PROTECTED;
    }

    // The volume is at sector 0, or in the first primary partition holding one.
    BYTE type = 0;
    BootCheck fmt = check_fs(fs, 0, &type);
    if (fmt == BootCheck::SignedNotFat) {
        DWORD starts[4];
        for (UINT i = 0; i < 4; ++i) {
            const BYTE* pte = fs->win + MBR_Table + i * 16;
            starts[i] = pte[PTE_System] ? ld_dword(pte + PTE_StLba) : 0;
        }
        for (UINT i = 0; i < 4; ++i) {
            fmt = starts[i] ? check_fs(fs, starts[i], &type) : BootCheck::NoSignature;
            if (fmt == BootCheck::Fat) {
                break;
            }
        }
    }
    if (fmt == BootCheck::DiskError) {
        return FR_DISK_ERR;
    }
    if (fmt != BootCheck::Fat) {
        return FR_NO_FILESYSTEM;
    }

    const BYTE media = fs->win[BPB_Media];
    const bool has_fsinfo = type == FS_FAT32 && ld_word(fs->win + BPB_FSInfo32) == 1;
    // The first FAT entry holds the media byte with every other bit set. A
    // FAT that does not begin so is not where the boot sector places it (a
    // wrong reserved-sector count, say): every cluster would be looked up
    // in the wrong place and every write would land in the wrong one.
    if (move_window(fs, fs->fatbase) != FR_OK) {
        return FR_DISK_ERR;
    }
    const BYTE* fat = fs->win;
    const bool media_ok = fat[0] == media && (type == FS_FAT12   ? (fat[1] & 0x0F) == 0x0F
                                              : type == FS_FAT16 ? fat[1] == 0xFF
                                                                 : fat[1] == 0xFF && fat[2] == 0xFF &&
                                                                       (fat[3] & 0x0F) == 0x0F);
    if (!media_ok) {
        return FR_NO_FILESYSTEM;
    }

    fs->last_clst = kUnknown;
    fs->free_clst = kUnknown;
    fs->fsi_flag = 0x80;  // no FSINFO to keep up to date
    // FSINFO lives in the reserved sectors; a boot sector that reserves only
    // itself has none, and sector 1 is then the FAT, which a sync must not overwrite.
    if (has_fsinfo && fs->fatbase - fs->volbase > 1 && move_window(fs, fs->volbase + 1) == FR_OK) {
        fs->fsi_flag = 0;
        const BYTE* w = fs->win;
        if (ld_word(w + BS_Signature) == 0xAA55 && ld_dword(w + FSI_LeadSig) == 0x41615252 &&
            ld_dword(w + FSI_StrucSig) == 0x61417272) {
            DWORD free_count = ld_dword(w + FSI_Free_Count);
            if (free_count <= fs->n_fatent - 2) {
                fs->free_clst = free_count;  // anything larger is a stale or corrupt count
            }
            fs->last_clst = ld_dword(w + FSI_Nxt_Free);
        }
    }
    fs->fs_type = type;
    fs->id = ++Fsid;
    clear_lock(fs);
    return FR_OK;
}

// Checks that an open object belongs to the mounted volume it was opened
// on and that the drive is still ready.
FRESULT validate(const _FDID* obj, FATFS** rfs)
{
    *rfs = nullptr;
    if (!obj || !obj->fs || !obj->fs->fs_type || obj->id != obj->fs->id) {
        return FR_INVALID_OBJECT;
    }
    if (disk_status(obj->fs->drv) & STA_NOINIT) {
        return FR_INVALID_OBJECT;
    }
    *rfs = obj->fs;
    return FR_OK;
}

// ---- open-object locks ----

bool same_object(const LockEntry& e, const DirObj* dp)
{
    return e.fs == dp->fs && e.clu == dp->sclust && e.ofs == dp->dptr;
}

FRESULT chk_lock(const DirObj* dp, bool write)
{
    bool free_slot = false;
    for (const LockEntry& e : Files) {
        if (!e.fs) {
            free_slot = true;
        } else if (same_object(e, dp)) {
            return (write || e.ctr == kWriteLock) ? FR_LOCKED : FR_OK;
        }
    }
    return free_slot ? FR_OK : FR_TOO_MANY_OPEN_FILES;
}

bool enq_lock()
{
    for (const LockEntry& e : Files) {
        if (!e.fs) {
            return true;
        }
    }
    return false;
}

UINT inc_lock(const DirObj* dp, bool write)
{
    UINT i = 0;
    while (i < _FS_LOCK && !(Files[i].fs && same_object(Files[i], dp))) {
        ++i;
    }
    if (i == _FS_LOCK) {
        i = 0;
        while (i < _FS_LOCK && Files[i].fs) {
            ++i;
        }
        if (i == _FS_LOCK) {
            return 0;
        }
        Files[i] = LockEntry{dp->fs, dp->sclust, dp->dptr, 0};
    }
    if (write && Files[i].ctr) {
        return 0;
    }
    Files[i].ctr = write ? kWriteLock : static_cast<WORD>(Files[i].ctr + 1);
    return i + 1;
}

void dec_lock(UINT id)
{
    if (id == 0 || id > _FS_LOCK) {
        return;
    }
    LockEntry& e = Files[id - 1];
    WORD n = (e.ctr == kWriteLock) ? 0 : e.ctr;
    if (n) {
        --n;
    }
    e.ctr = n;
    if (!n) {
        e.fs = nullptr;
    }
}

// ---- directories ----

DWORD ld_clust(const FATFS* fs, const BYTE* dir)
{
    DWORD cl = ld_word(dir + DIR_FstClusLO);
    if (fs->fs_type == FS_FAT32) {
        cl |= static_cast<DWORD>(ld_word(dir + DIR_FstClusHI)) << 16;
    }
    return cl;
}

void st_clust(const FATFS* fs, BYTE* dir, DWORD cl)
{
    st_word(dir + DIR_FstClusLO, static_cast<WORD>(cl));
    if (fs->fs_type == FS_FAT32) {
        st_word(dir + DIR_FstClusHI, static_cast<WORD>(cl >> 16));
    }
}

// Does `sect` (the first sector of cluster `clst`) begin a directory: a
// "." entry that names the cluster itself? Only a directory's first cluster
// holds one, so this is how a cluster shows that it is a directory's
// without a search through the whole volume.
bool holds_dot_entry(const FATFS* fs, const BYTE* sect, DWORD clst)
{
    return memcmp(sect, ".          ", 11) == 0 && (sect[DIR_Attr] & AM_DIR) && ld_clust(fs, sect) == clst;
}

// Is `clst` the first cluster of a directory? The FAT32 root has no "."
// entry but is known from the boot sector. Reads the cluster's first sector
// into the window.
FRESULT check_not_dir_start(FATFS* fs, DWORD clst)
{
    if (fs->fs_type == FS_FAT32 && clst == fs->dirbase) {
        return FR_INT_ERR;
    }
    const FRESULT res = move_window(fs, clust2sect(fs, clst));
    if (res != FR_OK) {
        return res;
    }
    return holds_dot_entry(fs, fs->win, clst) ? FR_INT_ERR : FR_OK;
}

// Positions `dp` at byte offset `ofs` of its directory.
FRESULT dir_sdi(DirObj* dp, DWORD ofs)
{
    FATFS* fs = dp->fs;
    if (ofs >= kMaxDirBytes || ofs % kEntrySize) {
        return FR_INT_ERR;
    }
    dp->dptr = ofs;
    DWORD clst = dp->sclust;
    if (clst == 0 && fs->fs_type == FS_FAT32) {
        clst = fs->dirbase;
    }
    if (clst == 0) {  // FAT12/16 root: a fixed run of sectors
        if (ofs / kEntrySize >= fs->n_rootdir) {
            return FR_INT_ERR;
        }
        dp->sect = fs->dirbase + ofs / kSectorSize;
    } else {
        dp->guard.start(clst);
        const DWORD csz = DWORD{fs->csize} * kSectorSize;
        while (ofs >= csz) {  // bounded: ofs < kMaxDirBytes
            clst = get_fat(fs, clst);
            if (clst == kChainDiskErr) {
                return FR_DISK_ERR;
            }
            if (!valid_cluster(fs, clst) || !dp->guard.visit(clst)) {
                return FR_INT_ERR;
            }
            ofs -= csz;
        }
        dp->sect = clust2sect(fs, clst);
        if (!dp->sect) {
            return FR_INT_ERR;
        }
        dp->sect += ofs / kSectorSize;
    }
    dp->clust = clst;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Fills a newly allocated directory cluster with zeros (end-of-directory marks).
FRESULT zero_cluster(FATFS* fs, DWORD clst)
{
    if (sync_window(fs) != FR_OK) {
        return FR_DISK_ERR;
    }
    DWORD sect = clust2sect(fs, clst);
    memset(fs->win, 0, kSectorSize);
    for (UINT n = 0; n < fs->csize; ++n) {
        fs->winsect = sect + n;
        fs->wflag = 1;
        if (sync_window(fs) != FR_OK) {
            fs->winsect = kNoSector;
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

// Advances to the next entry; with `stretch` the directory grows by a
// cluster at the end of its chain. FR_NO_FILE at the end.
FRESULT dir_next(DirObj* dp, bool stretch)
{
    FATFS* fs = dp->fs;
    DWORD ofs = dp->dptr + kEntrySize;
    if (!dp->sect || ofs >= kMaxDirBytes) {
        dp->sect = 0;
        return FR_NO_FILE;
    }
    if (ofs % kSectorSize == 0) {
        ++dp->sect;
        if (!dp->clust) {
            if (ofs / kEntrySize >= fs->n_rootdir) {
                dp->sect = 0;
                return FR_NO_FILE;
            }
        } else if (((ofs / kSectorSize) & (fs->csize - 1u)) == 0) {
            DWORD clst = get_fat(fs, dp->clust);
            if (clst <= 1) {
                return FR_INT_ERR;
            }
            if (clst == kChainDiskErr) {
                return FR_DISK_ERR;
            }
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = create_chain(fs, dp->clust);
                if (clst == 0) {
                    return FR_DENIED;
                }
                if (clst == kChainBroken) {
                    return FR_INT_ERR;
                }
                if (clst == kChainDiskErr) {
                    return FR_DISK_ERR;
                }
                FRESULT res = zero_cluster(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
            } else if (!dp->guard.visit(clst)) {
                return FR_INT_ERR;  // the directory's chain loops
            } else {
                // A chain that runs into the first cluster of a directory,
                // its own or another's, would show that directory's entries
                // as this one's. The sector is the one read next anyway.
                FRESULT res = check_not_dir_start(fs, clst);
                if (res != FR_OK) {
                    return res;
                }
            }
            dp->clust = clst;
            dp->sect = clust2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    dp->dir = fs->win + ofs % kSectorSize;
    return FR_OK;
}

// Walks the links of a directory's chain from `clst` on, as far as a
// directory can reach, before a create writes past that cluster. The walk
// over the entries finds a loop only after a few rounds, and a run of free
// entries counted on a second round would overwrite the directory's own
// entries (".", "..", the files there) with the new name; here the loop is
// found before anything is written. A walk that comes back to a cluster it
// left is on a loop through the cluster it is in, so starting there finds
// it. Only the table is read, an entry per cluster.
FRESULT check_dir_chain(FATFS* fs, DWORD clst)
{
    // A directory uses at most this many clusters; the guard finds a loop
    // that starts within them in fewer than five times as many steps.
    const DWORD reach = kMaxDirBytes / (DWORD{fs->csize} * kSectorSize);
    LoopGuard guard;
    guard.start(clst);
    for (DWORD n = 0; n < 5 * reach; ++n) {
        clst = get_fat(fs, clst);
        if (clst == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (!valid_cluster(fs, clst)) {
            return FR_OK;  // the end, or a broken link that the walk over the entries reports
        }
        if (!guard.visit(clst)) {
            return FR_INT_ERR;
        }
    }
    return FR_OK;
}

// dir_next for the walks that choose where a create writes. A step into
// another cluster `in_run` (with free entries counted before it, or past
// the end mark) checks the chain ahead first (check_dir_chain): the entries
// of a cluster that the walk came back to would be counted free. A walk
// whose run lies inside one cluster needs no check: a run inside a cluster
// seen before would have been found on that visit.
FRESULT dir_next_to_write(DirObj* dp, bool stretch, bool in_run)
{
    const DWORD bcs = DWORD{dp->fs->csize} * kSectorSize;
    if (in_run && dp->clust && !dp->chain_ok && (dp->dptr + kEntrySize) % bcs == 0) {
        const FRESULT res = check_dir_chain(dp->fs, dp->clust);
        if (res != FR_OK) {
            return res;
        }
        dp->chain_ok = true;
    }
    return dir_next(dp, stretch);
}

// Finds `nent` consecutive free entries, growing the directory if needed;
// leaves `dp` on the last of them. An entry whose first byte is 0 ends the
// directory: lookups stop there, so it and every entry after it are free,
// whatever they hold, and a run that reaches it goes on through them.
// `*past_end` tells that the run took that end mark, so the entry after the
// run must become the end.
FRESULT dir_alloc(DirObj* dp, UINT nent, bool* past_end)
{
    *past_end = false;
    FRESULT res = dir_sdi(dp, 0);
    UINT n = 0;
    while (res == FR_OK) {
        res = move_window(dp->fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        if (dp->dir[0] == 0) {
            *past_end = true;
        }
        if (*past_end || dp->dir[0] == kDeleted) {
            if (++n == nent) {
                break;
            }
        } else {
            n = 0;
        }
        res = dir_next_to_write(dp, true, n > 0 || *past_end);
    }
    return res == FR_NO_FILE ? FR_DENIED : res;  // a full FAT12/16 root
}

// After a run that took the directory's end mark: the entry after the run
// becomes the end, so that what lay beyond the old end stays out of sight.
FRESULT mark_end_after(const DirObj* dp)
{
    DirObj next = *dp;
    FRESULT res = dir_next_to_write(&next, false, true);
    if (res == FR_NO_FILE) {
        return FR_OK;  // the run ends the directory itself
    }
    if (res == FR_OK) {
        res = move_window(next.fs, next.sect);
    }
    if (res == FR_OK && next.dir[0] != 0) {
        next.dir[0] = 0;
        next.fs->wflag = 1;
    }
    return res;
}

// Chooses the short name with a tail for a name whose short form lost
// characters: the first of the candidates, in the order ffname gives them,
// that no entry of the directory holds. One directory scan checks a batch
// of candidates at once, so a create costs a scan or two however many
// names share the same beginning.
FRESULT pick_tail(DirObj* dp, const BYTE sn[12])
{
    constexpr unsigned kAttempts = 100;
    constexpr unsigned kBatch = 16;
    for (unsigned first = 1; first <= kAttempts; first += kBatch) {
        BYTE cand[kBatch][11];
        const unsigned count = kAttempts - first + 1 < kBatch ? kAttempts - first + 1 : kBatch;
        for (unsigned i = 0; i < count; ++i) {
            ffname::tailed_sfn(cand[i], sn, dp->lfn, first + i);
        }
        DWORD taken = 0;
        FRESULT res = dir_sdi(dp, 0);
        while (res == FR_OK) {
            res = move_window(dp->fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            const BYTE* dir = dp->dir;
            if (dir[0] == 0) {
                break;  // end of directory
            }
            const BYTE a = dir[DIR_Attr] & AM_MASK;
            if (dir[0] != kDeleted && !(a & AM_VOL)) {  // short entries only, not the volume label
                for (unsigned i = 0; i < count; ++i) {
                    if (memcmp(dir, cand[i], 11) == 0) {
                        taken |= DWORD{1} << i;
                    }
                }
            }
            res = dir_next(dp, false);
        }
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
        for (unsigned i = 0; i < count; ++i) {
            if (!(taken & (DWORD{1} << i))) {
                memcpy(dp->fn, cand[i], 11);
                return FR_OK;
            }
        }
    }
    return FR_DENIED;
}

// Looks for the name in dp->lfn / dp->fn; leaves `dp` on its short entry.
FRESULT dir_find(DirObj* dp)
{
    FATFS* fs = dp->fs;
    FRESULT res = dir_sdi(dp, 0);
    BYTE ord = 0xFF;
    BYTE sum = 0xFF;
    while (res == FR_OK) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) {
            break;
        }
        const BYTE* dir = dp->dir;
        BYTE c = dir[0];
        if (c == 0) {
            return FR_NO_FILE;  // end of directory
        }
        BYTE a = dir[DIR_Attr] & AM_MASK;
        dp->attr = a;
        if (c == kDeleted || ((a & AM_VOL) && a != AM_LFN)) {
            ord = 0xFF;  // deleted entry or volume label breaks a long-name run
        } else if (a == AM_LFN) {
            if (!(dp->fn[kStatus] & NS_NOLFN)) {
                if (c & ffname::kLastLongEntry) {
                    sum = dir[LDIR_Chksum];
                    c &= static_cast<BYTE>(~ffname::kLastLongEntry);
                    ord = c;
                }
                ord = (c == ord && sum == dir[LDIR_Chksum] && ffname::lfn_entry_matches(dp->lfn, dir))
                          ? static_cast<BYTE>(ord - 1)
                          : 0xFF;
            }
        } else {
            if (ord == 0 && sum == ffname::sfn_checksum(dir)) {
                return FR_OK;  // the long name matched and belongs to this entry
            }
            if (!(dp->fn[kStatus] & NS_LOSS) && memcmp(dir, dp->fn, 11) == 0) {
                return FR_OK;  // short name matched
            }
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    }
    return res;
}

// Creates the entries (long-name run and short entry) for the name in `dp`.
FRESULT dir_register(DirObj* dp)
{
    FATFS* fs = dp->fs;
    BYTE sn[12];
    memcpy(sn, dp->fn, sizeof sn);
    if (sn[kStatus] & NS_LOSS) {
        FRESULT res = pick_tail(dp, sn);
        if (res != FR_OK) {
            return res;
        }
    }
    UINT len = ffname::lfn_length(dp->lfn);
    UINT nlfn = (sn[kStatus] & NS_LFN) ? (len + ffname::kCharsPerEntry - 1) / ffname::kCharsPerEntry : 0;
    bool past_end;
    FRESULT res = dir_alloc(dp, nlfn + 1, &past_end);
    if (res == FR_OK && past_end) {
        res = mark_end_after(dp);
    }
    if (res == FR_OK && nlfn) {
        res = dir_sdi(dp, dp->dptr - nlfn * kEntrySize);
        BYTE sum = ffname::sfn_checksum(dp->fn);
        for (UINT ord = nlfn; res == FR_OK && ord > 0; --ord) {  // highest part first on disk
            res = move_window(fs, dp->sect);
            if (res != FR_OK) {
                break;
            }
            ffname::put_lfn_entry(dp->lfn, dp->dir, static_cast<BYTE>(ord), sum);
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
    }
    if (res == FR_OK) {
        res = move_window(fs, dp->sect);
    }
    if (res == FR_OK) {
        memset(dp->dir, 0, kEntrySize);
        memcpy(dp->dir, dp->fn, 11);
        dp->dir[DIR_NTres] = dp->fn[kStatus] & (ffname::NS_BODY | ffname::NS_EXT);
        fs->wflag = 1;
    }
    return res;
}

// Resolves `path` from the root; leaves `dp` on the entry of the last segment.
FRESULT follow_path(DirObj* dp, const TCHAR* path)
{
    while (*path == '/' || *path == '\\') {
        ++path;
    }
    dp->sclust = 0;
    if (static_cast<BYTE>(*path) < ' ') {
        dp->fn[kStatus] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (;;) {
        FRESULT res = ffname::parse_segment(&path, dp->lfn, dp->fn);
        if (res != FR_OK) {
            return res;
        }
        res = dir_find(dp);
        BYTE ns = dp->fn[kStatus];
        if (res != FR_OK) {
            return (res == FR_NO_FILE && !(ns & NS_LAST)) ? FR_NO_PATH : res;
        }
        if (ns & NS_LAST) {
            return FR_OK;
        }
        if (!(dp->attr & AM_DIR)) {
            return FR_NO_PATH;
        }
        dp->sclust = ld_clust(dp->fs, dp->dir);
    }
}

// Walks a file's whole cluster chain once, before anything relies on its
// links: a chain that comes back on itself would make reads return a part
// of the file twice and writes overwrite the file's own start, so a loop is
// FR_INT_ERR. The walk ends at the chain's end, or at a link that is not a
// cluster, which the read or write that gets there reports. A file whose
// chain this object grew from nothing needs no walk: every cluster came
// free from the table. The walk is made once per open file (obj.stat).
FRESULT check_chain(FIL* fp, FATFS* fs)
{
    if (fp->obj.stat || !valid_cluster(fs, fp->obj.sclust)) {
        return FR_OK;
    }
    DWORD clst = fp->obj.sclust;
    DWORD n_cont = 1;  // clusters from the first one linked one after the other, within the size
    const DWORD n_size = static_cast<DWORD>((QWORD{fp->obj.objsize} + kSectorSize * fs->csize - 1) /
                                            (kSectorSize * fs->csize));
    bool in_run = true;
    LoopGuard guard;
    guard.start(clst);
    // The guard stops a loop within a few rounds of it; the count is a
    // second bound: no chain without a loop is longer than the volume.
    for (DWORD n = 0;; ++n) {
        const DWORD nxt = get_fat(fs, clst);
        if (nxt == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (nxt == 0 && n == 0) {
            return FR_INT_ERR;  // the first cluster is free: see first_cluster
        }
        if (!valid_cluster(fs, nxt)) {
            break;
        }
        if (!guard.visit(nxt) || n >= fs->n_fatent) {
            return FR_INT_ERR;
        }
        in_run = in_run && nxt == clst + 1 && n_cont < n_size;
        n_cont += in_run ? 1 : 0;
        clst = nxt;
    }
    fp->obj.stat = 1;
    fp->obj.n_cont = n_cont;
    return FR_OK;
}

// The cluster after `clst` in a file's chain, as get_fat gives it; with
// `grow`, create_chain's answer, which is a new cluster at the chain's end.
// Inside the first run of consecutive clusters that check_chain walked, the
// table need not be read again: the links there stay as they were, since
// nothing but truncating a file, which needs it closed, changes a link.
DWORD chain_next(FIL* fp, FATFS* fs, DWORD clst, bool grow)
{
    if (clst >= fp->obj.sclust && clst - fp->obj.sclust + 1 < fp->obj.n_cont) {
        return clst + 1;
    }
    return grow ? create_chain(fs, clst) : get_fat(fs, clst);
}

FRESULT flush_buffer(FIL* fp, FATFS* fs)
{
    if (fp->flag & FA_DIRTY) {
        if (disk_write(fs->drv, fp->buf, fp->sect, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
        fp->flag &= static_cast<BYTE>(~FA_DIRTY);
    }
    return FR_OK;
}

// `clst` (a cluster for the file's data, or an error), unless it holds the
// file's own directory entry, or is the first cluster of the directory
// holding it or of the root directory: then the table or the file's chain
// hands out a directory's cluster as free or as the file's, and writing
// there, or freeing it, would lose the entries. kChainBroken in that case.
DWORD own_cluster(const FIL* fp, const FATFS* fs, DWORD clst)
{
    const DWORD sect = valid_cluster(fs, clst) ? clust2sect(fs, clst) : 0;
    if (sect && (fp->dir_sect - sect < fs->csize || clst == fp->dir_sclust ||
                 (fs->fs_type == FS_FAT32 && clst == fs->dirbase))) {
        return kChainBroken;
    }
    return clst;
}

// own_cluster for a cluster that the file held before this open, about to
// be written or freed: besides, it must not begin a directory, which its
// first sector shows (a "." entry naming the cluster). That sector is read
// into the file buffer, where a write that does not cover it needs it
// anyway. A cluster that the table hands out as free is not asked this: a
// removed directory leaves its "." behind in clusters that are free.
DWORD held_cluster(FIL* fp, FATFS* fs, DWORD clst)
{
    clst = own_cluster(fp, fs, clst);
    if (!valid_cluster(fs, clst)) {
        return clst;
    }
    const DWORD sect = clust2sect(fs, clst);
    if (fp->sect != sect) {
        if (flush_buffer(fp, fs) != FR_OK) {
            return kChainDiskErr;
        }
        if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
            fp->sect = 0;
            return kChainDiskErr;
        }
        fp->sect = sect;
    }
    return holds_dot_entry(fs, fp->buf, clst) ? kChainBroken : clst;
}

// Before a truncation frees the `count` clusters that the file's size
// covers from `clst` on: each of them must be the file's own (held_cluster),
// or the clusters of a directory would be handed out again by the next
// allocation. The walk stops where remove_chain stops: at the chain's end,
// at a free or broken link, or once round a loop.
FRESULT check_held_chain(FIL* fp, FATFS* fs, DWORD clst, DWORD count)
{
    LoopGuard guard;
    guard.start(clst);
    for (DWORD n = 0; n < count && valid_cluster(fs, clst); ++n) {
        const DWORD own = held_cluster(fp, fs, clst);
        if (own == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (own != clst) {
            return FR_INT_ERR;
        }
        const DWORD nxt = get_fat(fs, clst);
        if (nxt == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (!guard.visit(nxt)) {
            break;
        }
        clst = nxt;
    }
    return FR_OK;
}

// The file's first cluster for a write at offset 0, or a new chain for an
// empty file. A first cluster that the table marks free (entry 0) is
// refused as a free link inside a chain is: the data written there would
// belong to no chain, and the next allocation would hand it out again.
DWORD first_cluster(FIL* fp, FATFS* fs)
{
    const DWORD clst = fp->obj.sclust;
    if (clst == 0) {
        return own_cluster(fp, fs, create_chain(fs, 0));
    }
    if (!fp->obj.stat) {  // else check_chain has seen its entry
        const DWORD nxt = get_fat(fs, clst);
        if (nxt == 0 || nxt == kChainBroken || nxt == kChainDiskErr) {
            return nxt == 0 ? kChainBroken : nxt;
        }
    }
    return held_cluster(fp, fs, clst);
}

// The cluster for a write to go on in after fp->clust, where file offset
// `ofs` begins. The first cluster past what the file held when it was opened
// is always a new one: a link out of the file's last cluster leads to
// clusters it never wrote (a chain longer than its size, left by a crash or
// damage), and those may well belong to another file or a directory. They
// are left as they are, lost rather than overwritten.
DWORD next_for_write(FIL* fp, FATFS* fs, DWORD ofs)
{
    if (ofs < fp->tail_ofs) {
        return held_cluster(fp, fs, chain_next(fp, fs, fp->clust, true));
    }
    if (ofs != fp->tail_ofs) {
        return own_cluster(fp, fs, chain_next(fp, fs, fp->clust, true));
    }
    const DWORD clst = create_chain(fs, fp->clust, true);
    if (valid_cluster(fs, clst)) {
        fp->tail_ofs = 0;  // from here on the chain is this file's own
    }
    return own_cluster(fp, fs, clst);
}

// Before a transfer of `n` bytes from fptr: the chain is walked once when
// the transfer leaves the cluster it starts in.
FRESULT check_chain_for(FIL* fp, FATFS* fs, UINT n)
{
    const DWORD bcs = DWORD{fs->csize} * kSectorSize;
    if (fp->obj.stat || n == 0 || (fp->fptr % bcs != 0 && fp->fptr % bcs + n <= bcs) ||
        (fp->fptr == 0 && n <= bcs)) {
        return FR_OK;
    }
    return check_chain(fp, fs);
}

// Places the file position at its end (FA_OPEN_APPEND).
FRESULT seek_to_end(FIL* fp, FATFS* fs)
{
    fp->fptr = fp->obj.objsize;
    if (fp->obj.objsize == 0) {
        return FR_OK;
    }
    FRESULT res = check_chain(fp, fs);
    if (res != FR_OK) {
        return res;
    }
    const DWORD bcs = DWORD{fs->csize} * kSectorSize;
    DWORD clst = fp->obj.sclust;
    if (!valid_cluster(fs, clst)) {
        return FR_INT_ERR;
    }
    DWORD ofs = fp->obj.objsize;
    for (DWORD n = 0; ofs > bcs; ofs -= bcs) {
        if (++n >= fs->n_fatent) {
            return FR_INT_ERR;  // longer than the volume: a loop
        }
        clst = chain_next(fp, fs, clst, false);
        if (clst == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (clst <= 1) {
            return FR_INT_ERR;
        }
    }
    fp->clust = clst;
    if (ofs < bcs) {
        // The next write goes on in this cluster.
        clst = held_cluster(fp, fs, clst);
        if (clst == kChainDiskErr) {
            return FR_DISK_ERR;
        }
        if (!valid_cluster(fs, clst)) {
            return FR_INT_ERR;
        }
    }
    if (ofs % kSectorSize) {
        DWORD sect = clust2sect(fs, clst);
        if (!sect) {
            return FR_INT_ERR;
        }
        sect += ofs / kSectorSize;
        if (fp->sect != sect) {
            if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                fp->sect = 0;
                return FR_DISK_ERR;
            }
            fp->sect = sect;
        }
    }
    return FR_OK;
}

// Number of whole sectors, up to `want`, that can move in one transfer from
// sector `csect` of fp->clust: the run continues into following clusters
// while they are the next cluster numbers. Writes grow the chain as they go.
// Leaves fp->clust on the run's last cluster.
UINT contiguous_run(FIL* fp, FATFS* fs, DWORD csect, UINT want, bool grow)
{
    const DWORD bcs = DWORD{fs->csize} * kSectorSize;
    QWORD ofs = (QWORD{fp->fptr} / bcs + 1) * bcs;  // where the next cluster begins in the file
    UINT cc = fs->csize - csect;
    while (cc < want) {
        DWORD next = grow ? next_for_write(fp, fs, static_cast<DWORD>(ofs)) : chain_next(fp, fs, fp->clust, false);
        if (next != fp->clust + 1 || next >= fs->n_fatent) {
            break;  // a jump, the end or an error: the cluster step handles it
        }
        fp->clust = next;
        cc += fs->csize;
        ofs += bcs;
    }
    return cc < want ? cc : want;
}

FRESULT abort_file(FIL* fp, FRESULT res)
{
    fp->err = static_cast<BYTE>(res);
    return res;
}

// The checks f_read and f_write start with: the count cleared first, then
// a valid object on a drive that is still there, no error left from an
// earlier failure, the access mode the file was opened with, a buffer.
FRESULT begin_transfer(FIL* fp, const void* buff, UINT n, UINT* done, BYTE access, FATFS** fs)
{
    if (!done) {
        return FR_INVALID_PARAMETER;
    }
    *done = 0;
    const FRESULT res = validate(fp ? &fp->obj : nullptr, fs);
    if (res != FR_OK) {
        return res;
    }
    if (fp->err) {
        return static_cast<FRESULT>(fp->err);
    }
    if (!(fp->flag & access)) {
        return FR_DENIED;
    }
    if (!buff && n) {
        return FR_INVALID_PARAMETER;
    }
    return FR_OK;
}

}  // namespace

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt)
{
    int vol = get_ldnumber(&path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    if (FatFs[vol]) {
        clear_lock(FatFs[vol]);
        FatFs[vol]->fs_type = 0;
    }
    if (fs) {
        fs->fs_type = 0;
    }
    FatFs[vol] = fs;
    if (!fs || opt != 1) {
        return FR_OK;  // delayed mount: the first call that needs the volume mounts it
    }
    FATFS* mounted;
    return find_volume(vol, &mounted, false);
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode)
{
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    fp->obj.fs = nullptr;  // invalid until the open succeeds
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    int vol = get_ldnumber(&path);
    if (vol < 0) {
        return FR_INVALID_DRIVE;
    }
    FATFS* fs;
    const bool write = (mode & ~FA_READ) != 0;
    FRESULT res = find_volume(vol, &fs, write);
    if (res != FR_OK) {
        return res;
    }
    WCHAR lfn[ffname::kLfnBufLen];
    DirObj dj{};
    dj.fs = fs;
    dj.lfn = lfn;
    res = follow_path(&dj, path);
    if (res == FR_OK) {
        res = (dj.fn[kStatus] & NS_NONAME) ? FR_INVALID_NAME : chk_lock(&dj, write);
    }
    fp->dir_sclust = dj.sclust == 0 && fs->fs_type == FS_FAT32 ? fs->dirbase : dj.sclust;
    fp->flag = 0;  // a clean, empty file buffer until the open is done
    fp->sect = 0;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res != FR_OK) {
            if (res == FR_NO_FILE) {
                res = enq_lock() ? dir_register(&dj) : FR_TOO_MANY_OPEN_FILES;
            }
            mode |= FA_CREATE_ALWAYS;  // a new file gets its time stamps below
        } else if (dj.attr & (AM_RDO | AM_DIR)) {
            res = FR_DENIED;
        } else if (mode & FA_CREATE_NEW) {
            res = FR_EXIST;
        }
        DWORD cl = 0;
        DWORD held = 0;  // clusters the size covers, at least the first
        const DWORD dsect = fs->winsect;
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            cl = ld_clust(fs, dj.dir);
            const QWORD bcs = QWORD{fs->csize} * kSectorSize;
            const QWORD n = (ld_dword(dj.dir + DIR_FileSize) + bcs - 1) / bcs;
            held = n > 1 ? static_cast<DWORD>(n) : 1;
            if (cl) {
                fp->dir_sect = dsect;
                res = check_held_chain(fp, fs, cl, held);
                if (res == FR_OK) {
                    res = move_window(fs, dsect);
                }
            }
        }
        if (res == FR_OK && (mode & FA_CREATE_ALWAYS)) {
            DWORD tm = get_fattime();
            BYTE* dir = dj.dir;
            st_dword(dir + DIR_CrtTime, tm);
            st_dword(dir + DIR_ModTime, tm);
            dir[DIR_Attr] = AM_ARC;
            st_clust(fs, dir, 0);
            st_dword(dir + DIR_FileSize, 0);
            fs->wflag = 1;
            if (cl) {
                // Truncate: the entry no longer points at the chain before it is freed.
                res = remove_chain(fs, cl, held);
                if (res == FR_OK) {
                    res = move_window(fs, dsect);
                    fs->last_clst = cl - 1;  // reuse the freed space first
                }
            }
        }
    } else if (res == FR_OK) {
        if (dj.attr & AM_DIR) {
            res = FR_NO_FILE;
        } else if ((mode & FA_WRITE) && (dj.attr & AM_RDO)) {
            res = FR_DENIED;
        }
    }
    if (res == FR_OK) {
        if (mode & FA_CREATE_ALWAYS) {
            mode |= FA_MODIFIED;
        }
        fp->dir_sect = fs->winsect;
        fp->dir_ptr = dj.dir;
        fp->obj.lockid = inc_lock(&dj, write);
        if (!fp->obj.lockid) {
            res = FR_INT_ERR;
        }
    }
    if (res == FR_OK) {
        fp->obj.sclust = ld_clust(fs, dj.dir);
        fp->obj.objsize = ld_dword(dj.dir + DIR_FileSize);
        fp->obj.attr = dj.attr;
        fp->obj.stat = fp->obj.sclust == 0 ? 1 : 0;  // an empty file's chain will be all new
        fp->obj.n_cont = 0;
        const QWORD bcs = QWORD{fs->csize} * kSectorSize;
        const QWORD held = (QWORD{fp->obj.objsize} + bcs - 1) / bcs * bcs;
        fp->tail_ofs = held <= 0xFFFFFFFF ? static_cast<DWORD>(held) : 0;
        fp->obj.id = fs->id;
        fp->cltbl = nullptr;
        fp->flag = mode;
        fp->err = 0;
        fp->sect = 0;
        fp->fptr = 0;
        fp->clust = 0;
        if (mode & FA_SEEKEND) {
            res = seek_to_end(fp, fs);
            if (res != FR_OK) {
                dec_lock(fp->obj.lockid);
            }
        }
        if (res == FR_OK) {
            fp->obj.fs = fs;
        }
    }
    return res;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br)
{
    FATFS* fs;
    FRESULT res = begin_transfer(fp, buff, btr, br, FA_READ, &fs);
    if (res != FR_OK) {
        return res;
    }
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (btr > remain) {
        btr = remain;
    }
    res = check_chain_for(fp, fs, btr);
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    BYTE* rbuff = static_cast<BYTE*>(buff);
    while (btr) {
        UINT in_sect = fp->fptr % kSectorSize;
        if (in_sect == 0) {
            DWORD csect = (fp->fptr / kSectorSize) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst = fp->fptr == 0 ? fp->obj.sclust : chain_next(fp, fs, fp->clust, false);
                if (clst < 2) {
                    return abort_file(fp, FR_INT_ERR);
                }
                if (clst == kChainDiskErr) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                fp->clust = clst;
            }
            DWORD sect = clust2sect(fs, fp->clust);
            if (!sect) {
                return abort_file(fp, FR_INT_ERR);  // chain ended before the file size
            }
            sect += csect;
            UINT cc = btr / kSectorSize;
            if (cc) {
                cc = contiguous_run(fp, fs, csect, cc, false);
                if (disk_read(fs->drv, rbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if ((fp->flag & FA_DIRTY) && fp->sect - sect < cc) {
                    memcpy(rbuff + (fp->sect - sect) * kSectorSize, fp->buf, kSectorSize);  // newer than the disk
                }
                UINT n = cc * kSectorSize;
                rbuff += n;
                fp->fptr += n;
                *br += n;
                btr -= n;
                continue;
            }
            if (fp->sect != sect) {
                if (flush_buffer(fp, fs) != FR_OK || disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - in_sect;
        if (n > btr) {
            n = btr;
        }
        memcpy(rbuff, fp->buf + in_sect, n);
        rbuff += n;
        fp->fptr += n;
        *br += n;
        btr -= n;
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw)
{
    FATFS* fs;
    FRESULT res = begin_transfer(fp, buff, btw, bw, FA_WRITE, &fs);
    if (res != FR_OK) {
        return res;
    }
    if (static_cast<DWORD>(fp->fptr + btw) < fp->fptr) {
        btw = static_cast<UINT>(0xFFFFFFFF - fp->fptr);  // files stop short of 4 GiB
    }
    res = check_chain_for(fp, fs, btw);
    if (res != FR_OK) {
        return abort_file(fp, res);
    }
    const BYTE* wbuff = static_cast<const BYTE*>(buff);
    while (btw) {
        UINT in_sect = fp->fptr % kSectorSize;
        if (in_sect == 0) {
            DWORD csect = (fp->fptr / kSectorSize) & (fs->csize - 1u);
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = first_cluster(fp, fs);
                } else {
                    clst = next_for_write(fp, fs, fp->fptr);
                }
                if (clst == 0) {
                    break;  // volume full: a short count, not an error
                }
                if (clst == kChainBroken) {
                    return abort_file(fp, FR_INT_ERR);
                }
                if (clst == kChainDiskErr) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                fp->clust = clst;
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                }
            }
            if (flush_buffer(fp, fs) != FR_OK) {
                return abort_file(fp, FR_DISK_ERR);
            }
            DWORD sect = clust2sect(fs, fp->clust);
            if (!sect) {
                return abort_file(fp, FR_INT_ERR);
            }
            sect += csect;
            UINT cc = btw / kSectorSize;
            if (cc) {
                cc = contiguous_run(fp, fs, csect, cc, true);
                if (disk_write(fs->drv, wbuff, sect, cc) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
                if (fp->sect - sect < cc) {
                    // Keep the (clean) buffer in step with what is now on the disk.
                    memcpy(fp->buf, wbuff + (fp->sect - sect) * kSectorSize, kSectorSize);
                }
                UINT n = cc * kSectorSize;
                wbuff += n;
                fp->fptr += n;
                *bw += n;
                btw -= n;
                if (fp->fptr > fp->obj.objsize) {
                    fp->obj.objsize = fp->fptr;
                }
                fp->flag |= FA_MODIFIED;
                continue;
            }
            if (fp->sect != sect && fp->fptr < fp->obj.objsize) {
                if (disk_read(fs->drv, fp->buf, sect, 1) != RES_OK) {
                    return abort_file(fp, FR_DISK_ERR);
                }
            }
            fp->sect = sect;
        }
        UINT n = kSectorSize - in_sect;
        if (n > btw) {
            n = btw;
        }
        memcpy(fp->buf + in_sect, wbuff, n);
        fp->flag |= FA_DIRTY | FA_MODIFIED;
        wbuff += n;
        fp->fptr += n;
        *bw += n;
        btw -= n;
        if (fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
        }
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp)
{
    FATFS* fs;
    FRESULT res = validate(fp ? &fp->obj : nullptr, &fs);
    if (res != FR_OK || !(fp->flag & FA_MODIFIED)) {
        return res;
    }
    if (flush_buffer(fp, fs) != FR_OK) {
        return FR_DISK_ERR;
    }
    DWORD tm = get_fattime();
    // FSINFO before the entry, so the window ends on the directory sector
    // that the next path lookup is likely to want.
    res = flush_fsinfo(fs);
    if (res == FR_OK) {
        res = move_window(fs, fp->dir_sect);
    }
    if (res == FR_OK) {
        BYTE* dir = fp->dir_ptr;
        dir[DIR_Attr] |= AM_ARC;
        st_clust(fs, dir, fp->obj.sclust);
        st_dword(dir + DIR_FileSize, fp->obj.objsize);
        st_dword(dir + DIR_ModTime, tm);
        st_word(dir + DIR_LstAccDate, 0);
        fs->wflag = 1;
        res = sync_window(fs);
    }
    if (res == FR_OK && disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) {
        res = FR_DISK_ERR;
    }
    if (res == FR_OK) {
        fp->flag &= static_cast<BYTE>(~FA_MODIFIED);
    }
    return res;
}

FRESULT f_close(FIL* fp)
{
    FRESULT res = f_sync(fp);
    if (res == FR_OK) {
        FATFS* fs;
        res = validate(&fp->obj, &fs);
        if (res == FR_OK) {
            dec_lock(fp->obj.lockid);
            fp->obj.fs = nullptr;
        }
    }
    return res;
}

}  // extern "C"
