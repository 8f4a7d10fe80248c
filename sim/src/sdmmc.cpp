/*
 * Models an SD host controller whose register writes drive a command path and a data path, each
 * paced by scheduler timers whose delays are counted in card clock periods. A command is handed to
 * the attached card when its last bit is out. Its response, or a timeout, is then delivered after
 * the response's bits. The data path moves blocks between the card and a word FIFO in chunks.
 * Software empties or fills that FIFO through its address window, and those accesses restart a
 * path stalled on hardware flow control. Events set flags in sta_, status() adds the flags
 * computed from live state, and update_irq follows every event.
 */
#include "sim/sdmmc.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

namespace {

// CLKCR, CMDR and DCTRL bit fields as this model decodes them.
constexpr uint32_t CLKCR_CLKDIV = 0x3FF, CLKCR_WIDBUS = 3u << 14, CLKCR_HWFC = 1u << 17, CLKCR_DDR = 1u << 18;
constexpr uint32_t CMDR_CMDTRANS = 1u << 6, CMDR_CMDSTOP = 1u << 7, CMDR_CPSMEN = 1u << 12;
constexpr uint32_t CMDR_BOOT = (1u << 14) | (1u << 15), CMDR_WAITINT_PEND = (1u << 10) | (1u << 11);
constexpr uint32_t DCTRL_DTEN = 1u << 0, DCTRL_DTDIR = 1u << 1, DCTRL_DTMODE = 3u << 2, DCTRL_FIFORST = 1u << 13;

constexpr uint32_t CCRCFAIL = 1u << 0, DCRCFAIL = 1u << 1, CTIMEOUT = 1u << 2, DTIMEOUT = 1u << 3;
constexpr uint32_t TXUNDERR = 1u << 4, RXOVERR = 1u << 5, CMDREND = 1u << 6, CMDSENT = 1u << 7;
constexpr uint32_t DATAEND = 1u << 8, DBCKEND = 1u << 10, DABORT = 1u << 11;
constexpr uint32_t DPSMACT = 1u << 12, CPSMACT = 1u << 13, TXFIFOHE = 1u << 14, RXFIFOHF = 1u << 15;
constexpr uint32_t TXFIFOF = 1u << 16, RXFIFOF = 1u << 17, TXFIFOE = 1u << 18, RXFIFOE = 1u << 19;
constexpr uint32_t BUSYD0 = 1u << 20, BUSYD0END = 1u << 21;
// The flags held in sta_ and cleared through ICR: bits 0 to 11 and 21 to 28. The path-active, FIFO
// level and BUSYD0 bits are instead derived from live state in status().
constexpr uint32_t kStaticFlags = 0x1FE00FFF;

// Bus timing in card clock periods.
constexpr uint64_t kCommandClocks = 48;
constexpr uint64_t kNcrClocks = 8;             // command end to response start
constexpr uint64_t kResponseTimeoutClocks = 64;
constexpr uint64_t kBlockTrailerClocks = 17;   // CRC16 and end bit after a block (start bit counted before)
constexpr uint64_t kCrcStatusClocks = 8;       // Ncrc and the CRC status token after a written block

// Signals of the pin gate, in the order given to it.
constexpr uint32_t kPinCk = 1u << 0, kPinCmd = 1u << 1, kPinD0 = 1u << 2, kPinD1to3 = 7u << 3;

// Register offsets.
constexpr uint32_t POWER = 0x00, CLKCR = 0x04, ARGR = 0x08, CMDR = 0x0C, RESPCMDR = 0x10;
constexpr uint32_t RESP1 = 0x14, RESP2 = 0x18, RESP3 = 0x1C, RESP4 = 0x20;
constexpr uint32_t DTIMER = 0x24, DLENR = 0x28, DCTRL = 0x2C, DCNTR = 0x30, STAR = 0x34, ICR = 0x38, MASKR = 0x3C;
constexpr uint32_t ACKTIMER = 0x40, IDMACTRLR = 0x50, IDMABSIZER = 0x54, IDMABASE0R = 0x58, IDMABASE1R = 0x5C;
// The FIFO's 64-byte address window: every word offset in it reaches the same FIFO.
constexpr uint32_t kFifo = 0x80, kFifoEnd = 0xC0;

constexpr Access RW = Access::ReadWrite, RO = Access::ReadOnly, WO = Access::WriteOnly;

// Response bytes are most significant first, so byte 0 lands in bits 31..24.
uint32_t be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }
}  // namespace

