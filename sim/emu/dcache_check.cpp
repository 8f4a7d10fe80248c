/*
 * Models the Cortex-M7 data cache closely enough to warn when the core and another bus master
 * disagree about cached RAM. Each 32-byte line of the cacheable SRAMs carries flags: the core
 * wrote a write-back line and has not cleaned it, or another master wrote it and the core has not
 * invalidated it. Core accesses arrive through an emulator memory hook, installed only while
 * CCR.DC is set. Other masters' accesses pass through read and write, which check them before
 * forwarding to the backend. SCS writes seen by scs_written switch the model on and off, clear
 * flags on maintenance operations, and mark the MPU-derived attributes stale.
 */
#include "dcache_check.h"

#include <cinttypes>
#include <cstdio>

#include "sim/core.h"

namespace sim::emu {

namespace {

constexpr uint32_t kLine = 32;
// The RAM behind the cache: AXI SRAM, the D2 SRAMs, SRAM4. (The TCMs are
// beside it, never cached.)
struct Area {
    uint32_t base, size;
};
constexpr Area kAreas[] = {{0x24000000, 512u << 10}, {0x30000000, 288u << 10}, {0x38000000, 64u << 10}};
constexpr uint32_t kFirstLine[] = {0, (512u << 10) / kLine, ((512u + 288u) << 10) / kLine};
constexpr uint32_t kLines = ((512u + 288u + 64u) << 10) / kLine;

constexpr uint32_t kCcr = 0xE000ED14, kCcrDc = 1u << 16;
constexpr uint32_t kMpuFirst = 0xE000ED94, kMpuLast = 0xE000EDB8;
// The first of each pair names its line by address, the second by set and way; scs_written tells
// them apart by register.
constexpr uint32_t kDcimvac = 0xE000EF5C, kDcisw = 0xE000EF60, kDccmvac = 0xE000EF68, kDccsw = 0xE000EF6C,
                   kDccimvac = 0xE000EF70, kDccisw = 0xE000EF74;

}  // namespace

DcacheCheck::DcacheCheck(uc_engine* uc, Board& board, MemoryBackend& memory,
                         std::function<std::string(uint32_t)> where, std::function<uint32_t()> code)
    : uc_(uc), board_(board), memory_(memory), where_(std::move(where)), code_(std::move(code))
{
}

// Disabling deletes the hooks, so the engine keeps no callback into a destroyed object.
DcacheCheck::~DcacheCheck() { enable(false); }

int DcacheCheck::line_of(uint32_t address) const
{
    for (int i = 0; i < 3; ++i) {
        // The subtraction is unsigned. An address below base wraps to a huge value, so one compare
        // checks both ends.
        if (address - kAreas[i].base < kAreas[i].size) {
            return static_cast<int>(kFirstLine[i] + (address - kAreas[i].base) / kLine);
        }
    }
    // Addresses outside the three areas, such as the TCMs, give -1, and every caller skips them.
    return -1;
}

uint32_t DcacheCheck::address_of(int line) const
{
    const auto l = static_cast<uint32_t>(line);
    const int i = l >= kFirstLine[2] ? 2 : l >= kFirstLine[1] ? 1 : 0;
    return kAreas[i].base + (l - kFirstLine[i]) * kLine;
}

// The memory type the core gives an address: the highest-numbered enabled
// MPU region holding it (subregions included), else the default map, which
// makes all of this RAM write-back cacheable. Shareable normal memory is not
// cached by the Cortex-M7 (CACR.SIWT clear).
DcacheCheck::Attr DcacheCheck::attr_at(uint32_t address) const
{
    const Core& core = board_.core();
    if ((core.mpu_ctrl() & 1u) != 0) {
        for (int r = 15; r >= 0; --r) {
            const uint32_t rasr = core.mpu_rasr(r);
            if ((rasr & 1u) == 0) {
                continue;
            }
            // The SIZE field (bits 1 to 5) encodes 2^(SIZE+1) bytes: SIZE 17 is 256 KB. It is kept
            // in 64 bits because SIZE 31 means 4 GB.
            const unsigned bits = ((rasr >> 1) & 31u) + 1u;
            const uint64_t size = uint64_t{1} << bits;
            const uint32_t base = core.mpu_rbar(r) & ~static_cast<uint32_t>(size - 1);
            if (address - base >= size) {
                continue;
            }
            // SRD (bits 8 to 15) disables eighths of the region. For a 256 KB region, base +
            // 0x9000 lies in eighth 0x9000 / 0x8000 = 1, which is tested by bit 9.
            if (bits >= 8 && ((rasr >> 8) & (1u << ((address - base) / (size / 8)))) != 0) {
                continue;  // a disabled subregion: a lower region or the default map decides
            }
            const unsigned tex = (rasr >> 19) & 7u;
            const bool s = (rasr >> 18) & 1u, c = (rasr >> 17) & 1u, b = (rasr >> 16) & 1u;
            Attr a = kNonCacheable;
            if (tex == 0 && c) {
                a = b ? kWriteBack : kWriteThrough;
            } else if (tex == 1 && c && b) {
                a = kWriteBack;
            } else if (tex >= 4) {
                static constexpr Attr kInner[4] = {kNonCacheable, kWriteBack, kWriteThrough, kWriteBack};
                // For TEX 1xx, the inner policy comes from C and B: 00 non-cacheable, 01
                // write-back, 10 write-through, 11 write-back.
                a = kInner[(c ? 2 : 0) + (b ? 1 : 0)];
            }
            return s ? kNonCacheable : a;
        }
    }
    return kWriteBack;
}

DcacheCheck::Attr DcacheCheck::attr(int line)
{
    // The table is rebuilt in full (27648 lookups) on first use after any MPU write.
    if (!attrs_valid_) {
        attrs_.resize(kLines);
        for (uint32_t l = 0; l < kLines; ++l) {
            attrs_[l] = attr_at(address_of(static_cast<int>(l)));
        }
        attrs_valid_ = true;
    }
    return static_cast<Attr>(attrs_[static_cast<size_t>(line)]);
}

void DcacheCheck::mark(int line, uint8_t flags)
{
    uint8_t& f = flags_[static_cast<size_t>(line)];
    if (f == 0) {
        // A line joins its set's list when it goes from no flags to some, so set/way operations
        // need not scan all lines.
        marked_[(address_of(line) / kLine) % kSets].push_back(line);
    }
    f |= flags;
}

void DcacheCheck::clear(int line, uint8_t flags) { flags_[static_cast<size_t>(line)] &= static_cast<uint8_t>(~flags); }

void DcacheCheck::enable(bool on)
{
    if (on == enabled_) {
        return;
    }
    enabled_ = on;
    // A cache switched on starts empty (the images invalidate it first);
    // one switched off no longer stands between the core and memory.
    flags_.assign(on ? kLines : 0, 0);
    writer_.assign(on ? kLines : 0, nullptr);
    for (auto& set : marked_) {
        set.clear();
    }
    if (on) {
        uc_hook h;
        // One hook spans AXI SRAM through SRAM4, gaps included; line_of drops addresses in the
        // gaps.
        const uint64_t first = kAreas[0].base, last = kAreas[2].base + kAreas[2].size - 1;
        if (uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&DcacheCheck::on_access),
                        this, first, last) == UC_ERR_OK) {
            hooks_.push_back(h);
        }
    } else {
        for (uc_hook h : hooks_) {
            uc_hook_del(uc_, h);
        }
        hooks_.clear();
    }
}

