// Code page 936 tables. They are generated at build time from the host C
// library's iconv (and its towupper for case folding) by gen_cp936.cpp, so
// the mapping is the C library's, not a hand-kept copy.
#ifndef FATFS_CC936_H
#define FATFS_CC936_H

#include <stdint.h>

namespace cc936 {

// Pairs sorted by their first member, looked up by binary search.
struct CodePair {
    uint16_t from;
    uint16_t to;
};

extern const CodePair oem_to_uni[];  // OEM code (lead byte << 8 | trail) -> UTF-16
extern const unsigned oem_to_uni_count;
extern const CodePair uni_to_oem[];  // UTF-16 -> OEM code
extern const unsigned uni_to_oem_count;
extern const CodePair uni_upper[];   // UTF-16 lower case -> upper case (non-ASCII)
extern const unsigned uni_upper_count;

// Lead byte of a double-byte character in code page 936.
inline bool is_lead_byte(uint8_t b) { return b >= 0x81 && b <= 0xFE; }
// Second byte of a double-byte character.
inline bool is_trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFE); }

}  // namespace cc936

#endif
