// Expands arbitrary blocks through persistent codecs, and checks that anything
// compressed expands back to itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ByteStream.h"
#include "core/LzCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CLzCodec expander;
    static CLzCodec roundCompressor, roundExpander;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);

    if (mode & 1) {
        // Blocks back to back in one stream, as on a connection.
        CNullByteStream input(rest);
        CMemoryByteStream output;
        for (int i = 0; i < 8 && input.GetRemaining() > 0; ++i) {
            if (!expander.Decompress(input, output, 1 << 16)) {
                expander.Reset();
                break;
            }
        }
        return 0;
    }
    // Round trip, split into up to four messages through one codec pair.
    size_t parts = (mode >> 1) % 4 + 1;
    size_t step = rest.size() / parts + 1;
    for (size_t at = 0; at < rest.size(); at += step) {
        std::span<const uint8_t> message = rest.subspan(at, std::min(step, rest.size() - at));
        std::vector<uint8_t> block, back;
        roundCompressor.Compress(message, block);
        if (block.size() > CLzCodec::MaxCompressedSize(message.size())) std::abort();
        size_t used = 0;
        if (!roundExpander.Decompress(block, back, message.size(), &used)) std::abort();
        if (used != block.size() || back.size() != message.size() ||
            !std::equal(back.begin(), back.end(), message.begin()))
            std::abort();
    }
    return 0;
}
