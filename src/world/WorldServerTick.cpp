#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/Settings.h"
#include "effects/Effect.h"
#include "net/GameServerLink.h"
#include "net/NetHost.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObject.h"
#include "platform/DebugOutput.h"
#include "render/ZoneExit.h"
#include "units/UnitLookRegistry.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

using namespace SubPackets;

namespace {

constexpr int32_t kMagicTrapCreationKey = 59;
constexpr float kViewRadius = 100.0f;

// 128..143 from the object's address, so that the units of one area do not all
// expire in the same tick.
int32_t ActivityCountdown(const CBaseObject* object) {
    return 128 + static_cast<int32_t>((reinterpret_cast<uintptr_t>(object) / 32) % 16);
}

// The place of a cell along a Z curve: the bits of column and row interleaved, so that
// cells near each other mostly get near places.
uint64_t ZCurveIndex(uint32_t column, uint32_t row) {
    auto spread = [](uint32_t v) {
        uint64_t x = v & 0xFFFFu;
        x = (x | (x << 8)) & 0x00FF00FFull;
        x = (x | (x << 4)) & 0x0F0F0F0Full;
        x = (x | (x << 2)) & 0x33333333ull;
        return (x | (x << 1)) & 0x55555555ull;
    };
    return spread(column) | (spread(row) << 1);
}

bool WithinView(const CVector& view, const CVector& position, float radius) {
    const float dx = position.x - view.x, dy = position.y - view.y;
    return dx * dx + dy * dy < radius * radius;
}

} // namespace

int CWorldServer::Segment() {
    CPlayerManager* manager = GetPlayerManager();
    for (CObjectRef& ref : PlayersByKey(manager)) {
        auto* player = static_cast<CPlayer*>(ref.Get());
        CNetPipe* pipe = player->GetConnection();
        CPlayerServer* half = ServerHalf(*player);
        if (pipe && pipe->IsOpen() && half && half->Receive()) {
            for (const CObjectRef& unitRef : player->GetUnits().Snapshot()) {
                auto* unit = AsUnit(unitRef.Get());
                if (unit)
                    ActivateObjectsInRadius(unit->GetPosition(),
                                            2 * unit->GetServerPart().GetSightRange() + 20);
            }
        } else {
            DisconnectPlayer(player);
        }
    }

    if (CLocalNetHost* host = GetLocalHost()) {
        host->Pump();
        AcceptPlayers(host);
    }
    if (CLinkNetHost* host = GetLinkHost()) {
        if (CGameServerLink* link = GetGameServerLink(); link && !link->IsDead()) host->AcceptPeers(link);
        AcceptPlayers(host);
    }

    if (!IsPaused()) {
        for (CObjectRef& ref : PlayersByKey(manager)) static_cast<CPlayer*>(ref.Get())->PreStep();
        StepWorld(false);
    }

    std::vector<CObjectRef> players = PlayersByKey(manager);
    for (CObjectRef& ref : players)
        if (CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()))) half->UpdatePerceivedGroup();

    // The shared hero group: the zone script's "Heroes" group joined by every
    // sharing player's perceived group, then handed back to each of them.
    m_heroGroup.Clear();
    if (CObjectGroup* heroes = m_zoneScript.FindGroup("Heroes")) m_heroGroup = *heroes;
    for (CObjectRef& ref : players) {
        CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()));
        if (!half || !half->SharesHeroGroup()) continue;
        CObjectGroup joined;
        joined.Union(half->GetPerceivedGroup(), m_heroGroup);
        m_heroGroup = std::move(joined);
    }
    for (CObjectRef& ref : players) {
        CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()));
        if (half && half->SharesHeroGroup()) half->GetPerceivedGroup() = m_heroGroup;
    }

    for (CObjectRef& ref : players) {
        auto* player = static_cast<CPlayer*>(ref.Get());
        if (player->GetManager() && !BuildPlayerUpdate(*player)) DisconnectPlayer(player);
    }
    SetServerTickCount(GetServerTickCount() + 1);
    return 1;
}