SIM_OPTION("sd", "FILE", "an SD card in the SDMMC1 slot, its blocks in FILE (read and written in place); without it the slot is empty");

Sdmmc::Sdmmc(Board& board, const Block& block)
    : Peripheral(board),
      row_(block),
      cmd_timer_(board.sched(), [this] {
          // One timer serves both command phases; cmd_ tells whether the command bits just
          // finished or the response (or its timeout) is due.
          if (cmd_ == Cmd::Sending) {
              command_out();
          } else {
              response_in();
          }
          // Every timer callback re-evaluates the interrupt line, since flags or FIFO levels may
          // have changed.
          update_irq();
      }),
      data_timer_(board.sched(), [this] {
          data_step();
          update_irq();
      }),
      busy_end_timer_(board.sched(), [this] {
          // Armed by response_in for the moment the card stops signalling busy.
          set_flag(BUSYD0END);
          update_irq();
      }),
      pins_(board, "SDMMC1", {"CK", "CMD", "D0", "D1", "D2", "D3"}, "the card sees nothing of it")
{
    board.bus().map(block, *this);
}

Sdmmc::~Sdmmc() = default;

uint32_t Sdmmc::card_clock_hz() const
{
    // Both POWER bits must read 3 (power on) for a card clock. CLKDIV 0 passes the kernel clock
    // through; otherwise it is divided by 2 x CLKDIV. For example, a 48 MHz kernel clock with
    // CLKDIV 60 gives 400 kHz.
    if ((power_ & 3) != 3) {
        return 0;
    }
    const uint32_t ker = board_.rcc().sdmmc_hz();
    const uint32_t div = clkcr_ & CLKCR_CLKDIV;
    return div == 0 ? ker : ker / (2 * div);
}

Time Sdmmc::clocks(uint64_t n) const
{
    const uint32_t div = clkcr_ & CLKCR_CLKDIV;
    // n card clocks are n x 2 x CLKDIV kernel cycles, or n cycles when CLKDIV is 0. At CLKDIV 60,
    // 48 command clocks are 5760 kernel cycles.
    return cycles_to_time(n * (div == 0 ? 1 : 2 * div), board_.rcc().sdmmc_hz());
}

int Sdmmc::lines() const
{
    // WIDBUS 1 means 4 lines and 2 means 8. Both 0 and the value 3 give 1 line.
    switch ((clkcr_ & CLKCR_WIDBUS) >> 14) {
    case 1: return 4;
    case 2: return 8;
    default: return 1;
    }
}

uint32_t Sdmmc::status() const
{
    uint32_t s = sta_;
    if (cmd_ != Cmd::Idle) s |= CPSMACT;
    if (data_ != Data::Idle) s |= DPSMACT;
    // While a transfer runs, the FIFO flags follow its direction; when idle, they follow DCTRL's
    // DTDIR.
    const bool receiving = data_ != Data::Idle ? to_host_ : (dctrl_ & DCTRL_DTDIR) != 0;
    if (receiving) {
        if (fifo_count_ >= kChunkWords) s |= RXFIFOHF;
        if (fifo_count_ == kFifoWords) s |= RXFIFOF;
        if (fifo_count_ == 0) s |= RXFIFOE;
    } else {
        if (kFifoWords - fifo_count_ >= kChunkWords) s |= TXFIFOHE;
        if (fifo_count_ == kFifoWords) s |= TXFIFOF;
        if (fifo_count_ == 0) s |= TXFIFOE;
    }
    if (card_ != nullptr && card_->busy_until() > board_.now()) s |= BUSYD0;
    return s;
}

// The interrupt is a level: it is high while any status bit is unmasked.
void Sdmmc::update_irq() { board_.core().set_irq_line(row_.irq(), (status() & maskr_) != 0); }

// ---- Command path ----------------------------------------------------------------------

