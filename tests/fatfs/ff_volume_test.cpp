// The FAT module against volumes made by mkfs.fat, checked with fsck.fat and
// mtools: the SDMMC image's own file sequence on every volume layout, and
// the failure cases the image meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "card_fixture.h"

namespace {

using cardtest::kFileName;
using cardtest::kWText;
using cardtest::run_image_sequence;
using fattools::VolumeSpec;

// A string holding every byte of kWText, so it compares directly with the file_on_card result.
const std::string kWTextString(reinterpret_cast<const char*>(kWText), sizeof kWText);

// Directory entry with short name `sfn` (11 bytes) anywhere on the card.
const uint8_t* find_entry(const char* sfn)
{
    const auto& img = testdisk::disk().image;
    // The scan steps through the whole image in 32-byte steps, the size of one directory entry,
    // and compares the 11 name bytes. An attribute byte of 0x0F marks a long-name entry, whose
    // first bytes hold name characters, so such matches are skipped. The first match wins, and
    // nullptr means none was found.
    for (size_t at = 0; at + 32 <= img.size(); at += 32) {
        if (std::memcmp(img.data() + at, sfn, 11) == 0 && img[at + 11] != 0x0F) {
            return img.data() + at;
        }
    }
    return nullptr;
}

// Assembles a little-endian 32-bit value. Byte 3 is widened to uint32_t before its 24-bit shift.
// For example, bytes 21 00 00 00 give 33.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24); }

// ---------------------------------------------------------------------------
// The image's sequence on every layout.

class ImageSequence : public cardtest::CardFixture, public ::testing::TestWithParam<VolumeSpec> {};

TEST_P(ImageSequence, WritesTheFileThatToolsRead)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    ASSERT_NO_FATAL_FAILURE(load());
    auto r = run_image_sequence(fs_, fil_);
    EXPECT_EQ(r.mount, FR_OK);
    EXPECT_EQ(r.open_w, FR_OK);
    EXPECT_EQ(r.write, FR_OK);
    EXPECT_EQ(r.close_w, FR_OK);
    EXPECT_EQ(r.open_r, FR_OK);
    EXPECT_EQ(r.read, FR_OK);
    EXPECT_EQ(r.close_r, FR_OK);
    EXPECT_EQ(r.written, 33u);
    EXPECT_EQ(r.read_count, 33u);
    EXPECT_EQ(0, std::memcmp(r.rtext, kWText, sizeof kWText));

    // Short entry: archive bit, size 33, every time and date field 0.
    const uint8_t* e = find_entry("CARDCH~1TXT");
    // Byte 11 is the attribute byte and bytes 28 to 31 are the size. Offsets 13 to 19 cover the
    // creation time and date and the access date, and 22 to 25 cover the modification time and
    // date. The loop skips 12, 20, 21, 26 and 27, which hold the case flags and the cluster
    // numbers.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[11], AM_ARC);
    EXPECT_EQ(le32(e + 28), 33u);
    for (int off : {13, 14, 15, 16, 17, 18, 19, 22, 23, 24, 25}) {
        EXPECT_EQ(e[off], 0) << "byte " << off;
    }

    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    EXPECT_EQ(file_on_card(kFileName), kWTextString);
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find("CARDCH~1 TXT"), std::string::npos) << dir.output;
    EXPECT_NE(dir.output.find("Cardcheck.txt"), std::string::npos) << dir.output;
    // The spaces around 33 find the size column rather than the digits inside some other number.
    EXPECT_NE(dir.output.find(" 33 "), std::string::npos) << dir.output;
}

