// For unit tests that link the platform but not the console: printf's
// characters go nowhere.
#include <stdio.h>

extern "C" int fputc(int ch, FILE*) { return ch; }