void CWorldServer::DisconnectPlayer(CPlayer* player) {
    if (!player || !player->GetManager()) return;
    const int32_t id = player->GetId();
    player->CloseConnection();
    if (CPlayerManager* manager = GetPlayerManager()) manager->ReleaseInstance(player);
    DebugPrint("Disconnecting player %d\n", id);
}

void CWorldServer::KeepReturnPlacements(std::vector<CHeroPlacement> placements) {
    m_returnPlacements = std::move(placements);
}

void CWorldServer::AcceptPlayers(CNetHost* host) {
    if (m_gameKind == 0 || !host) return;
    CNetPipeList pipes;
    host->TakeNewConnections(pipes);
    CPlayerManager* manager = GetPlayerManager();
    for (CCountedPtr<CNetPipe>& pipe : pipes) {
        if (!manager) break;
        // Player ids are hostility bits: the local host's player is 0, network players
        // take the lowest free id 1..31.
        int32_t id = 0;
        if (host->IsNetworkHost() && (m_gameKind == 2 || m_gameKind == 3)) {
            id = 1;
            while (id < 32 && FindPlayer(id)) ++id;
            if (id >= 32) {
                WarningPrint("No free player id for a new connection; it is closed\n");
                pipe->Close();
                continue;
            }
        }
        CPlayer* player = manager->CreatePlayer();
        if (!player) continue;
        player->SetId(id);
        player->SetConnection(pipe.Get());
        player->SetPendingUpdates(0xFFFFFFFFu);
        // Its game time runs from now: a weather step before its heroes enter adds only the ticks since.
        player->SetLastClockTick(GetTickCounter());
        player->SetScreenMode(m_worldMode);
        if (CPlayerServer* half = ServerHalf(*player)) {
            half->SetViewPoint({static_cast<float>(m_defaultViewPoint[0]),
                                static_cast<float>(m_defaultViewPoint[1]),
                                static_cast<float>(m_defaultViewPoint[2])});
            if (!host->IsNetworkHost()) half->GetHeroPlacements() = std::exchange(m_returnPlacements, {});
        }
        DebugPrint("Accepted player %d\n", id);
    }
}

void CWorldServer::StepWorld(bool runZoneScript) {
    SetTickCounter(GetTickCounter() + 1);
    if (GetTickCounter() % 64 == 3) UpdateWeather();

    // An effect's step may remove other effects: the walk goes over a copy of the keys.
    std::vector<int32_t> keys, finished;
    for (const auto& [key, effect] : m_effects) keys.push_back(key);
    for (int32_t key : keys) {
        CBaseObject* effect = m_effects.Find(key);
        if (effect && effect->Segment() == 0) finished.push_back(key);
    }
    for (int32_t key : finished) RemoveEffect(key);

    m_aiMap.GetSenseSystem().AdvanceTick(GetTickCounter());
    if (GetValueFader().Tick()) FlagPlayers(CPlayer::kUpdateValueFades);

    // A cast's hit may destroy an object, which drops casts from the list: the walk goes
    // over a copy and skips the casts dropped on the way.
    const std::vector<CObjectRef> casts = m_spellsInFlight;
    for (const CObjectRef& cast : casts) {
        const auto same = [&cast](const CObjectRef& ref) { return ref.Get() == cast.Get(); };
        if (std::ranges::any_of(m_spellsInFlight, same) && cast.Get()->Segment() == 0)
            std::erase_if(m_spellsInFlight, same);
    }

    if (m_zoneScriptAlwaysRuns || runZoneScript) m_zoneScript.Run();
    m_worldScript.Run();
    StepObjects();
}

