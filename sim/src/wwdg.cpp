#include "sim/wwdg.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t kRsrWwdg1 = 1u << 28;

// Registers.
constexpr uint32_t kCr = 0x00, kCfr = 0x04, kSr = 0x08;
constexpr Field T{"T", 0, 7}, WDGA{"WDGA", 7, 1};                           // CR: 6:0, 7
constexpr Field W{"W", 0, 7}, EWI{"EWI", 9, 1}, WDGTB{"WDGTB", 11, 3};         // CFR: 6:0, 9, 13:11
constexpr Field EWIF{"EWIF", 0, 1};                                           // SR: 0
constexpr Field kCrFields[] = {T, WDGA}, kCfrFields[] = {W, EWI, WDGTB}, kSrFields[] = {EWIF};
constexpr uint32_t CR_T = T.mask(), CR_T6 = 0x40, CR_WDGA = WDGA.mask();  // T6: the counter's top bit
constexpr uint32_t CFR_EWI = EWI.mask(), SR_EWIF = EWIF.mask();

constexpr uint8_t kEarlyWakeup = 0x40;  // the flag rises when the counter reaches it
constexpr uint32_t kFixedDivider = 4096;
}  // namespace

SIM_OPTION("wwdg-trace", "FILE",
           "write each WWDG1 start, reload, early wakeup and reset to FILE: time in s, event, counter found");
SIM_PERIPHERAL(Wwdg);

Wwdg::Wwdg(Board& board, const Block& block)
    : Peripheral(board), row_(block), timer_(board.sched(), [this] { count_event(); }), trace_(board, "wwdg-trace")
{
    board.bus().map(block, *this);
    board.rcc().on_change([this] { rebase(); });
    const std::string& path = board.settings().wwdg.trace;
    if (!path.empty()) {
        trace_.open(path, board.persistent().boots == 0 ? "w" : "a");
    }
}

Wwdg::~Wwdg() = default;

const char* Wwdg::event_name(EventKind kind)
{
    switch (kind) {
    case EventKind::Start: return "start";
    case EventKind::Reload: return "reload";
    case EventKind::EarlyWakeup: return "early-wakeup";
    case EventKind::ResetTimeout: return "reset-timeout";
    case EventKind::ResetWindow: return "reset-window";
    }
    return "?";
}

// The counter clock needs the bus clock; once the watchdog is activated,
// software cannot stop it any more, not even by gating that clock.
Time Wwdg::count_period() const
{
    if (!activated_ && !board_.rcc().clock_enabled(row_.gate.enr_offset, row_.gate.bit)) {
        return kNever;
    }
    const uint32_t hz = board_.rcc().pclk3_hz();
    if (hz == 0) {
        return kNever;
    }
    return cycles_to_time(uint64_t{kFixedDivider} << field(cfr_, WDGTB), hz);
}

// The counter runs freely, wrapping from 0 to 0x7F, whether activated or not.
uint8_t Wwdg::counter() const
{
    if (period_ == kNever || reset_requested_) {
        return count_at_origin_;
    }
    const uint64_t ticks = (board_.now() - origin_) / period_;
    return static_cast<uint8_t>((count_at_origin_ - ticks) & CR_T);
}

// A clock or prescaler change: the count stays, the next decrement comes one
// full new period later (the part of a period already run is dropped).
void Wwdg::rebase()
{
    const Time period = count_period();
    if (period == period_) {
        return;
    }
    count_at_origin_ = counter();
    origin_ = board_.now();
    period_ = period;
    schedule();
}

// A write of the counter also restarts the prescaler, so a reload is always
// followed by 63 full periods to the early wakeup and 64 to the reset.
void Wwdg::load(uint8_t value)
{
    count_at_origin_ = value & CR_T;
    origin_ = board_.now();
    period_ = count_period();
    schedule();
}

// Only the counter's next visit to 0x40 (the flag) or, from 0x40, to 0x3F
// (the reset when activated) is an event.
void Wwdg::schedule()
{
    timer_.cancel();
    if (period_ == kNever || reset_requested_) {
        return;
    }
    const uint64_t ticks = (board_.now() - origin_) / period_;
    const uint8_t now_count = static_cast<uint8_t>((count_at_origin_ - ticks) & CR_T);
    const uint64_t to_go = now_count == kEarlyWakeup ? 1 : ((now_count - kEarlyWakeup) & CR_T);
    timer_.at(origin_ + (ticks + to_go) * period_);
}