TEST_P(ImageSequence, SecondRunTruncatesAndRewrites)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    // An older, longer file of the same name (several clusters).
    ASSERT_NO_FATAL_FAILURE(put_file(kFileName, std::string(20000, 'x')));
    // fsck runs on the card holding the old 20000-byte file so that its used-cluster count can
    // serve as the baseline.
    auto before = fattools::fsck(spec_, card_);
    ASSERT_EQ(before.status, 0) << before.output;
    const long used_with_old = fattools::used_clusters(before);

    for (int pass = 0; pass < 2; ++pass) {
        // Each pass reloads from the card, so the second pass starts from what the first pass
        // saved and replaces a one-cluster file instead of the long one.
        ASSERT_NO_FATAL_FAILURE(load());  // a reset between passes
        auto r = run_image_sequence(fs_, fil_);
        EXPECT_EQ(r.open_w, FR_OK);
        EXPECT_EQ(r.written, 33u);
        EXPECT_EQ(r.read_count, 33u);
        ASSERT_NO_FATAL_FAILURE(save());
        auto check = fattools::fsck(spec_, card_);
        EXPECT_EQ(check.status, 0) << check.output;
        // Ceiling division by the cluster size in bytes. With 1-sector clusters, (20000 + 511) /
        // 512 = 40. With 4-sector clusters, (20000 + 2047) / 2048 = 10.
        const long old_clusters = (20000 + 512L * GetParam().cluster_sectors - 1) / (512L * GetParam().cluster_sectors);
        // The 33-byte file needs one cluster, so the count drops by the whole old chain and gains
        // one. This holds on both passes.
        EXPECT_EQ(fattools::used_clusters(check), used_with_old - old_clusters + 1) << "old chain not freed";
        EXPECT_EQ(file_on_card(kFileName), kWTextString);
        auto dir = fattools::mdir(spec_, card_);
        // One entry only: the existing name was reused, not duplicated.
        EXPECT_EQ(dir.output.find("CARDCH~2"), std::string::npos) << dir.output;
    }
}

// Each layout appears twice, once with the last field false and once with it true, so the sequence
// runs under both settings.
const VolumeSpec kLayouts[] = {
    {12, 1024, 1, false}, {12, 2048, 4, false},  {16, 16384, 1, false}, {16, 32768, 8, false},
    {32, 40960, 1, false}, {32, 81920, 2, false}, {12, 1024, 1, true},   {12, 2048, 4, true},
    {16, 16384, 1, true},  {16, 32768, 8, true},  {32, 40960, 1, true},  {32, 81920, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ImageSequence, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return info.param.name(); });

// ---------------------------------------------------------------------------
// Cards and drives the image can meet.

class Card : public cardtest::CardFixture, public ::testing::Test {
protected:
    // Two fixed layouts for the failure cases: FAT16 with four sectors per cluster, and FAT32 with
    // one.
    static constexpr VolumeSpec kFat16{16, 16384, 4, false};
    static constexpr VolumeSpec kFat32{32, 40960, 1, false};
};

TEST_F(Card, ReadOnlyFileRefusesWriteAccess)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(put_file(kFileName, "old text"));
    // The read-only attribute is set on the card by the tools before load, so the module sees it
    // from its first mount.
    auto attr = fattools::mtools(MATTRIB, spec_, card_, "+r ::Cardcheck.txt");
    ASSERT_EQ(attr.status, 0) << attr.output;
    ASSERT_NO_FATAL_FAILURE(load());

    auto r = run_image_sequence(fs_, fil_);
    // The refused open leaves fil_ invalid, so the write and close that follow report
    // FR_INVALID_OBJECT. The read half still gets the old 8 bytes.
    EXPECT_EQ(r.open_w, FR_DENIED);
    EXPECT_EQ(r.write, FR_INVALID_OBJECT);
    EXPECT_EQ(r.close_w, FR_INVALID_OBJECT);
    EXPECT_EQ(r.written, 0u);
    EXPECT_EQ(r.open_r, FR_OK);
    EXPECT_EQ(r.read, FR_OK);
    EXPECT_EQ(r.read_count, 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(r.rtext), "old text");
    // Plain write access and appending are refused too.
    for (BYTE mode : {BYTE(FA_WRITE), BYTE(FA_OPEN_ALWAYS | FA_WRITE), BYTE(FA_OPEN_APPEND | FA_WRITE)}) {
        EXPECT_EQ(f_open(&fil_, kFileName, mode), FR_DENIED) << int(mode);
    }
    ASSERT_NO_FATAL_FAILURE(save());
    // The card still holds the old text, because no refused call wrote to it.
    EXPECT_EQ(file_on_card(kFileName), "old text");
}