void CWorldServer::StepObjects() {
    m_destroyList.clear();
    m_deactivateList.clear();
    const bool local = m_worldMode == 1;
    CServerKeyMap& walked = local ? m_activeObjects : m_mapObjects;
    // Units that stand near each other are stepped one after another (object-grid
    // cells along a Z curve, then keys): each reads its neighbours' state, which then
    // stays in the caches. Other objects go first, by key. The order does not depend on
    // the map's layout, and a step that adds or removes objects does not disturb it.
    // Each entry also keeps the object's slot in the map, which spares the lookup while
    // no step has moved it.
    struct SStep {
        uint64_t place;
        int32_t key;
        uint32_t slot;
    };
    std::vector<SStep> order;
    order.reserve(walked.GetCount());
    const CObjectGrid& grid = m_aiMap.GetObjectGrid();
    // The objects are read for their places: each is asked for several entries ahead.
    constexpr ptrdiff_t kPlaceAhead = 8;
    for (auto it = walked.begin(); it != walked.end(); ++it) {
        if (walked.end() - it > kPlaceAhead) __builtin_prefetch(it[kPlaceAhead].second);
        const auto& [key, object] = *it;
        uint64_t place = 0;
        int32_t column = 0, row = 0;
        if (const CUnit* unit = AsUnit(object); unit && grid.CellOf(unit->GetPosition(), column, row))
            place = 1 + ZCurveIndex(uint32_t(column), uint32_t(row));
        order.push_back({place, key, uint32_t(order.size())});
    }
    std::ranges::sort(order, [](const SStep& a, const SStep& b) {
        return a.place != b.place ? a.place < b.place : a.key < b.key;
    });
    // A unit's step reads fields all over its object and its parts, then the AI's lists
    // and motivations, a chain of cache misses. Each link is asked for one step before
    // it is read: the object's first line four steps ahead (it tells a unit), the
    // unit's fields three, its parts two, the lists one, the motivations just before.
    const auto ahead = [&](size_t at, size_t by) {
        return at + by < order.size() ? walked.Find(order[at + by].key, order[at + by].slot) : nullptr;
    };
    const auto fetchAhead = [&](size_t at) {
        if (const CUnit* unit = AsUnit(ahead(at, 0)))
            if (const CUnitServer* server = unit->GetServer()) server->GetLogic().PrefetchMotivations();
        if (const CUnit* next = AsUnit(ahead(at, 1)))
            if (const CUnitServer* server = next->GetServer()) server->GetLogic().PrefetchLists();
        if (const CUnit* second = AsUnit(ahead(at, 2))) {
            __builtin_prefetch(second->GetMapPart());
            if (const CUnitServer* server = second->GetServer()) server->PrefetchStepFields();
        }
        if (const CUnit* third = AsUnit(ahead(at, 3))) third->PrefetchStepFields();
        if (const CBaseObject* fourth = ahead(at, 4)) __builtin_prefetch(fourth);
    };
    for (size_t at = 0; at < order.size(); ++at) {
        fetchAhead(at);
        const SStep& entry = order[at];
        const int32_t key = entry.key;
        CBaseObject* object = walked.Find(key, entry.slot);
        if (!object) continue;
        CObjectRef hold(object);
        object->Segment();
        // An object its own step took out of the world (a fallen leader placed again
        // under its key) is done with: its key may name its successor already.
        if (m_allObjects.Find(key) != object) continue;
        if (object->GetFlags() & CMapObject::kFlagDead) m_destroyList.push_back(key);
        CUnit* unit = AsUnit(object);
        if (unit) m_aiMap.GetObjectGrid().Follow(unit);
        if (!local || !unit) continue;
        int32_t& countdown = m_countdowns[key];
        if (--countdown > 0) continue;
        // A unit that fights, that its behaviour keeps active or that sees an enemy
        // stays; the others sleep until something wakes them.
        const CUnitLogic& logic = unit->GetLogic();
        const bool busy = unit->GetServerPart().m_inCombat || logic.GetStayActive() || logic.GetSeesEnemy();
        if (busy)
            countdown = ActivityCountdown(object);
        else
            m_deactivateList.push_back(key);
    }
    std::erase_if(m_rechargingItems, [](CObjectRef& item) { return item.Get()->Segment() == 0; });
    for (int32_t key : m_deactivateList) {
        m_activeObjects.Erase(key);
        m_countdowns.erase(key);
    }
    for (int32_t key : m_destroyList) DestroyMapObject(key);
}

