// Decodes arbitrary bit strings with a byte coder whose counts come from the input,
// and checks that whatever the coder encodes decodes back to itself.
//   byte 0: number n of count bytes; byte 1: output room; byte 2: bits cut from the
//   end (bit 7: ask for more bits than the words hold); then n count bytes, then the
//   coded words (little-endian, a short last word padded with zeros).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/Coders.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t countBytes = std::min<size_t>(data[0], size - 3);
    const size_t room = data[1];
    const uint8_t cut = data[2];
    const std::span<const uint8_t> counts(data + 3, countBytes);
    const std::span<const uint8_t> coded(data + 3 + countBytes, size - 3 - countBytes);

    CByteCoder coder;
    // Decoding before any tree exists finds nothing.
    uint8_t none[4];
    const uint32_t oneWord[1] = {0xFFFFFFFFu};
    Check(coder.Decode(oneWord, 32, none) == 0);
    coder.AddSymbols(counts);
    coder.BuildCodes();
    Check(coder.GetTotal() == counts.size());

    std::vector<uint32_t> words((coded.size() + 3) / 4, 0);
    for (size_t i = 0; i < coded.size(); ++i) words[i / 4] |= uint32_t{coded[i]} << (8 * (i % 4));
    const size_t whole = words.size() * 32;
    const size_t bitCount = cut & 0x80 ? whole + 64 : whole - std::min<size_t>(whole, cut & 31);
    std::vector<uint8_t> output(room);
    const size_t decoded = coder.Decode(words, bitCount, output);
    Check(decoded <= output.size());

    // Every decoded symbol re-encodes into the bits it came from.
    std::vector<uint32_t> again;
    const size_t bits = coder.Encode(std::span<const uint8_t>(output).first(decoded), again);
    Check(bits <= whole);
    for (size_t bit = 0; bit < bits; ++bit)
        Check(((again[bit / 32] >> (bit % 32)) & 1) == ((words[bit / 32] >> (bit % 32)) & 1));

    // The counted bytes round trip.
    std::vector<uint32_t> encoded;
    const size_t encodedBits = coder.Encode(counts, encoded);
    std::vector<uint8_t> back(counts.size());
    Check(coder.Decode(encoded, encodedBits, back) == counts.size());
    Check(std::equal(back.begin(), back.end(), counts.begin()));
    coder.ResetCounts();
    Check(coder.GetTotal() == 0);
    return 0;
}
