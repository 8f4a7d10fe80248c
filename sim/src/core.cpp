/*
 * Models the Cortex-M7 system control space for handlers that run as host functions. It covers the
 * NVIC enable, pending and active bits with their priorities, the control block's fault status,
 * SysTick, MPU register storage, and cache operations that do nothing. Devices pend interrupts
 * through set_irq_line, firmware through register writes, and faults through raise_fault.
 * take_interrupts then enters the best pending exception for as long as it outranks the execution
 * priority. enter either hands it to entry_ or calls the handler from __Vectors and returns
 * through exception_returned. active_stack_ holds the group priority of each exception entered and
 * not yet returned. SysTick is worked out from virtual time since st_origin_, with a Timer for
 * each wrap.
 */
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

// SysTick
constexpr uint32_t SYST_CSR = kSysTickRegs + 0x0, SYST_RVR = kSysTickRegs + 0x4, SYST_CVR = kSysTickRegs + 0x8;
constexpr uint32_t SYST_CALIB = kSysTickRegs + 0xC;
constexpr Field ENABLE{"ENABLE", 0, 1}, TICKINT{"TICKINT", 1, 1}, CLKSOURCE{"CLKSOURCE", 2, 1};
constexpr Field COUNTFLAG{"COUNTFLAG", 16, 1};
constexpr Field kSystCsrFields[] = {ENABLE, TICKINT, CLKSOURCE, COUNTFLAG};
constexpr uint32_t kCtrlEnable = ENABLE.mask();
constexpr uint32_t kCtrlTickInt = TICKINT.mask();
constexpr uint32_t kCtrlClkSource = CLKSOURCE.mask();
constexpr uint32_t kCtrlCountFlag = COUNTFLAG.mask();
// System control block
constexpr uint32_t CPUID = kScb + 0x00, ICSR = kScb + 0x04, VTOR = kScb + 0x08, AIRCR = kScb + 0x0C;
constexpr uint32_t SCR = kScb + 0x10, CCR = kScb + 0x14, SHPR1 = kScb + 0x18, SHCSR = kScb + 0x24;
constexpr uint32_t CFSR = kScb + 0x28, HFSR = kScb + 0x2C, DFSR = kScb + 0x30, MMFAR = kScb + 0x34;
constexpr uint32_t BFAR = kScb + 0x38, AFSR = kScb + 0x3C, CLIDR = kScb + 0x78, CTR = kScb + 0x7C;
constexpr uint32_t CCSIDR = kScb + 0x80, CSSELR = kScb + 0x84, CPACR = kScb + 0x88;
// ICSR: set and clear pending of SysTick, PendSV and NMI
constexpr Field PENDSTCLR{"PENDSTCLR", 25, 1}, PENDSTSET{"PENDSTSET", 26, 1}, PENDSVCLR{"PENDSVCLR", 27, 1};
constexpr Field PENDSVSET{"PENDSVSET", 28, 1}, NMIPENDSET{"NMIPENDSET", 31, 1};
constexpr Field kIcsrFields[] = {PENDSTCLR, PENDSTSET, PENDSVCLR, PENDSVSET, NMIPENDSET};
// AIRCR
constexpr Field SYSRESETREQ{"SYSRESETREQ", 2, 1}, PRIGROUP{"PRIGROUP", 8, 3}, VECTKEY{"VECTKEY", 16, 16};
constexpr Field kAircrFields[] = {SYSRESETREQ, PRIGROUP, VECTKEY};
// Memory protection unit; RBAR and RASR come again at three alias pairs.
constexpr uint32_t MPU_TYPE = kMpu + 0x00, MPU_CTRL = kMpu + 0x04, MPU_RNR = kMpu + 0x08, MPU_RBAR = kMpu + 0x0C;
constexpr Field REGION{"REGION", 0, 4}, VALID{"VALID", 4, 1};
constexpr Field kRbarFields[] = {REGION, VALID};
// Cache maintenance by address and by set/way: write-only operations.
constexpr uint32_t ICIALLU = kCacheOps + 0x00, ICIMVAU = kCacheOps + 0x08, DCIMVAC = kCacheOps + 0x0C;
constexpr uint32_t DCISW = kCacheOps + 0x10, DCCMVAU = kCacheOps + 0x14, DCCMVAC = kCacheOps + 0x18;
constexpr uint32_t DCCSW = kCacheOps + 0x1C, DCCIMVAC = kCacheOps + 0x20, DCCISW = kCacheOps + 0x24;
constexpr uint32_t BPIALL = kCacheOps + 0x28;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly, W1C = Access::Clear1;
}  // namespace

