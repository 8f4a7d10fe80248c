// DMA1 and DMAMUX1. Streams between memory and a peripheral's request line
// are modeled in full (normal and circular mode, half and full transfer,
// flags, interrupt lines, the transfer-error knob), with the chip's rules
// for data sizes: in direct mode a memory item is a peripheral item (MSIZE
// is forced to PSIZE, bursts to single); with the FIFO, peripheral items
// are packed into memory items of MSIZE or unpacked from them, towards
// memory the FIFO drains at its threshold and at the end of a pass, and a
// memory burst that does not fill the threshold exactly is a FIFO error
// that keeps the stream off. Memory to memory, double buffering and a
// peripheral as flow controller are not modeled, and say so when a stream
// starts with them. From memory, items are read as they are handed over,
// not ahead into the FIFO as the chip does.
//
// Items move in blocks: whenever something can look (the stream's next
// flag, an access to its registers, the source going away, the core about
// to run code) every item due by then is moved, a block of memory at a
// time. The memory a stream will use is checked when it starts, so that a
// bus error too has an event at the very item it hits. With
// --one-item-per-event each item instead moves at an event of its own, as
// the chip moves them; both give the same run.
#include "sim/dma.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "sim/board.h"
#include "sim/memory_port.h"

namespace sim {

namespace {

constexpr uint32_t LISR = 0x00, HISR = 0x04, LIFCR = 0x08, HIFCR = 0x0C;
constexpr uint32_t kStreamBase = 0x10, kStreamStride = 0x18;
constexpr uint32_t SxCR = 0x00, SxNDTR = 0x04, SxPAR = 0x08, SxM0AR = 0x0C, SxM1AR = 0x10, SxFCR = 0x14;

// SxCR: the fields the model reads, bit ranges in the comments.
constexpr Field EN{"EN", 0, 1}, DMEIE{"DMEIE", 1, 1}, TEIE{"TEIE", 2, 1}, HTIE{"HTIE", 3, 1}, TCIE{"TCIE", 4, 1};
constexpr Field PFCTRL{"PFCTRL", 5, 1};  // 5
constexpr Field DIR{"DIR", 6, 2};        // 7:6
constexpr Field CIRC{"CIRC", 8, 1}, MINC{"MINC", 10, 1};
constexpr Field PSIZE{"PSIZE", 11, 2}, MSIZE{"MSIZE", 13, 2};  // 12:11, 14:13
constexpr Field DBM{"DBM", 18, 1};
constexpr Field PBURST{"PBURST", 21, 2}, MBURST{"MBURST", 23, 2};  // 22:21, 24:23
constexpr Field kCrFields[] = {EN, DMEIE, TEIE, HTIE, TCIE, PFCTRL, DIR, CIRC, MINC, PSIZE, MSIZE, DBM, PBURST, MBURST};
// SxFCR
constexpr Field FTH{"FTH", 0, 2}, DMDIS{"DMDIS", 2, 1}, FS{"FS", 3, 3}, FEIE{"FEIE", 7, 1};  // 1:0, 2, 5:3, 7
constexpr Field kFcrFields[] = {FTH, DMDIS, FS, FEIE};

constexpr uint32_t CR_EN = EN.mask(), CR_DMEIE = DMEIE.mask(), CR_TEIE = TEIE.mask(), CR_HTIE = HTIE.mask();
constexpr uint32_t CR_TCIE = TCIE.mask(), CR_PFCTRL = PFCTRL.mask(), CR_CIRC = CIRC.mask(), CR_MINC = MINC.mask();
constexpr uint32_t CR_DBM = DBM.mask();
constexpr uint32_t CR_WRITABLE = 0x01FFFFFF;  // every field up to MBURST
constexpr uint32_t CR_INTERRUPTS = CR_DMEIE | CR_TEIE | CR_HTIE | CR_TCIE;
constexpr uint32_t FCR_FEIE = FEIE.mask(), FCR_DMDIS = DMDIS.mask();
constexpr uint32_t FS_EMPTY = 4;
constexpr uint32_t DIR_TO_MEMORY = 0, DIR_MEMORY_TO_MEMORY = 2, DIR_RESERVED = 3;
constexpr unsigned kBurstBeats[4] = {1, 4, 8, 16};  // MBURST: single, INCR4, INCR8, INCR16

constexpr uint32_t F_FE = 1u << 0, F_DME = 1u << 2, F_TE = 1u << 3, F_HT = 1u << 4, F_TC = 1u << 5;
constexpr uint32_t kGroupShift[4] = {0, 6, 16, 22};

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;

constexpr uint32_t MUX_CSR = 0x80, MUX_CFR = 0x84, MUX_RGCR = 0x100, MUX_RGSR = 0x140, MUX_RGCFR = 0x144;
}  // namespace

SIM_OPTION("dma-error-at", "STREAM@TIME", "DMA1 stream STREAM takes a transfer error at TIME (e.g. 0@2s)");
SIM_OPTION("one-item-per-event", nullptr,
           "move every DMA1 item and send every SAI1 slot at an event of its own instead of in batches (slow; the "
           "run is the same)");
SIM_PERIPHERAL(Dma1);

// DMAMUX1 lives in its own bus region; it only routes, so the DMA model
// keeps its registers.
class Dma1::MuxRegion : public Peripheral {
public:
    MuxRegion(Board& board, const Block& block, Dma1& dma) : Peripheral(board), row_(block), dma_(dma)
    {
        board.bus().map(block, *this);
    }
    const char* name() const override { return row_.name; }
    uint32_t read(uint32_t offset, unsigned) override { return regs_.read(offset); }
    void write(uint32_t offset, uint32_t value, unsigned) override { regs_.write(offset, value); }

private:
    static std::span<const Register<MuxRegion>> registers();
    static std::span<const RegisterGroup<MuxRegion, Stream>> groups();
    void write_channel(unsigned n, uint32_t offset, uint32_t value);