void Sdmmc::start_command()
{
    if (cmd_ != Cmd::Idle) {
        board_.warn("SDMMC1: command %u written while the command path is busy; ignored", cmdr_ & 0x3F);
        return;
    }
    // Clearing CPSMEN lets software see that the command was not started.
    if (card_clock_hz() == 0) {
        board_.warn("SDMMC1: command %u with the card clock off (power or kernel clock)", cmdr_ & 0x3F);
        cmdr_ &= ~CMDR_CPSMEN;
        return;
    }
    if (cmdr_ & (CMDR_BOOT | CMDR_WAITINT_PEND)) {
        board_.warn("SDMMC1: boot and SDIO command modes are not modeled; sent as a plain command");
    }
    cmd_ = Cmd::Sending;
    // The command's 48 bits take that many card clocks; command_out runs when they end.
    cmd_timer_.at(board_.now() + clocks(kCommandClocks));
}

// The command's last bit is out: the card acts on it now.
void Sdmmc::command_out()
{
    const uint8_t index = static_cast<uint8_t>(cmdr_ & 0x3F);
    // Without its clock or command line the card hears nothing: no response.
    response_ = card_ != nullptr && pins_.pass(kPinCk | kPinCmd) ? card_->command(index, argr_) : SdResponse{};
    // A stop command with a transfer running aborts it. Whatever is in the FIFO stays there.
    if ((cmdr_ & CMDR_CMDSTOP) && data_ != Data::Idle) {
        stop_data_path();
        set_flag(DABORT);
    }
    // CMDR bits 9..8 choose the response: 0 expects none, 3 a 17-byte long response, and any other
    // value a 6-byte short one.
    const uint32_t waitresp = (cmdr_ >> 8) & 3;
    if (waitresp == 0) {
        set_flag(CMDSENT);
        cmd_ = Cmd::Idle;
        cmdr_ &= ~CMDR_CPSMEN;
        // With no response to wait for, a data command starts its transfer as soon as the command
        // is out.
        if (cmdr_ & CMDR_CMDTRANS) {
            start_data_path();
        }
        return;
    }
    cmd_ = Cmd::Answering;
    const int expected = waitresp == 3 ? 17 : 6;
    if (response_.bytes == 0) {
        // A card that stays silent is given 64 clocks before response_in reports CTIMEOUT.
        cmd_timer_.at(board_.now() + clocks(kResponseTimeoutClocks));
    } else {
        // Ncr plus 8 bits a byte. A short response arrives 8 + 48 = 56 clocks after the command
        // ends, a long one 8 + 136 = 144.
        cmd_timer_.at(board_.now() + clocks(kNcrClocks + 8 * static_cast<uint64_t>(expected)));
    }
}


void Sdmmc::response_in()
{
    cmd_ = Cmd::Idle;
    cmdr_ &= ~CMDR_CPSMEN;
    const uint32_t waitresp = (cmdr_ >> 8) & 3;
    const int expected = waitresp == 3 ? 17 : 6;
    if (response_.bytes == 0) {
        set_flag(CTIMEOUT);
        return;
    }
    const uint8_t* r = response_.bits.data();
    bool crc_ok;
    respcmdr_ = r[0] & 0x3F;
    if (expected == 17) {
        for (int w = 0; w < 4; ++w) {
            resp_[w] = be32(r + 1 + 4 * w);
        }
        resp_[3] &= ~1u;  // the end bit is not part of the register
        // The long response's CRC7 covers the 15 register bytes only, not the leading byte. A
        // response whose length differs from the expected one always counts as a CRC failure.
        crc_ok = response_.bytes == 17 && sd_crc7(r + 1, 15) == (r[16] >> 1);
    } else {
        resp_[0] = be32(r + 1);
        // With a waitresp of 2, the short response's CRC is not checked.
        crc_ok = response_.bytes == 6 && (waitresp == 2 || sd_crc7(r, 5) == (r[5] >> 1));
    }
    set_flag(crc_ok ? CMDREND : CCRCFAIL);
    // A card still busy after its response gets BUSYD0END at the moment it comes free. A
    // busy_until of kNever arms nothing.
    if (card_ != nullptr && card_->busy_until() > board_.now()) {
        busy_end_timer_.at(card_->busy_until());
    }
    // The data path starts with a data command's response.
    if (cmdr_ & CMDR_CMDTRANS) {
        start_data_path();
    }
}

// ---- Data path -------------------------------------------------------------------------------

