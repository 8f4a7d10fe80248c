// The Cortex-M7's data cache as far as a DMA can miss it. The cache itself
// is not modelled (the core reads and writes memory directly); while it is
// on (CCR.DC), the 32-byte lines of cacheable memory are followed instead:
// the lines the core wrote since their last clean, and the lines a bus
// master wrote since their last invalidate. A master reading a line the
// core has not cleaned (on the chip it would read stale bytes), or the core
// reading a line a master wrote that it has not invalidated (on the chip it
// could hit the stale line), is a board warning naming the address, the
// master and the code; --strict fails the run.
//
// Which memory is cacheable comes from the MPU's regions and the default
// memory map, as the core decides it. Cost: memory hooks on the cacheable
// RAM exist only while the cache is on; an image that never enables it runs
// as before.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sim/board.h"
#include "sim/memory_port.h"

namespace sim::emu {

class DcacheCheck final : public MemoryBackend {
public:
    // `memory` serves the masters' accesses; `where` names a code address;
    // `code` tells the code running now.
    DcacheCheck(uc_engine* uc, Board& board, MemoryBackend& memory, std::function<std::string(uint32_t)> where,
                std::function<uint32_t()> code);
    ~DcacheCheck() override;

    // A write to the system control space: CCR, cache maintenance, the MPU.
    void scs_written(uint32_t address, uint32_t value);

    // The bus masters' accesses, through the memory port.
    bool read(uint32_t address, void* data, unsigned size) override;
    bool write(uint32_t address, const void* data, unsigned size) override;

private:
    enum Attr : uint8_t { kNonCacheable, kWriteThrough, kWriteBack };
    enum Flag : uint8_t { kCoreDirty = 1, kMasterWritten = 2 };
    static constexpr int kSets = 128;  // 16 KB, 4 ways of 32-byte lines

    static void on_access(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);
    void enable(bool on);
    int line_of(uint32_t address) const;
    uint32_t address_of(int line) const;
    Attr attr(int line);
    Attr attr_at(uint32_t address) const;
    void mark(int line, uint8_t flags);
    void clear(int line, uint8_t flags);
    void core_access(uint32_t address, unsigned size, bool is_write);
    void master_access(uint32_t address, unsigned size, bool is_write, const char* master);
    // `format` takes the line's address, the master and the code's place.
    void report(const char* format, uint32_t line_address, const char* master, uint32_t code);

    uc_engine* uc_;
    Board& board_;
    MemoryBackend& memory_;
    std::function<std::string(uint32_t)> where_;
    std::function<uint32_t()> code_;
    bool enabled_ = false;
    std::vector<uc_hook> hooks_;
    std::vector<uint8_t> flags_;                // per line
    std::vector<const char*> writer_;           // per line: the master that wrote it last
    std::vector<uint8_t> attrs_;                // per line, while attrs_valid_
    bool attrs_valid_ = false;
    std::vector<int> marked_[kSets];            // lines with flags, by cache set
    std::set<std::pair<uint32_t, const char*>> reported_;  // (code, kind): each once
};

}  // namespace sim::emu
