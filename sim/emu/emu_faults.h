// The faults a Cortex-M7 raises in an instruction that Unicorn 2.0.1 runs
// through: an unaligned LDRD/STRD, LDM/STM, LDREX/STREX or FPU load/store
// (always), an unaligned LDR/STR(H) while CCR.UNALIGN_TRP is set, a
// division by zero while CCR.DIV_0_TRP is set, an FPU instruction while
// CPACR denies CP10/CP11 (NOCP).
//
// Cost: each block of code is decoded once, the first time it runs; only
// the instructions that can fault under the current CCR and CPACR get a
// code hook of their own, which looks at a register or two before the
// instruction runs. Code without such instructions runs as fast as before.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "thumb_checks.h"

namespace sim::emu {

// A fault an instruction raised, before it ran: PC still points at it, as
// the chip stacks it for these synchronous faults.
struct RaisedFault {
    uint32_t pc = 0;
    int exception = 0;
    uint32_t cfsr = 0;
    uint32_t address = 0;  // the access that faulted, or the divisor register's number
    const char* what = "";
};

class FaultChecks {
public:
    FaultChecks(uc_engine* uc, uint32_t flash_base, uint32_t flash_size);
    ~FaultChecks();
    FaultChecks(const FaultChecks&) = delete;
    FaultChecks& operator=(const FaultChecks&) = delete;

    // The start of a block, each time it runs: true when the block holds
    // instructions to check that have no hook yet; the emulation must then
    // stop before the block and go on through after_stop().
    bool block(uint32_t address, uint32_t size)
    {
        if (settings_changed_) {
            return true;
        }
        if (address - flash_base_ < flash_size_) {
            const uint32_t bit = (address - flash_base_) / 2;
            if (flash_seen_[bit / 64] & (uint64_t{1} << (bit % 64))) {
                return false;
            }
        }
        return examine(address, size);
    }

    // A write to the system control space (CCR and CPACR change the checks).
    void scs_written(uint32_t address, uint32_t ccr, uint32_t cpacr);

    // After the emulation stopped: hooks what block() found; true when an
    // instruction raised a fault (the runner takes it).
    bool after_stop(RaisedFault& fault);

private:
    static void on_site(uc_engine* uc, uint64_t address, uint32_t size, void* self);
    bool examine(uint32_t address, uint32_t size);
    bool active(const Check& c) const;
    bool faults(uint32_t pc, const Check& c, RaisedFault& out) const;
    void apply_settings();

    struct Site {
        Check check;
        Check fpu_transfer;
    };

    uc_engine* uc_;
    uint32_t flash_base_;
    uint32_t flash_size_;
    std::vector<uint64_t> flash_seen_;  // blocks in flash already decoded, by halfword
    std::unordered_set<uint32_t> ram_seen_;
    std::unordered_map<uint32_t, Site> sites_;  // decoded instructions that may fault
    std::vector<uint32_t> to_hook_;
    std::vector<std::pair<uint32_t, uint32_t>> retranslate_;
    std::vector<uc_hook> hooks_;

    uc_mem_region* regions_ = nullptr;  // the memories code may run from
    uint32_t region_count_ = 0;
    uint32_t ccr_ = 0x200;
    uint32_t cpacr_ = 0;
    bool settings_changed_ = false;
    bool raised_ = false;
    RaisedFault fault_;
};

}  // namespace sim::emu
