/*
 * Carries a player's heroes and items between party records, which outlive a zone, and the units
 * living in the loaded zone. EnterPlayer hands over the items, finds the entrance and has
 * CreateHeroes build a unit for each record through PlaceHero. RebuildParty goes the other way: it
 * takes items back, drops lost heroes and stores the survivors in their records before their units
 * are destroyed. A list of CHeroPlacement, filled on leaving and used up on entering, puts heroes
 * back where they stood. Equipment is copied at each crossing, and SetItemOwner ties a unit's item
 * to its record item.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "core/Strings.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/Spell.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectManager.h"
#include "objects/MobFile.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "units/UnitDatabase.h"
#include "world/MapList.h"
#include "world/WorldServer.h"
#include "world/WorldServerPlayers.h"

namespace {

// Heroes of a party stand this far apart along the line they enter on.
constexpr float kHeroSpacing = 1.2f;
// The opening scene of the first zone plays where its entrance lies.
constexpr CVector kFirstZoneEntry{54, 138, 0};
// Squared, so the distance test needs no square root: the scene plays up to about 17.3 units from
// the entry point.
constexpr float kFirstZoneRadiusSquared = 300.0f;

// BodyPartNames returns the names in this order, 16 with hair and 15 without.
constexpr const char* kBodyParts[] = {"hd",  "bd",  "hp",  "hr",  "lh1", "lh2", "lh3", "rh1",
                                      "rh2", "rh3", "ll1", "ll2", "ll3", "rl1", "rl2", "rl3"};

// The body part names of a human hero; the hair part carries the hair number and
// is left out for hair -1.
std::vector<std::string> BodyPartNames(int32_t hair) {
    std::vector<std::string> names;
    for (const char* part : kBodyParts) {
        if (std::string_view(part) != "hr") {
            names.emplace_back(part);
        } else if (hair != -1) {
            // One digit is padded with a zero: hair 1 gives "hr.01" and hair 12 gives "hr.12".
            char hairName[16];
            std::snprintf(hairName, sizeof hairName, "hr.%.2d", hair);
            names.emplace_back(hairName);
        }
    }
    return names;
}

// The turn angle of a rotation about the vertical axis: 0 for no turn.
float YawOf(const CQuaternion& rotation) {
    // For a rotation that turns nothing the vector part is almost zero, and the sign of z would
    // then be mere rounding noise.
    const float axis = rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z;
    if (axis < 1e-8f) return 0;
    // The scalar part is the cosine of half the angle, so a quarter turn has w 0.707 and gives 2 *
    // 0.785 = 1.571. The clamp keeps acos from returning NaN when rounding pushes w just past 1.
    // An axis that points down makes the same turn negative.
    const float angle = 2.0f * std::acos(std::clamp(rotation.w, -1.0f, 1.0f));
    return rotation.z < 0 ? -angle : angle;
}

// The result points into the caller's vector and holds only while that vector is left unchanged.
// Null stands for both no list and no entry for this hero; PlaceHero then falls back on the
// entrance.
const CHeroPlacement* FindPlacement(const std::vector<CHeroPlacement>* placements, int32_t key) {
    if (!placements) return nullptr;
    auto found = std::ranges::find(*placements, key, &CHeroPlacement::key);
    return found == placements->end() ? nullptr : &*found;
}

CUnitServer* ServerPartOf(CUnit& unit) {
    return dynamic_cast<CUnitServer*>(unit.GetUnitPart());
}

bool IsLiving(const CUnit* unit) {
    return unit && !unit->IsDead();
}

// Whether a map object of the zone locks with the quest key (a lever's key id).
// An unlocked lever answers 0, so 0 names no key.
bool ZoneObjectAsksForKey(const CServerKeyMap& objects, int32_t key) {
    if (key == 0) return false;
    return std::ranges::any_of(objects, [key](const CServerKeyMap::SEntry& entry) {
        auto* object = dynamic_cast<CMapObject*>(entry.second);
        return object && object->GetLeverValue() == key;
    });
}

// The item's prototype name, or its kind and id when the database has no such prototype.
std::string PartyItemLabel(const CItem& item) {
    if (const CItemPrototype* prototype = item.GetPrototypeRecord()) return "\"" + prototype->name + "\"";
    return "of kind " + std::to_string(item.GetKind()) + ", prototype " +
           std::to_string(item.GetPrototypeIndex()) + ", material " +
           std::to_string(item.GetMaterialNumber());
}

} // namespace

// The placements list is used up by the call: it is cleared even when the world mode lets no hero
// enter, so one list serves one entry.
void CWorldServer::EnterPlayer(CPlayer& player, std::vector<CHeroPlacement>* placements, bool startScripts) {
    GivePlayerItems(player);
    CParty& party = player.GetParty();
    // Heroes enter a game zone or a briefing that is loaded; the camera goes to the
    // entrance in every world mode.
    const bool heroesEnter = (m_worldMode == 1 || m_worldMode == 3) && m_zoneLoaded;
    // In this game kind the party's own zone and entrance are overridden, and it comes in by exit
    // 0 of the zone that is loaded.
    if (heroesEnter && m_gameKind == 2) {
        party.zoneName = m_zoneName;
        party.entrance = 0;
    }
    // The zone list's exits of the party's zone; the world's own when the list does
    // not name the zone.
    std::vector<CZoneExit> listed;
    const CZoneInfo* zone = GetMapList().FindByName(party.zoneName);
    if (zone)
        for (const CZoneExitInfo& info : zone->exits) listed.push_back(MakeZoneExit(info));
    // This is a reference, and entrance points into the same list, so listed has to live as long
    // as both.
    const std::vector<CZoneExit>& exits = zone ? listed : m_zoneExits;
    // An entrance number past the end of the list gives no entrance. The party then enters at the
    // origin and the camera gets view angle 0.
    const CZoneExit* entrance = party.entrance < exits.size() ? &exits[party.entrance] : nullptr;

    CVector entry{0, 0, 0};
    if (entrance) entry = entrance->GetDeployCentre();
    if (heroesEnter) {
        // A map cell is half a unit wide, so a quarter of the cell count is the centre in world
        // units: 200 cells span 100 units, with the centre at 50. The default angle is the
        // direction from there to the entry less a quarter turn, so an entry on the positive x
        // side (direction 0) gives -1.571.
        const float centreX = static_cast<float>(m_aiMap.GetWidth()) * 0.25f;
        const float centreY = static_cast<float>(m_aiMap.GetHeight()) * 0.25f;
        float angle = std::atan2(entry.y - centreY, entry.x - centreX) - std::numbers::pi_v<float> / 2;
        if (entrance && entrance->flag) angle = entrance->GetDeployAngle();
        CreateHeroes(&player, party, entry, CQuaternion::AxisAngle({0, 0, 1}, angle), placements);
    }
    if (placements) placements->clear();

    CPlayerServer* half = ServerHalf(player);
    // A view point whose z is kKeepCameraHeight leaves the camera alone: neither the stored view
    // point nor the client's camera is touched.
    if (half && half->GetViewPoint().z != CPlayerServer::kKeepCameraHeight) {
        half->SetViewPoint({entry.x, entry.y, 0});
        half->SendCameraPosition({entry.x, entry.y, 0}, entrance ? entrance->GetViewAngle() : 0.0f,
                                 static_cast<uint32_t>(m_worldMode));
    }
    player.SetLastClockTick(GetTickCounter());
    if (m_worldMode == 3) UpdateMercenaryVariables();
    if (startScripts) {
        // These passes have to follow CreateHeroes, which compiles the script that names the new
        // heroes to the zone.
        m_zoneScriptAlwaysRuns = 1;
        for (int i = 0; i < 5; ++i) m_zoneScript.Run();
    }
}

// The script is built as text while heroes are placed: keys 7 and 8 give WorldScript(AddObject(
// Heroes, GetObjectByID( "7" ) )AddObject( Heroes, GetObjectByID( "8" ) )). The text is returned
// either way, but only a call with a player compiles it; CreateNamedHero passes null and so starts
// nothing.
std::string CWorldServer::CreateHeroes(CPlayer* player, CParty& party, const CVector& entry,
                                       const CQuaternion& rotation,
                                       const std::vector<CHeroPlacement>* placements) {
    const float dx = entry.x - kFirstZoneEntry.x, dy = entry.y - kFirstZoneEntry.y, dz = entry.z;
    // Both must hold: a map file name that starts with zone1 in any letter case, and an entry near
    // the fixed point. That point has height 0, which is why dz is entry.z itself.
    const bool firstZone = m_mapFileName.size() >= 5 && EqualsNoCaseAZ(m_mapFileName.substr(0, 5), "zone1") &&
                           dx * dx + dy * dy + dz * dz <= kFirstZoneRadiusSquared;
    std::string script = "WorldScript(";
    for (size_t i = 0; i < party.GetHeroCount(); ++i)
        PlaceHero(player, party.GetHero(i), i, entry, rotation, placements, firstZone, script);
    // Follow targets wait for a second pass, because a hero may follow one that comes later in the
    // party and has no unit until PlaceHero has reached it. A target of 0 or below means nobody is
    // followed.
    if (m_worldMode == 1) {
        for (size_t i = 0; i < party.GetHeroCount(); ++i) {
            const CHeroRecord& record = party.GetHero(i);
            CUnit* unit = GetUnit(record.key);
            CPlayerMotivation* motivation = unit ? unit->GetLogic().FindPlayerMotivation() : nullptr;
            if (motivation && record.followTarget > 0)
                motivation->SetFollowTarget(unit->GetLogic(), GetUnit(record.followTarget));
        }
    }
    if (firstZone && m_gameKind != 2) script += "PlayAnimation(GetObjectByName( \"hero\" ),\"uspecial25\")";
    script += ")";
    if (player && !m_zoneScript.CompileText(script, 1))
        WarningPrint("The heroes' entry script of zone \"%s\" is not started: %s, line %i\n",
                     m_zoneName.c_str(), m_zoneScript.GetLastError().Text.c_str(),
                     static_cast<int>(m_zoneScript.GetLastError().Line));
    return script;
}

// Works in stages: the unit record, the position, the equipment made from the hero's record, then
// stance and weapon. If creation fails the hero is left out and adds nothing to script, so the
// script names only units that exist.
void CWorldServer::PlaceHero(CPlayer* player, CHeroRecord& record, size_t index, const CVector& entry,
                             const CQuaternion& rotation, const std::vector<CHeroPlacement>* placements,
                             bool firstZone, std::string& script) {
    CMobUnitRecord unitRecord;
    // The unit type decides the kind: a hero need not be human. A type the units
    // database does not know leaves the hero human.
    const CUnitPrototype* prototype = GetUnitDatabase().FindPrototype(record.prototypeName);
    unitRecord.creationKey =
        prototype ? GetUnitDatabase().GetPrototypeUnitKind(record.prototypeName) : CMapObjectManager::kHuman;
    unitRecord.key = record.key;
    // No unit type: a hero takes its statistics and equipment from its record alone.
    unitRecord.prototypeName = record.prototypeName;
    unitRecord.modelName = record.modelName;
    unitRecord.partString1 = record.firstCreationText;
    unitRecord.partString2 = record.secondCreationText;
    unitRecord.morph = record.bodyValues;
    // Only humans are put together from named parts. A hero of unknown type counts as hair 1.
    if (unitRecord.creationKey == CMapObjectManager::kHuman)
        unitRecord.partStrings = BodyPartNames(prototype ? prototype->hair : 1);
    // The key has to be free before the new unit takes it, so an object still using it is
    // destroyed first. Key -1 names no object.
    if (record.key != -1 && FindObject(record.key)) DestroyMapObject(record.key);

    const CHeroPlacement* placement = FindPlacement(placements, record.key);
    if (placement) {
        unitRecord.position = placement->position;
        unitRecord.rotation = placement->rotation;
    } else {
        // The line of heroes runs at a half turn from their rotation. With a yaw of -1.571 the
        // angle is 1.571, so hero 0 stands on the entry, hero 1 is 1.2 units further along y and
        // hero 2 is 2.4.
        const float angle = YawOf(rotation) + std::numbers::pi_v<float>;
        const float along = static_cast<float>(index) * kHeroSpacing;
        unitRecord.position = {entry.x + along * std::cos(angle), entry.y + along * std::sin(angle), entry.z};
        unitRecord.rotation = rotation;
    }

    // Heroes are made whatever the zone's load flags say.
    const bool createDynamic = m_createDynamic, createStatic = m_createStatic;
    SetCreateFlags(true, createStatic);
    CUnit* unit = GetUnit(CreateMapObject(unitRecord));
    // Put back before the null test, so that a failed creation cannot leave dynamic creation
    // switched on for the rest of the zone.
    SetCreateFlags(createDynamic, createStatic);
    if (!unit) return;

    CUnitLogic& logic = unit->GetLogic();
    // Motivations and the task that came with the creation are cleared, which leaves the unit
    // under the player motivation.
    logic.ClearMotivations();
    logic.AddMotivation(new CPlayerMotivation);
    logic.ClearTask();
    CObjectGrid& grid = m_aiMap.GetObjectGrid();
    // The unit is out of the grid while its position changes, so that it is filed under the final
    // one. If the search finds no reachable point, it keeps the position it was created with.
    grid.Remove(unit);
    CVector reachable = unit->GetPosition();
    if (m_aiMap.FindNearestReachablePoint(*unit, entry, reachable)) unit->SetPosition(reachable);
    grid.Insert(unit);

    unit->SetParty(player);
    unit->SetName(record.heroName);
    if (prototype) unit->SetPrototypeIndex(GetUnitDatabase().FindPrototypeIndex(record.prototypeName));
    unit->TakeModelAnimationSpeeds();
    // A hero resists by its record and its armour alone.
    unit->ClearResistanceBases();
    unit->SetStats(record.stats);
    unit->SetAIMode(record.aiMode);
    // The record keeps its own items and the unit gets new ones made from them. SetItemOwner notes
    // for each new item the key of the record item behind it.
    for (const CTypedRef<CItem>& source : record.Weapons()) {
        if (CItem* item = source ? CreateItemForRecord(*source.Get()) : nullptr) {
            SetItemOwner(item, source->GetKey());
            unit->AddWeapon(item);
        }
    }
    for (const CTypedRef<CItem>& source : record.Armor()) {
        if (CItem* item = source ? CreateItemForRecord(*source.Get()) : nullptr) {
            SetItemOwner(item, source->GetKey());
            // EquipItem hands back the item it displaced, and with it the duty to release it.
            if (CItem* replaced = unit->EquipItem(item)) replaced->Release();
        }
    }
    for (const CTypedRef<CItem>& source : record.QuickItems()) {
        if (CItem* item = source ? CreateItemForRecord(*source.Get()) : nullptr) {
            SetItemOwner(item, source->GetKey());
            // Quick items come in fully charged whatever energy the record holds; the count is
            // taken over as it is.
            item->magicEnergy = item->maxMagicEnergy;
            item->count = source->count;
            unit->AddQuickItem(item);
        }
    }
    for (const CTypedRef<CItem>& source : record.Spells()) {
        // The unit holds the spell; its world container goes back to the pool.
        CObjectRef container(source ? CreateItemForRecord(*source.Get()) : nullptr);
        if (auto* item = static_cast<CItem*>(container.Get()); item && item->GetSpell())
            unit->AddSpell(item->GetSpell());
    }
    unit->SendEquipmentToPart();
    char line[96];
    std::snprintf(line, sizeof line, "AddObject( Heroes, GetObjectByID( \"%i\" ) )", unit->GetKey());
    script += line;

    // Stance and weapon: the record's, or where the party left the zone.
    int32_t stance = unit->GetGait();
    // Without a record or placement to follow, the stance stays the unit's present gait. A
    // placement overrules the value chosen here.
    if (m_worldMode == 1 && !firstZone) stance = record.unitState;
    int32_t gait = unit->GetGait();
    if (placement) {
        stance = placement->stance;
        const CVector& at = unit->GetPosition();
        // The gait changes at once only if the AI map finds the spot passable; otherwise just the
        // stance carries the stored value.
        if (m_aiMap.IsPassable(1, at)) gait = placement->stance;
    }
    unit->SetGaits(gait, stance);
    if (CUnitServer* server = ServerPartOf(*unit)) server->Stop();
    if (m_worldMode == 1 || m_worldMode == 3) {
        int32_t weapon = record.currentWeapon;
        // In world mode 3 the record's weapon stands even for a hero put back at its placement.
        if (placement && m_worldMode != 3) weapon = placement->weaponSlot;
        unit->SetSelectedWeapon(weapon);
    }
}

void CWorldServer::RebuildParty(CPlayer& player, std::vector<CHeroPlacement>& placements) {
    if (m_worldMode == 1 || m_worldMode == 3) AdvancePlayerClocks(0);
    CParty& party = player.GetParty();
    // The mirror of GivePlayerItems, which skips world mode 4 too. It comes before the test for a
    // loaded zone, so items return to the party even when there are no units to take back.
    if (m_worldMode != 4) {
        ReturnPlayerItems(player, party);
        if (CPlayerServer* half = ServerHalf(player)) half->SendPartyPlain();
    }
    if ((m_worldMode != 1 && m_worldMode != 3) || !m_zoneLoaded) return;
    // Keys are collected first, because removing a hero inside the loop would shift the indices
    // still to be visited. In a network game a dead hero keeps its place in the party; a hero
    // without a unit leaves in either kind of game.
    std::vector<int32_t> dropped;
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        const CHeroRecord& record = party.GetHero(i);
        CUnit* unit = GetUnit(record.key);
        if (unit && unit->IsDead() && !IsNetworkGame()) {
            // The body stays in the zone, no longer the player's.
            unit->SetParty(nullptr);
            dropped.push_back(record.key);
        } else if (!unit) {
            dropped.push_back(record.key);
        }
    }
    for (int32_t key : dropped) party.RemoveHero(key);
    TakeBackHeroes(party, &placements);
}

void CWorldServer::TakeBackHeroes(CParty& party, std::vector<CHeroPlacement>* placements) {
    // Follow targets are read for the whole party before the second loop, which destroys units one
    // by one.
    if (m_worldMode == 1) {
        for (size_t i = 0; i < party.GetHeroCount(); ++i) {
            CHeroRecord& record = party.GetHero(i);
            CUnit* unit = GetUnit(record.key);
            record.followTarget = unit ? unit->GetLogic().GetFollowTarget() : -1;
        }
    }
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        CHeroRecord& record = party.GetHero(i);
        CUnit* unit = GetUnit(record.key);
        if (!unit) continue;
        if (placements)
            placements->push_back({record.key, unit->GetPosition(), unit->m_worldOrientation,
                                   unit->GetSecondGait(), unit->GetSelectedWeapon()});
        // Outside a network game a dead hero is not stored, and its record keeps what was last
        // written.
        if (IsLiving(unit) || IsNetworkGame()) {
            StoreUnitIntoRecord(*unit, record, party);
            if (m_worldMode == 1) {
                record.unitState = unit->GetSecondGait();
                record.currentWeapon = unit->GetSelectedWeapon();
            }
            record.aiMode = unit->GetAIMode();
        }
        if (unit->IsDead())
            unit->SetParty(nullptr);
        else
            DestroyMapObject(record.key);
    }
}

void CWorldServer::StoreUnitIntoRecord(CUnit& unit, CHeroRecord& record, CParty& party) {
    // The old items are let go before new copies are made, so storing a unit twice does not gather
    // duplicates.
    record.ReleaseItems();
    // Copies one item into the party and appends it to a list of the record; an empty slot or a
    // failed copy adds nothing. The unit's item is then marked as owned by the new copy, because
    // the record item it came from has just been released.
    const auto keep = [&](CHeroRecord::EList list, CItem* item) {
        CItem* copy = item ? party.CreateItemForRecord(*item) : nullptr;
        if (!copy) return;
        copy->count = item->count;
        copy->magicEnergy = item->magicEnergy;
        record.lists[list].emplace_back(copy);
        SetItemOwner(item, copy->GetKey());
    };
    for (uint32_t slot = 0; slot < CUnit::kWeaponSlots; ++slot)
        keep(CHeroRecord::kWeapons, unit.GetWeapon(slot));
    for (uint32_t slot = 0; slot < CUnit::kArmourSlots; ++slot)
        keep(CHeroRecord::kArmor, unit.GetEquippedItem(slot));
    for (uint32_t slot = 0; slot < CUnit::kQuickSlots; ++slot) {
        CItem* item = unit.GetQuickItem(slot);
        if (item && item->count > 0) keep(CHeroRecord::kQuickItems, item);
    }
    CItemManager* items = party.GetItemManager();
    for (uint32_t slot = 0; slot < CUnit::kSpellSlots; ++slot) {
        CSpell* spell = unit.GetSpell(slot);
        // Spells are cloned into the party's spell manager and wrapped in container items, the
        // form PlaceHero unwraps. Without an item manager none is kept.
        CSpell* copy = spell && items ? spell->Clone(party.GetSpellManager()) : nullptr;
        if (CItem* container = copy ? items->CreateSpellContainer(copy) : nullptr)
            record.Spells().emplace_back(container);
    }
    if (CUnitServer* server = ServerPartOf(unit)) server->StoreStats(record);
}

void CWorldServer::UpdateHeroRecords(CPlayer& player) {
    ReturnPlayerItems(player, player.GetParty());
    StoreHeroRecords(player);
}

void CWorldServer::StoreHeroRecords(CPlayer& player) {
    CParty& party = player.GetParty();
    // The units stay in the zone, unlike in TakeBackHeroes. Dead heroes and those without a unit
    // keep their last record.
    for (size_t i = 0; i < party.GetHeroCount(); ++i) {
        CHeroRecord& record = party.GetHero(i);
        CUnit* unit = GetUnit(record.key);
        if (IsLiving(unit)) StoreUnitIntoRecord(*unit, record, party);
    }
}

void CWorldServer::ClearPartyItems(CPlayer& player) {
    player.GetParty().ClearItems();
}

void CWorldServer::GivePlayerItems(CPlayer& player) {
    if (m_worldMode == 4) return;
    CParty& party = player.GetParty();
    // The references are gathered first, since RemoveItem changes the party's list, and they keep
    // each item alive until its copy is made. What lands in kept was never taken out of the party,
    // so it stays there.
    std::vector<CObjectRef> taken, kept;
    for (const CTypedRef<CItem>& item : party.GetItems())
        if (item) taken.emplace_back(item.Get());
    if (!IsNetworkGame()) FilterQuestItems(taken, kept);
    for (CObjectRef& ref : taken) {
        auto* item = static_cast<CItem*>(ref.Get());
        CItem* copy = CloneItem(*item);
        if (!copy) {
            // Dropping it would lose it for good: the party keeps it.
            WarningPrint("The party item %s could not be brought into the zone; it stays with the party.\n",
                         PartyItemLabel(*item).c_str());
            continue;
        }
        copy->count = item->count;
        CBaseObject* const one[] = {copy};
        player.AddItems(one, 0);
        party.RemoveItem(item, true);
    }
}

void CWorldServer::FilterQuestItems(std::vector<CObjectRef>& items, std::vector<CObjectRef>& removed) {
    // A quest item passes only in world mode 1, and there only if its prototype lists this zone or
    // an object of the zone asks for its kindValue. Items of other classes pass in every mode.
    std::erase_if(items, [&](CObjectRef& ref) {
        if (ref.Get()->GetClassId() != CItemQuest::kClassId) return false;
        if (m_worldMode == 1) {
            const auto* item = static_cast<const CItemQuest*>(ref.Get());
            const auto* prototype = dynamic_cast<const CQuestItemPrototype*>(item->GetPrototypeRecord());
            if (prototype && std::ranges::any_of(prototype->zones, [this](const std::string& zone) {
                    return EqualsNoCaseAZ(zone, m_zoneName);
                }))
                return false;
            if (ZoneObjectAsksForKey(m_mapObjects, item->kindValue)) return false;
        }
        removed.push_back(std::move(ref));
        return true;
    });
}

void CWorldServer::ReturnPlayerItems(CPlayer& player, CParty& inventory) {
    // The party takes each item before the player's list is emptied; in the other order the last
    // reference could be gone first.
    for (const CObjectRef& ref : player.GetItems())
        if (auto* item = dynamic_cast<CItem*>(ref.Get())) inventory.AddItem(item, true, true);
    player.RemoveAllItems();
}

int32_t CWorldServer::CreateNamedHero(int32_t key, std::string_view text1, std::string_view text2,
                                      const CVector& point) {
    // PlaceHero works from records, so a short-lived party carries the one needed here, and the
    // unit outlives it. Success is read from the zone: the key comes back only if a unit with it
    // exists.
    CParty party;
    party.Create();
    CHeroRecord* record = party.AddHero("", text1, text2);
    record->key = key;
    CreateHeroes(nullptr, party, point, CQuaternion{}, nullptr);
    party.Destroy();
    return GetUnit(key) ? key : -1;
}

int32_t CWorldServer::CountExtraHeroes(int32_t playerId) {
    CPlayer* player = FindPlayer(playerId);
    if (!player) return 0;
    int32_t living = 0;
    const CParty& party = player->GetParty();
    for (size_t i = 0; i < party.GetHeroCount(); ++i)
        if (IsLiving(GetUnit(party.GetHero(i).key))) ++living;
    // One living hero gives 0, three give 2, and a party with none left gives -1. An unknown
    // player gives 0.
    return living - 1;
}

// With a player, each living human unit of that player gets the whole amount, not a part of it,
// and its hero record is kept in step. Without one, the amount is divided among players whose
// party has exactly one hero.
void CWorldServer::ShareExperience(CPlayer* player, float amount) {
    if (amount == 0) return;
    if (player) {
        CParty& party = player->GetParty();
        for (const CObjectRef& ref : player->GetUnits().Snapshot()) {
            auto* unit = AsUnit(ref.Get());
            if (!IsLiving(unit) || unit->GetCreationKey() != CMapObjectManager::kHuman) continue;
            if (CUnitServer* server = ServerPartOf(*unit)) server->AddExperience(amount);
            if (CHeroRecord* record = party.FindHero(unit->GetKey())) record->stats.AddExperience(amount);
        }
        if (CPlayerServer* half = ServerHalf(*player)) half->SendExperience(amount);
        return;
    }
    struct SShare {
        CUnit* unit;
        CHeroRecord* record;
        float weight;
    };
    std::vector<CObjectRef> players = PlayersByKey(GetPlayerManager());
    std::vector<SShare> shares;
    for (const CObjectRef& ref : players) {
        auto& each = static_cast<CPlayer&>(*ref.Get());
        if (!ServerHalf(each) || each.GetParty().GetHeroCount() != 1) continue;
        CHeroRecord& record = each.GetParty().GetHero(0);
        CUnit* unit = GetUnit(record.key);
        CUnitServer* server = unit ? ServerPartOf(*unit) : nullptr;
        // The weight is the square root of the hero's experience, which narrows the gap between
        // strong and weak: totals of 100 and 400 weigh 10 and 20, so an amount of 90 splits into
        // 30 and 60. A negative total counts as 0, since its root would be NaN.
        if (server)
            shares.push_back(
                {unit, &record,
                 std::sqrt(std::max(0.0f, server->GetExperienceValue() + server->GetBaseExperience()))});
    }
    float sum = 0;
    for (const SShare& share : shares) sum += share.weight;
    // The floor avoids a division by zero when there is no weight at all; each share is then 0.
    sum = std::max(sum, 0.01f);
    for (SShare& share : shares) {
        share.weight = amount * share.weight / sum;
        // No null test is needed, because a share is made only for a unit whose server part was
        // found.
        ServerPartOf(*share.unit)->AddExperience(share.weight);
        share.record->stats.AddExperience(share.weight);
    }
    // Players hear of every share, including those who got none themselves.
    for (const CObjectRef& ref : players)
        if (CPlayerServer* half = ServerHalf(static_cast<CPlayer&>(*ref.Get())))
            for (const SShare& share : shares) half->SendUnitExperience(share.unit->GetKey(), share.weight);
}