    const Block& row_;
    Dma1& dma_;
    RegisterFile<MuxRegion, Stream> regs_{*this, registers(), groups()};
};

Dma1::Dma1(Board& board, const Block& block, const Block& mux) : Peripheral(board), row_(block), sched_(board.sched())
{
    board.bus().map(block, *this);
    mux_region_ = std::make_unique<MuxRegion>(board, mux, *this);
    one_by_one_ = board.settings().dma.one_item_per_event;
    if (!one_by_one_) {
        board.cpu().set_catch_up([this] { catch_up(); });
    }
    for (const DmaSettings::ErrorAt& e : board.settings().dma.errors) {
        error_timers_.push_back(
            std::make_unique<Timer>(board.sched(), [this, n = e.stream] { inject_transfer_error(n); }));
        error_timers_.back()->at(e.at);
    }
}

Dma1::~Dma1()
{
    if (!one_by_one_) {
        board_.cpu().set_catch_up(nullptr);
    }
}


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
        // Memory to memory answers no request line.
        if ((s.mux & 0xFF) == request_id && (s.cr & CR_EN) && field(s.cr, DIR) < DIR_MEMORY_TO_MEMORY) {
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

// Moves every item due by now (at most `limit` in all) and raises the flags
// they pass.
void Dma1::move_due(unsigned n, uint64_t limit)
{
    Stream& s = streams_[n];
    const uint64_t due = std::min(due_items(s), limit);
    if (due <= s.moved || s.length == 0) {
        return;
    }
    const bool blocks = !one_by_one_ && (s.cr & CR_MINC);
    uint32_t pos = s.pos;
    for (uint64_t k = s.moved; k < due;) {
        // Up to the end of the pass: its items lie side by side in memory.
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(due - k, s.length - pos));
        // One item at a time, exactly as the chip moves them, or side by
        // side in memory as one block: one call to the source and one
        // memory access.
        const uint32_t most = blocks ? static_cast<uint32_t>(kBlockBytes / s.psize) : 1;
        for (uint32_t done = 0; done < run;) {
            const uint32_t count = std::min(run - done, most);
            if (!transfer(n, k + done, pos + done, count, blocks)) {
                return;
            }
            done += count;
        }
        k += run;
        pos = pos + run == s.length ? 0 : pos + run;
    }
    s.moved = due;
    s.pos = pos;
    if (!(s.cr & CR_CIRC) && s.moved >= s.length) {
        s.cr &= ~CR_EN;  // a normal transfer ends by itself
        s.timer->cancel();  // (a stream that ran has its timers)
    }
    update_irq(n);
    note_next_item(n);
}

// The flags raised by `count` items of a pass from its item `pos`.
void Dma1::pass_flags(Stream& s, uint32_t pos, uint32_t count)
{
    const uint32_t half = s.length / 2;
    if (half > 0 && pos < half && pos + count >= half) {
        s.flags |= F_HT;
    }
    if (pos + count == s.length) {
        s.flags |= F_TC;
    }
}

// The bytes of a pass in memory once `bytes_in` of its peripheral bytes
// have come: the FIFO drains when it reaches its threshold (in direct mode,
// at every item) and at the end of the pass.
uint32_t Dma1::drained_by(const Stream& s, uint32_t bytes_in)
{
    const uint32_t pass = s.length * s.psize;
    return bytes_in >= pass ? pass : bytes_in / s.threshold * s.threshold;
}

// The bytes of a pass read from memory once `bytes_out` of its peripheral
// bytes have been handed over: whole memory items, as they are needed.
uint32_t Dma1::fetched_by(const Stream& s, uint32_t bytes_out)
{
    const uint32_t pass = s.length * s.psize;
    return std::min(pass, (bytes_out + s.msize - 1) / s.msize * s.msize);
}

// Writes or reads the memory items that hold bytes `first` to `end` of the
// pass, in order; the bytes done before the first item with no memory.
uint32_t Dma1::access_memory(const Stream& s, uint32_t first, uint32_t end, uint8_t* data, bool write)
{
    auto access = [write](uint32_t address, uint8_t* bytes, uint32_t count) {
        return write ? memory_write(address, bytes, count, "DMA1") : memory_read(address, bytes, count, "DMA1");
    };
    const bool minc = (s.cr & CR_MINC) != 0;
    if (minc && end > first && access(s.m0ar + first, data, end - first)) {
        return end - first;
    }
    uint32_t done = first;
    while (done < end) {
        // Without MINC every memory item has the one address.
        const uint32_t count = std::min(s.msize, end - done);
        if (!access(minc ? s.m0ar + done : s.m0ar, data + (done - first), count)) {
            break;
        }
        done += count;
    }
    return done - first;
}

// The item of a pass whose move reaches the memory item at byte `byte` of
// the pass: towards memory, the item that brings the FIFO to the drain that
// writes it; from memory, the item that needs it.
uint32_t Dma1::fault_item(const Stream& s, uint32_t byte) const
{
    if (field(s.cr, DIR) == DIR_TO_MEMORY) {
        const uint32_t drain_end = std::min(s.length * s.psize, (byte / s.threshold + 1) * s.threshold);
        return drain_end / s.psize - 1;
    }
    return byte / s.psize;
}

// `count` items from item `from` (item `pos` of its pass) through the FIFO:
// one call to the source a batch when `bulk`, else one an item. False
// after a bus error, which has stopped the stream.
bool Dma1::transfer(unsigned n, uint64_t from, uint32_t pos, uint32_t count, bool bulk)
{
    Stream& s = streams_[n];
    const unsigned size = s.psize;
    const uint64_t request = static_cast<uint64_t>(s.first_request + static_cast<int64_t>(from));
    const uint32_t in = pos * size, out = (pos + count) * size;  // the pass's peripheral bytes before and after
    // block_ holds the pass's bytes from the FIFO's first on, side by side.
    std::memcpy(block_, s.fifo, s.fifo_level);
    uint32_t fault = 0;
    bool faulted = false;
    if (field(s.cr, DIR) == DIR_TO_MEMORY) {
        uint8_t* items = block_ + s.fifo_level;
        if (bulk) {
            s.source->request_data_items(request, count, size, items);
        } else {
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t value = s.source->request_data(request + k);
                std::memcpy(items + k * size, &value, size);
            }
        }
        const uint32_t first = drained_by(s, in), end = drained_by(s, out);
        const uint32_t done = access_memory(s, first, end, block_, true);
        faulted = done < end - first;
        fault = first + done;
        if (!faulted) {
            s.fifo_level = out - end;
            std::memcpy(s.fifo, block_ + (end - first), s.fifo_level);
        }
    } else {
        const uint32_t first = fetched_by(s, in), end = fetched_by(s, out);
        const uint32_t done = access_memory(s, first, end, block_ + s.fifo_level, false);
        faulted = done < end - first;
        fault = first + done;
        const uint32_t served = faulted ? fault / size - pos : count;
        if (bulk) {
            s.source->request_write_items(request, served, size, block_);
        } else {
            for (uint32_t k = 0; k < served; ++k) {
                uint32_t value = 0;
                std::memcpy(&value, block_ + k * size, size);
                s.source->request_write(request + k, value);
            }
        }
        if (!faulted) {
            s.fifo_level = end - out;
            std::memcpy(s.fifo, block_ + (out - in), s.fifo_level);
        }
    }
    if (faulted) {
        const uint32_t item = fault_item(s, fault);
        pass_flags(s, pos, item - pos);
        bus_error(n, from + (item - pos), item, (s.cr & CR_MINC) ? s.m0ar + fault : s.m0ar);
        return false;
    }
    pass_flags(s, pos, count);
    return true;
}

