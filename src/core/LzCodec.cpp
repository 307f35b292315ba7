#include "core/LzCodec.h"

#include <algorithm>
#include <cstring>

namespace {

// Candidates lie less than this many positions back, so no distance exceeds 796.
constexpr uint32_t kSearchLimit = 798;
constexpr uint32_t kMaxMatch = 225;
constexpr uint32_t kNoChain = 1024;
// Bytes of the window's start mirrored behind it (longest comparison is 226 bytes).
constexpr uint32_t kMirror = 256;
// Slack the expander may overwrite past a match when copying in 8-byte steps.
constexpr size_t kCopySlack = 16;

struct SPrefix {
    const char* bits; // in stream order
    uint32_t first;   // first value of the range
    uint32_t last;
    int extra; // number of bits that follow
};

constexpr SPrefix kLengthCodes[] = {
    {"100", 2, 2, 0},     {"11000", 3, 3, 0},     {"101", 4, 4, 0},     {"11100", 5, 5, 0},
    {"11110", 6, 6, 0},   {"1101", 7, 10, 2},     {"11001", 11, 18, 3}, {"111110", 19, 34, 4},
    {"11101", 35, 98, 6}, {"111111", 99, 226, 7},
};
constexpr SPrefix kDistanceCodes[] = {
    {"00111", 0, 1, 1},  {"0001", 2, 5, 2},     {"0010", 6, 9, 2},
    {"0000", 10, 17, 3}, {"00110", 18, 33, 4},  {"010", 34, 97, 6},
    {"011", 98, 353, 8}, {"11", 354, 1377, 10}, {"10", 1378, 5473, 12},
};

struct SCode {
    uint32_t value; // least significant bit first
    uint8_t bits;
};

constexpr int PrefixLength(const char* bits) {
    int n = 0;
    while (bits[n]) ++n;
    return n;
}

constexpr uint32_t PrefixValue(const char* bits) {
    uint32_t value = 0;
    for (int i = 0; bits[i]; ++i)
        if (bits[i] == '1') value |= 1u << i;
    return value;
}

template <size_t N, size_t Count>
constexpr std::array<SCode, Count> MakeCodes(const SPrefix (&table)[N], uint32_t from) {
    std::array<SCode, Count> codes{};
    for (uint32_t v = from; v < from + Count; ++v) {
        for (const SPrefix& p : table) {
            if (v < p.first || v > p.last) continue;
            int length = PrefixLength(p.bits);
            codes[v - from] = {PrefixValue(p.bits) | ((v - p.first) << length),
                               static_cast<uint8_t>(length + p.extra)};
            break;
        }
    }
    return codes;
}

// Index: length - 2 (lengths 2..226) and distance 0..1023.
constexpr auto kLengthTable = MakeCodes<std::size(kLengthCodes), 225>(kLengthCodes, 2);
constexpr auto kDistanceTable = MakeCodes<std::size(kDistanceCodes), 1024>(kDistanceCodes, 0);

// Decoder tables indexed by the next five bits: the prefix's width, the range's
// first value and the count of bits that follow. The length table is indexed
// after the leading match bit has been taken.
struct SDecode {
    uint8_t prefixBits;
    uint8_t extra;
    uint16_t first;
};

template <size_t N> constexpr std::array<SDecode, 32> MakeDecoder(const SPrefix (&table)[N], int skip) {
    std::array<SDecode, 32> decode{};
    for (uint32_t peek = 0; peek < 32; ++peek) {
        for (const SPrefix& p : table) {
            int length = PrefixLength(p.bits) - skip;
            uint32_t value = PrefixValue(p.bits) >> skip;
            uint32_t mask = (1u << length) - 1;
            if ((peek & mask) == value) {
                decode[peek] = {static_cast<uint8_t>(length), static_cast<uint8_t>(p.extra),
                                static_cast<uint16_t>(p.first)};
                break;
            }
        }
    }
    return decode;
}

constexpr auto kLengthDecoder = MakeDecoder(kLengthCodes, 1);
constexpr auto kDistanceDecoder = MakeDecoder(kDistanceCodes, 0);

inline void StoreLength(uint8_t* out, uint32_t n) {
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 24);
}

