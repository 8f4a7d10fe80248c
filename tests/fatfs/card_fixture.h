// Test fixture: a card image made by mkfs.fat in a private temporary
// directory, loaded into the test disk as drive 0, with the image's own
// file sequence as a helper.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fat_tools.h"
#include "ff.h"
#include "test_disk.h"

namespace cardtest {

// The SDMMC image's data.
inline constexpr char kFileName[] = "Cardcheck.txt";
inline constexpr uint8_t kWText[33] = "This is STM32 working with FatFs";

struct SequenceResult {
    FRESULT mount, open_w, write, close_w, open_r, read, close_r;
    UINT written = 0;
    UINT read_count = 0;
    uint8_t rtext[100] = {};
};

// The image's calls, in its order, each run whatever the one before returned.
inline SequenceResult run_image_sequence(FATFS& fs, FIL& fil)
{
    SequenceResult r{};
    r.mount = f_mount(&fs, "", 0);
    r.open_w = f_open(&fil, kFileName, FA_CREATE_ALWAYS | FA_WRITE);
    r.write = f_write(&fil, kWText, sizeof kWText, &r.written);
    r.close_w = f_close(&fil);
    r.open_r = f_open(&fil, kFileName, FA_READ);
    r.read = f_read(&fil, r.rtext, sizeof r.rtext, &r.read_count);
    r.close_r = f_close(&fil);
    return r;
}

class CardFixture {
protected:
    // The module keeps a pointer to the registered FATFS: drop it with the fixture.
    ~CardFixture() { unmount(); }

    // Makes the card; tool steps on it may follow before load().
    void make(const fattools::VolumeSpec& spec)
    {
        spec_ = spec;
        std::string missing;
        ASSERT_TRUE(fattools::tools_present(missing)) << "missing tools:" << missing;
        ASSERT_FALSE(tmp_.path().empty());
        card_ = tmp_.file("card.img");
        std::string log;
        ASSERT_TRUE(fattools::make_card(spec, card_, log)) << log;
    }

    // Puts the card into drive 0 and registers `fs_` (delayed mount).
    void load()
    {
        auto& d = testdisk::disk();
        ASSERT_TRUE(d.load(card_));
        d.reset_state();
        ASSERT_EQ(f_mount(&fs_, "", 0), FR_OK);
    }

    // Writes drive 0 back to the card file for the tools.
    void save() { ASSERT_TRUE(testdisk::disk().save(card_)); }

    void unmount() { f_mount(nullptr, "", 0); }

    // Host file with `content` copied onto the card as `name` (before load()).
    void put_file(const std::string& name, const std::string& content)
    {
        std::string host = tmp_.file("host.bin");
        FILE* f = std::fopen(host.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        auto r = fattools::mtools(MCOPY, spec_, card_, "-o " + fattools::quote(host) + " " + fattools::quote("::" + name));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    // Before load(): files in `dir` (made already) whose entries take
    // `entries` directory entries in all: long names of up to eleven long
    // entries each, a short name for a last single entry. Their contents
    // go into `files` by path.
    void fill_directory(const std::string& dir, unsigned entries, std::map<std::string, std::string>& files)
    {
        const std::string host = tmp_.file("fill");
        ASSERT_EQ(fattools::run("mkdir -p " + fattools::quote(host)).status, 0);
        for (unsigned i = 0; entries > 0; ++i) {
            const unsigned k = std::min(entries, 12u);  // entries of this file
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "n%02u-", i);
            // 13 characters a long entry, so k - 1 of them and the short entry.
            const std::string name = k == 1 ? "F" + std::to_string(i) + ".TXT"
                                            : prefix + std::string(13 * (k - 1) - 8, 'x') + ".txt";
            const std::string content = "content of " + name;
            FILE* f = std::fopen((host + "/" + name).c_str(), "wb");
            ASSERT_NE(f, nullptr) << name;
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
            files[dir + "/" + name] = content;
            entries -= k;
        }
        auto r = fattools::mtools(MCOPY, spec_, card_, fattools::quote(host) + "/* " + fattools::quote("::" + dir + "/"));
        ASSERT_EQ(r.status, 0) << r.output;
        fattools::run("rm -rf " + fattools::quote(host));
    }

    void expect_clean_fsck()
    {
        auto r = fattools::fsck(spec_, card_);
        EXPECT_EQ(r.status, 0) << r.output;
    }

    std::string file_on_card(const std::string& name)
    {
        auto r = fattools::mtype(spec_, card_, name);
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }

    fattools::TempDir tmp_;
    fattools::VolumeSpec spec_{};
    std::string card_;
    FATFS fs_{};
    FIL fil_{};
};

}  // namespace cardtest
