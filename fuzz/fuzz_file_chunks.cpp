// Announced files and their chunks as a guest's game client link receives them, in
// any order and with any fields: the input is a run of records
//   0 {i16 chunk count, i32 size, u8 name length, name}  a file announced
//   1 {u8 file, i16 index, 64 data bytes}                  a chunk of one of them
//   2 {u8 file}                                            a file withdrawn
//   3 {u8 chunk}                                           a chunk withdrawn
// Whole files land in a temporary maps folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QuietOutput.h"
#include "app/PathSet.h"
#include "core/ByteStream.h"
#include "net/GameClientLink.h"
#include "net/LinkPacket.h"
#include "support/LinkNetwork.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

constexpr size_t kMaxObjects = 64;

void Arrive(CGameClientLink& link, CGameLinkPacket* packet, int event) {
    link.CallHandlers(event, static_cast<uint8_t>(link.GetKinds().KindOf(*packet)), packet);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    static CTempDir folder;
    GetPathSet().workPath = folder.Path().string() + "/";
    CLinkNetwork network(3);
    CCountedPtr<CGameClientLink> link(
        new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 2, 5000))));
    std::vector<CCountedPtr<CFileInfoPacket>> files;
    std::vector<CCountedPtr<CFileChunkPacket>> chunks;
    CByteCursor cursor;
    cursor.BeginRead(std::span<const uint8_t>(data, size));
    while (!cursor.HasFailed() && cursor.Remaining() > 0 && files.size() + chunks.size() < kMaxObjects) {
        switch (GetCursorValue<uint8_t>(cursor) % 4) {
        case 0: {
            CCountedPtr<CFileInfoPacket> file(new CFileInfoPacket);
            file->chunkCount = GetCursorValue<int16_t>(cursor);
            file->size = GetCursorValue<int32_t>(cursor);
            file->name.resize(GetCursorValue<uint8_t>(cursor) % 24);
            cursor.Read(file->name.data(), file->name.size());
            if (cursor.HasFailed()) break;
            Arrive(*link.Get(), file.Get(), kLinkObjectCreated);
            files.push_back(file);
            break;
        }
        case 1: {
            const uint8_t which = GetCursorValue<uint8_t>(cursor);
            CCountedPtr<CFileChunkPacket> chunk(new CFileChunkPacket);
            chunk->index = GetCursorValue<int16_t>(cursor);
            cursor.Read(chunk->data.data(), chunk->data.size());
            if (cursor.HasFailed()) break;
            if (!files.empty()) chunk->file = files[which % files.size()];
            Arrive(*link.Get(), chunk.Get(), kLinkObjectCreated);
            chunks.push_back(chunk);
            break;
        }
        case 2: {
            const uint8_t which = GetCursorValue<uint8_t>(cursor);
            if (!cursor.HasFailed() && !files.empty())
                Arrive(*link.Get(), files[which % files.size()].Get(), kLinkObjectRemoved);
            break;
        }
        default: {
            const uint8_t which = GetCursorValue<uint8_t>(cursor);
            if (!cursor.HasFailed() && !chunks.empty())
                Arrive(*link.Get(), chunks[which % chunks.size()].Get(), kLinkObjectRemoved);
            break;
        }
        }
    }
    return 0;
}
