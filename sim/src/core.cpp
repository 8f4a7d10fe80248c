#include "sim/core.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "vectors.h"
#include "sim/board.h"

namespace sim {

namespace {
// Offsets within the system control space (base 0xE000E000).
constexpr uint32_t kSysTickRegs = 0x010;
constexpr uint32_t kIser = 0x100;
constexpr uint32_t kIcer = 0x180;
constexpr uint32_t kIspr = 0x200;
constexpr uint32_t kIcpr = 0x280;
constexpr uint32_t kIabr = 0x300;
constexpr uint32_t kIp = 0x400;
constexpr uint32_t kScb = 0xD00;
constexpr uint32_t kMpu = 0xD90;
constexpr uint32_t kStir = 0xF00;
constexpr uint32_t kCacheOps = 0xF50;

constexpr uint32_t kCtrlEnable = 1u << 0;
constexpr uint32_t kCtrlTickInt = 1u << 1;
constexpr uint32_t kCtrlClkSource = 1u << 2;
constexpr uint32_t kCtrlCountFlag = 1u << 16;
}  // namespace

SIM_OPTION("hold-irq", "IRQ@START+SPAN",
           "do not take device interrupt IRQ from START for SPAN although it is pending, e.g. 0@1.5s+20ms");

Core::Core(Board& board, const Block& block) : Peripheral(board), st_timer_(board.sched(), [this] { systick_wrap(); })
{
    board.bus().map(block, *this);
    schedule_holds();
}

// Spans are in virtual time, so one that a reset interrupts goes on holding
// the interrupt off in the next boot.
void Core::schedule_holds()
{
    for (const CoreSettings::Hold& held : board_.settings().core.held_irqs) {
        Hold h{};
        h.from = held.span.from;
        h.until = held.span.until;
        if (h.until <= board_.now()) {
            continue;
        }
        h.exception = kFirstIrq + held.irq;
        holds_.push_back(h);
        hold_ends_.push_back(std::make_unique<Timer>(board_.sched(), [this] { board_.cpu().note_activity(); }));
        hold_ends_.back()->at(h.until);
    }
}

bool Core::held(int e) const
{
    const Time now = board_.now();
    for (const Hold& h : holds_) {
        if (h.exception == e && now >= h.from && now < h.until) {
            return true;
        }
    }
    return false;
}

int Core::priority_of(int e) const
{
    if (e == kNmi) {
        return -2;
    }
    if (e == kHardFault) {
        return -1;
    }
    if (e < kFirstIrq) {
        return e >= 4 ? shpr_[e - 4] : 0;
    }
    return ip_[e - kFirstIrq];
}

int Core::group_priority(int priority) const
{
    if (priority < 0) {
        return priority;
    }
    const int sub_bits = static_cast<int>(aircr_prigroup_) + 1;
    return priority & ~((1 << sub_bits) - 1) & 0xFF;
}

int Core::execution_priority(bool with_primask, bool with_basepri) const
{
    int p = 256;
    if (!active_stack_.empty()) {
        p = active_stack_.back();
    }
    if (with_basepri && basepri_ != 0 && group_priority(basepri_) < p) {
        p = group_priority(basepri_);
    }
    if (with_primask && primask_ && p > 0) {
        p = 0;
    }
    if (faultmask_ && p > -1) {
        p = -1;
    }
    return p;
}

void Core::set_pending(int e, bool on)
{
    if (pending_[e] != on) {
        pending_[e] = on;
        pending_count_ += on ? 1 : -1;
    }
}

int Core::best_pending() const
{
    if (pending_count_ == 0) {
        return -1;
    }
    int best = -1;
    int best_prio = INT_MAX;
    // Only the pending exceptions are visited, in number order.
    for (size_t i = pending_._Find_first(); i < pending_.size(); i = pending_._Find_next(i)) {
        const int e = static_cast<int>(i);
        if ((e >= kFirstIrq && !enabled_[e]) || (!holds_.empty() && held(e))) {
            continue;
        }
        const int p = priority_of(e);
        if (p < best_prio) {  // equal priority: the lower number wins
            best = e;
            best_prio = p;
        }
    }
    return best;
}

bool Core::can_take_interrupt() const
{
    const int e = best_pending();
    return e >= 0 && group_priority(priority_of(e)) < execution_priority();
}

bool Core::wakes_from_sleep() const
{
    const int e = best_pending();
    return e >= 0 && group_priority(priority_of(e)) < execution_priority(false, true);
}

bool Core::held_by_mask() const
{
    const int e = best_pending();
    if (e < 0) {
        return false;
    }
    const int p = group_priority(priority_of(e));
    return p < execution_priority(false, false) && p >= execution_priority();
}

bool Core::raise_fault(int exception, uint32_t cfsr, uint32_t address)
{
    cfsr_ |= cfsr;
    if (cfsr & (kCfsrBfarValid | (1u << 7))) {
        fault_address_ = address;
    }
    constexpr uint32_t kShcsrEnable[] = {1u << 16, 1u << 17, 1u << 18};  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
    const int now = execution_priority();
    if (exception >= kMemManage && exception <= kUsageFault && (shcsr_ & kShcsrEnable[exception - kMemManage]) &&
        group_priority(priority_of(exception)) < now) {
        pend(exception);
        return true;
    }
    if (now <= -1) {
        return false;
    }
    if (exception != kHardFault) {
        hfsr_ |= kHfsrForced;
    }
    pend(kHardFault);
    return true;
}

void Core::take_interrupts()
{
    while (pending_count_ != 0) {
        const int e = best_pending();
        if (e < 0 || group_priority(priority_of(e)) >= execution_priority()) {
            return;
        }
        enter(e);
    }
}

void Core::enter(int e)
{
    set_pending(e, false);
    active_[e] = true;
    active_stack_.push_back(group_priority(priority_of(e)));
    board_.cpu().note_activity();
    if (entry_ != nullptr) {
        entry_->enter(e);
        return;
    }
    VectorHandler handler = __Vectors.handlers[e - 1];
    if (handler == nullptr) {
        // A reserved vector reads as address 0: the core faults on it.
        handler = __Vectors.handlers[kHardFault - 1];
    }
    handler();
    exception_returned(e);
}

void Core::exception_returned(int e)
{
    active_stack_.pop_back();
    active_[e] = false;
    board_.cpu().note_activity();
    if (e >= kFirstIrq && line_[e]) {
        set_pending(e, true);
    }
}

void Core::set_irq_line(int irq, bool level)
{
    const int e = kFirstIrq + irq;
    line_[e] = level;
    if (level && !active_[e]) {
        set_pending(e, true);
    }
}

void Core::force_irq(int irq)
{
    enabled_[kFirstIrq + irq] = true;
    set_pending(kFirstIrq + irq, true);
}

// ---- SysTick ---------------------------------------------------------------------

uint32_t Core::systick_hz() const
{
    const uint32_t core = board_.rcc().core_hz();
    return (st_ctrl_ & kCtrlClkSource) ? core : core / 8;
}

uint32_t Core::systick_value() const
{
    if (!(st_ctrl_ & kCtrlEnable) || st_hz_ == 0) {
        return 0;
    }
    const Time now = board_.now();
    if (now < st_origin_) {
        return 0;  // cleared, the reload happens at the next count
    }
    const uint64_t cycles = time_to_cycles(now - st_origin_, st_hz_);
    return st_load_ - static_cast<uint32_t>(cycles % (uint64_t{st_load_} + 1));
}

// Restarts the count so that the counter holds `from_value` now.
void Core::systick_restart(uint32_t from_value)
{
    st_timer_.cancel();
    st_hz_ = systick_hz();
    if (!(st_ctrl_ & kCtrlEnable) || st_hz_ == 0) {
        return;
    }
    if (from_value == 0) {
        st_origin_ = board_.now() + cycles_to_time(1, st_hz_);  // next count reloads
    } else {
        st_origin_ = board_.now() - cycles_to_time(st_load_ - from_value, st_hz_);
    }
    st_wraps_ = 0;
    st_timer_.at(st_origin_ + cycles_to_time(st_load_, st_hz_));
}

void Core::systick_wrap()
{
    st_countflag_ = true;
    if (st_ctrl_ & kCtrlTickInt) {
        pend(kSysTick);
    }
    ++st_wraps_;
    if (st_load_ == 0) {
        return;  // a reload of 0 stops the counter at its next wrap
    }
    const uint64_t period = uint64_t{st_load_} + 1;
    st_timer_.at(st_origin_ + cycles_to_time(st_wraps_ * period + st_load_, st_hz_));
}

void Core::on_core_clock_change()
{
    if ((st_ctrl_ & kCtrlEnable) && systick_hz() != st_hz_) {
        systick_restart(systick_value());
    }
}

// ---- Registers -------------------------------------------------------------------

uint32_t Core::read(uint32_t offset, unsigned size)
{
    if (offset >= kIp && offset < kIp + 150) {
        const uint32_t i = offset - kIp;
        uint32_t v = 0;
        for (unsigned b = 0; b < size && i + b < 150; ++b) {
            v |= uint32_t{ip_[i + b]} << (8 * b);
        }
        return v;
    }
    if (offset >= kScb + 0x18 && offset < kScb + 0x24) {
        const uint32_t i = offset - (kScb + 0x18);
        uint32_t v = 0;
        for (unsigned b = 0; b < size && i + b < 12; ++b) {
            v |= uint32_t{shpr_[i + b]} << (8 * b);
        }
        return v;
    }
    auto bits32 = [&](uint32_t base, const std::bitset<kExceptions>& set) {
        const uint32_t word = (offset - base) / 4;
        uint32_t v = 0;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint32_t e = kFirstIrq + word * 32 + b;
            if (e < kExceptions && set[e]) {
                v |= 1u << b;
            }
        }
        return v;
    };
    if (offset >= kIser && offset < kIser + 0x20) return bits32(kIser, enabled_);
    if (offset >= kIcer && offset < kIcer + 0x20) return bits32(kIcer, enabled_);
    if (offset >= kIspr && offset < kIspr + 0x20) return bits32(kIspr, pending_);
    if (offset >= kIcpr && offset < kIcpr + 0x20) return bits32(kIcpr, pending_);
    if (offset >= kIabr && offset < kIabr + 0x20) return bits32(kIabr, active_);
    if (offset >= kMpu + 0x0C && offset < kMpu + 0x2C) {
        const bool rbar = ((offset - kMpu - 0x0C) / 4) % 2 == 0;
        return rbar ? (mpu_rbar_[mpu_rnr_ & 15] | (mpu_rnr_ & 15)) : mpu_rasr_[mpu_rnr_ & 15];
    }
    switch (offset) {
    case kSysTickRegs + 0x0: {
        const uint32_t v = st_ctrl_ | (st_countflag_ ? kCtrlCountFlag : 0);
        st_countflag_ = false;
        return v;
    }
    case kSysTickRegs + 0x4: return st_load_;
    case kSysTickRegs + 0x8: return systick_value();
    case kSysTickRegs + 0xC: return 0;
    case kScb + 0x00: return 0x411FC270;  // Cortex-M7 r1p0
    case kScb + 0x04: return 0;
    case kScb + 0x08: return vtor_;
    case kScb + 0x0C: return 0xFA050000 | (aircr_prigroup_ << 8);
    case kScb + 0x10: return scr_;
    case kScb + 0x14: return ccr_;
    case kScb + 0x24: return shcsr_;
    case kScb + 0x28: return cfsr_;
    case kScb + 0x29: return cfsr_ >> 8;
    case kScb + 0x2A: return cfsr_ >> 16;
    case kScb + 0x2C: return hfsr_;
    case kScb + 0x34:
    case kScb + 0x38: return fault_address_;
    case kScb + 0x30:
    case kScb + 0x3C: return 0;
    case kScb + 0x78: return 0x09000003;  // CLIDR: L1 instruction and data caches
    case kScb + 0x7C: return 0x8303C003;  // CTR: 32-byte lines
    case kScb + 0x80:
        // 16 KB each: data 4 ways x 128 sets, instruction 2 ways x 256 sets
        return (csselr_ & 1) ? ((255u << 13) | (1u << 3) | 1u) : ((127u << 13) | (3u << 3) | 1u);
    case kScb + 0x84: return csselr_;
    case kScb + 0x88: return cpacr_;
    case kMpu + 0x00: return 16u << 8;
    case kMpu + 0x04: return mpu_ctrl_;
    case kMpu + 0x08: return mpu_rnr_;
    default:
        unknown(offset, false);
        return 0;
    }
}

