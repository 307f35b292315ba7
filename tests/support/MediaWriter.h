#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes small media with FFmpeg's own encoders, for tests and the sample data.

// MPEG-1 layer II audio frames (mpg123 decodes them) of interleaved 16-bit samples.
std::string MakeMp2(int rate, int channels, const std::vector<int16_t>& samples);

// Writes a movie of solid-colour frames (FFV1 video in a NUT file, whatever the name):
// frame i (0-based) is filled with colourOf(i) as 0xRRGGBB.
void WriteMovieFile(const std::string& path, int width, int height, int frames, int framesPerSecond,
                    uint32_t (*colourOf)(int frame));

// Interleaved 16-bit samples of a sine tone: frequency in Hz, amplitude, frame count.
std::vector<int16_t> MakeTone(int rate, int channels, int frequency, int amplitude, int frames);
