// Real FAT tools (dosfstools, mtools) driven from the tests, and card
// images built with them in a private temporary directory.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fattools {

struct RunResult {
    int status;          // exit status, -1 when the command could not run
    std::string output;  // stdout and stderr together
};

RunResult run(const std::string& command);

// A temporary directory removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// How a test card is laid out.
struct VolumeSpec {
    int fat_bits;             // 12, 16 or 32
    unsigned size_kib;        // volume size
    unsigned cluster_sectors; // sectors per cluster
    bool mbr;                 // inside an MBR partition instead of at sector 0
    std::string name() const; // e.g. "FAT16_s4_mbr"
};

// How GoogleTest shows a layout in messages.
inline void PrintTo(const VolumeSpec& spec, std::ostream* os) { *os << spec.name(); }

constexpr uint32_t kPartitionStart = 2048;  // first sector of the partition on MBR cards

// Makes `card` (a file) holding a fresh volume as `spec` says; returns false
// with the tool output in `log` on failure.
bool make_card(const VolumeSpec& spec, const std::string& card, std::string& log);

// Partition table entry; `type` 0 leaves the entry empty.
struct Partition {
    uint8_t type;
    uint32_t start;
    uint32_t sectors;
};
void write_mbr(std::vector<uint8_t>& card, const Partition (&parts)[4]);

// fsck.fat -n on the card's volume (cut out of the card first when it sits
// in a partition).
RunResult fsck(const VolumeSpec& spec, const std::string& card);

// Used clusters as fsck.fat counts them, -1 when its summary is missing.
long used_clusters(const RunResult& fsck_result);

// mtools commands on the card's volume, in a UTF-8 locale so that long
// names come out as UTF-8.
RunResult mtools(const char* tool, const VolumeSpec& spec, const std::string& card, const std::string& args);
RunResult mdir(const VolumeSpec& spec, const std::string& card, const std::string& dir = "::");
RunResult mtype(const VolumeSpec& spec, const std::string& card, const std::string& file);

// Tool paths found at configure time; empty when missing.
bool tools_present(std::string& missing);

std::string quote(const std::string& s);

}  // namespace fattools