void Core::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset >= kIp && offset < kIp + 150) {
        const uint32_t i = offset - kIp;
        for (unsigned b = 0; b < size && i + b < 150; ++b) {
            ip_[i + b] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);  // 4 bits implemented
        }
        return;
    }
    if (offset >= kScb + 0x18 && offset < kScb + 0x24) {
        const uint32_t i = offset - (kScb + 0x18);
        for (unsigned b = 0; b < size && i + b < 12; ++b) {
            shpr_[i + b] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);
        }
        return;
    }
    auto each_bit = [&](uint32_t base, auto&& apply) {
        const uint32_t word = (offset - base) / 4;
        for (uint32_t b = 0; b < 32; ++b) {
            const uint32_t e = kFirstIrq + word * 32 + b;
            if ((value & (1u << b)) && e < kExceptions) {
                apply(static_cast<int>(e));
            }
        }
    };
    if (offset >= kIser && offset < kIser + 0x20) {
        each_bit(kIser, [this](int e) { enabled_[e] = true; });
        return;
    }
    if (offset >= kIcer && offset < kIcer + 0x20) {
        each_bit(kIcer, [this](int e) { enabled_[e] = false; });
        return;
    }
    if (offset >= kIspr && offset < kIspr + 0x20) {
        each_bit(kIspr, [this](int e) { set_pending(e, true); });
        return;
    }
    if (offset >= kIcpr && offset < kIcpr + 0x20) {
        each_bit(kIcpr, [this](int e) { set_pending(e, false); });
        return;
    }
    if (offset >= kMpu + 0x0C && offset < kMpu + 0x2C) {
        const bool rbar = ((offset - kMpu - 0x0C) / 4) % 2 == 0;
        if (rbar) {
            if (value & 0x10) {
                mpu_rnr_ = value & 15;  // VALID: the region number comes with the address
            }
            mpu_rbar_[mpu_rnr_ & 15] = value & ~0x1Fu;
        } else {
            mpu_rasr_[mpu_rnr_ & 15] = value;
        }
        return;
    }
    if (offset >= kCacheOps && offset <= kCacheOps + 0x28) {
        return;  // the virtual board has no caches to maintain
    }
    switch (offset) {
    case kSysTickRegs + 0x0: {
        const bool was_enabled = st_ctrl_ & kCtrlEnable;
        const uint32_t current = systick_value();
        st_ctrl_ = value & (kCtrlEnable | kCtrlTickInt | kCtrlClkSource);
        if (!(st_ctrl_ & kCtrlEnable)) {
            st_timer_.cancel();
        } else if (!was_enabled || systick_hz() != st_hz_) {
            systick_restart(was_enabled ? current : 0);
        }
        return;
    }
    case kSysTickRegs + 0x4: st_load_ = value & 0xFFFFFF; return;
    case kSysTickRegs + 0x8:
        st_countflag_ = false;
        systick_restart(0);
        return;
    case kScb + 0x04:
        if (value & (1u << 26)) pend(kSysTick);
        if (value & (1u << 25)) set_pending(kSysTick, false);
        if (value & (1u << 28)) pend(14);
        if (value & (1u << 27)) set_pending(14, false);
        if (value & (1u << 31)) pend(kNmi);
        return;
    case kScb + 0x08: vtor_ = value & ~0x7Fu; return;
    case kScb + 0x0C:
        if ((value >> 16) != 0x05FA) {
            board_.warn("SCB: AIRCR written without its key");
            return;
        }
        aircr_prigroup_ = (value >> 8) & 7;
        if (value & (1u << 2)) {
            board_.request_reset(1u << 24, "software reset request");
        }
        return;
    case kScb + 0x10: scr_ = value; return;
    case kScb + 0x14: ccr_ = value; return;
    case kScb + 0x24: shcsr_ = value; return;
    // Fault status: write 1 to clear, by byte (MMFSR, BFSR) or halfword (UFSR) too.
    case kScb + 0x28:
    case kScb + 0x29:
    case kScb + 0x2A: cfsr_ &= ~(value << (8 * (offset - (kScb + 0x28)))); return;
    case kScb + 0x2C: hfsr_ &= ~value; return;
    case kScb + 0x34:
    case kScb + 0x38: fault_address_ = value; return;
    case kScb + 0x84: csselr_ = value; return;
    case kScb + 0x88: cpacr_ = value; return;
    case kMpu + 0x04: mpu_ctrl_ = value & 7; return;
    case kMpu + 0x08: mpu_rnr_ = value & 0xFF; return;
    case kStir: set_pending(kFirstIrq + static_cast<int>(value & 0x1FF), true); return;
    default: unknown(offset, true); return;
    }
}

}  // namespace sim