// A bus error ends the stream, as on the chip: the item (item `pos` of its
// pass) is not moved, the transfer-error flag is raised and the stream
// stops.
void Dma1::bus_error(unsigned n, uint64_t item, uint32_t pos, uint32_t address)
{
    Stream& s = streams_[n];
    board_.warn("DMA1: stream %u: bus error at 0x%08X (no memory there)", n, address);
    s.moved = item;
    s.pos = pos;
    s.flags |= F_TE;
    s.ndtr = s.length - pos;
    halt(n);
}

// The first item of a pass that meets memory that is not there (or,
// towards memory, not writable), or none. Reading is harmless, and writing
// back the bytes just read changes nothing; the layout of memory does not
// change while a stream runs, so a pass is looked at once, when the stream
// starts.
uint64_t Dma1::find_fault(const Stream& s)
{
    const bool to_memory = field(s.cr, DIR) == DIR_TO_MEMORY;
    auto reachable = [&](uint32_t address, uint32_t bytes) {
        return memory_read(address, block_, bytes) && (!to_memory || memory_write(address, block_, bytes));
    };
    const uint32_t pass = s.length * s.psize;
    // Without MINC every memory item has one address.
    const uint32_t bytes = (s.cr & CR_MINC) ? pass : std::min(s.msize, pass);
    for (uint32_t k = 0; k < bytes;) {
        const uint32_t count = std::min<uint32_t>(bytes - k, kBlockBytes);
        if (!reachable(s.m0ar + k, count)) {
            uint32_t j = 0;
            while (j < count && reachable(s.m0ar + k + j, std::min(s.msize, count - j))) {
                j += s.msize;
            }
            if (j < count) {
                return fault_item(s, k + j);
            }
        }
        k += count;
    }
    return kNoFault;
}