TEST_F(Card, NoFatVolumeGivesNoFilesystem)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    auto& d = testdisk::disk();
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
    };
    // One case sets the boot sector's bytes-per-sector field, bytes 11 and 12 little-endian, to
    // 0x1000 = 4096. This size alone makes the card unusable.
    const Case cases[] = {
        {"blank card", [](std::vector<uint8_t>& img) { std::fill(img.begin(), img.end(), 0); }},
        {"MBR whose partitions hold no FAT",
         [](std::vector<uint8_t>& img) {
             std::fill(img.begin(), img.end(), 0);
             // After the fill, both areas the table points to are zero, so neither partition
             // offers a boot sector.
             fattools::write_mbr(img, {{0x83, 64, 1000}, {0x0C, 2000, 1000}, {0, 0, 0}, {0, 0, 0}});
         }},
        {"boot sector with 4096-byte sectors", [](std::vector<uint8_t>& img) { img[11] = 0x00, img[12] = 0x10; }},
        {"exFAT boot sector",
         [](std::vector<uint8_t>& img) {
             // exFAT main boot sector: jump, name, zeroed BPB area, exFAT fields.
             std::fill(img.begin(), img.begin() + 512, 0);
             const uint8_t head[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
             std::memcpy(img.data(), head, sizeof head);
             // The volume length is the image size in 512-byte sectors, stored little-endian over
             // the 8 bytes from offset 72.
             uint64_t length = img.size() / 512;
             for (int b = 0; b < 8; ++b) {
                 img[72 + b] = static_cast<uint8_t>(length >> (8 * b));  // VolumeLength
             }
             img[80] = 128;   // FatOffset
             img[84] = 64;    // FatLength
             img[88] = 0;     // ClusterHeapOffset (low byte)
             // Bytes 88 and 89 read as 0x0100 = 256.
             img[89] = 1;     // = 256
             img[104] = 0;    // FileSystemRevision 1.00
             img[105] = 1;
             // The shifts give 2^9 = 512-byte sectors and 2^3 = 8 sectors per cluster.
             img[108] = 9;    // BytesPerSectorShift
             img[109] = 3;    // SectorsPerClusterShift
             img[110] = 1;    // NumberOfFats
             img[510] = 0x55;
             img[511] = 0xAA;
         }},
    };
    for (const Case& c : cases) {
        // load restores the made card before each spoil, so every case starts from an intact image
        // and the damage does not pile up.
        ASSERT_NO_FATAL_FAILURE(load());
        c.spoil(d.image);
        auto r = run_image_sequence(fs_, fil_);
        EXPECT_EQ(r.open_w, FR_NO_FILESYSTEM) << c.what;
        EXPECT_EQ(r.write, FR_INVALID_OBJECT) << c.what;
        EXPECT_EQ(r.close_w, FR_INVALID_OBJECT) << c.what;
        EXPECT_EQ(r.open_r, FR_NO_FILESYSTEM) << c.what;
        EXPECT_EQ(r.read, FR_INVALID_OBJECT) << c.what;
        EXPECT_EQ(r.close_r, FR_INVALID_OBJECT) << c.what;
        EXPECT_EQ(r.written, 0u);
        EXPECT_EQ(r.read_count, 0u);
        // A forced mount reaches the same verdict on its own.
        EXPECT_EQ(f_mount(&fs_, "", 1), FR_NO_FILESYSTEM) << c.what;
        // Finding no volume leads to no writes at all.
        EXPECT_EQ(d.count.sectors_written, 0u) << c.what;
    }
}

TEST_F(Card, FirstFatPartitionIsUsed)
{
    // Partition 1 is not FAT, partition 2 is: the volume is found in partition 2.
    ASSERT_NO_FATAL_FAILURE(make({16, 16384, 4, true}));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    // Fills sectors 1 to 2047 with junk. This covers sector 100, where entry 1 points, and leaves
    // sector 0 for the table written next.
    std::fill(d.image.begin() + 512, d.image.begin() + 2048 * 512, 0x5A);  // junk where partition 1 points
    // Entry 2 starts at sector 2048, just past the junk.
    fattools::write_mbr(d.image, {{0x83, 100, 900}, {0x06, 2048, 32768}, {0, 0, 0}, {0, 0, 0}});
    auto r = run_image_sequence(fs_, fil_);
    EXPECT_EQ(r.open_w, FR_OK);
    EXPECT_EQ(r.read_count, 33u);
    ASSERT_NO_FATAL_FAILURE(save());
    EXPECT_EQ(file_on_card(kFileName), kWTextString);
    expect_clean_fsck();
}

