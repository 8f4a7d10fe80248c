// The vector table: word 0 the initial stack pointer, then the core's
// exception handlers and the 150 device interrupts in number order.
#pragma once

#include <stdint.h>

typedef void (*VectorHandler)(void);

struct VectorTable {
    void* initial_sp;
    VectorHandler handlers[165];  // exception numbers 1 to 165
};
static_assert(sizeof(void*) != 4 || sizeof(VectorTable) == 664, "166 words");

extern "C" {
extern const VectorTable __Vectors;
extern uint32_t __initial_sp;
void Reset_Handler(void);
void Default_Handler(void);
}
