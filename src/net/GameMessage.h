#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Stream.h"

class CLzCodec;

// Game messages: a run of sub-packets {id byte, payload}, compressed as a whole
// with the connection's LZ codec and sent as one pipe message.

// Largest plain message either half expands.
inline constexpr size_t kMaxGameMessageSize = 1024 * 1024;
// Largest short block a reader takes.
inline constexpr uint32_t kMaxShortBlockSize = 100000;

// The short block: one byte 2L when L <= 127, else four bytes 2L + 1; then the
// block stream's whole contents (its pending bit group ended first).
void WriteMessageBlock(CStream& stream, CMemoryStream& block);
// Fails on a length above 100000 bytes or fewer bytes than announced, leaving the
// ok flag set (the handler fails); a length field cut short clears it. The block is
// then empty. On success the block is at position 0.
[[nodiscard]] bool ReadMessageBlock(CStream& stream, CMemoryStream& block);

// Payload of client sub-packet 0, 136 bytes: version, name (64), password (64),
// party id.
struct SLoginRecord {
    static constexpr uint32_t kProtocolVersion = 100;
    static constexpr size_t kTextSize = 64;
    static constexpr size_t kSize = 136;

    uint32_t version = kProtocolVersion;
    std::string name;
    std::string password;
    uint32_t partyId = 0;

    // Texts longer than 63 bytes are cut; bytes after a terminator are zero.
    void Write(CStream& stream) const;
    // Reads the whole 136 bytes; a text without terminator keeps its 63 bytes.
    [[nodiscard]] bool Read(CStream& stream);
    // Version 100 and both texts at least one printable character long up to
    // their terminator (only the first 63 bytes count).
    bool IsAcceptable() const;

    bool operator==(const SLoginRecord&) const = default;
};

// The connection's compressor packs the whole plain message into one pipe message.
void CompressGameMessage(CLzCodec& compressor, const CMemoryStream& plain, CMessageStream& packed);
// The connection's expander unpacks a pipe message (at most 1 MiB) into the
// incoming message, ready to parse from its start; false when it does not expand.
bool ExpandGameMessage(CLzCodec& expander, const CMemoryStream& packed, CMessageStream& incoming);

// The four failure texts of a parse loop, each formatted with the previous and
// the current sub-packet id.
struct SParseTexts {
    const char* wrongId;
    const char* noHandler;
    const char* handlerFailed;
    const char* readError;
};

std::string FormatParseText(const char* format, uint32_t previousId, uint32_t currentId);

// Runs the handlers over the message from its position. `accepts(id)` false ends
// the message silently with success (the server before login); `stops()` true
// after a handler ends it with failure and no text. A handler that answers 0
// with the stream's ok flag cleared ran out of bytes. On failure the text is
// left in `error`.
template <class Handler, size_t N, class Half, class Accepts, class Stops>
[[nodiscard]] bool ParseGameMessage(Half& half, CStream& message, const std::array<Handler, N>& table,
                                    const SParseTexts& texts, Accepts accepts, Stops stops,
                                    std::string& error) {
    error.clear();
    uint32_t previousId = 255, currentId = 255;
    while (message.IsOk()) {
        previousId = currentId;
        uint8_t id = 0;
        if (message.GetPosition() >= message.GetSize()) return true;
        id = message.ReadUInt8();
        currentId = id;
        if (!accepts(id)) return true;
        if (currentId >= table.size()) {
            error = FormatParseText(texts.wrongId, previousId, currentId);
            return false;
        }
        Handler handler = table[id];
        if (!handler) {
            error = FormatParseText(texts.noHandler, previousId, currentId);
            return false;
        }
        if (!handler(half)) {
            if (!message.IsOk()) break;
            error = FormatParseText(texts.handlerFailed, previousId, currentId);
            return false;
        }
        if (stops()) return false;
    }
    error = FormatParseText(texts.readError, previousId, currentId);
    return false;
}
