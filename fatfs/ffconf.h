// Build configuration of the FAT module as the SDMMC image uses it.
// Switches that would enable functions this module does not carry stay 0.
#ifndef FATFS_FFCONF_H
#define FATFS_FFCONF_H

#define _FFCONF 68300  // configuration revision R0.12c

#define _FS_READONLY 0   // read-write: create, write, truncate, sync
#define _FS_MINIMIZE 3   // only mount, open, read, write, sync, close
#define _USE_STRFUNC 0
#define _USE_FIND 0
#define _USE_MKFS 0
#define _USE_FASTSEEK 1  // every FIL carries its cluster-map pointer (cltbl); with no
                         // f_lseek in this module it is always 0
#define _USE_EXPAND 0
#define _USE_CHMOD 0
#define _USE_LABEL 0
#define _USE_FORWARD 0

#define _CODE_PAGE 936   // Simplified Chinese, double-byte OEM code page
#define _USE_LFN 2       // long names; the working buffer is on the caller's stack
#define _MAX_LFN 255
#define _LFN_UNICODE 0   // TCHAR is char in the OEM code page
#define _STRF_ENCODE 3
#define _FS_RPATH 0      // no current directory

#define _VOLUMES 1
#define _STR_VOLUME_ID 0
#define _MULTI_PARTITION 0
#define _MIN_SS 512
#define _MAX_SS 512
#define _USE_TRIM 0
#define _FS_NOFSINFO 0   // trust FSINFO's free count and next-free hint

#define _FS_TINY 0       // one sector buffer inside each FIL
#define _FS_EXFAT 0
#define _FS_NORTC 0      // time stamps come from get_fattime()
#define _FS_LOCK 2       // open-object lock table entries
#define _FS_REENTRANT 0

#endif
