/*
 * Runs the host FAT tools as shell commands for the card tests. run captures a command's combined
 * output and exit status, and quote wraps every path and argument for the shell. TempDir owns a
 * scratch directory for the length of a test. make_card formats a volume with mkfs, and for a
 * partitioned card places it after a zeroed gap behind a one-entry MBR. fsck and the mtools
 * wrappers reach the volume inside such a card at kPartitionStart sectors, fsck through a dd copy
 * of the partition and mtools through a byte offset on the image name.
 */
#include "fat_tools.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace fattools {

RunResult run(const std::string& command)
{
    // Status stays -1 when popen fails or when the child does not exit normally, so callers cannot
    // mistake either case for success.
    RunResult r{-1, {}};
    // Stderr is merged into the pipe so tool diagnostics land in output, which the tests print
    // when an assertion fails.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        r.output.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Wraps s in single quotes for the shell. An embedded quote becomes quote, backslash-quote, quote,
// so it's turns into 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // rather than the string's own buffer.
    std::string tmpl = std::string(FATFS_TEST_TMP) + "/fatfs-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // On failure path_ stays empty, which CardFixture::make asserts against and which also keeps
    // the destructor from running rm.
    if (mkdtemp(buf.data())) {
        path_ = buf.data();
    }
}

TempDir::~TempDir()
{
    if (!path_.empty()) {
        run("rm -rf " + quote(path_));
    }
}

std::string VolumeSpec::name() const
{
    // Integer division by 1024 gives whole MiB. For example, fat_bits 16, size_kib 65536,
    // cluster_sectors 4 and mbr give FAT16_64MiB_s4_mbr.
    return "FAT" + std::to_string(fat_bits) + "_" + std::to_string(size_kib / 1024) + "MiB_s" +
           std::to_string(cluster_sectors) + (mbr ? "_mbr" : "");
}

bool make_card(const VolumeSpec& spec, const std::string& card, std::string& log)
{
    // A partitioned card is formatted into a side file first. Any stale copy is removed so -C
    // makes a fresh file of the given size, and -h records kPartitionStart hidden sectors in the
    // boot sector.
    std::string vol = spec.mbr ? card + ".vol" : card;
    std::remove(vol.c_str());
    std::string cmd = std::string(MKFS_FAT) + " -C --invariant -F " + std::to_string(spec.fat_bits) + " -s " +
                      std::to_string(spec.cluster_sectors) + " -n CARD" +
                      (spec.mbr ? " -h " + std::to_string(kPartitionStart) : "") + " " + quote(vol) + " " +
                      std::to_string(spec.size_kib);
    RunResult r = run(cmd);
    log = r.output;
    // Without an MBR the formatted file already is the card, so the mkfs status is the whole
    // result.
    if (r.status != 0 || !spec.mbr) {
        return r.status == 0;
    }
    // Card = MBR, gap, then the volume.
    FILE* in = std::fopen(vol.c_str(), "rb");
    if (!in) {
        return false;
    }
    // The gap before kPartitionStart stays zero, and write_mbr later fills only the first sector
    // of it.
    std::vector<uint8_t> card_bytes(static_cast<size_t>(kPartitionStart) * 512 + size_t{spec.size_kib} * 1024, 0);
    size_t got = std::fread(card_bytes.data() + size_t{kPartitionStart} * 512, 1, size_t{spec.size_kib} * 1024, in);
    std::fclose(in);
    std::remove(vol.c_str());
    if (got != size_t{spec.size_kib} * 1024) {
        return false;
    }
    // The partition type byte is chosen from the FAT width alone.
    uint8_t type = spec.fat_bits == 12 ? 0x01 : spec.fat_bits == 16 ? 0x06 : 0x0C;
    // The partition length is in 512-byte sectors, twice the KiB count, so 1024 KiB gives 2048
    // sectors. Only the first slot is used.
    write_mbr(card_bytes, {{type, kPartitionStart, spec.size_kib * 2}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    FILE* out = std::fopen(card.c_str(), "wb");
    if (!out) {
        return false;
    }
    bool ok = std::fwrite(card_bytes.data(), 1, card_bytes.size(), out) == card_bytes.size();
    // The result counts as good only when both the write and the close succeed, so a short or
    // unflushed file fails.
    return std::fclose(out) == 0 && ok;
}

void write_mbr(std::vector<uint8_t>& card, const Partition (&parts)[4])
{
    uint8_t* mbr = card.data();
    for (int i = 0; i < 4; ++i) {
        // The four 16-byte entries start at byte 446. Each is cleared first, so an unused slot is
        // all zeros.
        uint8_t* e = mbr + 446 + 16 * i;
        std::memset(e, 0, 16);
        if (parts[i].type == 0) {
            continue;
        }
        e[4] = parts[i].type;
        // Start LBA at offset 8 and sector count at offset 12 are stored little-endian, one byte
        // per pass.
        for (int b = 0; b < 4; ++b) {
            e[8 + b] = static_cast<uint8_t>(parts[i].start >> (8 * b));
            e[12 + b] = static_cast<uint8_t>(parts[i].sectors >> (8 * b));
        }
    }
    // The 0x55 0xAA signature at bytes 510 and 511 marks the sector as a valid MBR.
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
}

RunResult fsck(const VolumeSpec& spec, const std::string& card)
{
    std::string volume = card;
    if (spec.mbr) {
        volume = card + ".part";
        // fsck needs a bare volume, so the partition is copied out from kPartitionStart onward. -n
        // below makes the check read-only.
        run("dd if=" + quote(card) + " of=" + quote(volume) + " bs=512 skip=" + std::to_string(kPartitionStart) +
            " status=none");
    }
    return run(std::string(FSCK_FAT) + " -n " + quote(volume));
}

long used_clusters(const RunResult& fsck_result)
{
    // Summary line: "<image>: <n> files, <used>/<total> clusters"
    size_t at = fsck_result.output.rfind(" files, ");
    if (at == std::string::npos) {
        return -1;
    }
    return std::strtol(fsck_result.output.c_str() + at + 8, nullptr, 10);
}

RunResult mtools(const char* tool, const VolumeSpec& spec, const std::string& card, const std::string& args)
{
    std::string target = card;
    if (spec.mbr) {
        // The @@ suffix gives mtools a byte offset into the image, here kPartitionStart sectors of
        // 512 bytes.
        target += "@@" + std::to_string(uint64_t{kPartitionStart} * 512);
    }
    // The fixed locale keeps long-name handling the same on any host, and MTOOLS_SKIP_CHECK
    // relaxes mtools' consistency checks on the image.
    return run(std::string("LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 ") + tool + " -i " + quote(target) + " " + args);
}

RunResult mdir(const VolumeSpec& spec, const std::string& card, const std::string& dir)
{
    return mtools(MDIR, spec, card, "-a " + quote(dir));
}

RunResult mtype(const VolumeSpec& spec, const std::string& card, const std::string& file)
{
    return mtools(MTYPE, spec, card, quote("::" + file));
}

bool tools_present(std::string& missing)
{
    missing.clear();
    for (const char* tool : {MKFS_FAT, FSCK_FAT, MDIR, MTYPE, MCOPY, MATTRIB, MMD}) {
        // A tool counts as missing when its configured path is empty or contains NOTFOUND. Each
        // such name is appended after a space for the failure message.
        if (std::strlen(tool) == 0 || std::strstr(tool, "NOTFOUND")) {
            missing += " ";
            missing += tool;
        }
    }
    return missing.empty();
}

}  // namespace fattools
