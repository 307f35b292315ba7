/*
 * Answers questions about the running zone and makes the smaller changes to it: exits, quest
 * marks, party units, saved items and spells, ticking objects and the camera. Exit queries and
 * exit markers both work from m_exits, and m_exitMarkers runs parallel to it, so the markers must
 * be built again after the exits are replaced. Quest marks come from the player's variables and
 * land on objects through their script names. The tick list and m_keyMap change together, one
 * holding the objects in order and the other their places by key.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <strings.h>

#include "core/RefCounting.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/SpellManager.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "units/UnitDatabase.h"
#include "world/WorldClient.h"

namespace {

bool LeadsSomewhere(const CZoneExit& exit) {
    return exit.target != "none";
}

// The first exit, in array order, whose area holds the point and that leads somewhere.
int32_t FirstExitAt(const std::vector<CZoneExit>& exits, float x, float y) {
    // Where areas overlap the lower index wins, so a point inside both exit 0 and exit 1 belongs
    // to exit 0 alone.
    for (size_t i = 0; i < exits.size(); ++i)
        if (LeadsSomewhere(exits[i]) && exits[i].Contains(x, y)) return static_cast<int32_t>(i);
    return -1;
}

// A unit whose status bit is set (it is down) neither leaves nor counts as an enemy.
bool IsStanding(const CUnit& unit) {
    return !unit.IsDead();
}

} // namespace

// Leaves *index untouched when no exit holds the point; a caller that only wants the yes or no may
// pass null.
bool CWorldClient::FindExitAt(const CVector& point, int32_t* index) const {
    const int32_t found = FirstExitAt(m_exits, point.x, point.y);
    if (found < 0) return false;
    if (index) *index = found;
    return true;
}

// An index outside the array gives a default vector, which can't be told from a real centre by its
// type. The z is plain 0, not the ground height. An area from x 10 to 30 has its centre at x 20.
CVector CWorldClient::GetExitCentre(int32_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_exits.size()) return {};
    const CZoneExit& exit = m_exits[static_cast<size_t>(index)];
    return {(exit.x1 + exit.x2) / 2, (exit.y1 + exit.y2) / 2, 0};
}

// Tells whether the whole group stands in one exit, and lists in "inside" those that do, even when
// the answer is false. With one unit down, one inside and one outside, "inside" gets one key and
// the result is false.
bool CWorldClient::AreUnitsInExit(std::span<const int32_t> keys, int32_t exit, std::vector<int32_t>& inside) {
    inside.clear();
    // Without this an empty list, or a group that is entirely down, would count as having arrived.
    bool counted = false;
    bool allInside = true;
    for (int32_t key : keys) {
        CUnit* unit = GetUnit(key);
        // Unknown keys and units that are down don't hold the others back.
        if (!unit || !IsStanding(*unit)) continue;
        counted = true;
        const CVector& at = unit->GetPosition();
        // Compares the first matching exit, so a unit in an overlap counts for the lower index and
        // not for the other exit.
        if (FirstExitAt(m_exits, at.x, at.y) == exit)
            inside.push_back(key);
        else
            allInside = false;
    }
    return counted && allInside;
}

// Makes one marker slot per exit. A slot stays empty for an exit that leads nowhere or when no
// particle could be made, so code that walks the slots must test them.
void CWorldClient::BuildExitMarkers() {
    m_exitMarkers.clear();
    m_exitMarkers.resize(m_exits.size());
    for (size_t i = 0; i < m_exits.size() && m_particleManager; ++i) {
        const CZoneExit& exit = m_exits[i];
        // The marker test ignores case, unlike the exit test.
        if (strcasecmp(exit.target.c_str(), "none") == 0) continue;
        CParticle* marker = m_particleManager->CreateParticle(CParticle::kExitMarker);
        if (!marker) continue;
        marker->m_localPosition = {(exit.x1 + exit.x2) / 2, (exit.y1 + exit.y2) / 2, 0};
        // The area is given as half extents around the centre set above: x from 10 to 30 becomes
        // centre 20 and half width 10. The angle goes in as its cosine and sine.
        marker->SetArea((exit.x2 - exit.x1) / 2, (exit.y2 - exit.y1) / 2, std::cos(exit.angle),
                        std::sin(exit.angle));
        // Runs the new marker 20 steps ahead, so that it is already under way when first shown.
        for (int warm = 0; warm < 20; ++warm) marker->Segment();
        m_exitMarkers[i] = CObjectRef(marker);
    }
    UpdateExitMarkers();
}

void CWorldClient::UpdateExitMarkers() {
    // LoadZone puts in the new exits before the markers are rebuilt; the size test keeps the loop
    // from indexing m_exits with slots of another zone's count.
    if (m_exitMarkers.size() != m_exits.size() || !m_localPlayer) return;
    for (size_t i = 0; i < m_exitMarkers.size(); ++i) {
        auto* marker = static_cast<CParticle*>(m_exitMarkers[i].Get());
        if (!marker) continue;
        // The variable is "z." plus the target, so an exit to "forest" reads "z.forest". Only
        // exactly 1 lights it.
        const bool lit = m_localPlayer->GetVariables().Get("z." + m_exits[i].target) == 1.0f;
        // A non-zero x tints the shimmer red.
        marker->m_kindScratchVector = {lit ? 1.0f : 0.0f, 0, 0};
    }
}

// Cuts everything up to the second dot and marks the objects whose script name equals the rest:
// "q.town.smith" marks "smith", while "q.smith" is compared whole. Several objects sharing a name
// are all marked.
void CWorldClient::ApplyBriefingVariable(std::string_view name, float value) {
    std::string_view reduced = name;
    const size_t first = name.find('.');
    const size_t second = first == std::string_view::npos ? first : name.find('.', first + 1);
    if (second != std::string_view::npos) reduced = name.substr(second + 1);
    for (const CObjectRef& entry : m_objects) {
        auto* object = static_cast<CMapObject*>(entry.Get());
        if (object->GetScriptName() == reduced) object->SetQuestMark(value);
    }
    // The reduced name decides: a zone variable ("q.zone.name") set to 2 starts the birds
    // as a plain script name does; a name with one dot (kept whole) does not.
    if (value == 2.0f && reduced.find('.') == std::string_view::npos) StartFlock();
}

// Sets the marks again from the player's stored variables, where ApplyBriefingVariable handles one
// change as it comes. In zone "town" the object "smith" reads "q.town.smith"; objects without a
// script name are left alone.
void CWorldClient::RefreshQuestMarks() {
    if (!m_localPlayer) return;
    const std::string prefix = "q." + GetGameFlow().GetZoneName() + ".";
    for (const CObjectRef& entry : m_objects) {
        auto* object = static_cast<CMapObject*>(entry.Get());
        if (!object->GetScriptName().empty())
            object->SetQuestMark(m_localPlayer->GetVariables().Get(prefix + object->GetScriptName()));
    }
}

void CWorldClient::StartFlock() {
    // The reset comes first, so a flock already flying starts over. With no hero in the party it
    // is reset and not started.
    CEffectMoshka* flock = MakeFlock();
    flock->Reset();
    // The birds come to the party's first hero, whose unit carries that hero's key.
    if (m_localPlayer && m_localPlayer->GetParty().GetHeroCount() > 0)
        flock->StartFlock(m_localPlayer->GetParty().GetHero(0).key);
}

void CWorldClient::RevealFog(const CVector& position, float radius) {
    m_fogOfWar.Reveal(position.x, position.y, radius);
}

namespace {

// A record's texture name; an empty one names none.
const char* TextureNameOf(const std::string& name) {
    return name.empty() ? nullptr : name.c_str();
}

} // namespace

// Builds a dressed and armed unit for each hero record and returns how many joined the world. Null
// records are skipped, but a unit that can't be made or shown ends the loop, so the result may be
// smaller than the party.
int CWorldClient::CreatePartyUnits(std::span<CHeroRecord* const> heroes, bool wearAll) {
    CMapObjectManager* manager = GetMapObjectManager();
    if (!manager) return 0;
    int made = 0;
    for (CHeroRecord* hero : heroes) {
        if (!hero) continue;
        std::vector<std::string> parts{"hd",  "bd",  "hp",  "hr",  "lh1", "lh2", "lh3", "rh1",
                                       "rh2", "rh3", "ll1", "ll2", "ll3", "rl1", "rl2", "rl3"};
        const int32_t prototypeIndex = GetUnitDatabase().FindPrototypeIndex(hero->prototypeName);
        const CUnitPrototype* prototype = GetUnitDatabase().GetPrototype(prototypeIndex);
        // A hair number replaces the plain "hr" entry at index 3, so the order of the list above
        // matters. Hair 2 becomes "hr.02"; -1 keeps "hr".
        if (prototype && prototype->hair != -1) {
            char hair[16];
            std::snprintf(hair, sizeof hair, "hr.%.2d", prototype->hair);
            parts[3] = hair;
        }
        // The unit takes the hero's own key, which is what lets StartFlock find it from the party
        // record.
        auto* unit = AsUnit(manager->NewInstant(kHumanCreationKey, hero->key));
        if (!unit) break;
        // Held while it is made: a unit given up goes back to the manager.
        CObjectRef held(unit);
        unit->SetPrototypeIndex(prototypeIndex);
        unit->ApplyStats(hero->stats);
        unit->TakeModelAnimationSpeeds();
        unit->SetFlags(unit->GetFlags() | ObjectFlag::kChoosingTarget);
        unit->SetModel(hero->modelName, parts, 0);
        if (unit->GetFigures().empty()) {
            WarningPrint("The hero \"%s\" cannot be shown: its model \"%s\" has none of its body parts; "
                         "the heroes after it are not shown either.\n",
                         hero->heroName.c_str(), hero->modelName.c_str());
            break;
        }
        auto* looks = dynamic_cast<CObject3DClientSpecific*>(unit->GetSpecificPart());
        if (looks) looks->LoadTextures();
        unit->SetAnimation(0, "");
        unit->RewindAnimation();
        // "none", or no name, keeps the set the model brought.
        if (looks)
            looks->SetTextures(TextureNameOf(hero->firstCreationText),
                               TextureNameOf(hero->secondCreationText));
        unit->PackFullState();
        // The body values become both the current and the default morph. The copies don't check
        // for room, so both arrays must hold at least as many values as bodyValues.
        std::copy(hero->bodyValues.begin(), hero->bodyValues.end(), unit->m_morph);
        std::copy(hero->bodyValues.begin(), hero->bodyValues.end(), unit->m_defaultMorph);

        CUnitSpecific* part = unit->GetUnitPart();
        // A result below zero from AddWeapon means the weapon was not taken; the weapon part is
        // set up only if at least one was.
        bool armed = false;
        for (const auto& weapon : hero->Weapons())
            if (weapon && unit->AddWeapon(weapon.Get()) >= 0) armed = true;
        if (part && armed) {
            // The buffer has room for weapons and armour together, since GetEquipmentIds gets no
            // size; the part is then given just the first kWeaponSlots entries.
            int32_t ids[CUnit::kWeaponSlots + CUnit::kArmourSlots];
            unit->GetEquipmentIds(ids);
            part->SetWeaponIds(ids, CUnit::kWeaponSlots);
            part->SelectWeapon(0);
        }
        for (const auto& armour : hero->Armor()) {
            CItem* item = armour.Get();
            // Unless wearAll is set, items without an armour type (a negative result) are not put
            // on.
            if (!item || (!wearAll && CItemArmor::GetArmorType(item->GetId()) < 0)) continue;
            // EquipItem returns the item it displaced, and the reference that comes with it is
            // dropped here.
            if (CItem* replaced = unit->EquipItem(item)) replaced->Release();
        }
        for (const auto& quick : hero->QuickItems())
            if (quick) unit->AddQuickItem(quick.Get());
        if (part) part->OnEquipmentChanged();
        unit->SetName(hero->unitName);
        AddObject(unit);
        ++made;
    }
    return made;
}

void CWorldClient::LoadItemsAndSpells(CStream& stream) {
    // The old references go even when the stream is empty, so an empty stream leaves none held.
    ReleaseItemAndSpellRefs();
    if (stream.GetSize() == 0) return;
    CSpellManager* spells = GetSpellManager();
    CItemManager* items = GetItemManager();
    if (!spells || !items) return;
    // The stream is read straight through, so this order is its layout: spells, items, spell
    // states, item states.
    spells->Load(stream);
    items->Load(stream);
    spells->LoadInstantStates(stream);
    items->LoadInstantStates(stream);
    AddItemAndSpellRefs();
}

namespace {

// One manager's records: {present byte, key, class, saved word, state}, ended by
// a zero byte. False at a short read or a class the manager does not make.
bool ReadRecordsOf(CBaseManager* manager, CStream& stream, std::vector<CObjectRef>& held) {
    if (!manager) return false;
    for (;;) {
        const uint8_t present = stream.ReadUInt8();
        if (!stream.IsOk()) return false;
        if (present == 0) return true;
        const int32_t key = stream.ReadInt32();
        const int32_t classId = stream.ReadInt32();
        const int32_t savedWord = stream.ReadInt32();
        if (!stream.IsOk()) return false;
        // An object already under this key gives way to the saved one. If nobody holds it, its
        // count goes from 0 to 1 and back to 0, so that Release sees a last reference to drop.
        if (CBaseObject* old = manager->FindInstant(key)) {
            if (old->GetRefCount() == 0) old->AddRef();
            old->Release();
        }
        CBaseObject* object = manager->NewInstant(classId, key);
        if (!object) return false;
        object->SetSavedWord(savedWord);
        object->Load(stream);
        // Held before the stream is tested, so an object whose state was cut short still has an
        // owner.
        held.emplace_back(object);
        if (!stream.IsOk()) return false;
    }
}

} // namespace

// Starts again from the beginning and clears the failure flag, so a stream that an earlier read
// ran dry can be used. On false, the objects read up to then stay in m_itemAndSpellRefs.
bool CWorldClient::ReadManagerRecords(CStream& stream) {
    stream.Seek(0);
    stream.SetOk(true);
    if (!ReadRecordsOf(GetSpellManager(), stream, m_itemAndSpellRefs)) return false;
    return ReadRecordsOf(GetItemManager(), stream, m_itemAndSpellRefs);
}

// Narrows the objects of nearby cells to those whose bounding circle touches the given one,
// ignoring height. Results are appended; "out" is not cleared.
void CWorldClient::CollectObjectsNear(const CVector& point, float radius, std::vector<CObject3D*>& out) {
    std::vector<CObject3D*> candidates;
    GetObjectsInCells(point, radius, candidates);
    for (CObject3D* object : candidates) {
        const CBoundingRecord& bounds = object->GetBounds();
        const CVector& at = object->GetPosition();
        const float dx = at.x + bounds.centre.x - point.x;
        const float dy = at.y + bounds.centre.y - point.y;
        // Squares are compared to avoid a root: radius 5 and a bounding radius of 2 accept centres
        // up to 7 apart, as 7 * 7 = 49.
        const float reach = radius + bounds.radius;
        if (dx * dx + dy * dy <= reach * reach) out.push_back(object);
    }
}

void CWorldClient::LoadObjectTextures() {
    for (const CObjectRef& entry : m_objects) static_cast<CMapObject*>(entry.Get())->RefreshModel();
}

// Refuses null and a key already listed. The map stores the list position, so removal needs no
// search, and the list holds plain pointers, so an object has to leave it before it is destroyed.
bool CWorldClient::AddToTickList(CMapObject* object) {
    if (!object || m_keyMap.contains(object->GetKey())) return false;
    m_keyMap.emplace(object->GetKey(), m_tickList.insert(m_tickList.end(), object));
    return true;
}

void CWorldClient::RemoveFromTickList(int32_t key) {
    if (auto node = m_keyMap.find(key); node != m_keyMap.end()) {
        // The list entry goes first, because its position is stored in the map node erased next.
        // An unknown key changes nothing.
        m_tickList.erase(node->second);
        m_keyMap.erase(node);
    }
}

void CWorldClient::NotifyUnitParts(int32_t value) {
    for (const CObjectRef& entry : m_objects) {
        // The class test is what makes the cast to CUnit below valid.
        if (entry->GetClassId() != CUnit::kClassId) continue;
        if (CUnitSpecific* part = static_cast<CUnit*>(entry.Get())->GetUnitPart()) part->StartAction(value);
    }
}

// Sets one bit per group: gait, m_ostrelName, night or day, zone mode, precipitation. Gait 0 in
// "zozed" by day, zone mode other than 1 and kind 1 would give 0x8 + 0x20 + 0x80 + 0x200 + 0x800 =
// 0xAA8. A gait of 4 or more, or another name, adds no bit for its group.
int32_t CWorldClient::GetAckSoundMask(const CUnit& unit) {
    static constexpr int32_t kGaitBits[] = {0x8, 0x4, 0x2, 0x1};
    int32_t mask = 0;
    const uint8_t gait = unit.GetRequestedGait();
    if (gait < 4) mask |= kGaitBits[gait];
    if (m_ostrelName == "ridov")
        mask |= 0x10;
    else if (m_ostrelName == "zozed")
        mask |= 0x20;
    else if (m_ostrelName == "redevozov")
        mask |= 0x40;
    mask |= IsNight() ? 0x100 : 0x80;
    mask |= m_zoneMode == 1 ? 0x400 : 0x200;
    const int32_t kind = m_weather.GetPrecipitationKind();
    mask |= kind == 1 ? 0x800 : kind == 2 ? 0x1000 : 0x2000;
    return mask;
}

// Finds the nearest standing unit, among those the player knows, that counts the given unit's side
// as an enemy. Hostility is read from the other unit's masks, not from the given one's, and both
// masks must have the bit.
CUnit* CWorldClient::FindNearestEnemyUnit(const CUnit& unit) {
    const CPlayerClient* half = GetPlayerClient();
    if (!half) return nullptr;
    // The unsigned cast keeps the shift within 0 to 31 even for a negative side: side 33 uses bit
    // 1, side -1 bit 31.
    const uint32_t sideBit = 1u << (static_cast<uint32_t>(unit.GetSide()) % 32);
    CUnit* nearest = nullptr;
    float best = 0;
    for (int32_t key : half->GetKnownUnits()) {
        CMapObject* object = FindRegistered(key);
        if (!object || object->GetClassId() != CUnit::kClassId) continue;
        auto* other = static_cast<CUnit*>(object);
        if (!IsStanding(*other) || !(other->GetEnemySides() & sideBit) ||
            !(other->GetEnemyFilter() & sideBit))
            continue;
        const float dx = other->GetPosition().x - unit.GetPosition().x;
        const float dy = other->GetPosition().y - unit.GetPosition().y;
        const float distance = dx * dx + dy * dy;
        // Distances are squared and flat. On a tie the unit met first stays.
        if (!nearest || distance < best) {
            nearest = other;
            best = distance;
        }
    }
    return nearest;
}

void CWorldClient::FocusCamera(const CVector& point) {
    if (!m_camera) return;
    // Keeps the height of the present target and moves it only across the ground.
    m_camera->SetTarget({point.x, point.y, m_camera->GetTarget().z});
}
