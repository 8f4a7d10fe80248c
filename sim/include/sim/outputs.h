// What a person sees of the board, in formats people already open: the
// console bytes on standard output (and with their times in a log), and the
// GPIO output levels as a VCD trace.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "sim/time.h"

namespace sim {

class Board;

// A file the board writes over the run (a log, a trace, a capture): made
// afresh by the first boot and carried on by later ones. A write that fails
// (a full disk) ends the run through Board::output_failed, once; later
// writes to the file are dropped.
class OutputFile {
public:
    OutputFile(Board& board, const char* option) : board_(&board), option_(option) {}
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // fopen's modes; false (the board told) when the file cannot be opened.
    bool open(const std::string& path, const char* mode);
    // A file with a header of `header` bytes: made afresh (`fresh_mode`) by
    // the first boot, or when no header is there; else carried on
    // (`carry_mode`). `size`: what is there, 0 when made afresh.
    bool open_with_header(const std::string& path, bool first_boot, uint64_t header, const char* fresh_mode,
                          const char* carry_mode, uint64_t& size);
    void close();
    bool is_open() const { return file_ != nullptr; }
    // For reads and seeks; writes made through it are followed by check().
    std::FILE* get() { return file_; }
    const std::string& path() const { return path_; }

    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char* format, va_list args);
    void write(const void* data, size_t size);
    void flush();
    // Reports the file's first failed write.
    void check();

private:
    Board* board_;
    const char* option_;  // without dashes: "vcd"
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
};

class Outputs {
public:
    Outputs() = default;
    ~Outputs();
    // Opens the files for one boot; the trace header is written by the first.
    void open(Board& board, const std::string& vcd_path, const std::string& console_log_path, bool first_boot);
    void console_byte(Time t, uint8_t byte);
    // A pin's driven level changed: '0', '1', or 'z' when it stops driving.
    void pin_level(Time t, int port, int pin, char level);
    void flush();
    // Tests that drive the board in-process take the console bytes here
    // instead of standard output.
    void set_console_sink(std::function<void(Time, uint8_t)> sink) { console_sink_ = std::move(sink); }

private:
    void check_stdout();

    Board* board_ = nullptr;
    std::unique_ptr<OutputFile> vcd_, console_log_;
    bool stdout_failed_ = false;
    Time last_vcd_time_ = kNever;
    std::function<void(Time, uint8_t)> console_sink_;
};

}  // namespace sim
