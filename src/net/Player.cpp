/*
 * Keeps the state of a game's players and ties each one to its pipe and its protocol half. CPlayer
 * holds counted references to units, items and known objects, and reports changes to the half if
 * it has one. Questions about units and items go through CPlayerWorldServices, which the manager
 * can replace. Releases and service calls can lead back into the player, so loops over units run
 * on snapshots and removed references are held until the containers are consistent. CPlayerManager
 * creates players, finds them and sends values to their halves.
 */
#include "net/Player.h"

#include <algorithm>

#include "items/Item.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"

// Negative keys work too, because BucketOf casts to unsigned first: key -1 becomes 4294967295 and
// falls into bucket 95.
CBaseObject* CObjectKeyMap::Lookup(int32_t key) const {
    for (const SEntry& entry : m_buckets[BucketOf(key)]) {
        if (entry.key == key) return entry.object.Get();
    }
    return nullptr;
}

void CObjectKeyMap::SetAt(int32_t key, CBaseObject* object) {
    // The maps hold objects only; storing none under a key removes the key.
    if (!object) {
        RemoveKey(key);
        return;
    }
    auto& bucket = m_buckets[BucketOf(key)];
    for (SEntry& entry : bucket) {
        if (entry.key == key) {
            // Holds the old reference until the entry has the new object, so code run by the
            // release does not meet a half-changed entry.
            CObjectRef previous(std::move(entry.object));
            entry.object.Assign(object);
            return;
        }
    }
    bucket.push_front(SEntry{key, CObjectRef(object)});
    ++m_count;
    // The mark only rises here, and RemoveKey leaves it alone: after adding 5 and 9 and removing 9
    // it is still 9. RemoveAll sets it back to -1.
    m_highestKey = std::max(m_highestKey, key);
}

bool CObjectKeyMap::RemoveKey(int32_t key) {
    auto& bucket = m_buckets[BucketOf(key)];
    for (auto it = bucket.begin(); it != bucket.end(); ++it) {
        if (it->key != key) continue;
        // The reference goes only after the entry is gone.
        CObjectRef released(std::move(it->object));
        bucket.erase(it);
        --m_count;
        return true;
    }
    return false;
}

void CObjectKeyMap::RemoveAll() {
    // Destroyed on return, after the count and the highest key are reset as well.
    std::vector<CObjectRef> released;
    released.reserve(m_count);
    for (auto& bucket : m_buckets) {
        for (SEntry& entry : bucket) released.push_back(std::move(entry.object));
        bucket.clear();
    }
    m_count = 0;
    m_highestKey = -1;
}

// The copies keep the objects alive and the walk valid while the caller's loop removes entries
// from the map.
std::vector<CObjectRef> CObjectKeyMap::Snapshot() const {
    std::vector<CObjectRef> entries;
    entries.reserve(m_count);
    for (const auto& bucket : m_buckets) {
        for (const SEntry& entry : bucket) entries.push_back(entry.object);
    }
    return entries;
}

// A unit owned by this player leaves through SetParty, so that its own owner link is cleared too.
// Any other object is just taken out of the player's unit map.
void CPlayerWorldServices::LeaveParty(CPlayer& player, CBaseObject& unit) {
    // A unit forgets its owner as it leaves, so it never points at a player that is gone.
    if (auto* owned = AsUnit(&unit); owned && owned->GetOwnerPlayer() == &player)
        owned->SetParty(nullptr);
    else
        player.UnregisterUnit(&unit);
}

bool CPlayerWorldServices::HasReleaseFlag(const CBaseObject& unit) {
    const auto* owned = AsUnit(&unit);
    CUnitSpecific* part = owned ? owned->GetUnitPart() : nullptr;
    return part && part->ShouldLeavePlayer() != 0;
}

bool CPlayerWorldServices::CarriesItem(const CBaseObject& unit, uint32_t itemId) {
    const auto* carrier = AsUnit(&unit);
    if (!carrier) return false;
    for (size_t i = 0; i < carrier->GetCarriedItemCount(); ++i) {
        const CItem* item = carrier->GetCarriedItem(i);
        if (item && item->GetId() == itemId) return true;
    }
    return false;
}

// An empty result keeps "not an item" apart from an item whose id is 0.
std::optional<uint32_t> CPlayerWorldServices::GetItemId(const CBaseObject& item) {
    if (const auto* real = dynamic_cast<const CItem*>(&item)) return real->GetId();
    return std::nullopt;
}

CPlayerWorldServices& CPlayerWorldServices::Default() {
    static CPlayerWorldServices services;
    return services;
}

CPlayer::~CPlayer() {
    Reinitialise();
}

int CPlayer::Create() {
    Reinitialise();
    return 1;
}

void CPlayer::Destroy() {
    Reinitialise();
}