void DcacheCheck::scs_written(uint32_t address, uint32_t value)
{
    if (address == kCcr) {
        // The written value is not used; the core's CCR after the write decides.
        enable((board_.core().ccr() & kCcrDc) != 0);
        return;
    }
    if (address >= kMpuFirst && address <= kMpuLast) {
        attrs_valid_ = false;
        return;
    }
    if (!enabled_) {
        return;
    }
    uint8_t drop = 0;
    switch (address) {
    case kDcimvac:
    case kDcisw: drop = kCoreDirty | kMasterWritten; break;  // dirty bytes are discarded too
    case kDccmvac:
    case kDccsw: drop = kCoreDirty; break;
    case kDccimvac:
    case kDccisw: drop = kCoreDirty | kMasterWritten; break;
    default: return;
    }
    // These are by-address operations, so the value is an address and reaches at most one line.
    if (address == kDcimvac || address == kDccmvac || address == kDccimvac) {
        const int line = line_of(value);
        if (line >= 0) {
            clear(line, drop);
        }
        return;
    }
    // By set and way: whichever line of the set the way holds. The walks
    // cover every way of a set, so every line of the set is taken.
    std::vector<int>& set = marked_[(value >> 5) & (kSets - 1)];
    // A clean drops only kCoreDirty, so a line a master wrote keeps its flag and stays listed.
    std::vector<int> kept;
    for (int line : set) {
        clear(line, drop);
        if (flags_[static_cast<size_t>(line)] != 0) {
            kept.push_back(line);
        }
    }
    set.swap(kept);
}

