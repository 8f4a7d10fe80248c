// FAT file-system module with the FatFs R0.12c application interface:
// mount, open, read, write, sync and close on FAT12/16/32 volumes with
// long names in code page 936. Configured by ffconf.h.
#ifndef FATFS_FF_H
#define FATFS_FF_H

#include "integer.h"
#include "ffconf.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef char TCHAR;
typedef DWORD FSIZE_t;  // no exFAT: sizes and offsets are 32-bit

// One mounted volume.
typedef struct {
    BYTE fs_type;    // FS_FAT12/16/32, 0 while not mounted
    BYTE drv;        // physical drive number
    BYTE n_fats;     // number of FAT copies (1 or 2)
    BYTE wflag;      // win[] holds changes not yet on the disk
    BYTE fsi_flag;   // bit 7: no FSINFO, bit 0: free count or hint changed
    WORD id;         // mount generation; files carry it to detect a re-mount
    WORD n_rootdir;  // root directory entries (FAT12/16)
    WORD csize;      // sectors per cluster
    WCHAR* lfnbuf;   // long-name buffer of the call in progress (on its stack)
    DWORD last_clst; // last allocated cluster: where the free search starts
    DWORD free_clst; // free clusters, 0xFFFFFFFF when unknown
    DWORD n_fatent;  // clusters + 2
    DWORD fsize;     // sectors per FAT
    DWORD volbase;   // first sector of the volume
    DWORD fatbase;   // first sector of the first FAT
    DWORD dirbase;   // root directory: first sector (FAT12/16) or cluster (FAT32)
    DWORD database;  // first sector of cluster 2
    DWORD winsect;   // sector held in win[]
    BYTE win[_MAX_SS];  // window on FAT and directory sectors
} FATFS;

// Identity of an open object.
typedef struct {
    FATFS* fs;       // owning volume, 0 when the object is closed or invalid
    WORD id;         // fs->id at open time
    BYTE attr;       // attributes of the directory entry
    BYTE stat;       // 1 once the cluster chain is known to hold no loop
    DWORD sclust;    // first cluster, 0 for an empty file
    FSIZE_t objsize; // file size
    DWORD n_cont;    // clusters from sclust on linked one after the other, within the size; 0 when
                     // not known
    UINT lockid;     // lock table slot + 1
} _FDID;

// One open file.
typedef struct {
    _FDID obj;
    BYTE flag;       // open mode and status bits
    BYTE err;        // sticky error that aborted an earlier read or write
    FSIZE_t fptr;    // read/write position
    DWORD clust;     // cluster holding fptr (valid when fptr > 0)
    DWORD sect;      // sector held in buf[], 0 when none
    DWORD dir_sect;  // sector of the directory entry
    DWORD dir_sclust; // first cluster of the directory holding the entry, 0 for a FAT12/16 root
    BYTE* dir_ptr;   // directory entry inside the volume window
    DWORD* cltbl;    // fast-seek cluster map, not used by this module's calls
    DWORD tail_ofs;  // where the clusters the file held at open end (a cluster boundary), 0 once
                     // a write has gone past them or when the file was empty
    BYTE buf[_MAX_SS];  // file data buffer
} FIL;

typedef enum {
    FR_OK = 0,
    FR_DISK_ERR,             // 1  the disk driver reported an error
    FR_INT_ERR,              // 2  inconsistent volume structure
    FR_NOT_READY,            // 3  the drive failed to initialise
    FR_NO_FILE,              // 4
    FR_NO_PATH,              // 5
    FR_INVALID_NAME,         // 6
    FR_DENIED,               // 7  read-only, directory full, or wrong access mode
    FR_EXIST,                // 8
    FR_INVALID_OBJECT,       // 9
    FR_WRITE_PROTECTED,      // 10
    FR_INVALID_DRIVE,        // 11
    FR_NOT_ENABLED,          // 12 no FATFS registered for the drive
    FR_NO_FILESYSTEM,        // 13
    FR_MKFS_ABORTED,         // 14
    FR_TIMEOUT,              // 15
    FR_LOCKED,               // 16
    FR_NOT_ENOUGH_CORE,      // 17
    FR_TOO_MANY_OPEN_FILES,  // 18
    FR_INVALID_PARAMETER     // 19
} FRESULT;

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt);
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode);
FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br);
FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw);
FRESULT f_sync(FIL* fp);
FRESULT f_close(FIL* fp);

// Time source supplied by the application: bits 31-25 year from 1980,
// 24-21 month, 20-16 day, 15-11 hour, 10-5 minute, 4-0 second / 2.
DWORD get_fattime(void);

// Code conversion between the OEM code page and UTF-16 (dir: 0 to OEM,
// 1 to Unicode); 0 means no mapping.
WCHAR ff_convert(WCHAR chr, UINT dir);
WCHAR ff_wtoupper(WCHAR chr);

// Open mode flags
#define FA_READ 0x01
#define FA_WRITE 0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW 0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS 0x10
#define FA_OPEN_APPEND 0x30

// File system types in FATFS.fs_type
#define FS_FAT12 1
#define FS_FAT16 2
#define FS_FAT32 3

// Directory entry attribute bits
#define AM_RDO 0x01
#define AM_HID 0x02
#define AM_SYS 0x04
#define AM_DIR 0x10
#define AM_ARC 0x20

#ifdef __cplusplus
}
#endif

#endif
