// An SD memory card as the SD Physical Layer Simplified Specification
// describes it, in SD bus mode: the identification and data transfer states
// (idle, ready, ident, stby, tran, data, rcv, prg, dis, ina), the commands a
// host uses to bring a card up and move blocks, R1/R1b/R2/R3/R6/R7
// responses with their CRCs, one or four data lines, busy while a written
// block is programmed. Three kinds (--sd-type): a standard-capacity card
// (version 1.x: no CMD8, byte addresses, CSD version 1.0), a high-capacity
// card with the high-speed function, and a high-capacity card reporting a
// UHS speed grade. The blocks live in a file (--sd) that outlasts boots and
// runs, so FAT tools can check it afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/outputs.h"
#include "sim/scheduler.h"
#include "sim/settings.h"
#include "sim/sd_bus.h"

namespace sim {

class Board;

// One data command as the card carried it out.
struct SdTransfer {
    Time start = 0;
    uint8_t command = 0;    // 17, 18, 24 or 25
    uint32_t first = 0;     // first 512-byte block
    uint32_t blocks = 0;    // blocks that crossed the bus
};

class SdCard : public SdDevice {
public:
    enum class Type { Sdsc, Sdhc, Uhs };
    enum State { Idle = 0, Ready, Ident, Stby, Tran, Data, Rcv, Prg, Dis, Ina = 15 };

    SdCard(Board& board, const std::string& path);
    ~SdCard() override;
    SdCard(const SdCard&) = delete;
    SdCard& operator=(const SdCard&) = delete;

    SdResponse command(uint8_t index, uint32_t arg) override;
    SdBlockResult read_block(uint8_t* data, uint32_t size, int lines, uint32_t& latency) override;
    SdBlockResult write_block(const uint8_t* data, uint32_t size, int lines, bool crc_intact) override;
    Time busy_until() const override;

    // Back doors for tests.
    Type type() const { return type_; }
    uint32_t blocks() const { return blocks_; }
    State state();
    int bus_width() const { return four_lines_ ? 4 : 1; }
    bool high_speed() const { return high_speed_; }
    const std::vector<SdTransfer>& transfers() const { return transfers_; }
    uint32_t commands_seen() const { return commands_seen_; }
    void clear_transfers() { transfers_.clear(); }
    // Scenario steps a test takes at a moment of its choosing: the card
    // leaves the slot now (as --sd-remove does at its time), or it starts
    // programming now and stays busy for `span` (kNever: for ever), as a card
    // stuck after a write does (--sd-stuck-busy).
    void pull_out();
    void hold_busy(Time span);

private:
    enum class Pending { None, Blocks, Register };

    bool present() const;
    void settle();
    uint32_t card_status(State received_in, bool app) const;
    SdResponse r1(uint8_t index, State received_in, bool app);
    SdResponse r2(const uint8_t (&reg)[16]) const;
    SdResponse r3() const;
    SdResponse r6(uint8_t index, State received_in);
    SdResponse r7(uint32_t arg) const;
    SdResponse illegal();
    SdResponse app_command(uint8_t index, uint32_t arg, State was);
    SdResponse start_read(uint8_t index, uint32_t arg, State was);
    SdResponse start_write(uint8_t index, uint32_t arg, State was);
    SdResponse send_register(const uint8_t* bytes, uint32_t size, uint8_t index, State was, bool app);
    bool own_address(uint32_t arg) const { return (arg >> 16) == rca_; }
    uint32_t ocr() const;
    void build_registers();
    void open_image(const std::string& path);
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Board& board_;
    Type type_;
    uint8_t* image_ = nullptr;
    size_t image_size_ = 0;
    uint32_t blocks_ = 0;  // capacity in 512-byte blocks, as the CSD tells it
    uint8_t cid_[16] = {};
    uint8_t csd_[16] = {};
    uint8_t scr_[8] = {};
    uint8_t sd_status_[64] = {};

    // Card state
    State state_ = Idle;
    uint16_t rca_ = 0;
    bool app_next_ = false;       // CMD55 accepted: the next command is an application command
    uint32_t latched_errors_ = 0;  // status error bits for the next response
    bool four_lines_ = false;
    bool high_speed_ = false;
    uint32_t block_len_ = 512;
    Time powered_at_ = kNever;    // first ACMD41 with a voltage window: power-up starts
    bool host_supports_hc_ = false;
    Time busy_until_ = 0;
    uint32_t blocks_written_ = 0;

    // The data command in progress
    Pending pending_ = Pending::None;
    bool multiple_ = false;
    bool refused_ = false;  // a multiple-block write refused a block: the rest are ignored until CMD12
    uint32_t next_block_ = 0;
    uint8_t register_[64] = {};
    uint32_t register_size_ = 0;

    // Scenario knobs
    Time removed_at_ = kNever;
    uint32_t stuck_busy_from_ = 0;  // 0: every write completes
    bool offers_high_speed_ = true;

    std::vector<SdTransfer> transfers_;
    uint32_t commands_seen_ = 0;
    OutputFile trace_;
};

// Whether `path` can be this kind of card's image; false with why not
// ("does not exist: ..."), for the check before the first boot.
bool check_card_image(const std::string& path, SdSettings::Kind kind, std::string& why);

}  // namespace sim
