#include "core/LzCodec.h"

#include <algorithm>
#include <cstring>

namespace {

// Candidates lie less than this many positions back, so no distance exceeds 796.
constexpr uint32_t kSearchLimit = 798;
constexpr uint32_t kMaxMatch = 225;
constexpr uint32_t kNoChain = 1024;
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

// Whole codes that fit in the bits a decoder may look at: the value and the bits
// taken, or 0 bits when the code is longer (then the prefix tables above serve).
struct SWhole {
    uint8_t bits;
    uint16_t value;
};

template <size_t PeekBits, size_t N>
constexpr std::array<SWhole, size_t(1) << PeekBits> MakeWhole(const SPrefix (&table)[N], int skip) {
    std::array<SWhole, size_t(1) << PeekBits> whole{};
    for (uint32_t peek = 0; peek < (1u << PeekBits); ++peek) {
        for (const SPrefix& p : table) {
            int length = PrefixLength(p.bits) - skip;
            uint32_t value = PrefixValue(p.bits) >> skip;
            if ((peek & ((1u << length) - 1)) != value) continue;
            if (length + p.extra <= static_cast<int>(PeekBits))
                whole[peek] = {static_cast<uint8_t>(length + p.extra),
                               static_cast<uint16_t>(p.first + ((peek >> length) & ((1u << p.extra) - 1)))};
            break;
        }
    }
    return whole;
}

// After a match's first bit at least eight more follow; a distance takes at least six.
constexpr auto kLengthWhole = MakeWhole<8>(kLengthCodes, 1);
constexpr auto kDistanceWhole = MakeWhole<6>(kDistanceCodes, 0);

inline void StoreLength(uint8_t* out, uint32_t n) {
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 24);
}

// Control-bit writer: a control byte is reserved at the output position current
// when its first bit is written; a full byte stays pending until the next bit.
// Byte comparison for short runs inside the window (which has room for 8-byte
// reads past any compared run).
constexpr uint32_t kHashBits = 12;
inline uint32_t HashPair(uint32_t pair) {
    return (pair * 2654435761u) >> (32 - kHashBits);
}
inline uint32_t HashTriple(uint32_t triple) {
    return (triple * 2246822519u) >> (32 - kHashBits);
}

inline bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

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
    // Absolute positions start above the window, so empty heads read as far away.
    m_pairHead.fill(0);
    m_tripleHead.fill(0);
    m_pairChain.fill(kNoChain);
    m_tripleChain.fill(kNoChain);
    m_boundaryNext = m_boundaryCount = 0;
    m_absolute = kWindowSize * 2;
    m_lastBoundary = 0;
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

bool CLzCodec::OnChain(uint32_t dist, uint32_t o, uint32_t m) const {
    uint32_t l = dist;
    while (l < o) l += m_chain[(m - l) & (kWindowSize - 1)];
    return l == o;
}

bool CLzCodec::BoundaryPairNear(uint32_t pair, uint64_t absolute) const {
    // Conservative: true when a call boundary within the window holds the pair,
    // or when more boundaries lie in the window than are remembered.
    for (size_t i = 0; i < m_boundaryCount; ++i) {
        const SBoundary& b = m_boundaries[(m_boundaryNext + kBoundaryCount - 1 - i) % kBoundaryCount];
        if (absolute - b.absolute >= kWindowSize) return false;
        if (b.pair == pair) return true;
    }
    return m_boundaryCount == kBoundaryCount;
}