void Sdmmc::start_data_path()
{
    if (data_ != Data::Idle) {
        board_.warn("SDMMC1: data command while the data path is active; ignored");
        return;
    }
    if ((dctrl_ & DCTRL_DTMODE) != 0 && (dctrl_ & DCTRL_DTMODE) != DCTRL_DTMODE) {
        board_.warn("SDMMC1: SDIO and stream data modes are not modeled; run as a block transfer");
    }
    if (clkcr_ & CLKCR_DDR) {
        board_.warn("SDMMC1: double data rate is not modeled; data moves at single rate");
    }
    to_host_ = (dctrl_ & DCTRL_DTDIR) != 0;
    const uint32_t bs = block_size();
    // DLENR's 25 bits are cut down to whole blocks. For example, 1000 bytes with 512-byte blocks
    // move 512 bytes.
    remaining_ = (dlenr_ & 0x1FFFFFF) / bs * bs;
    // Less than one block means the transfer ends at once, with no bus activity.
    if (remaining_ == 0) {
        set_flag(DATAEND);
        return;
    }
    if (to_host_) {
        begin_read_block();
    } else {
        // A write waits for its first chunk in the FIFO, which may already be there.
        data_ = Data::WaitWrite;
        after_fifo_write();
    }
}

void Sdmmc::data_step()
{
    switch (data_) {
    case Data::WaitRead:   // no start bit within the data timer
    case Data::Busy:       // still busy when the data timer ran out, or free: next block
        // A missing card counts as free here, so the next block is tried.
        if (data_ == Data::Busy && (card_ == nullptr || card_->busy_until() <= board_.now())) {
            data_ = Data::WaitWrite;
            after_fifo_write();
        } else {
            end_data(DTIMEOUT);
        }
        break;
    case Data::Reading: chunk_in(); break;
    case Data::Writing: chunk_out(); break;
    default: break;
    }
}

void Sdmmc::begin_read_block()
{
    const uint32_t bs = block_size();
    block_.assign(bs, 0);
    block_pos_ = 0;
    uint32_t latency = 0;
    // A clocked card sends its block whatever the host's data pins are: its
    // state moves on. Without DAT0 the host never sees the start bit; a
    // wrong line among DAT1 to DAT3 brings the block in with a bad CRC.
    SdBlockResult r = SdBlockResult::Silent;
    // Even when the host sees nothing, the clocked card has sent its block and moved on. A later
    // retry therefore reads the next block.
    if (card_ != nullptr) {
        const bool clocked = (pins_.wrong() & kPinCk) == 0;
        const bool start_seen = pins_.pass(kPinCk | kPinD0);
        if (clocked) {
            r = card_->read_block(block_.data(), bs, lines(), latency);
            if (!start_seen) {
                r = SdBlockResult::Silent;
            } else if (r == SdBlockResult::Ok && !pins_.pass(lines() == 4 ? kPinD1to3 : 0)) {
                r = SdBlockResult::CrcError;
            }
        }
    }
    if (r == SdBlockResult::Silent) {
        data_ = Data::WaitRead;
        // DTIMER gives the number of card clocks to wait for a start bit before DTIMEOUT.
        data_timer_.at(board_.now() + clocks(dtimer_));
        return;
    }
    block_ok_ = r == SdBlockResult::Ok;
    data_ = Data::Reading;
    const uint32_t first = std::min<uint32_t>(bs, kChunkWords * 4);
    // The first chunk arrives after the card's access latency, one start bit and its data bits
    // spread over the lines. The CRC trailer is added when the whole block fits in that chunk. For
    // example, 32 bytes on 4 lines take 64 clocks.
    data_timer_.at(board_.now() + clocks(latency + 1 + first * 8 / lines() + (first == bs ? kBlockTrailerClocks : 0)));
}

