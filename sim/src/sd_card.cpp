#include "sim/sd_card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "sim/board.h"

namespace sim {

namespace {
// Card status bits (R1).
constexpr uint32_t ST_OUT_OF_RANGE = 1u << 31, ST_ADDRESS_ERROR = 1u << 30, ST_BLOCK_LEN_ERROR = 1u << 29;
constexpr uint32_t ST_ILLEGAL_COMMAND = 1u << 22, ST_READY_FOR_DATA = 1u << 8, ST_APP_CMD = 1u << 5;

constexpr uint32_t OCR_WINDOW = 0x00FF8000;  // 2.7 to 3.6 V
constexpr uint32_t OCR_CCS = 1u << 30, OCR_READY = 1u << 31;
constexpr uint32_t kHcs = 1u << 30;

constexpr uint16_t kRca = 0xB368;              // what this card publishes on CMD3
constexpr Time kPowerUpTime = 10 * kMs;        // from the first ACMD41 until the card reports ready
constexpr Time kProgramTime = 400 * kUs;       // busy after each written block
constexpr uint32_t kReadAccessClocks = 100;    // command end (or previous block) to a data block's start bit
constexpr uint32_t kRegisterAccessClocks = 8;  // the same for SD status, SCR and switch status

// Sets bits hi..lo of a 128-bit register held as 16 bytes, byte 0 the highest.
void set_bits(uint8_t (&reg)[16], unsigned hi, unsigned lo, uint32_t value)
{
    for (unsigned b = lo; b <= hi; ++b) {
        const unsigned byte = 15 - b / 8;
        const uint8_t mask = static_cast<uint8_t>(1u << (b % 8));
        if ((value >> (b - lo)) & 1u) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= static_cast<uint8_t>(~mask);
        }
    }
}

// Byte 15 of a CID or CSD: its CRC7 and the end bit.
void seal(uint8_t (&reg)[16]) { reg[15] = static_cast<uint8_t>((sd_crc7(reg, 15) << 1) | 1); }

SdResponse short_response(uint8_t index_field, uint32_t payload, bool with_crc)
{
    SdResponse r;
    r.bytes = 6;
    r.bits[0] = index_field & 0x3F;  // start and transmission bits 0
    for (int k = 0; k < 4; ++k) {
        r.bits[1 + k] = static_cast<uint8_t>(payload >> (24 - 8 * k));
    }
    r.bits[5] = with_crc ? static_cast<uint8_t>((sd_crc7(r.bits.data(), 5) << 1) | 1) : 0xFF;
    return r;
}

const char* const kStateNames[] = {"idle", "ready", "ident", "stby", "tran", "data", "rcv", "prg", "dis"};
const char* state_name(SdCard::State s) { return s <= SdCard::Dis ? kStateNames[s] : "ina"; }
}  // namespace

SIM_OPTION("sd-type", "sdsc|sdhc|uhs",
           "kind of SD card: standard capacity (version 1.x), high capacity with high speed (default), or high "
           "capacity with a UHS speed grade");
SIM_OPTION("sd-remove", "TIME", "pull the SD card out of its slot at TIME (the card options need --sd)");
SIM_OPTION("sd-stuck-busy", "N", "from the Nth block written on, the SD card stays busy programming for ever");
SIM_OPTION("sd-no-high-speed", nullptr, "the high-capacity SD card does not offer the high-speed function");
SIM_OPTION("sd-trace", "FILE", "write every command and data block the SD card sees to FILE");

SdCard::SdCard(Board& board, const std::string& path) : board_(board), trace_(board, "sd-trace")
{
    const SdSettings& sd = board.settings().sd;
    type_ = sd.kind == SdSettings::Kind::Sdsc ? Type::Sdsc : (sd.kind == SdSettings::Kind::Uhs ? Type::Uhs : Type::Sdhc);
    removed_at_ = sd.remove;
    stuck_busy_from_ = sd.stuck_busy_from;
    offers_high_speed_ = sd.high_speed;
    if (!sd.trace.empty()) {
        // A boot ends without unwinding: each line has to be out when written.
        if (trace_.open(sd.trace, board.persistent().boots == 0 ? "w" : "a")) {
            std::setvbuf(trace_.get(), nullptr, _IOLBF, 0);
        }
    }
    open_image(path);
    build_registers();
}

