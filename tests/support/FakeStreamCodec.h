#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/StreamCodec.h"

// A stream codec over raw PCM for tests: "FPCM", rate (32 bits), channels and bits
// (16 bits each), all little-endian, then the frames. Bytes are pulled through the
// reader like a real decoder does.
class CFakeStreamCodec final : public platform::IStreamCodec {
public:
    std::unique_ptr<platform::IStreamDecoder> Open(platform::StreamReader reader) override {
        auto decoder = std::make_unique<CDecoder>(std::move(reader));
        if (!decoder->Start()) return nullptr;
        return decoder;
    }

    // A file of stereo 16-bit frames at the rate: the left channel holds tag, the right
    // one the frame's index in the file, so that a test can tell every frame apart.
    static std::string MakeTaggedFile(int16_t tag, int frames, uint32_t rate = 44100) {
        std::vector<int16_t> samples;
        for (int frame = 0; frame < frames; ++frame) {
            samples.push_back(tag);
            samples.push_back(static_cast<int16_t>(frame));
        }
        return MakeFile(rate, 2, 16, samples);
    }
    static std::string MakeFile(uint32_t rate, uint16_t channels, uint16_t bits,
                                const std::vector<int16_t>& samples) {
        std::string bytes = "FPCM";
        auto put = [&bytes](uint32_t value, int count) {
            for (int i = 0; i < count; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
        };
        put(rate, 4);
        put(channels, 2);
        put(bits, 2);
        for (int16_t sample : samples) put(static_cast<uint16_t>(sample), 2);
        return bytes;
    }

private:
    class CDecoder final : public platform::IStreamDecoder {
    public:
        explicit CDecoder(platform::StreamReader reader) : m_reader(std::move(reader)) {}
        bool Start() {
            uint8_t header[12];
            if (m_reader(header, 0) != sizeof header || std::memcmp(header, "FPCM", 4) != 0) return false;
            m_rate = static_cast<int>(header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24);
            m_channels = header[8] | header[9] << 8;
            m_bits = header[10] | header[11] << 8;
            return true;
        }
        size_t Decode(std::span<uint8_t> destination) override {
            const size_t frameBytes = static_cast<size_t>(m_channels * m_bits / 8);
            size_t total = 0;
            const size_t wanted = destination.size() - destination.size() % frameBytes;
            while (total < wanted) {
                const size_t got = m_reader(destination.subspan(total, wanted - total), m_nextOffset);
                m_nextOffset = -1;
                if (got == 0) break;
                total += got;
            }
            return total - total % frameBytes;
        }
        void Seek(int64_t offset) override {
            if (offset == 0) m_nextOffset = 12;
        }
        int Rate() const override { return m_rate; }
        int Bits() const override { return m_bits; }
        int Channels() const override { return m_channels; }

    private:
        platform::StreamReader m_reader;
        int64_t m_nextOffset = -1;
        int m_rate = 0;
        int m_channels = 0;
        int m_bits = 0;
    };
};