TEST_F(Card, DriveThatFailsInitialisationIsNotReady)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    d.init_fails = true;
    // Option 0 registers without touching the drive, so its failing initialisation is not called
    // yet.
    EXPECT_EQ(f_mount(&fs_, "", 0), FR_OK);  // delayed: the card is not touched
    EXPECT_EQ(d.count.init_calls, 0u);
    // A forced mount calls the initialisation, whose failure is reported as FR_NOT_READY.
    EXPECT_EQ(f_mount(&fs_, "", 1), FR_NOT_READY);
    auto r = run_image_sequence(fs_, fil_);
    EXPECT_EQ(r.mount, FR_OK);
    EXPECT_EQ(r.open_w, FR_NOT_READY);
    EXPECT_EQ(r.write, FR_INVALID_OBJECT);
    EXPECT_EQ(r.close_w, FR_INVALID_OBJECT);
    EXPECT_EQ(r.open_r, FR_NOT_READY);
    EXPECT_EQ(r.read, FR_INVALID_OBJECT);
    EXPECT_EQ(r.close_r, FR_INVALID_OBJECT);
    // Both counts stay zero because no transfer ever started.
    EXPECT_EQ(r.written, r.read_count);
    // No sector transfer is even tried once initialisation has failed.
    EXPECT_EQ(d.count.read_calls + d.count.write_calls, 0u);
}

TEST_F(Card, InitialisedDriveThatCannotReadGivesDiskError)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(load());
    // With the counter at 0 the next read fails, so the open cannot read the volume.
    testdisk::disk().fail_reads_after = 0;
    EXPECT_EQ(f_open(&fil_, kFileName, FA_READ), FR_DISK_ERR);
    EXPECT_EQ(f_close(&fil_), FR_INVALID_OBJECT);
}

TEST_F(Card, RemovedDriveInvalidatesOpenFilesAndRemountsWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat32));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    UINT n = 77;
    // Read and write access; the 10 bytes written next stay in the module, ahead of any sync.
    ASSERT_EQ(f_open(&fil_, kFileName, FA_CREATE_ALWAYS | FA_WRITE | FA_READ), FR_OK);
    ASSERT_EQ(f_write(&fil_, kWText, 10, &n), FR_OK);
    // Both flags cleared stand for a removed card. The next file call finds it and drops the
    // mount, so every later call on fil_ is refused without reaching the disk.
    d.present = false;
    d.initialised = false;
    const unsigned io_before = d.count.read_calls + d.count.write_calls;
    EXPECT_EQ(f_write(&fil_, kWText, 10, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(n, 0u);
    n = 77;
    uint8_t buf[10];
    EXPECT_EQ(f_read(&fil_, buf, sizeof buf, &n), FR_INVALID_OBJECT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f_sync(&fil_), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&fil_), FR_INVALID_OBJECT);
    EXPECT_EQ(d.count.read_calls + d.count.write_calls, io_before) << "no sector access on a removed drive";
    FIL other{};
    // A new open on the removed card reports FR_NOT_READY.
    EXPECT_EQ(f_open(&other, kFileName, FA_READ), FR_NOT_READY);

    // Card back: the volume is mounted again; the old object stays invalid,
    // and its lock went with the old mount.
    d.present = true;
    EXPECT_EQ(f_close(&fil_), FR_INVALID_OBJECT);
    // FA_WRITE would give FR_LOCKED if fil_ still held its lock; success shows the lock left with
    // the old mount.
    ASSERT_EQ(f_open(&other, kFileName, FA_WRITE), FR_OK);
    EXPECT_EQ(f_close(&other), FR_OK);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
}