SdCard::~SdCard()
{
    if (image_ != nullptr) {
        munmap(image_, image_size_);
    }
}

namespace {
constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB, kGiB = 1024 * kMiB;
constexpr uint64_t kSmallestImage = 512 * kKiB;   // one CSD size unit of a high-capacity card
constexpr uint64_t kLargestSdsc = 2 * kGiB;       // 4096 x 512 x 1024: the most a version 1.0 CSD states
constexpr uint64_t kLargestSdhc = 32 * kGiB;      // the most a file for a high-capacity card may hold
constexpr uint32_t kLargestSdhcUnits = 0xFF60;    // C_SIZE 0xFF5F: the largest high-capacity card, 80 MB short of 32 GB

// "4294967296 bytes (4 GiB)"
std::string describe_size(uint64_t bytes)
{
    char text[64];
    if (bytes >= kGiB) {
        std::snprintf(text, sizeof text, "%llu bytes (%.6g GiB)", static_cast<unsigned long long>(bytes),
                      static_cast<double>(bytes) / kGiB);
    } else {
        std::snprintf(text, sizeof text, "%llu bytes (%.6g KiB)", static_cast<unsigned long long>(bytes),
                      static_cast<double>(bytes) / kKiB);
    }
    return text;
}

// Opens a card image for reading and writing in place; -1 with the reason.
int open_card_image(const std::string& path, SdSettings::Kind kind, std::string& why)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st = {};
        if (error == ENOENT) {
            why = "does not exist: a card image is a file of 512 KB or more, such as one made by mkfs.fat -C";
        } else if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            why = "is a folder, not a card image";
        } else if (error == EACCES || error == EPERM || error == EROFS) {
            const bool readable = access(path.c_str(), R_OK) == 0;
            const bool writable = access(path.c_str(), W_OK) == 0 && error != EROFS;
            const char* what = readable   ? "can be read but the board cannot write it"
                                : writable ? "can be written but not read"
                                           : "can be neither read nor written";
            why = std::string(what) + " (" + std::strerror(error) + "): the card's blocks are read and written in place";
        } else {
            why = std::string("cannot be opened for reading and writing: ") + std::strerror(error);
        }
        return -1;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        why = std::string("cannot be examined: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) < kSmallestImage) {
        why = "holds " + describe_size(static_cast<uint64_t>(st.st_size)) +
              ": a card image needs 512 KB (524288 bytes) or more";
    } else if (kind == SdSettings::Kind::Sdsc && static_cast<uint64_t>(st.st_size) > kLargestSdsc) {
        why = "holds " + describe_size(static_cast<uint64_t>(st.st_size)) +
              ": more than a standard-capacity card (--sd-type sdsc) can hold, 2 GB (2147483648 "
              "bytes); high-capacity cards (--sd-type sdhc or uhs) hold up to 32 GB";
    } else if (static_cast<uint64_t>(st.st_size) > kLargestSdhc) {
        why = "holds " + describe_size(static_cast<uint64_t>(st.st_size)) +
              ": more than a high-capacity card (--sd-type sdhc or uhs) can hold, 32 GB "
              "(34359738368 bytes); larger (SDXC) cards are not modelled";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}
}  // namespace

