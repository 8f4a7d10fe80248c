// Name handling of the FAT module: turning a path segment into its long
// name (UTF-16) and short-name candidate, short-name numbering and checksum,
// and the long-name directory entries. No disk access here.
#ifndef FATFS_FFNAME_H
#define FATFS_FFNAME_H

#include "ff.h"

namespace ffname {

// Long-name working buffer: the longest name plus its terminator.
constexpr unsigned kLfnBufLen = _MAX_LFN + 1;

// Status byte stored after the 11 short-name bytes (index kStatus).
constexpr unsigned kStatus = 11;
constexpr BYTE NS_LOSS = 0x01;    // the short name lost characters: numbered tail needed
constexpr BYTE NS_LFN = 0x02;     // a long-name entry is needed
constexpr BYTE NS_LAST = 0x04;    // last segment of the path
constexpr BYTE NS_BODY = 0x08;    // body all lower case (NT case flag)
constexpr BYTE NS_EXT = 0x10;     // extension all lower case (NT case flag)
constexpr BYTE NS_NOLFN = 0x40;   // match short names only
constexpr BYTE NS_NONAME = 0x80;  // the path named the root itself

constexpr BYTE kLastLongEntry = 0x40;  // flag in the order byte of a long-name entry
constexpr unsigned kCharsPerEntry = 13;

// Parses the segment at *path into `lfn` (zero-terminated, kLfnBufLen
// elements) and `sfn` (11 name bytes + status). Advances *path past the
// segment and its separators. FR_INVALID_NAME on a bad character, an
// unmappable code or a name over _MAX_LFN characters.
FRESULT parse_segment(const TCHAR** path, WCHAR* lfn, BYTE sfn[12]);

// Number of UTF-16 units before the terminator.
unsigned lfn_length(const WCHAR* lfn);

// Checksum of an 11-byte short name, stored in each of its long entries.
BYTE sfn_checksum(const BYTE* name);

// Writes into `dst` the short name `src` with the tail "~seq" (decimal).
void numbered_sfn(BYTE dst[11], const BYTE src[11], unsigned seq);

// Short names with a tail for a long name whose short form lost characters,
// in the order they are tried: "~1" to "~5" (kNumberedTails), then "~" and
// four hex digits of a 16-bit hash of the long name and the attempt number,
// so that a directory full of names that share their first characters
// ("datalog_0001.txt", "datalog_0002.txt"...) rarely needs a second try.
constexpr unsigned kNumberedTails = 5;
void tailed_sfn(BYTE dst[11], const BYTE src[11], const WCHAR* lfn, unsigned attempt);

// The hash of attempt `attempt` (> kNumberedTails) for `lfn`.
WORD lfn_hash(const WCHAR* lfn, unsigned attempt);

// Does long-name entry `entry` match its part of `lfn`, ignoring case?
bool lfn_entry_matches(const WCHAR* lfn, const BYTE* entry);

// Fills long-name entry `entry` with part `ord` (1-based) of `lfn`.
void put_lfn_entry(const WCHAR* lfn, BYTE* entry, BYTE ord, BYTE sum);

}  // namespace ffname

#endif
