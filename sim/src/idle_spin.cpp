// Image code with nothing left to do waits in an empty endless loop, as on
// the chip. Run natively, that loop is a branch to itself that never calls
// into the board, so virtual time would stand still for good. The thread
// that runs the image is therefore looked at now and then by a timer
// signal: found on a branch to itself, it is idle, and the board's wait for
// events runs from there, in the signal's handler, taking interrupts as the
// core takes them in that loop. The handler never returns: the loop would
// not have ended either. The loop changes nothing and costs no virtual time,
// so when it is found changes nothing that the run shows.
//
// The code found there holds no lock of the board or of the C library (it
// is image code between two of its instructions), so the board may run from
// the handler as it runs from a register access.
#include "sim/idle_spin.h"

#include <signal.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/board.h"

// The program's code, as the linker bounds it (the host programs are not
// position-independent).
extern "C" const char __executable_start[];
extern "C" const char etext[];

namespace sim {

namespace {

constexpr int kLookSignal = SIGVTALRM;
// Looks by the thread's own processor time cost nothing while it waits in
// the board or the kernel, but come only at the kernel's tick (a few ms).
// A boot usually settles into its idle loop within its first milliseconds
// of wall time, so some 25 looks by the wall clock come first, each a
// quarter as far again from the one before (a loop is found no later than
// a fifth of the time the boot took to reach it): by 100 ms an idle loop has
// been found, or the image is busy.
constexpr long kSteadyLookNs = 1000000;
constexpr long kFirstLookNs = 100000;
constexpr long kLastEarlyLookNs = 25000000;

timer_t g_steady;
timer_t g_early;
long g_early_interval = 0;

bool at_branch_to_self(const ucontext_t& context)
{
#if defined(__x86_64__)
    const auto pc = static_cast<uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    const auto pc = static_cast<uintptr_t>(context.uc_mcontext.pc);
#else
#error "the idle-loop watch knows x86-64 and arm64 code only"
#endif
    const auto begin = reinterpret_cast<uintptr_t>(__executable_start);
    const auto end = reinterpret_cast<uintptr_t>(etext);
    if (pc < begin || pc + 5 > end) {
        return false;  // the C library's or the kernel's: never the image's loop
    }
    const auto* code = reinterpret_cast<const uint8_t*>(pc);
#if defined(__x86_64__)
    // jmp . in its short form (EB FE) or with a 32-bit displacement of -5.
    static const uint8_t kNear[5] = {0xE9, 0xFB, 0xFF, 0xFF, 0xFF};
    return (code[0] == 0xEB && code[1] == 0xFE) || std::memcmp(code, kNear, sizeof kNear) == 0;
#else
    uint32_t word = 0;
    std::memcpy(&word, code, sizeof word);
    return word == 0x14000000;  // b .
#endif
}

void arm(timer_t timer, long ns, bool periodic)
{
    itimerspec spec{};
    spec.it_value.tv_nsec = ns;
    if (periodic) {
        spec.it_interval.tv_nsec = ns;
    }
    timer_settime(timer, 0, &spec, nullptr);
}

void on_look(int, siginfo_t* info, void* context)
{
    const int saved_errno = errno;
    if (info->si_code == SI_TIMER && info->si_value.sival_int == 1 && g_early_interval != 0) {
        g_early_interval += g_early_interval / 4;
        if (g_early_interval > kLastEarlyLookNs) {
            g_early_interval = 0;
        } else {
            arm(g_early, g_early_interval, false);
        }
    }
    if (at_branch_to_self(*static_cast<const ucontext_t*>(context))) {
        idle_for_ever(Board::current());
    }
    errno = saved_errno;
}

bool make_timer(clockid_t clock, int id, timer_t& timer)
{
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = kLookSignal;
    event.sigev_value.sival_int = id;
    event._sigev_un._tid = gettid();
    return timer_create(clock, &event, &timer) == 0;
}

}  // namespace

int idle_look_signal() { return kLookSignal; }

void idle_for_ever(Board& board)
{
    for (;;) {
        board.cpu().wfi();
    }
}

void watch_idle_loops()
{
    // SA_NODEFER: an idle loop in a handler that the board's wait entered
    // (a fault, an interrupt without a handler) is found as well.
    struct sigaction action {};
    action.sa_sigaction = on_look;
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    if (sigaction(kLookSignal, &action, nullptr) != 0 || !make_timer(CLOCK_THREAD_CPUTIME_ID, 0, g_steady) ||
        !make_timer(CLOCK_MONOTONIC, 1, g_early)) {
        std::fprintf(stderr, "sim: cannot watch the image for idle loops: %s\n", std::strerror(errno));
        std::exit(1);
    }
    g_early_interval = kFirstLookNs;
    arm(g_early, g_early_interval, false);
    arm(g_steady, kSteadyLookNs, true);
}

}  // namespace sim
