/*
 * Keeps what a campaign carries from zone to zone and moves it in and out of saved games. A party
 * travels by copy: RestorePlayerParty hands out the selected player's and makes that player
 * active, and StorePlayerParty later writes it back to the active one and spreads the shared clock
 * and place. The resets build a default set of players and traders from the tables here. Save and
 * Load mirror each other chunk by chunk, so a change of layout in one needs the same change in the
 * other.
 */
#include "game/Campaign.h"

#include <algorithm>
#include <new>
#include <span>

#include "core/ChunkArchive.h"
#include "core/Stream.h"

void CClassFactoryMap::Register(int32_t id, Creator creator) {
    CChunkArchive::RegisterClass(id, creator);
}

CClassFactoryMap& GetClassFactoryMap() {
    static CClassFactoryMap map;
    return map;
}

CRefObject* CPlayerRecord::Create() {
    // Answers null instead of throwing when there is no memory for the record itself.
    return new (std::nothrow) CPlayerRecord;
}

// One body serves both directions: the archive was opened for reading or for writing, so the two
// chunk numbers cannot drift apart between saving and loading.
void CPlayerRecord::Serialize(CChunkArchive& archive) {
    archive.SerializeCString(1, name);
    party.Serialize(archive, 2);
}

namespace {

// A row of the default tables. With standardFactors false the trader gets nine zero factors
// instead of kStandardFactors, as trader 5 does in single player.
struct CDefaultTrader {
    int32_t id;
    uint8_t itemTrade;
    uint8_t spellConstruction;
    bool standardFactors;
};

constexpr CDefaultTrader kSinglePlayerTraders[] = {
    {1, 1, 0, true}, {2, 0, 1, true}, {3, 1, 1, true}, {4, 1, 1, true}, {5, 1, 1, false}};
// There is no id 2 here, and trader 1 has both flags set, so after a multiplayer reset
// FindTrader(2) finds nothing.
constexpr CDefaultTrader kMultiplayerTraders[] = {
    {1, 1, 1, true}, {3, 1, 1, true}, {4, 1, 1, true}, {5, 1, 1, true}};
// Nine values for ten price factors: the tenth, index 9, keeps the 0 it is initialised with.
constexpr float kStandardFactors[9] = {1.0f, 0.5f, 0.2f, 0.1f, 1.0f, 0.5f, 0.2f, 0.1f, 0.2f};

// Starts at 1 because RestorePartyById takes id 0 as the request for a cleared party. The resets
// do not turn it back, and it is not saved.
uint32_t g_nextPlayerId = 1;

} // namespace

// Like the multiplayer reset, this leaves the network parties and the reserved records as they
// are.
void CCampaignState::ResetSinglePlayer() {
    ResetPlayers();
    ResetTraders(false);
}

void CCampaignState::ResetMultiplayer() {
    ResetPlayers();
    ResetTraders(true);
}

void CCampaignState::ResetPlayers() {
    m_players.clear();
    selectedPlayerName.clear();
    activePlayerName.clear();
    AddPlayer("");
    // The list holds pointers to records, so this reference to the party inside the newest record
    // would survive a growing list.
    CParty& party = m_players.back()->party;
    party.AddHero("Hero", "Human Hero", "");
    party.zoneName = "gz1g";
    party.entrance = 0;
    party.variables.Set("gtime", 6.0f);
}

// Only the assortments are filled here. The stocks stay empty and restock keeps its initial 1,
// which marks them as still to be drawn.
void CCampaignState::ResetTraders(bool multiplayer) {
    m_traders.clear();
    const std::span<const CDefaultTrader> rows = multiplayer
                                                     ? std::span<const CDefaultTrader>(kMultiplayerTraders)
                                                     : std::span<const CDefaultTrader>(kSinglePlayerTraders);
    for (const CDefaultTrader& row : rows) {
        CRefCountedPtr<CCampTrader> trader(new CCampTrader);
        trader->id = row.id;
        trader->itemTrade = row.itemTrade;
        trader->spellConstruction = row.spellConstruction;
        for (size_t i = 0; i < 9; ++i)
            trader->priceFactors[i] = row.standardFactors ? kStandardFactors[i] : 0.0f;
        // The id must be set before this call, because the assortments are chosen by it: trader 5
        // has availability bit (5 - 1) mod 32 = 4.
        trader->FillAssortments();
        m_traders.push_back(trader);
    }
}

// Names are not checked for duplicates. Of two players with the same name, FindPlayer reaches only
// the earlier one.
void CCampaignState::AddPlayer(std::string_view name) {
    CRefCountedPtr<CPlayerRecord> record(new CPlayerRecord);
    record->name = name;
    m_players.push_back(record);
}

