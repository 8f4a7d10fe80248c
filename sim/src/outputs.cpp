/*
 * OutputFile wraps a stdio stream for one output option. After each write or flush it checks
 * ferror; the first error marks the file failed, reports the option, path and errno to the board
 * once, and silences later writes. Outputs owns the optional VCD pin trace and console log, and
 * writes console bytes to stdout under its own failure flag. A first boot truncates the files and
 * writes the VCD header, while later boots append to them. When a console sink is set, console
 * bytes go there instead of to stdout and the log.
 */
#include "sim/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sim/board.h"

namespace sim {

namespace {
// VCD identifiers: one printable character pair per pin, ports A to K.
void vcd_id(int port, int pin, char out[3])
{
    // Port 0 to 10 maps to '!' to '+', and pin 0 to 15 maps to 'A' to 'P', so each pin gets its
    // own pair. For example, port 2 pin 5 gives "#F".
    out[0] = static_cast<char>('!' + port);
    out[1] = static_cast<char>('A' + pin);
    out[2] = '\0';
}
}  // namespace

bool OutputFile::open(const std::string& path, const char* mode)
{
    // Any stream held is flushed and closed first. failed_ is reset so a reopened file writes
    // again.
    close();
    path_ = path;
    failed_ = false;
    file_ = std::fopen(path.c_str(), mode);
    if (file_ == nullptr) {
        // The run checked the file before the first boot; it went away since.
        board_->output_failed(option_, path_, errno);
        failed_ = true;
        return false;
    }
    return true;
}

bool OutputFile::open_with_header(const std::string& path, bool first_boot, uint64_t header, const char* fresh_mode,
                                  const char* carry_mode, uint64_t& size)
{
    struct stat st = {};
    // A file is started afresh on a first boot, when stat fails, or when it is shorter than the
    // header. For example, with a 64-byte header a 40-byte file starts afresh with size 0, while a
    // 100-byte file is carried on with size 100.
    const bool fresh = first_boot || stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) < header;
    size = fresh ? 0 : static_cast<uint64_t>(st.st_size);
    return open(path, fresh ? fresh_mode : carry_mode);
}

void OutputFile::close()
{
    if (file_ != nullptr) {
        // The flush runs first so a buffered write error is still caught by check and reported.
        flush();
        std::fclose(file_);
        file_ = nullptr;
    }
}

void OutputFile::vprintf(const char* format, va_list args)
{
    if (file_ == nullptr || failed_) {
        return;
    }
    std::vfprintf(file_, format, args);
    check();
}

void OutputFile::printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void OutputFile::write(const void* data, size_t size)
{
    if (file_ == nullptr || failed_ || size == 0) {
        return;
    }
    std::fwrite(data, 1, size, file_);
    check();
}

void OutputFile::flush()
{
    if (file_ == nullptr || failed_) {
        return;
    }
    std::fflush(file_);
    check();
}

void OutputFile::check()
{
    if (file_ == nullptr || failed_ || !std::ferror(file_)) {
        return;
    }
    failed_ = true;
    // errno is read before clearerr and the report, so later calls cannot change it. failed_ makes
    // this report the only one.
    const int error = errno;
    std::clearerr(file_);
    board_->output_failed(option_, path_, error);
}

Outputs::~Outputs() { flush(); }

void Outputs::open(Board& board, const std::string& vcd_path, const std::string& console_log_path, bool first_boot)
{
    board_ = &board;
    // Later boots append, so one trace and one log span every boot.
    const char* mode = first_boot ? "w" : "a";
    if (!vcd_path.empty()) {
        vcd_ = std::make_unique<OutputFile>(board, "vcd");
        if (vcd_->open(vcd_path, mode) && first_boot) {
            std::string header = "$timescale 1ns $end\n$scope module board $end\n";
            char line[64];
            // This declares 11 ports of 16 pins, 176 wires in all, each starting at 'z'. The 1 ns
            // timescale matches the division of t by 1000 in pin_level.
            for (int port = 0; port < 11; ++port) {
                for (int pin = 0; pin < 16; ++pin) {
                    char id[3];
                    vcd_id(port, pin, id);
                    std::snprintf(line, sizeof line, "$var wire 1 %s P%c%d $end\n", id, 'A' + port, pin);
                    header += line;
                }
            }
            header += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
            for (int port = 0; port < 11; ++port) {
                for (int pin = 0; pin < 16; ++pin) {
                    char id[3];
                    vcd_id(port, pin, id);
                    header += 'z';
                    header += id;
                    header += '\n';
                }
            }
            header += "$end\n";
            vcd_->write(header.data(), header.size());
        }
    }
    if (!console_log_path.empty()) {
        console_log_ = std::make_unique<OutputFile>(board, "console-log");
        console_log_->open(console_log_path, mode);
    }
}

void Outputs::check_stdout()
{
    if (stdout_failed_ || !std::ferror(stdout)) {
        return;
    }
    stdout_failed_ = true;
    const int error = errno;
    std::clearerr(stdout);
    if (board_ != nullptr) {
        // board_ stays null until open runs; stdout failures are reported with no option and an
        // empty path.
        board_->output_failed(nullptr, "", error);
    }
}

void Outputs::console_byte(Time t, uint8_t byte)
{
    if (console_sink_) {
        console_sink_(t, byte);
        return;
    }
    if (!stdout_failed_) {
        std::fwrite(&byte, 1, 1, stdout);
        // Output is flushed per line only on a terminal, so piped output stays buffered until
        // flush.
        if (byte == '\n' && isatty(STDOUT_FILENO)) {
            std::fflush(stdout);
        }
        check_stdout();
    }
    if (console_log_ != nullptr) {
        // Each line gives seconds, nanoseconds and the byte in hex. For example, t = 1500000000000
        // gives ns 1500000000 and, for 'A', the line "1.500000000 41".
        const uint64_t ns = t / 1000;
        console_log_->printf("%llu.%09llu %02X\n", static_cast<unsigned long long>(ns / 1000000000ULL),
                             static_cast<unsigned long long>(ns % 1000000000ULL), byte);
    }
}

void Outputs::pin_level(Time t, int port, int pin, char level)
{
    if (vcd_ == nullptr) {
        return;
    }
    const Time ns = t / 1000;
    // A time marker is written only when the time moves, so changes at one instant share it. For
    // example, t = 2500000 gives "#2500".
    if (ns != last_vcd_time_) {
        vcd_->printf("#%llu\n", static_cast<unsigned long long>(ns));
        last_vcd_time_ = ns;
    }
    char id[3];
    vcd_id(port, pin, id);
    // The level comes before the identifier: level '1' on port 0 pin 3 gives "1!D".
    vcd_->printf("%c%s\n", level, id);
}

void Outputs::flush()
{
    if (!stdout_failed_) {
        std::fflush(stdout);
        check_stdout();
    }
    if (vcd_ != nullptr) {
        vcd_->flush();
    }
    if (console_log_ != nullptr) {
        console_log_->flush();
    }
}

}  // namespace sim