bool check_card_image(const std::string& path, SdSettings::Kind kind, std::string& why)
{
    const int fd = open_card_image(path, kind, why);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// The card's blocks are the file itself, mapped and written in place: only
// the blocks a transfer touches are ever read, so a sparse file of many
// gigabytes costs no more than the blocks in use. The run checked the file
// before the first boot; one that changed since ends the run.
void SdCard::open_image(const std::string& path)
{
    std::string why;
    const int fd = open_card_image(path, board_.settings().sd.kind, why);
    struct stat st = {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        board_.refuse("--sd: '%s' %s", path.c_str(), why.c_str());
        return;
    }
    image_size_ = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, image_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    const int error = errno;
    close(fd);
    if (map == MAP_FAILED) {
        image_size_ = 0;
        board_.refuse("--sd: '%s' cannot be mapped: %s", path.c_str(), std::strerror(error));
        return;
    }
    image_ = static_cast<uint8_t*>(map);
}

// The CSD can only state some capacities; the card is the largest of them
// that the file holds.
void SdCard::build_registers()
{
    const uint64_t size = image_size_;
    std::memset(csd_, 0, sizeof csd_);
    if (type_ == Type::Sdsc) {
        // Version 1.0: (C_SIZE + 1) x 2^(C_SIZE_MULT + 2) blocks of 2^READ_BL_LEN bytes.
        unsigned e = 11;
        while (e < 20 && (size >> e) > 4096) {
            ++e;
        }
        const uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(size >> e, 4096));
        const unsigned read_bl_len = e <= 18 ? 9 : e - 9;
        const unsigned mult = e - 2 - read_bl_len;
        blocks_ = static_cast<uint32_t>((uint64_t{units} << e) / 512);
        set_bits(csd_, 127, 126, 0);
        set_bits(csd_, 119, 112, 0x26);  // TAAC
        set_bits(csd_, 103, 96, 0x32);   // 25 MHz
        set_bits(csd_, 95, 84, 0x5F5);   // command classes 0, 2, 4, 5, 6, 7, 8, 10
        set_bits(csd_, 83, 80, read_bl_len);
        set_bits(csd_, 79, 79, 1);       // partial block reads
        set_bits(csd_, 73, 62, units - 1);
        set_bits(csd_, 61, 50, 0xFFF);   // supply currents
        set_bits(csd_, 49, 47, mult);
        set_bits(csd_, 46, 46, 1);
        set_bits(csd_, 45, 39, 0x7F);
        set_bits(csd_, 28, 26, 2);
        set_bits(csd_, 25, 22, read_bl_len);
    } else {
        // Version 2.0: (C_SIZE + 1) x 512 KB, C_SIZE at most 0xFF5F.
        const uint32_t units = static_cast<uint32_t>(std::min<uint64_t>(size / (512 * 1024), kLargestSdhcUnits));
        blocks_ = units * 1024;
        set_bits(csd_, 127, 126, 1);
        set_bits(csd_, 119, 112, 0x0E);
        set_bits(csd_, 103, 96, 0x32);
        set_bits(csd_, 95, 84, 0x5B5);   // command classes 0, 2, 4, 5, 7, 8, 10
        set_bits(csd_, 83, 80, 9);
        set_bits(csd_, 69, 48, units - 1);
        set_bits(csd_, 46, 46, 1);
        set_bits(csd_, 45, 39, 0x7F);
        set_bits(csd_, 28, 26, 2);
        set_bits(csd_, 25, 22, 9);
    }
    seal(csd_);
    if (uint64_t{blocks_} * 512 < size) {
        std::fprintf(stderr, "sim: --sd: the card holds the first %u blocks of the %llu-byte image\n", blocks_,
                     static_cast<unsigned long long>(size));
    }

    std::memset(cid_, 0, sizeof cid_);
    const uint8_t cid_fields[] = {0x5A, 'V', 'B', 'S', 'I', 'M', 'S', 'D', 0x10, 0x00, 0xC0, 0xFF, 0xEE};
    std::memcpy(cid_, cid_fields, sizeof cid_fields);
    set_bits(cid_, 19, 12, 24);  // made in 2024
    set_bits(cid_, 11, 8, 6);    // June
    seal(cid_);

    // SCR: version 1.x cards state physical layer version 1.0, the others 3.0x; both have four lines.
    const uint8_t scr_v1[8] = {0x00, 0x25, 0x00, 0x00, 0, 0, 0, 0};
    const uint8_t scr_v3[8] = {0x02, 0x35, 0x80, 0x03, 0, 0, 0, 0};
    std::memcpy(scr_, type_ == Type::Sdsc ? scr_v1 : scr_v3, sizeof scr_);

    std::memset(sd_status_, 0, sizeof sd_status_);
    sd_status_[8] = type_ == Type::Uhs ? 0x04 : (type_ == Type::Sdhc ? 0x02 : 0x01);  // speed class 10, 4, 2
    sd_status_[10] = 0x90;                                                            // AU 4 MB
    sd_status_[14] = type_ == Type::Uhs ? 0x19 : 0x00;                                // UHS grade 1, UHS AU 9
}

bool SdCard::present() const { return image_ != nullptr && board_.now() < removed_at_; }

Time SdCard::busy_until() const { return present() ? busy_until_ : 0; }

// A block that has finished programming brings the card back to transfer.
void SdCard::settle()
{
    if (state_ == Prg && board_.now() >= busy_until_) {
        state_ = Tran;
    }
}