// The selected and active names are left alone, so a lookup by a removed name falls back to a
// nameless player or finds none.
void CCampaignState::RemovePlayer(std::string_view name) {
    std::erase_if(m_players,
                  [name](const CRefCountedPtr<CPlayerRecord>& record) { return record->name == name; });
}

// With the players A, nameless, B, nameless in this order, a search for B gives the third record
// and a search for C the fourth, since each nameless one passed replaces the one before.
CPlayerRecord* CCampaignState::FindPlayer(std::string_view name) const {
    CPlayerRecord* nameless = nullptr;
    for (const auto& record : m_players) {
        if (!record) continue;
        if (record->name == name) return record.Get();
        if (record->name.empty()) nameless = record.Get();
    }
    return nameless;
}

// The party still belongs to its record, so the pointer is good only as long as that record lives.
CParty* CCampaignState::FindPartyByName(std::string_view name) const {
    CPlayerRecord* record = FindPlayer(name);
    return record ? &record->party : nullptr;
}

void CCampaignState::RestorePlayerParty(CParty& party) {
    if (CPlayerRecord* record = FindPlayer(selectedPlayerName))
        party.CopyFrom(record->party);
    else
        party.Clear(true);
    // Set even when no record was found. From here on the selection may change without moving the
    // place where StorePlayerParty puts the running party.
    activePlayerName = selectedPlayerName;
}

void CCampaignState::StorePlayerParty(const CParty& party) {
    if (CPlayerRecord* record = FindPlayer(activePlayerName)) record->party.CopyFrom(party);
    // Every player shares one clock, one set of campaign variables and one place.
    for (const auto& record : m_players) {
        // The address test skips the case where the caller passes a record's own party, which
        // already has these values. The loop runs even when the active player has no record, so
        // the clock and place are shared regardless.
        if (!record || &record->party == &party) continue;
        record->party.variables = party.variables;
        record->party.zoneName = party.zoneName;
        record->party.entrance = party.entrance;
    }
}

uint32_t CCampaignState::NextPlayerId() {
    return g_nextPlayerId++;
}

void CCampaignState::StorePartyById(uint32_t id, const CParty& party) {
    std::unique_ptr<CParty>& entry = m_networkParties[id];
    // A party already held under this id is overwritten in place, so its address does not change.
    if (!entry) entry = std::make_unique<CParty>();
    entry->CopyFrom(party);
}

// When the answer is false the caller's party has not been touched.
bool CCampaignState::RestorePartyById(uint32_t id, CParty& party) const {
    if (id == 0) {
        party.Clear(true);
        return true;
    }
    auto found = m_networkParties.find(id);
    if (found == m_networkParties.end()) return false;
    party.CopyFrom(*found->second);
    return true;
}

std::pair<CCampTrader*, size_t> CCampaignState::FindTrader(int32_t id) const {
    for (size_t i = 0; i < m_traders.size(); ++i)
        if (m_traders[i] && m_traders[i]->id == id) return {m_traders[i].Get(), i};
    return {nullptr, m_traders.size()};
}

// Only raises the flag; no stock is drawn again here.
void CCampaignState::MarkTradersForRestock() {
    for (const auto& trader : m_traders)
        if (trader) trader->restock = 1;
}

void CCampaignState::Save(CStream& stream) const {
    CMemoryStream block;
    CChunkArchive archive;
    archive.Open(block, false, stream.GetVersion());
    archive.EnterChunk(1);
    for (const auto& [id, party] : m_networkParties) {
        // The archive's calls take references they can also read into, so this const method passes
        // copies, here and for the strings and the reserved value below.
        uint32_t key = id;
        // Each party is a pair of neighbouring chunks, 1 for the id and 2 for the party, without a
        // chunk around them. Two parties give 1, 2, 1, 2, and Load pairs the n-th chunk 1 with the
        // n-th chunk 2, so both must be written for each entry.
        archive.EnterChunk(1);
        archive.Serialize(1, key);
        archive.LeaveChunk();
        archive.EnterChunk(2);
        party->Serialize(archive, 1);
        archive.LeaveChunk();
    }
    archive.LeaveChunk();
    archive.EnterChunk(2);
    for (const CReservedRecord& record : reservedRecords) {
        std::string first = record.first, second = record.second;
        archive.EnterChunk(1);
        archive.SerializeCString(1, first);
        archive.SerializeCString(2, second);
        archive.EnterChunk(3);
        for (uint32_t value : record.values) {
            archive.EnterChunk(1);
            archive.Serialize(1, value);
            archive.LeaveChunk();
        }
        archive.LeaveChunk();
        archive.LeaveChunk();
    }
    archive.LeaveChunk();
    uint32_t reserved = reservedValue;
    archive.Serialize(3, reserved);
    archive.EnterChunk(4);
    archive.EnterChunk(1);
    for (const auto& trader : m_traders) archive.WriteObjectRef(1, trader.Get());
    archive.LeaveChunk();
    archive.LeaveChunk();
    archive.EnterChunk(5);
    // The list has its own chunk inside chunk 5 because the two names follow beside it as chunks 2
    // and 3.
    archive.EnterChunk(1);
    for (const auto& player : m_players) archive.WriteObjectRef(1, player.Get());
    archive.LeaveChunk();
    std::string selected = selectedPlayerName, active = activePlayerName;
    archive.SerializeCString(2, selected);
    archive.SerializeCString(3, active);
    archive.LeaveChunk();
    // The archive is closed before the block is rewound and copied, so the size prefix covers the
    // finished data.
    archive.Close(block);
    block.Seek(0);
    stream.WriteSizedStream(block);
}

