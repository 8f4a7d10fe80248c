// Clock state handed from reset to the image.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t SystemCoreClock;  // core clock in Hz; the tick is derived from it

void SystemInit(void);

#ifdef __cplusplus
}
#endif
