// Running an image on the virtual board from a test, and reading what it
// left behind: console output, the console log with times, the VCD trace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace board_test {

struct SimRun {
    int exit_code = -1;
    std::string out;  // console bytes, exactly as the line carried them
    std::string err;  // the board's warnings
};

// Runs build/sim/<image> with `args` and waits for it to end.
SimRun run_image(const std::string& image, const std::vector<std::string>& args);
// The same for any program; `tag` names its output files. Standard output
// goes to `stdout_path` if given (such as /dev/full; `out` is then "").
SimRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& tag,
                   const std::string& stdout_path = "");
// The path of build/sim/<image>.
std::string image_path(const std::string& image);

// A whole file's bytes ("" when it cannot be read).
std::string slurp(const std::string& path);

// A fresh path in a directory of this test process, for output files.
std::string temp_path(const std::string& name);

struct ConsoleByte {
    uint64_t t_ns;  // virtual time the byte's stop bit ended
    uint8_t byte;
};
std::vector<ConsoleByte> read_console_log(const std::string& path);

struct PinChange {
    uint64_t t_ns;
    char level;  // '0', '1' or 'z'
};
// Changes per signal name ("PB6"), the initial dump at time 0 included.
std::map<std::string, std::vector<PinChange>> read_vcd(const std::string& path);

// A run with its recorded outputs: the console log, the VCD and, for each
// option of `files` ("--wav"), the file that option wrote.
struct RecordedRun {
    int exit_code = -1;
    std::string console, console_log, vcd, warnings;
    std::map<std::string, std::string> files;  // by option
};
RecordedRun run_recorded(const std::string& image, const std::string& tag, std::vector<std::string> args,
                         const std::vector<std::string>& files = {});
// The same with the streaming models moving in blocks, as by default, or one
// item an event (--one-item-per-event), for runs that must match.
RecordedRun run_streaming(const std::string& image, const std::string& scenario, std::vector<std::string> args,
                          bool one_item_per_event, const std::vector<std::string>& files = {});

// Lines of stderr that report an access the chip would not serve.
std::vector<std::string> board_warnings(const SimRun& run);

}  // namespace board_test