// Clear runs before the pipe and the half are dropped, so the half can still be told that the
// objects are forgotten. The party id, statistics flag, loot item count and invulnerability keep
// their values.
void CPlayer::Reinitialise() {
    m_watchedItems.clear();
    Clear();
    m_party.Destroy();
    m_party.Create();
    m_pendingUpdates = 0;
    m_lastClockTick = 0;
    m_playerId = -1;
    m_reserved1 = 0;
    // Releasing only gives up this player's reference; the explicit close ends the connection even
    // if someone else still holds the pipe.
    if (CNetPipe* pipe = m_connection.Get()) pipe->Close();
    m_connection.Release();
    SetHalf(nullptr);
    m_reserved2 = -1;
    m_screenMode = 0;
    m_previousScreenMode = 0;
}

CPlayerWorldServices& CPlayer::Services() const {
    // A manager being torn down is no longer a player manager here.
    auto* manager = dynamic_cast<CPlayerManager*>(GetManager());
    // The cast also gives null for a player without a manager, so the defaults serve both cases.
    return manager ? manager->GetServices() : CPlayerWorldServices::Default();
}

void CPlayer::SetHalf(CPlayerConnection* half) {
    // m_half is emptied first, so a call back into the player during the detach finds no half.
    if (CPlayerConnection* old = std::exchange(m_half, nullptr)) {
        old->SetOwner(nullptr);
        old->Release();
    }
    if (half) {
        half->SetOwner(this);
        half->AddRef();
        m_half = half;
    }
}

void CPlayer::Clear() {
    m_items.RemoveAll();
    m_knownEffects.RemoveAll();
    m_knownObjects.RemoveAll();
    if (m_units.GetCount()) {
        CPlayerWorldServices& services = Services();
        // LeaveParty normally takes the unit out of m_units, hence the snapshot. The RemoveAll
        // that follows drops units a replaced service left registered.
        for (CObjectRef& unit : m_units.Snapshot()) services.LeaveParty(*this, *unit.Get());
        m_units.RemoveAll();
    }
    m_watchedItems.clear();
    // Told last, when the sets are already empty.
    if (m_half) m_half->OnObjectsForgotten();
}

// Attaching the pipe already held does not close it, but still clears the player and reports a
// detach and an attach. A null pipe closes the held one, and the half still gets OnPipeAttached.
void CPlayer::SetConnection(CNetPipe* pipe) {
    // Held across the detach, so that a pipe whose only holder is this player
    // survives being attached again.
    CCountedPtr<CNetPipe> incoming(pipe);
    if (m_connection && m_half) m_half->OnPipeDetached();
    Clear();
    if (m_connection.Get() != pipe) {
        if (CNetPipe* old = m_connection.Get()) old->Close();
        m_connection = incoming;
    }
    if (m_half) m_half->OnPipeAttached();
}

// Unlike SetConnection with null, this reports no attach afterwards.
void CPlayer::CloseConnection() {
    if (m_connection && m_half) m_half->OnPipeDetached();
    Clear();
    if (CNetPipe* old = m_connection.Get()) old->Close();
    m_connection.Release();
}

void CPlayer::SetParty(const CParty& party) {
    // Watched keys are looked up in the party's item manager, so they mean nothing once the party
    // is replaced.
    m_watchedItems.clear();
    m_party.CopyFrom(party);
}

// Compares keys, not pointers; a party without heroes has no leader.
bool CPlayer::IsLeader(const CBaseObject* object) const {
    return object && m_party.GetHeroCount() > 0 && object->GetKey() == m_party.GetHero(0).key;
}

void CPlayer::RegisterUnit(CBaseObject* unit) {
    // The first object under a key stays; a second one with the same key is ignored and not
    // reported.
    if (!unit || m_units.Contains(unit->GetKey())) return;
    m_units.SetAt(unit->GetKey(), unit);
    if (m_half) m_half->OnUnitMapChanged(unit);
}

void CPlayer::UnregisterUnit(CBaseObject* unit) {
    // The object itself must match, so a different object that shares the key cannot remove the
    // registered unit.
    if (!unit || m_units.Lookup(unit->GetKey()) != unit) return;
    // The map may hold the last reference; this one keeps the unit alive for the half's callback.
    CObjectRef keep(unit);
    m_units.RemoveKey(unit->GetKey());
    if (m_half) m_half->OnUnitMapChanged(unit);
}

void CPlayer::ReleaseFlaggedUnits() {
    CPlayerWorldServices& services = Services();
    for (CObjectRef& unit : m_units.Snapshot()) {
        if (services.HasReleaseFlag(*unit.Get())) services.LeaveParty(*this, *unit.Get());
    }
}

void CPlayer::AddItems(std::span<CBaseObject* const> items, int flag) {
    // The half gets the whole span, null entries included, before the list changes; only the list
    // skips nulls.
    if (m_half) m_half->OnItemsAdded(items, flag);
    for (CBaseObject* item : items) {
        if (item) m_items.AddTail(item);
    }
}

void CPlayer::RemoveAllItems() {
    if (m_half) m_half->OnItemsCleared();
    m_items.RemoveAll();
}

