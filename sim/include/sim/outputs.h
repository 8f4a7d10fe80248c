// What a person sees of the board, in formats people already open: the
// console bytes on standard output (and with their times in a log), and the
// GPIO output levels as a VCD trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "sim/time.h"

namespace sim {

class Outputs {
public:
    Outputs() = default;
    ~Outputs();
    // Opens the files for one boot; the trace header is written by the first.
    void open(const std::string& vcd_path, const std::string& console_log_path, bool first_boot);
    void console_byte(Time t, uint8_t byte);
    // A pin's driven level changed: '0', '1', or 'z' when it stops driving.
    void pin_level(Time t, int port, int pin, char level);
    void flush();
    // Tests that drive the board in-process take the console bytes here
    // instead of standard output.
    void set_console_sink(std::function<void(Time, uint8_t)> sink) { console_sink_ = std::move(sink); }

private:
    FILE* vcd_ = nullptr;
    FILE* console_log_ = nullptr;
    Time last_vcd_time_ = kNever;
    std::function<void(Time, uint8_t)> console_sink_;
};

}  // namespace sim