// When the stream's next item is due; the core asks for the items due
// before code runs on (or, one item per event, that item's event is set).
void Dma1::note_next_item(unsigned n)
{
    Stream& s = streams_[n];
    const bool moving = (s.cr & CR_EN) && s.source != nullptr && s.length != 0;
    s.next_item_at =
        moving ? s.source->request_time(static_cast<uint64_t>(s.first_request + static_cast<int64_t>(s.moved)))
               : kNever;
    if (!one_by_one_) {
        publish_next_item();
    } else if (s.item_timer != nullptr) {
        if (s.next_item_at == kNever) {
            s.item_timer->cancel();
            return;
        }
        // An item that raises a flag wakes a waiting core by itself, found
        // here item by item: the stream's own timer is not relied on.
        const bool flag = s.pos + 1 == s.length / 2 || s.pos + 1 == s.length || s.moved == s.first_fault;
        s.item_timer->set_background(!flag);
        s.item_timer->at(s.next_item_at);
    }
}

void Dma1::publish_next_item()
{
    Time first = kNever;
    for (const Stream& each : streams_) {
        first = std::min(first, each.next_item_at);
    }
    board_.cpu().catch_up_at(first);
}

void Dma1::catch_up()
{
    const Time now = board_.now();
    for (unsigned n = 0; n < kStreams; ++n) {
        if (streams_[n].next_item_at <= now) {
            sync(n);
            if (streams_[n].next_item_at <= now) {
                // Nothing came: the source's timing changed under the stream
                // (SAI1 stopped its clock); ask it again.
                note_next_item(n);
            }
        }
    }
    // The core forgets the due time once it asks: say it again.
    publish_next_item();
}

