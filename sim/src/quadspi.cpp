#include "sim/quadspi.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {

constexpr uint32_t CR_EN = 1u << 0, CR_ABORT = 1u << 1, CR_DMAEN = 1u << 2, CR_TCEN = 1u << 3, CR_SSHIFT = 1u << 4;
constexpr uint32_t CR_DFM = 1u << 6, CR_FSEL = 1u << 7;
constexpr uint32_t CR_TEIE = 1u << 16, CR_TCIE = 1u << 17, CR_FTIE = 1u << 18, CR_SMIE = 1u << 19, CR_TOIE = 1u << 20;
constexpr uint32_t CR_APMS = 1u << 22, CR_PMM = 1u << 23, CR_PRESCALER = 0xFFu << 24;
// CR fields the host takes only while it is not busy.
constexpr uint32_t kCrIdleOnly = CR_PRESCALER | CR_PMM | CR_APMS | CR_FSEL | CR_DFM | CR_SSHIFT | CR_TCEN | CR_DMAEN;

constexpr uint32_t SR_TEF = 1u << 0, SR_TCF = 1u << 1, SR_FTF = 1u << 2, SR_SMF = 1u << 3, SR_TOF = 1u << 4;
constexpr uint32_t SR_BUSY = 1u << 5;
constexpr uint32_t FCR_CTEF = 1u << 0, FCR_CTCF = 1u << 1, FCR_CSMF = 1u << 3, FCR_CTOF = 1u << 4;
constexpr uint32_t CCR_SIOO = 1u << 28, CCR_DDRM = 1u << 31;

constexpr uint32_t kIndirectWrite = 0, kIndirectRead = 1, kAutoPolling = 2, kMemoryMapped = 3;
constexpr int kLines[4] = {0, 1, 2, 4};

int lines_of(uint32_t ccr, int pos) { return kLines[(ccr >> pos) & 3]; }
uint32_t imode_lines(uint32_t ccr) { return lines_of(ccr, 8); }
uint32_t admode_lines(uint32_t ccr) { return lines_of(ccr, 10); }
uint32_t abmode_lines(uint32_t ccr) { return lines_of(ccr, 14); }
uint32_t dmode_lines(uint32_t ccr) { return lines_of(ccr, 24); }
int adsize_bytes(uint32_t ccr) { return static_cast<int>((ccr >> 12) & 3) + 1; }
int absize_bytes(uint32_t ccr) { return static_cast<int>((ccr >> 16) & 3) + 1; }
uint32_t dummy_cycles(uint32_t ccr) { return (ccr >> 18) & 0x1F; }
uint32_t low_bytes(uint32_t v, int bytes) { return bytes >= 4 ? v : v & ((1u << (8 * bytes)) - 1); }

// Register offsets.
constexpr uint32_t CR = 0x00, DCR = 0x04, SR = 0x08, FCR = 0x0C, DLR = 0x10, CCR = 0x14, AR = 0x18, ABR = 0x1C;
constexpr uint32_t DR = 0x20, PSMKR = 0x24, PSMAR = 0x28, PIR = 0x2C, LPTR = 0x30;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

// The data register is a FIFO that byte, half-word and word accesses reach
// alike: read and write take it before the table.
std::span<const Register<QuadSpi>> QuadSpi::registers()
{
    constexpr auto Idle = &QuadSpi::write_idle_only;
    static constexpr Register<QuadSpi> kMap[] = {
        {CR, "CR", RW, 0, ~0u, &QuadSpi::cr_, nullptr, &QuadSpi::write_cr},
        {DCR, "DCR", RW, 0, ~0u, &QuadSpi::dcr_, nullptr, Idle},
        {SR, "SR", RO, 0, 0, nullptr, &QuadSpi::read_sr},
        {FCR, "FCR", WO, 0, ~0u, nullptr, nullptr, &QuadSpi::write_fcr},
        {DLR, "DLR", RW, 0, ~0u, &QuadSpi::dlr_, nullptr, Idle},
        {CCR, "CCR", RW, 0, ~0u, &QuadSpi::ccr_, nullptr, &QuadSpi::write_command},
        {AR, "AR", RW, 0, ~0u, &QuadSpi::ar_, nullptr, &QuadSpi::write_command},
        {ABR, "ABR", RW, 0, ~0u, &QuadSpi::abr_, nullptr, Idle},
        {PSMKR, "PSMKR", RW, 0, ~0u, &QuadSpi::psmkr_, nullptr, Idle},
        {PSMAR, "PSMAR", RW, 0, ~0u, &QuadSpi::psmar_, nullptr, Idle},
        {PIR, "PIR", RW, 0, 0xFFFF, &QuadSpi::pir_, nullptr, Idle},
        {LPTR, "LPTR", RW, 0, 0xFFFF, nullptr, nullptr, Idle},
    };
    return kMap;
}

