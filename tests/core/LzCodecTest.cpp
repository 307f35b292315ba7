/*
 * Tests the LZ codec for exact output, for round trips through codecs that keep their window
 * between messages, and for refusing bad blocks. Three independent models support this:
 * ParseTokens lists a block's tokens, CReferenceCompressor predicts the compressor's bytes, and
 * CReferenceExpander predicts the expander's bytes, consumed size and refusals. CTokenWriter
 * builds blocks the compressor would not produce. A block is a four-byte little-endian raw length
 * followed by control bytes, read from the lowest bit, with literal bytes placed between them.
 * Since later blocks may refer to earlier data, blocks must be expanded in the order they were
 * compressed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/LzCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain reader of the block format, written from the code tables, that lists
// the tokens of a block (length 1 stands for a literal).
struct SToken {
    uint32_t length;
    // Counted from zero: 0 means the byte just before, so a match copies from distance + 1 bytes
    // back.
    uint32_t distance;
};

struct SParsed {
    // Set just when the token lengths add up to the stored raw length exactly. The tokens gathered
    // before a failure remain in the list.
    bool ok = false;
    std::vector<SToken> tokens;
};

// The format's code tables: prefixes in stream order, first values, extra bits.
const char* const lengthCodes[] = {"100",  "11000", "101",    "11100", "11110",
                                   "1101", "11001", "111110", "11101", "111111"};
// One index selects the prefix, the first value and the extra bit count. Row 5, for instance, has
// 2 extra bits and covers 7 to 10, and the last row reaches 99 + 127 = 226.
const uint32_t lengthFirst[] = {2, 3, 4, 5, 6, 7, 11, 19, 35, 99};
const int lengthExtra[] = {0, 0, 0, 0, 0, 2, 3, 4, 6, 7};
const char* const distanceCodes[] = {"00111", "0001", "0010", "0000", "00110", "010", "011", "11", "10"};
// The ranges join without gaps, from 0 up to 1378 + 4095 = 5473. That is more than the 1024-byte
// window, so the largest codes wrap round in it.
const uint32_t distanceFirst[] = {0, 2, 6, 10, 18, 34, 98, 354, 1378};
const int distanceExtra[] = {1, 2, 2, 3, 4, 6, 8, 10, 12};

// Follows the token boundaries without expanding anything, so it needs no window and can read a
// block from the middle of a conversation.
SParsed ParseTokens(const Bytes& block) {
    SParsed parsed;
    if (block.size() < 4) return parsed;
    uint32_t raw = block[0] | block[1] << 8 | block[2] << 16 | uint32_t(block[3]) << 24;
    size_t p = 4;
    int control = 0, left = 0;
    bool bad = false;
    // A new control byte is fetched at the current read position just when a bit is needed.
    // Literal bytes share that position, so an earlier fetch would take a literal for a control
    // byte.
    auto bit = [&]() {
        if (left == 0) {
            if (p >= block.size()) {
                bad = true;
                return 0;
            }
            control = block[p++];
            left = 8;
        }
        int b = control & 1;
        control >>= 1;
        --left;
        return b;
    };
    // Extra bits arrive lowest first: the bits 0, 1, 1 give 6.
    auto number = [&](int k) {
        uint32_t v = 0;
        for (int i = 0; i < k; ++i) v |= uint32_t(bit()) << i;
        return v;
    };
    // No code is the start of another, so the first match is the right one, and six bits are the
    // longest prefix. When the input ends, bit() delivers zeros that may still complete a code, so
    // callers must look at bad and not just at the index.
    auto prefix = [&](const char* const* codes, size_t count) -> int {
        std::string seen;
        for (int i = 0; i < 6 && !bad; ++i) {
            seen += bit() ? '1' : '0';
            for (size_t c = 0; c < count; ++c)
                if (seen == codes[c]) return static_cast<int>(c);
        }
        bad = true;
        return -1;
    };
    uint32_t produced = 0;
    while (produced < raw && !bad) {
        if (left == 0 && p >= block.size()) return parsed;
        // Peek the first bit: literal or match.
        if (left == 0) {
            control = block[p++];
            left = 8;
        }
        // The flag is only looked at here. For a match it is also the first character of the
        // length prefix, so prefix() has to read it again; a literal drops it with bit().
        if ((control & 1) == 0) {
            bit();
            if (p >= block.size()) return parsed;
            ++p;
            parsed.tokens.push_back({1, 0});
            ++produced;
            continue;
        }
        int l = prefix(lengthCodes, std::size(lengthCodes));
        if (bad) return parsed;
        uint32_t length = lengthFirst[l] + number(lengthExtra[l]);
        int d = prefix(distanceCodes, std::size(distanceCodes));
        if (bad) return parsed;
        uint32_t distance = distanceFirst[d] + number(distanceExtra[d]);
        parsed.tokens.push_back({length, distance});
        produced += length;
    }
    // A match that runs past the raw length makes the sum too large and the block not ok, while
    // the expanders in this document clip such a match.
    parsed.ok = !bad && produced == raw;
    return parsed;
}

// A literal rendering of the compressor's steps (both chains walked together,
// indexes wrapped by hand, bits written one call per code), to hold the codec's
// faster search to the same output.
class CReferenceCompressor {
public:
    // 1024 lies beyond the search limit of 798, so a link of this value ends a walk. The table
    // holds distances to the previous entry, not positions.
    CReferenceCompressor() {
        for (auto& c : m_chain) c = 1024;
    }

    // Keeps the window, chains and position from one call to the next, so a message can match into
    // earlier ones. The output depends on the whole call history and not just on the input.
    Bytes Compress(const Bytes& in) {
        Bytes out = {static_cast<uint8_t>(in.size()), static_cast<uint8_t>(in.size() >> 8),
                     static_cast<uint8_t>(in.size() >> 16), static_cast<uint8_t>(in.size() >> 24)};
        // An empty message is its header alone and leaves the window untouched.
        if (in.empty()) return out;
        m_out = &out;
        m_count = 0;
        uint32_t last = in[0];
        // The last byte of the previous message never got a pair with its successor, so its slot
        // would hold a link from an older lap. This ends the chain there.
        m_chain[m_position] = 1024;
        // m_position is the index of the newest byte, so it moves before the store. The very first
        // byte therefore lands in slot 1 and slot 0 keeps its zero.
        m_position = (m_position + 1) % 1024;
        m_window[m_position] = in[0];
        int matchPosition = -1;
        uint32_t length = 0;
        for (size_t k = 1; k < in.size(); ++k) {
            uint32_t c = in[k];
            uint32_t m = m_position;
            // Maps a pair of bytes to 0..1023. Different pairs can share a value: (0, 4) and (1,
            // 0) both give 4, so a candidate's bytes still have to be compared.
            uint32_t h = (last * 4) ^ c;
            uint32_t g = m_head[h];
            m_head[h] = m;
            uint32_t dist = (m + 1024 - g) % 1024;
            // The same slot again means a full lap of the ring and not distance zero. A zero link
            // would also keep the search loops from advancing.
            if (dist == 0) dist = 1024;
            m_chain[m] = dist;
            m_position = (m + 1) % 1024;
            m_window[m_position] = static_cast<uint8_t>(c);
            if (matchPosition < 0) {
                // With no match running, looks for the nearest earlier copy of the pair (last, c).
                // l is the total distance walked back, and it stays below 798.
                for (uint32_t l = dist; l < 798; l += m_chain[(m + 1024 * 2 - l) % 1024]) {
                    uint32_t i = (m + 1024 * 2 - l) % 1024;
                    if (m_window[i] == last && m_window[(i + 1) % 1024] == c) {
                        matchPosition = static_cast<int>(i);
                        length = 2;
                        break;
                    }
                }
                // last is written one step late, because whether it starts a match is known only
                // once its successor has been seen.
                if (matchPosition < 0) Literal(last);
            } else if (length >= 225) {
                // The length cap is reached and c is not part of the match. The match starts
                // length bytes before c, and the final -1 turns the real distance into the code
                // that counts from zero. c then becomes the possible start of the next token.
                Match(length, (m_position + 1024 * 2 - length - matchPosition - 1) % 1024);
                matchPosition = -1;
            } else if (m_window[(matchPosition + length) % 1024] == c) {
                ++length;
            } else {
                // The running match cannot take c. Before giving it up, look further back for a
                // place that holds all length + 1 bytes, counted from start up to c.
                uint32_t start = (m_position + 1024 - length) % 1024;
                // o is the distance from start to an older copy of the match's first pair, and l
                // the distance from m to an older copy of its last pair. One place can hold the
                // longer string just when the two are equal, so both chains are walked until they
                // meet.
                uint32_t o = m_chain[matchPosition] + (start + 1024 - matchPosition) % 1024;
                uint32_t l = dist;
                bool found = false;
                while (o < 798) {
                    while (o > l) l += m_chain[(m + 1024 * 4 - l) % 1024];
                    if (o < l) {
                        o += m_chain[(start + 1024 * 4 - o) % 1024];
                    } else {
                        uint32_t candidate = (start + 1024 * 4 - o) % 1024;
                        bool same = true;
                        // Equal distances prove no more than equal hashes at both ends, so all
                        // length + 1 bytes are compared.
                        for (uint32_t j = 0; j <= length && same; ++j)
                            same = m_window[(candidate + j) % 1024] == m_window[(start + j) % 1024];
                        if (same) {
                            matchPosition = static_cast<int>(candidate);
                            ++length;
                            found = true;
                            break;
                        }
                        // Both links must be followed after a failed comparison. Otherwise the
                        // distances would stay equal and the same candidate would come up again.
                        o += m_chain[candidate];
                        l += m_chain[(m + 1024 * 4 - l) % 1024];
                    }
                }
                if (!found) {
                    Match(length, (m_position + 1024 * 2 - length - matchPosition - 1) % 1024);
                    matchPosition = -1;
                }
            }
            last = c;
        }
        if (matchPosition >= 0) {
            // Here the newest byte belongs to the match, unlike in the two calls above where c
            // stood behind it. The start is therefore one byte later and the -1 disappears.
            Match(length, (m_position + 1024 * 2 - length - matchPosition) % 1024);
        } else {
            Literal(last);
        }
        // Stores the bits still pending. A control byte that is exactly full is also still pending
        // at this point.
        if (m_count > 0) out[m_control] = static_cast<uint8_t>(m_bits);
        return out;
    }

private:
    // The prefix is written so that its first character becomes the lowest bit, and the extra bits
    // follow above it. Length 10 is 1101 with extra 3: 11 + (3 << 4) = 59 in 6 bits.
    void Put(const char* prefix, uint32_t extra, int width) {
        uint32_t value = 0;
        int k = 0;
        for (; prefix[k]; ++k)
            if (prefix[k] == '1') value |= 1u << k;
        value |= extra << k;
        Bits(value, k + width);
    }
    void Bits(uint32_t value, int k) {
        if (m_count == 0) {
            m_control = m_out->size();
            m_out->push_back(0);
            m_bits = value;
            m_count = k;
        } else {
            m_bits |= uint64_t(value) << m_count;
            m_count += k;
        }
        // The comparison is > 8 and not >= 8: a full byte waits until another bit arrives, so the
        // next control byte is reserved behind the literals written in the meantime.
        while (m_count > 8) {
            (*m_out)[m_control] = static_cast<uint8_t>(m_bits);
            m_bits >>= 8;
            m_count -= 8;
            m_control = m_out->size();
            m_out->push_back(0);
        }
    }
    void Literal(uint32_t byte) {
        // The flag goes first, since it may reserve a new control byte, and that byte has to stand
        // before the literal in the block.
        Bits(0, 1);
        m_out->push_back(static_cast<uint8_t>(byte));
    }
    // Spells the codes out by hand instead of using the tables above, so a mistake in a table is
    // not repeated here. Lengths are 2 to 225 and d is the distance code counted from zero.
    void Match(uint32_t length, uint32_t d) {
        if (length == 2)
            Put("100", 0, 0);
        else if (length == 3)
            Put("11000", 0, 0);
        else if (length == 4)
            Put("101", 0, 0);
        else if (length == 5)
            Put("11100", 0, 0);
        else if (length == 6)
            Put("11110", 0, 0);
        else if (length <= 10)
            Put("1101", length - 7, 2);
        else if (length <= 18)
            Put("11001", length - 11, 3);
        else if (length <= 34)
            Put("111110", length - 19, 4);
        else if (length <= 98)
            Put("11101", length - 35, 6);
        else
            Put("111111", length - 99, 7);
        // The tenfold wider last range, prefix 10, is absent because the search limit keeps d at
        // 796 or less.
        if (d <= 1)
            Put("00111", d, 1);
        else if (d <= 5)
            Put("0001", d - 2, 2);
        else if (d <= 9)
            Put("0010", d - 6, 2);
        else if (d <= 17)
            Put("0000", d - 10, 3);
        else if (d <= 33)
            Put("00110", d - 18, 4);
        else if (d <= 97)
            Put("010", d - 34, 6);
        else if (d <= 353)
            Put("011", d - 98, 8);
        else
            Put("11", d - 354, 10);
    }

    uint8_t m_window[1024] = {};
    uint32_t m_chain[1024];
    // Holds the latest position for each pair hash. The initial zeros point at slot 0, which a
    // fresh codec can really match, since the window starts out zeroed.
    uint32_t m_head[1024] = {};
    uint32_t m_position = 0;
    Bytes* m_out = nullptr;
    // Kept as an index and not a pointer, because the output vector moves when it grows.
    size_t m_control = 0;
    uint64_t m_bits = 0;
    int m_count = 0;
};

// A plain reader that expands bit by bit through its own ring window, to hold the
// codec's expander to the same bytes, block sizes and refusals.
class CReferenceExpander {
public:
    // Expands the block at the start of `input` (which may hold more after it).
    bool Expand(const Bytes& input, size_t maxRawLength, Bytes& out, size_t& consumed) {
        if (input.size() < 4) return false;
        const uint32_t raw = input[0] | input[1] << 8 | input[2] << 16 | uint32_t(input[3]) << 24;
        // The limit is tested before any token is read, so a huge stored length costs nothing.
        if (raw > maxRawLength) return false;
        size_t p = 4;
        uint32_t control = 0;
        int left = 0;
        bool bad = false;
        auto bit = [&]() -> uint32_t {
            if (left == 0) {
                if (p >= input.size()) {
                    bad = true;
                    return 0;
                }
                control = input[p++];
                left = 8;
            }
            uint32_t b = control & 1;
            control >>= 1;
            --left;
            return b;
        };
        // A prefix (after the bits already `seen`) and its extra bits.
        auto code = [&](std::string seen, const char* const* prefixes, size_t count, const uint32_t* first,
                        const int* extra) -> uint32_t {
            // Compares before it reads: a length arrives with its flag bit already taken, a
            // distance with nothing. The prefixes cover every bit pattern, so a code can fail just
            // because the input ends.
            while (!bad) {
                for (size_t c = 0; c < count; ++c) {
                    if (seen != prefixes[c]) continue;
                    uint32_t value = 0;
                    for (int i = 0; i < extra[c]; ++i) value |= bit() << i;
                    return first[c] + value;
                }
                if (seen.size() >= 6) break;
                seen += bit() ? '1' : '0';
            }
            bad = true;
            return 0;
        };
        // Work goes on in copies. A refused block returns early and leaves the members, out and
        // consumed as they were, which is the behaviour asked of the codec.
        std::array<uint8_t, 1024> window = m_window;
        uint32_t position = m_position;
        Bytes result;
        auto put = [&](uint8_t byte) {
            result.push_back(byte);
            // position grows without being reset and is masked on use. Its wrap at 2^32 does no
            // harm, as that is a multiple of 1024.
            window[position++ & 1023] = byte;
        };
        while (result.size() < raw) {
            if (bit() == 0) {
                // At the end of the input bit() returns 0, which looks like a literal flag, so bad
                // has to be checked before a byte is taken.
                if (bad || p >= input.size()) return false;
                put(input[p++]);
                continue;
            }
            // The first bit of every length prefix is the match bit just read.
            const uint32_t length = code("1", lengthCodes, std::size(lengthCodes), lengthFirst, lengthExtra);
            // Codes beyond the window wrap round: 5473 & 1023 is 353, which copies from 354 bytes
            // back.
            const uint32_t distance =
                code("", distanceCodes, std::size(distanceCodes), distanceFirst, distanceExtra) & 1023;
            if (bad) return false;
            // A match crossing the raw length is clipped and the block still accepted. The source
            // index is worked out anew for each byte, so a match may read bytes it has just
            // written; distance 0 repeats the last byte.
            for (uint32_t i = 0; i < length && result.size() < raw; ++i)
                put(window[(position - distance - 1) & 1023]);
        }
        m_window = window;
        m_position = position;
        out = std::move(result);
        // A control byte counts as consumed once it is fetched, even if some of its bits are left
        // over.
        consumed = p;
        return true;
    }

private:
    std::array<uint8_t, 1024> m_window{};
    // Starts at 0 while the compressor puts its first byte in slot 1. That makes no difference,
    // since matches are stored as distances and both windows begin with zeros.
    uint32_t m_position = 0;
};

// Writes tokens straight in the format, any length 2..226 and distance code 0..5473
// (the compressor never writes lengths above 225 or distances above 796).
class CTokenWriter {
public:
    void Literal(uint8_t byte) {
        Bits(0, 1);
        m_out.push_back(byte);
        ++m_raw;
    }
    void Match(uint32_t length, uint32_t distance) {
        Code(lengthCodes, lengthFirst, lengthExtra, std::size(lengthCodes), length);
        Code(distanceCodes, distanceFirst, distanceExtra, std::size(distanceCodes), distance);
        // The sum can go past any intended size, so callers take the true raw length from
        // RawLength afterwards.
        m_raw += length;
    }
    uint32_t RawLength() const { return m_raw; }
    // The block with the given raw length in front.
    Bytes Finish(uint32_t rawLength) {
        // The pending bits are flushed here, so no token may be added once the block is finished.
        // The length is a parameter so that a caller can store one that does not fit the tokens.
        if (m_count > 0) m_out[m_control] = static_cast<uint8_t>(m_bits);
        m_count = 0;
        Bytes block = {static_cast<uint8_t>(rawLength), static_cast<uint8_t>(rawLength >> 8),
                       static_cast<uint8_t>(rawLength >> 16), static_cast<uint8_t>(rawLength >> 24)};
        block.insert(block.end(), m_out.begin(), m_out.end());
        return block;
    }

private:
    void Code(const char* const* prefixes, const uint32_t* first, const int* extra, size_t count,
              uint32_t value) {
        size_t c = 0;
        // Picks the row with the largest first value not above the wanted one. Length 20 takes the
        // row starting at 19 and writes 31 | (1 << 6) = 95 in 10 bits.
        for (size_t i = 0; i < count; ++i)
            if (first[i] <= value && first[i] >= first[c]) c = i;
        uint32_t bits = 0;
        int k = 0;
        for (; prefixes[c][k]; ++k)
            if (prefixes[c][k] == '1') bits |= 1u << k;
        Bits(bits | (value - first[c]) << k, k + extra[c]);
    }
    // A control byte is reserved where its first bit is written; a full one stays
    // pending until the next bit.
    void Bits(uint32_t value, int k) {
        if (m_count == 0) {
            m_control = m_out.size();
            m_out.push_back(0);
            m_bits = value;
            m_count = k;
        } else {
            m_bits |= uint64_t(value) << m_count;
            m_count += k;
        }
        while (m_count > 8) {
            m_out[m_control] = static_cast<uint8_t>(m_bits);
            m_bits >>= 8;
            m_count -= 8;
            m_control = m_out.size();
            m_out.push_back(0);
        }
    }

    Bytes m_out;
    size_t m_control = 0;
    // At most 8 bits wait here when a code of up to 14 bits is added, so 64 bits leave ample room.
    uint64_t m_bits = 0;
    int m_count = 0;
    uint32_t m_raw = 0;
};

// Takes the codec by reference because its window carries over: compressing the same bytes twice
// usually gives two different blocks.
Bytes Compress(CLzCodec& codec, const Bytes& raw) {
    Bytes block;
    codec.Compress(raw, block);
    return block;
}

Bytes RandomMessage(std::mt19937& rng, size_t size) {
    // Protocol-like: runs of small values, repeated fields and some noise.
    Bytes message(size);
    int kind = static_cast<int>(rng() % 4);
    for (size_t i = 0; i < size; ++i) {
        switch (kind) {
        case 0:
            message[i] = static_cast<uint8_t>(rng());
            break;
        case 1:
            // The text has 22 characters, so the index reaches the last space but not the
            // terminating zero.
            message[i] = static_cast<uint8_t>("unit hero move attack "[rng() % 22]);
            break;
        case 2:
            message[i] = rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(i % 7);
            break;
        default:
            // After 64 bytes of noise, seven bytes in eight are copied from 62 to 64 positions
            // back, which gives many short matches at nearby distances.
            message[i] = i >= 64 && rng() % 8 ? message[i - 64 + rng() % 3] : static_cast<uint8_t>(rng());
            break;
        }
    }
    return message;
}

} // namespace

TEST(LzCodecFormat, ElevenEqualBytes) {
    CLzCodec codec;
    // One literal flag, then length 10 as 1101 with extra 11, then distance 0 as 00111 with extra
    // 0. Packed from the lowest bit, the first eight bits give 0x76, the literal 0x41 follows, and
    // the remaining five give 0x0E.
    EXPECT_EQ(Compress(codec, Bytes(11, 0x41)), (Bytes{0x0B, 0x00, 0x00, 0x00, 0x76, 0x41, 0x0E}));
}

TEST(LzCodecFormat, SameOutputAsTheLiteralSteps) {
    std::mt19937 rng(31);
    for (int round = 0; round < 5; ++round) {
        // Both compressors live for a whole round, so a single step of difference in their windows
        // would spoil later messages too.
        CLzCodec codec;
        CReferenceCompressor reference;
        for (int i = 0; i < 300; ++i) {
            // Every fiftieth message is far longer than the 1024-byte window, so the ring wraps
            // many times within one call. Round 0 stays below 64 bytes.
            size_t size = i % 50 == 0 ? 20000 : rng() % (round == 0 ? 64 : 4097);
            Bytes raw = RandomMessage(rng, size);
            if (round == 1) { // tiny messages over two symbols: many call boundaries in the window
                raw.resize(rng() % 9);
                for (auto& b : raw) b = static_cast<uint8_t>(rng() % 2);
            }
            ASSERT_EQ(Compress(codec, raw), reference.Compress(raw)) << "round " << round << " message " << i;
        }
    }
}

TEST(LzCodecFormat, EmptyInput) {
    CLzCodec codec;
    Bytes block = Compress(codec, {});
    EXPECT_EQ(block, (Bytes{0, 0, 0, 0}));
    CLzCodec expander;
    Bytes raw;
    size_t used = 0;
    EXPECT_TRUE(expander.Decompress(block, raw, 100, &used));
    EXPECT_TRUE(raw.empty());
    // The header alone is consumed, which keeps a following block in step.
    EXPECT_EQ(used, 4u);
}

TEST(LzCodecFormat, FullControlByteIsFollowedByItsLiteral) {
    // Nine literals: the eighth flag fills the first control byte; the ninth
    // flag's control byte comes after the eighth literal.
    CLzCodec codec;
    Bytes raw = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i'};
    EXPECT_EQ(Compress(codec, raw), (Bytes{9, 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0, 'i'}));
}

TEST(LzCodecFormat, MatchesAreCappedAt225) {
    CLzCodec codec;
    Bytes raw(600, 0x33);
    Bytes block = Compress(codec, raw);
    SParsed parsed = ParseTokens(block);
    ASSERT_TRUE(parsed.ok);
    uint32_t longest = 0;
    for (const SToken& t : parsed.tokens) longest = std::max(longest, t.length);
    // The first byte is a literal, as nothing equal stands before it. The other 599 become matches
    // of 225, 225 and 149, all with distance code 0.
    EXPECT_EQ(longest, 225u);
    CLzCodec expander;
    Bytes back;
    ASSERT_TRUE(expander.Decompress(block, back, raw.size()));
    EXPECT_EQ(back, raw);
}

TEST(LzCodecFormat, DistancesStayWithinTheSearchRange) {
    std::mt19937 rng(7);
    CLzCodec codec;
    uint32_t farthest = 0;
    uint32_t longest = 0;
    for (int i = 0; i < 200; ++i) {
        Bytes raw = RandomMessage(rng, rng() % 4096);
        SParsed parsed = ParseTokens(Compress(codec, raw));
        ASSERT_TRUE(parsed.ok);
        for (const SToken& t : parsed.tokens) {
            if (t.length < 2) continue;
            farthest = std::max(farthest, t.distance);
            longest = std::max(longest, t.length);
        }
    }
    // The search walks back less than 798 bytes and the code is one less than the distance, so 797
    // - 1 = 796 is the largest. The next check makes sure that far matches really occurred.
    EXPECT_LE(farthest, 796u);
    EXPECT_GT(farthest, 400u);
    EXPECT_LE(longest, 225u);
}

TEST(LzCodecFormat, FreshCodecMayMatchTheZeroBeforeTheData) {
    CLzCodec codec;
    Bytes raw = {0, 0, 0, 0};
    Bytes block = Compress(codec, raw);
    SParsed parsed = ParseTokens(block);
    ASSERT_TRUE(parsed.ok);
    ASSERT_FALSE(parsed.tokens.empty());
    EXPECT_EQ(parsed.tokens[0].length, 4u); // the whole input is one match into the window's zero
    CLzCodec expander;
    Bytes back;
    ASSERT_TRUE(expander.Decompress(block, back, 4));
    EXPECT_EQ(back, raw);
}

TEST(LzCodecStream, TwoMessagesNeedOneCodecInOrder) {
    CLzCodec compressor;
    Bytes first(300), second;
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 37 % 251);
    // Within the first message values repeat only after 251 bytes, so it is mostly literals. The
    // second finds its whole text 300 bytes back.
    second = first; // fully described by the first message's window
    Bytes blockA = Compress(compressor, first);
    Bytes blockB = Compress(compressor, second);
    EXPECT_LT(blockB.size(), blockA.size() / 4);

    CLzCodec expander;
    Bytes a, b;
    ASSERT_TRUE(expander.Decompress(blockA, a, 4096));
    ASSERT_TRUE(expander.Decompress(blockB, b, 4096));
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);

    CLzCodec fresh;
    Bytes alone;
    // A codec without the first message still accepts the block, because lengths and codes do not
    // depend on the window. The bytes are wrong, so a lost or reordered block is not noticed by
    // the return value.
    ASSERT_TRUE(fresh.Decompress(blockB, alone, 4096));
    EXPECT_NE(alone, second);
}

TEST(LzCodecStream, ThousandMessagesThroughPersistentCodecs) {
    std::mt19937 rng(12345);
    CLzCodec compressor, expander;
    CMemoryByteStream wire, output;
    for (int i = 0; i < 1000; ++i) {
        Bytes raw = RandomMessage(rng, rng() % 4097);
        CNullByteStream input(raw);
        wire.Clear();
        ASSERT_TRUE(compressor.Compress(input, wire));
        ASSERT_LE(wire.GetLength(), CLzCodec::MaxCompressedSize(raw.size()));
        // Compressing leaves the position at the end, so the stream is rewound before it is read.
        wire.SetPosition(0);
        output.Clear();
        ASSERT_TRUE(expander.Decompress(wire, output, 4096)) << i;
        // The block has to be consumed to its last byte, or the next one in a shared stream would
        // start at the wrong place.
        EXPECT_EQ(wire.GetPosition(), wire.GetLength());
        auto data = output.GetData();
        ASSERT_EQ(Bytes(data.begin(), data.end()), raw) << i;
    }
}

TEST(LzCodecStream, BlocksFollowOneAnotherInAStream) {
    CLzCodec compressor, expander;
    CMemoryByteStream wire;
    // Nothing but the block's own raw length separates the messages. The empty one in the middle
    // checks that its bare header is stepped over.
    std::vector<Bytes> messages = {Bytes(50, 'x'), Bytes{'a', 'b', 'c'}, {}, Bytes(700, 'y')};
    for (const Bytes& m : messages) {
        CNullByteStream input(m);
        ASSERT_TRUE(compressor.Compress(input, wire));
    }
    wire.SetPosition(0);
    for (const Bytes& m : messages) {
        CMemoryByteStream out;
        ASSERT_TRUE(expander.Decompress(wire, out, 1000));
        auto data = out.GetData();
        EXPECT_EQ(Bytes(data.begin(), data.end()), m);
    }
    EXPECT_EQ(wire.GetRemaining(), 0u);
}

TEST(LzCodecReject, TruncatedBlocks) {
    std::mt19937 rng(3);
    CLzCodec compressor;
    Bytes raw = RandomMessage(rng, 2000);
    Bytes block = Compress(compressor, raw);
    // Starts at 0, so cuts inside the four-byte header are tried as well. Each cut gets a new
    // expander, so no result depends on the one before.
    for (size_t cut = 0; cut < block.size(); ++cut) {
        CLzCodec expander;
        Bytes out;
        EXPECT_FALSE(expander.Decompress(Bytes(block.begin(), block.begin() + cut), out, 1 << 20)) << cut;
        EXPECT_TRUE(out.empty());
    }
}

TEST(LzCodecReject, RawLengthAboveTheLimitOrBeyondTheData) {
    CLzCodec compressor;
    Bytes block = Compress(compressor, Bytes(100, 'k'));
    CLzCodec expander;
    Bytes out;
    EXPECT_FALSE(expander.Decompress(block, out, 99));
    // The same expander takes the block once the limit equals its raw length, so the refusal above
    // changed nothing in it.
    EXPECT_TRUE(expander.Decompress(block, out, 100));

    // A raw length the tokens cannot reach: the block runs out first.
    Bytes lying = {0xFF, 0xFF, 0x00, 0x00, 0x00, 'a'};
    CMemoryByteStream input, output;
    input.Write(lying.data(), lying.size());
    input.SetPosition(0);
    EXPECT_FALSE(expander.Decompress(input, output, 1 << 20));
    // A refused stream call puts the input back to the start of the block and adds nothing to the
    // output.
    EXPECT_EQ(input.GetPosition(), 0u);
    EXPECT_EQ(output.GetLength(), 0u);
}

TEST(LzCodecReject, FailedBlockLeavesTheCodecUnchanged) {
    CLzCodec compressor, expander;
    Bytes first(400, 'q'), second(400, 'q');
    first[10] = 'r';
    Bytes blockA = Compress(compressor, first);
    Bytes blockB = Compress(compressor, second);
    Bytes out;
    ASSERT_TRUE(expander.Decompress(blockA, out, 1000));
    // With the last byte gone most of the block expands before the failure shows. The full block
    // then succeeds just if those bytes did not stay in the window.
    Bytes broken(blockB.begin(), blockB.end() - 1);
    out.clear();
    EXPECT_FALSE(expander.Decompress(broken, out, 1000));
    ASSERT_TRUE(expander.Decompress(blockB, out, 1000));
    EXPECT_EQ(out, second);
}

TEST(LzCodecReject, CorruptBlocksNeverOverrun) {
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i) {
        Bytes block(4 + rng() % 64);
        for (auto& b : block) b = static_cast<uint8_t>(rng());
        // The caller's limit of 65536 is thereby out of play, so refusals come from the tokens
        // themselves.
        block[2] = block[3] = 0; // raw length below 65536
        CLzCodec expander;
        Bytes out;
        size_t used = 0;
        if (expander.Decompress(block, out, 1 << 16, &used)) {
            EXPECT_EQ(out.size(), size_t(block[0] | block[1] << 8));
            EXPECT_LE(used, block.size());
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
}

TEST(LzCodecReject, OutputViewTooSmall) {
    CLzCodec compressor;
    Bytes raw(64, 'm');
    Bytes small(8);
    CNullByteStream input(raw);
    CNullByteStream output(std::span<uint8_t>(small), 0);
    EXPECT_FALSE(compressor.Compress(input, output));
    // The failure must show on the output stream as well as in the return value.
    EXPECT_TRUE(output.HasFailed());
}

TEST(LzCodecStream, ExpandingIntoTheMiddleOfHeldBytesLeavesTheRestAlone) {
    // A short literal block expanded at the start of a view that already holds 16 bytes:
    // only the block's own bytes change.
    for (const Bytes& raw : {Bytes{'A'}, Bytes{'a', 'b', 'c'}, Bytes(11, 'A')}) {
        CLzCodec compressor, expander;
        Bytes block;
        compressor.Compress(raw, block);
        // More of the wire follows the block, as when messages arrive back to back.
        block.insert(block.end(), 32, 0x5A);
        CNullByteStream input(block);
        Bytes held(16, 0xEE);
        CNullByteStream output(std::span<uint8_t>(held), held.size());
        // The view reports 16 bytes held with its position at their end, so it is moved to the
        // front to make the block overwrite them.
        output.SetPosition(0);
        ASSERT_TRUE(expander.Decompress(input, output, 64));
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ(held[i], i < raw.size() ? raw[i] : 0xEE) << "byte " << i << " of " << raw.size();
    }
}

TEST(LzCodecExpand, AgreesWithThePlainReader) {
    // Token streams of several shapes, written straight in the format, through one
    // persistent codec per shape. Each block is also offered with its raw length
    // lowered or raised, cut short, with bits flipped, and over the caller's limit;
    // half the offers have more bytes behind them, as on a connection. Expander and
    // plain reader must agree on every refusal, byte and block size, and bytes an
    // output view holds after the block must stay.
    struct SShape {
        const char* name;
        uint32_t literalPercent;
        uint32_t maxLength; // matches take 2..maxLength
        uint32_t distances; // distance codes 0..distances - 1
        size_t rawLength;   // per block, about
        int blocks;
    };
    // Literals have the upper hand in some shapes and matches in others. Short distances make
    // copies overlap their own output, 5474 codes reach past the window, and the large blocks of
    // about 40000 bytes exceed it many times over.
    const SShape shapes[] = {
        {"mostly literals", 85, 18, 1024, 3000, 24},
        {"mostly matches", 10, 18, 1024, 3000, 24},
        {"short periods", 25, 40, 8, 3000, 24},
        {"long matches", 15, 226, 1024, 3000, 24},
        {"distance codes past the window", 30, 226, 5474, 3000, 24},
        {"expanded in place", 30, 40, 1024, 40000, 4},
        {"long matches expanded in place", 10, 226, 5474, 40000, 4},
    };
    std::mt19937 rng(2718);
    for (const SShape& shape : shapes) {
        CLzCodec codec;
        CReferenceExpander reference;
        for (int b = 0; b < shape.blocks; ++b) {
            CTokenWriter writer;
            // Gives between half and one and a half times the nominal size, so 1500 to 4499 for
            // 3000. The last match may overshoot, which is why raw is read back from the writer.
            const size_t target = shape.rawLength / 2 + rng() % shape.rawLength;
            while (writer.RawLength() < target) {
                if (rng() % 100 < shape.literalPercent)
                    writer.Literal(static_cast<uint8_t>(rng()));
                else
                    writer.Match(2 + rng() % (shape.maxLength - 1), rng() % shape.distances);
            }
            const uint32_t raw = writer.RawLength();
            const Bytes whole = writer.Finish(raw);
            // Changes the header alone, leaving tokens that no longer add up to the stored length.
            auto withRaw = [&](uint32_t n) {
                Bytes block = whole;
                for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(n >> (8 * i));
                return block;
            };
            // The flips start at index 4, so the raw length stays intact and the damage is to
            // flags, codes or literals.
            Bytes flipped = whole;
            for (int f = 0; f < 3; ++f)
                flipped[4 + rng() % (flipped.size() - 4)] ^= static_cast<uint8_t>(1 << rng() % 8);
            const struct {
                const char* name;
                Bytes block;
                size_t maxRawLength;
            } offers[] = {
                {"as written", whole, 1 << 20},
                {"raw length lowered", withRaw(static_cast<uint32_t>(rng() % raw)), 1 << 20},
                {"raw length raised", withRaw(raw + 1 + rng() % 40), 1 << 20},
                {"cut short", Bytes(whole.begin(), whole.begin() + 4 + rng() % (whole.size() - 4)), 1 << 20},
                {"bits flipped", flipped, 1 << 20},
                {"over the limit", whole, raw - 1},
            };
            // Accepted offers advance both windows, even those with a changed length or flipped
            // bits. Both sides must therefore see the same offers in the same order, and a
            // disagreement would carry into later blocks.
            for (const auto& offer : offers) {
                SCOPED_TRACE(std::string(shape.name) + ", block " + std::to_string(b) + ", " + offer.name);
                Bytes input = offer.block;
                if (rng() % 2)
                    for (int i = 0; i < 24; ++i) input.push_back(static_cast<uint8_t>(rng()));
                Bytes expected;
                size_t expectedSize = 0;
                const bool ok = reference.Expand(input, offer.maxRawLength, expected, expectedSize);
                // Compares pointers, which is enough to recognise the first entry. An untouched
                // block has to be accepted, otherwise the two sides could agree by refusing
                // everything.
                if (offer.name == offers[0].name) {
                    ASSERT_TRUE(ok);
                }

                if (rng() % 2) {
                    Bytes out;
                    size_t used = 0;
                    ASSERT_EQ(codec.Decompress(input, out, offer.maxRawLength, &used), ok);
                    if (!ok) continue;
                    ASSERT_EQ(out, expected);
                    EXPECT_EQ(used, expectedSize);
                } else {
                    // Into a view that already holds bytes past where the block goes.
                    const size_t length = input[0] | input[1] << 8 | input[2] << 16;
                    Bytes held(length + 32, 0xEE);
                    CNullByteStream in(input);
                    CNullByteStream out(std::span<uint8_t>(held), held.size());
                    out.SetPosition(0);
                    ASSERT_EQ(codec.Decompress(in, out, offer.maxRawLength), ok);
                    // Just the positions are checked after a refusal, so the bytes in the view may
                    // have been written to.
                    if (!ok) {
                        EXPECT_EQ(in.GetPosition(), 0u);
                        EXPECT_EQ(out.GetPosition(), 0u);
                        continue;
                    }
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), held.begin()));
                    // All 32 marker bytes behind the block must survive, which catches copies made
                    // in larger units that spill over the end.
                    EXPECT_EQ(std::count(held.begin() + length, held.end(), 0xEE), 32);
                    EXPECT_EQ(in.GetPosition(), expectedSize);
                    EXPECT_EQ(out.GetPosition(), length);
                }
            }
        }
    }
}