namespace {

// The objects of one list chunk, in order; references to what the archive does not
// hold, or to a record of another class, are left out.
template <class T> std::vector<CRefCountedPtr<T>> ReadReferences(CChunkArchive& archive) {
    std::vector<CRefCountedPtr<T>> list;
    const int count = archive.CountChunks(1);
    for (int i = 1; i <= count; ++i) {
        archive.SetIndex(i);
        // The cast turns a null reference or an object of another class into null, so one test
        // drops both. The list can therefore be shorter than the count.
        if (T* object = dynamic_cast<T*>(archive.ReadObjectRef(1))) list.emplace_back(object);
    }
    archive.SetIndex(1);
    return list;
}

} // namespace

bool CCampaignState::Load(CStream& stream) {
    CMemoryStream block;
    stream.ReadSizedStream(block);
    // Up to here nothing of the campaign has changed, so a block that cannot be read leaves it
    // whole.
    if (!stream.IsOk()) return false;
    block.Seek(0);
    CChunkArchive archive;
    archive.Open(block, true, 1);
    if (archive.EnterChunk(1)) {
        // Cleared only once the chunk is known to exist; without it the present parties stay. The
        // reserved records follow the same rule.
        m_networkParties.clear();
        const int count = archive.CountChunks(1);
        for (int i = 1; i <= count; ++i) {
            archive.SetIndex(i);
            // Stays 0 when the id chunk is missing. A party kept under 0 is not handed out by
            // RestorePartyById, which clears for that id.
            uint32_t id = 0;
            if (archive.EnterChunk(1)) {
                archive.Serialize(1, id);
                archive.LeaveChunk();
            }
            std::unique_ptr<CParty>& entry = m_networkParties[id];
            if (!entry) entry = std::make_unique<CParty>();
            if (archive.EnterChunk(2)) {
                entry->Serialize(archive, 1);
                archive.LeaveChunk();
            }
        }
        archive.SetIndex(1);
        archive.LeaveChunk();
    }
    if (archive.EnterChunk(2)) {
        reservedRecords.clear();
        const int count = archive.CountChunks(1);
        for (int i = 1; i <= count; ++i) {
            archive.SetIndex(i);
            if (!archive.EnterChunk(1)) break;
            CReservedRecord record;
            archive.SerializeCString(1, record.first);
            archive.SerializeCString(2, record.second);
            if (archive.EnterChunk(3)) {
                const int values = archive.CountChunks(1);
                for (int v = 1; v <= values; ++v) {
                    archive.SetIndex(v);
                    uint32_t value = 0;
                    if (archive.EnterChunk(1)) {
                        archive.Serialize(1, value);
                        archive.LeaveChunk();
                    }
                    // A value whose chunk cannot be entered is still added, as 0, so the values
                    // after it keep their positions.
                    record.values.push_back(value);
                }
                archive.LeaveChunk();
            }
            archive.LeaveChunk();
            reservedRecords.push_back(std::move(record));
        }
        archive.SetIndex(1);
        archive.LeaveChunk();
    }
    archive.Serialize(3, reservedValue);
    if (archive.EnterChunk(4)) {
        if (archive.EnterChunk(1)) {
            m_traders = ReadReferences<CCampTrader>(archive);
            archive.LeaveChunk();
        }
        archive.LeaveChunk();
    }
    if (archive.EnterChunk(5)) {
        if (archive.EnterChunk(1)) {
            m_players = ReadReferences<CPlayerRecord>(archive);
            archive.LeaveChunk();
        }
        archive.SerializeCString(2, selectedPlayerName);
        archive.SerializeCString(3, activePlayerName);
        archive.LeaveChunk();
    }
    // Asked before the archive is closed. On false, parts of the campaign may already have been
    // replaced, so the caller must not take it for the old state.
    const bool ok = archive.GetLastError().empty();
    archive.Close(block);
    return ok;
}

CCampaignState& GetCampaignState() {
    static CCampaignState state;
    return state;
}
