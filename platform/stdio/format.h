// Formatted output for the images: printf and sprintf, without buffering and
// without the C library's stream machinery (which wants a heap the images do
// not have). Every character is handed on as soon as it is produced.
#pragma once

#include <stdarg.h>
#include <stddef.h>

namespace fmt {

using Sink = void (*)(char c, void* context);

// Formats like printf for the conversions d i u x X o c s p f % with the
// flags - 0 + space #, width, precision (also *), and the length modifiers
// hh h l ll z. Returns the number of characters produced.
int vformat(Sink sink, void* context, const char* format, va_list args);

}  // namespace fmt