void Dma1::on_item(unsigned n)
{
    move_due(n, streams_[n].moved + 1);
    note_next_item(n);
}

// The next item that raises a flag: the middle or the end of a pass.
void Dma1::schedule(unsigned n, bool note)
{
    Stream& s = streams_[n];
    if (s.timer == nullptr) {
        return;  // never started
    }
    s.timer->cancel();
    if (!(s.cr & CR_EN) || s.source == nullptr || s.length == 0) {
        note_next_item(n);
        return;
    }
    const uint32_t half = s.length / 2;
    const uint64_t pass_start = s.moved - s.pos;
    uint64_t next = pass_start + (half > 0 && s.moved < pass_start + half ? half : s.length);
    if (s.first_fault >= s.moved && s.first_fault < next) {
        next = s.first_fault + 1;  // the item that meets the bus error
    }
    const Time due = s.source->request_time(static_cast<uint64_t>(s.first_request + static_cast<int64_t>(next) - 1));
    if (due != kNever) {
        s.timer->at(due);
    }
    if (note) {
        note_next_item(n);
    }
}

// A stream's timers come with its first start: a board has many streams
// and uses few, and every timer is looked at when the next event is sought.
void Dma1::make_timers(unsigned n)
{
    Stream& s = streams_[n];
    if (s.timer != nullptr) {
        return;
    }
    timers_[n] = std::make_unique<Timer>(board_.sched(), [this, n] {
        sync(n);
        schedule(n, false);  // the move has said when the next item is due
    });
    s.timer = timers_[n].get();
    if (one_by_one_) {
        // Most items change nothing a waiting core looks for but memory, so
        // their events let it sleep on (see note_next_item).
        item_timers_[n] = std::make_unique<Timer>(board_.sched(), [this, n] { on_item(n); });
        item_timers_[n]->set_background(true);
        s.item_timer = item_timers_[n].get();
    }
}

