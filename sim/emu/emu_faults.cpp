/*
 * Decodes each block of Thumb code once, the first time it runs. Instructions that can fault under
 * the current CCR and CPACR are recorded as sites and queued for a code hook of their own. The
 * caller stops the emulation whenever block() returns true. after_stop() then adds the queued
 * hooks and drops the translated code of those blocks, so the next run passes through the hooks.
 * Each hook reads the registers its check needs, before its instruction executes. On a fault it
 * keeps the fault, stops the emulation, and after_stop() hands the fault over once. A CCR or CPACR
 * write that changes the trap bits or the coprocessor access makes the next block() return true.
 * The following after_stop() then drops every hook, site and seen mark, and all translated code,
 * so decoding starts afresh.
 */
#include "emu_faults.h"

#include <algorithm>

#include "sim/core.h"

namespace sim::emu {

namespace {

constexpr uint32_t kCcrUnalignTrap = 1u << 3;
constexpr uint32_t kCcrDiv0Trap = 1u << 4;

int uc_register(uint8_t n)
{
    switch (n) {
    case 13: return UC_ARM_REG_SP;
    case 14: return UC_ARM_REG_LR;
    case 15: return UC_ARM_REG_PC;
    default: return UC_ARM_REG_R0 + n;
    }
}

}  // namespace

// One bit per flash halfword, in 64-bit words, plus one word for any remainder. For example, 2 MB
// of flash gives 1M bits, which is 16384 words + 1.
FaultChecks::FaultChecks(uc_engine* uc, uint32_t flash_base, uint32_t flash_size)
    : uc_(uc), flash_base_(flash_base), flash_size_(flash_size), flash_seen_(flash_size / 2 / 64 + 1, 0)
{
}

// regions_ is the array uc_mem_regions allocated in apply_settings(), or null if the settings
// never changed.
FaultChecks::~FaultChecks() { uc_free(regions_); }

// CP10 and CP11 each need access (privileged or full) for the FPU to run.
bool FaultChecks::active(const Check& c) const
{
    switch (c.kind) {
    case Check::Aligned: return true;
    case Check::Single: return (ccr_ & kCcrUnalignTrap) != 0;
    case Check::Divide: return (ccr_ & kCcrDiv0Trap) != 0;
    // Bit 2n is the low bit of coprocessor n's two-bit CPACR field; 0b01 and 0b11 grant access.
    // With 0x00F00000, CP10 gives (0xF00000 >> 20) & 1 = 1, so NOCP is not raised.
    case Check::Coprocessor: return ((cpacr_ >> (2 * c.coprocessor)) & 1) == 0;
    case Check::None: break;
    }
    return false;
}

bool FaultChecks::examine(uint32_t address, uint32_t size)
{
    // Unsigned subtraction makes addresses below flash_base wrap to large values, so one compare
    // checks both ends. Flash blocks are marked by their first halfword (block() tests that mark
    // before calling here); RAM blocks are looked at once per address.
    if (address - flash_base_ < flash_size_) {
        const uint32_t bit = (address - flash_base_) / 2;
        flash_seen_[bit / 64] |= uint64_t{1} << (bit % 64);
    } else if (!ram_seen_.insert(address).second) {
        return false;
    }
    // Two spare bytes let a wide instruction's second halfword be read at the block's end without
    // leaving the buffer.
    std::vector<uint8_t> code(size + 2);
    if (size == 0 || uc_mem_read(uc_, address, code.data(), size) != UC_ERR_OK) {
        return false;
    }
    bool found = false;
    for (uint32_t at = 0; at + 2 <= size;) {
        const uint16_t hw1 = static_cast<uint16_t>(code[at] | (code[at + 1] << 8));
        const bool wide = thumb_is_wide(hw1);
        const uint16_t hw2 = wide ? static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8)) : 0;
        const Site site{thumb_check(hw1, hw2), thumb_fpu_transfer(hw1, hw2)};
        const uint32_t pc = address + at;
        at += wide ? 4 : 2;
        // An FPU transfer is checked whether the FPU is on (alignment) or not (NOCP).
        const bool applies = active(site.check) || site.fpu_transfer.kind != Check::None;
        // A pc already recorded, for example from an overlapping block, keeps its one site and
        // hook.
        if (!applies || sites_.count(pc) != 0) {
            continue;
        }
        sites_.emplace(pc, site);
        to_hook_.push_back(pc);
        found = true;
    }
    // The block was translated before its hooks existed, so after_stop() must remove that
    // translation.
    if (found) {
        retranslate_.emplace_back(address, address + size);
    }
    return found;
}

void FaultChecks::scs_written(uint32_t address, uint32_t ccr, uint32_t cpacr)
{
    constexpr uint32_t kCcr = 0xE000ED14, kCpacr = 0xE000ED88;
    // Only the two trap bits of CCR matter; a CCR write that changes other bits leaves ccr_ as it
    // was.
    if ((address == kCcr || address == kCpacr) &&
        (((ccr ^ ccr_) & (kCcrUnalignTrap | kCcrDiv0Trap)) != 0 || cpacr != cpacr_)) {
        ccr_ = ccr;
        cpacr_ = cpacr;
        settings_changed_ = true;
    }
}