// The next chunk of the block is in: into the FIFO, or a stop when it is full.
void Sdmmc::chunk_in()
{
    const uint32_t bs = block_size();
    const uint32_t n = std::min<uint32_t>(bs - block_pos_, kChunkWords * 4);
    const unsigned words = (n + 3) / 4;
    // The FIFO lacks room for the chunk. With hardware flow control the transfer pauses with no
    // timer, and after_fifo_read resumes it; without flow control it ends in RXOVERR.
    if (kFifoWords - fifo_count_ < words) {
        if (clkcr_ & CLKCR_HWFC) {
            data_ = Data::Overrun;  // the clock stops until the FIFO has room
            return;
        }
        end_data(RXOVERR);
        return;
    }
    for (unsigned w = 0; w < words; ++w) {
        uint32_t v = 0;
        for (unsigned k = 0; k < 4 && 4 * w + k < n; ++k) {
            // Bytes are packed into words lowest byte first. A short final word is padded with
            // zeros.
            v |= uint32_t{block_[block_pos_ + 4 * w + k]} << (8 * k);
        }
        fifo_push(v);
    }
    block_pos_ += n;
    remaining_ -= n;
    if (block_pos_ < bs) {
        const uint32_t next = std::min<uint32_t>(bs - block_pos_, kChunkWords * 4);
        data_timer_.after(clocks(next * 8 / lines() + (block_pos_ + next == bs ? kBlockTrailerClocks : 0)));
        return;
    }
    // A bad CRC is reported only once the whole block has entered the FIFO.
    if (!block_ok_) {
        end_data(DCRCFAIL);
        return;
    }
    set_flag(DBCKEND);
    if (remaining_ > 0) {
        begin_read_block();
    } else if (fifo_count_ > 0) {
        data_ = Data::Draining;
    } else {
        end_data(DATAEND);
    }
}

void Sdmmc::begin_write_block()
{
    block_.assign(block_size(), 0);
    block_pos_ = 0;
    data_ = Data::Writing;
    // The start bit, then the first chunk from the FIFO.
    chunk_out();
    if (data_ == Data::Writing) {
        // chunk_out has just scheduled the first chunk; pushing it back one clock accounts for the
        // start bit.
        data_timer_.at(data_timer_.due() + clocks(1));
    }
}

// Takes the next chunk of the block from the FIFO onto the bus; after the
// last one, the card's CRC status decides.
void Sdmmc::chunk_out()
{
    const uint32_t bs = block_size();
    // The timer set after the last chunk lands here, once the trailer and the CRC status time have
    // passed.
    if (block_pos_ == bs) {
        block_out_done();
        return;
    }
    const uint32_t n = std::min<uint32_t>(bs - block_pos_, kChunkWords * 4);
    const unsigned words = (n + 3) / 4;
    // Hardware flow control pauses the transfer until after_fifo_write sees enough words;
    // otherwise it ends in TXUNDERR.
    if (fifo_count_ < words) {
        if (clkcr_ & CLKCR_HWFC) {
            data_ = Data::Underrun;  // the clock stops until the FIFO has the data
            return;
        }
        end_data(TXUNDERR);
        return;
    }
    for (unsigned w = 0; w < words; ++w) {
        const uint32_t v = fifo_pop();
        for (unsigned k = 0; k < 4 && 4 * w + k < n; ++k) {
            block_[block_pos_ + 4 * w + k] = static_cast<uint8_t>(v >> (8 * k));
        }
    }
    block_pos_ += n;
    remaining_ -= n;
    data_ = Data::Writing;
    const bool last = block_pos_ == bs;
    data_timer_.at(board_.now() + clocks(n * 8 / lines() + (last ? kBlockTrailerClocks + kCrcStatusClocks : 0)));
}

void Sdmmc::block_out_done()
{
    // Without clock or DAT0 no CRC status comes back; a wrong line among
    // DAT1 to DAT3 gives the card a block whose CRC it refuses.
    SdBlockResult r = SdBlockResult::Silent;
    // A block refused by the card is never programmed, and the host reports DCRCFAIL. Silence
    // counts the same way.
    if (card_ != nullptr && pins_.pass(kPinCk | kPinD0)) {
        const bool intact = pins_.pass(lines() == 4 ? kPinD1to3 : 0);
        r = card_->write_block(block_.data(), block_size(), lines(), intact);
    }
    if (r != SdBlockResult::Ok) {
        end_data(DCRCFAIL);  // a refused block, or no CRC status at all
        return;
    }
    set_flag(DBCKEND);
    // The last block ends the transfer at its CRC status; the card may go
    // on programming. Between blocks the data path waits for DAT0.
    if (remaining_ == 0) {
        end_data(DATAEND);
        return;
    }
    // Only r == Ok reaches here, so card_ is set. The data path wakes when the card is free, at
    // the latest after DTIMER clocks, and data_step then decides between the next block and
    // DTIMEOUT.
    data_ = Data::Busy;
    const Time free_at = card_->busy_until();
    const Time limit = board_.now() + clocks(dtimer_);
    data_timer_.at(std::max(board_.now(), std::min(free_at, limit)));
}