// What the chip makes of the stream's data sizes, bursts and FIFO as it is
// enabled. In direct mode a memory item is a peripheral item: MSIZE is
// forced to PSIZE and both bursts to single. With the FIFO, peripheral
// items are packed into memory items of MSIZE or unpacked from them, and
// the FIFO's threshold must hold a whole number of memory bursts, or the
// stream takes a FIFO error and stays off. Memory to memory has no direct
// mode: the chip switches the FIFO on. False when the stream stays off;
// every setting the chip forbids is warned about.
bool Dma1::check_sizes(unsigned n)
{
    Stream& s = streams_[n];
    const uint32_t dir = field(s.cr, DIR);
    const uint32_t psize = field(s.cr, PSIZE), msize = field(s.cr, MSIZE);
    if (dir == DIR_MEMORY_TO_MEMORY && !(s.fcr & FCR_DMDIS)) {
        board_.warn("DMA1: stream %u: direct mode is not allowed memory to memory; the FIFO is used", n);
        s.fcr |= FCR_DMDIS;
    }
    const bool fifo = (s.fcr & FCR_DMDIS) != 0;
    if (dir == DIR_RESERVED || psize == 3 || (fifo && msize == 3)) {
        board_.warn("DMA1: stream %u enabled with a reserved direction or data size (CR 0x%08X); it stays off", n,
                    s.cr);
        return false;
    }
    s.psize = 1u << psize;
    if (!fifo) {
        if (msize != psize) {
            board_.warn("DMA1: stream %u: memory items of %u bytes in direct mode, where they are peripheral items of "
                        "%u bytes",
                        n, 1u << msize, s.psize);
        }
        if (field(s.cr, PBURST) != 0 || field(s.cr, MBURST) != 0) {
            board_.warn("DMA1: stream %u: bursts set in direct mode, which moves single items", n);
        }
        s.cr = (s.cr & ~(MSIZE.mask() | PBURST.mask() | MBURST.mask())) | (psize << MSIZE.position);
        s.msize = s.psize;
        s.threshold = s.psize;
        return true;
    }
    s.msize = 1u << msize;
    s.threshold = 4 * (field(s.fcr, FTH) + 1);
    const unsigned burst = kBurstBeats[field(s.cr, MBURST)] * s.msize;
    if (s.threshold % burst != 0) {
        board_.warn("DMA1: stream %u: a memory burst of %u bytes does not fit the FIFO threshold of %u bytes; FIFO "
                    "error, the stream stays off",
                    n, burst, s.threshold);
        s.flags |= F_FE;
        return false;
    }
    if (s.length * s.psize % s.msize != 0) {
        board_.warn("DMA1: stream %u: %u items of %u bytes do not make whole memory items of %u bytes", n, s.length,
                    s.psize, s.msize);
    }
    return true;
}

// A stream towards memory that is disabled writes what its FIFO holds
// before it stops.
void Dma1::flush(unsigned n)
{
    Stream& s = streams_[n];
    if (field(s.cr, DIR) == DIR_TO_MEMORY && s.fifo_level > 0) {
        const uint32_t in = s.pos * s.psize;
        if (access_memory(s, in - s.fifo_level, in, s.fifo, true) < s.fifo_level) {
            board_.warn("DMA1: stream %u: bus error flushing its FIFO (no memory there)", n);
            s.flags |= F_TE;
        }
    }
    s.fifo_level = 0;
}

void Dma1::start(unsigned n)
{
    Stream& s = streams_[n];
    make_timers(n);
    s.length = s.ndtr & 0xFFFF;
    s.moved = 0;
    s.pos = 0;
    s.fifo_level = 0;
    if (!check_sizes(n)) {
        s.cr &= ~CR_EN;
        return;
    }
    const uint32_t dir = field(s.cr, DIR);
    if (dir == DIR_MEMORY_TO_MEMORY || (s.cr & (CR_DBM | CR_PFCTRL))) {
        board_.warn("DMA1: stream %u started in a mode the model does not move data for (CR 0x%08X)", n, s.cr);
    }
    if (s.length == 0) {
        // Nothing to move: the hardware refuses to run an empty transfer.
        s.cr &= ~CR_EN;
        return;
    }
    s.source = dir <= 1 ? lines_[s.mux & 0xFF] : nullptr;
    s.first_request = s.source != nullptr ? static_cast<int64_t>(s.source->requests_until(board_.now())) : 0;
    s.first_fault = find_fault(s);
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
    if (s.timer != nullptr) {
        s.timer->cancel();
    }
    update_irq(n);
    note_next_item(n);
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
    return s.length - s.pos;
}

