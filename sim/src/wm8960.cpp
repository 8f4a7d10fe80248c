/*
 * Models the WM8960's write-only control interface. Each message is two bytes: the first holds a
 * 7-bit register number and the value's top bit, the second holds the value's low eight bits, and
 * the register takes its 9-bit value once the second byte arrives. Every accepted write is kept in
 * writes_ with its virtual time, and is also traced when the codec-trace file is open. Read
 * addresses are never acknowledged. A write to register 15 restores all registers to their
 * defaults, and a refusal can be injected from a chosen message on.
 */
#include "sim/wm8960.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "sim/board.h"

namespace sim {

namespace {
constexpr uint8_t kResetRegister = 15;

// Register map defaults after power-on or a software reset. Registers 12 to
// 14, 30, 31, 35, 36 and 50 do not exist and 15 holds nothing; they read 0.
constexpr uint16_t kResetValues[Wm8960::kRegisters] = {
    0x097, 0x097, 0x000, 0x000, 0x000, 0x008, 0x000, 0x00A,  // 0-7
    0x1C0, 0x000, 0x0FF, 0x0FF, 0x000, 0x000, 0x000, 0x000,  // 8-15
    0x000, 0x07B, 0x100, 0x032, 0x000, 0x0C3, 0x0C3, 0x1C0,  // 16-23
    0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000, 0x000,  // 24-31
    0x100, 0x100, 0x050, 0x000, 0x000, 0x050, 0x000, 0x000,  // 32-39
    0x000, 0x000, 0x040, 0x000, 0x000, 0x050, 0x050, 0x000,  // 40-47
    0x002, 0x037, 0x000, 0x080, 0x008, 0x031, 0x026, 0x0E9,  // 48-55
};
}  // namespace

SIM_OPTION("codec-nack-after", "N", "the WM8960 refuses the first data byte of its Nth write message and of every later one");
SIM_OPTION("codec-trace", "FILE", "write every WM8960 register write, and every refused byte, with its virtual time to FILE");

Wm8960::Wm8960(Board& board) : board_(board), trace_(board, "codec-trace")
{
    reset();
    // Byte index 0 means the first data byte is refused from the Nth write message on; N of 0
    // turns this off, because write_byte checks for nack_message_ != 0.
    nack_from(board.settings().codec.nack_after, 0);
    const std::string& path = board.settings().codec.trace;
    if (!path.empty() && trace_.open(path, board.persistent().boots == 0 ? "w" : "a")) {
        std::setvbuf(trace_.get(), nullptr, _IOLBF, 0);  // a boot ends without unwinding
    }
}

Wm8960::~Wm8960() = default;

// Register numbers past the map read 0, as the registers the table marks absent do.
uint16_t Wm8960::reset_value(unsigned reg) { return reg < kRegisters ? kResetValues[reg] : 0; }

void Wm8960::reset()
{
    for (unsigned r = 0; r < kRegisters; ++r) {
        regs_[r] = kResetValues[r];
    }
}

void Wm8960::nack_from(uint32_t message, unsigned byte_index)
{
    nack_message_ = message;
    nack_byte_ = byte_index;
}

void Wm8960::trace(const char* format, ...)
{
    if (!trace_.is_open()) {
        return;
    }
    trace_.printf("%.9f ", to_seconds(board_.now()));
    va_list args;
    va_start(args, format);
    trace_.vprintf(format, args);
    va_end(args);
}

// The control interface only takes writes; a read address is not answered.
bool Wm8960::start(bool read)
{
    if (read) {
        return false;
    }
    // messages_ counts only write messages, since reads return before this line, and the injected
    // NACK is compared against this count.
    ++messages_;
    in_message_ = true;
    bytes_ = 0;
    return true;
}

bool Wm8960::write_byte(uint8_t byte)
{
    if (!in_message_) {
        return false;
    }
    // An injected refusal ends the message, so the following bytes of that message are refused
    // too, because in_message_ is now false.
    if (nack_message_ != 0 && messages_ >= nack_message_ && bytes_ == nack_byte_) {
        trace("NACK byte %u of message %u\n", bytes_, messages_);
        in_message_ = false;
        return false;
    }
    if (bytes_ >= 2) {
        board_.warn("WM8960: byte 0x%02X beyond the two of a register message refused", byte);
        in_message_ = false;
        return false;
    }
    if (bytes_++ == 0) {
        first_ = byte;
        return true;
    }
    // The register takes its value once the second byte is in.
    const uint8_t reg = first_ >> 1;
    // Example: bytes 0x0F then 0x23 give register 7 the value 0x123.
    const uint16_t value = static_cast<uint16_t>(((first_ & 1u) << 8) | byte);
    writes_.push_back({board_.now(), reg, value});
    trace("R%u 0x%03X\n", reg, value);
    // Register 15 is never stored: a write to it, with any value, reloads every register from
    // kResetValues.
    if (reg == kResetRegister) {
        reset();
    } else if (reg < kRegisters) {
        regs_[reg] = value;
    } else {
        board_.warn("WM8960: write to register %u, beyond its register map", reg);
    }
    return true;
}

void Wm8960::stop()
{
    if (in_message_ && bytes_ == 1) {
        trace("message cut after its first byte (0x%02X): nothing written\n", first_);
    }
    in_message_ = false;
}

}  // namespace sim
