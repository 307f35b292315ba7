/*
 * Checks the byte coder, the stream cipher and the short-list splitter against known answers and
 * round trips. The coder tests follow one order: symbols are counted, codes are built from the
 * counts, and then lengths are read or text is encoded and decoded. The cipher tests go from the
 * bare compression step, through modular powers, to two ends that exchange public keys and must
 * arrive at one secret.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Coders.h"
#include "core/IsaacRandom.h"
#include "support/TestText.h"

namespace {

// A full RIPEMD-128 over one padded block, to check the compression against
// published digests.
std::string Ripemd128OneBlock(const std::string& message) {
    // The message must be at most 55 bytes long: the 0x80 marker follows it directly and bytes 56
    // to 63 hold the length. The zeroed block supplies the padding in between.
    std::array<uint8_t, 64> block{};
    std::memcpy(block.data(), message.data(), message.size());
    block[message.size()] = 0x80;
    uint64_t bits = message.size() * 8;
    // The length is counted in bits and stored low byte first, so "abc" puts 24 into byte 56 and
    // zero into the seven after it.
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    std::array<uint32_t, 16> words;
    for (size_t i = 0; i < 16; ++i)
        words[i] =
            block[4 * i] | block[4 * i + 1] << 8 | block[4 * i + 2] << 16 | uint32_t(block[4 * i + 3]) << 24;
    // These are the standard starting values of the digest; the compression updates them in place.
    std::array<uint32_t, 4> state = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    CStreamCipher::Ripemd128Compress(state, words);
    std::string hex;
    char digit[3];
    for (uint32_t word : state)
        for (int k = 0; k < 4; ++k) {
            // Each state word is printed from its low byte up, so 0x67452301 would read
            // "01234567".
            std::snprintf(digit, sizeof digit, "%02x", (word >> (8 * k)) & 0xFF);
            hex += digit;
        }
    return hex;
}

} // namespace

TEST(ByteCoder, HeavyByteTakesOneBitAndOthersShareTheRightSide) {
    CByteCoder coder;
    coder.AddSymbols(AsSpan(std::string(1000, 'a')));
    coder.BuildCodes();
    EXPECT_EQ(coder.GetCodeLength('a'), 1);
    EXPECT_EQ(coder.GetCode('a'), 1u);
    for (int b = 0; b < 256; ++b) {
        if (b == 'a') continue;
        // The lowest bit of a code is its first step, so a 0 there puts the byte on the side away
        // from 'a'.
        EXPECT_EQ(coder.GetCode(static_cast<uint8_t>(b)) & 1, 0u) << b; // first step right
        // Bytes that did not occur still get codes. The 255 of them share one side, and a balanced
        // tree over 255 leaves is 7 or 8 deep, which makes 8 or 9 bits with the first step.
        EXPECT_GE(coder.GetCodeLength(static_cast<uint8_t>(b)), 8);
    }
}

TEST(ByteCoder, CodesFormACompletePrefixCode) {
    CByteCoder coder;
    coder.AddSymbols(AsSpan("the quick brown fox jumps over the lazy dog, again and again"));
    coder.BuildCodes();
    // Each code of length n fills 2^-n of the code space. A sum of exactly 1 means that no bit
    // pattern is left without a symbol.
    double kraft = 0;
    for (int b = 0; b < 256; ++b) kraft += std::ldexp(1.0, -coder.GetCodeLength(static_cast<uint8_t>(b)));
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    EXPECT_LE(coder.GetCodeLength(' '), coder.GetCodeLength('q'));
}

TEST(ByteCoder, EncodeDecodeRoundTrip) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "units " + std::to_string(i * 31 % 97) + ";";
    CByteCoder coder;
    coder.AddSymbols(AsSpan(text));
    EXPECT_EQ(coder.GetTotal(), text.size());
    coder.BuildCodes();
    std::vector<uint32_t> words;
    size_t bits = coder.Encode(AsSpan(text), words);
    size_t expectedBits = 0;
    for (unsigned char c : text) expectedBits += static_cast<size_t>(coder.GetCodeLength(c));
    EXPECT_EQ(bits, expectedBits);
    // The bit count is rounded up to whole bytes before it is compared with the text.
    EXPECT_LT((bits + 7) / 8, text.size());
    std::vector<uint8_t> out(text.size());
    EXPECT_EQ(coder.Decode(words, bits, out), text.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), text);

    // Decoding stops when the output is full, even though bits remain, and returns the number of
    // bytes written.
    std::vector<uint8_t> small(10);
    EXPECT_EQ(coder.Decode(words, bits, small), 10u);
    EXPECT_EQ(std::string(small.begin(), small.end()), text.substr(0, 10));
    // A bit count beyond the words given is cut to them.
    EXPECT_LE(coder.Decode(std::span<const uint32_t>(words.data(), 1), bits, out), 32u);
}

TEST(StreamCipher, CompressionMatchesPublishedDigests) {
    EXPECT_EQ(Ripemd128OneBlock(""), "cdf26213a150dc3ecb610f18f6b38b46");
    EXPECT_EQ(Ripemd128OneBlock("abc"), "c14a12199c66e4ba84636b0f69144c77");
    EXPECT_EQ(Ripemd128OneBlock("a"), "86be7afa339d0fc7cfc785e72f578d33");
}

TEST(StreamCipher, PowModSmallValues) {
    CStreamCipher::CNumber two{2}, ten{10}, modulus{};
    // Numbers are stored low byte first: 1000 is 0x3E8, so the bytes are 0xE8 and 0x03.
    modulus[0] = 1000 & 0xFF;
    modulus[1] = 1000 >> 8;
    CStreamCipher::CNumber r = CStreamCipher::PowMod(two, ten, modulus);
    EXPECT_EQ(r[0] | r[1] << 8, 24); // 1024 mod 1000
    // An exponent of 1 gives back the base, whose low byte is 7.
    CStreamCipher::CNumber seven = CStreamCipher::PowMod(CStreamCipher::kBase, {1}, CStreamCipher::kModulus);
    EXPECT_EQ(seven[0], 7);
}

TEST(StreamCipher, BothEndsDeriveTheSameKeystream) {
    CIsaacRandom random;
    // Fixed seed material makes the keys the same on each run.
    std::array<uint32_t, 256> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
    random.SeedWithResults(material);
    CStreamCipher alice, bob;
    // Both ends draw from the one generator in turn, so the second continues where the first
    // stopped and gets different keys.
    alice.CreateKeys(random);
    bob.CreateKeys(random);
    CStreamCipher::CNumber alicePublic, bobPublic;
    alice.GetPublicKey(alicePublic);
    bob.GetPublicKey(bobPublic);
    EXPECT_NE(alicePublic, bobPublic);
    alice.DeriveKeys(bobPublic);
    bob.DeriveKeys(alicePublic);
    EXPECT_EQ(alice.GetSharedSecret(), bob.GetSharedSecret());

    std::string text = "party order: hold the bridge until the second bell rings";
    std::vector<uint8_t> data(text.begin(), text.end());
    // The send state carries the keystream position from one call to the next. The receiver
    // decodes in a single call, so the split after 10 bytes must leave no trace.
    alice.Apply(std::span<uint8_t>(data).first(10), alice.SendState());
    alice.Apply(std::span<uint8_t>(data).subspan(10), alice.SendState());
    EXPECT_NE(std::string(data.begin(), data.end()), text);
    bob.Apply(data, bob.ReceiveState());
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
}

TEST(DistributeShorts, MovesEntriesIntoTheirLists) {
    // Each entry is a value and the index of its list. Values 10 and 30 both go to list 3 and must
    // keep their order there.
    std::vector<SShortEntry> source = {{10, 3}, {20, 0}, {30, 3}, {40, 255}};
    std::array<std::vector<uint16_t>, 256> lists;
    DistributeShorts(source, lists);
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(lists[3], (std::vector<uint16_t>{10, 30}));
    EXPECT_EQ(lists[0], (std::vector<uint16_t>{20}));
    EXPECT_EQ(lists[255], (std::vector<uint16_t>{40}));
}
