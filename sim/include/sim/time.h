// Virtual time: picoseconds since power-on, carried across resets.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

using Time = uint64_t;

constexpr Time kPs = 1;
constexpr Time kNs = 1000 * kPs;
constexpr Time kUs = 1000 * kNs;
constexpr Time kMs = 1000 * kUs;
constexpr Time kS = 1000 * kMs;
constexpr Time kNever = ~Time{0};
// The longest span the picosecond clock holds with room to spare: about 115 days.
constexpr Time kLongestRun = 10'000'000 * kS;

// Duration of `cycles` periods of a clock of `hz`, rounded to the picosecond.
inline Time cycles_to_time(uint64_t cycles, uint64_t hz)
{
    if (hz == 0) {
        return kNever;
    }
    const long double ps = static_cast<long double>(cycles) * 1e12L / static_cast<long double>(hz);
    return static_cast<Time>(ps + 0.5L);
}

// Whole clock periods that fit in `t`.
inline uint64_t time_to_cycles(Time t, uint64_t hz)
{
    return static_cast<uint64_t>(static_cast<long double>(t) * static_cast<long double>(hz) / 1e12L);
}

inline double to_seconds(Time t) { return static_cast<double>(t) / 1e12; }

// "1.5", "1.5s", "250ms", "20us", "100ns", up to kLongestRun; false on
// anything else (negative, not a number, infinite, too long).
bool parse_time(const std::string& text, Time& out);

}  // namespace sim