void Dma1::update_irq(unsigned n)
{
    const Stream& s = streams_[n];
    const bool level = ((s.flags & F_TC) && (s.cr & CR_TCIE)) || ((s.flags & F_HT) && (s.cr & CR_HTIE)) ||
                       ((s.flags & F_TE) && (s.cr & CR_TEIE)) || ((s.flags & F_DME) && (s.cr & CR_DMEIE)) ||
                       ((s.flags & F_FE) && (s.fcr & FCR_FEIE));
    board_.core().set_irq_line(row_.irq(n), level);
}

std::span<const Register<Dma1>> Dma1::registers()
{
    static constexpr Register<Dma1> kMap[] = {
        {LISR, "LISR", RO, 0, 0, nullptr, &Dma1::read_isr},
        {HISR, "HISR", RO, 0, 0, nullptr, &Dma1::read_isr},
        {LIFCR, "LIFCR", WO, 0, ~0u, nullptr, nullptr, &Dma1::write_ifcr},
        {HIFCR, "HIFCR", WO, 0, ~0u, nullptr, nullptr, &Dma1::write_ifcr},
    };
    return kMap;
}

std::span<const RegisterGroup<Dma1, Dma1::Stream>> Dma1::stream_registers()
{
    using Line = GroupRegister<Dma1, Stream>;
    static constexpr Line kStream[] = {
        {SxCR, "SxCR", RW, 0, CR_WRITABLE, &Stream::cr, &Dma1::read_cr, &Dma1::write_cr, kCrFields},
        {SxNDTR, "SxNDTR", RW, 0, 0xFFFF, &Stream::ndtr, &Dma1::read_ndtr, &Dma1::write_setting},
        {SxPAR, "SxPAR", RW, 0, ~0u, &Stream::par, nullptr, &Dma1::write_setting},
        {SxM0AR, "SxM0AR", RW, 0, ~0u, &Stream::m0ar, nullptr, &Dma1::write_setting},
        {SxM1AR, "SxM1AR", RW, 0, ~0u, &Stream::m1ar, nullptr, &Dma1::write_setting},
        {SxFCR, "SxFCR", RW, 0x21, ~0u, &Stream::fcr, &Dma1::read_fcr, &Dma1::write_fcr, kFcrFields},
    };
    static constexpr RegisterGroup<Dma1, Stream> kGroups[] = {
        {kStreamBase, kStreamStride, kStreams, kStream, [](Dma1& dma, unsigned n) -> Stream& { return dma.streams_[n]; }},
    };
    return kGroups;
}

uint32_t Dma1::read(uint32_t offset, unsigned) { return regs_.read(offset); }
void Dma1::write(uint32_t offset, uint32_t value, unsigned) { regs_.write(offset, value); }

// LISR holds streams 0-3, HISR streams 4-7, each in its group's bits.
uint32_t Dma1::read_isr(uint32_t offset)
{
    uint32_t v = 0;
    const unsigned first = offset == LISR ? 0 : 4;
    for (unsigned i = 0; i < 4; ++i) {
        sync(first + i);
        v |= streams_[first + i].flags << kGroupShift[i];
    }
    return v;
}

void Dma1::write_ifcr(uint32_t offset, uint32_t value)
{
    const unsigned first = offset == LIFCR ? 0 : 4;
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t clear = (value >> kGroupShift[i]) & (F_FE | F_DME | F_TE | F_HT | F_TC);
        if (clear != 0) {
            sync(first + i);
            streams_[first + i].flags &= ~clear;
            update_irq(first + i);
        }
    }
}

uint32_t Dma1::read_cr(unsigned n, uint32_t)
{
    sync(n);
    return streams_[n].cr;
}

uint32_t Dma1::read_ndtr(unsigned n, uint32_t) { return remaining(n); }