void Sdmmc::end_data(uint32_t flag)
{
    set_flag(flag);
    data_ = Data::Idle;
    data_timer_.cancel();
}

// An abort: the bus stops, what is in the FIFO stays for the software to flush.
void Sdmmc::stop_data_path()
{
    // Unlike end_data, an abort sets no flag of its own; the caller sets DABORT.
    data_ = Data::Idle;
    data_timer_.cancel();
}

uint32_t Sdmmc::fifo_pop()
{
    // A ring of kFifoWords words. Callers check the count before every pop and push, since none is
    // checked here.
    const uint32_t v = fifo_[fifo_head_];
    fifo_head_ = (fifo_head_ + 1) % kFifoWords;
    --fifo_count_;
    return v;
}

void Sdmmc::fifo_push(uint32_t word)
{
    fifo_[(fifo_head_ + fifo_count_) % kFifoWords] = word;
    ++fifo_count_;
}

void Sdmmc::after_fifo_read()
{
    // A paused read resumes with the chunk that found no room; the time that chunk took was
    // already spent.
    if (data_ == Data::Overrun) {
        data_ = Data::Reading;
        chunk_in();
    } else if (data_ == Data::Draining && fifo_count_ == 0) {
        end_data(DATAEND);
    }
}

void Sdmmc::after_fifo_write()
{
    // A block starts, or a stalled one goes on, once its next chunk is there.
    const uint32_t left_in_block = data_ == Data::Underrun ? block_size() - block_pos_ : block_size();
    const uint32_t needed = std::min<uint32_t>(kChunkWords, (left_in_block + 3) / 4);
    if (fifo_count_ < needed) {
        return;
    }
    if (data_ == Data::WaitWrite) {
        begin_write_block();
    } else if (data_ == Data::Underrun) {
        chunk_out();
    }
}

// ---- Registers -----------------------------------------------------------------------------

std::span<const Register<Sdmmc>> Sdmmc::registers()
{
    // Register offsets with their access, write masks and handlers. Writes to the FIFO window
    // never reach this map.
    static constexpr Register<Sdmmc> kMap[] = {
        {POWER, "POWER", RW, 0, 0x1F, &Sdmmc::power_, nullptr, &Sdmmc::write_power},
        {CLKCR, "CLKCR", RW, 0, 0x003FD3FF, &Sdmmc::clkcr_, nullptr, &Sdmmc::write_clkcr},
        {ARGR, "ARGR", RW, 0, ~0u, &Sdmmc::argr_},
        {CMDR, "CMDR", RW, 0, 0x1FFFF, &Sdmmc::cmdr_, nullptr, &Sdmmc::write_cmdr},
        {RESPCMDR, "RESPCMDR", RO, 0, 0, &Sdmmc::respcmdr_},
        {RESP1, "RESP1R", RO, 0, 0, nullptr, &Sdmmc::read_resp},
        {RESP2, "RESP2R", RO, 0, 0, nullptr, &Sdmmc::read_resp},
        {RESP3, "RESP3R", RO, 0, 0, nullptr, &Sdmmc::read_resp},
        {RESP4, "RESP4R", RO, 0, 0, nullptr, &Sdmmc::read_resp},
        {DTIMER, "DTIMER", RW, 0, ~0u, &Sdmmc::dtimer_},
        {DLENR, "DLENR", RW, 0, 0x1FFFFFF, &Sdmmc::dlenr_},
        {DCTRL, "DCTRL", RW, 0, 0x3FFF & ~DCTRL_FIFORST, &Sdmmc::dctrl_, nullptr, &Sdmmc::write_dctrl},
        {DCNTR, "DCNTR", RO, 0, 0, nullptr, &Sdmmc::read_dcntr},
        {STAR, "STAR", RO, 0, 0, nullptr, &Sdmmc::read_star},
        {ICR, "ICR", WO, 0, kStaticFlags, nullptr, nullptr, &Sdmmc::write_icr},
        {MASKR, "MASKR", RW, 0, ~0u, &Sdmmc::maskr_},
        {ACKTIMER, "ACKTIMER", RW, 0, 0x1FFFFFF, &Sdmmc::acktimer_},
        {IDMACTRLR, "IDMACTRLR", RW, 0, 7, &Sdmmc::idmactrlr_, nullptr, &Sdmmc::write_idmactrlr},
        {IDMABSIZER, "IDMABSIZER", RW, 0, 0x1FE0, &Sdmmc::idmabsizer_},
        {IDMABASE0R, "IDMABASE0R", RW, 0, ~0u, &Sdmmc::idmabase0r_},
        {IDMABASE1R, "IDMABASE1R", RW, 0, ~0u, &Sdmmc::idmabase1r_},
    };
    return kMap;
}