TEST_F(Card, FullVolumeEndsWriteWithShortCount)
{
    // A small FAT12 card with 2048-byte clusters, so 2 MiB of data cannot fit.
    ASSERT_NO_FATAL_FAILURE(make({12, 1024, 4, false}));
    ASSERT_NO_FATAL_FAILURE(load());
    std::vector<uint8_t> data(2 * 1024 * 1024);
    for (size_t i = 0; i < data.size(); ++i) {
        // The i >> 9 term changes the pattern with each 512-byte sector, so a sector stored in the
        // wrong place shows up in the comparison.
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    UINT n = 0;
    ASSERT_EQ(f_open(&fil_, "big.bin", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    // 1000 bytes is 512 + 488, so the next write starts inside a partly filled sector.
    ASSERT_EQ(f_write(&fil_, data.data(), 1000, &n), FR_OK);  // leaves a partial sector behind
    ASSERT_EQ(n, 1000u);
    // When no free cluster remains, the write still returns FR_OK and reports a short count in n.
    ASSERT_EQ(f_write(&fil_, data.data() + 1000, static_cast<UINT>(data.size() - 1000), &n), FR_OK);
    const UINT total = 1000 + n;
    EXPECT_LT(total, data.size());
    EXPECT_GT(total, 900u * 1024);
    // The last cluster is filled completely before the write stops, so the total is a multiple of
    // 2048.
    EXPECT_EQ(total % (4 * 512), 0u) << "stops at a cluster boundary";
    // Once the volume is full, a further write reports FR_OK with 0 bytes written.
    EXPECT_EQ(f_write(&fil_, data.data(), 1, &n), FR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f_close(&fil_), FR_OK);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    std::string content = file_on_card("big.bin");
    ASSERT_EQ(content.size(), total);
    EXPECT_EQ(0, std::memcmp(content.data(), data.data(), total));
    auto r = fattools::mdir(spec_, card_);
    EXPECT_NE(r.output.find("bytes free"), std::string::npos);
}

TEST_F(Card, SyncPutsEverythingOnDiskAndDirtyDataStaysUntilThen)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat32));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    UINT n;
    ASSERT_EQ(f_open(&fil_, kFileName, FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    ASSERT_EQ(f_write(&fil_, kWText, sizeof kWText, &n), FR_OK);
    // Writing alone never issues CTRL_SYNC.
    EXPECT_EQ(d.count.sync_calls, 0u);
    const unsigned syncs = d.count.sync_calls;
    ASSERT_EQ(f_sync(&fil_), FR_OK);
    EXPECT_EQ(d.count.sync_calls, syncs + 1) << "CTRL_SYNC ends every sync";
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();  // also compares the two FATs and the FSINFO free count
    EXPECT_EQ(file_on_card(kFileName), kWTextString);
    // A second sync with nothing changed writes nothing.
    const unsigned writes = d.count.write_calls;
    // After a sync nothing is dirty, so this sync and the close that follows add no writes.
    ASSERT_EQ(f_sync(&fil_), FR_OK);
    EXPECT_EQ(d.count.write_calls, writes);
    EXPECT_EQ(f_close(&fil_), FR_OK);
    EXPECT_EQ(d.count.write_calls, writes);
}

TEST_F(Card, TimeStampsComeFromGetFattime)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    // The packed FAT timestamp: years from 1980 in bits 25 to 31, month in 21 to 24, day in 16 to
    // 20, hour in 11 to 15, minute in 5 to 10, and seconds divided by two in 0 to 4.
    d.fattime = (uint32_t{44} << 25) | (3u << 21) | (9u << 16) | (14u << 11) | (30u << 5) | 7u;  // 2024-03-09 14:30:14
    auto r = run_image_sequence(fs_, fil_);
    ASSERT_EQ(r.close_w, FR_OK);
    const uint8_t* e = find_entry("CARDCH~1TXT");
    ASSERT_NE(e, nullptr);
    // le32 at 14 reads the creation time (bytes 14 and 15) and then the creation date (16 and 17),
    // which together match the packed value. Offset 22 does the same for the modification fields.
    EXPECT_EQ(le32(e + 14), d.fattime) << "creation time and date";
    EXPECT_EQ(le32(e + 22), d.fattime) << "modification time and date";
    ASSERT_NO_FATAL_FAILURE(save());
    auto dir = fattools::mdir(spec_, card_);
    EXPECT_NE(dir.output.find("2024-03-09  14:30"), std::string::npos) << dir.output;
}

TEST_F(Card, ImmediateMountReadsTheVolumeDelayedMountDoesNot)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat32));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    // load alone neither initialises the drive nor reads from it.
    EXPECT_EQ(d.count.init_calls + d.count.read_calls, 0u);
    // A forced mount initialises the drive once and reads the volume, which gives the FAT type.
    EXPECT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    EXPECT_EQ(d.count.init_calls, 1u);
    EXPECT_EQ(fs_.fs_type, FS_FAT32);
    // Drive 1 does not exist, so FR_INVALID_DRIVE comes before any disk access.
    EXPECT_EQ(f_mount(&fs_, "1:", 1), FR_INVALID_DRIVE);
}

