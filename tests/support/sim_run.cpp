/*
 * Runs a simulator image, or any program, as a child process and turns what it leaves into strings
 * and tables for tests. run_image finds the image in the build's binary folder. run_recorded adds
 * a console log, a VCD trace and any other file options named, each at a fresh scratch path, and
 * reads every file back once the run has ended. run_streaming only adds a flag and picks the tag
 * before calling it. read_console_log, read_vcd and board_warnings then parse those texts.
 */
#include "sim_run.h"

#include "scratch.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace board_test {

// A file that cannot be opened reads as an empty string, so output the run never wrote shows up as
// empty rather than as an error.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string temp_path(const std::string& name)
{
    return test_scratch::path(name);
}

std::string image_path(const std::string& image) { return std::string(SIM_BIN_DIR) + "/" + image; }

SimRun run_image(const std::string& image, const std::vector<std::string>& args)
{
    return run_program(image_path(image), args, image);
}

RecordedRun run_recorded(const std::string& image, const std::string& tag, std::vector<std::string> args,
                         const std::vector<std::string>& files)
{
    const std::string log = temp_path(tag + ".log"), vcd = temp_path(tag + ".vcd");
    std::map<std::string, std::string> paths;
    args.insert(args.end(), {"--console-log", log, "--vcd", vcd});
    // Each named option gets its own path, built from the tag and the option itself, and its
    // contents come back keyed by that option in out.files.
    for (const std::string& option : files) {
        paths[option] = temp_path(tag + option);
        args.insert(args.end(), {option, paths[option]});
    }
    const SimRun r = run_image(image, args);
    RecordedRun out{r.exit_code, r.out, slurp(log), slurp(vcd), r.err, {}};
    for (const auto& [option, path] : paths) {
        out.files[option] = slurp(path);
    }
    return out;
}

RecordedRun run_streaming(const std::string& image, const std::string& scenario, std::vector<std::string> args,
                          bool one_item_per_event, const std::vector<std::string>& files)
{
    if (one_item_per_event) {
        args.push_back("--one-item-per-event");
    }
    // The suffix keeps the item and batch runs of one scenario in separate files.
    return run_recorded(image, scenario + (one_item_per_event ? "_items" : "_batches"), std::move(args), files);
}

SimRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& tag,
                   const std::string& stdout_path)
{
    // Given a stdout_path, the child's output stays in that file and run.out is left empty; stderr
    // always goes to a scratch file.
    const std::string out_path = stdout_path.empty() ? temp_path(tag + ".out") : stdout_path;
    const std::string err_path = temp_path(tag + ".err");
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    SimRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child ends with 126 when a redirect fails and 127 when execv fails.
        if (!std::freopen(out_path.c_str(), "w", stdout) || !std::freopen(err_path.c_str(), "w", stderr)) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A run killed by a signal reports 128 plus the signal number, so a SIGSEGV (11) gives 139.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = stdout_path.empty() ? slurp(out_path) : "";
    run.err = slurp(err_path);
    return run;
}

std::vector<ConsoleByte> read_console_log(const std::string& path)
{
    std::vector<ConsoleByte> bytes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long s = 0, ns = 0;
        unsigned b = 0;
        // A line "2.000000100 41" gives time 2000000100 ns and byte 0x41; a line without all three
        // fields is skipped.
        if (std::sscanf(line.c_str(), "%llu.%llu %x", &s, &ns, &b) == 3) {
            bytes.push_back({s * 1000000000ULL + ns, static_cast<uint8_t>(b)});
        }
    }
    return bytes;
}

std::map<std::string, std::vector<PinChange>> read_vcd(const std::string& path)
{
    std::map<std::string, std::string> names;  // identifier -> signal name
    std::map<std::string, std::vector<PinChange>> changes;
    std::ifstream in(path);
    std::string line;
    uint64_t now = 0;
    while (std::getline(in, line)) {
        // A declaration's fourth field is the short identifier that value changes use, and its
        // fifth is the signal name.
        if (line.rfind("$var", 0) == 0) {
            std::istringstream ss(line);
            std::string var, type, width, id, name;
            ss >> var >> type >> width >> id >> name;
            names[id] = name;
        } else if (!line.empty() && line[0] == '#') {
            // A time line sets the time for every change that follows it.
            now = std::strtoull(line.c_str() + 1, nullptr, 10);
        } else if (!line.empty() && (line[0] == '0' || line[0] == '1' || line[0] == 'z')) {
            const auto it = names.find(line.substr(1));
            if (it != names.end()) {
                changes[it->second].push_back({now, line[0]});
            }
        }
    }
    return changes;
}

std::vector<std::string> board_warnings(const SimRun& run)
{
    std::vector<std::string> lines;
    std::istringstream ss(run.err);
    std::string line;
    while (std::getline(ss, line)) {
        // A warning is any stderr line that contains this text anywhere in it.
        if (line.find("sim: warning") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace board_test
