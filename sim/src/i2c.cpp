/*
 * Models an I2C controller that only sends data, driven by virtual time. The register table sends
 * writes of CR1, CR2, TIMINGR, ISR, ICR and TXDR to handlers. A START accepted in CR2 begins a
 * phase machine that each firing of timer_ moves through Start, Address, Data and Stop. It pauses
 * in Stretch while TXDR is empty, and in WaitReload or WaitEnd until software writes CR2. The
 * address phase picks a device by its 7-bit address and then hands it each shifted byte. ISR is
 * rebuilt from flags on every read, and bus holds from the settings stall the machine and show as
 * BUSY.
 */
#include "sim/i2c.h"

#include <cstdio>
#include <cstdlib>

#include "sim/board.h"

namespace sim {

namespace {

// CR1_DNF is the four-bit field at bits 8 to 11; it and ANFOFF are only compared, to warn of a
// filter change while enabled.
constexpr uint32_t CR1_PE = 1u << 0, CR1_TXIE = 1u << 1, CR1_NACKIE = 1u << 4, CR1_STOPIE = 1u << 5;
constexpr uint32_t CR1_TCIE = 1u << 6, CR1_DNF = 0xFu << 8, CR1_ANFOFF = 1u << 12;
constexpr uint32_t CR2_RD_WRN = 1u << 10, CR2_ADD10 = 1u << 11, CR2_START = 1u << 13, CR2_STOP = 1u << 14;
constexpr uint32_t CR2_RELOAD = 1u << 24, CR2_AUTOEND = 1u << 25;
constexpr uint32_t ISR_TXE = 1u << 0, ISR_TXIS = 1u << 1, ISR_NACKF = 1u << 4, ISR_STOPF = 1u << 5;
constexpr uint32_t ISR_TC = 1u << 6, ISR_TCR = 1u << 7, ISR_BUSY = 1u << 15;
constexpr uint32_t ICR_NACKCF = 1u << 4, ICR_STOPCF = 1u << 5;
// So each address or data byte costs nine bit times, and START and STOP cost one each.
constexpr uint64_t kBitsPerByte = 9;  // eight data bits and the acknowledge bit

// Register offsets.
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, OAR1 = 0x08, OAR2 = 0x0C, TIMINGR = 0x10, TIMEOUTR = 0x14;
constexpr uint32_t ISR = 0x18, ICR = 0x1C, PECR = 0x20, RXDR = 0x24, TXDR = 0x28;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

// Each entry gives offset, name, access, reset value, writable mask, backing field, read hook and
// write hook, in that order. TXDR's mask of 0xFF keeps only the low byte.
std::span<const Register<I2c>> I2c::registers()
{
    static constexpr Register<I2c> kMap[] = {
        {CR1, "CR1", RW, 0, ~0u, &I2c::cr1_, nullptr, &I2c::write_cr1},
        {CR2, "CR2", RW, 0, ~0u, &I2c::cr2_, nullptr, &I2c::write_cr2},
        {OAR1, "OAR1"},
        {OAR2, "OAR2"},
        {TIMINGR, "TIMINGR", RW, 0, ~0u, &I2c::timingr_, nullptr, &I2c::write_timingr},
        {TIMEOUTR, "TIMEOUTR"},
        // TXE written 1 flushes TXDR; the rest is the transfer's state.
        {ISR, "ISR", RW, 0, 0, nullptr, &I2c::read_isr, &I2c::write_isr},
        {ICR, "ICR", WO, 0, ~0u, nullptr, nullptr, &I2c::write_icr},
        {PECR, "PECR", RO},
        {RXDR, "RXDR", RO},  // nothing is ever received
        {TXDR, "TXDR", RW, 0, 0xFF, &I2c::txdr_, nullptr, &I2c::write_txdr},
    };
    return kMap;
}

SIM_OPTION("codec-absent", nullptr, "no WM8960 on the I2C1 bus: nobody acknowledges address 0x1A");
SIM_OPTION("i2c-bus-held", "START+SPAN", "another party holds the I2C1 bus (SCL low) over the span, e.g. 10ms+30ms");

// timer_ steps the transfer and hold_timer_ only wakes the board at hold edges. pins_ decides at
// each address phase whether the lines reach any device.
I2c::I2c(Board& board, const Block& block)
    : Peripheral(board), row_(block), timer_(board.sched(), [this] { on_timer(); }),
      hold_timer_(board.sched(), [this] { on_hold_edge(); }),
      pins_(board, "I2C1", {"SCL", "SDA"}, "no target acknowledges")
{
    board.bus().map(block, *this);
    // Each configured span goes through hold_bus, which drops any span that is empty or already
    // over.
    for (const TimeSpan& s : board.settings().codec.bus_held) {
        hold_bus(s.from, s.until);
    }
}

I2c::~I2c() = default;

void I2c::hold_bus(Time from, Time until)
{
    // A span is rejected when it is empty or already ended, e.g. 10ms to 40ms is kept at now 5ms
    // but dropped at now 40ms.
    if (until <= from || until <= board_.now()) {
        return;
    }
    holds_.push_back({from, until});
    on_hold_edge();
}

// End of the hold that covers `t`, or 0 when the bus is free at `t`.
Time I2c::held_until(Time t) const
{
    // Overlapping holds give the latest end, e.g. spans 10 to 40ms and 30 to 60ms at t=35ms give
    // 60ms, so a single wait covers both.
    Time until = 0;
    for (const Span& s : holds_) {
        if (s.from <= t && t < s.until && s.until > until) {
            until = s.until;
        }
    }
    return until;
}

// Only BUSY changes at a hold's edges; an event there keeps a poll of ISR
// from sleeping past the change.
void I2c::on_hold_edge()
{
    const Time now = board_.now();
    // Picks the earliest start or end strictly after now: with one hold 10 to 40ms this gives 10ms
    // at now 0, 40ms at now 10ms, and none at now 40ms.
    Time next = kNever;
    for (const Span& s : holds_) {
        if (s.from > now && s.from < next) next = s.from;
        if (s.until > now && s.until < next) next = s.until;
    }
    if (next == kNever) {
        hold_timer_.cancel();
    } else {
        hold_timer_.at(next);
    }
}

// SCL low and high phases; the synchronisation delays of a few kernel clocks
// that the chip adds to each are left out.
Time I2c::bit_time() const
{
    // PRESC, SCLL and SCLH are each stored as one less than their count. For example, PRESC 1,
    // SCLL 15 and SCLH 15 give 2 × (16 + 16) = 64 kernel clocks per bit.
    const uint64_t presc = ((timingr_ >> 28) & 0xF) + 1;
    const uint64_t scll = (timingr_ & 0xFF) + 1;
    const uint64_t sclh = ((timingr_ >> 8) & 0xFF) + 1;
    return cycles_to_time(presc * (scll + sclh), board_.rcc().i2c123_hz());
}

uint32_t I2c::isr() const
{
    uint32_t v = 0;
    // TXIS needs both a pending request for a byte and an empty TXDR, so a write to TXDR drops it
    // at once.
    if (!txdr_full_) v |= ISR_TXE;
    if (want_byte_ && !txdr_full_) v |= ISR_TXIS;
    if (nackf_) v |= ISR_NACKF;
    if (stopf_) v |= ISR_STOPF;
    if (tc_) v |= ISR_TC;
    if (tcr_) v |= ISR_TCR;
    // BUSY shows only while enabled, either during a transfer or while a hold covers the present
    // moment.
    if (enabled() && (phase_ != Phase::Idle || held_until(board_.now()) != 0)) v |= ISR_BUSY;
    return v;
}

void I2c::start_condition()
{
    phase_ = Phase::Start;
    timer_.after(bit_time());
}

void I2c::stop_condition()
{
    // Clearing the request keeps TXIS low during and after the STOP.
    want_byte_ = false;
    phase_ = Phase::Stop;
    timer_.after(bit_time());
}

// TXDR moves to the shift register; TXDR is free again at once, and asks for
// the following byte if the chunk has one.
void I2c::shift_next()
{
    // Freeing TXDR here lets software write the next byte during the nine bit times of the current
    // one.
    shift_ = static_cast<uint8_t>(txdr_);
    txdr_full_ = false;
    // With nbytes() of 3, shifting with sent_ 0 asks for another byte (1 < 3), while sent_ 2 does
    // not (3 < 3 is false).
    want_byte_ = sent_ + 1 < nbytes();
    phase_ = Phase::Data;
    timer_.after(kBitsPerByte * bit_time());
}

void I2c::chunk_done()
{
    want_byte_ = false;
    // RELOAD wins over AUTOEND. A reload waits for a CR2 write, AUTOEND ends with STOP, and
    // otherwise TC waits for software to send START or STOP.
    if (cr2_ & CR2_RELOAD) {
        tcr_ = true;
        phase_ = Phase::WaitReload;
    } else if (cr2_ & CR2_AUTOEND) {
        stop_condition();
    } else {
        tc_ = true;
        phase_ = Phase::WaitEnd;
    }
}

// A refused address or byte: with AUTOEND the controller sends the STOP by
// itself; otherwise software has to.
void I2c::refused()
{
    nackf_ = true;
    want_byte_ = false;
    // With RELOAD set, even AUTOEND waits in WaitEnd, so software must send the STOP.
    if ((cr2_ & CR2_AUTOEND) && !(cr2_ & CR2_RELOAD)) {
        stop_condition();
    } else {
        phase_ = Phase::WaitEnd;
    }
}

void I2c::on_timer()
{
    // Nothing moves while someone else holds SCL low.
    if (const Time until = held_until(board_.now()); until != 0) {
        // The phase stays as it is and the step is only postponed to the hold's end; update_irq is
        // skipped on this path.
        timer_.at(until);
        return;
    }
    switch (phase_) {
    case Phase::Start: phase_ = Phase::Address; timer_.after(kBitsPerByte * bit_time()); break;
    case Phase::Address: {
        // START reads as set from the accepted request until the address byte has gone out.
        cr2_ &= ~CR2_START;
        // Bits 7:1 of CR2 hold the 7-bit address, e.g. 0x34 in the low byte gives 0x1A.
        const uint8_t address = static_cast<uint8_t>((cr2_ >> 1) & 0x7F);
        const bool read = (cr2_ & CR2_RD_WRN) != 0;
        target_ = nullptr;
        // Off their pins, SCL and SDA reach no target: the address byte
        // goes unacknowledged.
        const bool on_pins = pins_.pass();
        // No break: if several devices share an address, the last one registered is chosen.
        for (I2cDevice* d : devices_) {
            if (on_pins && d->address() == address) {
                target_ = d;
            }
        }
        if (read && target_ != nullptr) {
            board_.warn("I2C1: master receive is not modeled; read from 0x%02X refused", address);
            target_ = nullptr;
        }
        // The device's own start() can still refuse the address.
        if (target_ == nullptr || !target_->start(read)) {
            refused();
            break;
        }
        // sent_ counts acknowledged bytes of the current chunk and restarts at each address.
        sent_ = 0;
        if (nbytes() == 0) {
            // A zero-length chunk ends straight after the acknowledged address.
            chunk_done();
        } else if (txdr_full_) {
            shift_next();
        } else {
            want_byte_ = true;
            // SCL is stretched here until write_txdr supplies the byte and calls shift_next.
            phase_ = Phase::Stretch;
        }
        break;
    }
    case Phase::Data:
        // Data is reached only after an acknowledged address, so target_ is set here. A refused
        // byte ends the chunk like a refused address.
        if (!target_->write_byte(shift_)) {
            refused();
            break;
        }
        ++sent_;
        if (sent_ == nbytes()) {
            chunk_done();
        } else if (txdr_full_) {
            shift_next();
        } else {
            phase_ = Phase::Stretch;
        }
        break;
    case Phase::Stop:
        phase_ = Phase::Idle;
        // STOP and START both read clear once the STOP has gone out, and STOPF is raised.
        cr2_ &= ~(CR2_STOP | CR2_START);
        stopf_ = true;
        if (target_ != nullptr) {
            target_->stop();
            target_ = nullptr;
        }
        break;
    default: break;
    }
    update_irq();
}

// PE low: the state machines and flags go back to reset; a message under
// way is cut off where it stands.
void I2c::disable()
{
    // Cancelling the timer keeps a scheduled step from firing into the reset state; hold_timer_
    // keeps running.
    timer_.cancel();
    if (target_ != nullptr) {
        target_->stop();
        target_ = nullptr;
    }
    phase_ = Phase::Idle;
    want_byte_ = txdr_full_ = nackf_ = stopf_ = tc_ = tcr_ = false;
    cr2_ &= ~(CR2_START | CR2_STOP);
}

void I2c::write_cr2(uint32_t, uint32_t value)
{
    const bool start = value & CR2_START;
    const bool stop = value & CR2_STOP;
    // START and STOP are not copied from the written value. They keep their stored state and are
    // set below only when the request is accepted, so a START written while disabled stays clear.
    cr2_ = (value & ~(CR2_START | CR2_STOP)) | (cr2_ & (CR2_START | CR2_STOP));
    if (!enabled()) {
        return;
    }
    if (value & CR2_ADD10) {
        board_.warn("I2C1: 10-bit addressing is not modeled");
    }
    if (start) {
        // A START is accepted only when idle or waiting after TC or NACK, and it clears TC.
        if (phase_ == Phase::Idle || phase_ == Phase::WaitEnd) {
            tc_ = false;
            cr2_ |= CR2_START;
            start_condition();  // a repeated START from WaitEnd
        } else {
            board_.warn("I2C1: START requested in the middle of a transfer");
        }
    } else if (stop && phase_ == Phase::WaitEnd) {
        tc_ = false;
        cr2_ |= CR2_STOP;
        stop_condition();
    } else if (phase_ == Phase::WaitReload && nbytes() != 0) {
        tcr_ = false;
        sent_ = 0;
        if (txdr_full_) {
            shift_next();
        } else {
            want_byte_ = true;
            phase_ = Phase::Stretch;
        }
    }
}

void I2c::update_irq()
{
    const uint32_t s = isr();
    const bool event = ((cr1_ & CR1_TXIE) && (s & ISR_TXIS)) || ((cr1_ & CR1_NACKIE) && (s & ISR_NACKF)) ||
                       ((cr1_ & CR1_STOPIE) && (s & ISR_STOPF)) || ((cr1_ & CR1_TCIE) && (s & (ISR_TC | ISR_TCR)));
    board_.core().set_irq_line(row_.irq(0), event);
    board_.core().set_irq_line(row_.irq(1), false);  // no bus error or arbitration loss is modeled
}

uint32_t I2c::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void I2c::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t I2c::read_isr(uint32_t) { return isr(); }

void I2c::write_cr1(uint32_t, uint32_t value)
{
    const bool was_enabled = enabled();
    // It warns only when the peripheral stays enabled and DNF or ANFOFF changes; the same write
    // with PE cleared is silent.
    if (was_enabled && (value & CR1_PE) && ((value ^ cr1_) & (CR1_DNF | CR1_ANFOFF))) {
        board_.warn("I2C1: noise filter changed while enabled");
    }
    cr1_ = value;
    // Only a falling PE edge resets the machine, and setting PE starts nothing by itself.
    if (was_enabled && !enabled()) {
        disable();
    }
}

void I2c::write_timingr(uint32_t offset, uint32_t value)
{
    // The value is stored anyway, and bit_time() reads it at each later step, so a transfer under
    // way changes speed.
    if (enabled()) {
        board_.warn("I2C1: TIMINGR written while enabled");
    }
    regs_.store(offset, value);
}

void I2c::write_isr(uint32_t, uint32_t value)
{
    if (value & ISR_TXE) {
        // Only the buffered byte is dropped: a transfer stretched in wait for it stays stretched.
        txdr_full_ = false;  // flush
    }
}

void I2c::write_icr(uint32_t, uint32_t value)
{
    // Only NACKF and STOPF clear here. TC and TCR clear through the CR2 writes that continue or
    // end the transfer.
    if (value & ICR_NACKCF) nackf_ = false;
    if (value & ICR_STOPCF) stopf_ = false;
}

void I2c::write_txdr(uint32_t offset, uint32_t value)
{
    // A second write before the byte is shifted overwrites the first.
    regs_.store(offset, value);
    txdr_full_ = true;
    // Writing during a stretch resumes the transfer at once.
    if (enabled() && phase_ == Phase::Stretch) {
        shift_next();
    }
}

SIM_PERIPHERAL(I2c);

}  // namespace sim
