// The clip the image plays: a complete 16-bit stereo PCM RIFF/WAVE file,
// read as little-endian 16-bit words. Header of 58 bytes (18-byte format
// chunk, 4-byte fact chunk), the data chunk from byte 58 to the end.
// The build generates it (make_wave_data.py): a tone sweep on the left
// channel against a steady tone on the right, so what plays can be told
// apart channel by channel.
#pragma once

#include <stdint.h>

#define WAVE_DATA_WORDS 501691U
#define WAVE_DATA_CHUNK_BYTES 1003324U  // size of the data chunk
#define WAVE_DATA_CHUNK_OFFSET 58U      // byte where the sample data begin

#ifdef __cplusplus
extern "C" {
#endif

extern const uint16_t WaveData[WAVE_DATA_WORDS];

#ifdef __cplusplus
}
#endif
