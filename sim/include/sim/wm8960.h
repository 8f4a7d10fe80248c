// Wolfson WM8960 audio codec, control interface only: a write-only I2C
// target at 0x1A that takes two-byte messages (7-bit register number, 9-bit
// value), with the datasheet's register file and reset values; writing
// register 15 resets them all. Knobs leave it absent or refusing bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/i2c_bus.h"
#include "sim/outputs.h"
#include "sim/time.h"

namespace sim {

class Board;

// One register message as the codec took it, at the moment its last byte
// was acknowledged.
struct CodecWrite {
    Time time;
    uint8_t reg;
    uint16_t value;
    bool operator==(const CodecWrite&) const = default;
};

class Wm8960 : public I2cDevice {
public:
    static constexpr uint8_t kAddress = 0x1A;
    static constexpr unsigned kRegisters = 56;

    explicit Wm8960(Board& board);
    ~Wm8960() override;
    Wm8960(const Wm8960&) = delete;
    Wm8960& operator=(const Wm8960&) = delete;

    uint8_t address() const override { return kAddress; }
    bool start(bool read) override;
    bool write_byte(uint8_t byte) override;
    void stop() override;

    static uint16_t reset_value(unsigned reg);
    uint16_t reg(unsigned n) const { return n < kRegisters ? regs_[n] : 0; }
    const std::vector<CodecWrite>& writes() const { return writes_; }
    uint32_t messages() const { return messages_; }  // write transactions addressed to the codec

    // Refuses data byte `byte_index` (0 or 1) of the `message`-th write
    // transaction (counted from 1) and of every later one.
    void nack_from(uint32_t message, unsigned byte_index);

private:
    void reset();
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    Board& board_;
    uint16_t regs_[kRegisters] = {};
    std::vector<CodecWrite> writes_;
    uint32_t messages_ = 0;
    uint32_t nack_message_ = 0;  // 0: never refuses
    unsigned nack_byte_ = 0;
    bool in_message_ = false;
    unsigned bytes_ = 0;
    uint8_t first_ = 0;
    OutputFile trace_;
};

}  // namespace sim
