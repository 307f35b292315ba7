/*
 * Saves a running zone as one versioned stream and restores it. WriteSave and LoadSave walk the
 * same rows in the same order, and the stream's version decides which optional rows exist, so a
 * change to one needs its match in the other. Directories of keys come first and create the
 * objects, states then fill them, and later rows refer to them by key. The path-search graph is
 * stored as its difference from the map's own graph, so a restore needs that map. Player records
 * carry no count, which makes the rows after them part of how they are found when no player is
 * present.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "audio/MoviePlayer.h"
#include "core/ByteStream.h"
#include "core/RefCounting.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "items/ItemManager.h"
#include "items/SpellCast.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "world/WorldServer.h"

namespace {

// Stream versions at which fields of the zone state were added.
constexpr int32_t kFloatDayLengthVersion = 76;
// Compared with greater-than, as are the pending item, prototype name, lightning and loot
// versions: a stream of version 77 has no fades yet, one of 78 has.
constexpr int32_t kValueFadesVersion = 77;
// Streams below this version hold one more byte for each player, written as 0 and skipped on
// reading.
constexpr int32_t kLegacyPlayerByteVersion = 73;
// LoadSave refuses streams below this version.
constexpr int32_t kLegacyObjectGroupVersion = 70;
constexpr int32_t kPendingItemsVersion = 84;
constexpr int32_t kPrototypeNameVersion = 88;
// Compared with greater-or-equal, so version 96 itself already has the list.
constexpr int32_t kObjectFilesVersion = 96;
constexpr int32_t kLootVersion = 109;
constexpr int32_t kLightningVersion = 115;
// Closes the key lists, which carry no count; a saved object can therefore not have the key -1.
constexpr int32_t kEndOfList = -1;
// One side for each bit of the 32-bit relation masks.
constexpr int32_t kSideCount = 32;

// A count read from the stream that the bytes left can hold, each element taking at
// least elementSize bytes; -1 for a damaged count.
int32_t ReadBoundedCount(CStream& stream, size_t elementSize) {
    const int32_t count = stream.ReadInt32();
    // With 100 bytes left and elements of 16 bytes at most 6 fit, so a count of 7 is refused. The
    // bound keeps a damaged number from driving a very long loop.
    if (!stream.IsOk() || count < 0 || static_cast<size_t>(count) > BytesLeft(stream) / elementSize)
        return -1;
    return count;
}

// The managers whose directories and states the zone state carries, in order.
std::vector<CBaseManager*> SavedManagers(CWorldServer& world) {
    // Nulls are removed, so a manager the world lacks has no rows at all. Loading needs the same
    // managers as saving for the rows to line up.
    std::vector<CBaseManager*> managers{world.GetEffectManager(), world.GetSpellManager(),
                                        world.GetItemManager()};
    std::erase(managers, nullptr);
    return managers;
}

CPlayerServer* HalfOf(CPlayer& player) {
    return dynamic_cast<CPlayerServer*>(player.GetHalf());
}

// ReadPlayers gives the records to the players by this order alone. The pointers are not held, so
// the list is for use at once, while the players are sure to be there.
std::vector<CPlayer*> PlayersInOrder(CPlayerManager* manager) {
    std::vector<CPlayer*> players;
    if (!manager) return players;
    CInstantIterator it;
    for (CBaseObject* object = it.First(manager); object; object = it.Next())
        players.push_back(static_cast<CPlayer*>(object));
    return players;
}

// The name a map-object state row carries: a unit's type, any other object's model.
std::string SavedPrototypeName(const CMapObject& object) {
    // ReadMapObjectStates hands this name to ApplyPrototypeByName. A unit without a prototype
    // gives an empty one.
    if (const CUnit* unit = AsUnit(&object)) {
        const CUnitPrototype* prototype = unit->GetPrototype();
        return prototype ? prototype->name : std::string();
    }
    return object.GetModelName();
}

// Marks every replication block of the object changed, so that the first update a player
// gets of a restored object carries its whole restored state. An object that nothing moves
// afterwards (a body, a lever left as it was) would otherwise show its state from before
// the restore: a fallen unit standing at the map's corner instead of lying where it fell.
void MarkAllBlocksChanged(CMapObject& object) {
    for (int32_t block = 0; block < object.GetReplication().GetSlotCount(); ++block)
        object.MarkChanged(block);
}

} // namespace

void CLootRecord::Write(CStream& stream) const {
    // Four 32-bit numbers come before the first item key, the 16 bytes that ReadTail takes as the
    // least size of a record. An empty reference is written as -1, so that the number of keys
    // still matches the count.
    stream.WriteInt32(objectKey);
    stream.WriteInt32(playerNumber);
    stream.WriteInt32(money);
    stream.WriteInt32(static_cast<int32_t>(items.size()));
    for (const CObjectRef& item : items) stream.WriteInt32(item.Get() ? item.Get()->GetKey() : -1);
}

// Keys that lead to no item are dropped without failing. With a null manager the keys are read but
// none is kept, which lets CountPlayerRecords step over loot without touching items.
bool CLootRecord::Read(CStream& stream, CBaseManager* itemManager) {
    objectKey = stream.ReadInt32();
    playerNumber = stream.ReadInt32();
    money = stream.ReadInt32();
    const int32_t count = ReadBoundedCount(stream, 4);
    if (count < 0) return false;
    items.clear();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t key = stream.ReadInt32();
        if (CBaseObject* item = itemManager ? itemManager->FindInstant(key) : nullptr)
            items.emplace_back(item);
    }
    return stream.IsOk();
}

void CWorldServer::SetItemOwner(CBaseObject* item, int32_t ownerKey) {
    if (!item) return;
    // Assigning replaces an earlier holder, so an item has one owner at a time. The entry holds
    // keys and does not keep the item alive, which is why WriteSave checks that the item still
    // exists.
    m_itemOwners[item->GetKey()] = CCountedPtr<COwnerHolder>(new COwnerHolder(ownerKey));
}

const COwnerHolder* CWorldServer::GetItemOwner(int32_t itemKey) const {
    auto it = m_itemOwners.find(itemKey);
    return it == m_itemOwners.end() ? nullptr : it->second.Get();
}

void CWorldServer::WriteMapObjectStates(CStream& stream) {
    for (int32_t key : m_mapObjects.SortedKeys()) {
        auto* object = static_cast<CMapObject*>(m_mapObjects.Find(key));
        stream.WriteInt32(key);
        // The name stands before the state because the reader applies the prototype first and
        // loads the state over it.
        if (stream.GetVersion() > kPrototypeNameVersion) stream.WriteCString(SavedPrototypeName(*object));
        object->Save(stream);
        stream.WriteUInt32(object->GetReplication().GetDirtyMask() | object->GetFlags());
    }
    stream.WriteInt32(kEndOfList);
}

// Fills the objects that LoadSave has made from the directory and creates none itself. Each object
// new to the world is then filed in the zone and, where called for, activated.
bool CWorldServer::ReadMapObjectStates(CStream& stream) {
    CMapObjectManager* manager = GetMapObjectManager();
    for (;;) {
        const int32_t key = stream.ReadInt32();
        if (!stream.IsOk()) return false;
        if (key == kEndOfList) return true;
        auto* object = manager ? dynamic_cast<CMapObject*>(manager->FindInstant(key)) : nullptr;
        const std::string prototypeName =
            stream.GetVersion() > kPrototypeNameVersion ? stream.ReadCString() : std::string();
        if (!object) {
            // The state of an object that is gone cannot be read past: its length
            // is its class's. The rest of the stream is out of reach.
            WarningPrint("The saved zone names map object %d, which it did not list; the save is refused.\n",
                         key);
            stream.SetOk(false);
            return false;
        }
        if (stream.GetVersion() > kPrototypeNameVersion) object->ApplyPrototypeByName(prototypeName);
        object->PackFullState();
        object->Load(stream);
        const uint32_t changeWord = stream.ReadUInt32();
        if (!stream.IsOk()) return false;
        // An object the world already holds only has its state loaded; the steps below would file
        // it a second time.
        if (m_allObjects.Find(key) == object) continue;
        // This reference carries the object through the ReleaseUnreferenced call at the end of
        // LoadSave.
        object->AddRef();
        MarkAllBlocksChanged(*object);
        // Its restored shape (a gate's closed wall) takes its place on the AI map at once, not when next
        // switched. A magic trap has no shape there.
        if (object->GetCreationKey() != CMapObjectManager::kMagicTrap)
            object->LoadPartBounds(object->GetModelName());
        FileMapObject(object);
        if (changeWord != 0) MarkAllBlocksChanged(*object);
        auto* unit = AsUnit(object);
        if (unit) unit->TakeModelAnimationSpeeds();
        // A body lies still where it fell: its clients are told a stand there (a unit that
        // fell before it ever moved has no command that would say so).
        if (unit && unit->IsDead())
            if (CUnitServer* server = unit->GetServer()) server->StopInPlace();
        // Objects that are not units become active at once, a unit only when its logic asks to
        // stay active.
        if (!unit || unit->GetLogic().GetStayActive()) ActivateObject(object);
    }
}

// The stream's version selects the layout, so older layouts can be written too.
bool CWorldServer::WriteSave(CStream& stream, std::string* reason) {
    // The graph goes as its difference against the source, which only codes when
    // both have one size; the check comes first so that a refusal writes nothing.
    CMemoryStream source;
    // A source that cannot be read counts as empty. A graph of 40000 bytes then meets one of 0
    // bytes, the sizes differ and the save is refused.
    if (!LoadAIGraph(m_mapFileName.c_str(), m_objectFileName.c_str(), source)) source.Reset();
    CMemoryByteStream graphBytes;
    const bool graphWritten = m_aiMap.GetPathSearch().Save(graphBytes);
    CMemoryStream current(graphBytes.GetData());
    if (!graphWritten || source.GetSize() != current.GetSize()) {
        std::string why = !graphWritten ? std::string("its path-search graph cannot be written")
                                        : "its path-search graph (" + std::to_string(current.GetSize()) +
                                              " bytes) differs in size from the graph of its map (" +
                                              std::to_string(source.GetSize()) + " bytes)";
        // A caller that passes reason gets the text and does the telling; otherwise the warning is
        // printed here.
        if (reason)
            *reason = std::move(why);
        else
            WarningPrint("The zone \"%s\" is not saved: %s.\n", m_zoneName.c_str(), why.c_str());
        return false;
    }

    if (m_worldMode == 1 || m_worldMode == 3) AdvancePlayerClocks(0);
    // Objects that nobody holds any more are dropped before the directories are written, or the
    // save would carry them along.
    if (CMapObjectManager* objects = GetMapObjectManager()) objects->ReleaseUnreferenced();
    for (CBaseManager* manager : SavedManagers(*this))
        if (manager) manager->ReleaseUnreferenced();

    stream.WriteCString(m_objectFileName);
    stream.WriteCString(m_mapFileName);
    stream.WriteCString(m_zoneName);
    WriteVector(stream, GetWindDirection());
    stream.WriteFloat(GetWindForce());
    stream.WriteFloat(m_nightFactor);
    // No count is written, so the reader relies on m_alarms having the same length. Each alarm
    // takes 16 bytes: the active flag padded to four, then the tick and the position.
    for (const CAlarmRecord& alarm : m_alarms) {
        const uint8_t row[4] = {alarm.active, 0, 0, 0};
        stream.Write(row, sizeof row);
        stream.WriteInt32(alarm.tick);
        stream.WriteFloat(alarm.x);
        stream.WriteFloat(alarm.y);
    }
    stream.WriteInt32(GetTickCounter());
    // Only the low byte of the weather kind is kept, inside a full 32-bit word; LoadSave masks it
    // the same way.
    stream.WriteUInt32(static_cast<uint32_t>(m_weatherKind & 0xFF));
    stream.WriteFloat(m_weatherIntensity);
    float hour = 0, dayLength = 0;
    GetClock(hour, dayLength);
    stream.WriteFloat(hour);
    // The older layout holds whole numbers: a day length of 24.6 goes out as 25.
    if (stream.GetVersion() < kFloatDayLengthVersion)
        stream.WriteInt32(static_cast<int32_t>(std::lrint(dayLength)));
    else
        stream.WriteFloat(dayLength);
    if (stream.GetVersion() > kLightningVersion) stream.WriteInt32(m_lastLightningTick);
    stream.WriteInt32(m_worldMode);
    // Only the difference goes out. LoadSave reads the source graph from the map again and
    // rebuilds the current one from the two.
    stream.WriteDifference(source, current);

    // A directory row is just key, kind and saved word. Together with the managers' directories it
    // lets the reader make the instances before it reads the first state, so a state may name an
    // object that comes later in the list.
    for (int32_t key : m_mapObjects.SortedKeys()) {
        CBaseObject* object = m_mapObjects.Find(key);
        stream.WriteInt32(key);
        stream.WriteInt32(object->GetCreationKey());
        stream.WriteInt32(object->GetSavedWord());
    }
    stream.WriteInt32(kEndOfList);
    for (CBaseManager* manager : SavedManagers(*this)) manager->SaveDirectory(stream);
    WriteMapObjectStates(stream);
    for (CBaseManager* manager : SavedManagers(*this)) manager->SaveInstantStates(stream);
    for (int32_t key : m_effects.SortedKeys()) stream.WriteInt32(key);
    stream.WriteInt32(kEndOfList);
    // No key introduces a spell here, so a byte of 1 announces each one and a byte of 0 ends the
    // list.
    for (CObjectRef& spell : m_spellsInFlight) {
        stream.WriteUInt8(1);
        spell.Get()->Save(stream);
    }
    stream.WriteUInt8(0);
    m_aiMap.GetSenseSystem().SaveFootprints(stream);
    m_zoneScript.Save(stream);
    // The allied masks of all sides go first, then the hostile ones. A pair found in neither gets
    // relation 1 on loading.
    for (int side = 0; side < kSideCount; ++side) stream.WriteUInt32(m_relations.GetAlliedMask(side));
    for (int side = 0; side < kSideCount; ++side) stream.WriteUInt32(m_relations.GetHostileMask(side));
    stream.WriteInt32(m_zoneWeatherMode);
    stream.WriteInt32(m_caveFlag);
    if (stream.GetVersion() > kValueFadesVersion) GetValueFader().Save(stream);
    for (CObjectRef& item : m_rechargingItems) stream.WriteInt32(item.Get()->GetKey());
    stream.WriteInt32(kEndOfList);
    // From here to the end of the stream a new row has to be taught to ReadTail or
    // ReadPlayerRecord as well: CountPlayerRecords recognises the right number of players by the
    // tail ending exactly with the stream.
    WritePlayers(stream);
    stream.WriteUInt8(IsPaused() ? 1 : 0);
    if (stream.GetVersion() > kPendingItemsVersion) {
        CItemManager* items = GetItemManager();
        // An owner entry can outlast its item; such entries are left out.
        for (const auto& [itemKey, holder] : m_itemOwners) {
            if (!items || !items->FindInstant(itemKey)) continue;
            stream.WriteInt32(itemKey);
            stream.WriteInt32(holder.Get()->GetOwnerKey());
        }
        stream.WriteInt32(kEndOfList);
    }
    if (stream.GetVersion() >= kObjectFilesVersion) {
        stream.WriteInt32(static_cast<int32_t>(m_loadedObjectFiles.size()));
        for (const std::string& file : m_loadedObjectFiles) stream.WriteCString(file);
    }
    if (stream.GetVersion() > kLootVersion) {
        stream.WriteInt32(static_cast<int32_t>(m_lootRecords.size()));
        for (const CLootRecord& record : m_lootRecords) record.Write(stream);
    }
    return true;
}

void CWorldServer::WritePlayers(CStream& stream) {
    // With players present the reader takes one record for each of them; without any,
    // CountPlayerRecords has to work out the number.
    for (CPlayer* player : PlayersInOrder(GetPlayerManager())) {
        stream.WriteInt32(static_cast<int32_t>(player->GetPartyId()));
        player->GetParty().Write(stream, true);
        stream.WriteInt32(player->GetScreenMode());
        for (const CObjectRef& item : player->GetItems()) stream.WriteInt32(item.Get()->GetKey());
        stream.WriteInt32(kEndOfList);
        stream.WriteUInt8(static_cast<uint8_t>(player->GetStatisticsFlag()));
        if (stream.GetVersion() < kLegacyPlayerByteVersion) stream.WriteUInt8(0);
        if (stream.GetVersion() > kPendingItemsVersion) {
            const std::list<int32_t>& pending = player->GetWatchedItems();
            stream.WriteInt32(static_cast<int32_t>(pending.size()));
            for (int32_t key : pending) stream.WriteInt32(key);
        }
    }
}

bool CWorldServer::ReadPlayers(CStream& stream) {
    const std::vector<CPlayer*> players = PlayersInOrder(GetPlayerManager());
    // A zone saved as its players left it is restored before anyone joins: the leavers' records are read
    // past, their party and items being where they went.
    if (players.empty()) {
        // The records vary in length, so the way past them is to read them; party and record are
        // thrown away after each.
        const int32_t count = CountPlayerRecords(stream);
        if (count < 0) return false;
        for (int32_t i = 0; i < count; ++i) {
            CParty party;
            SPlayerRecord record;
            if (!ReadPlayerRecord(stream, party, record)) return false;
        }
        return true;
    }
    CBaseManager* items = GetItemManager();
    for (CPlayer* player : players) {
        SPlayerRecord record;
        // The party is read straight into the player's own, and if that fails LoadSave refuses the
        // whole save.
        if (!ReadPlayerRecord(stream, player->GetParty(), record)) return false;
        player->SetPartyId(record.partyId);
        player->SetLastClockTick(GetTickCounter());
        player->SetScreenMode(record.screenMode);
        // The items are looked up among those the manager has already restored; a key that leads
        // to none is skipped.
        for (int32_t key : record.itemKeys) {
            if (CBaseObject* item = items ? items->FindInstant(key) : nullptr) {
                CBaseObject* const one[] = {item};
                player->AddItems(one, 0);
            }
        }
        player->SetStatisticsFlag(record.flag);
        for (int32_t key : record.pendingItems) player->WatchItem(items ? items->FindInstant(key) : nullptr);
        // The heroes' units come back with the zone's objects; they rejoin their party.
        const CParty& party = player->GetParty();
        for (size_t i = 0; i < party.GetHeroCount(); ++i)
            if (CUnit* unit = GetUnit(party.GetHero(i).key)) unit->SetParty(player);
        if (CPlayerServer* half = HalfOf(*player)) {
            half->SendParty();
            // The heroes stand where they were saved: the login's ready must not place them anew.
            half->SetInWorld(true);
        }
    }
    return true;
}

// Fills only the party and the record passed in, which lets CountPlayerRecords use it for trial
// readings. After a false return the record may be half filled.
bool CWorldServer::ReadPlayerRecord(CStream& stream, CParty& party, SPlayerRecord& record) {
    record.partyId = static_cast<uint32_t>(stream.ReadInt32());
    if (!party.Read(stream, true)) return false;
    record.screenMode = stream.ReadInt32();
    // The stream is tested before the key is used, because a stream that is cut short might never
    // deliver the end mark.
    for (;;) {
        const int32_t key = stream.ReadInt32();
        if (!stream.IsOk()) return false;
        if (key == kEndOfList) break;
        record.itemKeys.push_back(key);
    }
    record.flag = stream.ReadUInt8();
    if (stream.GetVersion() < kLegacyPlayerByteVersion) stream.ReadUInt8();
    if (stream.GetVersion() > kPendingItemsVersion) {
        const int32_t count = ReadBoundedCount(stream, 4);
        if (count < 0) return false;
        for (int32_t i = 0; i < count; ++i) record.pendingItems.push_back(stream.ReadInt32());
    }
    return stream.IsOk();
}

int32_t CWorldServer::CountPlayerRecords(CStream& stream) {
    // The player records carry no count: the one that leaves the rows after them ending exactly at the
    // stream's end is the one written.
    const size_t start = stream.GetPosition();
    // Counts are tried upwards and the first that fits wins. With two records saved, 0 and 1 start
    // the tail inside player data, where it fails or ends at the wrong place; with 2 it ends
    // exactly at GetSize. Each try goes back to start and raises the ok flag again, since a failed
    // read leaves it down.
    for (int32_t count = 0; count <= kMostPlayerRecords; ++count) {
        stream.Seek(start);
        stream.SetOk(true);
        bool read = true;
        for (int32_t i = 0; i < count && read; ++i) {
            CParty party;
            SPlayerRecord record;
            read = ReadPlayerRecord(stream, party, record);
        }
        // Read without looking its items up: a look-up's hold, let go, would free them.
        SZoneSaveTail tail;
        if (read && ReadTail(stream, tail, nullptr) && stream.GetPosition() == stream.GetSize()) {
            stream.Seek(start);
            return count;
        }
    }
    // On failure too the stream is left at the first record with its flag up; the -1 is what makes
    // ReadPlayers fail.
    stream.Seek(start);
    stream.SetOk(true);
    return -1;
}

// Collects the last rows without applying them, because CountPlayerRecords may read them several
// times before the count is known. LoadSave applies them after its own reading has succeeded.
bool CWorldServer::ReadTail(CStream& stream, SZoneSaveTail& tail, CBaseManager* items) {
    tail.paused = stream.ReadUInt8() != 0;
    if (stream.GetVersion() > kPendingItemsVersion) {
        for (;;) {
            const int32_t itemKey = stream.ReadInt32();
            if (!stream.IsOk()) return false;
            if (itemKey == kEndOfList) break;
            tail.itemOwners.emplace_back(itemKey, stream.ReadInt32());
        }
    }
    if (stream.GetVersion() >= kObjectFilesVersion) {
        // Names differ in length, so the bound assumes no more than one byte for each.
        const int32_t count = ReadBoundedCount(stream, 1);
        if (count < 0) return false;
        for (int32_t i = 0; i < count; ++i) tail.objectFiles.push_back(stream.ReadCString());
    }
    if (stream.GetVersion() > kLootVersion) {
        const int32_t count = ReadBoundedCount(stream, 16);
        if (count < 0) return false;
        for (int32_t i = 0; i < count; ++i)
            if (!tail.loot.emplace_back().Read(stream, items)) return false;
    }
    return stream.IsOk();
}

// Returns 1 when the zone stands; a refusal gives 0 and leaves its reason in m_restoreFailure. A
// refusal does not put back what has been changed by then, such as the zone's name, the tick
// counter and the players' unit lists.
int CWorldServer::LoadSave(CStream& stream, const char* mapFileOverride) {
    m_gameKind = 0;
    m_zoneScriptAlwaysRuns = 0;
    // One player is enough to make this game kind 1; with none it stays 0. The unit lists and
    // known objects belong to the zone being replaced, so they are emptied before restored units
    // join.
    for (CPlayer* player : PlayersInOrder(GetPlayerManager())) {
        m_gameKind = 1;
        m_zoneScriptAlwaysRuns = 1;
        player->GetUnits().RemoveAll();
        player->ForgetKnownObjects();
    }
    BeginMapUpdate();
    CZoneMapUpdate mapUpdate(m_aiMap);
    m_restoreFailure.clear();
    std::string zoneName;
    // Each way a restore is refused is told with the zone and why; the caller names the file.
    const auto refuse = [&](const char* why) {
        m_restoreFailure = why;
        WarningPrint("The saved zone \"%s\" is not restored: %s.\n", zoneName.c_str(), why);
        return 0;
    };

    const std::string objectFile = stream.ReadCString();
    std::string mapFile = stream.ReadCString();
    zoneName = stream.ReadCString();
    // The override takes the map's place in both the graph load and the map load below, which have
    // to agree.
    if (mapFileOverride) mapFile = mapFileOverride;
    m_zoneName = zoneName;
    ChooseProgressMovie(zoneName.c_str());
    ShowLoadingProgress(0);
    FlagPlayers(0xFFFFFFFFu);

    const CVector windDirection = ReadVector(stream);
    const float windForce = stream.ReadFloat();
    m_nightFactor = stream.ReadFloat();
    for (CAlarmRecord& alarm : m_alarms) {
        uint8_t row[4] = {};
        stream.Read(row, sizeof row);
        alarm.active = row[0];
        alarm.tick = stream.ReadInt32();
        alarm.x = stream.ReadFloat();
        alarm.y = stream.ReadFloat();
    }
    SetTickCounter(stream.ReadInt32());
    const int32_t weatherKind = static_cast<int32_t>(stream.ReadUInt32() & 0xFF);
    const float weatherIntensity = stream.ReadFloat();
    const float hour = stream.ReadFloat();
    const float dayLength = stream.GetVersion() < kFloatDayLengthVersion
                                ? static_cast<float>(stream.ReadInt32())
                                : stream.ReadFloat();
    if (stream.GetVersion() > kLightningVersion) m_lastLightningTick = stream.ReadInt32();
    const int32_t worldMode = stream.ReadInt32();
    // One test covers the rows above: a failed read leaves the stream's flag down, so a cut
    // anywhere among them shows here.
    if (!stream.IsOk()) return refuse("its first rows are cut short");

    CMemoryStream source;
    if (!LoadAIGraph(mapFile.c_str(), objectFile.c_str(), source))
        return refuse("the path-search graph of its map cannot be read");
    CMemoryStream graph;
    graph.ReserveCapacity(source.GetSize());
    // Rebuilds the saved graph from the map's own graph and the stored difference. WriteSave
    // writes only graphs of equal size, so another size means damage.
    graph.ApplyDifference(source, stream);
    if (graph.GetSize() != source.GetSize() || !stream.IsOk())
        return refuse("its path-search graph is damaged or cut short");
    // A damaged difference can spoil the graph's own sizes: that is a damaged save,
    // not a zone that cannot load.
    const auto graphBytes = graph.Bytes();
    const auto sourceBytes = source.Bytes();
    constexpr size_t kSizeHeader = 8; // width and height in sectors
    // Both spans have the same size by now, so testing one is enough before eight bytes of each
    // are compared. The rest is left out of the comparison because it may rightly differ from the
    // map's graph.
    if (graphBytes.size() < kSizeHeader ||
        !std::equal(graphBytes.begin(), graphBytes.begin() + kSizeHeader, sourceBytes.begin()))
        return refuse("its path-search graph is damaged");
    ShowLoadingProgress(1);
    if (!LoadMap(mapFile.c_str(), objectFile.c_str(), graph, true)) {
        m_restoreFailure = "its map cannot be loaded";
        return FailLoad("CWorldServer::LoadSave()\n Can't load map.\n");
    }
    // The map load clears the weather and the zone's name; the save's stand.
    CBaseWorld::SetWind(windDirection, windForce);
    m_weatherKind = weatherKind;
    m_weatherIntensity = weatherIntensity;
    m_worldMode = worldMode;
    m_zoneName = zoneName;

    CMapObjectManager* objects = GetMapObjectManager();
    for (;;) {
        const int32_t key = stream.ReadInt32();
        if (!stream.IsOk()) return refuse("its object directory is cut short");
        if (key == kEndOfList) break;
        const int32_t creationKey = stream.ReadInt32();
        const int32_t prototypeId = stream.ReadInt32();
        if (!stream.IsOk()) return refuse("its object directory is cut short");
        // A row whose object cannot be made is passed over here. If a state for that key follows,
        // ReadMapObjectStates refuses the save.
        if (CBaseObject* object = objects ? objects->NewInstant(creationKey, key) : nullptr)
            object->SetSavedWord(prototypeId);
    }
    for (CBaseManager* manager : SavedManagers(*this)) {
        manager->LoadDirectory(stream);
        if (!stream.IsOk()) return refuse("its effect, spell and item directories are damaged");
    }
    ShowLoadingProgress(5);
    if (!ReadMapObjectStates(stream)) return refuse("its object states are damaged or cut short");
    for (CBaseManager* manager : SavedManagers(*this)) {
        manager->LoadInstantStates(stream);
        if (!stream.IsOk()) return refuse("its effect, spell and item states are damaged");
    }
    ShowLoadingProgress(6);

    for (;;) {
        const int32_t key = stream.ReadInt32();
        if (!stream.IsOk()) return refuse("its effects list is cut short");
        if (key == kEndOfList) break;
        CEffectManager* effects = GetEffectManager();
        // An effect that is not found is skipped, and the reading stays in step because a row here
        // is nothing but a key.
        if (auto* effect = dynamic_cast<CEffect*>(effects ? effects->FindInstant(key) : nullptr))
            AddEffect(effect);
    }
    for (;;) {
        const uint8_t more = stream.ReadUInt8();
        if (!stream.IsOk()) return refuse("its spells in flight are cut short");
        if (more == 0) break;
        CSpellCast* cast = CSpellCast::New();
        // The hold lets go of a cast that fails to load, and keeps a loaded one alive until
        // AddSpellInFlight has been called.
        CObjectRef hold(cast);
        if (!cast->LoadCast(stream, this)) return refuse("a spell in flight is damaged");
        AddSpellInFlight(cast);
    }
    if (!m_aiMap.GetSenseSystem().LoadFootprints(stream)) return refuse("its footprints are damaged");
    if (!m_zoneScript.Load(stream)) return refuse("its zone script state is damaged");
    std::array<uint32_t, kSideCount> allied{}, hostile{};
    for (uint32_t& mask : allied) mask = stream.ReadUInt32();
    for (uint32_t& mask : hostile) mask = stream.ReadUInt32();
    for (int a = 0; a < kSideCount; ++a)
        for (int b = 0; b < kSideCount; ++b) {
            // The allied bit wins over the hostile one: 0 for allied, 2 for hostile, 1 for
            // neither. If side 3 has allied mask 8 and hostile mask 1, it gets 0 towards side 3, 2
            // towards side 0 and 1 towards the rest.
            const uint32_t bit = 1u << b;
            m_relations.SetRelation(a, b, (allied[a] & bit) ? 0 : ((hostile[a] & bit) ? 2 : 1), false);
        }
    m_zoneWeatherMode = stream.ReadInt32();
    m_caveFlag = stream.ReadInt32();
    if (stream.GetVersion() > kValueFadesVersion && !GetValueFader().Load(stream))
        return refuse("its value fades are damaged");
    CBaseManager* items = GetItemManager();
    for (;;) {
        const int32_t key = stream.ReadInt32();
        if (!stream.IsOk()) return refuse("its recharging items are cut short");
        // Any negative key ends this list, not just kEndOfList.
        if (key < 0) break;
        if (CBaseObject* item = items ? items->FindInstant(key) : nullptr) AddRechargingItem(item);
    }
    if (stream.GetVersion() < kLegacyObjectGroupVersion)
        return refuse("it is older than any this program reads");
    // Players come after the map objects and items, because their heroes' units and their items
    // are looked up by key.
    if (!ReadPlayers(stream)) return refuse("its player records are damaged or cut short");
    SZoneSaveTail tail;
    // This reading passes the item manager, so the loot records find their items, unlike during
    // the count.
    if (!ReadTail(stream, tail, items)) return refuse("its last rows are damaged or cut short");
    SetPaused(tail.paused);
    // Owners are noted only for items that exist, just as WriteSave left out the others.
    for (const auto& [itemKey, ownerKey] : tail.itemOwners)
        if (CBaseObject* item = items ? items->FindInstant(itemKey) : nullptr) SetItemOwner(item, ownerKey);
    m_loadedObjectFiles.insert(m_loadedObjectFiles.end(), tail.objectFiles.begin(), tail.objectFiles.end());
    std::ranges::move(tail.loot, std::back_inserter(m_lootRecords));

    ShowLoadingProgress(7);
    m_zoneName = zoneName;
    SetDayLength(dayLength);
    SetTimeOfDay(hour);
    EndMapUpdate();
    mapUpdate.Close(true);
    // Units are tested once the map update is closed, so that CanStand answers for the restored
    // map as a whole.
    MoveUnitsOutOfWalls();
    // Kept for the very end: until players, recharging items and loot have taken theirs, an item
    // from the directory may have no holder and would be released too early.
    if (objects) objects->ReleaseUnreferenced();
    for (CBaseManager* manager : SavedManagers(*this)) manager->ReleaseUnreferenced();
    return 1;
}

void CWorldServer::MoveUnitsOutOfWalls() {
    // The units are gathered first, because DestroyMapObject would change the set while it is
    // being walked.
    std::vector<CUnit*> misplaced;
    for (int32_t key : m_mapObjects.SortedKeys()) {
        auto* unit = AsUnit(m_mapObjects.Find(key));
        if (unit && !m_aiMap.CanStand(*unit)) misplaced.push_back(unit);
    }
    CObjectGrid& grid = m_aiMap.GetObjectGrid();
    for (CUnit* unit : misplaced) {
        // Heroes' keys are name-derived and far above the zone's own.
        if (unit->GetKey() <= 100000000) {
            // A unit of the zone that cannot stand is removed; a hero is moved instead, so that
            // the party keeps its unit.
            DestroyMapObject(unit->GetKey());
            continue;
        }
        // The hero is out of the grid while its position changes and is filed again under the new
        // one.
        grid.Remove(unit);
        CVector at = unit->GetPosition();
        CVector goal = at;
        if (!m_aiMap.FindNearestReachablePoint(*unit, at, goal)) {
            // The search starts inside the map: a hero outside it is brought in first, to the middle of the
            // first cell past the border of three the map allows no one.
            constexpr float kInside = 1.75f;
            // A cell is half a unit wide, so the three border cells take 1.5 units and the middle
            // of the next lies at 1.75. A map 128 cells wide spans 64 units, which lets x range
            // from 1.75 to 62.25.
            const float width = static_cast<float>(m_aiMap.GetWidth()) * 0.5f;
            const float height = static_cast<float>(m_aiMap.GetHeight()) * 0.5f;
            // A coordinate that is NaN or infinite becomes 0 and then 1.75; clamp alone would let
            // a NaN through. The inner max keeps the upper bound from falling below the lower on a
            // tiny map, which clamp does not allow.
            at.x = std::clamp(std::isfinite(at.x) ? at.x : 0.0f, kInside, std::max(kInside, width - kInside));
            at.y =
                std::clamp(std::isfinite(at.y) ? at.y : 0.0f, kInside, std::max(kInside, height - kInside));
            goal = at;
            // Not found from there either: the hero stands at that point inside the map.
            (void)m_aiMap.FindNearestReachablePoint(*unit, at, goal);
        }
        unit->SetPosition(goal);
        grid.Insert(unit);
        // Movement under way belongs to the old position, so the hero is halted at the new one.
        if (CUnitServer* server = unit->GetServer()) server->Stop();
    }
}
