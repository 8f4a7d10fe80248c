#include "sim/usart.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t CR1_UE = 1u << 0, CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_TCIE = 1u << 6, CR1_TXEIE = 1u << 7;
constexpr uint32_t CR1_OVER8 = 1u << 15, CR1_M0 = 1u << 12, CR1_M1 = 1u << 28;
constexpr uint32_t ISR_TC = 1u << 6, ISR_TXE = 1u << 7, ISR_TEACK = 1u << 21, ISR_REACK = 1u << 22;
constexpr uint16_t kPrescalerDivisor[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr int kIrq = 37;
}  // namespace

Usart::Usart(Board& board)
    : Peripheral(board),
      frame_timer_(board.sched(), [this] { frame_done(); }),
      tx_pin_(board, "USART1", {"TX"}, "console bytes do not leave the chip")
{
    board.bus().map(0x40011000, 0x400, *this, {0x0F0, 1u << 4});
}

// Start bit, data bits (the parity bit among them), stop bits, at the rate
// the divider gives from the kernel clock that runs.
Time Usart::frame_time() const
{
    const uint32_t presc = presc_ < 12 ? presc_ : 11;
    const uint64_t clk = board_.rcc().usart16_hz() / kPrescalerDivisor[presc];
    if (clk == 0 || brr_ < 16) {
        return kNever;
    }
    const uint64_t data_bits = (cr1_ & CR1_M1) ? 7 : ((cr1_ & CR1_M0) ? 9 : 8);
    constexpr uint64_t kStopHalves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    const uint64_t half_bits = 2 * (1 + data_bits) + kStopHalves[(cr2_ >> 12) & 3];
    // A bit lasts BRR / clk with 16x oversampling and USARTDIV / (2 clk) with 8x.
    if (cr1_ & CR1_OVER8) {
        const uint64_t usartdiv = (brr_ & 0xFFF0) | ((brr_ & 7) << 1);
        return cycles_to_time(half_bits * usartdiv, 4 * clk);
    }
    return cycles_to_time(half_bits * brr_, 2 * clk);
}

void Usart::start_frame(uint8_t byte)
{
    shift_ = byte;
    shifting_ = true;
    tc_ = false;
    frame_timer_.after(frame_time());
}

void Usart::frame_done()
{
    if (tx_pin_.pass()) {
        board_.outputs().console_byte(board_.now(), shift_);
    }
    shifting_ = false;
    if (tdr_full_) {
        tdr_full_ = false;
        start_frame(tdr_);
    } else {
        tc_ = true;
    }
    update_irq();
}

void Usart::update_irq()
{
    const bool txe = !tdr_full_;
    const bool line = ((cr1_ & CR1_TXEIE) && txe) || ((cr1_ & CR1_TCIE) && tc_);
    board_.core().set_irq_line(kIrq, line);
}

uint32_t Usart::read(uint32_t offset, unsigned)
{
    switch (offset) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: return cr3_;
    case 0x0C: return brr_;
    case 0x10: return gtpr_;
    case 0x14: return rtor_;
    case 0x1C: {
        uint32_t isr = 0;
        if (!tdr_full_) isr |= ISR_TXE;
        if (tc_) isr |= ISR_TC;
        if ((cr1_ & CR1_UE) && (cr1_ & CR1_TE)) isr |= ISR_TEACK;
        if ((cr1_ & CR1_UE) && (cr1_ & CR1_RE)) isr |= ISR_REACK;
        return isr;
    }
    case 0x24: return 0;  // nothing is ever received
    case 0x28: return tdr_;
    case 0x2C: return presc_;
    default: unknown(offset, false); return 0;
    }
}

void Usart::write(uint32_t offset, uint32_t value, unsigned)
{
    const bool enabled = cr1_ & CR1_UE;
    switch (offset) {
    case 0x00:
        cr1_ = value;
        if (!(cr1_ & CR1_UE)) {
            frame_timer_.cancel();
            shifting_ = false;
            tdr_full_ = false;
            tc_ = true;
        }
        break;
    case 0x04:
    case 0x08:
    case 0x0C:
    case 0x2C:
        if (enabled) {
            board_.warn("USART1: configuration register 0x%02X written while enabled", offset);
        }
        (offset == 0x04 ? cr2_ : offset == 0x08 ? cr3_ : offset == 0x0C ? brr_ : presc_) = value;
        break;
    case 0x10: gtpr_ = value; break;
    case 0x14: rtor_ = value; break;
    case 0x18: break;  // requests: nothing to flush
    case 0x20:
        if (value & ISR_TC) tc_ = false;
        break;
    case 0x28:
        if (!(cr1_ & CR1_UE) || !(cr1_ & CR1_TE)) {
            break;  // the transmitter is off: the byte goes nowhere
        }
        if (!shifting_) {
            start_frame(static_cast<uint8_t>(value));
        } else if (!tdr_full_) {
            tdr_ = static_cast<uint8_t>(value);
            tdr_full_ = true;
        } else {
            board_.warn("USART1: TDR written while full; byte 0x%02X lost", value & 0xFF);
        }
        break;
    default: unknown(offset, true); return;
    }
    update_irq();
}

}  // namespace sim
