// The virtual board as a program: `<Image> --for 3s` runs the image linked
// into it. Each boot runs in a child process, so a system reset restarts the
// image from its reset vector with fresh RAM, exactly as the chip would,
// while this parent carries virtual time and the outputs across.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>
#include <cstring>
#include <new>
#include <string>

#include "vectors.h"
#include "sim/board.h"
#include "sim/memory_port.h"

extern const char sim_image_devices[];  // written by the image's build: "qspi", "sd dma"...

extern "C" {
int image_main(void);
void SystemInit(void);

// The reset path on the board: RAM is fresh because every boot is a new
// process, so what remains of the chip's start-up is SystemInit and main.
void Reset_Handler(void)
{
    SystemInit();
    image_main();
}
}

SIM_OPTION("for", "TIME", "virtual time to run, at most 10000000 s (about 115 days), then exit 0 (default: run until stopped)");
SIM_OPTION("strict", nullptr, "exit 3 at the end if the board reported any warning");
SIM_OPTION("help", nullptr, "list the options");

namespace {

// The devices this image's board has besides the board itself, as its build
// names them ("qspi", "sd dma"...): their options are taken and listed.
std::vector<std::string> image_devices()
{
    std::vector<std::string> devices;
    std::string word;
    for (const char* c = sim_image_devices;; ++c) {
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

void print_help(const char* program, const std::vector<std::string>& devices)
{
    std::printf("usage: %s [options]\n\nRuns the image on the virtual STM32H743 board. Console bytes go to\n"
                "standard output; warnings about accesses the chip would not serve go to\n"
                "standard error. Times take a unit: 3s, 250ms, 20us (seconds if none).\n",
                program);
    std::vector<sim::OptionSpec> specs = sim::Options::declared();
    std::sort(specs.begin(), specs.end(),
              [](const sim::OptionSpec& a, const sim::OptionSpec& b) { return std::strcmp(a.name, b.name) < 0; });
    std::vector<std::string> groups = {""};
    groups.insert(groups.end(), devices.begin(), devices.end());
    for (const std::string& group : groups) {
        std::printf("\n%s:\n", sim::device_title(group));
        for (const auto& spec : specs) {
            if (sim::option_device(spec) != group) {
                continue;
            }
            std::string left = std::string("--") + spec.name + (spec.arg ? std::string(" ") + spec.arg : "");
            std::printf("  %-28s %s\n", left.c_str(), spec.help);
        }
    }
}

void stop(int) { sim::Cpu::request_stop(); }

volatile pid_t g_boot_pid = 0;

// The parent passes Ctrl-C and kill on to the boot, which ends with its
// outputs flushed; the parent then exits with the boot.
void forward(int sig)
{
    if (g_boot_pid > 0) {
        kill(g_boot_pid, sig);
    }
}

struct BootArgs {
    const sim::Options* options;
    sim::Persistent* persistent;
    sim::Time end;
};

void* boot(void* arg)
{
    const auto& a = *static_cast<BootArgs*>(arg);
    sim::Board board(*a.options, *a.persistent);
    board.set_end_time(a.end);
    __Vectors.handlers[0]();  // the reset vector
    board.warn("main returned");
    for (;;) {
        board.cpu().wfi();
    }
}

// The firmware may hand a DMA a buffer on its stack, and a DMA address is 32
// bits wide: the boot runs on a stack mapped below 4 GB. The board models run
// on it too, hence its size.
void* map_low_stack(size_t size)
{
    for (uintptr_t hint = 0x70000000; hint >= 0x10000000; hint -= 0x08000000) {
        void* p = mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) {
            continue;
        }
        if (sim::memory_address(p) != 0 && sim::memory_address(static_cast<char*>(p) + size - 1) != 0) {
            return p;
        }
        munmap(p, size);  // a kernel that took the address as a mere hint
    }
    return nullptr;
}

[[noreturn]] void run_boot(const sim::Options& options, sim::Persistent& persistent, sim::Time end)
{
    // Ctrl-C ends the boot at its next access, with the outputs flushed.
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    constexpr size_t kStackSize = 16u << 20;
    void* stack = map_low_stack(kStackSize);
    if (stack == nullptr) {
        std::fprintf(stderr, "sim: no room below 4 GB for the firmware's stack\n");
        _exit(1);
    }
    sim::memory_add(stack, kStackSize, true);
    BootArgs args{&options, &persistent, end};
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    if (pthread_create(&thread, &attr, boot, &args) != 0) {
        std::fprintf(stderr, "sim: cannot start the boot\n");
        _exit(1);
    }
    // The boot ends the process itself (time up, reset, stop).
    pthread_join(thread, nullptr);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    sim::Options options;
    std::string error;
    const std::vector<std::string> devices = image_devices();
    if (!options.parse(argc, argv, error, devices)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 2;
    }
    if (options.has("help")) {
        print_help(argv[0], devices);
        return 0;
    }
    const sim::Time end = options.get_time("for", sim::kNever);

    void* shared = mmap(nullptr, sizeof(sim::Persistent), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    auto* persistent = new (shared) sim::Persistent();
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
            run_boot(options, *persistent, end);
        }
        g_boot_pid = pid;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(sim::BootEnd::Reset)) {
            ++persistent->boots;
            continue;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(sim::BootEnd::Stopped)) {
            return 130;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == static_cast<int>(sim::BootEnd::TimeUp)) {
            return (options.has("strict") && persistent->warnings != 0) ? 3 : 0;
        }
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "sim: the boot process died of signal %d (%s) at %.9f s\n", WTERMSIG(status),
                         strsignal(WTERMSIG(status)), sim::to_seconds(persistent->now));
        } else {
            std::fprintf(stderr, "sim: the boot process exited with status %d\n", WEXITSTATUS(status));
        }
        return 1;
    }
}
