// Empty endless loops of image code on the host: found and turned into the
// board's wait for events (sim/src/idle_spin.cpp).
#pragma once

namespace sim {

class Board;

// Image code natively in an empty endless loop calls nothing of the board.
// From now on the calling thread, which is to run the image, is looked at
// from time to time, and once found on a branch to itself it runs
// idle_for_ever from there. Once a process, from that thread.
void watch_idle_loops();

// The signal those looks come by; a thread that waits in the kernel keeps
// it blocked meanwhile, since it is in no loop of the image.
int idle_look_signal();

// The core has nothing left to do but take interrupts: events fire and
// handlers run until the boot ends.
[[noreturn]] void idle_for_ever(Board& board);

}  // namespace sim
