#include "sim/basic_timer.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t CR1_CEN = 1u << 0, CR1_UDIS = 1u << 1, CR1_URS = 1u << 2, CR1_OPM = 1u << 3, CR1_ARPE = 1u << 7;
constexpr uint32_t DIER_UIE = 1u << 0;
constexpr uint32_t SR_UIF = 1u << 0;
constexpr uint32_t kApb1LEnr = 0x0E8;
}  // namespace

BasicTimer::BasicTimer(Board& board, const char* name, int irq)
    : Peripheral(board), name_(name), irq_(irq), timer_(board.sched(), [this] { overflow(); })
{
    board.bus().map(irq == 54 ? 0x40001000 : 0x40001400, 0x400, *this,
                    {kApb1LEnr, irq == 54 ? (1u << 4) : (1u << 5)});
    board.rcc().on_change([this] { rebase(); });
}

Time BasicTimer::tick_time() const
{
    return cycles_to_time(uint64_t{psc_shadow_} + 1, board_.rcc().timer_apb1_hz());
}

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
    if (cr1_ & CR1_ARPE) {
        arr_shadow_ = arr_;
    }
    cnt_at_origin_ = 0;
    origin_ = board_.now();
    tick_ = tick_time();
}

void BasicTimer::overflow()
{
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

uint32_t BasicTimer::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x0C: return dier_;
    case 0x10: return sr_;
    case 0x14: return 0;
    case 0x24: return counter();
    case 0x28: return psc_;
    case 0x2C: return arr_;
    default: unknown(offset, false); return 0;
    }
}

void BasicTimer::write(uint32_t offset, uint32_t value, unsigned)
{
    switch (offset) {
    case 0x00: {
        const uint32_t cnt = counter();
        const bool starting = (value & CR1_CEN) && !(cr1_ & CR1_CEN);
        cr1_ = value & 0x88F;
        if (starting || !(cr1_ & CR1_CEN)) {
            cnt_at_origin_ = cnt;
            origin_ = board_.now();
            tick_ = tick_time();
        }
        schedule();
        break;
    }
    case 0x04: cr2_ = value & 0x70; break;
    case 0x0C: dier_ = value & 0x101; break;
    case 0x10: sr_ &= value; break;  // UIF is cleared by writing 0
    case 0x14:
        if (value & 1) {
            update_event();
            if (!(cr1_ & CR1_URS)) {
                sr_ |= SR_UIF;
            }
            schedule();
        }
        break;
    case 0x24:
        cnt_at_origin_ = value & 0xFFFF;
        origin_ = board_.now();
        schedule();
        break;
    case 0x28: psc_ = value & 0xFFFF; break;
    case 0x2C:
        arr_ = value & 0xFFFF;
        if (!(cr1_ & CR1_ARPE)) {
            arr_shadow_ = arr_;
            schedule();
        }
        break;
    default: unknown(offset, true); return;
    }
    update_irq();
}

}  // namespace sim
