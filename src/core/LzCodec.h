#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteStream.h"

// The program's LZ77-family codec. A block is a 4-byte raw length followed by
// literals (control bit 0, then the byte) and matches (prefix-coded length 2..226
// and distance into a 1024-byte window); control bits are packed least significant
// bit first into control bytes placed between the literal bytes. A codec keeps its
// window from call to call, so one codec per direction of a connection: messages
// compressed by one codec expand only through one codec that sees them in order.
class CLzCodec {
public:
    static constexpr size_t kWindowSize = 1024;
    // Room the compressor needs for n raw bytes.
    static constexpr size_t MaxCompressedSize(size_t n) { return 2 * n + 10; }

    CLzCodec();
    // Back to the state of a fresh codec.
    void Reset();

    // Compresses the input's whole contents (the input is rewound first and left
    // at its end) and appends the block at the output's cursor. False only when
    // the output cannot take 2 * n + 10 bytes (a fixed view that is too small).
    bool Compress(CByteStream& input, CByteStream& output);
    // Expands the block at the input's cursor into the output's cursor. The block
    // is checked against the bytes the input holds: a raw length above
    // maxRawLength, a block that ends before its tokens do, or an output that
    // cannot take the data gives false with neither cursor nor the codec changed
    // (the output's bytes where the block would have gone may be overwritten).
    // Bytes the output holds after that place are never touched.
    bool Decompress(CByteStream& input, CByteStream& output, size_t maxRawLength);

    // The same over plain buffers. Compress appends the block to `block`;
    // Decompress appends the raw bytes to `raw` and reports the block's size.
    void Compress(std::span<const uint8_t> raw, std::vector<uint8_t>& block);
    bool Decompress(std::span<const uint8_t> block, std::vector<uint8_t>& raw, size_t maxRawLength,
                    size_t* consumed = nullptr);

    // Raw length of the block at the start of `block`; false when fewer than 4 bytes.
    static bool PeekRawLength(std::span<const uint8_t> block, uint32_t& rawLength);

private:
    // Writes the block for n bytes into out (room for 2 * n + 10); returns its size.
    size_t CompressBlock(const uint8_t* in, size_t n, uint8_t* out);
    // Whether a call boundary whose pair is `pair` may lie in the window of the
    // position `absolute`.
    bool BoundaryNear(uint32_t pair, uint64_t absolute) const {
        return absolute - m_lastBoundary < kWindowSize && BoundaryPairNear(pair, absolute);
    }
    bool BoundaryPairNear(uint32_t pair, uint64_t absolute) const;
    // Whether distance o lies on the hash chain that starts dist back from m.
    bool OnChain(uint32_t dist, uint32_t o, uint32_t m) const;
    // Expands the tokens (after the raw length) into out, which may be written up to
    // outCapacity bytes; false on a truncated block, with the window unchanged.
    bool ExpandBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity, size_t rawLength,
                     size_t& consumed);

    // Compressor window with a copy of it behind, so that comparisons may run past
    // index 1023 without wrapping.
    std::array<uint8_t, 2 * kWindowSize> m_window;
    std::array<uint32_t, kWindowSize> m_chain;
    std::array<uint32_t, kWindowSize> m_head;
    // 1 where a window position's pair has been entered in its hash chain; the
    // position of each call's last byte never is.
    std::array<uint8_t, kWindowSize> m_inserted;
    // Chains over better hashes of the pair and of the triple starting at each
    // position (absolute position of the newest per hash, distance back per
    // position); the search walks them instead of the format's chains, with the
    // same result.
    std::array<uint32_t, 4096> m_pairHead;
    std::array<uint16_t, kWindowSize> m_pairChain;
    std::array<uint32_t, 4096> m_tripleHead;
    std::array<uint16_t, kWindowSize> m_tripleChain;
    // Recent call boundaries (their pair is never entered in a chain).
    struct SBoundary {
        uint64_t absolute;
        uint32_t pair;
    };
    static constexpr size_t kBoundaryCount = 16;
    std::array<SBoundary, kBoundaryCount> m_boundaries{};
    size_t m_boundaryNext = 0;
    size_t m_boundaryCount = 0;
    uint64_t m_absolute = 0; // positions advanced since the reset
    uint64_t m_lastBoundary = 0;
    uint32_t m_position = 0;
    // Expander window: the last 1024 bytes produced, oldest first.
    std::array<uint8_t, kWindowSize> m_expandWindow;
    // Blocks up to this raw length expand in m_expandBuffer behind a copy of the
    // window; longer ones expand in place and look back into the window only at
    // their start.
    static constexpr size_t kDirectExpandLength = 16384;
    std::vector<uint8_t> m_expandBuffer;
};
