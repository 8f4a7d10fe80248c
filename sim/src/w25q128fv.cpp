#include "sim/w25q128fv.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint8_t SR1_BUSY = 0x01, SR1_WEL = 0x02;
constexpr uint8_t SR2_QE = 0x02;
constexpr uint8_t kManufacturer = 0xEF, kDeviceId = 0x17;
constexpr uint8_t kJedecId[3] = {0xEF, 0x40, 0x18};

// Datasheet typical times; the reset time is the maximum.
constexpr Time kStatusWriteTime = 10 * kMs;
constexpr Time kPageProgramTime = 700 * kUs;
constexpr Time kSectorEraseTime = 45 * kMs;
constexpr Time kResetTime = 30 * kUs;
}  // namespace

// How the chip expects each instruction it knows: the lines of each phase
// (0 when absent), the mode byte after the address, dummy clocks, and what
// the command needs from the chip's state.
struct W25qProtocol {
    uint8_t code;
    const char* name;
    int address_lines;
    bool mode_byte;  // on the address lines
    int dummy;
    int data_lines;
    bool data_in;
    bool needs_wel;
    bool needs_qe;
    bool while_busy;
};

SIM_OPTION("flash", "FILE", "W25Q128FV array in FILE (16 MB, created erased); without it the chip starts erased at each boot");
SIM_OPTION("qspi-busy-after-reset", nullptr, "the W25Q128FV stays busy for ever after a software reset");
SIM_OPTION("qspi-erase-fails", nullptr, "a W25Q128FV sector erase never completes: busy for ever, array unchanged");
SIM_OPTION("qspi-program-fails", "N", "W25Q128FV page programs from the Nth of the boot on never complete: busy for ever");
SIM_OPTION("qspi-corrupt", "POS=VAL[,POS=VAL...]", "W25Q128FV array reads return VAL at flash address POS");
SIM_OPTION("qspi-trace", "FILE", "write every QSPI bus transaction the W25Q128FV sees to FILE");

namespace {
const W25qProtocol kProtocols[] = {
    // code  name                             addr  mode   dummy data  in     WEL    QE     busy
    {0x06, "write enable", 0, false, 0, 0, false, false, false, false},
    {0x04, "write disable", 0, false, 0, 0, false, false, false, false},
    {0x05, "read status register 1", 0, false, 0, 1, false, false, false, true},
    {0x35, "read status register 2", 0, false, 0, 1, false, false, false, true},
    {0x01, "write status register 1", 0, false, 0, 1, true, true, false, false},
    {0x31, "write status register 2", 0, false, 0, 1, true, true, false, false},
    {0x02, "page program", 1, false, 0, 1, true, true, false, false},
    {0x32, "quad page program", 1, false, 0, 4, true, true, true, false},
    {0x20, "sector erase", 1, false, 0, 0, false, true, false, false},
    {0x03, "read data", 1, false, 0, 1, false, false, false, false},
    {0x0B, "fast read", 1, false, 8, 1, false, false, false, false},
    {0x90, "manufacturer/device ID", 1, false, 0, 1, false, false, false, false},
    {0x92, "manufacturer/device ID dual I/O", 2, true, 0, 2, false, false, false, false},
    {0x94, "manufacturer/device ID quad I/O", 4, true, 4, 4, false, false, true, false},
    {0x9F, "JEDEC ID", 0, false, 0, 1, false, false, false, false},
    {0x66, "enable reset", 0, false, 0, 0, false, false, false, true},
    {0x99, "reset device", 0, false, 0, 0, false, false, false, true},
};

const W25qProtocol* find_protocol(uint8_t code)
{
    for (const auto& p : kProtocols) {
        if (p.code == code) {
            return &p;
        }
    }
    return nullptr;
}
}  // namespace

W25q128fv::W25q128fv(Board& board)
    : board_(board),
      op_timer_(board.sched(), [this] { finish_operation(); }),
      busy_after_reset_(board.settings().qspi.busy_after_reset),
      erase_fails_(board.settings().qspi.erase_fails),
      failing_program_(board.settings().qspi.program_fails),
      corrupt_(board.settings().qspi.corrupt.begin(), board.settings().qspi.corrupt.end()),
      trace_(board, "qspi-trace")
{
    const QspiSettings& q = board.settings().qspi;
    if (!q.flash.empty()) {
        open_flash_file(q.flash);
    }
    if (!q.trace.empty() && trace_.open(q.trace, board.persistent().boots == 0 ? "w" : "a")) {
        // A boot ends without unwinding: each line has to be out when written.
        std::setvbuf(trace_.get(), nullptr, _IOLBF, 0);
    }
}