TEST_F(Card, FatTypeFollowsClusterCount)
{
    // The type is told by the cluster count alone; two volumes sit just
    // either side of the FAT12/16 limit of 4085 clusters (4023 and 4125).
    struct Case {
        VolumeSpec spec;
        BYTE type;
    };
    // The third case uses the true setting with four-sector clusters and is still FAT16, since
    // only the cluster count decides.
    for (const Case& c : {Case{{12, 2040, 1, false}, FS_FAT12}, Case{{16, 2100, 1, false}, FS_FAT16},
                          Case{{16, 16384, 4, true}, FS_FAT16}, Case{{32, 40960, 1, false}, FS_FAT32}}) {
        // Every case makes a new card, so nothing carries over from the previous layout.
        ASSERT_NO_FATAL_FAILURE(make(c.spec));
        ASSERT_NO_FATAL_FAILURE(load());
        EXPECT_EQ(f_mount(&fs_, "", 1), FR_OK) << c.spec.name();
        EXPECT_EQ(fs_.fs_type, c.type) << c.spec.name();
        auto r = cardtest::run_image_sequence(fs_, fil_);
        EXPECT_EQ(r.read_count, 33u) << c.spec.name();
        ASSERT_NO_FATAL_FAILURE(save());
        expect_clean_fsck();
    }
}

TEST_F(Card, DiskErrorsAreReportedAndStick)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(put_file("data.bin", std::string(3000, 'd')));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    uint8_t buf[100];
    UINT n;
    ASSERT_EQ(f_open(&fil_, "data.bin", FA_READ), FR_OK);
    d.fail_reads_after = 0;
    // Reads now fail, so the read reports FR_DISK_ERR.
    EXPECT_EQ(f_read(&fil_, buf, sizeof buf, &n), FR_DISK_ERR);
    d.fail_reads_after = -1;
    // Reads work again, but the error is stored in the file object, so later reads fail too and
    // move no bytes.
    EXPECT_EQ(f_read(&fil_, buf, sizeof buf, &n), FR_DISK_ERR) << "the error sticks to the file";
    EXPECT_EQ(n, 0u);
    // A file opened only for reading needs no write at close, so the close succeeds despite the
    // stored error.
    EXPECT_EQ(f_close(&fil_), FR_OK);

    ASSERT_EQ(f_open(&fil_, kFileName, FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    ASSERT_EQ(f_write(&fil_, kWText, sizeof kWText, &n), FR_OK);
    d.fail_writes_after = 0;
    // Close has to write the data and the directory entry. These writes fail here, so the close
    // reports FR_DISK_ERR.
    EXPECT_EQ(f_close(&fil_), FR_DISK_ERR);
    d.fail_writes_after = -1;
    // The object stays open after that failed close, so closing again retries the writes and now
    // succeeds.
    EXPECT_EQ(f_close(&fil_), FR_OK) << "a later close retries the sync";
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    EXPECT_EQ(file_on_card(kFileName), kWTextString);
}

TEST_F(Card, WriteProtectedDrive)
{
    ASSERT_NO_FATAL_FAILURE(make(kFat16));
    ASSERT_NO_FATAL_FAILURE(put_file(kFileName, "kept"));
    ASSERT_NO_FATAL_FAILURE(load());
    testdisk::disk().write_protected = true;
    // Both creating and plain write access are refused with FR_WRITE_PROTECTED, while read access
    // still opens.
    EXPECT_EQ(f_open(&fil_, kFileName, FA_CREATE_ALWAYS | FA_WRITE), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_open(&fil_, kFileName, FA_READ), FR_OK);
    EXPECT_EQ(f_open(&fil_, kFileName, FA_WRITE), FR_WRITE_PROTECTED);
}

}  // namespace
