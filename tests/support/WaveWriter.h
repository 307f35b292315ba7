#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds RIFF WAV images for sound tests and the sample data.
//   PCM: 8-bit unsigned or 16-bit signed, samples interleaved by channel.
//   IMA ADPCM (format 0x11): blocks of blockAlign bytes, each starting with a
//   predictor and step index per channel; the encoder tracks the decoder exactly.
std::string MakePcmWave(int rate, int channels, int bits, const std::vector<int16_t>& samples);
std::string MakeImaAdpcmWave(int rate, int channels, int blockAlign, const std::vector<int16_t>& samples);

// Frames per ADPCM block of that size and channel count.
int ImaFramesPerBlock(int channels, int blockAlign);

// A silent MPEG-2 layer III stream (22050 Hz, mono, 64 kbit/s) of the given frames
// of 576 samples each, for the MP3 decoding path.
std::string MakeSilentMp3(int frames);

// A test tone: amplitude × sin of 2π × frequency × i / rate, count samples.
std::vector<int16_t> ToneSamples(int rate, double frequency, int amplitude, size_t count);