void DcacheCheck::report(const char* format, uint32_t line_address, const char* master, uint32_t code)
{
    // The key is code plus format pointer, so one code address can warn once per kind. After 16
    // distinct places, nothing more is reported.
    if (reported_.size() >= 16 || !reported_.insert({code, format}).second) {
        return;  // each place once, and a bounded number of places
    }
    char text[256];
    // Each format takes the same three arguments; the master format reorders them by position.
    std::snprintf(text, sizeof text, format, line_address, master, where_(code).c_str());
    board_.warn("%s", text);
}

void DcacheCheck::core_access(uint32_t address, unsigned size, bool is_write)
{
    for (uint32_t a = address & ~(kLine - 1); a < address + size; a += kLine) {
        const int line = line_of(a);
        if (line < 0 || attr(line) == kNonCacheable) {
            continue;
        }
        const uint8_t f = flags_[static_cast<size_t>(line)];
        if (is_write) {
            // Write-through lines already reach memory, so they never become dirty.
            if (attr(line) == kWriteBack) {
                mark(line, kCoreDirty);
            }
        } else if (f & kMasterWritten) {
            report("data cache: the core read the line at 0x%08" PRIX32 ", which %s wrote, without invalidating it "
                   "(the chip may read what its cache held); code at %s",
                   a, writer_[static_cast<size_t>(line)], code_());
            // The flag is dropped after reporting, so later reads of the line stay quiet until a
            // master writes it again.
            clear(line, kMasterWritten);
        }
    }
}

void DcacheCheck::master_access(uint32_t address, unsigned size, bool is_write, const char* master)
{
    for (uint32_t a = address & ~(kLine - 1); a < address + size; a += kLine) {
        const int line = line_of(a);
        if (line < 0 || attr(line) == kNonCacheable) {
            continue;
        }
        if (is_write) {
            mark(line, kMasterWritten);
            writer_[static_cast<size_t>(line)] = master;
        } else if (flags_[static_cast<size_t>(line)] & kCoreDirty) {
            report("data cache: %2$s read the line at 0x%1$08" PRIX32 ", which the core wrote and has not cleaned "
                   "(on the chip it reads stale memory); code at %3$s",
                   a, master, code_());
            clear(line, kCoreDirty);
        }
    }
}

void DcacheCheck::on_access(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self)
{
    static_cast<DcacheCheck*>(self)->core_access(static_cast<uint32_t>(address), static_cast<unsigned>(size),
                                                 type == UC_MEM_WRITE);
}

bool DcacheCheck::read(uint32_t address, void* data, unsigned size)
{
    const char* master = memory_master();
    if (enabled_ && master != nullptr) {
        master_access(address, size, false, master);
    }
    // The check never blocks the access: the backend is called whatever it finds.
    return memory_.read(address, data, size);
}

bool DcacheCheck::write(uint32_t address, const void* data, unsigned size)
{
    const char* master = memory_master();
    if (enabled_ && master != nullptr) {
        master_access(address, size, true, master);
    }
    return memory_.write(address, data, size);
}

}  // namespace sim::emu