SdCard::State SdCard::state()
{
    settle();
    return state_;
}

void SdCard::pull_out() { removed_at_ = std::min(removed_at_, board_.now()); }

void SdCard::hold_busy(Time span)
{
    settle();
    state_ = Prg;
    busy_until_ = span == kNever ? kNever : board_.now() + span;
}

uint32_t SdCard::ocr() const
{
    const bool hc = type_ != Type::Sdsc;
    // A high-capacity card stays busy for a host that does not claim to
    // support high capacity.
    const bool ready = powered_at_ != kNever && board_.now() >= powered_at_ + kPowerUpTime && (!hc || host_supports_hc_);
    return OCR_WINDOW | (ready ? OCR_READY : 0) | (ready && hc ? OCR_CCS : 0);
}

uint32_t SdCard::card_status(State received_in, bool app) const
{
    const bool busy = busy_until_ > board_.now();
    return latched_errors_ | (uint32_t{received_in} << 9) | (busy ? 0 : ST_READY_FOR_DATA) | (app ? ST_APP_CMD : 0);
}

// The error bits go out once, in the next response.
SdResponse SdCard::r1(uint8_t index, State received_in, bool app)
{
    const uint32_t status = card_status(received_in, app);
    latched_errors_ = 0;
    return short_response(index, status, true);
}

SdResponse SdCard::r2(const uint8_t (&reg)[16]) const
{
    SdResponse r;
    r.bytes = 17;
    r.bits[0] = 0x3F;
    std::memcpy(&r.bits[1], reg, 16);
    return r;
}

SdResponse SdCard::r3() const { return short_response(0x3F, ocr(), false); }

SdResponse SdCard::r6(uint8_t index, State received_in)
{
    const uint32_t s = card_status(received_in, false);
    latched_errors_ = 0;
    const uint32_t payload = (uint32_t{rca_} << 16) | ((s >> 8) & 0xC000) | ((s >> 6) & 0x2000) | (s & 0x1FFF);
    return short_response(index, payload, true);
}

SdResponse SdCard::r7(uint32_t arg) const { return short_response(8, arg & 0xFFF, true); }

// An illegal command gets no answer; the next response tells.
SdResponse SdCard::illegal()
{
    latched_errors_ |= ST_ILLEGAL_COMMAND;
    return {};
}

