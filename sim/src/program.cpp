// The virtual board as a program: `<Image> --for 3s` runs the image linked
// into it. Each boot runs in a child process (see sim/program.h); here is
// how a boot runs the image: natively, on a stack below 4 GB.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "vectors.h"
#include "sim/board.h"
#include "sim/idle_spin.h"
#include "sim/memory_port.h"
#include "sim/program.h"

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

namespace {

struct BootArgs {
    const sim::Settings* settings;
    sim::Persistent* persistent;
    sim::Time end;
};

void* boot(void* arg)
{
    const auto& a = *static_cast<BootArgs*>(arg);
    sim::catch_fatal_signals();
    sim::Board board(*a.settings, *a.persistent);
    board.set_end_time(a.end);
    sim::watch_idle_loops();
    __Vectors.handlers[0]();  // the reset vector
    board.warn("main returned");
    sim::idle_for_ever(board);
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

[[noreturn]] void run_boot(const sim::Settings& settings, sim::Persistent& persistent, sim::Time end)
{
    constexpr size_t kStackSize = 16u << 20;
    void* stack = map_low_stack(kStackSize);
    if (stack == nullptr) {
        std::fprintf(stderr, "sim: no room below 4 GB for the firmware's stack\n");
        _exit(1);
    }
    sim::memory_add(stack, kStackSize, true);
    BootArgs args{&settings, &persistent, end};
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    if (pthread_create(&thread, &attr, boot, &args) != 0) {
        std::fprintf(stderr, "sim: cannot start the boot\n");
        _exit(1);
    }
    // A fatal signal sent from outside goes to the thread that runs the
    // image, not to this one waiting for it.
    sigset_t fatal;
    sigemptyset(&fatal);
    for (const int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        sigaddset(&fatal, sig);
    }
    pthread_sigmask(SIG_BLOCK, &fatal, nullptr);
    // The boot ends the process itself (time up, reset, stop).
    pthread_join(thread, nullptr);
    _exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    return sim::run_program(argc, argv, sim::split_devices(sim_image_devices), run_boot);
}
