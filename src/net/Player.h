#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"
#include "game/Party.h"
#include "net/NetPipe.h"
#include "net/PlayerConnection.h"
#include "net/SharedObject.h"

class CPlayer;

// Objects by key in 100 buckets; each entry holds one reference.
class CObjectKeyMap {
public:
    static constexpr uint32_t kBucketCount = 100;

    CObjectKeyMap() = default;
    CObjectKeyMap(const CObjectKeyMap&) = delete;
    CObjectKeyMap& operator=(const CObjectKeyMap&) = delete;

    CBaseObject* Lookup(int32_t key) const;
    bool Contains(int32_t key) const { return Lookup(key) != nullptr; }
    // Enters the object with one reference; an object already under the key is released.
    void SetAt(int32_t key, CBaseObject* object);
    // Erases and releases the entry; false when the key is not there.
    bool RemoveKey(int32_t key);
    // Releases every entry. Entries are taken out first, so a release that
    // reaches back into the map finds it empty.
    void RemoveAll();
    size_t GetCount() const { return m_count; }
    int32_t GetHighestKey() const { return m_highestKey; }
    // Counted copies of the entries, bucket by bucket.
    std::vector<CObjectRef> Snapshot() const;

private:
    struct SEntry {
        int32_t key;
        CObjectRef object;
    };
    static uint32_t BucketOf(int32_t key) { return static_cast<uint32_t>(key) % kBucketCount; }

    std::array<std::list<SEntry>, kBucketCount> m_buckets;
    size_t m_count = 0;
    int32_t m_highestKey = -1;
};

// What the player asks of units and items, whose classes belong to other parts of
// the program. The defaults let a player work without them.
class CPlayerWorldServices {
public:
    static constexpr int32_t kItemCreationKey = 12297;

    virtual ~CPlayerWorldServices() = default;
    // The unit leaves its party; leaving a player's party unregisters it from that player.
    virtual void LeaveParty(CPlayer& player, CBaseObject& unit);
    // The unit's part asks for the unit to be let go (its tame stage is not 0).
    virtual bool HasReleaseFlag(const CBaseObject& unit);
    // One of the unit's carried items has the item id.
    virtual bool CarriesItem(const CBaseObject& unit, uint32_t itemId);
    // The item id field of an item, or nothing when the object is no item.
    virtual std::optional<uint32_t> GetItemId(const CBaseObject& item);

    static CPlayerWorldServices& Default();
};

// One participant of a game as seen by one world: its pipe, its protocol half, its
// party and the sets of objects the protocol replicates to or from it.
class CPlayer : public CBaseObject {
public:
    static constexpr int kClassId = 15;
    static constexpr int32_t kCreationKey = 12298;

    enum EPendingUpdate : uint32_t {
        kUpdateFullResend = 0x1,
        kUpdateWeather = 0x2,
        kUpdateTimeOfDay = 0x4,
        kUpdateWind = 0x8,
        kUpdateScreenMode = 0x10,
        kUpdateValueFades = 0x20,
    };

    CPlayer() = default;
    ~CPlayer() override;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CPlayer"; }
    int GetClassId() const override { return kClassId; }

    // Detaches the current half (owner cleared, reference released), then attaches
    // the new one (owner set, one reference taken).
    void SetHalf(CPlayerConnection* half);
    CPlayerConnection* GetHalf() const { return m_half; }

    // Every attach and detach: report the detach, clear the replicated state, close
    // and release the held pipe, hold the new one (null allowed), report the attach.
    void SetConnection(CNetPipe* pipe);
    // Report the detach, clear, close and release the pipe.
    void CloseConnection();
    CNetPipe* GetConnection() const { return m_connection.Get(); }
    // Empties the replicated state (items, known maps, units, watched items).
    void Clear();

    int32_t GetId() const { return m_playerId; }
    void SetId(int32_t id) { m_playerId = id; }
    const CParty& GetParty() const { return m_party; }
    CParty& GetParty() { return m_party; }
    // Empties the watched items and copies the party.
    void SetParty(const CParty& party);
    // Whether the object is the unit of the party's first hero.
    bool IsLeader(const CBaseObject* object) const;

    void RegisterUnit(CBaseObject* unit);
    void UnregisterUnit(CBaseObject* unit);
    bool HasUnit(int32_t key) const { return m_units.Contains(key); }
    // Every unit whose part asks to leave the player (a tamed creature) leaves it, so
    // that a player keeps one tamed unit.
    void ReleaseFlaggedUnits();

    void AddItems(std::span<CBaseObject* const> items, int flag);
    void RemoveAllItems();
    bool RemoveItem(uint32_t itemId);
    bool RemoveItemByKey(int32_t key);
    bool HasItem(uint32_t itemId);
    const CObjectRefList& GetItems() const { return m_items; }

