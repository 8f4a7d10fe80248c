// SAI1 block B. Slots are not events: how many have gone out follows from
// virtual time and the slot clock, and the FIFO is settled against them
// whenever software or the DMA side looks, or a DMA epoch ends. While
// DMAEN is set the block raises one refill request per slot (after a first
// batch that fills the FIFO), so DMA1 moves samples in batches at the
// points its own flags need. Block A, the PDM interface, synchronisation,
// companding, mute and receive modes are not modelled.
#include "sim/sai.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/board.h"

namespace sim {

namespace {

constexpr uint32_t GCR = 0x00, PDMCR = 0x44, PDMDLY = 0x48;
constexpr uint32_t kBlockB = 0x24;
constexpr uint32_t CR1 = 0x00, CR2 = 0x04, FRCR = 0x08, SLOTR = 0x0C, IMR = 0x10, SR = 0x14, CLRFR = 0x18, DR = 0x1C;

constexpr uint32_t CR1_MODE = 3u, CR1_DS_Pos = 5, CR1_SAIEN = 1u << 16, CR1_DMAEN = 1u << 17;
constexpr uint32_t CR1_NODIV = 1u << 19, CR1_MCKDIV_Pos = 20, CR1_OSR = 1u << 26;
constexpr uint32_t CR1_LIVE = CR1_SAIEN | CR1_DMAEN;  // what may change while the block runs
constexpr uint32_t CR2_FTH = 7u, CR2_FFLUSH = 1u << 3;
constexpr uint32_t SR_OVRUDR = 1u << 0, SR_WCKCFG = 1u << 2, SR_FREQ = 1u << 3, SR_FLVL_Pos = 16;
constexpr uint32_t kClearable = 0x77;
constexpr uint32_t kDs16 = 4;

// FLVL codes for 0 to 8 samples in an 8-sample FIFO.
constexpr uint32_t kFlvl[9] = {0, 1, 1, 2, 2, 3, 3, 4, 5};

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;
}  // namespace

// Block A is not on this board's audio path: its registers are not listed.
std::span<const Register<Sai1>> Sai1::registers()
{
    constexpr uint32_t B = kBlockB;
    static constexpr Register<Sai1> kMap[] = {
        {GCR, "GCR", RW, 0, 0x33},
        {B + CR1, "BCR1", RW, 0x40, ~0u, &Sai1::cr1_, &Sai1::read_cr1, &Sai1::write_cr1},
        {B + CR2, "BCR2", RW, 0, ~0u, &Sai1::cr2_, nullptr, &Sai1::write_cr2},
        {B + FRCR, "BFRCR", RW, 0x7, ~0u, &Sai1::frcr_, nullptr, &Sai1::write_frame},
        {B + SLOTR, "BSLOTR", RW, 0, ~0u, &Sai1::slotr_, nullptr, &Sai1::write_frame},
        {B + IMR, "BIMR", RW, 0, 0x7F, &Sai1::imr_, nullptr, &Sai1::write_imr},
        {B + SR, "BSR", RO, 0, 0, nullptr, &Sai1::read_sr},
        {B + CLRFR, "BCLRFR", WO, 0, ~0u, nullptr, nullptr, &Sai1::write_clrfr},
        {B + DR, "BDR", WO, 0, ~0u, nullptr, nullptr, &Sai1::write_dr},  // a transmitter's FIFO reads 0
        {PDMCR, "PDMCR", RW, 0, 0xF31},
        {PDMDLY, "PDMDLY"},
    };
    return kMap;
}

SIM_OPTION("wav", "FILE",
           "write what SAI1 block B sends to FILE as a 16-bit WAV, one channel per slot; the capture stops with a "
           "warning at 4294967256 data bytes, the most a WAV header can state");
SIM_PERIPHERAL(Sai1);

Sai1::Sai1(Board& board, const Block& block)
    : Peripheral(board),
      request_id_(block.dma_requests[1]),
      row_(block),
      underrun_timer_(board.sched(),
                      [this] {
                          settle();
                          update_irq();
                      }),
      pins_(board, "SAI1", {"SD_B", "SCK_B", "FS_B", "MCLK_B"}, "the codec hears nothing"),
      wav_(board, "wav")
{
    if (board.settings().dma.one_item_per_event) {
        slot_timer_ = std::make_unique<Timer>(board.sched(), [this] { on_slot(); });
        slot_timer_->set_background(true);
    }
    board.bus().map(block, *this);
    if (!board.settings().audio.wav.empty()) {
        open_wav();
        board.at_boot_end([this] { end_of_boot(); });
    }
}

Sai1::~Sai1() = default;

// ---- WAV output -------------------------------------------------------------------------
// The header is rewritten after every batch, so the file is complete
// whenever the process ends, also by a kill. Slots are settled only when
// something looks, so the end of a boot (the run's end, a reset, Ctrl-C)
// settles what has gone out since the last look.

void Sai1::open_wav()
{
    const std::string& path = board_.settings().audio.wav;
    uint64_t size = 0;
    if (!wav_.open_with_header(path, board_.persistent().boots == 0, 44, "w+b", "r+b", size)) {
        return;
    }
    if (size == 0) {
        write_wav_header(48000);  // a placeholder until the block first runs
        return;
    }
    // A later boot carries on after what the earlier ones sent.
    std::FILE* f = wav_.get();
    wav_bytes_ = std::min<uint64_t>((size - 44) & ~uint64_t{3}, kWavDataLimit);
    wav_full_ = wav_bytes_ == kWavDataLimit;  // told by the boot that filled it
    uint8_t rate[4] = {};
    std::fseek(f, 24, SEEK_SET);
    if (std::fread(rate, 1, 4, f) == 4) {
        wav_rate_ = rate[0] | (rate[1] << 8) | (rate[2] << 16) | (static_cast<uint32_t>(rate[3]) << 24);
    }
    write_wav_header(wav_rate_);
}

void Sai1::write_wav_header(uint32_t rate)
{
    auto le32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0};
    const uint32_t data = static_cast<uint32_t>(wav_bytes_);  // never past kWavDataLimit
    le32(h + 4, 36 + data);
    le32(h + 24, rate);
    le32(h + 28, rate * 4);
    h[32] = 4;   // block align: two 16-bit slots
    h[34] = 16;  // bits per sample
    std::memcpy(h + 36, "data", 4);
    le32(h + 40, data);
    std::FILE* f = wav_.get();
    std::fseek(f, 0, SEEK_SET);
    wav_.write(h, sizeof h);
    // Past the data written: what lies beyond (a longer file of an earlier
    // run cut short) is not the capture's.
    std::fseek(f, static_cast<off_t>(44 + wav_bytes_), SEEK_SET);
    wav_.flush();
    wav_rate_ = rate;
    header_bytes_ = wav_bytes_;
}

