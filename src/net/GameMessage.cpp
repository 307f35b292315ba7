/*
 * Turns game messages into bytes and back: length-prefixed blocks nested in a message, the
 * fixed-size login record, and whole messages passed through an LZ codec. A sender fills a plain
 * stream and compresses it last, while a receiver expands first and then parses from the start.
 * Failure is reported by return value; whether the stream's ok flag is cleared too depends on the
 * case, and ParseGameMessage picks its error text from that.
 */
#include "net/GameMessage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/LzCodec.h"
#include "core/ObjectSet.h"

void WriteMessageBlock(CStream& stream, CMemoryStream& block) {
    block.EndBits();
    std::span<const uint8_t> bytes = block.Bytes();
    uint32_t n = static_cast<uint32_t>(bytes.size());
    // 127 is the largest length whose double fits one byte: it gives 254. A length of 128 gives
    // 257, whose low byte 1 is odd and tells the reader that three more bytes follow.
    if (n <= 127) {
        stream.WriteUInt8(static_cast<uint8_t>(2 * n));
    } else {
        stream.WriteUInt32(2 * n + 1);
    }
    stream.Write(bytes.data(), bytes.size());
}

bool ReadMessageBlock(CStream& stream, CMemoryStream& block) {
    block.Reset();
    uint32_t value = stream.ReadUInt8();
    if (value & 1) {
        // The first byte already holds the low eight bits, so bytes 01 01 00 00 build 257, and 257
        // >> 1 is 128.
        uint8_t upper[3] = {};
        stream.Read(upper, 3);
        value |= static_cast<uint32_t>(upper[0]) << 8 | static_cast<uint32_t>(upper[1]) << 16 |
                 static_cast<uint32_t>(upper[2]) << 24;
    }
    if (!stream.IsOk()) return false;
    uint32_t n = value >> 1;
    // The length is unsigned and checked against the bytes left before any allocation.
    // A refused length leaves the ok flag set: the handler fails, not the read.
    if (value >= 2 * kMaxShortBlockSize + 2 || n > BytesLeft(stream)) return false;
    block.SetSize(n);
    stream.Read(block.MutableBytes().data(), n);
    block.Seek(0);
    block.SetOk(true);
    return true;
}

namespace {

void WriteText(CStream& stream, const std::string& text) {
    std::array<uint8_t, SLoginRecord::kTextSize> field{};
    size_t n = std::min(text.size(), field.size() - 1);
    std::memcpy(field.data(), text.data(), n);
    stream.Write(field.data(), field.size());
}

std::string ReadText(const std::array<uint8_t, SLoginRecord::kTextSize>& field) {
    // The last byte is left out even when no zero is found.
    size_t n = 0;
    while (n < field.size() - 1 && field[n] != 0) ++n;
    return {reinterpret_cast<const char*>(field.data()), n};
}

} // namespace

void SLoginRecord::Write(CStream& stream) const {
    stream.WriteUInt32(version);
    WriteText(stream, name);
    WriteText(stream, password);
    stream.WriteUInt32(partyId);
}

bool SLoginRecord::Read(CStream& stream) {
    // Checking the whole size first keeps a short record from changing any field. Clearing the
    // flag makes ParseGameMessage report readError instead of handlerFailed.
    if (BytesLeft(stream) < kSize) {
        stream.Seek(stream.GetSize());
        stream.SetOk(false);
        return false;
    }
    std::array<uint8_t, kTextSize> field{};
    version = stream.ReadUInt32();
    stream.Read(field.data(), field.size());
    name = ReadText(field);
    stream.Read(field.data(), field.size());
    password = ReadText(field);
    partyId = stream.ReadUInt32();
    return stream.IsOk();
}

bool SLoginRecord::IsAcceptable() const {
    // Each text must be non-empty and printable within the field's 63 characters.
    constexpr size_t kLongest = kTextSize - 1;
    return version == kProtocolVersion && IsPrintableText(name, kLongest, 1) &&
           IsPrintableText(password, kLongest, 1);
}

std::string FormatParseText(const char* format, uint32_t previousId, uint32_t currentId) {
    // This call only measures. A negative result, a formatting error, becomes an empty text.
    int n = std::snprintf(nullptr, 0, format, previousId, currentId);
    std::string text(static_cast<size_t>(std::max(n, 0)), '\0');
    std::snprintf(text.data(), text.size() + 1, format, previousId, currentId);
    return text;
}

void CompressGameMessage(CLzCodec& compressor, const CMemoryStream& plain, CMessageStream& packed) {
    std::vector<uint8_t> block;
    compressor.Compress(plain.Bytes(), block);
    packed.Adopt(std::move(block));
}

bool ExpandGameMessage(CLzCodec& expander, const CMemoryStream& packed, CMessageStream& incoming) {
    std::vector<uint8_t> plain;
    // Expanding into a local vector leaves the incoming message untouched on failure.
    if (!expander.Decompress(packed.Bytes(), plain, kMaxGameMessageSize)) return false;
    incoming.Adopt(std::move(plain));
    incoming.Seek(0);
    incoming.SetOk(true);
    return true;
}