SIM_OPTION("qspi-no-chip", nullptr, "no flash chip on bank 1 of the QUADSPI host: nothing drives its data lines");

QuadSpi::QuadSpi(Board& board, const Block& block)
    : Peripheral(board),
      row_(block),
      step_timer_(board.sched(), [this] { on_step(); }),
      pins_(board, "QUADSPI", {"BK1_NCS", "CLK", "BK1_IO0", "BK1_IO1", "BK1_IO2", "BK1_IO3"}, "the flash sees nothing")
{
    board.bus().map(block, *this);
}

QuadSpi::~QuadSpi() = default;

// The host clock is the kernel clock divided by PRESCALER + 1.
Time QuadSpi::cycles(uint64_t n) const
{
    return cycles_to_time(n * (((cr_ >> 24) & 0xFF) + 1), board_.rcc().qspi_hz());
}

uint64_t QuadSpi::byte_cycles(uint32_t lines) const { return lines != 0 ? 8 / lines : 0; }

uint64_t QuadSpi::header_cycles() const
{
    uint64_t n = byte_cycles(imode_lines(ccr_));
    if (admode_lines(ccr_) != 0) {
        n += adsize_bytes(ccr_) * byte_cycles(admode_lines(ccr_));
    }
    if (abmode_lines(ccr_) != 0) {
        n += absize_bytes(ccr_) * byte_cycles(abmode_lines(ccr_));
    }
    return n + dummy_cycles(ccr_);
}

// Bank 1 holds the chip (if the board has one); bank 2 is empty.
// Whether the command now starting reaches the chip: chip select and clock
// on their pins, and the data lines the command uses. A chip that is never
// selected drives nothing, so the host reads ones, as from an empty bank.
void QuadSpi::check_pins()
{
    constexpr uint32_t kNcs = 1u << 0, kClk = 1u << 1, kIo0 = 1u << 2, kIo1 = 1u << 3, kIo2 = 1u << 4,
                       kIo3 = 1u << 5;
    const uint32_t lines = std::max({imode_lines(ccr_), admode_lines(ccr_), abmode_lines(ccr_), dmode_lines(ccr_)});
    uint32_t needed = kNcs | kClk | kIo0;
    if (lines >= 2 || (dmode_lines(ccr_) != 0 && fmode() != kIndirectWrite)) {
        needed |= kIo1;  // on one line the chip answers on IO1
    }
    if (lines == 4) {
        needed |= kIo2 | kIo3;
    }
    reached_ = pins_.pass(needed);
}

QspiDevice* QuadSpi::target()
{
    if (!reached_) {
        return nullptr;
    }
    if (cr_ & CR_DFM) {
        board_.warn("QUADSPI: dual-flash mode is not modeled; only bank 1 answers");
    } else if (cr_ & CR_FSEL) {
        return nullptr;
    }
    return chip_;
}

bool QuadSpi::ftf() const
{
    const size_t threshold = ((cr_ >> 8) & 0x1F) + 1;
    switch (fmode()) {
    case kIndirectWrite: return kFifoSize - fifo_.size() >= threshold;
    case kIndirectRead: return fifo_.size() >= threshold || (!fifo_.empty() && remaining_ == 0);
    case kAutoPolling: return poll_ftf_;
    default: return false;
    }
}

uint32_t QuadSpi::status() const
{
    uint32_t sr = static_cast<uint32_t>(fifo_.size()) << 8;
    if (tef_) sr |= SR_TEF;
    if (tcf_) sr |= SR_TCF;
    if (ftf()) sr |= SR_FTF;
    if (smf_) sr |= SR_SMF;
    if (tof_) sr |= SR_TOF;
    if (busy()) sr |= SR_BUSY;
    return sr;
}

