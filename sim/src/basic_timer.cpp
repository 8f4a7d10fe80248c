/*
 * Models a basic timer without ticking it: the count is worked out from virtual time, as
 * cnt_at_origin_ plus the ticks elapsed since origin_, wrapped at the ARR shadow plus one. One
 * scheduled Timer fires overflow at the next wrap, which performs the update event (reloading the
 * PSC and ARR shadows, setting UIF) and re-arms itself. update_irq then drives the core's
 * interrupt line. Register writes go through regs_, whose handlers re-base the origin and
 * reschedule, and an RCC clock change calls rebase so the count carries over to the new tick
 * length.
 */
#include "sim/basic_timer.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t CR1_CEN = 1u << 0, CR1_UDIS = 1u << 1, CR1_URS = 1u << 2, CR1_OPM = 1u << 3, CR1_ARPE = 1u << 7;
constexpr uint32_t DIER_UIE = 1u << 0;
constexpr uint32_t SR_UIF = 1u << 0;

// Register offsets.
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, DIER = 0x0C, SR = 0x10, EGR = 0x14, CNT = 0x24, PSC = 0x28, ARR = 0x2C;

constexpr Access RW = Access::ReadWrite, WO = Access::WriteOnly;
}  // namespace

std::span<const Register<BasicTimer>> BasicTimer::registers()
{
    static constexpr Register<BasicTimer> kMap[] = {
        {CR1, "CR1", RW, 0, 0x88F, &BasicTimer::cr1_, nullptr, &BasicTimer::write_cr1},
        {CR2, "CR2", RW, 0, 0x70, &BasicTimer::cr2_},
        {DIER, "DIER", RW, 0, 0x101, &BasicTimer::dier_},
        {SR, "SR", Access::Clear0, 0, SR_UIF, &BasicTimer::sr_},
        {EGR, "EGR", WO, 0, ~0u, nullptr, nullptr, &BasicTimer::write_egr},
        {CNT, "CNT", RW, 0, 0xFFFF, nullptr, &BasicTimer::read_cnt, &BasicTimer::write_cnt},
        {PSC, "PSC", RW, 0, 0xFFFF, &BasicTimer::psc_},
        {ARR, "ARR", RW, 0xFFFF, 0xFFFF, &BasicTimer::arr_, nullptr, &BasicTimer::write_arr},
    };
    return kMap;
}

SIM_PERIPHERAL(BasicTimer);

BasicTimer::BasicTimer(Board& board, const Block& block)
    : Peripheral(board), name_(block.name), irq_(block.irq()), timer_(board.sched(), [this] { overflow(); })
{
    board.bus().map(block, *this);
    board.rcc().on_change([this] { rebase(); });
}

// One count lasts PSC+1 timer-clock cycles, taken from the shadow, so a PSC write only counts from
// the next update event: PSC 63 at 64 MHz gives 1 µs a count.
Time BasicTimer::tick_time() const
{
    return cycles_to_time(uint64_t{psc_shadow_} + 1, board_.rcc().timer_apb1_hz());
}

// Example: ARR shadow 999, 10 at the origin and 995 ticks since give (10 + 995) % 1000 = 5. When
// stopped, or with no usable tick length, the count stays frozen.
uint32_t BasicTimer::counter() const
{
    if (!(cr1_ & CR1_CEN) || tick_ == 0 || tick_ == kNever) {
        return cnt_at_origin_;
    }
    const uint64_t ticks = (board_.now() - origin_) / tick_;
    return static_cast<uint32_t>((cnt_at_origin_ + ticks) % (uint64_t{arr_shadow_} + 1));
}

void BasicTimer::schedule()
{
    // Cancelling first keeps at most one overflow pending. Ticks to go: ARR 999 and 990 at the
    // origin give 1000 - 990 = 10.
    timer_.cancel();
    if (!(cr1_ & CR1_CEN) || tick_ == 0 || tick_ == kNever) {
        return;
    }
    // The update comes when the counter steps from ARR back to 0.
    const uint64_t to_go = uint64_t{arr_shadow_} + 1 - cnt_at_origin_ % (uint64_t{arr_shadow_} + 1);
    timer_.at(origin_ + to_go * tick_);
}

// Keeps the count where it is and continues at the (possibly new) clock.
void BasicTimer::rebase()
{
    // With an unchanged tick length there is nothing to do. The count is read before tick_
    // changes, since counter() divides by the old one.
    if (tick_time() == tick_) {
        return;
    }
    const uint32_t cnt = counter();
    cnt_at_origin_ = cnt;
    origin_ = board_.now();
    tick_ = tick_time();
    schedule();
}

void BasicTimer::update_event()
{
    psc_shadow_ = psc_;
    // Without ARPE the ARR shadow already follows each write (write_arr), so only the preloaded
    // case copies here.
    if (cr1_ & CR1_ARPE) {
        arr_shadow_ = arr_;
    }
    cnt_at_origin_ = 0;
    origin_ = board_.now();
    tick_ = tick_time();
}

void BasicTimer::overflow()
{
    // With UDIS the counter still wraps to 0, but the shadows stay and no flag is set. OPM clears
    // CEN, so the schedule() below arms nothing.
    if (!(cr1_ & CR1_UDIS)) {
        update_event();
        sr_ |= SR_UIF;
        if (cr1_ & CR1_OPM) {
            cr1_ &= ~CR1_CEN;
        }
    } else {
        cnt_at_origin_ = 0;
        origin_ = board_.now();
    }
    schedule();
    update_irq();
}

void BasicTimer::update_irq()
{
    board_.core().set_irq_line(irq_, (sr_ & SR_UIF) && (dier_ & DIER_UIE));
}

uint32_t BasicTimer::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void BasicTimer::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

void BasicTimer::write_cr1(uint32_t offset, uint32_t value)
{
    // Read before the store, while CEN still has its old value. Starting, or being stopped,
    // re-bases the origin; a running timer that stays on keeps its origin.
    const uint32_t cnt = counter();
    const bool starting = (value & CR1_CEN) && !(cr1_ & CR1_CEN);
    regs_.store(offset, value);
    if (starting || !(cr1_ & CR1_CEN)) {
        cnt_at_origin_ = cnt;
        origin_ = board_.now();
        tick_ = tick_time();
    }
    schedule();
}

// UG: reload the shadows and restart the count, with the update flag unless
// URS keeps it for overflows only.
void BasicTimer::write_egr(uint32_t, uint32_t value)
{
    if (value & 1) {
        update_event();
        if (!(cr1_ & CR1_URS)) {
            sr_ |= SR_UIF;
        }
        schedule();
    }
}

uint32_t BasicTimer::read_cnt(uint32_t) { return counter(); }

void BasicTimer::write_cnt(uint32_t, uint32_t value)
{
    // Only 16 bits are kept; tick_ is unchanged, so the new value counts on at the current rate.
    cnt_at_origin_ = value & 0xFFFF;
    origin_ = board_.now();
    schedule();
}

// Without ARPE a new reload value takes at once.
void BasicTimer::write_arr(uint32_t offset, uint32_t value)
{
    regs_.store(offset, value);
    if (!(cr1_ & CR1_ARPE)) {
        arr_shadow_ = arr_;
        schedule();
    }
}

}  // namespace sim
