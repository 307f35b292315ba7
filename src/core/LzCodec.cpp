#include "core/LzCodec.h"

#include <algorithm>
#include <bit>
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

inline void StoreLength(uint8_t* out, uint32_t n) {
    out[0] = static_cast<uint8_t>(n);
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n >> 16);
    out[3] = static_cast<uint8_t>(n >> 24);
}

constexpr uint32_t kHashBits = 12;
inline uint32_t HashPair(uint32_t pair) {
    return (pair * 2654435761u) >> (32 - kHashBits);
}
inline uint32_t HashTriple(uint32_t triple) {
    return (triple * 2246822519u) >> (32 - kHashBits);
}

// Byte comparison for short runs inside the window (which has room for 8-byte
// reads past any compared run).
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

// Expander table over the twelve control bits that follow a match's first bit.
// Every length code fits in them; so does the distance's prefix unless the length
// takes more than seven bits (lengths of 19 and more), and then the entry stays 0.
// Bytes of an entry: the whole code's bits counted with the match's first bit;
// the length - 2; where the distance's extra bits start (low nibble) and their
// count (high nibble); half the distance range's first value modulo 1024 (all even).
constexpr uint32_t kMatchIndexBits = 12;

constexpr std::array<uint32_t, size_t(1) << kMatchIndexBits> MakeMatchTable() {
    std::array<uint32_t, size_t(1) << kMatchIndexBits> table{};
    for (const SPrefix& l : kLengthCodes) {
        const uint32_t prefix =
            static_cast<uint32_t>(PrefixLength(l.bits)) - 1; // the first bit is not indexed
        const uint32_t lengthBits = prefix + static_cast<uint32_t>(l.extra);
        for (uint32_t extra = 0; extra < (1u << l.extra); ++extra) {
            const uint32_t lengthCode = PrefixValue(l.bits) >> 1 | extra << prefix;
            for (const SPrefix& d : kDistanceCodes) {
                const uint32_t dPrefix = static_cast<uint32_t>(PrefixLength(d.bits));
                const uint32_t used = lengthBits + dPrefix;
                if (used > kMatchIndexBits) continue;
                const uint32_t extraAt = 1 + used;
                const uint32_t entry = (extraAt + static_cast<uint32_t>(d.extra)) |
                                       (l.first + extra - 2) << 8 | extraAt << 16 |
                                       static_cast<uint32_t>(d.extra) << 20 |
                                       ((d.first & (CLzCodec::kWindowSize - 1)) >> 1) << 24;
                // Every index that starts with these codes.
                const uint32_t low = lengthCode | PrefixValue(d.bits) << lengthBits;
                for (uint32_t high = 0; high < (1u << (kMatchIndexBits - used)); ++high)
                    table[low | high << used] = entry;
            }
        }
    }
    return table;
}

constexpr auto kMatchTable = MakeMatchTable();

struct SMatch {
    uint32_t bits; // of the code, with the match's first bit
    uint32_t length;
    uint32_t distance;
};

// Code by code, for the entries the table leaves at 0.
[[gnu::noinline]] SMatch DecodeMatchByCodes(uint64_t code) {
    SMatch match{};
    uint32_t at = 0;
    for (const SPrefix& l : kLengthCodes) {
        const int prefix = PrefixLength(l.bits);
        if ((code & ((1u << prefix) - 1)) != PrefixValue(l.bits)) continue;
        match.length = l.first + static_cast<uint32_t>((code >> prefix) & ((1u << l.extra) - 1));
        at = static_cast<uint32_t>(prefix + l.extra);
        break;
    }
    for (const SPrefix& d : kDistanceCodes) {
        const int prefix = PrefixLength(d.bits);
        if (((code >> at) & ((1u << prefix) - 1)) != PrefixValue(d.bits)) continue;
        match.distance = (d.first + static_cast<uint32_t>((code >> (at + prefix)) & ((1u << d.extra) - 1))) &
                         (CLzCodec::kWindowSize - 1);
        match.bits = at + prefix + d.extra;
        break;
    }
    return match; // both code sets are complete, so both loops find their code
}

// Decodes the match whose first bit is bit 0 of `code` (27 bits at most).
inline SMatch DecodeMatch(uint64_t code) {
    const uint32_t entry = kMatchTable[(code >> 1) & ((1u << kMatchIndexBits) - 1)];
    if ((entry & 255) == 0) [[unlikely]]
        return DecodeMatchByCodes(code);
    const uint32_t extra =
        static_cast<uint32_t>(code >> ((entry >> 16) & 15)) & ((1u << ((entry >> 20) & 15)) - 1);
    return {entry & 255, ((entry >> 8) & 255) + 2,
            ((entry >> 24) * 2 + extra) & uint32_t(CLzCodec::kWindowSize - 1)};
}