// Everything the block sent up to now goes into the file: the stream first
// hands over what it owes, so every slot gone out is known, and a frame cut
// short by the end is completed with silence, as when the block stops.
void Sai1::end_of_boot()
{
    if (dma_on_) {
        if (Dma1* dma = dma_) {
            dma->request_line(request_id_, this);
        }
    }
    settle(true);
    if (half_frame_) {
        emit(nullptr, 1);
    }
    if (wav_.is_open() && wav_bytes_ != header_bytes_) {
        write_wav_header(wav_rate_);
    }
}

// Samples in the order the slots sent them; a WAV frame holds one of each
// slot, so a frame's first sample waits for its second.
void Sai1::emit(const uint16_t* samples, uint64_t count)
{
    // Off their pins the data line, the clocks and the master clock reach
    // no codec: the slots go out, but nothing hears them. The pins are
    // looked at when the slots are taken, which may be later than they went.
    if (count == 0 || !pins_.pass() || !wav_.is_open() || wav_full_) {
        return;
    }
    constexpr uint64_t kSamplesPerWrite = 8192;
    auto at = [samples](uint64_t k) -> uint16_t { return samples != nullptr ? samples[k] : 0; };
    uint64_t k = 0;
    while (k < count) {
        const uint64_t n = std::min(count - k, kSamplesPerWrite);
        // Little-endian 16-bit samples, the frame held back from the last
        // call first.
        wav_out_.resize(2 * (n + 1));
        uint8_t* out = wav_out_.data();
        if (half_frame_) {
            out[0] = static_cast<uint8_t>(held_);
            out[1] = static_cast<uint8_t>(held_ >> 8);
            out += 2;
        }
        for (uint64_t j = 0; j < n; ++j) {
            const uint16_t v = at(k + j);
            out[2 * j] = static_cast<uint8_t>(v);
            out[2 * j + 1] = static_cast<uint8_t>(v >> 8);
        }
        const uint64_t samples_out = n + (half_frame_ ? 1 : 0);
        half_frame_ = samples_out % 2 != 0;
        if (half_frame_) {
            held_ = at(k + n - 1);  // its frame is completed by the next sample
        }
        const uint64_t bytes = 2 * (samples_out & ~uint64_t{1});  // whole frames
        const uint64_t room = kWavDataLimit - wav_bytes_;
        wav_.write(wav_out_.data(), static_cast<size_t>(std::min(bytes, room)));
        wav_bytes_ += std::min(bytes, room);
        if (bytes >= room) {
            wav_full_ = true;
            half_frame_ = false;
            write_wav_header(wav_rate_);
            board_.warn("SAI1: --wav: '%s' holds %llu bytes of frames, the most a WAV file's header can state; "
                        "the capture stops here",
                        wav_.path().c_str(), static_cast<unsigned long long>(wav_bytes_));
            return;
        }
        k += n;
    }
}

