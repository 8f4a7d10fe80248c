#include "sim/outputs.h"

#include <unistd.h>

namespace sim {

namespace {
// VCD identifiers: one printable character pair per pin, ports A to K.
void vcd_id(int port, int pin, char out[3])
{
    out[0] = static_cast<char>('!' + port);
    out[1] = static_cast<char>('A' + pin);
    out[2] = '\0';
}
}  // namespace

Outputs::~Outputs()
{
    flush();
    if (vcd_ != nullptr) {
        std::fclose(vcd_);
    }
    if (console_log_ != nullptr) {
        std::fclose(console_log_);
    }
}

void Outputs::open(const std::string& vcd_path, const std::string& console_log_path, bool first_boot)
{
    const char* mode = first_boot ? "w" : "a";
    if (!vcd_path.empty()) {
        vcd_ = std::fopen(vcd_path.c_str(), mode);
        if (vcd_ != nullptr && first_boot) {
            std::fputs("$timescale 1ns $end\n$scope module board $end\n", vcd_);
            for (int port = 0; port < 11; ++port) {
                for (int pin = 0; pin < 16; ++pin) {
                    char id[3];
                    vcd_id(port, pin, id);
                    std::fprintf(vcd_, "$var wire 1 %s P%c%d $end\n", id, 'A' + port, pin);
                }
            }
            std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", vcd_);
            for (int port = 0; port < 11; ++port) {
                for (int pin = 0; pin < 16; ++pin) {
                    char id[3];
                    vcd_id(port, pin, id);
                    std::fprintf(vcd_, "z%s\n", id);
                }
            }
            std::fputs("$end\n", vcd_);
        }
    }
    if (!console_log_path.empty()) {
        console_log_ = std::fopen(console_log_path.c_str(), mode);
    }
}

void Outputs::console_byte(Time t, uint8_t byte)
{
    if (console_sink_) {
        console_sink_(t, byte);
        return;
    }
    std::fwrite(&byte, 1, 1, stdout);
    if (byte == '\n' && isatty(STDOUT_FILENO)) {
        std::fflush(stdout);
    }
    if (console_log_ != nullptr) {
        const uint64_t ns = t / 1000;
        std::fprintf(console_log_, "%llu.%09llu %02X\n", static_cast<unsigned long long>(ns / 1000000000ULL),
                     static_cast<unsigned long long>(ns % 1000000000ULL), byte);
    }
}

void Outputs::pin_level(Time t, int port, int pin, char level)
{
    if (vcd_ == nullptr) {
        return;
    }
    const Time ns = t / 1000;
    if (ns != last_vcd_time_) {
        std::fprintf(vcd_, "#%llu\n", static_cast<unsigned long long>(ns));
        last_vcd_time_ = ns;
    }
    char id[3];
    vcd_id(port, pin, id);
    std::fprintf(vcd_, "%c%s\n", level, id);
}

void Outputs::flush()
{
    std::fflush(stdout);
    if (vcd_ != nullptr) {
        std::fflush(vcd_);
    }
    if (console_log_ != nullptr) {
        std::fflush(console_log_);
    }
}

}  // namespace sim
