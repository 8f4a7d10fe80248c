// Names: long names with their short companions, case, code page 936, path
// forms, and the open-object locks, checked against mtools and fsck.fat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "card_fixture.h"
#include "volume_layout.h"

namespace {

using fattools::VolumeSpec;

// Each test starts from a freshly made FAT32 card with one sector per cluster. The card holds the
// directories Sub and Sub/Deeper and the file Sub/inner.txt with "inner", all written by the
// outside tools.
class Names : public cardtest::CardFixture, public ::testing::Test {
protected:
    // The order matters: make builds the card, the tool steps change the card file, and load comes
    // last so the module's disk image includes every one of those changes.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(make({32, 40960, 1, false}));
        // Both directories go to one mmd call, and Sub is listed first because Sub/Deeper is made
        // inside it.
        auto r = fattools::mtools(MMD, spec_, card_, "::Sub ::Sub/Deeper");
        ASSERT_EQ(r.status, 0) << r.output;
        ASSERT_NO_FATAL_FAILURE(put_file("Sub/inner.txt", "inner"));
        ASSERT_NO_FATAL_FAILURE(load());
    }

    // Creates `path` holding `text`.
    FRESULT create(const char* path, const std::string& text)
    {
        FIL f{};
        FRESULT res = f_open(&f, path, FA_CREATE_ALWAYS | FA_WRITE);
        if (res != FR_OK) {
            return res;
        }
        UINT n;
        res = f_write(&f, text.data(), static_cast<UINT>(text.size()), &n);
        // The file is closed even after a failed write so the object is released. A write error
        // outranks a close error in the result.
        FRESULT closed = f_close(&f);
        return res != FR_OK ? res : closed;
    }

    // Content of `path` read through the module, or "<error N>".
    std::string read(const char* path)
    {
        FIL f{};
        FRESULT res = f_open(&f, path, FA_READ);
        if (res != FR_OK) {
            return "<error " + std::to_string(res) + ">";
        }
        // A single read of at most 4096 bytes fills the result, which is enough for every file
        // these tests read back.
        char buf[4096];
        UINT n = 0;
        res = f_read(&f, buf, sizeof buf, &n);
        // Only the read result decides between the content and the error text, and the close
        // result is not checked.
        f_close(&f);
        return res == FR_OK ? std::string(buf, n) : "<error " + std::to_string(res) + ">";
    }
};

TEST_F(Names, NumericTailsOnShortNameCollisions)
{
    const char* names[] = {"Cardcheck.txt", "Cardcheck2.txt", "cardcheck-old.txt", "Cardcheck.txt.bak"};
    for (const char* n : names) {
        // Each file holds its own name, so a lookup that lands on the wrong entry shows up as a
        // content mismatch.
        ASSERT_EQ(create(n, n), FR_OK) << n;
    }
    for (const char* n : names) {
        EXPECT_EQ(read(n), n);
    }
    // save copies the module's image back to the card file, so fsck and the tools see the module's
    // writes.
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    auto dir = fattools::mdir(spec_, card_);
    // All four long names shorten to the stem CARDCH. The three .txt names take the tails ~1, ~2
    // and ~3 in creation order. "Cardcheck.txt.bak" starts again at ~1 because its extension BAK
    // already makes its short name unique.
    for (const char* expect : {"CARDCH~1 TXT", "CARDCH~2 TXT", "CARDCH~3 TXT", "CARDCH~1 BAK", "Cardcheck.txt",
                               "Cardcheck2.txt", "cardcheck-old.txt", "Cardcheck.txt.bak"}) {
        EXPECT_NE(dir.output.find(expect), std::string::npos) << expect << "\n" << dir.output;
    }
    for (const char* n : names) {
        EXPECT_EQ(file_on_card(n), n);
    }
}