// ---- Slot clock ---------------------------------------------------------------------------

Sai1::Timing Sai1::timing() const
{
    Timing t;
    t.kernel_hz = board_.rcc().sai1_hz();
    const uint32_t div = std::max<uint32_t>(1, (cr1_ >> CR1_MCKDIV_Pos) & 0x3F);
    const uint32_t frame_bits = (frcr_ & 0xFF) + 1;
    const uint64_t cycles_per_frame =
        (cr1_ & CR1_NODIV) ? uint64_t{div} * frame_bits : uint64_t{div} * ((cr1_ & CR1_OSR) ? 512 : 256);
    t.slots = ((slotr_ >> 8) & 0xF) + 1;
    t.cycles_per_slot = cycles_per_frame / t.slots;
    return t;
}

double Sai1::frame_rate_hz() const
{
    const Timing t = timing();
    return t.kernel_hz == 0 ? 0.0
                            : static_cast<double>(t.kernel_hz) / static_cast<double>(t.cycles_per_slot * t.slots);
}

Time Sai1::slot_end(uint64_t k) const
{
    return enabled_at_ + cycles_to_time((k + 1) * run_timing_.cycles_per_slot, run_timing_.kernel_hz);
}

uint64_t Sai1::slots_by(Time t) const
{
    if (!running_ || t < enabled_at_) {
        return 0;
    }
    uint64_t n = time_to_cycles(t - enabled_at_, run_timing_.kernel_hz) / run_timing_.cycles_per_slot;
    while (slot_end(n) <= t) {
        ++n;
    }
    while (n > 0 && slot_end(n - 1) > t) {
        --n;
    }
    return n;
}

// Takes the slots that have gone out from the FIFO. During a DMA epoch a
// slot the FIFO cannot yet account for is left open: its sample may still
// be on its way from a DMA batch. Outside one, such a slot was an underrun;
// after an underrun the block sends silence until slot 0 of a frame, so
// that each channel stays in its own slot. When the boot ends the stream
// has handed over all it owed, so an open slot went out silent too. Runs
// of slots are taken at once; the result is that of one slot at a time.
void Sai1::settle(bool boot_ends, bool header)
{
    if (!running_) {
        return;
    }
    const uint64_t due = slots_by(board_.now());
    const unsigned slots = run_timing_.slots;
    while (slots_settled_ < due) {
        const uint64_t left = due - slots_settled_;
        const uint64_t in_frame = slots_settled_ % slots;
        const size_t level = fifo_size();
        uint64_t n;
        if (resync_ && in_frame != 0) {
            // Silence up to the next frame, whatever the FIFO holds.
            n = std::min<uint64_t>(left, slots - in_frame);
            emit(nullptr, n);
            underruns_ += n;
            if (level == 0) {
                flags_ |= SR_OVRUDR;
            }
        } else if (level != 0) {
            n = std::min<uint64_t>(left, level);
            emit(fifo_.data() + fifo_head_, n);
            fifo_pop(n);
            resync_ = false;
        } else if (dma_on_ && !boot_ends) {
            break;
        } else {
            // An empty FIFO sends silence in every slot from here.
            n = left;
            emit(nullptr, n);
            underruns_ += n;
            flags_ |= SR_OVRUDR;
            resync_ = true;
        }
        slots_settled_ += n;
    }
    if (header && wav_.is_open() && wav_bytes_ != header_bytes_) {
        write_wav_header(wav_rate_);
    }
}

