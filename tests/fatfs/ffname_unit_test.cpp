// Name handling without a volume: short names made from long ones, numeric
// tails, and long-name entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "ffname.h"

namespace {

using namespace ffname;

std::string show(const BYTE* sfn) { return std::string(reinterpret_cast<const char*>(sfn), 11); }

TEST(ShortName, MadeFromLongName)
{
    struct Case {
        const char* path;
        const char* sfn;  // 11 bytes
        BYTE flags;
    };
    const Case cases[] = {
        {"Cardcheck.txt", "CARDCHECTXT", NS_LOSS | NS_LFN | NS_LAST},
        {"README.TXT", "README  TXT", NS_LAST},
        {"readme.txt", "README  TXT", NS_BODY | NS_EXT | NS_LAST},  // lower case kept by NT flags
        {"readme.TXT", "README  TXT", NS_BODY | NS_LAST},
        {"ReadMe.txt", "README  TXT", NS_LFN | NS_LAST},             // mixed case needs a long name
        {"a.b.c", "AB      C  ", NS_LOSS | NS_LFN | NS_LAST},
        {"a+b.txt", "A_B     TXT", NS_LOSS | NS_LFN | NS_LAST},
        {"abcdefgh.txtx", "ABCDEFGHTXT", NS_LOSS | NS_LFN | NS_LAST},
        {"my file.c", "MYFILE  C  ", NS_LOSS | NS_LFN | NS_LAST},
        {".profile", "PROFILE    ", NS_LOSS | NS_LFN | NS_LAST},
        {"name.", "NAME       ", NS_BODY | NS_LAST},                // trailing dot dropped
        {"\xB2\xE2\xCA\xD4.txt", "\xB2\xE2\xCA\xD4    TXT", NS_LFN | NS_LAST},
        {"\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE\xCA\xFD.txt", "\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFETXT",
         NS_LOSS | NS_LFN | NS_LAST},                               // the fifth character does not fit
        {"abcdefg\xB2\xE2.txt", "ABCDEFG TXT", NS_LOSS | NS_LFN | NS_LAST},  // no half character
        {"\xE5\x61.txt", "\x05\x61      TXT", NS_LFN | NS_LAST},    // first byte 0xE5 is stored as 0x05
        {"\xE5\xA1\xE5\xA2\xE5\xA3\xE5\xA4\xE5\xA5.txt", "\x05\xA1\xE5\xA2\xE5\xA3\xE5\xA4TXT",
         NS_LOSS | NS_LFN | NS_LAST},                               // also when it leads a double-byte character
        {"dir/rest", "DIR        ", NS_BODY},
    };
    for (const Case& c : cases) {
        WCHAR lfn[kLfnBufLen];
        BYTE sfn[12];
        const TCHAR* p = c.path;
        ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK) << c.path;
        EXPECT_EQ(show(sfn), std::string(c.sfn, 11)) << c.path;
        EXPECT_EQ(sfn[kStatus], c.flags) << c.path;
    }
}

TEST(ShortName, SegmentsAndLongNameText)
{
    const TCHAR* p = "0dir//Sub\\x y . ";
    WCHAR lfn[kLfnBufLen];
    BYTE sfn[12];
    ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK);
    EXPECT_STREQ(p, "Sub\\x y . ");
    ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK);
    ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK);
    EXPECT_TRUE(sfn[kStatus] & NS_LAST);
    EXPECT_EQ(lfn_length(lfn), 3u);  // "x y": trailing " . " dropped
    EXPECT_EQ(lfn[1], WCHAR{' '});
    // Code page 936 text becomes UTF-16.
    p = "\xB2\xE2\xCA\xD4";
    ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK);
    EXPECT_EQ(lfn[0], 0x6D4B);  // 测
    EXPECT_EQ(lfn[1], 0x8BD5);  // 试
    EXPECT_EQ(lfn[2], 0);
}

TEST(ShortName, NumericTail)
{
    struct Case {
        const char* base;
        unsigned seq;
        const char* expect;
    };
    const Case cases[] = {
        {"CARDCHECTXT", 1, "CARDCH~1TXT"},
        {"CARDCHECTXT", 42, "CARDC~42TXT"},
        {"AB      TXT", 12, "AB~12   TXT"},
        {"\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFETXT", 1, "\xB2\xE2\xCA\xD4\xCE\xC4~1TXT"},
        {"\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFETXT", 10, "\xB2\xE2\xCA\xD4~10 TXT"},  // a double-byte char is not split
        {"A\xB2\xE2\xCA\xD4\xCE\xC4 TXT", 1, "A\xB2\xE2\xCA\xD4~1 TXT"},
        // 0x05 in front stands for the lead byte 0xE5: the tail stays on a character boundary.
        {"\x05\xA1\xE5\xA2\xE5\xA3\xE5\xA4TXT", 1, "\x05\xA1\xE5\xA2\xE5\xA3~1TXT"},
        {"\x05\xA1\xE5\xA2\xE5\xA3\xE5\xA4TXT", 10, "\x05\xA1\xE5\xA2~10 TXT"},
    };
    for (const Case& c : cases) {
        BYTE out[11];
        numbered_sfn(out, reinterpret_cast<const BYTE*>(c.base), c.seq);
        EXPECT_EQ(show(out), std::string(c.expect, 11)) << c.base << " " << c.seq;
    }
}

// Long name and short form of a data logger's file.
struct Named {
    WCHAR lfn[kLfnBufLen];
    BYTE sfn[12];
    explicit Named(const char* path)
    {
        const TCHAR* p = path;
        EXPECT_EQ(parse_segment(&p, lfn, sfn), FR_OK) << path;
    }
};