SIM_OPTION("hold-irq", "IRQ@START+SPAN",
           "do not take device interrupt IRQ from START for SPAN although it is pending, e.g. 0@1.5s+20ms");

// Holds come from the settings once per boot, at construction.
Core::Core(Board& board, const Block& block) : Peripheral(board), st_timer_(board.sched(), [this] { systick_wrap(); })
{
    board.bus().map(block, *this);
    schedule_holds();
}

// Spans are in virtual time, so one that a reset interrupts goes on holding
// the interrupt off in the next boot.
void Core::schedule_holds()
{
    // A span already over is skipped. A Timer at its end tells the CPU of activity, so an
    // interrupt left pending under the hold is looked at again.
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
        // A span holds from its start up to, but not including, its end.
        if (h.exception == e && now >= h.from && now < h.until) {
            return true;
        }
    }
    return false;
}

int Core::priority_of(int e) const
{
    // NMI and HardFault have fixed priorities below 0, the highest settable value, so they outrank
    // every configurable one. System handlers from 4 up read shpr_, so exception 15 reads
    // shpr_[11].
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
    // PRIGROUP n leaves n+1 low bits to the subpriority, which does not count for preemption:
    // PRIGROUP 4 and priority 0x50 give 0x50 & ~0x1F = 0x40. Negative fixed priorities pass
    // through unchanged.
    const int sub_bits = static_cast<int>(aircr_prigroup_) + 1;
    return priority & ~((1 << sub_bits) - 1) & 0xFF;
}

int Core::execution_priority(bool with_primask, bool with_basepri) const
{
    // 256 ranks below every settable priority; it is the level when nothing is active.
    int p = 256;
    if (!active_stack_.empty()) {
        p = active_stack_.back();
    }
    // Callers can leave out BASEPRI or PRIMASK to ask what would be taken without them. A BASEPRI
    // of 0 masks nothing.
    if (with_basepri && basepri_ != 0 && group_priority(basepri_) < p) {
        p = group_priority(basepri_);
    }
    // PRIMASK raises the level to 0 and FAULTMASK to -1; neither lowers a level that is already
    // higher.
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
    // pending_count_ follows every change, so best_pending and take_interrupts can stop early.
    // Setting a bit that is already set counts nothing.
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
        // A device interrupt counts only when it is enabled; exceptions below kFirstIrq have no
        // enable bit here. Held interrupts stay pending but are passed over.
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
    // Strictly less: an exception with the same group priority as the running one does not preempt
    // it, whatever its subpriority.
    return e >= 0 && group_priority(priority_of(e)) < execution_priority();
}

bool Core::wakes_from_sleep() const
{
    const int e = best_pending();
    // PRIMASK is left out: an exception it masks still counts here, though take_interrupts would
    // not enter it.
    return e >= 0 && group_priority(priority_of(e)) < execution_priority(false, true);
}

bool Core::held_by_mask() const
{
    const int e = best_pending();
    if (e < 0) {
        return false;
    }
    const int p = group_priority(priority_of(e));
    // True when only PRIMASK or BASEPRI keep the best pending exception out: it outranks the bare
    // execution priority but not the masked one.
    return p < execution_priority(false, false) && p >= execution_priority();
}

bool Core::raise_fault(int exception, uint32_t cfsr, uint32_t address)
{
    cfsr_ |= cfsr;
    // The address goes into fault_address_ only when cfsr carries kCfsrBfarValid or bit 7.
    if (cfsr & (kCfsrBfarValid | (1u << 7))) {
        fault_address_ = address;
    }
    constexpr uint32_t kShcsrEnable[] = {1u << 16, 1u << 17, 1u << 18};  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
    const int now = execution_priority();
    // MemManage, BusFault or UsageFault is taken as itself only when SHCSR enables it and it
    // outranks the running level. Otherwise it escalates to HardFault and HFSR gets kHfsrForced.
    // At a level of -1 or above (HardFault, NMI or FAULTMASK) nothing is pended, and the caller
    // gets false.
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
    // Each pass picks the best pending exception again after the last one has been entered, so a
    // lower-ranked one waits while a higher one is pending.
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
    // Pending is cleared before the handler runs, so a new pend during the handler enters again
    // afterwards.
    set_pending(e, false);
    active_[e] = true;
    // The group priority goes on active_stack_, which execution_priority reads back as the running
    // level.
    active_stack_.push_back(group_priority(priority_of(e)));
    board_.cpu().note_activity();
    if (entry_ != nullptr) {
        // With entry_ set, no handler is called and exception_returned is not called here.
        entry_->enter(e);
        return;
    }
    // handlers[0] is exception 1, hence e - 1.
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
    // A device still holding its line high is pending again at once, as a level-sensitive
    // interrupt.
    if (e >= kFirstIrq && line_[e]) {
        set_pending(e, true);
    }
}

