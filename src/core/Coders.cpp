/*
 * Codes bytes by how often they occur, and agrees on a shared secret whose keystream is XORed over
 * data. In the coder, counts gathered by AddSymbols affect Encode and Decode only once BuildCodes
 * has run, and both ends need the same counts to get the same tree. In the cipher, CreateKeys must
 * come before DeriveKeys, which raises the peer's value to the private exponent and starts both
 * keystreams; Apply then uses up the one it is handed. The 256-bit arithmetic beneath works on
 * 16-bit limbs, lowest first.
 */
#include "core/Coders.h"

#include <algorithm>
#include <numeric>

#include "core/IsaacRandom.h"

// ---- CByteCoder ----

CByteCoder::CByteCoder() {
    ResetCounts();
}

// Tree and codes stay as the last BuildCodes left them.
void CByteCoder::ResetCounts() {
    m_count.fill(0);
    m_total = 0;
}

void CByteCoder::AddSymbols(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) ++m_count[b];
    m_total += bytes.size();
}

void CByteCoder::BuildCodes() {
    std::array<uint8_t, 256> order;
    std::iota(order.begin(), order.end(), 0);
    // Stable, so bytes with equal counts stay in byte order and equal counts give the same tree at
    // both ends.
    std::stable_sort(order.begin(), order.end(),
                     [this](uint8_t a, uint8_t b) { return m_count[a] > m_count[b]; });

    m_nodes.clear();
    m_nodes.reserve(2 * 256);
    auto newLeaf = [this](uint8_t value, uint64_t weight) {
        SNode leaf;
        leaf.value = value;
        leaf.weight = weight;
        m_nodes.push_back(leaf);
        return static_cast<int32_t>(m_nodes.size() - 1);
    };
    // The extra 1 gives a byte that was never counted a weight too, so all 256 bytes get a code.
    m_root = newLeaf(order[0], uint64_t(m_count[order[0]]) + 1);
    for (size_t k = 1; k < order.size(); ++k) {
        const uint8_t value = order[k];
        const uint64_t weight = uint64_t(m_count[value]) + 1;
        int32_t at = m_root;
        while (!m_nodes[static_cast<size_t>(at)].IsLeaf()) {
            SNode& node = m_nodes[static_cast<size_t>(at)];
            node.weight += weight;
            // A tie goes left. With all counts zero, byte 1 splits the root leaf of byte 0, byte 2
            // meets 1 against 1 and goes left, and byte 3 then meets 2 against 1 and goes right.
            if (node.rightWeight < node.leftWeight) {
                node.rightWeight += weight;
                at = node.right;
            } else {
                node.leftWeight += weight;
                at = node.left;
            }
        }
        // The leaf becomes an inner node: old leaf on the left, new one on the right.
        SNode old = m_nodes[static_cast<size_t>(at)];
        int32_t oldLeaf = newLeaf(old.value, old.weight);
        int32_t added = newLeaf(value, weight);
        // The split node keeps its index, so its parent's link and m_root stay valid. It is looked
        // up only now because newLeaf appends to m_nodes.
        SNode& inner = m_nodes[static_cast<size_t>(at)];
        inner.left = oldLeaf;
        inner.right = added;
        inner.leftWeight = old.weight;
        inner.rightWeight = weight;
        inner.weight = old.weight + weight;
    }

    m_code.fill(0);
    m_length.fill(0);
    struct SVisit {
        int32_t node;
        uint64_t code;
        uint8_t depth;
    };
    // Each entry carries its own code and depth, so the order of visits does not affect the
    // result.
    std::vector<SVisit> stack{{m_root, 0, 0}};
    while (!stack.empty()) {
        SVisit visit = stack.back();
        stack.pop_back();
        const SNode& node = m_nodes[static_cast<size_t>(visit.node)];
        if (node.IsLeaf()) {
            m_code[node.value] = visit.code;
            m_length[node.value] = visit.depth;
            continue;
        }
        // The weights keep the tree logarithmic in the total count, far below 64 levels.
        const uint64_t bit = visit.depth < 64 ? uint64_t(1) << visit.depth : 0;
        const uint8_t depth = static_cast<uint8_t>(std::min(visit.depth + 1, 64));
        stack.push_back({node.left, visit.code | bit, depth});
        stack.push_back({node.right, visit.code, depth});
    }
}