TEST(ShortName, TailsAreNumberedThenHashed)
{
    Named n("datalog_0007.txt");
    BYTE out[11];
    for (unsigned attempt = 1; attempt <= kNumberedTails; ++attempt) {
        tailed_sfn(out, n.sfn, n.lfn, attempt);
        EXPECT_EQ(show(out), "DATALO~" + std::to_string(attempt) + "TXT");
    }
    tailed_sfn(out, n.sfn, n.lfn, kNumberedTails + 1);
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", lfn_hash(n.lfn, kNumberedTails + 1));
    EXPECT_EQ(show(out), std::string("DAT~") + hex + "TXT");
    // A double-byte character is not split to make room for the hash.
    Named cjk("\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE\xCA\xFD.txt");
    tailed_sfn(out, cjk.sfn, cjk.lfn, 9);
    std::snprintf(hex, sizeof hex, "%04X", lfn_hash(cjk.lfn, 9));
    EXPECT_EQ(show(out), std::string("\xB2\xE2~") + hex + " TXT");
    // Nor the first one when its lead byte 0xE5 is stored as 0x05.
    Named e5("\xE5\xA1\xE5\xA2\xE5\xA3\xE5\xA4\xE5\xA5.txt");
    tailed_sfn(out, e5.sfn, e5.lfn, 9);
    std::snprintf(hex, sizeof hex, "%04X", lfn_hash(e5.lfn, 9));
    EXPECT_EQ(show(out), std::string("\x05\xA1~") + hex + " TXT");
}

TEST(ShortName, HashSpreadsSimilarNamesAndEachAttemptDiffers)
{
    // The logger's names differ in a digit or two; their hashes must not
    // bunch up, or every create would need several tries.
    std::set<WORD> seen;
    for (int i = 1; i <= 300; ++i) {
        char path[32];
        std::snprintf(path, sizeof path, "datalog_%04d.txt", i);
        Named n(path);
        seen.insert(lfn_hash(n.lfn, kNumberedTails + 1));
    }
    EXPECT_GE(seen.size(), 295u);
    // The attempts for one name never repeat a tail.
    Named n("datalog_0001.txt");
    std::set<WORD> attempts;
    for (unsigned a = kNumberedTails + 1; a <= 100; ++a) {
        attempts.insert(lfn_hash(n.lfn, a));
    }
    EXPECT_EQ(attempts.size(), 100u - kNumberedTails);
    // Every character counts, not just the last ones.
    Named other("eatalog_0001.txt");
    EXPECT_NE(lfn_hash(n.lfn, 6), lfn_hash(other.lfn, 6));
}

TEST(LongNameEntry, WrittenPartsMatchTheNameIgnoringCase)
{
    const TCHAR* p = "A long name for 2 entries.txt";  // 29 characters: 3 entries
    WCHAR lfn[kLfnBufLen];
    BYTE sfn[12];
    ASSERT_EQ(parse_segment(&p, lfn, sfn), FR_OK);
    const BYTE sum = sfn_checksum(reinterpret_cast<const BYTE*>("ALONGN~1TXT"));
    BYTE e[3][32];
    for (BYTE ord = 1; ord <= 3; ++ord) {
        std::memset(e[ord - 1], 0xAA, 32);
        put_lfn_entry(lfn, e[ord - 1], ord, sum);
        EXPECT_EQ(e[ord - 1][11], 0x0F);
        EXPECT_EQ(e[ord - 1][13], sum);
        EXPECT_EQ(e[ord - 1][26] | e[ord - 1][27], 0);
    }
    EXPECT_EQ(e[0][0], 1);
    EXPECT_EQ(e[1][0], 2);
    EXPECT_EQ(e[2][0], 3 | kLastLongEntry);
    // Last entry: 3 characters, terminator, then 0xFFFF padding.
    EXPECT_EQ(e[2][1], 't');
    EXPECT_EQ(e[2][7] | e[2][8], 0);
    EXPECT_EQ(e[2][9], 0xFF);
    EXPECT_EQ(e[2][31], 0xFF);

    WCHAR other[kLfnBufLen];
    const char* probes[] = {"A LONG NAME FOR 2 ENTRIES.TXT", "a long name for 2 entries.txt"};
    for (const char* probe : probes) {
        const TCHAR* q = probe;
        ASSERT_EQ(parse_segment(&q, other, sfn), FR_OK);
        for (auto& entry : e) {
            EXPECT_TRUE(lfn_entry_matches(other, entry)) << probe;
        }
    }
    const char* misses[] = {"A long name for 2 entries.tx", "A long name for 2 entries.txt2",
                            "A long name for 3 entries.txt"};
    for (const char* miss : misses) {
        const TCHAR* q = miss;
        ASSERT_EQ(parse_segment(&q, other, sfn), FR_OK);
        bool all = lfn_entry_matches(other, e[0]) && lfn_entry_matches(other, e[1]) && lfn_entry_matches(other, e[2]);
        EXPECT_FALSE(all) << miss;
    }
    // Entries with an impossible order number never match.
    BYTE bad[32];
    std::memcpy(bad, e[2], 32);
    bad[0] = kLastLongEntry | 0;
    EXPECT_FALSE(lfn_entry_matches(lfn, bad));
    bad[0] = kLastLongEntry | 0x3F;
    EXPECT_FALSE(lfn_entry_matches(lfn, bad));
}

TEST(ShortName, Checksum)
{
    // Rotate right and add over the 11 bytes.
    BYTE name[11];
    std::memset(name, 0, sizeof name);
    EXPECT_EQ(sfn_checksum(name), 0);
    name[10] = 1;
    EXPECT_EQ(sfn_checksum(name), 1);
    name[9] = 1;  // 1 rotated right once is 0x80, plus 1
    EXPECT_EQ(sfn_checksum(name), 0x81);
}

}  // namespace