    void WatchItem(CBaseObject* item);
    const std::list<int32_t>& GetWatchedItems() const { return m_watchedItems; }
    void ForgetWatchedItems() { m_watchedItems.clear(); }

    // Releases both known maps and tells the half.
    void ForgetKnownObjects();
    // Forgets the known maps and asks the server to send everything again.
    void ForgetReplicatedObjects();
    // Ticks the watched items, then the half.
    void PreStep();

    CObjectKeyMap& GetKnownObjects() { return m_knownObjects; }
    CObjectKeyMap& GetUnits() { return m_units; }
    const CObjectKeyMap& GetUnits() const { return m_units; }
    CObjectKeyMap& GetKnownEffects() { return m_knownEffects; }

    uint32_t GetPartyId() const { return m_partyId; }
    void SetPartyId(uint32_t id) { m_partyId = id; }
    int32_t GetScreenMode() const { return m_screenMode; }
    int32_t GetPreviousScreenMode() const { return m_previousScreenMode; }
    void SetScreenMode(int32_t mode) {
        m_previousScreenMode = m_screenMode;
        m_screenMode = mode;
    }
    uint32_t GetStatisticsFlag() const { return m_statistics; }
    void SetStatisticsFlag(uint32_t flag) { m_statistics = flag; }
    uint32_t GetPendingUpdates() const { return m_pendingUpdates; }
    void SetPendingUpdates(uint32_t mask) { m_pendingUpdates = mask; }

    // The player's variables and money are its party's; the loot item count is its own.
    CVariableTable& GetVariables() { return m_party.variables; }
    const CVariableTable& GetVariables() const { return m_party.variables; }
    int32_t GetMoney() const { return static_cast<int32_t>(m_party.money); }
    void SetMoney(int32_t money) { m_party.money = static_cast<uint32_t>(money); }
    // The world tick at which the player's game time was last brought up to date.
    int32_t GetLastClockTick() const { return m_lastClockTick; }
    void SetLastClockTick(int32_t tick) { m_lastClockTick = tick; }
    int32_t GetLootItemsCount() const { return m_lootItemsCount; }
    void SetLootItemsCount(int32_t count) { m_lootItemsCount = count; }
    // 0 normal; 1 the player's units take no hits and spend no stamina; 2 also makes
    // every blow of its units the fatal hit.
    int32_t GetInvulnerability() const { return m_invulnerability; }
    void SetInvulnerability(int32_t level) { m_invulnerability = level; }

private:
    void Reinitialise();
    bool RemoveItemWhere(bool byKey, int64_t value);
    CPlayerWorldServices& Services() const;

    CCountedPtr<CNetPipe> m_connection;
    CPlayerConnection* m_half = nullptr; // holds one reference
    int32_t m_playerId = -1;
    CObjectKeyMap m_knownObjects;
    CObjectKeyMap m_units;
    CObjectKeyMap m_knownEffects;
    CParty m_party;
    CObjectRefList m_items;
    uint32_t m_partyId = 0;
    int32_t m_screenMode = 0;
    int32_t m_previousScreenMode = 0;
    int32_t m_reserved1 = 0;
    uint32_t m_statistics = 0;
    int32_t m_reserved2 = -1;
    std::list<int32_t> m_watchedItems;
    uint32_t m_pendingUpdates = 0;
    int32_t m_lastClockTick = 0;
    int32_t m_lootItemsCount = 0;
    int32_t m_invulnerability = 0;
};

// The world's manager of players; it makes each player with its protocol half.
class CPlayerManager : public CBaseManager {
public:
    static constexpr int kClassId = 46;

    const char* GetClassName() const override { return "CPlayerManager"; }
    int GetClassId() const override { return kClassId; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;

    // The manager that makes protocol halves (creation key 73): the world's
    // specific-part manager. Not held.
    void SetHalfManager(CBaseManager* manager) { m_halfManager = manager; }
    CBaseManager* GetHalfManager() const { return m_halfManager; }
    // Units and items for the players; null restores the defaults. Not held.
    void SetServices(CPlayerWorldServices* services) { m_services = services; }
    CPlayerWorldServices& GetServices() const {
        return m_services ? *m_services : CPlayerWorldServices::Default();
    }

    // A new registered player with its half, one reference for the caller, id 0.
    [[nodiscard]] CPlayer* CreatePlayer();
    void ReleaseInstance(CPlayer* player) { player->Release(); }
    void RekeyPlayer(CPlayer* player, int32_t key);
    [[nodiscard]] CPlayer* FindPlayerById(int32_t id);
    void SendScriptValueToAll(int32_t ignored, uint32_t value);
    void SendInterfaceCommandToAll(int32_t ignored, std::string_view text);

private:
    CBaseManager* m_halfManager = nullptr;
    CPlayerWorldServices* m_services = nullptr;
};
