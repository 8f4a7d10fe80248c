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
                "standard error. Times take a unit: 3s, 250ms, 20us (seconds if none).\n"
                "\n"
                "Exit status: 0 when the run's time is up; 1 when the board program failed\n"
                "(a crash, with every output flushed and the virtual time told); 2 when an\n"
                "option is refused or a file it names cannot be opened (before the run);\n"
                "3 with --strict after a warning; %d when an output could not be written\n"
                "during the run (a full disk: the run ends there, the other outputs\n"
                "flushed); %d when the emulated core locked up (a fault it could not\n"
                "take: in the HardFault handler, or with FAULTMASK set); 130 when\n"
                "stopped (Ctrl-C).\n",
                program, kExitOutputFailed, kExitLockedUp);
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
}

void stop(int) { Cpu::request_stop(); }

// A fatal signal in a boot (a firmware bug: a null-pointer write, a bad
// instruction): what was printed is flushed and the virtual time kept for
// the parent's report before the process dies of the signal. stdio in a
// signal handler is a risk taken on purpose, since the process is lost
// anyway; an alarm bounds a flush that would hang on a lock the fault holds.
void on_fatal_signal(int sig)
{
    std::signal(SIGALRM, SIG_DFL);
    alarm(2);
    if (Board::exists()) {
        Board& board = Board::current();
        board.persistent().now = board.now();
    }
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

}  // namespace

void catch_fatal_signals()
{
    // Its own stack, one per thread: a fault may come from a stack that has
    // run out.
    static thread_local char alt_stack[64 * 1024];
    stack_t ss = {};
    ss.ss_sp = alt_stack;
    ss.ss_size = sizeof alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa = {};
    sa.sa_handler = on_fatal_signal;
    sa.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kFatalSignals) {
        sigaction(sig, &sa, nullptr);
    }
}

namespace {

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
    Settings settings;
    if (!make_settings(options, settings, error) || !check_files(settings, error)) {
        std::fprintf(stderr, "sim: %s\n", error.c_str());
        return 2;
    }
    settings.sd.slot_used = std::find(devices.begin(), devices.end(), "sd") != devices.end();
    const Time end = settings.end;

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
            catch_fatal_signals();
            Board::ends_process_at_boot_end();
            boot(settings, *persistent, end);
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
            return (settings.strict && persistent->warnings != 0) ? 3 : 0;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::Refused)) {
            return 2;  // something a setting names could not be had, and the board said why
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(BootEnd::OutputFailed)) {
            return kExitOutputFailed;  // the board named the output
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
