#pragma once

#include <cstdint>
#include <vector>

#include "net/LinkPacket.h"
#include "platform/Socket.h"

class CChunkArchive;

// What a server answers to an information request, with what the client learns of it.
class CNetServerInfo : public CGameLinkPacket {
public:
    static constexpr float kUnknownPing = 9.999f;
    enum EOrigin : int { kOriginLocal = 0, kOriginBook = 1, kOriginListed = 2 };

    // The client-side fields; none of them travel.
    CNetAddress address;
    float timeToLive = 0; // 0 or less: never expires
    float ping = kUnknownPing;
    uint8_t versionMismatch = 0;
    int origin = kOriginLocal;

protected:
    void CopyBrowserFields(const CNetServerInfo& other);
};

// The saved servers of the connect screen, with the last information each gave.
class CNetAddressBook {
public:
    // Stored information above this many bytes is not taken from a file.
    static constexpr uint32_t kMaxStoredInfo = 2048;

    struct SEntry {
        CNetAddress address;
        std::vector<uint8_t> info;
    };

    // Saves or loads the book through the chunk archive.
    void Serialize(CChunkArchive& archive);

    std::vector<SEntry> entries;
    uint32_t masterTag = 0;
};
