#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/RefCounting.h"
#include "game/CampTrader.h"
#include "game/Party.h"

class CChunkArchive;
class CStream;

// The creators of the archive classes by class id. The table itself is the chunk
// archive's class registry, so that records stored under these ids load again.
class CClassFactoryMap {
public:
    using Creator = CRefObject* (*)();

    // Keeps id -> creator and the created type -> id (a sample is made and dropped
    // to learn the type); a later registration of the same type replaces the first.
    void Register(int32_t id, Creator creator);
};
CClassFactoryMap& GetClassFactoryMap();

// A player of the campaign: a name and its stored party.
class CPlayerRecord : public CRefObject {
public:
    static constexpr int32_t kClassId = 2;
    [[nodiscard]] static CRefObject* Create();

    CPlayerRecord() { party.Create(); }
    // Chunk 1 the name, chunk 2 a blob of the party record with its variables.
    void Serialize(CChunkArchive& archive) override;

    CParty party;
    std::string name;
};

// What outlives the zones of a campaign: the players with their parties, which is
// selected and which is active, the camp traders, and the characters of the players
// that joined this host by their network id.
class CCampaignState {
public:
    struct CReservedRecord {
        std::string first;
        std::string second;
        std::vector<uint32_t> values;
    };
    using CPlayerList = std::vector<CRefCountedPtr<CPlayerRecord>>;
    using CTraderList = std::vector<CRefCountedPtr<CCampTrader>>;

    CCampaignState() = default;
    CCampaignState(const CCampaignState&) = delete;
    CCampaignState& operator=(const CCampaignState&) = delete;

    void ResetSinglePlayer();
    void ResetMultiplayer();
    // One nameless player whose party holds the starting hero in "gz1g".
    void ResetPlayers();
    // The default traders of a single-player or multiplayer game.
    void ResetTraders(bool multiplayer);

    void AddPlayer(std::string_view name);
    // Removes every player of exactly that name.
    void RemovePlayer(std::string_view name);
    // The first player of exactly that name, else the last nameless one, else none.
    [[nodiscard]] CPlayerRecord* FindPlayer(std::string_view name) const;
    [[nodiscard]] CParty* FindPartyByName(std::string_view name) const;
    // Hands out a copy of the selected player's party (cleared when there is none)
    // and makes that player the active one.
    void RestorePlayerParty(CParty& party);
    // Stores the party into the active player's record and gives its zone,
    // entrance and variables to every player.
    void StorePlayerParty(const CParty& party);

    static uint32_t NextPlayerId();
    void StorePartyById(uint32_t id, const CParty& party);
    // Id 0 clears the party; a held id copies its entry; any other id answers false.
    bool RestorePartyById(uint32_t id, CParty& party) const;

    // The first trader of that id and its position; null and the list's size when none.
    std::pair<CCampTrader*, size_t> FindTrader(int32_t id) const;
    void MarkTradersForRestock();

    // The campaign block of "scenario.sav": a size-prefixed chunk archive of the
    // stream's version. Loading skips references the archive does not hold and
    // keeps what a missing chunk would have given; false when the block was damaged.
    void Save(CStream& stream) const;
    [[nodiscard]] bool Load(CStream& stream);

    const CPlayerList& GetPlayers() const { return m_players; }
    const CTraderList& GetTraders() const { return m_traders; }
    const std::map<uint32_t, std::unique_ptr<CParty>>& GetNetworkParties() const { return m_networkParties; }

    std::string selectedPlayerName;
    std::string activePlayerName;
    std::vector<CReservedRecord> reservedRecords;
    uint32_t reservedValue = 0;

private:
    // Ascending ids, so that the saved table has one order.
    std::map<uint32_t, std::unique_ptr<CParty>> m_networkParties;
    CPlayerList m_players;
    CTraderList m_traders;
};

// The one campaign state of the process.
CCampaignState& GetCampaignState();
