// The empty form of the error hook: start-up simply goes on with the next
// step, and the failure shows in what the board then does.
#include "image_hooks.h"

extern "C" void Error_Handler(void) {}