void QuadSpi::update_irq()
{
    const bool line = (tef_ && (cr_ & CR_TEIE)) || (tcf_ && (cr_ & CR_TCIE)) || (ftf() && (cr_ & CR_FTIE)) ||
                      (smf_ && (cr_ & CR_SMIE)) || (tof_ && (cr_ & CR_TOIE));
    board_.core().set_irq_line(row_.irq(), line);
}

// A command starts on the CCR write when it has no address phase, else on
// the AR write; an indirect write with data waits for its first FIFO byte.
void QuadSpi::command_written(bool by_address)
{
    if (step_ == Step::AwaitingData) {
        step_ = Step::Idle;
    }
    if (fmode() == kMemoryMapped) {
        board_.warn("QUADSPI: memory-mapped mode is not modeled");
        return;
    }
    if (fmode() == kIndirectWrite && dmode_lines(ccr_) != 0) {
        step_ = Step::AwaitingData;
        return;
    }
    if ((admode_lines(ccr_) != 0) == by_address) {
        start();
    }
}

void QuadSpi::start()
{
    step_ = Step::Idle;
    if (!(cr_ & CR_EN)) {
        board_.warn("QUADSPI: command 0x%02X written while the host is disabled", ccr_ & 0xFF);
        return;
    }
    if (board_.rcc().qspi_hz() == 0) {
        board_.warn("QUADSPI: command 0x%02X with no kernel clock", ccr_ & 0xFF);
        return;
    }
    // The host knows the flash only by the size DCR declares: a command
    // whose address lies beyond it, or an indirect transfer that would run
    // past its end, sets the transfer error flag as it is triggered and
    // never reaches the bus. A transfer of undefined length (DLR all ones)
    // runs to the end of the flash.
    const uint64_t flash_size = uint64_t{1} << (((dcr_ >> 16) & 0x1F) + 1);
    const bool addressed = admode_lines(ccr_) != 0;
    const bool undefined_length = dlr_ == 0xFFFFFFFF;
    uint64_t length = dmode_lines(ccr_) != 0 ? uint64_t{dlr_} + 1 : 0;
    if (addressed && undefined_length && fmode() != kAutoPolling && ar_ < flash_size) {
        length = flash_size - ar_;
    }
    if (addressed && (ar_ >= flash_size || (fmode() != kAutoPolling && ar_ + length > flash_size))) {
        tef_ = true;
        return;
    }
    if (ccr_ & CCR_DDRM) {
        board_.warn("QUADSPI: double data rate is not modeled; the command runs at single rate");
    }
    if (ccr_ & CCR_SIOO) {
        board_.warn("QUADSPI: send-instruction-once is not modeled; the instruction goes with every command");
    }
    const Time begin = std::max(board_.now(), cs_free_at_);
    remaining_ = length;
    check_pins();
    if (fmode() == kAutoPolling) {
        remaining_ = std::min<uint64_t>(remaining_, 4);  // at most four status bytes
        step_ = Step::Polling;
        step_timer_.at(begin + cycles(header_cycles() + remaining_ * byte_cycles(dmode_lines(ccr_))));
        return;
    }
    QspiDevice* dev = target();
    selected_ = true;
    if (dev != nullptr) {
        dev->select();
        send_header(dev);
    }
    step_ = Step::Header;
    step_timer_.at(begin + cycles(header_cycles()));
}

void QuadSpi::send_header(QspiDevice* dev)
{
    if (imode_lines(ccr_) != 0) {
        dev->instruction(static_cast<uint8_t>(ccr_ & 0xFF), static_cast<int>(imode_lines(ccr_)));
    }
    if (admode_lines(ccr_) != 0) {
        dev->address(low_bytes(ar_, adsize_bytes(ccr_)), adsize_bytes(ccr_), static_cast<int>(admode_lines(ccr_)));
    }
    if (abmode_lines(ccr_) != 0) {
        dev->alternate(low_bytes(abr_, absize_bytes(ccr_)), absize_bytes(ccr_), static_cast<int>(abmode_lines(ccr_)));
    }
    if (dummy_cycles(ccr_) != 0) {
        dev->dummy(static_cast<int>(dummy_cycles(ccr_)));
    }
}