// Removes the first match only. The 64-bit value holds both signed keys and unsigned ids without
// wrapping: id 4294967295 stays distinct from key -1.
bool CPlayer::RemoveItemWhere(bool byKey, int64_t value) {
    CPlayerWorldServices& services = Services();
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        CBaseObject* item = it->Get();
        bool match = false;
        if (byKey) {
            match = item->GetKey() == value;
        } else if (item->GetCreationKey() == CPlayerWorldServices::kItemCreationKey) {
            std::optional<uint32_t> id = services.GetItemId(*item);
            match = id && *id == value;
        }
        if (!match) continue;
        // Reported before the node is freed, while the list's reference still keeps the item
        // alive.
        if (m_half) m_half->OnItemRemoved(item);
        m_items.FreeNode(it);
        return true;
    }
    return false;
}

bool CPlayer::RemoveItem(uint32_t itemId) {
    return RemoveItemWhere(false, itemId);
}

bool CPlayer::RemoveItemByKey(int32_t key) {
    return RemoveItemWhere(true, key);
}

// Searches the player's own list first, then what its units carry. RemoveItem looks only at the
// own list, so it can fail for an item found here.
bool CPlayer::HasItem(uint32_t itemId) {
    CPlayerWorldServices& services = Services();
    for (const CObjectRef& item : m_items) {
        if (item->GetCreationKey() != CPlayerWorldServices::kItemCreationKey) continue;
        std::optional<uint32_t> id = services.GetItemId(*item.Get());
        if (id && *id == itemId) return true;
    }
    for (CObjectRef& unit : m_units.Snapshot()) {
        if (services.CarriesItem(*unit.Get(), itemId)) return true;
    }
    return false;
}

void CPlayer::WatchItem(CBaseObject* item) {
    if (!item) return;
    // A key is listed once, but the half is told on every call, repeated ones included.
    if (std::find(m_watchedItems.begin(), m_watchedItems.end(), item->GetKey()) == m_watchedItems.end())
        m_watchedItems.push_back(item->GetKey());
    if (m_half) m_half->OnItemWatched(item);
}

void CPlayer::ForgetKnownObjects() {
    m_knownEffects.RemoveAll();
    m_knownObjects.RemoveAll();
    if (m_half) m_half->OnObjectsForgotten();
}

void CPlayer::ForgetReplicatedObjects() {
    ForgetKnownObjects();
    // Sets every bit, so all the update kinds are pending at once.
    m_pendingUpdates = 0xFFFFFFFFu;
}

void CPlayer::PreStep() {
    // Only keys are stored, so an item that has disappeared is simply not found and its key is
    // dropped. A key also goes when Segment returns 0, and all of them go when the party has no
    // item manager.
    for (auto it = m_watchedItems.begin(); it != m_watchedItems.end();) {
        CBaseManager* items = m_party.GetItemManager();
        CBaseObject* item = items ? items->FindInstant(*it) : nullptr;
        if (!item || item->Segment() == 0)
            it = m_watchedItems.erase(it);
        else
            ++it;
    }
    if (m_half) m_half->PreStep();
}

// The key is only stored: whatever its value, the result is a CPlayer. The static casts in this
// manager rely on that.
CBaseObject* CPlayerManager::CreateInstant(int32_t creationKey) {
    auto* player = new CPlayer;
    player->SetCreationKey(creationKey);
    return player;
}

CPlayer* CPlayerManager::CreatePlayer() {
    auto* player = static_cast<CPlayer*>(NewInstant(CPlayer::kCreationKey));
    CPlayerConnection* half = nullptr;
    if (m_halfManager)
        half = dynamic_cast<CPlayerConnection*>(m_halfManager->NewInstant(CPlayerServer::kCreationKey));
    // Only a message: the player is still returned, with a null half.
    if (!half) DebugPrint("CPlayerManager::CreatePlayer. No protocol half\n");
    player->SetHalf(half);
    player->AddRef();
    player->SetId(0);
    return player;
}

// The pointer check matters because another player may be registered under this one's current key.
// In that case, or when nobody is, the player is registered at the new key instead of being moved.
void CPlayerManager::RekeyPlayer(CPlayer* player, int32_t key) {
    if (!player || player->GetKey() == key) return;
    if (FindInstant(player->GetKey()) == player)
        RekeyInstant(player->GetKey(), key);
    else
        RegisterInstantAt(key, player);
}

// Returns the first match in iteration order. CreatePlayer gives each player id 0, so a search for
// 0 can match several until SetId is called.
CPlayer* CPlayerManager::FindPlayerById(int32_t id) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) {
        auto* player = static_cast<CPlayer*>(object);
        if (player->GetId() == id) return player;
    }
    return nullptr;
}

void CPlayerManager::SendScriptValueToAll(int32_t /*ignored*/, uint32_t value) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) {
        // Players without a half, or with one of another class, give null here and are passed
        // over.
        if (auto* half = dynamic_cast<CPlayerServer*>(static_cast<CPlayer*>(object)->GetHalf()))
            half->WriteScriptValue(value);
    }
}

void CPlayerManager::SendInterfaceCommandToAll(int32_t /*ignored*/, std::string_view text) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) {
        if (auto* half = dynamic_cast<CPlayerServer*>(static_cast<CPlayer*>(object)->GetHalf()))
            half->WriteInterfaceCommand(text);
    }
}
