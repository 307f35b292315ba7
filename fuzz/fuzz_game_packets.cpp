// Arbitrary bytes as the body of one replicated game object: the first byte picks the
// class (1..17 the game packet kinds, 0 the game's server information), the rest is the
// body, read as a link reads it without a current peer (references read as null). A
// body that reads whole writes, and what is written reads and writes again to the same
// bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "core/ByteStream.h"
#include "net/GamePackets.h"

namespace {

std::unique_ptr<CGameLinkPacket> MakeGameObject(uint8_t kind) {
    switch (kind) {
    case 1: return std::make_unique<CPlayerInfoPacket>();
    case 2: return std::make_unique<CLogLinePacket>();
    case 3: return std::make_unique<CZoneInfoPacket>();
    case 4: return std::make_unique<COwnPlayerPacket>();
    case 5: return std::make_unique<CJoinPacket>();
    case 6: return std::make_unique<CChatPacket>();
    case 7: return std::make_unique<CCommandPacket>();
    case 8: return std::make_unique<CQuestOptionPacket>();
    case 9: return std::make_unique<CQuestPacket>();
    case 10: return std::make_unique<CVariablePacket>();
    case 11: return std::make_unique<CFileInfoPacket>();
    case 12: return std::make_unique<CFileChunkPacket>();
    case 13: return std::make_unique<CFileRequestPacket>();
    case 14: return std::make_unique<CPartyOrderPacket>();
    case 15: return std::make_unique<CExchangeOfferPacket>();
    case 16: return std::make_unique<CStreamPacket>();
    case 17: return std::make_unique<CExchangePacket>();
    default: return std::make_unique<CServerInfo>();
    }
}

// Reads the body; false when it runs past its bytes.
bool ReadBody(CGameLinkPacket& object, std::span<const uint8_t> body) {
    CByteCursor cursor;
    cursor.BeginRead(body);
    object.Read(cursor);
    return !cursor.HasFailed();
}

std::vector<uint8_t> WriteBody(const CGameLinkPacket& object, size_t room) {
    CMemoryByteStream stream;
    CByteCursor cursor;
    cursor.BeginWrite(stream, room);
    object.Write(cursor);
    if (cursor.HasFailed()) std::abort();
    cursor.EndWrite();
    const std::span<const uint8_t> bytes = stream.GetData();
    return {bytes.begin(), bytes.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0] % 18;
    const std::span<const uint8_t> body(data + 1, size - 1);
    const std::unique_ptr<CGameLinkPacket> object = MakeGameObject(kind);
    if (!ReadBody(*object, body)) return 0;
    // A written body takes no more bytes than the one read; the margin is for the bits.
    const size_t room = body.size() + 64;
    const std::vector<uint8_t> written = WriteBody(*object, room);
    const std::unique_ptr<CGameLinkPacket> again = MakeGameObject(kind);
    if (!ReadBody(*again, written)) std::abort();
    if (WriteBody(*again, room) != written) std::abort();
    return 0;
}