// The FIFO answers word accesses anywhere in its window; the other
// registers are the map's.
uint32_t Sdmmc::read(uint32_t offset, unsigned size)
{
    if (offset >= kFifo && offset < kFifoEnd) {
        if (size != 4) {
            board_.warn("SDMMC1: %u-byte FIFO access; the chip answers only word accesses", size);
            return 0;
        }
        // Reading an empty FIFO returns 0 and pops nothing.
        if (fifo_count_ == 0) {
            board_.warn("SDMMC1: FIFO read while empty");
            return 0;
        }
        const uint32_t v = fifo_pop();
        after_fifo_read();
        update_irq();
        return v;
    }
    return regs_.read(offset);
}

void Sdmmc::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (offset >= kFifo && offset < kFifoEnd) {
        if (size != 4) {
            board_.warn("SDMMC1: %u-byte FIFO access; the chip answers only word accesses", size);
            return;
        }
        // A word written into a full FIFO is dropped.
        if (fifo_count_ == kFifoWords) {
            board_.warn("SDMMC1: FIFO written while full; word 0x%08X lost", value);
            return;
        }
        fifo_push(value);
        after_fifo_write();
        update_irq();
        return;
    }
    regs_.write(offset, value);
}

// RESP1R to RESP4R map to resp_[0] to resp_[3]. For a long response, resp_[0] holds the register's
// highest bits.
uint32_t Sdmmc::read_resp(uint32_t offset) { return resp_[(offset - RESP1) / 4]; }
// DCNTR counts the bytes still to move, and reads 0 when idle.
uint32_t Sdmmc::read_dcntr(uint32_t) { return data_ != Data::Idle ? remaining_ : 0; }
uint32_t Sdmmc::read_star(uint32_t) { return status(); }

// Once powered on, only a peripheral reset powers the host off.
void Sdmmc::write_power(uint32_t offset, uint32_t value)
{
    // Writes are stored only while the host is not powered on.
    if ((power_ & 3) != 3) {
        regs_.store(offset, value);
    }
}

void Sdmmc::write_clkcr(uint32_t offset, uint32_t value)
{
    // The divider and bus width are frozen during a transfer, so the timing of the chunks already
    // scheduled stays consistent.
    if (cmd_ != Cmd::Idle || data_ != Data::Idle) {
        board_.warn("SDMMC1: CLKCR written while a path is active; ignored");
        return;
    }
    regs_.store(offset, value);
}

void Sdmmc::write_cmdr(uint32_t offset, uint32_t value)
{
    if (cmd_ != Cmd::Idle) {
        board_.warn("SDMMC1: CMDR written while the command path is busy; ignored");
        return;
    }
    regs_.store(offset, value);
    // Storing CMDR with CPSMEN set sends the command at once.
    if (cmdr_ & CMDR_CPSMEN) {
        start_command();
    }
}

void Sdmmc::write_dctrl(uint32_t offset, uint32_t value)
{
    if (data_ != Data::Idle) {
        board_.warn("SDMMC1: DCTRL written while the data path is active; ignored");
        return;
    }
    regs_.store(offset, value);
    // FIFORST empties the FIFO and discards its words.
    if (value & DCTRL_FIFORST) {
        fifo_head_ = fifo_count_ = 0;
    }
    // Setting DTEN starts the data path directly, without a data command.
    if (value & DCTRL_DTEN) {
        start_data_path();
    }
}

// Only the flags kept in sta_ can be cleared. The computed flags follow live state.
void Sdmmc::write_icr(uint32_t, uint32_t value) { sta_ &= ~(value & kStaticFlags); }

void Sdmmc::write_idmactrlr(uint32_t offset, uint32_t value)
{
    regs_.store(offset, value);
    // The DMA registers are stored but move no data.
    if (value & 1) {
        board_.warn("SDMMC1: the internal DMA is not modeled; data stays in the FIFO");
    }
}

SIM_PERIPHERAL(Sdmmc);

}  // namespace sim