TEST_F(Names, CaseIsKeptAndMatchedWithoutCase)
{
    ASSERT_EQ(create("MixedCase.Txt", "m"), FR_OK);
    ASSERT_EQ(create("lower.txt", "l"), FR_OK);  // fits 8.3: no long entry, lower-case flags
    // Each lookup compares names without case, so upper-case, lower-case and mixed spellings all
    // reach the same entry.
    EXPECT_EQ(read("MIXEDCASE.TXT"), "m");
    EXPECT_EQ(read("mixedcase.txt"), "m");
    EXPECT_EQ(read("LOWER.TXT"), "l");
    // Case is ignored in directory components as well: "sub" finds Sub.
    EXPECT_EQ(read("/sub/INNER.TXT"), "inner");
    // Creating under another case opens the same file.
    ASSERT_EQ(create("MIXEDCASE.txt", "again"), FR_OK);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find("MixedCase.Txt"), std::string::npos) << dir.output;
    // The second create matched the existing entry, so the stored name keeps the spelling of the
    // first creation and no entry with the new spelling appears.
    EXPECT_EQ(dir.output.find("MIXEDCASE.txt"), std::string::npos) << dir.output;
    // mdir prints the short name as a padded 8-character stem followed by the extension. Lower
    // case there shows that the case flags carry the name and no long entry was made.
    EXPECT_NE(dir.output.find("lower    txt"), std::string::npos) << dir.output;
    EXPECT_EQ(file_on_card("MixedCase.Txt"), "again");
}

TEST_F(Names, LongestNameAndOneTooLong)
{
    // 251 'n' characters plus ".txt" give 255, the longest long name the format holds. It spans 20
    // long-name entries of 13 characters each.
    std::string longest(251, 'n');
    longest += ".txt";  // 255 characters
    ASSERT_EQ(create(longest.c_str(), "long"), FR_OK);
    EXPECT_EQ(read(longest.c_str()), "long");
    std::string upper(longest);
    // Upper-casing every character checks that the case-free match holds across all of the
    // long-name entries, not only the first.
    for (char& c : upper) {
        c = static_cast<char>(toupper(c));
    }
    EXPECT_EQ(read(upper.c_str()), "long");
    // One more character makes 256, which f_open refuses with FR_INVALID_NAME, so nothing is
    // created.
    std::string too_long = "n" + longest;
    FIL f{};
    EXPECT_EQ(f_open(&f, too_long.c_str(), FA_CREATE_ALWAYS | FA_WRITE), FR_INVALID_NAME);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find(longest), std::string::npos) << dir.output;
    EXPECT_EQ(file_on_card(longest), "long");
}

TEST_F(Names, CodePage936NamesRoundTrip)
{
    // "测试文件.txt" and "数据.bin" in code page 936.
    const char kTestFile936[] = "\xB2\xE2\xCA\xD4\xCE\xC4\xBC\xFE.txt";
    const char kData936[] = "\xCA\xFD\xBE\xDD.bin";
    ASSERT_EQ(create(kTestFile936, "cjk"), FR_OK);
    ASSERT_EQ(create("Sub/\xCA\xFD\xBE\xDD\xA3\xC1.txt", "fullwidth"), FR_OK);  // 数据Ａ.txt
    // This name differs from the created one only in the second byte of its last character and in
    // the case of its extension, yet it must open the same file.
    EXPECT_EQ(read("sub/\xCA\xFD\xBE\xDD\xA3\xE1.TXT"), "fullwidth") << "fullwidth a matches A";
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find("测试文件.txt"), std::string::npos) << dir.output;
    EXPECT_EQ(file_on_card("测试文件.txt"), "cjk");
    EXPECT_EQ(file_on_card("Sub/数据Ａ.txt"), "fullwidth");

    // And the other way: a name written by mtools, opened by its code page 936 form.
    ASSERT_NO_FATAL_FAILURE(put_file("数据.bin", "from mtools"));
    ASSERT_NO_FATAL_FAILURE(load());
    EXPECT_EQ(read(kData936), "from mtools");
    EXPECT_EQ(read(kTestFile936), "cjk");
}

TEST_F(Names, NumericTailAfterALeadingE5StaysWhole)
{
    // "濉澧澹澶濂.txt" and "濉澧澹澶濡.txt": the first byte, the lead byte
    // 0xE5, is stored as 0x05, and the tail must still follow whole characters.
    const char kFirst[] = "\xE5\xA1\xE5\xA2\xE5\xA3\xE5\xA4\xE5\xA5.txt";
    const char kSecond[] = "\xE5\xA1\xE5\xA2\xE5\xA3\xE5\xA4\xE5\xA6.txt";
    ASSERT_EQ(create(kFirst, "first"), FR_OK);
    ASSERT_EQ(create(kSecond, "second"), FR_OK);
    const auto& img = testdisk::disk().image;
    // find_short_entry gives 0 when no entry has that 11-byte name. The stem keeps six bytes,
    // three two-byte characters, and 6 + 2 for "~N" fills all 8 stem bytes, so the tail never
    // splits a character.
    EXPECT_NE(fatlayout::find_short_entry(img, "\x05\xA1\xE5\xA2\xE5\xA3~1TXT"), 0u);
    EXPECT_NE(fatlayout::find_short_entry(img, "\x05\xA1\xE5\xA2\xE5\xA3~2TXT"), 0u);
    EXPECT_EQ(read(kFirst), "first");
    EXPECT_EQ(read(kSecond), "second");
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    EXPECT_EQ(file_on_card("濉澧澹澶濂.txt"), "first");
    EXPECT_EQ(file_on_card("濉澧澹澶濡.txt"), "second");
}

