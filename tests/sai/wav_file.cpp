/*
 * Loads a whole file and checks that it is a RIFF/WAVE file whose RIFF size matches its length,
 * then walks its chunks. A "fmt " chunk sets the channel count, rate and sample width. The first
 * "data" chunk is accepted only after a PCM format with 16-bit samples and whole frames, and its
 * samples are copied in file order. Every failure returns with `valid` false and `problem` set.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace sai_test {

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened before the 24-bit shift, so a byte of 0x80 or more cannot overflow a
    // signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
}  // namespace

// Walks the chunks as a reader would, so that a wrong size anywhere shows.
WavFile read_wav(const std::string& path)
{
    WavFile w;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        w.problem = "no RIFF/WAVE header";
        return w;
    }
    // The RIFF size excludes its own 8-byte header: a 44-byte file must declare 36.
    if (le32(b, 4) + 8 != b.size()) {
        w.problem = "RIFF size " + std::to_string(le32(b, 4)) + " for a file of " + std::to_string(b.size());
        return w;
    }
    bool have_format = false;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = le32(b, at + 4);
        if (at + 8 + size > b.size()) {
            w.problem = "chunk runs past the end of the file";
            return w;
        }
        if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
            have_format = le16(b, at + 8) == 1;
            w.channels = le16(b, at + 10);
            w.rate = le32(b, at + 12);
            w.bits = le16(b, at + 22);
        } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // Stereo data, for example, must be a multiple of 4 bytes.
            if (!have_format || w.bits != 16 || w.channels == 0 || size % (2u * w.channels) != 0) {
                w.problem = "data chunk without a 16-bit PCM format before it, or of partial frames";
                return w;
            }
            for (size_t k = 0; k < size; k += 2) {
                w.samples.push_back(static_cast<int16_t>(le16(b, at + 8 + k)));
            }
            w.valid = true;
            return w;
        }
        // A chunk of odd size has one pad byte that its size leaves out: size 5 advances 14 bytes.
        at += 8 + size + (size & 1);
    }
    w.problem = "no data chunk";
    return w;
}

}  // namespace sai_test
