// Code conversion for the long-name path: OEM code page 936 <-> UTF-16 and
// upper-casing for case-insensitive matching and short-name generation.
#include "cc936.h"
#include "ff.h"

namespace {

WCHAR lookup(const cc936::CodePair* table, unsigned count, WCHAR key)
{
    unsigned lo = 0;
    unsigned hi = count;
    while (lo < hi) {
        unsigned mid = lo + (hi - lo) / 2;
        if (table[mid].from == key) {
            return table[mid].to;
        }
        if (table[mid].from < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return 0;
}

}  // namespace

extern "C" WCHAR ff_convert(WCHAR chr, UINT dir)
{
    if (chr < 0x80) {
        return chr;  // ASCII is the same in both
    }
    return dir ? lookup(cc936::oem_to_uni, cc936::oem_to_uni_count, chr)
               : lookup(cc936::uni_to_oem, cc936::uni_to_oem_count, chr);
}

extern "C" WCHAR ff_wtoupper(WCHAR chr)
{
    if (chr < 0x80) {
        return (chr >= 'a' && chr <= 'z') ? static_cast<WCHAR>(chr - 0x20) : chr;
    }
    WCHAR up = lookup(cc936::uni_upper, cc936::uni_upper_count, chr);
    return up ? up : chr;
}