void CWorldServer::ActivateObject(CBaseObject* object) {
    if (!object || object->GetKey() == -1) return;
    m_countdowns[object->GetKey()] = ActivityCountdown(object);
    m_activeObjects.Insert(object->GetKey(), object);
}

int32_t CWorldServer::GetActivityCountdown(const CBaseObject* object) const {
    if (!object) return 0;
    auto it = m_countdowns.find(object->GetKey());
    return it == m_countdowns.end() ? 0 : it->second;
}

void CWorldServer::ActivateObjectsInRadius(const CVector& point, float radius) {
    CObjectGrid& grid = m_aiMap.GetObjectGrid();
    int32_t column = 0, row = 0;
    if (!grid.CellOf(point, column, row)) return;
    int32_t count = 0;
    const auto spiral = GetSpiral(nullptr, radius * 0.03125f, count);
    for (int32_t i = 0; i < count; ++i) {
        const auto* cell = grid.GetUnitList(column + spiral[size_t(i)].dx, row + spiral[size_t(i)].dy);
        if (!cell) continue;
        for (CMapObject* unit : *cell) ActivateObject(unit);
    }
}

// --- Updates ---

void CWorldServer::FlagPlayers(uint32_t bits) {
    CPlayerManager* manager = GetPlayerManager();
    if (!manager) return;
    CInstantIterator it;
    for (CBaseObject* object = it.First(manager); object; object = it.Next()) {
        auto* player = static_cast<CPlayer*>(object);
        player->SetPendingUpdates(player->GetPendingUpdates() | bits);
    }
}

int CWorldServer::SendWorldInfo(CPlayer& player) {
    CPlayerServer* half = ServerHalf(player);
    if (!half || half->GetState() != CPlayerServer::kInWorld) return 1;
    CMemoryStream block;
    block.WriteInt32(GetTickCounter() - 1);
    block.WriteCString(m_mapFileName);
    block.WriteCString(m_objectFileName);
    block.WriteInt32(static_cast<int32_t>(m_zoneExits.size()));
    for (const CZoneExit& exit : m_zoneExits) exit.Save(block);
    block.WriteInt32(m_caveFlag);
    CUnitLookRegistry looks;
    for (const auto& [key, object] : m_mapObjects)
        if (object->GetClassId() == CUnit::kClassId) looks.AddUnit(*object);
    looks.Write(block);
    half->SendFullResend(block);
    if (m_cameraToHero && player.GetUnits().GetCount()) SendCameraToFirstUnit(player);
    half->SendParty();
    return half->GetOutgoing().IsOk() ? 1 : 0;
}

int CWorldServer::SendCameraToFirstUnit(CPlayer& player) {
    CPlayerServer* half = ServerHalf(player);
    std::vector<CObjectRef> units = player.GetUnits().Snapshot();
    if (!half || units.empty()) return 1;
    std::ranges::sort(units, {}, [](const CObjectRef& ref) { return ref.Get()->GetKey(); });
    auto* unit = dynamic_cast<CMapObject*>(units.front().Get());
    if (!unit) return 1;
    CVector position = unit->GetPosition();
    position.z = GetSurfaceHeight(position.x, position.y);
    half->SendCameraPosition(position, 0, static_cast<uint32_t>(m_worldMode));
    return 1;
}