// Control-bit writer: a control byte is reserved at the output position current
// when its first bit is written; a full byte stays pending until the next bit.
struct SBitWriter {
    uint8_t* out;
    uint8_t* control = nullptr;
    uint64_t bits = 0;
    uint32_t count = 0;

    inline void PutBits(uint32_t value, uint32_t k) {
        if (count == 0) {
            control = out++;
            bits = value;
            count = k;
        } else {
            bits |= uint64_t(value) << count;
            count += k;
        }
        while (count > 8) {
            *control = static_cast<uint8_t>(bits);
            bits >>= 8;
            count -= 8;
            control = out++;
        }
    }
    inline void EmitLiteral(uint8_t byte) {
        PutBits(0, 1);
        *out++ = byte;
    }
    inline void EmitMatch(uint32_t length, uint32_t distance) {
        const SCode& l = kLengthTable[length - 2];
        const SCode& d = kDistanceTable[distance & (CLzCodec::kWindowSize - 1)];
        PutBits(l.value | (d.value << l.bits), l.bits + d.bits);
    }
    inline void EmitPending() {
        if (count > 0) *control = static_cast<uint8_t>(bits);
    }
};

} // namespace

CLzCodec::CLzCodec() {
    Reset();
}

void CLzCodec::Reset() {
    m_window.fill(0);
    m_chain.fill(kNoChain);
    m_head.fill(0);
    m_inserted.fill(0);
    m_position = 0;
    m_expandWindow.fill(0);
    m_expandPosition = 0;
}

bool CLzCodec::PeekRawLength(std::span<const uint8_t> block, uint32_t& rawLength) {
    if (block.size() < 4) return false;
    rawLength =
        uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 | uint32_t(block[3]) << 24;
    return true;
}

size_t CLzCodec::CompressBlock(const uint8_t* in, size_t n, uint8_t* out) {
    StoreLength(out, static_cast<uint32_t>(n));
    if (n == 0) return 4;
    SBitWriter writer{out + 4};

    uint8_t* window = m_window.data();
    uint32_t* chain = m_chain.data();
    uint32_t* head = m_head.data();
    constexpr uint32_t kMask = kWindowSize - 1;
    uint8_t* inserted = m_inserted.data();
    auto push = [window, inserted](uint32_t position, uint8_t c) {
        window[position] = c;
        inserted[position] = 0;
        if (position < kMirror) window[position + kWindowSize] = c;
    };

    uint32_t position = m_position;
    uint32_t last = in[0];
    chain[position] = kNoChain;
    position = (position + 1) & kMask;
    push(position, in[0]);

    int32_t matchPosition = -1;
    uint32_t matchLength = 0;
    for (size_t k = 1; k < n; ++k) {
        const uint32_t c = in[k];
        const uint32_t m = position;
        const uint32_t h = (last << 2) ^ c;
        const uint32_t g = head[h];
        head[h] = m;
        uint32_t dist = (m - g) & kMask;
        if (dist == 0) dist = kNoChain;
        chain[m] = dist;
        inserted[m] = 1;
        position = (m + 1) & kMask;
        push(position, static_cast<uint8_t>(c));

        if (matchPosition < 0) {
            uint32_t l = dist;
            while (l < kSearchLimit) {
                uint32_t candidate = (m - l) & kMask;
                if (window[candidate] == last && window[candidate + 1] == c) {
                    matchPosition = static_cast<int32_t>(candidate);
                    matchLength = 2;
                    break;
                }
                l += chain[candidate];
            }
            if (matchPosition < 0) writer.EmitLiteral(static_cast<uint8_t>(last));
        } else if (matchLength >= kMaxMatch) {
            writer.EmitMatch(matchLength, position - matchLength - static_cast<uint32_t>(matchPosition) - 1);
            matchPosition = -1;
        } else if (window[static_cast<uint32_t>(matchPosition) + matchLength] == c) {
            ++matchLength;
        } else {
            // Look for an older copy of the match plus c. The candidates are those
            // on both the chain of the match's first pair (o) and the chain of its
            // last pair (l), in order. Every recently inserted position with the
            // last pair's hash lies on the l chain, so for a candidate whose last
            // pair was inserted the byte comparison decides alone; only a pair that
            // was never inserted (a call boundary) needs the l chain walked.
            const uint32_t start = (position - matchLength) & kMask;
            const uint32_t mp = static_cast<uint32_t>(matchPosition);
            uint32_t o = chain[mp] + ((start - mp) & kMask);
            bool extended = false;
            while (o < kSearchLimit) {
                const uint32_t candidate = (start - o) & kMask;
                if (window[candidate + matchLength] == c && window[candidate] == window[start] &&
                    std::memcmp(window + candidate, window + start, matchLength) == 0) {
                    bool onChain = inserted[(m - o) & kMask] != 0;
                    if (!onChain) {
                        uint32_t l = dist;
                        while (l < o) l += chain[(m - l) & kMask];
                        onChain = l == o;
                    }
                    if (onChain) {
                        matchPosition = static_cast<int32_t>(candidate);
                        ++matchLength;
                        extended = true;
                        break;
                    }
                }
                o += chain[candidate];
            }
            if (!extended) {
                writer.EmitMatch(matchLength, position - matchLength - mp - 1);
                matchPosition = -1;
            }
        }
        last = c;
    }
    if (matchPosition >= 0) {
        writer.EmitMatch(matchLength, position - matchLength - static_cast<uint32_t>(matchPosition));
    } else {
        writer.EmitLiteral(static_cast<uint8_t>(last));
    }
    writer.EmitPending();
    m_position = position;
    return static_cast<size_t>(writer.out - out);
}