void QuadSpi::on_step()
{
    const Time byte_time = cycles(byte_cycles(dmode_lines(ccr_)));
    const int lines = static_cast<int>(dmode_lines(ccr_));
    QspiDevice* dev = target();
    switch (step_) {
    case Step::Header:
        if (remaining_ == 0) {
            end_transfer();
        } else if (fmode() == kIndirectWrite) {
            shift_next_out();
        } else {
            step_ = Step::Shifting;
            step_timer_.after(byte_time);
        }
        break;
    case Step::Shifting:
        if (fmode() == kIndirectWrite) {
            if (dev != nullptr) {
                dev->write_byte(shifting_byte_, lines);
            }
            if (--remaining_ == 0) {
                end_transfer();
            } else {
                shift_next_out();
            }
        } else {
            // Nothing drives undriven lines low: an empty bank reads as ones.
            fifo_.push_back(dev != nullptr ? dev->read_byte(lines) : 0xFF);
            if (--remaining_ == 0) {
                end_transfer();
            } else if (fifo_.size() == kFifoSize) {
                step_ = Step::Stalled;  // the clock stops until the FIFO has room
            } else {
                step_timer_.after(byte_time);
            }
        }
        break;
    case Step::Polling: poll_once(); break;
    default: break;
    }
    update_irq();
}

// Indirect write: the next FIFO byte goes onto the bus, or the clock stops
// until one arrives.
void QuadSpi::shift_next_out()
{
    if (fifo_.empty()) {
        step_ = Step::Stalled;
        return;
    }
    shifting_byte_ = fifo_.front();
    fifo_.pop_front();
    step_ = Step::Shifting;
    step_timer_.after(cycles(byte_cycles(dmode_lines(ccr_))));
}

void QuadSpi::end_transfer()
{
    if (QspiDevice* dev = target(); dev != nullptr && selected_) {
        dev->deselect();
    }
    selected_ = false;
    tcf_ = true;
    cs_free_at_ = board_.now() + cycles(((dcr_ >> 8) & 7) + 1);
    step_ = (fmode() == kIndirectRead && !fifo_.empty()) ? Step::Draining : Step::Idle;
}

// One status read of automatic polling, whole, at the moment its last bit
// is in.
void QuadSpi::poll_once()
{
    check_pins();
    QspiDevice* dev = target();
    uint32_t value = 0;
    if (dev != nullptr) {
        dev->select();
        send_header(dev);
    }
    for (uint64_t k = 0; k < remaining_; ++k) {
        const uint8_t b = dev != nullptr ? dev->read_byte(static_cast<int>(dmode_lines(ccr_))) : 0xFF;
        value |= uint32_t{b} << (8 * k);
    }
    if (dev != nullptr) {
        dev->deselect();
    }
    cs_free_at_ = board_.now() + cycles(((dcr_ >> 8) & 7) + 1);
    status_bytes_ = value;
    poll_ftf_ = true;
    const uint32_t differ = (value ^ psmar_) & psmkr_;
    const bool match = (cr_ & CR_PMM) ? (differ != psmkr_) : (differ == 0);
    if (match) {
        smf_ = true;
        if (cr_ & CR_APMS) {
            step_ = Step::Idle;
            return;
        }
    }
    schedule_poll();
}

Time QuadSpi::poll_period() const
{
    const uint64_t gap = std::max<uint64_t>(pir_, ((dcr_ >> 8) & 7) + 1);
    return cycles(gap + header_cycles() + remaining_ * byte_cycles(dmode_lines(ccr_)));
}

// The next status read ends one interval plus one read later. While the
// chip's answers cannot change, the reads in between would only repeat
// this one, so the host goes straight to the first read that may differ.
void QuadSpi::schedule_poll()
{
    const Time period = poll_period();
    const QspiDevice* dev = target();
    const Time stable = dev != nullptr ? dev->answers_stable_until() : kNever;
    const Time now = board_.now();
    if (stable == kNever) {
        step_timer_.cancel();
        return;
    }
    Time next = now + period;
    if (stable > next && period > 0) {
        next = now + (stable - now + period - 1) / period * period;
    }
    step_timer_.at(next);
}

void QuadSpi::abort()
{
    step_timer_.cancel();
    if (QspiDevice* dev = target(); dev != nullptr && selected_) {
        dev->deselect();
    }
    selected_ = false;
    fifo_.clear();
    remaining_ = 0;
    step_ = Step::Idle;
    tcf_ = true;
    cs_free_at_ = board_.now() + cycles(((dcr_ >> 8) & 7) + 1);
}