// Masks and multipliers that repeat the first `back` bytes of 8 over all 8 (index
// 8 keeps them as they are), and how far beyond `back` the next 8 bytes of such a
// match find a whole copy of themselves.
struct SPeriod {
    uint64_t mask;
    uint64_t repeat;
    uint64_t stepExtra;
};

constexpr std::array<SPeriod, 9> MakePeriods() {
    std::array<SPeriod, 9> periods{};
    for (uint32_t back = 1; back <= 8; ++back) {
        SPeriod& period = periods[back];
        period.mask = back == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * back)) - 1;
        for (uint32_t k = 0; k * back < 8; ++k) period.repeat |= uint64_t(1) << (8 * back * k);
        period.stepExtra = back * ((8 + back - 1) / back) - back;
    }
    return periods;
}

constexpr auto kPeriods = MakePeriods();

static_assert(std::endian::native == std::endian::little, "the expander reads control bits in 8-byte loads");

inline uint64_t Load64(const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    return v;
}

inline void Copy8(uint8_t* to, const uint8_t* from) {
    uint64_t v;
    std::memcpy(&v, from, 8);
    std::memcpy(to, &v, 8);
}

// Copies a match of n bytes from `back` bytes behind `to`, where `base` is the
// start of the output and `window` holds the 1024 bytes before it. Bytes at and
// after `limit` are not written.
uint8_t* CopyMatch(uint8_t* to, const uint8_t* base, size_t back, size_t n, const uint8_t* limit,
                   const uint8_t* window) {
    const size_t produced = static_cast<size_t>(to - base);
    size_t i = 0;
    if (back > produced) {
        i = std::min(n, back - produced);
        std::memcpy(to, window + CLzCodec::kWindowSize - (back - produced), i);
    }
    // Copies in 8-byte steps overwrite up to 7 bytes past the match. A period
    // below 8 repeats, so once a multiple of it has been written that serves as
    // the step.
    if (static_cast<size_t>(limit - to) >= n + 8) {
        size_t step = back;
        if (back < 8) {
            step = back * ((8 + back - 1) / back);
            for (; i < std::min(n, step); ++i) to[i] = *(to + i - back);
        }
        for (; i < n; i += 8) Copy8(to + i, to + i - step);
    } else {
        for (; i < n; ++i) to[i] = *(to + i - back);
    }
    return to + n;
}

