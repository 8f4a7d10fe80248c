// Data transfers: files across many clusters in uneven pieces, whole
// sectors straight between the caller's buffer and the disk, and the sector
// reads and writes of the image's sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "card_fixture.h"

namespace {

using fattools::VolumeSpec;

std::vector<uint8_t> pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

class Transfers : public cardtest::CardFixture, public ::testing::TestWithParam<VolumeSpec> {
};

TEST_P(Transfers, UnevenPiecesAcrossClusters)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    ASSERT_NO_FATAL_FAILURE(put_file("before.bin", std::string(1500, 'b')));  // a fragment ahead of the file
    ASSERT_NO_FATAL_FAILURE(load());
    const auto data = pattern(150000, 1);
    // Pieces smaller than, equal to and larger than a sector and a cluster.
    const UINT pieces[] = {1, 511, 512, 513, 33, 4096, 1024, 7000, 2048 * 3 + 17};
    UINT n;
    ASSERT_EQ(f_open(&fil_, "big.bin", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    size_t done = 0;
    for (size_t i = 0; done < data.size(); ++i) {
        UINT piece = std::min<size_t>(pieces[i % std::size(pieces)], data.size() - done);
        ASSERT_EQ(f_write(&fil_, data.data() + done, piece, &n), FR_OK);
        ASSERT_EQ(n, piece);
        done += piece;
    }
    ASSERT_EQ(f_close(&fil_), FR_OK);

    std::vector<uint8_t> back(data.size() + 100);
    ASSERT_EQ(f_open(&fil_, "big.bin", FA_READ), FR_OK);
    done = 0;
    for (size_t i = 3; done < data.size(); ++i) {
        UINT piece = pieces[i % std::size(pieces)];
        ASSERT_EQ(f_read(&fil_, back.data() + done, piece, &n), FR_OK);
        ASSERT_EQ(n, std::min<size_t>(piece, data.size() - done));
        done += n;
    }
    EXPECT_EQ(f_read(&fil_, back.data(), 10, &n), FR_OK);
    EXPECT_EQ(n, 0u) << "end of file";
    EXPECT_EQ(f_close(&fil_), FR_OK);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));

    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
    std::string on_card = file_on_card("big.bin");
    ASSERT_EQ(on_card.size(), data.size());
    EXPECT_EQ(0, std::memcmp(on_card.data(), data.data(), data.size()));
}

TEST_P(Transfers, WholeSectorsGoStraightAndSpanContiguousClusters)
{
    ASSERT_NO_FATAL_FAILURE(make(GetParam()));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    const auto data = pattern(64 * 1024, 2);
    UINT n;
    ASSERT_EQ(f_open(&fil_, "run.bin", FA_CREATE_ALWAYS | FA_WRITE), FR_OK);
    d.count = {};
    ASSERT_EQ(f_write(&fil_, data.data(), static_cast<UINT>(data.size()), &n), FR_OK);
    ASSERT_EQ(n, data.size());
    // A fresh volume hands out consecutive clusters: the data is one transfer.
    EXPECT_EQ(d.count.largest_write, 128u);
    ASSERT_EQ(f_close(&fil_), FR_OK);

    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(f_open(&fil_, "run.bin", FA_READ), FR_OK);
    d.count = {};
    ASSERT_EQ(f_read(&fil_, back.data(), 1, &n), FR_OK);                    // through the file buffer
    ASSERT_EQ(f_read(&fil_, back.data() + 1, 511, &n), FR_OK);              // rest of sector 0
    ASSERT_EQ(f_read(&fil_, back.data() + 512, static_cast<UINT>(data.size() - 512), &n), FR_OK);
    EXPECT_EQ(d.count.largest_read, 127u);
    // Each data sector once, plus the FAT sectors that the chain walk needs.
    EXPECT_GE(d.count.sectors_read, 128u);
    EXPECT_LE(d.count.sectors_read, 130u);
    EXPECT_EQ(0, std::memcmp(back.data(), data.data(), data.size()));
    EXPECT_EQ(f_close(&fil_), FR_OK);
    ASSERT_NO_FATAL_FAILURE(save());
    expect_clean_fsck();
}

const VolumeSpec kTransferLayouts[] = {
    {12, 2048, 1, false}, {12, 2048, 4, true}, {16, 16384, 2, false}, {16, 32768, 16, false},
    {32, 40960, 1, false}, {32, 81920, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, Transfers, ::testing::ValuesIn(kTransferLayouts),
                         [](const auto& info) { return info.param.name(); });

// Sector traffic of the image's sequence on a FAT32 card. The fewest it could
// take: reads of the boot sector, FSINFO, the first FAT sector (the mount
// checks that it starts with the media byte), the root directory sector,
// that FAT sector again for the allocation and the data sector (6); writes
// of the data sector, the FAT sector to each of the two FATs, the directory
// sector and FSINFO (5).
class SequenceCost : public cardtest::CardFixture, public ::testing::Test {};

TEST_F(SequenceCost, Fat32SectorReadsAndWrites)
{
    ASSERT_NO_FATAL_FAILURE(make({32, 40960, 1, false}));
    ASSERT_NO_FATAL_FAILURE(load());
    auto& d = testdisk::disk();
    auto r = cardtest::run_image_sequence(fs_, fil_);
    ASSERT_EQ(r.read_count, 33u);
    std::printf("[ sequence ] FAT32: %u sector reads in %u calls, %u sector writes in %u calls, "
                "%u status checks, %u syncs (fewest possible: 6 reads, 5 writes)\n",
                d.count.sectors_read, d.count.read_calls, d.count.sectors_written, d.count.write_calls,
                d.count.status_calls, d.count.sync_calls);
    // The directory sector is written once when the first cluster's FAT
    // sector takes the shared window, and read back once at close.
    EXPECT_EQ(d.count.sectors_read, 7u);
    EXPECT_EQ(d.count.sectors_written, 6u);
    EXPECT_EQ(d.count.sync_calls, 1u) << "only the changed file is synced";
    f_mount(nullptr, "", 0);
}

}  // namespace