uint32_t Dma1::read_fcr(unsigned n, uint32_t)
{
    // FS: how full the FIFO is, towards memory; from memory the model
    // reads as it hands over and keeps no level worth showing.
    sync(n);
    const Stream& s = streams_[n];
    uint32_t fs = FS_EMPTY;
    if ((s.cr & CR_EN) && (s.fcr & FCR_DMDIS) && field(s.cr, DIR) == DIR_TO_MEMORY && s.fifo_level > 0) {
        fs = s.fifo_level * 4 / kFifoBytes;
    }
    return (s.fcr & ~FS.mask()) | (fs << FS.position);
}

void Dma1::write_cr(unsigned n, uint32_t, uint32_t value)
{
    Stream& s = streams_[n];
    sync(n);
    if (s.cr & CR_EN) {
        // While the stream runs only its interrupt enables and EN change.
        if ((value ^ s.cr) & ~(CR_INTERRUPTS | CR_EN) & CR_WRITABLE) {
            board_.warn("DMA1: stream %u configuration written while enabled; kept", n);
        }
        s.cr = (s.cr & ~CR_INTERRUPTS) | (value & CR_INTERRUPTS);
        if (!(value & CR_EN)) {
            flush(n);
            stop(n);
        }
    } else {
        s.cr = value & CR_WRITABLE;
        if (value & CR_EN) {
            start(n);
        }
    }
    update_irq(n);
}

// Addresses and the item count take only while the stream is off.
void Dma1::write_setting(unsigned n, uint32_t offset, uint32_t value)
{
    Stream& s = streams_[n];
    sync(n);
    if (s.cr & CR_EN) {
        board_.warn("DMA1: stream %u register 0x%02X written while enabled; ignored", n, regs_.in_instance(offset));
        return;
    }
    regs_.store(offset, value);
    if (&regs_[offset] == &s.ndtr) {
        s.length = 0;
    }
}

void Dma1::write_fcr(unsigned n, uint32_t, uint32_t value)
{
    Stream& s = streams_[n];
    sync(n);
    // Only the interrupt enable changes while the stream runs.
    s.fcr = (s.cr & CR_EN) ? (s.fcr & ~FCR_FEIE) | (value & FCR_FEIE)
                           : (value & (FCR_FEIE | FCR_DMDIS | FTH.mask())) | 0x20;
    update_irq(n);
}

// DMAMUX1: channels 0-7 route DMA1's streams; DMA2's channels and the
// request generators are unused here, read 0 and keep nothing.
std::span<const Register<Dma1::MuxRegion>> Dma1::MuxRegion::registers()
{
    static constexpr Register<MuxRegion> kMap[] = {
        {MUX_CSR, "CSR", RO},
        {MUX_CFR, "CFR", WO},
        {MUX_RGSR, "RGSR", RO},
        {MUX_RGCFR, "RGCFR", WO},
    };
    return kMap;
}

std::span<const RegisterGroup<Dma1::MuxRegion, Dma1::Stream>> Dma1::MuxRegion::groups()
{
    using Line = GroupRegister<MuxRegion, Stream>;
    static constexpr Line kChannel[] = {
        {0x00, "CxCR", RW, 0, 0x1F3FFFF, &Stream::mux, nullptr, &MuxRegion::write_channel},
    };
    static constexpr Line kUnused[] = {{0x00, "CxCR", WO}};
    static constexpr Line kGenerator[] = {{0x00, "RGxCR", WO}};
    static constexpr RegisterGroup<MuxRegion, Stream> kGroups[] = {
        {0x00, 4, kStreams, kChannel, [](MuxRegion& mux, unsigned n) -> Stream& { return mux.dma_.streams_[n]; }},
        {4 * kStreams, 4, 16 - kStreams, kUnused},
        {MUX_RGCR, 4, 8, kGenerator},
    };
    return kGroups;
}

void Dma1::MuxRegion::write_channel(unsigned n, uint32_t offset, uint32_t value)
{
    dma_.sync(n);
    regs_.store(offset, value);
}

}  // namespace sim