void CWorldServer::ResendPlayerParty(CPlayer& player, CPlayerServer& half) {
    DebugPrint("Resending party of player %d\n", player.GetId());
    // The party goes out with copies of the held items, which stay in the player's hands:
    // taking them and handing them back would show every one as picked up again. Only the
    // copies leave the inventory afterwards; what it held before stays.
    CParty& party = player.GetParty();
    std::vector<std::pair<CTypedRef<CItem>, int32_t>> copies;
    for (const CObjectRef& ref : player.GetItems())
        if (auto* item = dynamic_cast<CItem*>(ref.Get()))
            if (CItem* copy = party.AddItem(item, true, true)) copies.emplace_back(copy, item->count);
    StoreHeroRecords(player);
    half.SendParty();
    for (auto& [copy, count] : copies) {
        copy->count -= count;
        if (copy->count <= 0) party.RemoveItem(copy.Get(), true);
    }
}

int CWorldServer::BuildPlayerUpdate(CPlayer& player) {
    CPlayerServer* half = ServerHalf(player);
    if (!half) return 0;
    const int32_t state = half->GetState();
    if (state == CPlayerServer::kInWorld && m_zoneLoaded) {
        const uint32_t pending = player.GetPendingUpdates();
        if (pending & CPlayer::kUpdateFullResend) {
            if (!SendWorldInfo(player)) return 0;
            half->SetWaitingForReady();
            half->SendWatchedItems();
            return half->Flush() ? 1 : 0;
        }
        if (pending & CPlayer::kUpdateWeather) {
            const float rounded = std::nearbyint(m_weatherIntensity);
            half->SendWeather(
                static_cast<uint8_t>(m_weatherKind),
                static_cast<uint16_t>(std::isfinite(rounded) ? static_cast<int32_t>(rounded) : 0));
        }
        if (pending & CPlayer::kUpdateTimeOfDay) {
            float hour = 0, dayLength = 0;
            GetClock(hour, dayLength);
            half->SendTimeOfDay(hour, dayLength);
        }
        if (pending & CPlayer::kUpdateWind) half->SendWind(GetWindDirection(), GetWindForce());
        if (pending & CPlayer::kUpdateValueFades) half->SendValueFades();

        // Candidates: duplicates allowed, sorted once by the compare.
        const CVector view = half->GetViewPoint();
        m_candidates.clear();
        m_candidates.reserve(7 * m_allObjects.GetCount());
        const bool local = m_worldMode == 1;
        if (local && !GetSettings().drawVisibleOnly) {
            for (const auto& [key, object] : m_mapObjects) {
                auto* mapObject = static_cast<CMapObject*>(object);
                if (object->GetCreationKey() != kMagicTrapCreationKey &&
                    WithinView(view, mapObject->GetPosition(), kViewRadius))
                    m_candidates.push_back(object);
            }
            for (const CObjectRef& unit : player.GetUnits().Snapshot()) m_candidates.push_back(unit.Get());
        } else {
            CServerKeyMap& walked = local ? m_nonUnitObjects : m_mapObjects;
            for (const auto& [key, object] : walked) {
                if (object->GetCreationKey() == kMagicTrapCreationKey) continue;
                if (m_worldMode == 3
                        ? (object->GetFlags() & 0x10000) == 0
                        : WithinView(view, static_cast<CMapObject*>(object)->GetPosition(), kViewRadius))
                    m_candidates.push_back(object);
            }
            if (local) {
                for (CBaseObject* member : half->GetPerceivedGroup()) m_candidates.push_back(member);
                for (const auto& [key, object] : m_scriptedObjects) m_candidates.push_back(object);
                for (const CObjectRef& ref : player.GetUnits().Snapshot()) {
                    auto* unit = AsUnit(ref.Get());
                    if (!unit) continue;
                    std::vector<CMapObject*> seen;
                    m_aiMap.GetObjectGrid().GetObjectsInRadius(
                        unit->GetPosition(), 2 * unit->GetServerPart().GetSightRange() + 5, seen);
                    m_candidates.insert(m_candidates.end(), seen.begin(), seen.end());
                }
            }
        }
        m_collected.SetSize(0);
        for (CBaseObject* object : m_candidates)
            if (object && object->GetManager()) m_collected.Add(object);
        CompareObjectSets(half->GetPreviousObjects(), m_collected, m_added, m_removed, m_kept);
        half->WriteRemovedObjects({m_removed.GetData(), m_removed.GetSize()});
        half->WriteCreatedObjects({m_added.GetData(), m_added.GetSize()});
        half->WriteChangedObjects({m_kept.GetData(), m_kept.GetSize()});

        m_collected.SetSize(0);
        for (const auto& [key, object] : m_effects) {
            auto* effect = static_cast<CEffect*>(object);
            if (WithinView(view, effect->GetSendPosition(half->GetPerceivedGroup()), effect->GetRange()))
                m_collected.Add(object);
        }
        CompareObjectSets(half->GetPreviousEffects(), m_collected, m_added, m_removed, m_kept);
        half->WriteRemovedEffects({m_removed.GetData(), m_removed.GetSize()});
        half->WriteCreatedEffects({m_added.GetData(), m_added.GetSize()});
        half->WriteChangedEffects({m_kept.GetData(), m_kept.GetSize()});

        if (local && IsNetworkGame()) {
            half->SetPartyResendCountdown(half->GetPartyResendCountdown() - 1);
            if (half->GetPartyResendCountdown() <= 0 && half->GetDangerState() == 0 && half->IsInWorld())
                ResendPlayerParty(player, *half);
        }
    }
    if ((half->GetState() == CPlayerServer::kInWorld || half->GetState() == CPlayerServer::kPartyWithdrawn) &&
        m_zoneLoaded)
        half->SendSideStatus();
    if (half->GetState() == CPlayerServer::kDisconnecting) return 1;
    if (half->GetState() != CPlayerServer::kNotLoggedIn && half->GetState() != CPlayerServer::kResendSent &&
        (player.GetPendingUpdates() & CPlayer::kUpdateScreenMode))
        half->SendScreenMode();
    if (half->GetOutgoing().GetSize() == 0) return 1;
    return half->Flush() ? 1 : 0;
}

