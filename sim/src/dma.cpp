// DMA1 and DMAMUX1. Streams between memory and a peripheral's request line
// are modeled in full (normal and circular mode, half and full transfer,
// flags, interrupt lines, the transfer-error knob); memory to memory,
// double buffering and FIFO packing of unequal sizes are not, and say so
// when a stream starts with them.
#include "sim/dma.h"

#include <cstdlib>

#include "sim/board.h"
#include "sim/memory_port.h"

namespace sim {

namespace {
constexpr uint32_t kBase = 0x40020000;
constexpr uint32_t kMuxBase = 0x40020800;
constexpr uint32_t kAhb1Enr = 0x0D8, kDma1En = 1u << 0;
constexpr int kIrq[Dma1::kStreams] = {11, 12, 13, 14, 15, 16, 17, 47};

constexpr uint32_t LISR = 0x00, HISR = 0x04, LIFCR = 0x08, HIFCR = 0x0C;
constexpr uint32_t kStreamBase = 0x10, kStreamStride = 0x18;
constexpr uint32_t SxCR = 0x00, SxNDTR = 0x04, SxPAR = 0x08, SxM0AR = 0x0C, SxM1AR = 0x10, SxFCR = 0x14;

constexpr uint32_t CR_EN = 1u << 0, CR_DMEIE = 1u << 1, CR_TEIE = 1u << 2, CR_HTIE = 1u << 3, CR_TCIE = 1u << 4;
constexpr uint32_t CR_DIR_Pos = 6, CR_DIR = 3u << CR_DIR_Pos, CR_CIRC = 1u << 8, CR_MINC = 1u << 10;
constexpr uint32_t CR_PSIZE_Pos = 11, CR_MSIZE_Pos = 13, CR_DBM = 1u << 18;
constexpr uint32_t CR_WRITABLE = 0x01FFFFFF;  // every field up to MBURST
constexpr uint32_t CR_INTERRUPTS = CR_DMEIE | CR_TEIE | CR_HTIE | CR_TCIE;
constexpr uint32_t FCR_FEIE = 1u << 7, FCR_DMDIS = 1u << 2, FCR_FTH = 3u;

constexpr uint32_t F_FE = 1u << 0, F_DME = 1u << 2, F_TE = 1u << 3, F_HT = 1u << 4, F_TC = 1u << 5;
constexpr uint32_t kGroupShift[4] = {0, 6, 16, 22};

constexpr uint32_t MUX_CSR = 0x80, MUX_CFR = 0x84, MUX_RGCR = 0x100, MUX_RGSR = 0x140, MUX_RGCFR = 0x144;
}  // namespace

SIM_OPTION("dma-error-at", "STREAM@TIME", "DMA1 stream STREAM takes a transfer error at TIME (e.g. 0@2s)");
SIM_PERIPHERAL(Dma1);

// DMAMUX1 lives in its own bus region; it only routes, so the DMA model
// keeps its registers.
class Dma1::MuxRegion : public Peripheral {
public:
    MuxRegion(Board& board, Dma1& dma) : Peripheral(board), dma_(dma)
    {
        board.bus().map(kMuxBase, 0x400, *this, {kAhb1Enr, kDma1En});
    }
    const char* name() const override { return "DMAMUX1"; }
    uint32_t read(uint32_t offset, unsigned) override { return dma_.mux_read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { dma_.mux_write(offset, value); }
    void unknown_access(uint32_t offset, bool is_write) { unknown(offset, is_write); }

private:
    Dma1& dma_;
};

Dma1::Dma1(Board& board) : Peripheral(board)
{
    board.bus().map(kBase, 0x400, *this, {kAhb1Enr, kDma1En});
    mux_region_ = std::make_unique<MuxRegion>(board, *this);
    for (unsigned n = 0; n < kStreams; ++n) {
        timers_[n] = std::make_unique<Timer>(board.sched(), [this, n] {
            sync(n);
            schedule(n);
        });
        streams_[n].timer = timers_[n].get();
    }
    for (const std::string& spec : board.options().all("dma-error-at")) {
        std::string stream;
        Time when = 0;
        char* end = nullptr;
        const bool timed = split_at_time(spec, stream, when);
        const unsigned long n = timed ? std::strtoul(stream.c_str(), &end, 10) : kStreams;
        if (!timed || stream.empty() || *end != '\0' || n >= kStreams) {
            board.warn("DMA1: cannot read --dma-error-at %s", spec.c_str());
            continue;
        }
        error_timers_.push_back(std::make_unique<Timer>(
            board.sched(), [this, n] { inject_transfer_error(static_cast<unsigned>(n)); }));
        error_timers_.back()->at(when);
    }
}

Dma1::~Dma1() = default;


void Dma1::request_line(unsigned request_id, DmaRequestSource* source)
{
    if (request_id >= 256) {
        return;
    }
    // Items of the old source are moved first, then the streams on that
    // line count the new source's requests from now.
    for (unsigned n = 0; n < kStreams; ++n) {
        if ((streams_[n].mux & 0xFF) == request_id) {
            sync(n);
        }
    }
    lines_[request_id] = source;
    for (unsigned n = 0; n < kStreams; ++n) {
        Stream& s = streams_[n];
        if ((s.mux & 0xFF) == request_id && (s.cr & CR_EN)) {
            s.source = source;
            s.first_request = source != nullptr ? static_cast<int64_t>(source->requests_until(board_.now())) -
                                                      static_cast<int64_t>(s.moved)
                                                : 0;
            schedule(n);
        }
    }
}

void Dma1::inject_transfer_error(unsigned n)
{
    if (n < kStreams && (streams_[n].cr & CR_EN)) {
        sync(n);
        streams_[n].flags |= F_TE;
        stop(n);
    }
}

// Items the source has asked for so far, bounded by the pass in normal mode.
uint64_t Dma1::due_items(const Stream& s) const
{
    if (!(s.cr & CR_EN) || s.source == nullptr) {
        return s.moved;
    }
    const int64_t requested = static_cast<int64_t>(s.source->requests_until(board_.now()));
    uint64_t due = requested > s.first_request ? static_cast<uint64_t>(requested - s.first_request) : 0;
    if (!(s.cr & CR_CIRC) && due > s.length) {
        due = s.length;
    }
    return due < s.moved ? s.moved : due;
}

// Moves every item due by now into memory and raises the flags they pass.
void Dma1::sync(unsigned n)
{
    Stream& s = streams_[n];
    const uint64_t due = due_items(s);
    if (due == s.moved || s.length == 0) {
        return;
    }
    const unsigned size = 1u << ((s.cr >> CR_PSIZE_Pos) & 3);
    const uint32_t half = s.length / 2;
    const bool to_memory = (s.cr & CR_DIR) == 0;
    uint32_t in_pass = static_cast<uint32_t>(s.moved % s.length);
    for (uint64_t k = s.moved; k < due; ++k, in_pass = in_pass + 1 == s.length ? 0 : in_pass + 1) {
        const uint64_t request = static_cast<uint64_t>(s.first_request + static_cast<int64_t>(k));
        const uint32_t address = s.m0ar + ((s.cr & CR_MINC) ? in_pass * size : 0);
        bool served;
        if (to_memory) {
            const uint32_t value = s.source->request_data(request);
            served = memory_write(address, &value, size);
        } else {
            uint32_t value = 0;
            served = memory_read(address, &value, size);
            if (served) {
                s.source->request_write(request, value);
            }
        }
        if (!served) {
            // A bus error ends the stream, as on the chip: the item is not
            // moved, the transfer-error flag is raised and the stream stops.
            board_.warn("DMA1: stream %u: bus error at 0x%08X (no memory there)", n, address);
            s.moved = k;
            s.flags |= F_TE;
            s.ndtr = s.length - static_cast<uint32_t>(k % s.length);
            halt(n);
            return;
        }
        if (in_pass + 1 == half) {
            s.flags |= F_HT;
        }
        if (in_pass + 1 == s.length) {
            s.flags |= F_TC;
        }
    }
    s.moved = due;
    if (!(s.cr & CR_CIRC) && s.moved >= s.length) {
        s.cr &= ~CR_EN;  // a normal transfer ends by itself
        s.timer->cancel();
    }
    update_irq(n);
}

// The next item that raises a flag: the middle or the end of a pass.
void Dma1::schedule(unsigned n)
{
    Stream& s = streams_[n];
    s.timer->cancel();
    if (!(s.cr & CR_EN) || s.source == nullptr || s.length == 0) {
        return;
    }
    const uint32_t half = s.length / 2;
    const uint64_t pass_start = s.moved - s.moved % s.length;
    const uint64_t next = pass_start + (half > 0 && s.moved < pass_start + half ? half : s.length);
    const Time due = s.source->request_time(static_cast<uint64_t>(s.first_request + static_cast<int64_t>(next) - 1));
    if (due != kNever) {
        s.timer->at(due);
    }
}

void Dma1::start(unsigned n)
{
    Stream& s = streams_[n];
    s.length = s.ndtr & 0xFFFF;
    s.moved = 0;
    const uint32_t dir = (s.cr & CR_DIR) >> CR_DIR_Pos;
    if (dir > 1 || (s.cr & CR_DBM) || ((s.fcr & FCR_DMDIS) && ((s.cr >> CR_PSIZE_Pos) & 3) != ((s.cr >> CR_MSIZE_Pos) & 3))) {
        board_.warn("DMA1: stream %u started in a mode the model does not move data for (CR 0x%08X)", n, s.cr);
    }
    if (s.length == 0) {
        // Nothing to move: the hardware refuses to run an empty transfer.
        s.cr &= ~CR_EN;
        return;
    }
    s.source = dir <= 1 ? lines_[s.mux & 0xFF] : nullptr;
    s.first_request = s.source != nullptr ? static_cast<int64_t>(s.source->requests_until(board_.now())) : 0;
    schedule(n);
}

void Dma1::stop(unsigned n)
{
    streams_[n].ndtr = remaining(n);
    halt(n);
}

void Dma1::halt(unsigned n)
{
    Stream& s = streams_[n];
    s.cr &= ~CR_EN;
    s.source = nullptr;
    s.timer->cancel();
    update_irq(n);
}

uint32_t Dma1::remaining(unsigned n)
{
    Stream& s = streams_[n];
    if (!(s.cr & CR_EN)) {
        return s.length == 0 ? s.ndtr : (s.moved >= s.length && !(s.cr & CR_CIRC) ? 0 : s.ndtr);
    }
    sync(n);
    if (!(s.cr & CR_EN)) {
        return 0;
    }
    return s.length - static_cast<uint32_t>(s.moved % s.length);
}

void Dma1::update_irq(unsigned n)
{
    const Stream& s = streams_[n];
    const bool level = ((s.flags & F_TC) && (s.cr & CR_TCIE)) || ((s.flags & F_HT) && (s.cr & CR_HTIE)) ||
                       ((s.flags & F_TE) && (s.cr & CR_TEIE)) || ((s.flags & F_DME) && (s.cr & CR_DMEIE)) ||
                       ((s.flags & F_FE) && (s.fcr & FCR_FEIE));
    board_.core().set_irq_line(kIrq[n], level);
}

uint32_t Dma1::read(uint32_t offset, unsigned)
{
    if (offset == LISR || offset == HISR) {
        uint32_t v = 0;
        const unsigned first = offset == LISR ? 0 : 4;
        for (unsigned i = 0; i < 4; ++i) {
            sync(first + i);
            v |= streams_[first + i].flags << kGroupShift[i];
        }
        return v;
    }
    if (offset == LIFCR || offset == HIFCR) {
        return 0;
    }
    if (offset < kStreamBase || offset >= kStreamBase + kStreams * kStreamStride) {
        unknown(offset, false);
        return 0;
    }
    const unsigned n = (offset - kStreamBase) / kStreamStride;
    Stream& s = streams_[n];
    switch ((offset - kStreamBase) % kStreamStride) {
    case SxCR: sync(n); return s.cr;
    case SxNDTR: return remaining(n);
    case SxPAR: return s.par;
    case SxM0AR: return s.m0ar;
    case SxM1AR: return s.m1ar;
    case SxFCR: return s.fcr;
    }
    return 0;
}

void Dma1::write(uint32_t offset, uint32_t value, unsigned)
{
    if (offset == LIFCR || offset == HIFCR) {
        const unsigned first = offset == LIFCR ? 0 : 4;
        for (unsigned i = 0; i < 4; ++i) {
            sync(first + i);
            streams_[first + i].flags &= ~((value >> kGroupShift[i]) & (F_FE | F_DME | F_TE | F_HT | F_TC));
            update_irq(first + i);
        }
        return;
    }
    if (offset == LISR || offset == HISR) {
        read_only(offset);
        return;
    }
    if (offset < kStreamBase || offset >= kStreamBase + kStreams * kStreamStride) {
        unknown(offset, true);
        return;
    }
    const unsigned n = (offset - kStreamBase) / kStreamStride;
    Stream& s = streams_[n];
    const uint32_t reg = (offset - kStreamBase) % kStreamStride;
    sync(n);
    const bool enabled = (s.cr & CR_EN) != 0;
    if (reg == SxCR) {
        if (enabled) {
            // While the stream runs only its interrupt enables and EN change.
            if ((value ^ s.cr) & ~(CR_INTERRUPTS | CR_EN) & CR_WRITABLE) {
                board_.warn("DMA1: stream %u configuration written while enabled; kept", n);
            }
            s.cr = (s.cr & ~CR_INTERRUPTS) | (value & CR_INTERRUPTS);
            if (!(value & CR_EN)) {
                stop(n);
            }
        } else {
            s.cr = value & CR_WRITABLE;
            if (value & CR_EN) {
                start(n);
            }
        }
        update_irq(n);
        return;
    }
    if (enabled && reg != SxFCR) {
        board_.warn("DMA1: stream %u register 0x%02X written while enabled; ignored", n, reg);
        return;
    }
    switch (reg) {
    case SxNDTR: s.ndtr = value & 0xFFFF; s.length = 0; break;
    case SxPAR: s.par = value; break;
    case SxM0AR: s.m0ar = value; break;
    case SxM1AR: s.m1ar = value; break;
    case SxFCR:
        s.fcr = enabled ? (s.fcr & ~FCR_FEIE) | (value & FCR_FEIE) : (value & (FCR_FEIE | FCR_DMDIS | FCR_FTH)) | 0x20;
        update_irq(n);
        break;
    }
}

uint32_t Dma1::mux_read(uint32_t offset)
{
    if (offset < 4 * 16) {
        return offset / 4 < kStreams ? streams_[offset / 4].mux : 0;
    }
    if (offset == MUX_CSR || offset == MUX_CFR || (offset >= MUX_RGCR && offset < MUX_RGCR + 32) ||
        offset == MUX_RGSR || offset == MUX_RGCFR) {
        return 0;
    }
    mux_region_->unknown_access(offset, false);
    return 0;
}

void Dma1::mux_write(uint32_t offset, uint32_t value)
{
    if (offset < 4 * kStreams) {
        const unsigned n = offset / 4;
        sync(n);
        streams_[n].mux = value & 0x1F3FFFF;
        return;
    }
    if (offset < 4 * 16 || offset == MUX_CFR || offset == MUX_RGCFR || (offset >= MUX_RGCR && offset < MUX_RGCR + 32)) {
        return;  // DMA2's channels and the request generators: unused here
    }
    mux_region_->unknown_access(offset, true);
}

}  // namespace sim