size_t CByteCoder::Encode(std::span<const uint8_t> bytes, std::vector<uint32_t>& words) const {
    words.clear();
    size_t bitCount = 0;
    for (uint8_t b : bytes) {
        uint64_t code = m_code[b];
        int length = m_length[b];
        while (length > 0) {
            size_t word = bitCount / 32;
            int offset = static_cast<int>(bitCount % 32);
            if (word >= words.size()) words.push_back(0);
            // A code may straddle words: 5 bits starting at bit 30 put their low 2 bits in this
            // word and the other 3 at the bottom of the next.
            int take = std::min(length, 32 - offset);
            uint32_t piece = static_cast<uint32_t>(code & ((uint64_t(1) << take) - 1));
            words[word] |= piece << offset;
            code >>= take;
            length -= take;
            bitCount += static_cast<size_t>(take);
        }
    }
    return bitCount;
}

size_t CByteCoder::Decode(std::span<const uint32_t> words, size_t bitCount, std::span<uint8_t> output) const {
    // Without an inner node at the root no bit would be consumed and the loop below could not
    // advance; before BuildCodes there is no root at all.
    if (m_root < 0 || m_nodes[static_cast<size_t>(m_root)].IsLeaf()) return 0;
    bitCount = std::min(bitCount, words.size() * 32);
    size_t symbols = 0;
    size_t bit = 0;
    while (bit < bitCount) {
        int32_t at = m_root;
        while (!m_nodes[static_cast<size_t>(at)].IsLeaf() && bit < bitCount) {
            bool left = (words[bit / 32] >> (bit % 32)) & 1;
            at = left ? m_nodes[static_cast<size_t>(at)].left : m_nodes[static_cast<size_t>(at)].right;
            ++bit;
        }
        if (!m_nodes[static_cast<size_t>(at)].IsLeaf()) break; // a code cut off by the bit count
        if (symbols < output.size()) output[symbols] = m_nodes[static_cast<size_t>(at)].value;
        ++symbols;
        if (symbols >= output.size()) break;
    }
    // With an empty output one symbol is still counted before the loop stops, so the result is
    // held to the room given.
    return std::min(symbols, output.size());
}

// ---- Numbers in 16-bit limbs ----

namespace {

constexpr size_t kLimbs = 16; // 256 bits

using CLimbs = std::array<uint16_t, kLimbs>;

CLimbs ToLimbs(const CStreamCipher::CNumber& n) {
    CLimbs limbs{};
    for (size_t i = 0; i < kLimbs; ++i) limbs[i] = static_cast<uint16_t>(n[2 * i] | n[2 * i + 1] << 8);
    return limbs;
}

CStreamCipher::CNumber FromLimbs(const CLimbs& limbs) {
    CStreamCipher::CNumber n{};
    for (size_t i = 0; i < kLimbs; ++i) {
        n[2 * i] = static_cast<uint8_t>(limbs[i]);
        n[2 * i + 1] = static_cast<uint8_t>(limbs[i] >> 8);
    }
    return n;
}

// a >= b over n limbs.
bool NotBelow(const uint16_t* a, const uint16_t* b, size_t n) {
    // The highest differing limb decides. Equal numbers count as not below, so a remainder equal
    // to the modulus is reduced to zero.
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i];
    return true;
}

// Works in place and drops the last borrow, so a must not be below b. For limbs 0 - 1, v is -1:
// 0xFFFF is stored and 1 is borrowed from the next limb.
void Subtract(uint16_t* a, const uint16_t* b, size_t n) {
    int32_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        int32_t v = int32_t(a[i]) - int32_t(b[i]) - borrow;
        borrow = v < 0;
        a[i] = static_cast<uint16_t>(v);
    }
}