// Expands the tokens at `in` into `out` (rawLength bytes; `base` is where the output
// starts and `window` holds the 1024 bytes before it; nothing is written at or after
// `limit`). Fails when the block ends before the tokens do.
bool ExpandTokens(const uint8_t* in, size_t inSize, const uint8_t* base, uint8_t* out, size_t rawLength,
                  const uint8_t* limit, const uint8_t* window, size_t& consumed) {
    const uint8_t* p = in; // the byte after the current control byte and the literals taken
    const uint8_t* const end = in + inSize;
    uint8_t* o = out;
    uint8_t* const outEnd = out + rawLength;
    // Control bits not yet used (count of them) from the current control byte. Its
    // literal flags have their bytes at p; a match's code continues in the control
    // bytes that follow it directly.
    uint64_t bits = 0;
    uint32_t count = 0;

    // While 16 input bytes and 24 output bytes remain, a step (a run of literals, then
    // a match or the next control byte) reads and writes within them unchecked.
    constexpr size_t kInMargin = 16, kOutMargin = 24;
    if (inSize >= kInMargin && rawLength >= kOutMargin) {
        const uint8_t* const inStop = end - kInMargin;
        uint8_t* const outStop = outEnd - kOutMargin;
        // `stream` holds the `count` control bits, then the bytes from p on; the
        // first `streamBits` (< 64) of it are known whole, at least a match's 27 at
        // each step. A match that follows a match so decodes without a load, and the
        // bytes for the one after it are merged in meanwhile.
        uint64_t stream = Load64(p); // output is due, so the first control byte is needed
        ++p;
        count = 8;
        uint32_t streamBits = 56;
        while (p <= inStop && o <= outStop) {
            const uint32_t run = static_cast<uint32_t>(__builtin_ctzll(stream | uint64_t(1) << count));
            if (run != 0) {
                // Literal flags up to the next match flag (at most 8): their bytes
                // follow each other.
                Copy8(o, p);
                o += run;
                p += run;
                if (run == count) {
                    stream = Load64(p);
                    ++p;
                    count = 8;
                    streamBits = 56;
                    continue;
                }
                stream = ((stream & ((1u << count) - 1)) >> run) | Load64(p) << (count - run);
                count -= run;
                streamBits = count; // the merge below counts the bytes in
            }
            const SMatch match = DecodeMatch(stream);
            const uint64_t merged = stream | Load64(p + ((streamBits - count) >> 3)) << streamBits;
            const uint32_t mergedBits = count + 8 * ((63 - count) >> 3);
            // Past the control bytes the code reaches into; when it ends on a byte's
            // end, the next control byte is taken as well.
            p += ((match.bits - count) >> 3) + 1;
            count = ((count - match.bits - 1) & 7) + 1;
            stream = merged >> match.bits;
            streamBits = mergedBits - match.bits;

            const size_t back = size_t(match.distance) + 1;
            if (match.length <= 16 && back <= static_cast<size_t>(o - base)) [[likely]] {
                // Two 8-byte copies, each from where the bytes are already final; a
                // period below 8 is spread over the first 8 bytes by multiplication.
                const SPeriod& period = kPeriods[std::min<size_t>(back, 8)];
                const uint64_t first = (Load64(o - back) & period.mask) * period.repeat;
                std::memcpy(o, &first, 8);
                Copy8(o + 8, o + 8 - back - period.stepExtra);
                o += match.length;
            } else {
                o = CopyMatch(o, base, back, std::min<size_t>(match.length, outEnd - o), limit, window);
            }
        }
        bits = stream & ((1u << count) - 1);
        // A control byte with no bit used yet was taken ahead of need; leave it to
        // the checked loop (a long match may have completed the output).
        if (count == 8) {
            --p;
            count = 0;
            bits = 0;
        }
    }

    // The last tokens, with every read checked.
    while (o < outEnd) {
        if (count == 0) {
            if (p == end) return false;
            bits = *p++;
            count = 8;
        }
        const uint32_t run = static_cast<uint32_t>(__builtin_ctzll(bits | uint64_t(1) << count));
        if (run > 0) {
            // Flags past the raw length are dropped with their bytes unread.
            const size_t take = std::min<size_t>(run, outEnd - o);
            if (static_cast<size_t>(end - p) < take) return false;
            std::memcpy(o, p, take);
            o += take;
            p += take;
            bits >>= run;
            count -= run;
            continue;
        }
        const size_t available = std::min<size_t>(4, end - p);
        uint64_t code = bits;
        for (size_t i = 0; i < available; ++i) code |= uint64_t(p[i]) << (count + 8 * i);
        // Bits missing from the block read as zeros; a code that needs them is refused.
        const SMatch match = DecodeMatch(code);
        if (match.bits > count + 8 * available) return false;
        p += ((match.bits - count) >> 3) + 1;
        count = ((count - match.bits - 1) & 7) + 1;
        bits = (code >> match.bits) & ((1u << count) - 1);
        // A code that ends on a byte's end takes no control byte here.
        if (count == 8) {
            --p;
            count = 0;
            bits = 0;
        }
        o = CopyMatch(o, base, size_t(match.distance) + 1, std::min<size_t>(match.length, outEnd - o), limit,
                      window);
    }
    consumed = static_cast<size_t>(p - in);
    return true;
}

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
    if (rawLength > kDirectExpandLength) {
        if (!ExpandTokens(in, inSize, out, out, rawLength, out + outCapacity, m_expandWindow.data(),
                          consumed))
            return false;
        std::memcpy(m_expandWindow.data(), out + rawLength - kWindowSize, kWindowSize);
        return true;
    }
    // Smaller blocks expand behind a copy of the window, so that no match needs to
    // look at where its source lies, and with room for the wide copies.
    const size_t need = kWindowSize + rawLength + kCopySlack;
    if (m_expandBuffer.size() < need) m_expandBuffer.resize(need);
    uint8_t* buffer = m_expandBuffer.data();
    std::memcpy(buffer, m_expandWindow.data(), kWindowSize);
    if (!ExpandTokens(in, inSize, buffer, buffer + kWindowSize, rawLength, buffer + need,
                      m_expandWindow.data(), consumed))
        return false;
    if (rawLength) std::memcpy(out, buffer + kWindowSize, rawLength);
    std::memcpy(m_expandWindow.data(), buffer + rawLength, kWindowSize);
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
