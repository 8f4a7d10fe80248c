// The part of a virtual board program that does not depend on how the image
// runs: options, help, and the parent that starts a child process per boot.
#include "sim/program.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>

SIM_OPTION("for", "TIME", "virtual time to run, at most 10000000 s (about 115 days), then exit 0 (default: run until stopped)");
SIM_OPTION("strict", nullptr, "exit 3 at the end if the board reported any warning");
SIM_OPTION("help", nullptr, "list the options");

namespace sim {

namespace {

void print_help(const char* program, const std::vector<std::string>& devices)
{
    std::printf("usage: %s [options]\n\nRuns the image on the virtual STM32H743 board. Console bytes go to\n"
                "standard output; warnings about accesses the chip would not serve go to\n"
                "standard error. Times take a unit: 3s, 250ms, 20us (seconds if none).\n",
                program);
    std::vector<OptionSpec> specs = Options::declared();
    std::sort(specs.begin(), specs.end(),
              [](const OptionSpec& a, const OptionSpec& b) { return std::strcmp(a.name, b.name) < 0; });
    std::vector<std::string> groups = {""};
    groups.insert(groups.end(), devices.begin(), devices.end());
    for (const std::string& group : groups) {
        std::printf("\n%s:\n", device_title(group));
        for (const auto& spec : specs) {
            if (option_device(spec) != group) {
                continue;
            }
            std::string left = std::string("--") + spec.name + (spec.arg ? std::string(" ") + spec.arg : "");
            std::printf("  %-28s %s\n", left.c_str(), spec.help);
        }
    }
    std::printf("\nExit status: 0 the run ended at its time; 1 the board program itself failed;\n"
                "2 a bad option or file; 3 a warning under --strict; %d the emulated core locked up (a fault\n"
                "it could not take: in the HardFault handler, or with FAULTMASK set); 130 stopped by Ctrl-C.\n",
                kExitLockedUp);
}

void stop(int) { Cpu::request_stop(); }

volatile pid_t g_boot_pid = 0;

// The parent passes Ctrl-C and kill on to the boot, which ends with its
// outputs flushed; the parent then exits with the boot.
void forward(int sig)
{
    if (g_boot_pid > 0) {
        kill(g_boot_pid, sig);
    }
}

}  // namespace

std::vector<std::string> split_devices(const char* list)
{
    std::vector<std::string> devices;
    std::string word;
    for (const char* c = list;; ++c) {
        if (*c == ' ' || *c == ',' || *c == '\0') {
            if (!word.empty()) {
                devices.push_back(word);
            }
            word.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            word.push_back(*c);
        }
    }
    return devices;
}

int run_program(int argc, char** argv, const std::vector<std::string>& devices, BootFunction boot)
{
    Options options;
    std::string error;
    if (!options.parse(argc, argv, error, devices)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    if (options.has("help")) {
        print_help(argv[0], devices);
        return 0;
    }
    const Time end = options.get_time("for", kNever);

    void* shared = mmap(nullptr, sizeof(Persistent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto* persistent = new (shared) Persistent();
    std::signal(SIGINT, forward);
    std::signal(SIGTERM, forward);

    for (;;) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            return 1;
        }
        if (pid == 0) {
            // Ctrl-C ends the boot at its next access, with the outputs flushed.
            std::signal(SIGINT, stop);
            std::signal(SIGTERM, stop);
            boot(options, *persistent, end);
            _exit(1);
        }
        g_boot_pid = pid;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::Reset)) {
            ++persistent->boots;
            continue;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::Stopped)) {
            return 130;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::LockedUp)) {
            return kExitLockedUp;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::TimeUp)) {
            return (options.has("strict") && persistent->warnings != 0) ? 3 : 0;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2) {
            return 2;  // a model refused a setting or a file, and said why
        }
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "sim: the boot process died of signal %d (%s) at %.9f s\n", WTERMSIG(status),
                         strsignal(WTERMSIG(status)), to_seconds(persistent->now));
        } else {
            std::fprintf(stderr, "sim: the boot process exited with status %d\n", WEXITSTATUS(status));
        }
        return 1;
    }
}

}  // namespace sim