bool CLzCodec::ExpandBlock(const uint8_t* in, size_t inSize, uint8_t* out, size_t outCapacity,
                           size_t rawLength, size_t& consumed) {
    const uint8_t* p = in;
    const uint8_t* const end = in + inSize;
    uint32_t bits = 0;
    uint32_t count = 0;
    size_t produced = 0;
    const uint8_t* window = m_expandWindow.data();
    const uint32_t windowStart = m_expandPosition;

#define LZ_NEED(k)                                                                                           \
    while (count < (k)) {                                                                                    \
        if (p == end) return false;                                                                          \
        bits |= uint32_t(*p++) << count;                                                                     \
        count += 8;                                                                                          \
    }

    while (produced < rawLength) {
        if (count == 0) {
            if (p == end) return false;
            bits = *p++;
            count = 8;
        }
        const uint32_t flag = bits & 1;
        bits >>= 1;
        --count;
        if (flag == 0) {
            if (p == end) return false;
            out[produced++] = *p++;
            continue;
        }
        // A match's code bits lie in consecutive control bytes, and at least eight
        // more of them follow its first bit, so reading ahead to five is safe.
        LZ_NEED(5);
        const SDecode& lc = kLengthDecoder[bits & 31];
        bits >>= lc.prefixBits;
        count -= lc.prefixBits;
        uint32_t length = lc.first;
        if (lc.extra) {
            LZ_NEED(lc.extra);
            length += bits & ((1u << lc.extra) - 1);
            bits >>= lc.extra;
            count -= lc.extra;
        }
        LZ_NEED(5);
        const SDecode& dc = kDistanceDecoder[bits & 31];
        bits >>= dc.prefixBits;
        count -= dc.prefixBits;
        LZ_NEED(dc.extra);
        const uint32_t distance = (dc.first + (bits & ((1u << dc.extra) - 1))) & (kWindowSize - 1);
        bits >>= dc.extra;
        count -= dc.extra;

        size_t n = std::min<size_t>(length, rawLength - produced);
        const size_t back = size_t(distance) + 1;
        uint8_t* dst = out + produced;
        if (back <= produced) {
            const uint8_t* src = dst - back;
            if (back >= 8 && produced + n + 8 <= outCapacity) {
                for (size_t i = 0; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
            } else {
                for (size_t i = 0; i < n; ++i) dst[i] = src[i];
            }
        } else {
            // The source starts in the data of earlier calls.
            for (size_t i = 0; i < n; ++i) {
                size_t at = produced + i;
                dst[i] = at >= back ? out[at - back]
                                    : window[(windowStart + kWindowSize + at - back) & (kWindowSize - 1)];
            }
        }
        produced += n;
    }
#undef LZ_NEED
    consumed = static_cast<size_t>(p - in);

    // The window keeps the last 1024 bytes produced.
    const uint32_t mask = kWindowSize - 1;
    size_t keep = std::min(rawLength, kWindowSize);
    const uint8_t* tail = out + rawLength - keep;
    uint32_t at = static_cast<uint32_t>((windowStart + rawLength - keep) & mask);
    size_t first = std::min<size_t>(keep, kWindowSize - at);
    std::memcpy(m_expandWindow.data() + at, tail, first);
    std::memcpy(m_expandWindow.data(), tail + first, keep - first);
    m_expandPosition = static_cast<uint32_t>((windowStart + rawLength) & mask);
    return true;
}

bool CLzCodec::Compress(CByteStream& input, CByteStream& output) {
    input.UpdateEnd();
    input.SetPosition(0);
    size_t n = static_cast<size_t>(input.GetLength());
    if (input.CursorOffset() + n > input.BufferEndOffset()) input.ReserveRead(n);
    size_t inStart = input.CursorOffset();
    n = std::min(n, std::min(input.DataEndOffset(), input.BufferEndOffset()) - inStart);

    const size_t room = MaxCompressedSize(n);
    if (output.CursorOffset() + room > output.WriteEndOffset()) output.ReserveWrite(room);
    if (output.CursorOffset() + room > output.WriteEndOffset()) {
        output.SetFlags(output.GetFlags() | CByteStream::kFlagFailed);
        return false;
    }
    size_t outStart = output.CursorOffset();
    size_t size = CompressBlock(input.WindowData() + inStart, n, output.WindowData() + outStart);
    input.SetCursorOffset(inStart + n, false);
    output.SetCursorOffset(outStart + size, true);
    output.Sync();
    return true;
}

bool CLzCodec::Decompress(CByteStream& input, CByteStream& output, size_t maxRawLength) {
    input.UpdateEnd();
    size_t available = static_cast<size_t>(input.GetRemaining());
    if (input.CursorOffset() + available > input.BufferEndOffset()) input.ReserveRead(available);
    const size_t inStart = input.CursorOffset();
    const size_t inEnd = std::max(inStart, std::min(input.DataEndOffset(), input.BufferEndOffset()));
    std::span<const uint8_t> block(input.WindowData() + inStart, inEnd - inStart);

    uint32_t rawLength = 0;
    if (!PeekRawLength(block, rawLength) || rawLength > maxRawLength) return false;
    const size_t room = size_t(rawLength) + kCopySlack;
    if (output.CursorOffset() + room > output.WriteEndOffset()) output.ReserveWrite(room);
    const size_t outStart = output.CursorOffset();
    if (outStart > output.WriteEndOffset() || output.WriteEndOffset() - outStart < rawLength) return false;
    // The input's window may have moved when the output grew only if both are one stream.
    block = std::span<const uint8_t>(input.WindowData() + inStart, inEnd - inStart);

    size_t consumed = 0;
    if (!ExpandBlock(block.data() + 4, block.size() - 4, output.WindowData() + outStart,
                     output.WriteEndOffset() - outStart, rawLength, consumed))
        return false;
    input.SetCursorOffset(inStart + 4 + consumed, false);
    output.SetCursorOffset(outStart + rawLength, true);
    input.Sync();
    output.Sync();
    return true;
}

void CLzCodec::Compress(std::span<const uint8_t> raw, std::vector<uint8_t>& block) {
    size_t start = block.size();
    block.resize(start + MaxCompressedSize(raw.size()));
    size_t size = CompressBlock(raw.data(), raw.size(), block.data() + start);
    block.resize(start + size);
}

bool CLzCodec::Decompress(std::span<const uint8_t> block, std::vector<uint8_t>& raw, size_t maxRawLength,
                          size_t* consumed) {
    uint32_t rawLength = 0;
    if (!PeekRawLength(block, rawLength) || rawLength > maxRawLength) return false;
    size_t start = raw.size();
    raw.resize(start + rawLength + kCopySlack);
    size_t used = 0;
    bool ok = ExpandBlock(block.data() + 4, block.size() - 4, raw.data() + start, rawLength + kCopySlack,
                          rawLength, used);
    raw.resize(ok ? start + rawLength : start);
    if (ok && consumed) *consumed = used + 4;
    return ok;
}