W25q128fv::~W25q128fv()
{
    if (array_ != nullptr) {
        munmap(array_, kSize);
    }
}

namespace {
// Opens a flash image, made if absent; -1 with the reason. `fresh`: it is
// new (empty), to be sized and erased.
int open_flash(const std::string& path, bool& fresh, std::string& why)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        why = "cannot open '" + path + "': " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "'" + path + "' is not a regular file";
        close(fd);
        return -1;
    }
    fresh = st.st_size == 0;
    if (!fresh && st.st_size != static_cast<off_t>(W25q128fv::kSize)) {
        why = "'" + path + "' holds " + std::to_string(static_cast<long long>(st.st_size)) +
              " bytes; a W25Q128FV image holds " + std::to_string(W25q128fv::kSize);
        close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

bool check_flash_file(const std::string& path, std::string& why)
{
    const bool existed = access(path.c_str(), F_OK) == 0;
    bool fresh = false;
    const int fd = open_flash(path, fresh, why);
    if (fd < 0) {
        return false;
    }
    close(fd);
    if (!existed) {
        unlink(path.c_str());  // the first boot makes it, erased
    }
    return true;
}

// A new (empty) file becomes an erased chip; any other size is not a chip
// image. The run checked the file before the first boot; one that changed
// since ends the run.
void W25q128fv::open_flash_file(const std::string& path)
{
    bool fresh = false;
    std::string why;
    const int fd = open_flash(path, fresh, why);
    if (fd < 0) {
        board_.refuse("--flash: %s", why.c_str());
        return;
    }
    // Room taken now: a full disk found later would fault the mapped writes.
    const int allocated = fresh ? posix_fallocate(fd, 0, kSize) : 0;
    if (allocated != 0) {
        close(fd);
        board_.refuse("--flash: cannot size '%s': %s", path.c_str(), std::strerror(allocated));
        return;
    }
    if (fresh && ftruncate(fd, kSize) != 0) {
        const int error = errno;
        close(fd);
        board_.refuse("--flash: cannot size '%s': %s", path.c_str(), std::strerror(error));
        return;
    }
    void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    close(fd);
    if (p == MAP_FAILED) {
        board_.refuse("--flash: cannot map '%s': %s", path.c_str(), std::strerror(error));
        return;
    }
    array_ = static_cast<uint8_t*>(p);
    if (fresh) {
        std::memset(array_, 0xFF, kSize);
    }
}

uint8_t* W25q128fv::array()
{
    if (array_ == nullptr) {
        // Reserved, not committed: pages come as sectors are first written.
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            // Out of address space, as good as out of memory: nothing to go on with.
            std::perror("sim: W25Q128FV array");
            std::abort();
        }
        array_ = static_cast<uint8_t*>(p);
        anonymous_ = true;
    }
    return array_;
}

uint8_t W25q128fv::peek(uint32_t address)
{
    address &= kSize - 1;
    uint8_t* a = array();
    return (anonymous_ && !initialised_[address / kSectorSize]) ? 0xFF : a[address];
}

uint8_t* W25q128fv::sector_for_write(uint32_t address)
{
    address &= kSize - 1;
    uint8_t* a = array();
    const uint32_t sector = address / kSectorSize;
    if (anonymous_ && !initialised_[sector]) {
        std::memset(a + sector * kSectorSize, 0xFF, kSectorSize);
        initialised_.set(sector);
    }
    return a + address;
}

uint8_t W25q128fv::status1() const
{
    return static_cast<uint8_t>((sr1_ & 0xFC) | (busy() ? SR1_BUSY : 0) | (wel_ ? SR1_WEL : 0));
}

// SRP1, QE and CMP are written; the security lock bits are one-time: they
// can be set, never cleared; bit 2 is reserved and SUS read-only.
void W25q128fv::set_sr2(uint8_t value)
{
    sr2_ = static_cast<uint8_t>((value & 0x43) | ((sr2_ | value) & 0x38));
}

void W25q128fv::select()
{
    cmd_ = QspiCommand{};
    cmd_.start = board_.now();
    protocol_ = nullptr;
    decoded_ = false;
    cursor_ = 0;
}

void W25q128fv::instruction(uint8_t code, int lines)
{
    cmd_.instruction = code;
    cmd_.instruction_lines = lines;
}

void W25q128fv::address(uint32_t address, int bytes, int lines)
{
    cmd_.address = address;
    cmd_.address_bytes = bytes;
    cmd_.address_lines = lines;
}

void W25q128fv::alternate(uint32_t value, int bytes, int lines)
{
    cmd_.alternate = value;
    cmd_.alternate_bytes = bytes;
    cmd_.alternate_lines = lines;
}

