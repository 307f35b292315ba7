// Arbitrary bytes as a music stream file: the MPEG stream decoder opens them through
// its reader callback and decodes until their end, restarting once from the start.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/StreamCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t position = 0;
    auto reader = [&](std::span<uint8_t> destination, int64_t offset) -> size_t {
        if (offset >= 0) position = std::min(static_cast<size_t>(offset), size);
        const size_t count = std::min(destination.size(), size - position);
        if (count > 0) std::memcpy(destination.data(), data + position, count);
        position += count;
        return count;
    };
    auto codec = platform::CreateMpegStreamCodec();
    auto decoder = codec->Open(reader);
    if (!decoder) return 0;
    const size_t frameBytes = static_cast<size_t>(decoder->Channels() * decoder->Bits() / 8);
    if (decoder->Rate() <= 0 || frameBytes == 0) std::abort();
    std::vector<uint8_t> buffer(4608 * 2 + 2);
    for (int round = 0; round < 2; ++round) {
        for (int pass = 0; pass < 256; ++pass) {
            const size_t got = decoder->Decode(buffer);
            if (got > buffer.size() || got % frameBytes != 0) std::abort();
            if (got < buffer.size() - buffer.size() % frameBytes) break;
        }
        decoder->Seek(0);
    }
    return 0;
}