void CWorldServer::BroadcastUnitNotice(CBaseObject* object, uint32_t code) {
    for (CObjectRef& ref : PlayersByKey(GetPlayerManager())) {
        CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()));
        if (half && half->IsObjectKnown(object)) half->SendUnitNotice(object, code);
    }
}

void CWorldServer::NotifyKnowingPlayers(CBaseObject* object) {
    for (CObjectRef& ref : PlayersByKey(GetPlayerManager())) {
        CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()));
        if (half && half->GetPerceivedGroup().Contains(object)) half->SendUnitEvent(object);
    }
}

void CWorldServer::ForgetObjectForPlayers(CBaseObject* object) {
    for (CObjectRef& ref : PlayersByKey(GetPlayerManager()))
        if (CPlayerServer* half = ServerHalf(*static_cast<CPlayer*>(ref.Get()))) half->ForgetObject(object);
}

void CWorldServer::MarkChanged(CBaseObject* object) {
    auto* mapObject = dynamic_cast<CMapObject*>(object);
    if (!mapObject) return;
    const int32_t blocks = mapObject->GetReplication().GetSlotCount();
    for (int32_t block = 0; block < blocks; ++block) mapObject->MarkChanged(block);
}

void CWorldServer::MarkChangedInRadius(const CVector& point, float radius) {
    for (const auto& [key, object] : m_mapObjects)
        if (WithinView(point, static_cast<CMapObject*>(object)->GetPosition(), radius)) MarkChanged(object);
}

void CWorldServer::NoteItemChanged(CPlayer& holder, CBaseObject* item) {
    holder.WatchItem(item);
}

bool CWorldServer::GetExit(int32_t index, std::string& zoneName, uint32_t& entrance) const {
    if (index < 0 || static_cast<size_t>(index) >= m_zoneExits.size()) return false;
    const CZoneExit& exit = m_zoneExits[static_cast<size_t>(index)];
    zoneName = exit.target;
    entrance = static_cast<uint32_t>(exit.entrance);
    return true;
}