SdResponse SdCard::command(uint8_t index, uint32_t arg)
{
    if (!present()) {
        return {};
    }
    settle();
    ++commands_seen_;
    const State was = state_;
    const bool app = app_next_;
    app_next_ = false;
    if (state_ == Ina) {
        return {};
    }
    trace("%.9f %sCMD%u 0x%08X in %s\n", to_seconds(board_.now()), app ? "A" : "", index, arg, state_name(was));
    if (app) {
        // Indexes that are no application command run as the plain command.
        switch (index) {
        case 6:
        case 13:
        case 41:
        case 42:
        case 51: return app_command(index, arg, was);
        default: break;
        }
    }
    switch (index) {
    case 0:
        state_ = Idle;
        rca_ = 0;
        four_lines_ = false;
        high_speed_ = false;
        block_len_ = 512;
        powered_at_ = kNever;
        latched_errors_ = 0;
        pending_ = Pending::None;
        return {};
    case 2:
        if (was != Ready) return illegal();
        state_ = Ident;
        return r2(cid_);
    case 3:
        if (was != Ident && was != Stby) return illegal();
        rca_ = kRca;
        state_ = Stby;
        return r6(index, was);
    case 6: {
        if (was != Tran || type_ == Type::Sdsc) return illegal();  // class 10 came with SD 1.10
        uint8_t status[64] = {};
        status[1] = 0x64;  // 100 mA
        for (int g = 0; g < 6; ++g) {
            status[2 + 2 * g] = 0x80;
            status[3 + 2 * g] = 0x01;
        }
        if (offers_high_speed_) {
            status[13] = 0x03;
        }
        uint8_t selected[7] = {};
        bool refused = false;
        for (int g = 1; g <= 6; ++g) {
            const uint32_t want = (arg >> (4 * (g - 1))) & 0xF;
            const uint8_t support = status[13 - 2 * (g - 1)];
            if (want == 0xF) {
                selected[g] = (g == 1 && high_speed_) ? 1 : 0;
            } else if (want < 8 && (support & (1u << want))) {
                selected[g] = static_cast<uint8_t>(want);
            } else {
                selected[g] = 0xF;
                refused = true;
            }
        }
        status[14] = static_cast<uint8_t>((selected[6] << 4) | selected[5]);
        status[15] = static_cast<uint8_t>((selected[4] << 4) | selected[3]);
        status[16] = static_cast<uint8_t>((selected[2] << 4) | selected[1]);
        if ((arg >> 31) && !refused) {
            high_speed_ = selected[1] == 1;
        }
        return send_register(status, sizeof status, index, was, false);
    }
    case 7:
        if (own_address(arg)) {
            if (was == Stby) state_ = Tran;
            else if (was == Dis) state_ = Prg;
            else return illegal();
            return r1(index, was, false);
        }
        // Selecting another card deselects this one, silently.
        if (was == Tran || was == Data) state_ = Stby;
        else if (was == Prg) state_ = Dis;
        return {};
    case 8:
        if (was != Idle || type_ == Type::Sdsc) return illegal();  // version 1.x cards do not know CMD8
        if (((arg >> 8) & 0xF) != 1) return {};                    // a supply range the card cannot take
        return r7(arg);
    case 9:
    case 10:
        if (was != Stby) return illegal();
        if (!own_address(arg)) return {};
        return r2(index == 9 ? csd_ : cid_);
    case 12:
        if (was == Data) {
            state_ = Tran;
        } else if (was == Rcv) {
            state_ = busy_until_ > board_.now() ? Prg : Tran;
        } else {
            return illegal();
        }
        pending_ = Pending::None;
        return r1(index, was, false);
    case 13:
        if (was == Idle || was == Ready || was == Ident) return illegal();
        if (!own_address(arg)) return {};
        return r1(index, was, false);
    case 15:
        if (own_address(arg) && was != Idle && was != Ready && was != Ident) state_ = Ina;
        return {};
    case 16:
        if (was != Tran) return illegal();
        // High-capacity cards always move 512-byte blocks.
        if (type_ == Type::Sdsc) {
            if (arg == 0 || arg > 512) {
                latched_errors_ |= ST_BLOCK_LEN_ERROR;
            } else {
                block_len_ = arg;
            }
        }
        return r1(index, was, false);
    case 17:
    case 18: return start_read(index, arg, was);
    case 24:
    case 25: return start_write(index, arg, was);
    case 55:
        if (was == Ready || was == Ident) return illegal();
        if (was != Idle && !own_address(arg)) return {};
        app_next_ = true;
        return r1(index, was, true);
    default: return illegal();
    }
}

SdResponse SdCard::app_command(uint8_t index, uint32_t arg, State was)
{
    switch (index) {
    case 6:
        if (was != Tran) return illegal();
        if ((arg & 3) == 0 || (arg & 3) == 2) {
            four_lines_ = (arg & 3) == 2;
        } else {
            latched_errors_ |= ST_ILLEGAL_COMMAND;
        }
        return r1(index, was, true);
    case 13:
        if (was != Tran) return illegal();
        sd_status_[0] = four_lines_ ? 0x80 : 0x00;
        return send_register(sd_status_, sizeof sd_status_, index, was, true);
    case 41: {
        if (was != Idle) return illegal();
        const uint32_t window = arg & 0x00FFFFFF;
        if (window != 0) {
            if ((window & OCR_WINDOW) == 0) {
                state_ = Ina;  // no supply range in common: the card gives up
                return {};
            }
            if (powered_at_ == kNever) {
                powered_at_ = board_.now();
            }
            host_supports_hc_ = (arg & kHcs) != 0;
            if (ocr() & OCR_READY) {
                state_ = Ready;
            }
        }
        return r3();
    }
    case 42:
        if (was != Tran) return illegal();
        return r1(index, was, true);
    default:  // 51
        if (was != Tran) return illegal();
        return send_register(scr_, sizeof scr_, index, was, true);
    }
}

SdResponse SdCard::send_register(const uint8_t* bytes, uint32_t size, uint8_t index, State was, bool app)
{
    std::memcpy(register_, bytes, size);
    register_size_ = size;
    pending_ = Pending::Register;
    state_ = Data;
    return r1(index, was, app);
}