void FaultChecks::apply_settings()
{
    // The region list is fetched once, at the first settings change, and reused after that.
    if (regions_ == nullptr) {
        uc_mem_regions(uc_, &regions_, &region_count_);
    }
    for (uc_hook h : hooks_) {
        uc_hook_del(uc_, h);
    }
    hooks_.clear();
    sites_.clear();
    // Every block is looked at again under the new settings.
    std::fill(flash_seen_.begin(), flash_seen_.end(), 0);
    ram_seen_.clear();
    to_hook_.clear();
    retranslate_.clear();
    // Code translated under the old settings goes (a flush of the whole
    // translation cache would clear a gigabyte of the emulator's buffers).
    for (const uc_mem_region* r = regions_; r != regions_ + region_count_; ++r) {
        // r->end is inclusive, hence the + 1.
        uc_ctl_remove_cache(uc_, r->begin, r->end + 1);
    }
}

bool FaultChecks::after_stop(RaisedFault& fault)
{
    if (settings_changed_) {
        settings_changed_ = false;
        apply_settings();
    }
    for (uint32_t pc : to_hook_) {
        uc_hook h;
        // begin and end are both pc, so the hook fires only for that one instruction; hooks are
        // added only here, while the emulation is stopped.
        if (uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&FaultChecks::on_site), this, pc, pc) ==
            UC_ERR_OK) {
            hooks_.push_back(h);
        }
    }
    to_hook_.clear();
    // Code already translated without the hooks is translated again.
    for (const auto& [begin, end] : retranslate_) {
        uc_ctl_remove_cache(uc_, begin, end);
    }
    retranslate_.clear();
    if (!raised_) {
        return false;
    }
    // Cleared here so that each fault is handed over only once.
    raised_ = false;
    fault = fault_;
    return true;
}

bool FaultChecks::faults(uint32_t pc, const Check& c, RaisedFault& out) const
{
    auto reg = [this](uint8_t n) {
        uint32_t v = 0;
        uc_reg_read(uc_, uc_register(n), &v);
        return v;
    };
    out.pc = pc;
    out.exception = Core::kUsageFault;
    switch (c.kind) {
    case Check::Coprocessor:
        out.cfsr = Core::kCfsrNoCp;
        out.what = "floating-point instruction with CP10/CP11 off in CPACR (NOCP)";
        return true;
    case Check::Divide:
        out.cfsr = Core::kCfsrDivByZero;
        out.what = "division by zero with CCR.DIV_0_TRP set (DIVBYZERO)";
        // For this check, address holds the divisor's register number, not an address.
        out.address = c.rn;
        return reg(c.rn) == 0;
    case Check::Aligned:
    case Check::Single: {
        // The PC reads as the instruction's address plus 4, word-aligned
        // for a literal load.
        uint32_t a = c.rn == 15 ? ((pc + 4) & ~3u) : reg(c.rn);
        // A post-indexed access uses the base register as it stands; the offset is added only
        // afterwards.
        if (!c.post_indexed) {
            a += static_cast<uint32_t>(c.offset);
        }
        if (c.rm != Check::kNoRegister) {
            a += reg(c.rm) << c.shift;
        }
        out.cfsr = Core::kCfsrUnaligned;
        out.address = a;
        out.what = c.kind == Check::Aligned ? "unaligned access by an instruction that needs word alignment (UNALIGNED)"
                                            : "unaligned access with CCR.UNALIGN_TRP set (UNALIGNED)";
        // align is a power of two. With align 4 and a = 0x20000002, 2 & 3 is nonzero, so the
        // access faults.
        return (a & (c.align - 1u)) != 0;
    }
    case Check::None: break;
    }
    return false;
}

void FaultChecks::on_site(uc_engine* uc, uint64_t address, uint32_t, void* self)
{
    auto& f = *static_cast<FaultChecks*>(self);
    const auto it = f.sites_.find(static_cast<uint32_t>(address));
    // Once a fault is pending, later hooks reached before the stop take effect do nothing, so the
    // first fault is the one kept.
    if (it == f.sites_.end() || f.raised_) {
        return;
    }
    const Site& s = it->second;
    // An FPU load or store: NOCP while the FPU is off, else its alignment.
    const Check& c = (s.fpu_transfer.kind != Check::None && !f.active(s.check)) ? s.fpu_transfer : s.check;
    if (!f.active(c) || !f.faults(static_cast<uint32_t>(address), c, f.fault_)) {
        return;
    }
    f.raised_ = true;
    uc_emu_stop(uc);  // before the instruction runs: PC stays on it
}

}  // namespace sim::emu
