// Included ahead of every firmware source on the virtual board only.
//
// The images' printf family and their fputc share one host process with the
// virtual board and the test framework, which print through the host's C
// library. Giving the firmware's own functions their own names keeps the two
// apart: the image calls what it always calls, and the host's stdio stays the
// host's.
//
// The C++ <cstdio> header undefines these names; a source that includes it
// (test programs do, through the test framework) includes this header again
// after it, which is why the macros stand outside the include guard.
#ifndef FIRMWARE_NAMES_H
#define FIRMWARE_NAMES_H

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
int fw_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fw_sprintf(char* str, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fw_snprintf(char* str, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fw_vsnprintf(char* str, size_t size, const char* format, va_list args);
int fw_fputc(int ch, FILE* f);
#ifdef __cplusplus
}
#endif
#endif  // FIRMWARE_NAMES_H

#undef printf
#undef sprintf
#undef snprintf
#undef vsnprintf
#undef fputc
#define printf fw_printf
#define sprintf fw_sprintf
#define snprintf fw_snprintf
#define vsnprintf fw_vsnprintf
#define fputc fw_fputc