void W25q128fv::dummy(int cycles) { cmd_.dummy_cycles = cycles; }

// Decides, once the phases before the data are in, whether the chip acts on
// the command. Phases that do not fit the instruction are a fault of the
// host's set-up and reported; the rest are the chip's own refusals.
void W25q128fv::decode(int data_lines, bool data_in)
{
    if (decoded_) {
        return;
    }
    decoded_ = true;
    cmd_.data_lines = data_lines;
    const W25qProtocol* p = find_protocol(cmd_.instruction);
    if (p == nullptr || cmd_.instruction_lines != 1) {
        board_.warn("W25Q128FV: instruction 0x%02X on %d line(s) is not one the model knows", cmd_.instruction,
                    cmd_.instruction_lines);
        cmd_.refused = "unknown instruction";
        return;
    }
    const bool address_ok = p->address_lines == 0
                                ? cmd_.address_bytes == 0
                                : (cmd_.address_bytes == 3 && cmd_.address_lines == p->address_lines);
    const bool mode_ok = p->mode_byte ? (cmd_.alternate_bytes == 1 && cmd_.alternate_lines == p->address_lines)
                                      : cmd_.alternate_bytes == 0;
    const bool data_ok = data_lines == 0 || (data_lines == p->data_lines && data_in == p->data_in);
    if (!address_ok || !mode_ok || cmd_.dummy_cycles != p->dummy || !data_ok) {
        board_.warn("W25Q128FV: 0x%02X (%s) with address %d byte(s)/%d line(s), alternate %d/%d, %d dummy "
                    "cycles, data on %d line(s) %s: not the chip's protocol",
                    p->code, p->name, cmd_.address_bytes, cmd_.address_lines, cmd_.alternate_bytes,
                    cmd_.alternate_lines, cmd_.dummy_cycles, data_lines, data_in ? "in" : "out");
        cmd_.refused = "phases do not fit the instruction";
        return;
    }
    protocol_ = p;
    if (board_.now() < recovering_until_) {
        cmd_.refused = "still resetting";
    } else if (busy() && !p->while_busy) {
        cmd_.refused = "busy";
    } else if (p->needs_qe && !(sr2_ & SR2_QE)) {
        cmd_.refused = "quad enable bit clear";
    } else if (p->needs_wel && !wel_) {
        cmd_.refused = "write enable latch clear";
    } else if (p->code == 0x99 && !reset_enabled_) {
        cmd_.refused = "not right after enable reset";
    }
    cursor_ = cmd_.address;
    if (p->code == 0x90 || p->code == 0x92 || p->code == 0x94) {
        cursor_ = cmd_.address & 1;  // address 1 gives the device ID first
    }
}

void W25q128fv::write_byte(uint8_t byte, int lines)
{
    decode(lines, true);
    ++cmd_.data_in;
    cmd_.written.push_back(byte);
    if (!acting()) {
        return;
    }
    switch (protocol_->code) {
    case 0x01:
        (cmd_.data_in == 1 ? pending_sr1_ : pending_sr2_) = cmd_.data_in <= 2 ? byte : -1;
        break;
    case 0x31:
        if (cmd_.data_in == 1) pending_sr2_ = byte;
        break;
    case 0x02:
    case 0x32:
        // Past the page's end the address wraps to its start; the last byte
        // sent for a location is the one programmed.
        page_buffer_[cursor_ % kPageSize] = byte;
        page_loaded_.set(cursor_ % kPageSize);
        ++cursor_;
        break;
    default: break;
    }
}

uint8_t W25q128fv::read_byte(int lines)
{
    decode(lines, false);
    ++cmd_.data_out;
    const uint8_t v = acting() ? answer() : 0xFF;  // an idle chip leaves the lines high
    if (cmd_.answered.size() < 4) {
        cmd_.answered.push_back(v);
    }
    return v;
}

uint8_t W25q128fv::answer()
{
    switch (protocol_->code) {
    case 0x05: return status1();
    case 0x35: return sr2_;
    case 0x03:
    case 0x0B: {
        const uint32_t a = cursor_++ & (kSize - 1);  // reads run on across the whole array
        const auto bad = corrupt_.find(a);
        return bad != corrupt_.end() ? bad->second : peek(a);
    }
    case 0x90:
    case 0x92:
    case 0x94: return (cursor_++ & 1) ? kDeviceId : kManufacturer;
    case 0x9F: return kJedecId[cursor_++ % 3];
    default: return 0xFF;
    }
}

void W25q128fv::deselect()
{
    decode(0, false);
    cmd_.end = board_.now();
    if (acting()) {
        execute();
    }
    reset_enabled_ = acting() && protocol_->code == 0x66;  // any other command cancels it
    log_command();
}

