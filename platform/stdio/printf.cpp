// The images' printf family. printf hands each character to fputc, the
// console's character sink, as soon as it is formatted.
#include <stdio.h>

#include "format.h"

namespace {

void to_fputc(char c, void*)
{
    fputc(static_cast<unsigned char>(c), stdout);
}

struct StringTarget {
    char* out;
    size_t room;  // characters that still fit, the terminator excluded
};

void to_string(char c, void* context)
{
    auto* t = static_cast<StringTarget*>(context);
    if (t->room > 0U) {
        *t->out++ = c;
        --t->room;
    }
}

}  // namespace

extern "C" {

int printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = fmt::vformat(to_fputc, nullptr, format, args);
    va_end(args);
    return n;
}

int vsnprintf(char* str, size_t size, const char* format, va_list args)
{
    StringTarget t{str, size > 0U ? size - 1U : 0U};
    const int n = fmt::vformat(to_string, &t, format, args);
    if (size > 0U) {
        *t.out = '\0';
    }
    return n;
}

int snprintf(char* str, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(str, size, format, args);
    va_end(args);
    return n;
}

int sprintf(char* str, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(str, static_cast<size_t>(-1) >> 1, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