// One slot per event: the slot that has just gone out is settled at once.
void Sai1::on_slot()
{
    settle(false, false);
    if (running_) {
        slot_timer_->at(slot_end(slots_by(board_.now())));
    }
}

void Sai1::fifo_pop(size_t count)
{
    fifo_head_ += count;
    if (fifo_head_ == fifo_.size()) {
        fifo_.clear();
        fifo_head_ = 0;
    } else if (fifo_head_ >= 4096 && 2 * fifo_head_ >= fifo_.size()) {
        fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(fifo_head_));
        fifo_head_ = 0;
    }
}

unsigned Sai1::fifo_level()
{
    settle();
    if (dma_on_ && board_.now() >= dma_at_ + kFillLatency) {
        return kFifoDepth;  // the DMA tops the FIFO up after every slot
    }
    const uint64_t open = running_ ? slots_by(board_.now()) - slots_settled_ : 0;
    const uint64_t level = fifo_size() > open ? fifo_size() - open : 0;
    return static_cast<unsigned>(std::min<uint64_t>(level, kFifoDepth));
}

uint64_t Sai1::slots_sent()
{
    settle();
    return slots_before_ + slots_by(board_.now());
}

uint64_t Sai1::underrun_slots()
{
    settle();
    return underruns_;
}

// ---- DMA requests -----------------------------------------------------------------------

uint64_t Sai1::requests_until(Time t) const
{
    if (!dma_on_ || t < dma_at_ + kFillLatency) {
        return 0;
    }
    const uint64_t fill = kFifoDepth - dma_level_;
    const uint64_t slots = slots_by(t);
    return fill + (slots > dma_slot_base_ ? slots - dma_slot_base_ : 0);
}

Time Sai1::request_time(uint64_t n) const
{
    if (!dma_on_) {
        return kNever;
    }
    const uint64_t fill = kFifoDepth - dma_level_;
    if (n < fill) {
        return dma_at_ + kFillLatency;
    }
    if (!running_) {
        return kNever;
    }
    return std::max(slot_end(dma_slot_base_ + (n - fill)), dma_at_ + kFillLatency);
}

uint32_t Sai1::request_data(uint64_t)
{
    board_.warn("SAI1: block B read by a DMA stream, but it only transmits");
    return 0;
}

void Sai1::request_write(uint64_t, uint32_t value) { fifo_.push_back(static_cast<uint16_t>(value)); }

void Sai1::request_write_items(uint64_t, size_t count, unsigned size, const uint8_t* in)
{
    const size_t at = fifo_.size();
    fifo_.resize(at + count);
    if (size == 2) {
        std::memcpy(fifo_.data() + at, in, 2 * count);  // items as the stream read them, as request_write has them
        return;
    }
    for (size_t k = 0; k < count; ++k) {
        uint32_t value = 0;
        std::memcpy(&value, in + k * size, size);
        fifo_[at + k] = static_cast<uint16_t>(value);
    }
}

void Sai1::start_dma_epoch()
{
    settle();
    dma_level_ = static_cast<unsigned>(std::min<size_t>(fifo_size(), kFifoDepth));
    dma_at_ = board_.now();
    dma_slot_base_ = slots_by(dma_at_);
    dma_on_ = true;
    underrun_timer_.cancel();
    if (Dma1* dma = dma_) {
        dma->request_line(request_id_, this);
    }
}

void Sai1::stop_dma_epoch()
{
    // The stream hands over what it owes first; only then is it known
    // which open slots had a sample.
    if (Dma1* dma = dma_) {
        dma->request_line(request_id_, nullptr);
    }
    dma_on_ = false;
    settle();
}

void Sai1::schedule_underrun()
{
    underrun_timer_.cancel();
    if (running_ && !dma_on_ && (imr_ & SR_OVRUDR) && !(flags_ & SR_OVRUDR)) {
        underrun_timer_.at(slot_end(slots_settled_ + fifo_size()));
    }
}

// ---- Flags and registers -----------------------------------------------------------------

uint32_t Sai1::status()
{
    const unsigned level = fifo_level();
    const uint32_t fth = cr2_ & CR2_FTH;
    // A transmitter asks for data while the FIFO is at or below its threshold.
    const bool freq = fth >= 4 ? level < kFifoDepth : level <= fth * kFifoDepth / 4;
    return flags_ | (freq ? SR_FREQ : 0) | (kFlvl[level] << SR_FLVL_Pos);
}