void Wwdg::count_event()
{
    const uint8_t c = counter();
    if (c == kEarlyWakeup) {
        ewif_ = true;
        report(EventKind::EarlyWakeup, c);
        update_irq();
    } else if (activated_ && (c & CR_T6) == 0) {
        reset_chip(EventKind::ResetTimeout, c, "WWDG1 counter passed from 0x40 to 0x3F");
        return;
    }
    schedule();
}

void Wwdg::update_irq() { board_.core().set_irq_line(row_.irq(), ewif_ && (cfr_ & CFR_EWI)); }

void Wwdg::report(EventKind kind, uint8_t c)
{
    const Event e{kind, board_.now(), c};
    for (auto& l : listeners_) {
        l(e);
    }
    if (trace_.is_open()) {
        // Picoseconds: a time read back from the trace is the event's time exactly.
        trace_.printf("%llu.%012llu %s %02X\n", static_cast<unsigned long long>(e.at / kS),
                      static_cast<unsigned long long>(e.at % kS), event_name(kind), c);
        trace_.flush();  // a reset or the end of the run leaves the process without a flush
    }
}

void Wwdg::reset_chip(EventKind kind, uint8_t c, const char* cause)
{
    if (reset_requested_) {
        return;
    }
    count_at_origin_ = c;
    reset_requested_ = true;
    timer_.cancel();
    report(kind, c);
    board_.request_reset(kRsrWwdg1, cause);
}

std::span<const Register<Wwdg>> Wwdg::registers()
{
    static constexpr Register<Wwdg> kMap[] = {
        {kCr, "CR", Access::ReadWrite, 0x7F, ~0u, nullptr, &Wwdg::read_cr, &Wwdg::write_cr, kCrFields},
        // The interrupt enable is set-only: once on, only a reset clears it.
        {kCfr, "CFR", Access::ReadWrite, 0x7F, ~0u, &Wwdg::cfr_, nullptr, &Wwdg::write_cfr, kCfrFields},
        {kSr, "SR", Access::Clear0, 0, ~0u, nullptr, &Wwdg::read_sr, &Wwdg::write_sr, kSrFields},
    };
    return kMap;
}

uint32_t Wwdg::read(uint32_t offset, unsigned) { return regs_.read(offset); }

void Wwdg::write(uint32_t offset, uint32_t value, unsigned)
{
    if (reset_requested_) {
        return;  // the chip is going through reset
    }
    regs_.write(offset, value);
}

uint32_t Wwdg::read_cr(uint32_t) { return (activated_ ? CR_WDGA : 0) | counter(); }
uint32_t Wwdg::read_sr(uint32_t) { return ewif_ ? SR_EWIF : 0; }

void Wwdg::write_cr(uint32_t, uint32_t value)
{
    const uint8_t c = counter();
    const bool was_activated = activated_;
    activated_ = activated_ || (value & CR_WDGA) != 0;  // set-only
    if (was_activated && c > field(cfr_, W)) {
        reset_chip(EventKind::ResetWindow, c, "WWDG1 reloaded above its window");
        return;
    }
    if (activated_ && (value & CR_T6) == 0) {
        reset_chip(EventKind::ResetTimeout, c, "WWDG1 loaded below 0x40");
        return;
    }
    load(static_cast<uint8_t>(field(value, T)));
    report(was_activated || !activated_ ? EventKind::Reload : EventKind::Start, c);
    update_irq();
}

void Wwdg::write_cfr(uint32_t, uint32_t value)
{
    cfr_ = (value & (W.mask() | WDGTB.mask() | CFR_EWI)) | (cfr_ & CFR_EWI);
    rebase();
    update_irq();
}

void Wwdg::write_sr(uint32_t, uint32_t value)
{
    if ((value & SR_EWIF) == 0) {
        ewif_ = false;  // written 0 clears; 1 leaves it
    }
    update_irq();
}

}  // namespace sim
