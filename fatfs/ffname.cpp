// Name handling: path segments, short names and long-name entries.
#include "ffname.h"

#include <string.h>

#include "cc936.h"

namespace ffname {
namespace {

// Where the 13 UTF-16 units of a long-name entry sit.
constexpr BYTE kLfnSlot[kCharsPerEntry] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constexpr BYTE kAttrLongName = 0x0F;
constexpr BYTE kDeletedMark = 0xE5;
constexpr BYTE kDeletedMarkEscape = 0x05;  // a real first byte 0xE5 is stored as 0x05

WORD load_word(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

void store_word(BYTE* p, WORD v)
{
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

bool is_in(const char* set, WCHAR w) { return w != 0 && w < 0x80 && strchr(set, static_cast<int>(w)) != nullptr; }

// Case seen in one part of the short name.
constexpr BYTE kSawLower = 0x01;
constexpr BYTE kSawUpper = 0x02;

// Appends the long-name characters lfn[from, to) to short-name bytes
// sfn[pos, end), upper-cased and converted to the OEM code page. Sets NS_*
// flags in `cf` and case bits in `seen`.
void fill_sfn_part(const WCHAR* lfn, unsigned from, unsigned to, BYTE* sfn, unsigned pos, unsigned end, BYTE& cf,
                   BYTE& seen)
{
    for (unsigned si = from; si < to; ++si) {
        WCHAR w = lfn[si];
        if (w == ' ' || w == '.') {
            cf |= NS_LOSS | NS_LFN;  // short names hold neither
            continue;
        }
        if (pos >= end) {
            cf |= NS_LOSS | NS_LFN;
            return;
        }
        if (w >= 0x80) {
            w = ff_convert(ff_wtoupper(w), 0);
            cf |= NS_LFN;  // the short name cannot keep the original spelling
        }
        if (w >= 0x100) {  // double-byte character: both bytes or none
            if (pos + 2 > end) {
                cf |= NS_LOSS | NS_LFN;
                return;
            }
            sfn[pos++] = static_cast<BYTE>(w >> 8);
        } else if (w == 0 || is_in("+,;=[]", w)) {
            w = '_';
            cf |= NS_LOSS | NS_LFN;
        } else if (w >= 'A' && w <= 'Z') {
            seen |= kSawUpper;
        } else if (w >= 'a' && w <= 'z') {
            seen |= kSawLower;
            w = static_cast<WCHAR>(w - 0x20);
        }
        sfn[pos++] = static_cast<BYTE>(w);
    }
}

void make_sfn(const WCHAR* lfn, unsigned len, BYTE* sfn, BYTE cf)
{
    memset(sfn, ' ', 11);
    unsigned start = 0;
    while (lfn[start] == ' ' || lfn[start] == '.') {
        ++start;  // leading dots and spaces are dropped
    }
    if (start > 0) {
        cf |= NS_LOSS | NS_LFN;
    }
    unsigned dot = len;  // index of the last dot, len when none
    while (dot > start && lfn[dot - 1] != '.') {
        --dot;
    }
    unsigned body_end = len;
    unsigned ext_start = len;
    if (dot > start) {
        body_end = dot - 1;
        ext_start = dot;
    }
    BYTE body_case = 0;
    BYTE ext_case = 0;
    fill_sfn_part(lfn, start, body_end, sfn, 0, 8, cf, body_case);
    fill_sfn_part(lfn, ext_start, len, sfn, 8, 11, cf, ext_case);
    if (sfn[0] == ' ') {
        cf |= NS_LOSS | NS_LFN;  // nothing usable for the body: the numbered tail makes one
    }
    if (sfn[0] == kDeletedMark) {
        sfn[0] = kDeletedMarkEscape;
    }
    if (body_case == (kSawLower | kSawUpper) || ext_case == (kSawLower | kSawUpper)) {
        cf |= NS_LFN;  // mixed case only survives in a long name
    }
    if (!(cf & NS_LFN)) {
        if (body_case == kSawLower) {
            cf |= NS_BODY;
        }
        if (ext_case == kSawLower) {
            cf |= NS_EXT;
        }
    }
    sfn[kStatus] = cf;
}

}  // namespace

FRESULT parse_segment(const TCHAR** path, WCHAR* lfn, BYTE sfn[12])
{
    const BYTE* p = reinterpret_cast<const BYTE*>(*path);
    unsigned si = 0;
    unsigned di = 0;
    WCHAR w;
    for (;;) {
        w = p[si];
        if (w < ' ') {
            break;  // end of the path; leave *path on the terminator
        }
        ++si;
        if (w == '/' || w == '\\') {
            while (p[si] == '/' || p[si] == '\\') {
                ++si;
            }
            break;
        }
        if (di >= _MAX_LFN) {
            return FR_INVALID_NAME;
        }
        if (cc936::is_lead_byte(static_cast<BYTE>(w))) {
            BYTE trail = p[si];
            if (!cc936::is_trail_byte(trail)) {
                return FR_INVALID_NAME;  // also stops at a terminator after a lone lead byte
            }
            ++si;
            w = static_cast<WCHAR>((w << 8) | trail);
        }
        w = ff_convert(w, 1);
        if (w == 0 || is_in("\"*:<>?|\x7F", w)) {
            return FR_INVALID_NAME;
        }
        lfn[di++] = w;
    }
    *path = reinterpret_cast<const TCHAR*>(p + si);
    BYTE cf = (w < ' ') ? NS_LAST : 0;

    while (di > 0 && (lfn[di - 1] == ' ' || lfn[di - 1] == '.')) {
        --di;  // trailing dots and spaces are not part of a name
    }
    if (di == 0) {
        return FR_INVALID_NAME;
    }
    lfn[di] = 0;
    make_sfn(lfn, di, sfn, cf);
    return FR_OK;
}

unsigned lfn_length(const WCHAR* lfn)
{
    unsigned n = 0;
    while (lfn[n]) {
        ++n;
    }
    return n;
}

BYTE sfn_checksum(const BYTE* name)
{
    BYTE sum = 0;
    for (unsigned i = 0; i < 11; ++i) {
        sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

namespace {

// Puts `tail` (n characters) at the end of the body of `src`, cutting the
// body short as needed but never inside a double-byte character.
void put_tail(BYTE dst[11], const BYTE src[11], const char* tail, unsigned n)
{
    memcpy(dst, src, 11);
    const unsigned limit = 8 - n;
    unsigned j = 0;
    while (j < limit && dst[j] != ' ') {
        // A first byte stored as 0x05 is the lead byte 0xE5 of a double-byte character.
        const BYTE b = (j == 0 && dst[0] == kDeletedMarkEscape) ? kDeletedMark : dst[j];
        unsigned step = cc936::is_lead_byte(b) ? 2 : 1;
        if (j + step > limit) {
            break;
        }
        j += step;
    }
    for (unsigned k = 0; k < n; ++k) {
        dst[j++] = static_cast<BYTE>(tail[k]);
    }
    while (j < 8) {
        dst[j++] = ' ';
    }
}

}  // namespace

void numbered_sfn(BYTE dst[11], const BYTE src[11], unsigned seq)
{
    char digits[8];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + seq % 10);
        seq /= 10;
    } while (seq && n < 7);
    char tail[8];
    tail[0] = '~';
    for (unsigned k = 0; k < n; ++k) {
        tail[1 + k] = digits[n - 1 - k];  // the digits came out lowest first
    }
    put_tail(dst, src, tail, n + 1);
}

WORD lfn_hash(const WCHAR* lfn, unsigned attempt)
{
    // CRC-16 with the CCITT polynomial over the UTF-16 units, low byte
    // first, started from the attempt number: each attempt gives another
    // value for the same name, and similar names give unrelated values.
    WORD crc = static_cast<WORD>(attempt);
    for (unsigned i = 0; lfn[i]; ++i) {
        for (unsigned b = 0; b < 2; ++b) {
            crc ^= static_cast<WORD>((lfn[i] >> (8 * b)) & 0xFF) << 8;
            for (unsigned bit = 0; bit < 8; ++bit) {
                crc = static_cast<WORD>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
            }
        }
    }
    return crc;
}

void tailed_sfn(BYTE dst[11], const BYTE src[11], const WCHAR* lfn, unsigned attempt)
{
    if (attempt <= kNumberedTails) {
        numbered_sfn(dst, src, attempt);
        return;
    }
    const WORD h = lfn_hash(lfn, attempt);
    char tail[5] = {'~'};
    for (unsigned k = 0; k < 4; ++k) {
        tail[1 + k] = "0123456789ABCDEF"[(h >> (12 - 4 * k)) & 0xF];
    }
    put_tail(dst, src, tail, 5);
}

bool lfn_entry_matches(const WCHAR* lfn, const BYTE* entry)
{
    unsigned ord = entry[0] & ~kLastLongEntry;
    if (ord == 0) {
        return false;
    }
    unsigned i = (ord - 1) * kCharsPerEntry;
    WCHAR wc = 1;
    for (unsigned s = 0; s < kCharsPerEntry; ++s) {
        WCHAR uc = load_word(entry + kLfnSlot[s]);
        if (wc) {
            // lfn has room for _MAX_LFN characters and the terminator, which a
            // name of full length keeps in its last entry.
            if (i > _MAX_LFN || ff_wtoupper(uc) != ff_wtoupper(lfn[i++])) {
                return false;
            }
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;  // padding after the terminator must be 0xFFFF
        }
    }
    // The last entry must end the name exactly.
    return !((entry[0] & kLastLongEntry) && wc && lfn[i]);
}

void put_lfn_entry(const WCHAR* lfn, BYTE* entry, BYTE ord, BYTE sum)
{
    entry[11] = kAttrLongName;
    entry[12] = 0;
    entry[13] = sum;
    store_word(entry + 26, 0);
    unsigned i = (ord - 1u) * kCharsPerEntry;
    WCHAR wc = 0;
    for (unsigned s = 0; s < kCharsPerEntry; ++s) {
        if (wc != 0xFFFF) {
            wc = lfn[i++];
        }
        store_word(entry + kLfnSlot[s], wc);
        if (wc == 0) {
            wc = 0xFFFF;  // pad after the terminator
        }
    }
    if (wc == 0xFFFF || !lfn[i]) {
        ord |= kLastLongEntry;
    }
    entry[0] = ord;
}

}  // namespace ffname
