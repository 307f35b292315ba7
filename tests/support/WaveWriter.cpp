/*
 * Turns 16-bit samples into complete RIFF WAV images held in strings, as plain PCM or as IMA
 * ADPCM, and also makes a silent MP3 stream and sine samples to feed them. Both WAV makers build
 * their data bytes first and hand them to one helper that wraps them in chunk headers, so the
 * sizes written always come from finished strings. The ADPCM path runs one encoder state per
 * channel through the blocks in order.
 */
#include "support/WaveWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/SoundDevice.h"
#include "support/ResWriter.h"

namespace {

struct SEncoder {
    int predictor = 0;
    int index = 0;
    // Quantizes the difference to the predictor in units of the step, then moves the predictor by
    // the delta a decoder would rebuild from the nibble, so errors do not pile up. With step 16
    // and difference 21, bits 4 and 1 are set and the predictor moves by 2 + 16 + 4 = 22.
    uint8_t Encode(int sample) {
        const int step = platform::kImaSteps[static_cast<size_t>(index)];
        int diff = sample - predictor;
        uint8_t nibble = 0;
        if (diff < 0) {
            nibble = 8;
            diff = -diff;
        }
        int delta = step >> 3;
        if (diff >= step) {
            nibble |= 4;
            diff -= step;
            delta += step;
        }
        if (diff >= step >> 1) {
            nibble |= 2;
            diff -= step >> 1;
            delta += step >> 1;
        }
        if (diff >= step >> 2) {
            nibble |= 1;
            delta += step >> 2;
        }
        predictor = std::clamp(nibble & 8 ? predictor - delta : predictor + delta, -32768, 32767);
        // The clamp keeps the next lookup inside the 89 steps.
        index = std::clamp(index + platform::kImaIndexSteps[nibble], 0, 88);
        return nibble;
    }
};

std::string Riff(uint16_t format, int rate, int channels, int bits, int blockAlign, const std::string& extra,
                 const std::string& data) {
    std::string fmt;
    AppendU16(fmt, format);
    AppendU16(fmt, static_cast<uint16_t>(channels));
    AppendU32(fmt, static_cast<uint32_t>(rate));
    AppendU32(fmt, static_cast<uint32_t>(rate * blockAlign));
    AppendU16(fmt, static_cast<uint16_t>(blockAlign));
    AppendU16(fmt, static_cast<uint16_t>(bits));
    fmt += extra;
    std::string out = "RIFF";
    // The RIFF size counts all that follows it: "WAVE", two 8-byte chunk headers and both bodies.
    AppendU32(out, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    out += "WAVEfmt ";
    AppendU32(out, static_cast<uint32_t>(fmt.size()));
    out += fmt;
    out += "data";
    AppendU32(out, static_cast<uint32_t>(data.size()));
    out += data;
    return out;
}

} // namespace

std::string MakePcmWave(int rate, int channels, int bits, const std::vector<int16_t>& samples) {
    std::string data;
    for (int16_t s : samples) {
        // Eight-bit WAV samples are unsigned with silence at 128: -32768 becomes 0 and 32767
        // becomes 255.
        if (bits == 8)
            data.push_back(static_cast<char>((s >> 8) + 128));
        else
            AppendU16(data, static_cast<uint16_t>(s));
    }
    return Riff(1, rate, channels, bits, channels * bits / 8, "", data);
}

int ImaFramesPerBlock(int channels, int blockAlign) {
    // Each channel's 4-byte header holds one whole sample, the rest two per byte: 256 bytes mono
    // give 252 × 2 + 1 = 505 frames.
    return (blockAlign - 4 * channels) * 2 / channels + 1;
}

std::string MakeImaAdpcmWave(int rate, int channels, int blockAlign, const std::vector<int16_t>& samples) {
    const size_t perBlock = static_cast<size_t>(ImaFramesPerBlock(channels, blockAlign));
    const size_t frames = samples.size() / static_cast<size_t>(channels);
    std::string data;
    std::array<SEncoder, 2> encoders{};
    for (size_t first = 0; first < frames; first += perBlock) {
        auto at = [&](size_t frame, int c) {
            // Repeats the last frame to fill the final block; with no samples the loop never runs,
            // so frames - 1 cannot wrap.
            frame = std::min(frame, frames - 1);
            return static_cast<int>(samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(c)]);
        };
        for (int c = 0; c < channels; ++c) {
            // The predictor restarts from the exact first sample, while the step index carries
            // over from the previous block.
            encoders[c].predictor = at(first, c);
            AppendU16(data, static_cast<uint16_t>(encoders[c].predictor));
            data.push_back(static_cast<char>(encoders[c].index));
            data.push_back(0);
        }
        if (channels == 1) {
            for (size_t k = 1; k < perBlock; k += 2) {
                const uint8_t low = encoders[0].Encode(at(first + k, 0));
                const uint8_t high = encoders[0].Encode(at(first + k + 1, 0));
                data.push_back(static_cast<char>(low | (high << 4)));
            }
        } else {
            // Stereo alternates 4 bytes (8 samples) per channel, so blockAlign must be a multiple
            // of 8 for the block to come out at its stated size.
            for (size_t k = 1; k < perBlock; k += 8)
                for (int c = 0; c < 2; ++c)
                    for (size_t b = 0; b < 8; b += 2) {
                        const uint8_t low = encoders[c].Encode(at(first + k + b, c));
                        const uint8_t high = encoders[c].Encode(at(first + k + b + 1, c));
                        data.push_back(static_cast<char>(low | (high << 4)));
                    }
        }
    }
    std::string extra;
    // Counts the extension bytes that follow: the 16-bit frames per block.
    AppendU16(extra, 2);
    AppendU16(extra, static_cast<uint16_t>(perBlock));
    return Riff(0x11, rate, channels, 4, blockAlign, extra, data);
}

std::string MakeSilentMp3(int frames) {
    // MPEG-2, layer III, no CRC; 64 kbit/s, 22050 Hz; mono: 72 × 64000 / 22050 = 208 bytes.
    std::string frame(208, '\0');
    // Only the header is set; the zeros after it describe a frame without audio data.
    frame[0] = static_cast<char>(0xFF);
    frame[1] = static_cast<char>(0xF3);
    frame[2] = static_cast<char>(0x80);
    frame[3] = static_cast<char>(0xC0);
    std::string out;
    for (int i = 0; i < frames; ++i) out += frame;
    return out;
}

// The amplitude must not exceed 32767, or the cast changes the value.
std::vector<int16_t> ToneSamples(int rate, double frequency, int amplitude, size_t count) {
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::lrint(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate)));
    return samples;
}