void Sai1::update_irq()
{
    board_.core().set_irq_line(row_.irq(), (status() & imr_ & 0x7F) != 0);
    schedule_underrun();
}

uint32_t Sai1::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Sai1::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

uint32_t Sai1::read_cr1(uint32_t) { return cr1_ | (running_ ? CR1_SAIEN : 0); }
uint32_t Sai1::read_sr(uint32_t) { return status(); }

void Sai1::write_cr1(uint32_t, uint32_t value)
{
    if (running_ && ((value ^ cr1_) & ~CR1_LIVE & 0x0FFFFFFF)) {
        board_.warn("SAI1: block B configuration written while enabled; kept");
        value = (cr1_ & ~CR1_LIVE) | (value & CR1_LIVE);
    }
    const bool dma_was = (cr1_ & CR1_DMAEN) != 0;
    const bool enable = (value & CR1_SAIEN) != 0;
    cr1_ = value & 0x0FFFFFFF & ~CR1_SAIEN;
    if (dma_was && !(value & CR1_DMAEN)) {
        stop_dma_epoch();
    }
    if (enable && !running_) {
        const Timing t = timing();
        if ((cr1_ & CR1_MODE) != 0 || ((cr1_ >> CR1_DS_Pos) & 7) != kDs16 || (slotr_ >> 16) != (1u << t.slots) - 1) {
            board_.warn("SAI1: block B enabled in a set-up the model does not send (CR1 0x%08X SLOTR 0x%08X)",
                        cr1_, slotr_);
        }
        const uint32_t frame_bits = (frcr_ & 0xFF) + 1;
        if (!(cr1_ & CR1_NODIV) && (frame_bits & (frame_bits - 1)) != 0) {
            flags_ |= SR_WCKCFG;  // the block refuses to start
        } else if (t.kernel_hz == 0 || t.cycles_per_slot == 0) {
            board_.warn("SAI1: block B enabled without a kernel clock");
        } else {
            running_ = true;
            enabled_at_ = board_.now();
            run_timing_ = t;
            slots_settled_ = 0;
            resync_ = false;
            if (slot_timer_ != nullptr) {
                slot_timer_->at(slot_end(0));
            }
            const uint32_t rate = static_cast<uint32_t>(std::lround(frame_rate_hz()));
            if (wav_.is_open() && rate != wav_rate_) {
                if (wav_bytes_ != 0) {
                    board_.warn("SAI1: frame rate changed to %u Hz; the WAV file keeps %u Hz", rate, wav_rate_);
                } else {
                    write_wav_header(rate);
                }
            }
            if (dma_on_) {
                // Refills now follow the slots: let the stream count them.
                dma_slot_base_ = 0;
                if (Dma1* dma = dma_) {
                    dma->request_line(request_id_, this);
                }
            }
        }
    } else if (!enable && running_) {
        settle();
        slots_before_ += slots_settled_;
        running_ = false;
        if (slot_timer_ != nullptr) {
            slot_timer_->cancel();
        }
        if (half_frame_) {
            emit(nullptr, 1);  // the frame in progress ends
        }
    }
    if (!dma_was && (value & CR1_DMAEN)) {
        start_dma_epoch();
    }
    update_irq();
}

void Sai1::write_cr2(uint32_t, uint32_t value)
{
    if (value & CR2_FFLUSH) {
        settle();
        fifo_.clear();
        fifo_head_ = 0;
    }
    cr2_ = value & 0xFFF7;
    update_irq();
}

void Sai1::write_frame(uint32_t offset, uint32_t value)
{
    if (running_) {
        board_.warn("SAI1: block B frame or slot register written while enabled; ignored");
        return;
    }
    regs_.store(offset, value);
}

void Sai1::write_imr(uint32_t offset, uint32_t value)
{
    settle();
    regs_.store(offset, value);
    update_irq();
}

void Sai1::write_clrfr(uint32_t, uint32_t value)
{
    settle();
    flags_ &= ~(value & kClearable);
    update_irq();
}

void Sai1::write_dr(uint32_t, uint32_t value)
{
    settle();
    if (fifo_level() < kFifoDepth) {
        fifo_.push_back(static_cast<uint16_t>(value));
    }
    update_irq();
}

}  // namespace sim