// Schoolbook product, then the remainder by shifting the product in bit by bit.
CLimbs MulMod(const CLimbs& a, const CLimbs& b, const CLimbs& m) {
    std::array<uint32_t, 2 * kLimbs> product{};
    for (size_t i = 0; i < kLimbs; ++i) {
        uint32_t carry = 0;
        for (size_t j = 0; j < kLimbs; ++j) {
            // Cannot overflow: 65535 + 65535 * 65535 + 65535 is exactly 2^32 - 1.
            uint32_t v = product[i + j] + uint32_t(a[i]) * b[j] + carry;
            product[i + j] = v & 0xFFFF;
            carry = v >> 16;
        }
        // No earlier row has reached this limb, so the carry is stored, not added.
        product[i + kLimbs] = carry;
    }
    // One limb more than the modulus, because doubling a 256-bit remainder can need 257 bits.
    std::array<uint16_t, kLimbs + 1> rem{};
    std::array<uint16_t, kLimbs + 1> modulus{};
    std::copy(m.begin(), m.end(), modulus.begin());
    // From the top bit down. The remainder starts each step below the modulus m, so after doubling
    // and adding a bit it is below 2m, and one subtraction is enough.
    for (size_t bit = 2 * kLimbs * 16; bit-- > 0;) {
        uint16_t in = static_cast<uint16_t>((product[bit / 16] >> (bit % 16)) & 1);
        // Runs from the top limb down so that rem[i - 1] still holds its old top bit when it is
        // read.
        for (size_t i = kLimbs + 1; i-- > 1;) rem[i] = static_cast<uint16_t>(rem[i] << 1 | rem[i - 1] >> 15);
        rem[0] = static_cast<uint16_t>(rem[0] << 1 | in);
        if (NotBelow(rem.data(), modulus.data(), kLimbs + 1))
            Subtract(rem.data(), modulus.data(), kLimbs + 1);
    }
    CLimbs out{};
    std::copy(rem.begin(), rem.begin() + kLimbs, out.begin());
    return out;
}

constexpr CStreamCipher::CNumber MakeModulus() {
    // 2^256 - 189, a prime.
    CStreamCipher::CNumber n{};
    for (auto& b : n) b = 0xFF;
    // The low byte is 256 - 189 = 67 and the other 31 stay 0xFF, so nothing is borrowed from them.
    n[0] = static_cast<uint8_t>(0x100 - 189);
    return n;
}

} // namespace

const CStreamCipher::CNumber CStreamCipher::kModulus = MakeModulus();
const CStreamCipher::CNumber CStreamCipher::kBase = {7};

CStreamCipher::CNumber CStreamCipher::PowMod(const CNumber& base, const CNumber& exponent,
                                             const CNumber& modulus) {
    const CLimbs m = ToLimbs(modulus);
    CLimbs one{};
    one[0] = 1;
    // Multiplying by one reduces a number below the modulus, here 1 itself and on the next line
    // the base.
    CLimbs result = MulMod(one, one, m);
    CLimbs square = MulMod(ToLimbs(base), one, m);
    for (size_t bit = 0; bit < 256; ++bit) {
        // Square holds base^(2^bit) here. Exponent 5 has bits 0 and 2 set, so the result becomes
        // base * base^4.
        if ((exponent[bit / 8] >> (bit % 8)) & 1) result = MulMod(result, square, m);
        square = MulMod(square, square, m);
    }
    return FromLimbs(result);
}

// ---- RIPEMD-128 compression ----

