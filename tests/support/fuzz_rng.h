// What the fuzz tests share: a seeded generator (splitmix64: every case is
// reproduced from its seed alone) and run lengths taken from the
// environment, so the scripts that run the fuzzers long use the same tests.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace fuzz {

// A count from the environment variable `name`, or `fallback` where unset.
inline unsigned long env_number(const char* name, unsigned long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 0) : fallback;
}

struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }  // both included
    bool one_in(uint32_t n) { return below(n) == 0; }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
    uint16_t u16() { return static_cast<uint16_t>(next()); }
};

}  // namespace fuzz