TEST_F(Names, PathFormsAndNameErrors)
{
    ASSERT_EQ(create("Cardcheck.txt", "x"), FR_OK);
    // Each row is one f_open: the path, the access mode and the result it must give.
    struct Case {
        const char* path;
        BYTE mode;
        FRESULT expect;
    };
    const Case cases[] = {
        {"Cardcheck.txt", FA_READ, FR_OK},
        {"0:Cardcheck.txt", FA_READ, FR_OK},
        {"0:/Cardcheck.txt", FA_READ, FR_OK},
        {"\\Cardcheck.txt", FA_READ, FR_OK},
        {"//Sub//inner.txt", FA_READ, FR_OK},
        {"Sub\\Deeper\\..\\inner.txt", FA_READ, FR_INVALID_NAME},  // no relative paths
        {"Cardcheck.txt. . ", FA_READ, FR_OK},                  // trailing dots and spaces dropped
        {"1:Cardcheck.txt", FA_READ, FR_INVALID_DRIVE},
        {"x:Cardcheck.txt", FA_READ, FR_INVALID_DRIVE},
        {"missing.txt", FA_READ, FR_NO_FILE},
        {"missing/x.txt", FA_READ, FR_NO_PATH},
        {"Cardcheck.txt/x", FA_READ, FR_NO_PATH},
        {"Sub", FA_READ, FR_NO_FILE},            // a directory is not a file
        {"Sub", FA_CREATE_ALWAYS | FA_WRITE, FR_DENIED},
        {"Cardcheck.txt", FA_CREATE_NEW | FA_WRITE, FR_EXIST},
        {"", FA_READ, FR_INVALID_NAME},
        {"/", FA_READ, FR_INVALID_NAME},
        {"Sub/", FA_READ, FR_INVALID_NAME},
        {"a*b.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"a?b.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"a<b>.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"a|b.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"a\"b.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"...", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},
        {"\xB2", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},      // lead byte without its trail byte
        {"\xB2\x20.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME}, // not a trail byte
        {"\xFF.txt", FA_CREATE_ALWAYS | FA_WRITE, FR_INVALID_NAME},  // byte with no mapping
    };
    for (const Case& c : cases) {
        // A fresh zeroed object for each case keeps one case's open state out of the next.
        FIL f{};
        EXPECT_EQ(f_open(&f, c.path, c.mode), c.expect) << '"' << c.path << '"';
        // The close checks the object state as well: an object whose open succeeded closes once,
        // and an object whose open failed stays invalid.
        if (c.expect == FR_OK) {
            EXPECT_EQ(f_close(&f), FR_OK);
        } else {
            EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT) << "a failed open leaves the object invalid";
        }
    }
    FIL f{};
    // A null path reports FR_INVALID_DRIVE, while a null object reports FR_INVALID_OBJECT even
    // though the path is valid.
    EXPECT_EQ(f_open(&f, nullptr, FA_READ), FR_INVALID_DRIVE);
    EXPECT_EQ(f_open(nullptr, "Cardcheck.txt", FA_READ), FR_INVALID_OBJECT);
    // Names that need replacing characters in the short name still work.
    ASSERT_EQ(create("a+b;c=d[1].txt", "plus"), FR_OK);
    // The long name keeps + ; = [ ], which short names may not hold, so the short companion
    // replaces them. The upper-case long name must still find the file.
    EXPECT_EQ(read("A+B;C=D[1].TXT"), "plus");
    ASSERT_EQ(create(".profile", "dot"), FR_OK);
    EXPECT_EQ(read(".profile"), "dot");
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find("a+b;c=d[1].txt"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find(".profile"), std::string::npos) << dir.output;
}

TEST_F(Names, NotEnabledWithoutMount)
{
    // With no work area registered, f_open reports FR_NOT_ENABLED rather than trying the disk.
    unmount();
    FIL f{};
    EXPECT_EQ(f_open(&f, "Cardcheck.txt", FA_READ), FR_NOT_ENABLED);
    // Unregistering the volume invalidates files opened on it.
    FATFS fs{};
    // Option 0 only registers the work area, and the open on the next line performs the real
    // mount.
    ASSERT_EQ(f_mount(&fs, "", 0), FR_OK);
    ASSERT_EQ(f_open(&f, "Sub/inner.txt", FA_READ), FR_OK);
    // Registering null drops the volume. f still refers to the old mount, so the read below is
    // refused.
    ASSERT_EQ(f_mount(nullptr, "", 0), FR_OK);
    // n starts at 5 so the check below shows that the refused read cleared it.
    UINT n = 5;
    char buf[8];
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(n, 0u);
}

// The module's lock table has two slots. r1 and r2 share the slot of a.txt and w takes the slot of
// b.txt, so with both slots in use any third file, existing or new, is refused with
// FR_TOO_MANY_OPEN_FILES.
TEST_F(Names, LockTableOfTwo)
{
    ASSERT_EQ(create("a.txt", "a"), FR_OK);
    ASSERT_EQ(create("b.txt", "b"), FR_OK);
    ASSERT_EQ(create("c.txt", "c"), FR_OK);
    FIL r1{}, r2{}, w{}, x{};
    ASSERT_EQ(f_open(&r1, "a.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_open(&r2, "a.txt", FA_READ), FR_OK) << "several readers share an entry";
    EXPECT_EQ(f_open(&w, "a.txt", FA_WRITE), FR_LOCKED);
    // The upper-case spelling meets the same lock because lookups ignore case.
    EXPECT_EQ(f_open(&w, "A.TXT", FA_CREATE_ALWAYS | FA_WRITE), FR_LOCKED);
    ASSERT_EQ(f_open(&w, "b.txt", FA_WRITE), FR_OK);
    EXPECT_EQ(f_open(&x, "b.txt", FA_READ), FR_LOCKED) << "a file open for writing is not opened again";
    EXPECT_EQ(f_open(&x, "c.txt", FA_READ), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_open(&x, "new.txt", FA_CREATE_ALWAYS | FA_WRITE), FR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(f_close(&r1), FR_OK);
    // Closing r1 leaves r2 holding the slot of a.txt, so the table is still full.
    EXPECT_EQ(f_open(&x, "c.txt", FA_READ), FR_TOO_MANY_OPEN_FILES) << "a.txt still has a reader";
    EXPECT_EQ(f_close(&r2), FR_OK);
    EXPECT_EQ(f_open(&x, "c.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_close(&x), FR_OK);
    EXPECT_EQ(f_close(&w), FR_OK);
    // A second close of the same object finds it already invalid.
    EXPECT_EQ(f_close(&w), FR_INVALID_OBJECT);
    ASSERT_NO_FATAL_FAILURE(save());
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_EQ(dir.output.find("new"), std::string::npos) << "nothing created when the table is full";
}

TEST_F(Names, AccessModesAndCounts)
{
    ASSERT_EQ(create("a.txt", "abc"), FR_OK);
    FIL f{};
    // n starts at 99 so that a 0 afterwards shows the refused call cleared it.
    UINT n = 99;
    char buf[4];
    ASSERT_EQ(f_open(&f, "a.txt", FA_READ), FR_OK);
    EXPECT_EQ(f_write(&f, "x", 1, &n), FR_DENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_open(&f, "a.txt", FA_WRITE), FR_OK);
    n = 99;
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &n), FR_DENIED);
    EXPECT_EQ(n, 0u);
    // FA_WRITE without a create flag opens at position 0 and keeps the old content, so "abc"
    // becomes "Xbc".
    EXPECT_EQ(f_write(&f, "X", 1, &n), FR_OK);  // overwrite in place, size kept
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read("a.txt"), "Xbc");
    // FA_OPEN_APPEND starts at the end of the file, so "de" follows: "Xbcde".
    ASSERT_EQ(f_open(&f, "a.txt", FA_OPEN_APPEND | FA_WRITE), FR_OK);
    EXPECT_EQ(f_write(&f, "de", 2, &n), FR_OK);
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read("a.txt"), "Xbcde");
    // FA_OPEN_ALWAYS creates the missing b.txt, which stays empty because nothing is written.
    ASSERT_EQ(f_open(&f, "b.txt", FA_OPEN_ALWAYS | FA_WRITE), FR_OK);  // created
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(read("b.txt"), "");
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
}

}  // namespace
