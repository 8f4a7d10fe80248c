// Winbond W25Q128FV, 16 MB serial NOR flash, in standard SPI mode (every
// instruction on one line), as its datasheet describes it: status registers
// 1 and 2, write enable latch, quad enable gating the four-line commands,
// software reset, 4 KB sector erase and page program with their busy times,
// reads and identification. The array lives in a 16 MB file (--flash) that
// outlasts boots and runs.
#pragma once

#include <bitset>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/outputs.h"
#include "sim/qspi_bus.h"
#include "sim/scheduler.h"

namespace sim {

class Board;
struct W25qProtocol;

// One transaction as the chip saw it. Repeated identical status reads are
// kept as one record with a repeat count.
struct QspiCommand {
    Time start = 0;
    Time end = 0;
    uint8_t instruction = 0;
    int instruction_lines = 0;
    int address_bytes = 0;  // 0: no address phase
    int address_lines = 0;
    uint32_t address = 0;
    int alternate_bytes = 0;
    int alternate_lines = 0;
    uint32_t alternate = 0;
    int dummy_cycles = 0;
    int data_lines = 0;
    uint32_t data_in = 0;           // bytes the host sent in the data phase
    uint32_t data_out = 0;          // bytes the chip was asked for
    std::vector<uint8_t> written;   // the bytes the host sent
    std::vector<uint8_t> answered;  // the first bytes the chip answered (at most 4)
    std::string refused;            // why the chip ignored the command; empty when it acted
    uint32_t repeats = 1;
};

class W25q128fv : public QspiDevice {
public:
    static constexpr uint32_t kSize = 16u << 20;
    static constexpr uint32_t kSectorSize = 4096;
    static constexpr uint32_t kPageSize = 256;

    explicit W25q128fv(Board& board);
    ~W25q128fv() override;
    W25q128fv(const W25q128fv&) = delete;
    W25q128fv& operator=(const W25q128fv&) = delete;

    void select() override;
    void instruction(uint8_t code, int lines) override;
    void address(uint32_t address, int bytes, int lines) override;
    void alternate(uint32_t value, int bytes, int lines) override;
    void dummy(int cycles) override;
    void write_byte(uint8_t byte, int lines) override;
    uint8_t read_byte(int lines) override;
    void deselect() override;
    Time answers_stable_until() const override;

    // Back doors for tests.
    const std::vector<QspiCommand>& commands() const { return log_; }
    void clear_commands() { log_.clear(); }
    uint8_t peek(uint32_t address);
    uint8_t status1() const;
    uint8_t status2() const { return sr2_; }

private:
    enum class Op { None, WriteStatus, Program, Erase };

    void decode(int data_lines, bool data_in);
    bool busy() const { return stuck_busy_ || op_ != Op::None; }
    bool acting() const { return protocol_ != nullptr && cmd_.refused.empty(); }
    void finish_operation();
    void start_operation(Op op, Time duration);
    void execute();
    uint8_t answer();
    void set_sr2(uint8_t value);
    void log_command();
    void write_trace(const QspiCommand& c);

    // The array: the file's mapping, or an anonymous one whose sectors read
    // erased until first written.
    uint8_t* array();
    uint8_t* sector_for_write(uint32_t address);
    void open_flash_file(const std::string& path);

    Board& board_;
    uint8_t* array_ = nullptr;
    bool anonymous_ = false;
    std::bitset<kSize / kSectorSize> initialised_;

    // Registers and internal state
    uint8_t sr1_ = 0;  // non-volatile bits 7:2; BUSY and WEL are kept apart
    uint8_t sr2_ = 0;
    bool wel_ = false;
    bool reset_enabled_ = false;  // 0x66 was the last command
    Time recovering_until_ = 0;   // after a software reset the chip does not answer
    bool stuck_busy_ = false;
    Op op_ = Op::None;
    Time op_end_ = 0;
    Timer op_timer_;
    int pending_sr1_ = -1;  // values of a status register write, -1 when not written
    int pending_sr2_ = -1;
    uint32_t op_address_ = 0;
    uint8_t page_buffer_[kPageSize] = {};
    std::bitset<kPageSize> page_loaded_;

    // The transaction in progress
    QspiCommand cmd_;
    const W25qProtocol* protocol_ = nullptr;
    bool decoded_ = false;
    uint32_t cursor_ = 0;  // address or index of the next data byte

    // Scenario knobs
    bool busy_after_reset_;
    bool erase_fails_;
    uint32_t failing_program_;  // 0: every program completes
    uint32_t programs_ = 0;
    std::map<uint32_t, uint8_t> corrupt_;

    std::vector<QspiCommand> log_;
    OutputFile trace_;
};

// Whether `path` can hold the chip's array (a new file, or a 16 MB image);
// false with why not, for the check before the first boot.
bool check_flash_file(const std::string& path, std::string& why);

}  // namespace sim