size_t CLzCodec::CompressBlock(const uint8_t* in, size_t n, uint8_t* out) {
    StoreLength(out, static_cast<uint32_t>(n));
    if (n == 0) return 4;
    SBitWriter writer{out + 4};

    uint8_t* window = m_window.data();
    uint32_t* chain = m_chain.data();
    uint32_t* head = m_head.data();
    uint32_t* pairHead = m_pairHead.data();
    uint16_t* pairChain = m_pairChain.data();
    uint32_t* tripleHead = m_tripleHead.data();
    uint16_t* tripleChain = m_tripleChain.data();
    uint8_t* inserted = m_inserted.data();
    constexpr uint32_t kMask = kWindowSize - 1;
    auto push = [window, inserted](uint32_t position, uint8_t c) {
        window[position] = c;
        window[position + kWindowSize] = c;
        inserted[position] = 0;
    };

    uint32_t position = m_position;
    uint32_t last = in[0];
    uint32_t beforeLast = window[position]; // the byte before `last` in the window
    chain[position] = kNoChain;
    // The pair across the call boundary is never entered in a chain; remember it,
    // since only a walk over stale links can reach it.
    m_boundaries[m_boundaryNext] = {m_absolute, window[position] << 8 | last};
    m_boundaryNext = (m_boundaryNext + 1) % kBoundaryCount;
    m_boundaryCount = std::min(m_boundaryCount + 1, kBoundaryCount);
    m_lastBoundary = m_absolute;
    {
        // The triple that ends with the call's first byte.
        const uint32_t t = (position - 1) & kMask;
        const uint32_t abs = static_cast<uint32_t>(m_absolute) - 1;
        const uint32_t ht = HashTriple(uint32_t(window[t]) << 16 | uint32_t(window[position]) << 8 | last);
        const uint32_t e = abs - tripleHead[ht];
        tripleChain[t] = static_cast<uint16_t>(e - 1 < kWindowSize - 1 ? e : kNoChain);
        tripleHead[ht] = abs;
    }
    position = (position + 1) & kMask;
    uint64_t absolute = m_absolute + 1; // of the slot at position
    const uint64_t lastBoundary = m_lastBoundary;
    push(position, in[0]);

    int32_t matchPosition = -1;
    uint32_t matchLength = 0;
    for (size_t k = 1; k < n; ++k) {
        const uint32_t c = in[k];
        const uint32_t m = position;
        const uint32_t h = (last << 2) ^ c;
        const uint32_t g = head[h];
        head[h] = m;
        const uint32_t dist = ((m - g - 1) & kMask) + 1; // 0 stands for 1024
        chain[m] = dist;
        // Our own chains over better hashes of the pair at m and the triple at
        // m - 1; their positions are checked byte by byte when walked.
        const uint32_t pair = last << 8 | c;
        const uint32_t absM = static_cast<uint32_t>(absolute);
        {
            const uint32_t hp = HashPair(pair);
            const uint32_t d = absM - pairHead[hp];
            pairChain[m] = static_cast<uint16_t>(d - 1 < kWindowSize - 1 ? d : kNoChain);
            pairHead[hp] = absM;
            const uint32_t t = (m - 1) & kMask;
            const uint32_t ht = HashTriple(beforeLast << 16 | pair);
            const uint32_t e = absM - 1 - tripleHead[ht];
            tripleChain[t] = static_cast<uint16_t>(e - 1 < kWindowSize - 1 ? e : kNoChain);
            tripleHead[ht] = absM - 1;
        }
        inserted[m] = 1;
        position = (m + 1) & kMask;
        ++absolute;
        push(position, static_cast<uint8_t>(c));

        if (matchPosition < 0) {
            // The walk along the hash chain stops at the most recent entered
            // position with the same two bytes; only a stale link can reach a
            // call boundary's pair, so the plain walk runs only near one.
            uint32_t o = pairChain[m];
            while (o < kSearchLimit) {
                const uint32_t candidate = (m - o) & kMask;
                if (window[candidate] == last && window[candidate + 1] == c && inserted[candidate]) break;
                o += pairChain[candidate];
            }
            if (o < kSearchLimit) {
                matchPosition = static_cast<int32_t>((m - o) & kMask);
                matchLength = 2;
            } else if (absolute - lastBoundary < kWindowSize && BoundaryPairNear(pair, absolute)) {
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
            }
            if (matchPosition < 0) writer.EmitLiteral(static_cast<uint8_t>(last));
        } else if (matchLength >= kMaxMatch) {
            writer.EmitMatch(matchLength, position - matchLength - static_cast<uint32_t>(matchPosition) - 1);
            matchPosition = -1;
        } else if (window[static_cast<uint32_t>(matchPosition) + matchLength] == c) {
            ++matchLength;
        } else {
            // Look for an older copy of the match plus c. The format takes, nearest
            // first, the positions on both the chain of the match's first pair and
            // the chain of its last pair (l) whose bytes compare equal. Every entered
            // position holding the last pair lies on the l chain and, unless a call
            // boundary holding the first pair is near (its pair is never entered, yet
            // a stale link may reach it), every entered one holding the first pair
            // lies on the first chain: the copies are then just the entered positions
            // whose bytes are equal, found along the chain of the triple that ends
            // with c. Near such a boundary the first pair's chain is walked as the
            // format does, with the l chain walked where the last pair was not entered.
            const uint32_t start = (position - matchLength) & kMask;
            const uint32_t mp = static_cast<uint32_t>(matchPosition);
            bool extended = false;
            if (inserted[mp]) {
                const uint32_t first = uint32_t(window[start]) << 8 | window[start + 1];
                if (absolute - lastBoundary >= kWindowSize || !BoundaryPairNear(first, absolute)) {
                    const uint32_t past = (start - mp) & kMask;
                    const uint32_t tail = (m - 1) & kMask;  // the triple ending with c
                    const uint32_t shift = matchLength - 2; // from a candidate's start to its tail
                    uint32_t o = tripleChain[tail];
                    const uint32_t third = window[start + 2];
                    while (o < kSearchLimit) {
                        const uint32_t candidate = (start - o) & kMask;
                        if (o > past && window[candidate + matchLength] == c &&
                            window[candidate + matchLength - 1] == last &&
                            window[candidate] == window[start] &&
                            window[candidate + 1] == window[start + 1] && window[candidate + 2] == third &&
                            inserted[candidate] &&
                            SameBytes(window + candidate + 3, window + start + 3,
                                      matchLength > 4 ? matchLength - 4 : 0) &&
                            (inserted[(m - o) & kMask] || OnChain(dist, o, m))) {
                            matchPosition = static_cast<int32_t>(candidate);
                            ++matchLength;
                            extended = true;
                            break;
                        }
                        o += tripleChain[(candidate + shift) & kMask];
                    }
                } else {
                    for (uint32_t o = chain[mp] + ((start - mp) & kMask); o < kSearchLimit;) {
                        const uint32_t candidate = (start - o) & kMask;
                        if (window[candidate + matchLength] == c && window[candidate] == window[start] &&
                            std::memcmp(window + candidate, window + start, matchLength) == 0) {
                            if (inserted[(m - o) & kMask] || OnChain(dist, o, m)) {
                                matchPosition = static_cast<int32_t>(candidate);
                                ++matchLength;
                                extended = true;
                                break;
                            }
                        }
                        o += chain[candidate];
                    }
                }
            }
            if (!extended) {
                writer.EmitMatch(matchLength, position - matchLength - mp - 1);
                matchPosition = -1;
            }
        }
        beforeLast = last;
        last = c;
    }
    if (matchPosition >= 0) {
        writer.EmitMatch(matchLength, position - matchLength - static_cast<uint32_t>(matchPosition));
    } else {
        writer.EmitLiteral(static_cast<uint8_t>(last));
    }
    writer.EmitPending();
    m_position = position;
    m_absolute = absolute;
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
        // Literal flags left in the control byte are followed by their bytes one
        // after another, so a run of them is one copy.
        uint32_t run = bits ? static_cast<uint32_t>(__builtin_ctz(bits)) : count;
        if (run > 0) {
            run = std::min<uint32_t>(run, count);
            const size_t take = std::min<size_t>(run, rawLength - produced);
            if (static_cast<size_t>(end - p) < take) return false;
            if (end - p >= 8 && produced + 8 <= outCapacity) {
                std::memcpy(out + produced, p, 8); // at most 8 literals share a control byte
            } else {
                std::memcpy(out + produced, p, take);
            }
            p += take;
            produced += take;
            bits >>= run;
            count -= run;
            continue;
        }
        bits >>= 1;
        --count;
        // A match's code bits lie in consecutive control bytes, and at least eight
        // more of them follow its first bit, so reading ahead to eight is safe.
        LZ_NEED(8);
        uint32_t length;
        if (const SWhole& lw = kLengthWhole[bits & 255]; lw.bits) {
            length = lw.value;
            bits >>= lw.bits;
            count -= lw.bits;
        } else {
            const SDecode& lc = kLengthDecoder[bits & 31];
            bits >>= lc.prefixBits;
            count -= lc.prefixBits;
            LZ_NEED(lc.extra);
            length = lc.first + (bits & ((1u << lc.extra) - 1));
            bits >>= lc.extra;
            count -= lc.extra;
        }
        LZ_NEED(6);
        uint32_t distance;
        if (const SWhole& dw = kDistanceWhole[bits & 63]; dw.bits) {
            distance = dw.value;
            bits >>= dw.bits;
            count -= dw.bits;
        } else {
            const SDecode& dc = kDistanceDecoder[bits & 31];
            bits >>= dc.prefixBits;
            count -= dc.prefixBits;
            LZ_NEED(dc.extra);
            distance = (dc.first + (bits & ((1u << dc.extra) - 1))) & (kWindowSize - 1);
            bits >>= dc.extra;
            count -= dc.extra;
        }

        size_t n = std::min<size_t>(length, rawLength - produced);
        const size_t back = size_t(distance) + 1;
        uint8_t* dst = out + produced;
        if (back <= produced) {
            const uint8_t* src = dst - back;
            if (back >= 8 && produced + n + 8 <= outCapacity) {
                std::memcpy(dst, src, 8);
                for (size_t i = 8; i < n; i += 8) std::memcpy(dst + i, src + i, 8);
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

    // Bytes the output already holds after the block's place must stay as they are, so
    // the expander's wide copies get no room beyond the raw length there.
    size_t capacity = output.WriteEndOffset() - outStart;
    if (output.DataEndOffset() > outStart + rawLength) capacity = rawLength;
    size_t consumed = 0;
    if (!ExpandBlock(block.data() + 4, block.size() - 4, output.WindowData() + outStart, capacity, rawLength,
                     consumed))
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
