#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ByteStream.h"
#include "platform/Socket.h"

class CNetClientLink;

// The exchange with the master server that lists games on the Internet: a host
// registers its game by UDP every 20 seconds and learns the number the master server
// gave it; a player's connect screen fetches the list of games over TCP.

// Port of both directions unless the "Master Server Name" setting names another.
constexpr int kMasterServerPort = 28004;
// Seconds between two registrations.
constexpr float kMasterRegistrationInterval = 20.0f;
// Longest string a listed game may carry; a longer one ends the list.
constexpr size_t kMaxMasterListString = 256;
// The expanded entries of a list answer are cut off here.
constexpr size_t kMaxMasterListExpansion = 1 << 20;

// One game as both directions carry it.
struct SMasterGameRecord {
    uint32_t masterTag = 0;
    uint32_t masterId = 0;
    std::string serverName;
    std::string questTitle;
    uint8_t playerCount = 0;
    uint8_t playerLimit = 0;
    uint8_t passwordFlag = 0;
    uint8_t mapGroup = 0;
    uint32_t gameId = 0;

    void Write(CByteStream& stream) const;
    // False when a string is longer than kMaxMasterListString or the bytes run out.
    [[nodiscard]] bool Read(CByteStream& stream);
};

// The master address of the setting's text (default port 28004); false, with the
// zero address, when the name is empty or cannot be resolved (told on standard error).
bool ResolveMasterAddress(std::string_view name, CNetAddress& address);

// The list request: the u32 master tag that travels with the address book.
std::vector<uint8_t> MakeMasterListRequest(uint32_t masterTag);

// A TCP query of the list at the master server the setting names, carrying the book's
// master tag; null when the setting names no reachable host.
[[nodiscard]] std::unique_ptr<CMasterServerQuery> CreateMasterListQuery(const CNetClientLink& link);

// Parses a whole list answer: u32 total length (the answer's size), then one LZ block
// of entries, each a 16-byte address and a game record. Every entry read before the
// first unreadable one is handed to the link's server list, which asks that server for
// its information next. Answers whose length field differs from their size, or whose
// block does not expand within 1 MiB, list nothing. Returns the number listed.
size_t ReadMasterListAnswer(std::span<const uint8_t> answer, CNetClientLink& link);

// Bytes received over the total length the answer announces (0 counts as 1); 0 before
// the length has arrived.
float GetMasterListAnswerProgress(std::span<const uint8_t> answer);

// Bytes below 32 become '|', so listed texts never carry control characters.
void ReplaceControlCharacters(std::string& text);