namespace {

// Needs s in 1..31, since a shift by 32 is undefined; the shift tables keep to 5..15.
inline uint32_t Rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// The word and shift tables are indexed by step 0..63, a row of 16 for each round; the K tables
// hold one constant per round.
constexpr uint8_t kLeftWord[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                                   7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                                   3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                                   1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRightWord[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                    6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                    15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                    8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kLeftShift[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kRightShift[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                     9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                     9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                     15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kLeftK[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kRightK[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

inline uint32_t F(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
    case 0:
        return x ^ y ^ z;
    case 1:
        return (x & y) | (~x & z);
    case 2:
        return (x | ~y) ^ z;
    default:
        return (x & z) | (y & ~z);
    }
}

} // namespace

void CStreamCipher::Ripemd128Compress(std::array<uint32_t, 4>& state, const std::array<uint32_t, 16>& words) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t ar = a, br = b, cr = c, dr = d;
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        uint32_t t = Rotl(a + F(round, b, c, d) + words[kLeftWord[j]] + kLeftK[round], kLeftShift[j]);
        a = d;
        d = c;
        c = b;
        b = t;
        // The right line takes the round functions in reverse order, 3 down to 0, while its tables
        // still run forward.
        t = Rotl(ar + F(3 - round, br, cr, dr) + words[kRightWord[j]] + kRightK[round], kRightShift[j]);
        ar = dr;
        dr = cr;
        cr = br;
        br = t;
    }
    // Each new word mixes an old state word with both lines. The new state[0] waits in t because
    // state[3] still needs the old one.
    uint32_t t = state[1] + c + dr;
    state[1] = state[2] + d + ar;
    state[2] = state[3] + a + br;
    state[3] = state[0] + b + cr;
    state[0] = t;
}

// ---- CStreamCipher ----

void CStreamCipher::CreateKeys() {
    CIsaacRandom& random = CIsaacRandom::Global();
    random.Seed();
    CreateKeys(random);
}

// Uses the generator as it stands, without seeding it, so the same generator state gives the same
// keys.
void CStreamCipher::CreateKeys(CIsaacRandom& random) {
    for (size_t i = 0; i < 8; ++i) {
        uint32_t v = random.Next();
        for (size_t k = 0; k < 4; ++k) m_private[4 * i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    m_public = PowMod(kBase, m_private, kModulus);
}

void CStreamCipher::GetPublicKey(std::span<uint8_t, 32> out) const {
    std::copy(m_public.begin(), m_public.end(), out.begin());
}

void CStreamCipher::DeriveKeys(const CNumber& peerPublic) {
    // Both sides reach the same secret, since (7^a)^b equals (7^b)^a modulo the prime. Needs the
    // private exponent from CreateKeys.
    m_shared = PowMod(peerPublic, m_private, kModulus);
    Reset(m_send);
    Reset(m_receive);
}

void CStreamCipher::NextBlock(SKeystream& state) const {
    uint32_t first = uint32_t(state.counter[0]) | uint32_t(state.counter[1]) << 8 |
                     uint32_t(state.counter[2]) << 16 | uint32_t(state.counter[3]) << 24;
    // Only the low four bytes count up; the other twelve stay as Reset set them. The step comes
    // first, so the first block already uses the start value plus one.
    ++first;
    for (size_t k = 0; k < 4; ++k) state.counter[k] = static_cast<uint8_t>(first >> (8 * k));
    std::array<uint32_t, 16> words;
    for (size_t i = 0; i < 16; ++i) words[i] = state.counter[i];
    // The output is also the chaining state: each block builds on the one before, so blocks must
    // be made in order and cannot be skipped.
    Ripemd128Compress(state.output, words);
    state.unused = 16;
}

void CStreamCipher::Reset(SKeystream& state) const {
    // Folds the 32-byte secret into 16 bytes by XORing its halves.
    for (size_t i = 0; i < 16; ++i) state.counter[i] = m_shared[i] ^ m_shared[i + 16];
    state.output = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    NextBlock(state);
}

void CStreamCipher::Apply(std::span<uint8_t> data, SKeystream& state) const {
    for (uint8_t& byte : data) {
        if (state.unused == 0) NextBlock(state);
        // Bytes leave each word lowest first: with 11 unused the index is 5, the second byte of
        // output[1]. The position carries over between calls, so data may be split at any point,
        // but both ends must process the same number of bytes.
        uint32_t index = 16 - state.unused;
        byte ^= static_cast<uint8_t>(state.output[index / 4] >> (8 * (index % 4)));
        --state.unused;
    }
}

void DistributeShorts(std::vector<SShortEntry>& source, std::array<std::vector<uint16_t>, 256>& lists) {
    // Appends in source order after what the lists already hold; an 8-bit index cannot miss the
    // 256 lists.
    for (const SShortEntry& entry : source) lists[entry.index].push_back(entry.value);
    source.clear();
}
