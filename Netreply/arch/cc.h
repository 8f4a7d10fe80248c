// lwIP's port definitions for the Netreply image (GCC, little-endian, the
// standard integer types). Packing and byte order come from lwIP's GCC
// defaults.
#ifndef NETREPLY_ARCH_CC_H
#define NETREPLY_ARCH_CC_H

#include <stdio.h>

// Debug output is compiled out (LWIP_DEBUG is not defined); the diagnostic
// hook is defined anyway so that lwIP's default, which pulls in stdlib, is
// never used.
#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        printf x;             \
    } while (0)

// A failed assertion is reported on the console and the stack carries on:
// nothing on this board could do better than keep running.
#define LWIP_PLATFORM_ASSERT(x)                                                           \
    do {                                                                                  \
        printf("Assertion \"%s\" failed at line %d in %s\n", (x), __LINE__, __FILE__); \
    } while (0)

#endif  // NETREPLY_ARCH_CC_H