void Core::set_irq_line(int irq, bool level)
{
    const int e = kFirstIrq + irq;
    line_[e] = level;
    // A line raised while its handler runs pends only on return, in exception_returned. A line
    // lowered leaves the pending bit as it is.
    if (level && !active_[e]) {
        set_pending(e, true);
    }
}

void Core::force_irq(int irq)
{
    // Enables the interrupt as well, so --irq-at works on one the firmware never enabled.
    enabled_[kFirstIrq + irq] = true;
    set_pending(kFirstIrq + irq, true);
}

// ---- SysTick ---------------------------------------------------------------------

uint32_t Core::systick_hz() const
{
    const uint32_t core = board_.rcc().core_hz();
    // With CLKSOURCE set SysTick counts at the core clock, and with it clear at an eighth of it:
    // 400 MHz gives 50 MHz.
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
    // SysTick counts down from st_load_ and reloads after 0: a reload of 999 and 2500 cycles since
    // the origin give 999 - 2500 % 1000 = 499.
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
    // From 0, the origin lies one cycle ahead, so the counter reads 0 until then and reloads to
    // st_load_. Otherwise the origin goes back by the counts already made: a reload of 999 and a
    // value of 400 put it 599 cycles in the past.
    if (from_value == 0) {
        st_origin_ = board_.now() + cycles_to_time(1, st_hz_);  // next count reloads
    } else {
        st_origin_ = board_.now() - cycles_to_time(st_load_ - from_value, st_hz_);
    }
    st_wraps_ = 0;
    // The first wrap comes when the count reaches 0, st_load_ cycles after the origin.
    st_timer_.at(st_origin_ + cycles_to_time(st_load_, st_hz_));
}

void Core::systick_wrap()
{
    // COUNTFLAG is set on every wrap, even without TICKINT.
    st_countflag_ = true;
    if (st_ctrl_ & kCtrlTickInt) {
        pend(kSysTick);
    }
    ++st_wraps_;
    if (st_load_ == 0) {
        return;  // a reload of 0 stops the counter at its next wrap
    }
    const uint64_t period = uint64_t{st_load_} + 1;
    // Each wrap time is computed afresh from the origin rather than by adding periods: a reload of
    // 999 with one wrap done puts the next at 1000 + 999 = 1999 cycles.
    st_timer_.at(st_origin_ + cycles_to_time(st_wraps_ * period + st_load_, st_hz_));
}

void Core::on_core_clock_change()
{
    // Only a change in the SysTick rate re-bases the count, keeping the value it holds now.
    if ((st_ctrl_ & kCtrlEnable) && systick_hz() != st_hz_) {
        systick_restart(systick_value());
    }
}

// ---- Registers -------------------------------------------------------------------

