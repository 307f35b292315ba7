#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class CIsaacRandom;

// Byte-frequency prefix coder with its own tree rule: bytes are inserted in order
// of falling count, each going down the lighter side of every inner node.
class CByteCoder {
public:
    CByteCoder();

    void ResetCounts();
    void AddSymbols(std::span<const uint8_t> bytes);
    // Builds the tree from the counts, then every byte's code (1 = left, 0 = right,
    // the first step in the lowest bit) and length (its depth).
    void BuildCodes();
    // Appends the codes to 32-bit words, each filled from its lowest bit; returns
    // the bit count. The words are cleared first.
    size_t Encode(std::span<const uint8_t> bytes, std::vector<uint32_t>& words) const;
    // Walks the tree for each code in the first bitCount bits (never past the words
    // given); stores at most output.size() bytes and returns the symbols decoded.
    size_t Decode(std::span<const uint32_t> words, size_t bitCount, std::span<uint8_t> output) const;

    uint64_t GetCode(uint8_t byte) const { return m_code[byte]; }
    int GetCodeLength(uint8_t byte) const { return m_length[byte]; }
    uint32_t GetCount(uint8_t byte) const { return m_count[byte]; }
    uint64_t GetTotal() const { return m_total; }

private:
    struct SNode {
        int32_t left = -1;
        int32_t right = -1;
        uint64_t leftWeight = 0;
        uint64_t rightWeight = 0;
        uint8_t value = 0;
        uint64_t weight = 0;
        bool IsLeaf() const { return left < 0; }
    };

    std::array<uint64_t, 256> m_code{};
    std::array<uint8_t, 256> m_length{};
    std::array<uint32_t, 256> m_count{};
    uint64_t m_total = 0;
    std::vector<SNode> m_nodes;
    int32_t m_root = -1;
};

// Key exchange over a fixed 256-bit group and a counter-mode keystream whose
// block function is the RIPEMD-128 compression with one byte per message word.
class CStreamCipher {
public:
    using CNumber = std::array<uint8_t, 32>; // least significant byte first

    struct SKeystream {
        std::array<uint8_t, 16> counter{};
        std::array<uint32_t, 4> output{};
        uint32_t unused = 0;
    };

    static const CNumber kBase;
    static const CNumber kModulus;

    // Draws the private exponent from the generator (the process-wide one when
    // none is given) and computes the public value.
    void CreateKeys();
    void CreateKeys(CIsaacRandom& random);
    void GetPublicKey(std::span<uint8_t, 32> out) const;
    // Shared secret from the peer's public value; sets both keystreams up.
    void DeriveKeys(const CNumber& peerPublic);
    // XORs data with the keystream; encryption and decryption are the same.
    void Apply(std::span<uint8_t> data, SKeystream& state) const;
    void Reset(SKeystream& state) const;

    SKeystream& SendState() { return m_send; }
    SKeystream& ReceiveState() { return m_receive; }
    const CNumber& GetSharedSecret() const { return m_shared; }

    static CNumber PowMod(const CNumber& base, const CNumber& exponent, const CNumber& modulus);
    // The RIPEMD-128 compression of one 16-word block into a 4-word state.
    static void Ripemd128Compress(std::array<uint32_t, 4>& state, const std::array<uint32_t, 16>& words);

private:
    void NextBlock(SKeystream& state) const;

    CNumber m_private{};
    CNumber m_public{};
    CNumber m_shared{};
    SKeystream m_send;
    SKeystream m_receive;
};

// Moves {value, index} entries into per-index lists of values and empties the source.
struct SShortEntry {
    uint16_t value;
    uint8_t index;
};
void DistributeShorts(std::vector<SShortEntry>& source, std::array<std::vector<uint16_t>, 256>& lists);
