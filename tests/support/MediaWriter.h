#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodes small media with FFmpeg's own encoders, for tests and the sample data.

// MPEG-1 layer II audio frames (mpg123 decodes them) of interleaved 16-bit samples.
std::string MakeMp2(int rate, int channels, const std::vector<int16_t>& samples);

// A movie's sound track: interleaved 16-bit samples at a rate.
struct SMovieSound {
    int rate = 22050;
    int channels = 1;
    std::vector<int16_t> samples;
};

// Writes a movie of solid-colour frames (FFV1 video in a NUT file, whatever the name):
// frame i (0-based) is filled with colourOf(i) as 0xRRGGBB. With a sound track it is
// stored as PCM, interleaved with the frames by time.
void WriteMovieFile(const std::string& path, int width, int height, int frames, int framesPerSecond,
                    uint32_t (*colourOf)(int frame), const SMovieSound* sound = nullptr);

// Interleaved 16-bit samples of a sine tone: frequency in Hz, amplitude, frame count.
std::vector<int16_t> MakeTone(int rate, int channels, int frequency, int amplitude, int frames);