// What a command does once chip select rises.
void W25q128fv::execute()
{
    switch (protocol_->code) {
    case 0x06: wel_ = true; break;
    case 0x04: wel_ = false; break;
    case 0x99:
        // Any operation in progress is cut short and its result lost.
        op_timer_.cancel();
        op_ = Op::None;
        page_loaded_.reset();
        pending_sr1_ = pending_sr2_ = -1;
        wel_ = false;
        recovering_until_ = board_.now() + kResetTime;
        stuck_busy_ = busy_after_reset_;
        break;
    case 0x01:
    case 0x31:
        if (pending_sr1_ >= 0 || pending_sr2_ >= 0) {
            start_operation(Op::WriteStatus, kStatusWriteTime);
        }
        break;
    case 0x02:
    case 0x32:
        if (page_loaded_.any()) {
            op_address_ = cmd_.address & ~(kPageSize - 1);
            ++programs_;
            start_operation(Op::Program,
                            failing_program_ != 0 && programs_ >= failing_program_ ? kNever : kPageProgramTime);
        }
        break;
    case 0x20:
        op_address_ = cmd_.address & ~(kSectorSize - 1);
        start_operation(Op::Erase, erase_fails_ ? kNever : kSectorEraseTime);
        break;
    default: break;
    }
}

void W25q128fv::start_operation(Op op, Time duration)
{
    op_ = op;
    if (duration == kNever) {
        op_end_ = kNever;
        op_timer_.cancel();
    } else {
        op_end_ = board_.now() + duration;
        op_timer_.at(op_end_);
    }
}

// The array and the status registers change when the busy time ends.
void W25q128fv::finish_operation()
{
    switch (op_) {
    case Op::WriteStatus:
        if (pending_sr1_ >= 0) {
            sr1_ = static_cast<uint8_t>(pending_sr1_ & 0xFC);
        }
        if (pending_sr2_ >= 0) {
            set_sr2(static_cast<uint8_t>(pending_sr2_));
        }
        pending_sr1_ = pending_sr2_ = -1;
        break;
    case Op::Program: {
        // Programming only clears bits; only erase sets them again.
        uint8_t* page = sector_for_write(op_address_);
        for (uint32_t k = 0; k < kPageSize; ++k) {
            if (page_loaded_[k]) {
                page[k] &= page_buffer_[k];
            }
        }
        page_loaded_.reset();
        break;
    }
    case Op::Erase: std::memset(sector_for_write(op_address_), 0xFF, kSectorSize); break;
    case Op::None: return;
    }
    op_ = Op::None;
    wel_ = false;
}

Time W25q128fv::answers_stable_until() const
{
    if (board_.now() < recovering_until_) {
        return recovering_until_;
    }
    if (op_ != Op::None) {
        return op_end_;
    }
    return kNever;
}

void W25q128fv::log_command()
{
    if (trace_.is_open()) {
        write_trace(cmd_);
    }
    if (!log_.empty()) {
        QspiCommand& last = log_.back();
        const bool status_read = cmd_.instruction == 0x05 || cmd_.instruction == 0x35;
        if (status_read && last.instruction == cmd_.instruction && last.refused == cmd_.refused &&
            last.answered == cmd_.answered && last.data_out == cmd_.data_out && last.data_lines == cmd_.data_lines) {
            ++last.repeats;
            last.end = cmd_.end;
            return;
        }
    }
    log_.push_back(std::move(cmd_));
}

void W25q128fv::write_trace(const QspiCommand& c)
{
    trace_.printf("%.9f %.9f 0x%02X", to_seconds(c.start), to_seconds(c.end), c.instruction);
    if (c.address_bytes != 0) {
        trace_.printf(" address=0x%06X/%d", c.address, c.address_lines);
    }
    if (c.alternate_bytes != 0) {
        trace_.printf(" alternate=0x%02X/%d", c.alternate, c.alternate_lines);
    }
    if (c.dummy_cycles != 0) {
        trace_.printf(" dummy=%d", c.dummy_cycles);
    }
    if (c.data_in != 0) {
        trace_.printf(" in=%u/%d", c.data_in, c.data_lines);
    }
    if (c.data_out != 0) {
        trace_.printf(" out=%u/%d", c.data_out, c.data_lines);
        for (uint8_t b : c.answered) {
            trace_.printf(" %02X", b);
        }
    }
    if (c.repeats > 1) {
        trace_.printf(" x%u", c.repeats);
    }
    if (!c.refused.empty()) {
        trace_.printf(" refused: %s", c.refused.c_str());
    }
    trace_.printf("\n");
}

}  // namespace sim
