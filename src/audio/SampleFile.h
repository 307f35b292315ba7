#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/SoundDevice.h"

// Readers of the sample archives' sound files: RIFF WAV (PCM of 8 or 16 bits,
// IMA ADPCM, mono or stereo) read in place, and MP3 decoded whole.

// The sample described by a WAV image; the sample keeps the image alive and reads
// its data in place. Null, with the reason in why, for anything the mixer cannot
// play safely: a chunk running past the data, a zero rate, channel count or width,
// an ADPCM block shorter than its header, an unknown format.
std::shared_ptr<const platform::SSoundSample>
ParseWaveImage(std::shared_ptr<const std::vector<uint8_t>> image, std::string* why = nullptr);

// Decodes a whole MP3 file to 16-bit stereo at 44100 Hz; null when nothing decodes.
[[nodiscard]] std::shared_ptr<const platform::SSoundSample> DecodeMp3Image(std::span<const uint8_t> bytes);

// The sample's length in seconds (frames / rate; 0 when it has no rate).
float GetSampleSeconds(const platform::SSoundSample& sample);
