// Reading a 16-bit PCM WAV file as the tests need it: its format fields and
// its samples, with the checks that make it a file other tools accept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sai_test {

struct WavFile {
    bool valid = false;  // RIFF sizes match the file, PCM format chunk, data chunk present
    std::string problem;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<int16_t> samples;  // interleaved, in file order
};

WavFile read_wav(const std::string& path);

}  // namespace sai_test