// A read of an empty FIFO while bytes are still coming waits for the next
// one, as the bus stalls the core on the chip.
uint8_t QuadSpi::pop_read_byte()
{
    while (fifo_.empty() && (step_ == Step::Header || step_ == Step::Shifting) && step_timer_.armed()) {
        board_.sched().advance_to(step_timer_.due());
    }
    if (fifo_.empty()) {
        return 0;
    }
    const uint8_t b = fifo_.front();
    fifo_.pop_front();
    if (step_ == Step::Stalled) {
        step_ = Step::Shifting;
        step_timer_.after(cycles(byte_cycles(dmode_lines(ccr_))));
    } else if (step_ == Step::Draining && fifo_.empty()) {
        step_ = Step::Idle;
    }
    return b;
}

// A write to a full FIFO waits for room while the bus drains it.
void QuadSpi::push_write_byte(uint8_t byte)
{
    while (fifo_.size() == kFifoSize && (step_ == Step::Header || step_ == Step::Shifting) && step_timer_.armed()) {
        board_.sched().advance_to(step_timer_.due());
    }
    if (fifo_.size() == kFifoSize) {
        board_.warn("QUADSPI: FIFO full and not draining; byte 0x%02X lost", byte);
        return;
    }
    fifo_.push_back(byte);
    if (step_ == Step::AwaitingData) {
        start();
    } else if (step_ == Step::Stalled) {
        shift_next_out();
    }
}

uint32_t QuadSpi::read(uint32_t offset, unsigned size)
{
    if (offset != DR) {
        return regs_.read(offset);
    }
    if (fmode() == kAutoPolling) {
        poll_ftf_ = false;
        update_irq();
        return status_bytes_;
    }
    if (fmode() != kIndirectRead) {
        return 0;
    }
    uint32_t v = 0;
    for (unsigned k = 0; k < size; ++k) {
        v |= uint32_t{pop_read_byte()} << (8 * k);
    }
    update_irq();
    return v;
}

void QuadSpi::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset != DR) {
        regs_.write(offset, value);
        return;
    }
    if (fmode() != kIndirectWrite) {
        board_.warn("QUADSPI: data register written outside indirect write mode");
        return;
    }
    for (unsigned k = 0; k < size; ++k) {
        push_write_byte(static_cast<uint8_t>(value >> (8 * k)));
    }
    update_irq();
}

uint32_t QuadSpi::read_sr(uint32_t) { return status(); }

void QuadSpi::write_cr(uint32_t, uint32_t value)
{
    if (busy() && ((value ^ cr_) & kCrIdleOnly)) {
        board_.warn("QUADSPI: CR configuration written while busy; kept as it was");
        value = (value & ~kCrIdleOnly) | (cr_ & kCrIdleOnly);
    }
    cr_ = value & ~CR_ABORT;
    if (value & CR_ABORT) {
        abort();
    }
}

// The command and configuration registers take only while the host is idle.
bool QuadSpi::store_if_idle(uint32_t offset, uint32_t value)
{
    if (busy()) {
        board_.warn("QUADSPI: register 0x%02X written while busy; ignored", offset);
        return false;
    }
    regs_.store(offset, value);
    return true;
}

void QuadSpi::write_idle_only(uint32_t offset, uint32_t value) { store_if_idle(offset, value); }

// CCR starts a command that needs no address; AR one that does.
void QuadSpi::write_command(uint32_t offset, uint32_t value)
{
    if (store_if_idle(offset, value)) {
        command_written(offset == AR);
    }
}

void QuadSpi::write_fcr(uint32_t, uint32_t value)
{
    if (value & FCR_CTEF) tef_ = false;
    if (value & FCR_CTCF) tcf_ = false;
    if (value & FCR_CSMF) {
        smf_ = false;
        // Polling that goes on after a match sets the flag again at its next read.
        if (step_ == Step::Polling && !step_timer_.armed()) {
            step_timer_.after(poll_period());
        }
    }
    if (value & FCR_CTOF) tof_ = false;
}

SIM_PERIPHERAL(QuadSpi);

}  // namespace sim
