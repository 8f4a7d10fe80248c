// The images' formatted output against the host C library's, conversion by
// conversion, for the formats the images print with and their neighbours.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "format.h"

namespace {

void append(char c, void* context) { static_cast<std::string*>(context)->push_back(c); }

std::string ours(const char* format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    fmt::vformat(append, &out, format, args);
    va_end(args);
    return out;
}

std::string host(const char* format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

#define EXPECT_SAME(...) EXPECT_EQ(ours(__VA_ARGS__), host(__VA_ARGS__)) << #__VA_ARGS__

TEST(Format, Integers)
{
    for (int v : {0, 7, -7, 42, 0x0F, 255, -2147483647 - 1, 2147483647}) {
        EXPECT_SAME("%d|%5d|%-5d|%05d|%+d|% d|%.3d", v, v, v, v, v, v, v);
        EXPECT_SAME("%u|%x|%X|%2X|%02X|%08x|%#x|%o|%#o|%#.5o", v, v, v, v, v, v, v, v, v, v);
    }
    EXPECT_SAME("%ld %lu %lld %llu %zu", -5L, 5UL, -1234567890123LL, 1234567890123ULL, sizeof(int));
    EXPECT_SAME("%hhu %hd", 300, 70000);
}

TEST(Format, TheImagesFormats)
{
    EXPECT_SAME("SPI  I/0 Read Device ID : 0x%2X 0x%2X\r\n", 0xEF, 0x07);
    EXPECT_SAME("0x%02X  ", 0x0A);
    EXPECT_SAME("sending udp client message %d", 12);
    for (double v : {0.0, 0.005, 0.994999, 1.005, 1.25, 2.5, 3.2999, 3.3, 9.995, -0.004, -1.5, 1234.5678}) {
        EXPECT_SAME("%0.2f|%.2f|%6.2f|%-7.1f|%f|%.0f|%+.3f", v, v, v, v, v, v, v);
    }
}

TEST(Format, TextAndOddities)
{
    EXPECT_SAME("%s|%8s|%-8s|%.2s|%c|%%|%5c", "abc", "abc", "abc", "abc", 'x', 'y');
    EXPECT_SAME("%*d|%-*d|%.*s", 6, 42, 6, 42, 3, "abcdef");
    EXPECT_SAME("no conversions at all\r\n");
}

// A precision bounds the bytes read: text without a terminator inside it
// (a full read buffer) ends there, and nothing past it is touched.
TEST(Format, PrecisionStopsTheReadOfUnterminatedText)
{
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(ours("[%.4s]", unterminated), "[abcd]");
    EXPECT_EQ(ours("[%.*s]", 2, unterminated), "[ab]");
}

TEST(Format, CountIsTheNumberOfCharactersProduced)
{
    std::string out;
    auto count = [&](const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = fmt::vformat(append, &out, format, args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(count("%05d-%s", 42, "xy"), 8);
    EXPECT_EQ(out, "00042-xy");
}

}  // namespace
