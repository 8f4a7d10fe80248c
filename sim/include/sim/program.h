// The virtual board as a program, whatever runs the image: the options, and
// one child process per boot, so that a system reset restarts the image from
// its reset vector with fresh RAM while the parent carries virtual time and
// the outputs across. The host programs run the image linked into them; the
// emulated run executes the chip image; both share this.
#pragma once

#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/options.h"

namespace sim {

// The program's exit statuses beside 0 (done), 1 (the board itself
// failed), 2 (a bad option or file), 3 (warnings under --strict) and 130
// (stopped by a signal): an output could not be written during the run; an
// emulated core locked up (a fault it could not take).
constexpr int kExitOutputFailed = 4;
constexpr int kExitLockedUp = 5;

// Runs one boot in the child process. It never returns: the boot ends the
// process itself (time up, reset, stop) through Board::end_boot.
using BootFunction = void (*)(const Settings& settings, Persistent& persistent, Time end);

// In a boot process: a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT) flushes every output and records the virtual time before the
// process dies of it. Each thread that runs the image calls it.
void catch_fatal_signals();

// A device list as an image's build writes it ("sd dma", "qspi") as words.
std::vector<std::string> split_devices(const char* list);

// Parses the board's options and those of `devices`, then runs boot after
// boot until one ends for good; returns the program's exit status.
int run_program(int argc, char** argv, const std::vector<std::string>& devices, BootFunction boot);

}  // namespace sim