std::span<const Register<Core>> Core::registers()
{
    static constexpr Register<Core> kMap[] = {
        {SYST_CSR, "SYST_CSR", RW, 0, ~0u, &Core::st_ctrl_, &Core::read_syst_csr, &Core::write_syst_csr,
         kSystCsrFields},
        {SYST_RVR, "SYST_RVR", RW, 0, 0xFFFFFF, &Core::st_load_},
        {SYST_CVR, "SYST_CVR", RW, 0, ~0u, nullptr, &Core::read_syst_cvr, &Core::write_syst_cvr},
        {SYST_CALIB, "SYST_CALIB", RO},
        {CPUID, "CPUID", RO, 0x411FC270},  // Cortex-M7 r1p0
        {ICSR, "ICSR", WO, 0, ~0u, nullptr, nullptr, &Core::write_icsr, kIcsrFields},
        {VTOR, "VTOR", RW, 0, ~0x7Fu, &Core::vtor_},
        {AIRCR, "AIRCR", RW, 0, ~0u, nullptr, &Core::read_aircr, &Core::write_aircr, kAircrFields},
        {SCR, "SCR", RW, 0, ~0u, &Core::scr_},
        {CCR, "CCR", RW, 0x200, ~0u, &Core::ccr_},  // STKALIGN
        {SHCSR, "SHCSR", RW, 0, ~0u, &Core::shcsr_},
        // Fault status: latched by raise_fault, write 1 to clear. CFSR is
        // also reached by byte and halfword (MMFSR, BFSR, UFSR): see read().
        {CFSR, "CFSR", W1C, 0, ~0u, &Core::cfsr_},
        {HFSR, "HFSR", W1C, 0, ~0u, &Core::hfsr_},
        {DFSR, "DFSR", RO},
        // One register on the Cortex-M7: MMFAR and BFAR show the same address.
        {MMFAR, "MMFAR", RW, 0, ~0u, &Core::fault_address_},
        {BFAR, "BFAR", RW, 0, ~0u, &Core::fault_address_},
        {AFSR, "AFSR", RO},
        {CLIDR, "CLIDR", RO, 0x09000003},  // L1 instruction and data caches
        {CTR, "CTR", RO, 0x8303C003},      // 32-byte lines
        {CCSIDR, "CCSIDR", RO, 0, 0, nullptr, &Core::read_ccsidr},
        {CSSELR, "CSSELR", RW, 0, ~0u, &Core::csselr_},
        {CPACR, "CPACR", RW, 0, ~0u, &Core::cpacr_},
        {MPU_TYPE, "MPU_TYPE", RO, 16u << 8},  // 16 regions
        {MPU_CTRL, "MPU_CTRL", RW, 0, 7, &Core::mpu_ctrl_},
        {MPU_RNR, "MPU_RNR", RW, 0, 0xFF, &Core::mpu_rnr_},
        {kStir, "STIR", WO, 0, ~0u, nullptr, nullptr, &Core::write_stir},
        // The virtual board has no caches to maintain: every operation
        // lands in cache_maintenance.
        {ICIALLU, "ICIALLU", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {ICIALLU + 4, "(reserved)", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {ICIMVAU, "ICIMVAU", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCIMVAC, "DCIMVAC", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCISW, "DCISW", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCCMVAU, "DCCMVAU", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCCMVAC, "DCCMVAC", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCCSW, "DCCSW", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCCIMVAC, "DCCIMVAC", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {DCCISW, "DCCISW", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
        {BPIALL, "BPIALL", WO, 0, ~0u, nullptr, nullptr, &Core::cache_maintenance},
    };
    return kMap;
}

// The NVIC's registers hold one bit an interrupt, 32 a word; the MPU's
// region registers come again at three alias pairs.
std::span<const RegisterGroup<Core, Core>> Core::register_groups()
{
    using Line = GroupRegister<Core, Core>;
    static constexpr Line kIserLine[] = {{0, "NVIC_ISER", RW, 0, ~0u, nullptr, &Core::read_enabled, &Core::write_set_enable}};
    static constexpr Line kIcerLine[] = {{0, "NVIC_ICER", RW, 0, ~0u, nullptr, &Core::read_enabled, &Core::write_clear_enable}};
    static constexpr Line kIsprLine[] = {{0, "NVIC_ISPR", RW, 0, ~0u, nullptr, &Core::read_pending, &Core::write_set_pending}};
    static constexpr Line kIcprLine[] = {{0, "NVIC_ICPR", RW, 0, ~0u, nullptr, &Core::read_pending, &Core::write_clear_pending}};
    static constexpr Line kIabrLine[] = {{0, "NVIC_IABR", RO, 0, 0, nullptr, &Core::read_active}};
    static constexpr Line kMpuRegion[] = {
        {0, "MPU_RBAR", RW, 0, ~0u, nullptr, &Core::read_mpu_rbar, &Core::write_mpu_rbar, kRbarFields},
        {4, "MPU_RASR", RW, 0, ~0u, nullptr, &Core::read_mpu_rasr, &Core::write_mpu_rasr},
    };
    // ISER and ICER both read the enable bits, and ISPR and ICPR the pending bits; only their
    // writes differ, setting or clearing the bits written as 1.
    static constexpr RegisterGroup<Core, Core> kGroups[] = {
        {kIser, 4, 8, kIserLine}, {kIcer, 4, 8, kIcerLine}, {kIspr, 4, 8, kIsprLine},
        {kIcpr, 4, 8, kIcprLine}, {kIabr, 4, 8, kIabrLine}, {MPU_RBAR, 8, 4, kMpuRegion},
    };
    return kGroups;
}

uint32_t Core::read(uint32_t offset, unsigned size)
{
    // The priority registers are byte arrays: any width reaches them.
    if (offset >= kIp && offset < kIp + 150) {
        const uint32_t i = offset - kIp;
        uint32_t v = 0;
        for (unsigned b = 0; b < size && i + b < 150; ++b) {
            v |= uint32_t{ip_[i + b]} << (8 * b);
        }
        return v;
    }
    if (offset >= SHPR1 && offset < SHPR1 + 12) {
        const uint32_t i = offset - SHPR1;
        uint32_t v = 0;
        for (unsigned b = 0; b < size && i + b < 12; ++b) {
            v |= uint32_t{shpr_[i + b]} << (8 * b);
        }
        return v;
    }
    // Only offsets 1 to 3 come here; a read at CFSR itself goes through the register map.
    if (offset > CFSR && offset < CFSR + 4) {
        return cfsr_ >> (8 * (offset - CFSR));  // BFSR or UFSR on its own
    }
    return regs_.read(offset);
}

void Core::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset >= kIp && offset < kIp + 150) {
        const uint32_t i = offset - kIp;
        // Writes stop at the end of the array: a word at kIp + 148 stores two bytes.
        for (unsigned b = 0; b < size && i + b < 150; ++b) {
            ip_[i + b] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);  // 4 bits implemented
        }
        return;
    }
    if (offset >= SHPR1 && offset < SHPR1 + 12) {
        const uint32_t i = offset - SHPR1;
        for (unsigned b = 0; b < size && i + b < 12; ++b) {
            shpr_[i + b] = static_cast<uint8_t>((value >> (8 * b)) & 0xF0);
        }
        return;
    }
    if (offset > CFSR && offset < CFSR + 4) {
        // The value is shifted to its byte first: writing 0x80 at CFSR + 1 clears bit 15.
        cfsr_ &= ~(value << (8 * (offset - CFSR)));  // BFSR or UFSR, write 1 to clear
        return;
    }
    regs_.write(offset, value);
}

// Bit b of word `word` is device interrupt 32 * word + b.
uint32_t Core::irq_bits(unsigned word, const std::bitset<kExceptions>& set) const
{
    uint32_t v = 0;
    for (uint32_t b = 0; b < 32; ++b) {
        // Example: word 1, bit 3 is device interrupt 35. Numbers past kExceptions read as 0.
        const uint32_t e = kFirstIrq + word * 32 + b;
        if (e < kExceptions && set[e]) {
            v |= 1u << b;
        }
    }
    return v;
}

template <typename Apply>
void Core::each_irq(unsigned word, uint32_t value, Apply&& apply)
{
    for (uint32_t b = 0; b < 32; ++b) {
        const uint32_t e = kFirstIrq + word * 32 + b;
        // Bits written as 0 leave their interrupt alone, as do those past kExceptions.
        if ((value & (1u << b)) && e < kExceptions) {
            apply(static_cast<int>(e));
        }
    }
}

uint32_t Core::read_enabled(unsigned word, uint32_t) { return irq_bits(word, enabled_); }
uint32_t Core::read_pending(unsigned word, uint32_t) { return irq_bits(word, pending_); }
uint32_t Core::read_active(unsigned word, uint32_t) { return irq_bits(word, active_); }
void Core::write_set_enable(unsigned word, uint32_t, uint32_t value)
{
    each_irq(word, value, [this](int e) { enabled_[e] = true; });
}
void Core::write_clear_enable(unsigned word, uint32_t, uint32_t value)
{
    each_irq(word, value, [this](int e) { enabled_[e] = false; });
}
void Core::write_set_pending(unsigned word, uint32_t, uint32_t value)
{
    each_irq(word, value, [this](int e) { set_pending(e, true); });
}
void Core::write_clear_pending(unsigned word, uint32_t, uint32_t value)
{
    each_irq(word, value, [this](int e) { set_pending(e, false); });
}

// Every alias pair reaches the region MPU_RNR selects.
uint32_t Core::read_mpu_rbar(unsigned, uint32_t) { return mpu_rbar_[mpu_rnr_ & 15] | (mpu_rnr_ & 15); }
uint32_t Core::read_mpu_rasr(unsigned, uint32_t) { return mpu_rasr_[mpu_rnr_ & 15]; }
// Every alias pair writes the region MPU_RNR selects, unless VALID names another region first.
void Core::write_mpu_rbar(unsigned, uint32_t, uint32_t value)
{
    if (field(value, VALID)) {
        mpu_rnr_ = field(value, REGION);  // the region number comes with the address
    }
    // The low five bits, REGION and VALID, are not stored; read_mpu_rbar puts the region number
    // back.
    mpu_rbar_[mpu_rnr_ & 15] = value & ~0x1Fu;
}
void Core::write_mpu_rasr(unsigned, uint32_t, uint32_t value) { mpu_rasr_[mpu_rnr_ & 15] = value; }

uint32_t Core::read_syst_csr(uint32_t)
{
    const uint32_t v = st_ctrl_ | (st_countflag_ ? kCtrlCountFlag : 0);
    st_countflag_ = false;  // cleared by the read
    return v;
}

void Core::write_syst_csr(uint32_t, uint32_t value)
{
    // The value is read before st_ctrl_ changes, since systick_value reads the old enable bit.
    // Turning SysTick on starts from 0 and reloads at the next count; a clock-source change while
    // running keeps the count.
    const bool was_enabled = st_ctrl_ & kCtrlEnable;
    const uint32_t current = systick_value();
    st_ctrl_ = value & (kCtrlEnable | kCtrlTickInt | kCtrlClkSource);
    if (!(st_ctrl_ & kCtrlEnable)) {
        st_timer_.cancel();
    } else if (!was_enabled || systick_hz() != st_hz_) {
        systick_restart(was_enabled ? current : 0);
    }
}

uint32_t Core::read_syst_cvr(uint32_t) { return systick_value(); }

void Core::write_syst_cvr(uint32_t, uint32_t)
{
    // Any write clears the count and COUNTFLAG.
    st_countflag_ = false;
    systick_restart(0);
}

void Core::write_icsr(uint32_t, uint32_t value)
{
    if (field(value, PENDSTSET)) pend(kSysTick);
    if (field(value, PENDSTCLR)) set_pending(kSysTick, false);
    // Exception 14 is the one PENDSVSET and PENDSVCLR act on. NMI can be set pending here but not
    // cleared.
    if (field(value, PENDSVSET)) pend(14);
    if (field(value, PENDSVCLR)) set_pending(14, false);
    if (field(value, NMIPENDSET)) pend(kNmi);
}

uint32_t Core::read_aircr(uint32_t) { return 0xFA050000 | (aircr_prigroup_ << PRIGROUP.position); }

void Core::write_aircr(uint32_t, uint32_t value)
{
    // A write without the key changes nothing, PRIGROUP included.
    if (field(value, VECTKEY) != 0x05FA) {
        board_.warn("SCB: AIRCR written without its key");
        return;
    }
    aircr_prigroup_ = field(value, PRIGROUP);
    if (field(value, SYSRESETREQ)) {
        // The reset flag is stored in persistent_, and the boot ends through request_reset.
        board_.request_reset(1u << 24, "software reset request");
    }
}

// 16 KB each: data 4 ways x 128 sets, instruction 2 ways x 256 sets
uint32_t Core::read_ccsidr(uint32_t)
{
    // CSSELR bit 0 selects the instruction cache's geometry.
    return (csselr_ & 1) ? ((255u << 13) | (1u << 3) | 1u) : ((127u << 13) | (3u << 3) | 1u);
}

// Pends the interrupt named by the low nine bits without looking at its enable bit.
void Core::write_stir(uint32_t, uint32_t value) { set_pending(kFirstIrq + static_cast<int>(value & 0x1FF), true); }

// DCIMVAC, DCCMVAC and the other cache operations: the virtual board has no
// caches to maintain, so a clean or invalidate changes nothing here.
void Core::cache_maintenance(uint32_t, uint32_t) {}

}  // namespace sim
