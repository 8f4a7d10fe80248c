/*
 * Models a USART transmitter that only sends. A byte written to TDR goes straight into the shift
 * register when the line is idle, or else waits in TDR behind the byte being shifted, and
 * frame_timer_ ends each frame after frame_time(). When a frame ends, frame_done hands the byte to
 * an attached console, starts the waiting byte if there is one, and otherwise sets TC. The ISR
 * flags and the interrupt line are worked out from tdr_full_ and tc_ rather than stored. Clearing
 * UE in CR1 drops both bytes and leaves TC set.
 */
#include "sim/usart.h"

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint32_t CR1_UE = 1u << 0, CR1_RE = 1u << 2, CR1_TE = 1u << 3, CR1_TCIE = 1u << 6, CR1_TXEIE = 1u << 7;
constexpr uint32_t CR1_OVER8 = 1u << 15, CR1_M0 = 1u << 12, CR1_M1 = 1u << 28;
constexpr uint32_t ISR_TC = 1u << 6, ISR_TXE = 1u << 7, ISR_TEACK = 1u << 21, ISR_REACK = 1u << 22;
constexpr uint16_t kPrescalerDivisor[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

// Register offsets.
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, CR3 = 0x08, BRR = 0x0C, GTPR = 0x10, RTOR = 0x14, RQR = 0x18;
constexpr uint32_t ISR = 0x1C, ICR = 0x20, RDR = 0x24, TDR = 0x28, PRESC = 0x2C;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

std::span<const Register<Usart>> Usart::registers()
{
    // ISR has no stored field: read_isr builds its value from the transmit state on each read.
    static constexpr Register<Usart> kMap[] = {
        {CR1, "CR1", RW, 0, ~0u, &Usart::cr1_, nullptr, &Usart::write_cr1},
        {CR2, "CR2", RW, 0, ~0u, &Usart::cr2_, nullptr, &Usart::write_setting},
        {CR3, "CR3", RW, 0, ~0u, &Usart::cr3_, nullptr, &Usart::write_setting},
        {BRR, "BRR", RW, 0, ~0u, &Usart::brr_, nullptr, &Usart::write_setting},
        {GTPR, "GTPR"},
        {RTOR, "RTOR"},
        {RQR, "RQR", WO},  // requests: nothing to flush
        {ISR, "ISR", RO, 0, 0, nullptr, &Usart::read_isr},
        {ICR, "ICR", WO, 0, ~0u, nullptr, nullptr, &Usart::write_icr},
        {RDR, "RDR", RO},  // nothing is ever received
        // The byte waiting behind the one on the line.
        {TDR, "TDR", RW, 0, 0xFF, &Usart::tdr_, nullptr, &Usart::write_tdr},
        {PRESC, "PRESC", RW, 0, ~0u, &Usart::presc_, nullptr, &Usart::write_setting},
    };
    return kMap;
}

SIM_PERIPHERAL(Usart);

Usart::Usart(Board& board, const Block& block)
    : Peripheral(board),
      row_(block),
      frame_timer_(board.sched(), [this] { frame_done(); })
{
    board.bus().map(block, *this);
}

void Usart::attach_console(Outputs& console)
{
    console_ = &console;
    // tx_pin_ is only emplaced here, alongside console_, which is why frame_done tests console_
    // before dereferencing it.
    tx_pin_.emplace(board_, row_.name, std::initializer_list<const char*>{"TX"}, "console bytes do not leave the chip");
}

// Start bit, data bits (the parity bit among them), stop bits, at the rate
// the divider gives from the kernel clock that runs.
Time Usart::frame_time() const
{
    // PRESC values from 12 up all use the largest divisor, 256, the table's last entry.
    const uint32_t presc = presc_ < 12 ? presc_ : 11;
    const uint64_t clk = board_.rcc().usart16_hz() / kPrescalerDivisor[presc];
    // With no kernel clock or a BRR below 16, the frame never ends.
    if (clk == 0 || brr_ < 16) {
        return kNever;
    }
    // M1 takes precedence over M0: M1 set gives 7 data bits, M0 alone gives 9, and neither gives
    // 8.
    const uint64_t data_bits = (cr1_ & CR1_M1) ? 7 : ((cr1_ & CR1_M0) ? 9 : 8);
    constexpr uint64_t kStopHalves[4] = {2, 1, 4, 3};  // 1, 0.5, 2, 1.5 stop bits
    // Counting in half bits keeps 0.5 and 1.5 stop bits whole: 8 data bits and one stop bit give
    // 2*(1+8)+2 = 20 half bits, which is ten bit times.
    const uint64_t half_bits = 2 * (1 + data_bits) + kStopHalves[(cr2_ >> 12) & 3];
    // A bit lasts BRR / clk with 16x oversampling and USARTDIV / (2 clk) with 8x.
    if (cr1_ & CR1_OVER8) {
        // BRR bit 3 is ignored and BRR[2:0] moves up one place, so BRR 0x0115 gives USARTDIV
        // 0x0110 | 0xA = 0x011A.
        const uint64_t usartdiv = (brr_ & 0xFFF0) | ((brr_ & 7) << 1);
        return cycles_to_time(half_bits * usartdiv, 4 * clk);
    }
    // Example: clk 64 MHz, BRR 556, 8N1 gives 20*556 cycles at 128 MHz, which is 86.875 µs per
    // frame.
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
    if (console_ != nullptr && tx_pin_->pass()) {
        console_->console_byte(board_.now(), shift_);
    }
    shifting_ = false;
    // The waiting byte starts at once, so two quick writes go out with no gap, and TC only rises
    // after both are sent.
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
    // TXE holds whenever nothing waits in TDR, including while a frame is shifting.
    const bool txe = !tdr_full_;
    const bool line = ((cr1_ & CR1_TXEIE) && txe) || ((cr1_ & CR1_TCIE) && tc_);
    board_.core().set_irq_line(row_.irq(), line);
}

uint32_t Usart::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Usart::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Usart::read_isr(uint32_t)
{
    uint32_t isr = 0;
    if (!tdr_full_) isr |= ISR_TXE;
    if (tc_) isr |= ISR_TC;
    // The acknowledge flags follow UE together with TE or RE at once, with no enable delay.
    if ((cr1_ & CR1_UE) && (cr1_ & CR1_TE)) isr |= ISR_TEACK;
    if ((cr1_ & CR1_UE) && (cr1_ & CR1_RE)) isr |= ISR_REACK;
    return isr;
}

void Usart::write_cr1(uint32_t, uint32_t value)
{
    cr1_ = value;
    // Disabling drops the frame in progress before it reaches the console, drops the byte in TDR,
    // and leaves TC reading set.
    if (!(cr1_ & CR1_UE)) {
        frame_timer_.cancel();
        shifting_ = false;
        tdr_full_ = false;
        tc_ = true;
    }
}

// The frame format and rate are set with the USART disabled.
void Usart::write_setting(uint32_t offset, uint32_t value)
{
    if (cr1_ & CR1_UE) {
        // The write is still stored after the warning.
        board_.warn("USART1: configuration register 0x%02X written while enabled", offset);
    }
    regs_.store(offset, value);
}

void Usart::write_icr(uint32_t, uint32_t value)
{
    // Only the TC clear bit has an effect; every other ICR bit is ignored.
    if (value & ISR_TC) tc_ = false;
}

void Usart::write_tdr(uint32_t, uint32_t value)
{
    if (!(cr1_ & CR1_UE) || !(cr1_ & CR1_TE)) {
        return;  // the transmitter is off: the byte goes nowhere
    }
    // On an idle line the byte goes straight to the shift register and TDR stays empty, so TXE
    // stays set; a second byte fills TDR, and a third written before the frame ends is dropped.
    if (!shifting_) {
        start_frame(static_cast<uint8_t>(value));
    } else if (!tdr_full_) {
        tdr_ = static_cast<uint8_t>(value);
        tdr_full_ = true;
    } else {
        board_.warn("USART1: TDR written while full; byte 0x%02X lost", value & 0xFF);
    }
}

}  // namespace sim