// Standard-capacity cards take byte addresses, the others block numbers.
SdResponse SdCard::start_read(uint8_t index, uint32_t arg, State was)
{
    if (was != Tran) return illegal();
    if (type_ == Type::Sdsc && arg % block_len_ != 0) {
        latched_errors_ |= ST_ADDRESS_ERROR;
        return r1(index, was, false);
    }
    const uint32_t block = type_ == Type::Sdsc ? arg / 512 : arg;
    if (block >= blocks_) {
        latched_errors_ |= ST_OUT_OF_RANGE;
        return r1(index, was, false);
    }
    state_ = Data;
    pending_ = Pending::Blocks;
    multiple_ = index == 18 || index == 25;
    refused_ = false;
    next_block_ = block;
    transfers_.push_back({board_.now(), index, block, 0});
    return r1(index, was, false);
}

SdResponse SdCard::start_write(uint8_t index, uint32_t arg, State was)
{
    const SdResponse r = start_read(index, arg, was);
    if (state_ == Data) {
        state_ = Rcv;
    }
    return r;
}

SdBlockResult SdCard::read_block(uint8_t* data, uint32_t size, int lines, uint32_t& latency)
{
    if (!present()) {
        return SdBlockResult::Silent;
    }
    settle();
    if (state_ != Data) {
        return SdBlockResult::Silent;
    }
    const bool bus_ok = lines == bus_width();
    if (pending_ == Pending::Register) {
        std::memcpy(data, register_, std::min(size, register_size_));
        latency = kRegisterAccessClocks;
        state_ = Tran;
        pending_ = Pending::None;
        return bus_ok && size == register_size_ ? SdBlockResult::Ok : SdBlockResult::CrcError;
    }
    if (next_block_ >= blocks_) {
        latched_errors_ |= ST_OUT_OF_RANGE;  // a multiple-block read ran off the end: nothing more comes
        return SdBlockResult::Silent;
    }
    const uint32_t len = type_ == Type::Sdsc ? block_len_ : 512;
    std::memcpy(data, image_ + size_t{next_block_} * 512, std::min(size, len));
    trace("%.9f read block %u\n", to_seconds(board_.now()), next_block_);
    ++next_block_;
    ++transfers_.back().blocks;
    latency = kReadAccessClocks;
    if (!multiple_) {
        state_ = Tran;
        pending_ = Pending::None;
    }
    return bus_ok && size == len ? SdBlockResult::Ok : SdBlockResult::CrcError;
}

// A block the card cannot take is answered with a negative CRC status and
// never programmed. A single-block write ends there and the card is back in
// transfer; a multiple-block write ignores every further block until CMD12.
// A bad CRC sets no status bit: the CRC status token is its only report.
SdBlockResult SdCard::write_block(const uint8_t* data, uint32_t size, int lines, bool crc_intact)
{
    if (!present()) {
        return SdBlockResult::Silent;
    }
    settle();
    if (state_ != Rcv || busy_until_ > board_.now() || refused_) {
        return SdBlockResult::Silent;
    }
    const uint32_t len = type_ == Type::Sdsc ? block_len_ : 512;
    if (!crc_intact || lines != bus_width() || size != len || len != 512 || next_block_ >= blocks_) {
        if (next_block_ >= blocks_) {
            latched_errors_ |= ST_OUT_OF_RANGE;
        }
        if (multiple_) {
            refused_ = true;
        } else {
            state_ = Tran;
            pending_ = Pending::None;
        }
        return SdBlockResult::CrcError;
    }
    std::memcpy(image_ + size_t{next_block_} * 512, data, 512);
    trace("%.9f write block %u\n", to_seconds(board_.now()), next_block_);
    ++next_block_;
    ++transfers_.back().blocks;
    ++blocks_written_;
    const bool stuck = stuck_busy_from_ != 0 && blocks_written_ >= stuck_busy_from_;
    busy_until_ = stuck ? kNever : board_.now() + kProgramTime;
    if (!multiple_) {
        state_ = Prg;
        pending_ = Pending::None;
    }
    return SdBlockResult::Ok;
}

void SdCard::trace(const char* format, ...)
{
    if (!trace_.is_open()) {
        return;
    }
    va_list args;
    va_start(args, format);
    trace_.vprintf(format, args);
    va_end(args);
}

}  // namespace sim
