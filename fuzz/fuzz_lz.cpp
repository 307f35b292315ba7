// Expands arbitrary blocks through persistent codecs, twice: into a growing stream
// and into a view that holds bytes past the block, which must stay as they are;
// both must agree. Also checks that anything compressed expands back to itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ByteStream.h"
#include "core/LzCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CLzCodec expander, viewExpander;
    static CLzCodec roundCompressor, roundExpander;
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    constexpr size_t kMaxRawLength = 1 << 16;

    if (mode & 1) {
        // Blocks back to back in one stream, as on a connection.
        CNullByteStream input(rest);
        for (int i = 0; i < 8 && input.GetRemaining() > 0; ++i) {
            const size_t at = static_cast<size_t>(input.GetPosition());
            CMemoryByteStream output;
            const bool ok = expander.Decompress(input, output, kMaxRawLength);

            uint32_t rawLength = 0;
            CLzCodec::PeekRawLength(rest.subspan(at), rawLength);
            constexpr uint8_t kHeld = 0xA5;
            std::vector<uint8_t> held(std::min<size_t>(rawLength, kMaxRawLength) + 16, kHeld);
            CNullByteStream viewInput(rest.subspan(at));
            CNullByteStream view(std::span<uint8_t>(held), held.size());
            view.SetPosition(0);
            if (viewExpander.Decompress(viewInput, view, kMaxRawLength) != ok) std::abort();
            if (!ok) {
                if (input.GetPosition() != at || viewInput.GetPosition() != 0) std::abort();
                expander.Reset();
                viewExpander.Reset();
                break;
            }
            auto expanded = output.GetData();
            if (expanded.size() != rawLength || viewInput.GetPosition() != input.GetPosition() - at ||
                !std::equal(expanded.begin(), expanded.end(), held.begin()) ||
                std::any_of(held.begin() + rawLength, held.end(), [](uint8_t b) { return b != kHeld; }))
                std::abort();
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
