/*
 * Loads, fills and empties the server's zone, and creates and destroys the objects and effects in
 * it. NewZone() reads the path-search graph and calls LoadMap(), which loads the AI map and has
 * the object file's records placed; CreateMapObject() turns a record into an object or passes it
 * on to CreateEffect(). Static objects outlive a reload of the same object file while dynamic ones
 * are made again, and the flags m_createStatic and m_createDynamic choose which of them a load
 * makes. The registries share one reference per object, taken when it is filed and given back by
 * DestroyMapObject() or RemoveEffect(). Loading functions return 0 on failure, mostly by way of
 * FailLoad().
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/MoviePlayer.h"
#include "core/ByteStream.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/Strings.h"
#include "core/TaggedBlock.h"
#include "effects/Effect.h"
#include "effects/EffectManager.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "items/SpellCast.h"
#include "items/SpellManager.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/MobFile.h"
#include "objects/Unit.h"
#include "platform/Dialog.h"
#include "platform/Files.h"
#include "units/UnitServer.h"
#include "world/MapList.h"
#include "world/WorldServer.h"

namespace {

// Flags a trap set by a unit carries.
constexpr uint32_t kTrapFlags = 0x180000;
constexpr float kCampfireHeight = 0.7f;
constexpr std::array<float, 4> kTorchLightColour{0.8f, 0.8f, 0.8f, 1.0f};

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view OrEmpty(const char* text) {
    // A string_view must not be built from a null pointer, so null becomes the empty name here.
    return text ? std::string_view(text) : std::string_view();
}

// A file name a network game may name: no folder, no parent, no drive.
bool IsBareFileName(std::string_view name) {
    // The test for ".." looks anywhere in the name, so "a..mob" is refused as well as a real step
    // to the parent folder. An empty name is refused too.
    return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

} // namespace

// Formats the message once and returns 0, so that a loader can report and fail in one return
// statement. The finished text goes out through "%s", which keeps a percent sign in a file name
// from being read as a format. With m_quietLoadFailures set, only the warning is printed.
int CWorldServer::FailLoad(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLimited(format, args);
    va_end(args);
    if (!m_quietLoadFailures) ReportFatalError("%s", text.c_str());
    WarningPrint("%s", text.c_str());
    return 0;
}

// --- Map objects and effects ---

void CWorldServer::FileMapObject(CBaseObject* object) {
    // The caller has already taken the world's reference and made sure that this is a CMapObject;
    // filing adds no reference of its own.
    const int32_t key = object->GetKey();
    m_allObjects.Insert(key, object);
    m_mapObjects.Insert(key, object);
    auto* mapObject = static_cast<CMapObject*>(object);
    if (object->GetClassId() != CUnit::kClassId) m_nonUnitObjects.Insert(key, object);
    if (!mapObject->GetScriptName().empty()) m_scriptedObjects.Insert(key, object);
    // Every placed shape obstructs or floors the AI map, whether the zone is entered fresh or
    // restored; a magic trap has no shape there.
    if (object->GetCreationKey() != CMapObjectManager::kMagicTrap) m_aiMap.GetObjectGrid().Insert(mapObject);
}

// Makes the object a record describes and returns its key, or -1 if none was made. The order
// matters: prototype values come first, then the packed creation state, then the record's own
// values, and last the filing and the packing of what changed since. A record without a key
// receives the new object's key.
int32_t CWorldServer::CreateMapObject(CMobRecord& record) {
    switch (record.kind) {
    case CMobRecord::kLight:
    case CMobRecord::kSound:
    case CMobRecord::kParticleSource:
        return CreateEffect(record);
    case CMobRecord::kObject:
    case CMobRecord::kUnit:
    case CMobRecord::kTorch:
    case CMobRecord::kMagicTrap:
    case CMobRecord::kLever:
    case CMobRecord::kTrap:
        break;
    // A kind that makes nothing here is no failure: its key goes back unchanged.
    default:
        return record.key;
    }
    auto* objectRecord = dynamic_cast<CMobObjectRecord*>(&record);
    if (!objectRecord) return -1;
    CMobObjectRecord& source = *objectRecord;
    CMapObjectManager* manager = GetMapObjectManager();
    auto* object =
        manager ? dynamic_cast<CMapObject*>(manager->NewInstant(source.creationKey, record.key)) : nullptr;
    if (!object) return -1;
    // Torches and magic traps do not become dynamic through their record; for the other kinds a
    // script name is enough.
    const bool plainKind = record.kind != CMobRecord::kTorch && record.kind != CMobRecord::kMagicTrap;
    if (plainKind && (source.dynamic || !source.scriptName.empty()))
        object->SetFlags(object->GetFlags() | CMapObject::kFlagDynamic);
    // Re-entering a zone with the same object file has m_createStatic at 0, so a static record
    // ends here with -1 because its object is still standing, while a dynamic one goes on.
    if (object->IsDynamic() ? !m_createDynamic : !m_createStatic) {
        // Nobody holds it yet: the hold and release hand it back to the pool.
        object->AddRef();
        object->Release();
        return -1;
    }
    if (object->GetKey() == -1) return -1;
    if (record.key == -1) record.key = object->GetKey();
    record.createdObject = object;
    // "none" (the record's default) names no model: the object is made without one.
    const bool modelless = source.modelName.empty() || SameNoCase(source.modelName, "none");
    const std::string model = modelless ? std::string() : source.modelName;
    if (modelless)
        WarningPrint("The map-object record %d (\"%s\", kind %d) names no model; its object has none.\n",
                     record.key, record.GetDisplayName().c_str(), source.creationKey);
    object->SetModelName(model);
    // This is the reference the registries share; DestroyMapObject() gives it back.
    object->AddRef();
    // The creation state a client decodes against is taken after the prototype's values,
    // as a client and a restored save take it; a unit's prototype is its unit type.
    if (record.kind != CMobRecord::kMagicTrap) {
        const auto* unitRecord = dynamic_cast<const CMobUnitRecord*>(&source);
        const bool unitKind = record.kind == CMobRecord::kUnit && unitRecord;
        object->ApplyPrototypeByName(unitKind ? unitRecord->unitTypeName : source.prototypeName);
    }
    // What is set from here on differs from the packed creation state, so the blocks it touches
    // are marked as changed further down and packed by PackChangedState().
    object->PackFullState();

    // A magic trap takes a short way: it is filed and activated first, and Setup() then gets the
    // whole record. The script name, morph and bounds steps below are not run for it.
    if (record.kind == CMobRecord::kMagicTrap) {
        object->MarkChanged(CMapObject::kPositionBlock);
        object->SetFlags(object->GetFlags() | CMapObject::kFlagReplicated);
        FileMapObject(object);
        ActivateObject(object);
        if (object->GetFlags() & CMapObject::kFlagChanged) object->PackChangedState();
        if (auto* trap = dynamic_cast<CMagicTrapObject*>(object))
            if (const auto* trapRecord = dynamic_cast<const CMobMagicTrapRecord*>(&source))
                trap->Setup(*trapRecord);
        return object->GetKey();
    }
    object->SetScriptName(source.scriptName);
    if (CMapObjectServer* part = object->GetMapObjectPart()) {
        part->firstText = source.partString1;
        part->secondText = source.partString2;
        part->textList = source.partStrings;
    }
    if (record.kind == CMobRecord::kTorch) {
        const auto& torch = static_cast<const CMobTorchRecord&>(source);
        // A flame close to zero height also lights a campfire. With the record at z 0.1 and a
        // flame offset of 0.5 the sum is 0.6, below 0.7, so the spell is cast; a wall torch at 1.5
        // gets none.
        if (std::fabs(torch.flameOffset.z + record.position.z) < kCampfireHeight) {
            const CVector flame = record.position + torch.flameOffset;
            CSpellManager* spells = GetSpellManager();
            CSpell* spell = spells ? spells->CreateSpellFromText("campfire") : nullptr;
            CObjectRef hold(spell);
            CastSpell(spell, nullptr, flame, nullptr, flame, 0);
        }
        if (CTorchObjectSpecific* part = static_cast<CTorchObject*>(object)->GetTorchPart()) {
            part->SetFlame(CTorchObjectSpecific::kMapTorchFlame, torch.flameOffset, torch.flameSize);
            // The second value grows with the flame: a flame size of 0.5 gives 5.0.
            part->SetLight(torch.flameOffset, 10.0f * torch.flameSize, kTorchLightColour);
            part->SetSound(torch.sound);
        }
    }
    object->RecalculateParameters(0);
    auto* unit = AsUnit(object);
    if (const auto* unitRecord = dynamic_cast<const CMobUnitRecord*>(&source);
        unit && unitRecord && record.kind == CMobRecord::kUnit) {
        // Only the low five bits count, which keeps the side within 0 to 31: a record with side 33
        // gives side 1. The hostile mask is looked up with the reduced value.
        const int32_t side = unitRecord->side & 31;
        unit->SetParty(nullptr);
        unit->SetSide(side);
        unit->SetEnemySides(m_relations.GetHostileMask(side));
        // The unit type's statistics, morph and prototype index, then its default
        // equipment; the record's own values below overwrite them.
        if (CMapObjectManager::FindPrototype(unitRecord->unitTypeName)) {
            CMapObjectManager::ApplyPrototype(*unit, unitRecord->unitTypeName);
            CMapObjectManager::EquipFromPrototype(*unit, unitRecord->unitTypeName);
        } else {
            // A type the database lacks names no prototype: index 0 would make clients and a
            // restore take the first prototype's values where this creation took the defaults.
            unit->SetPrototypeIndex(-1);
        }
        CItemManager* items = GetItemManager();
        for (const std::string& name : unitRecord->state.quickItems) {
            CItem* item = items ? items->CreateItemByName(name) : nullptr;
            CObjectRef hold(item);
            if (item) unit->AddQuickItem(item);
        }
        unitRecord->state.Apply(*unit, items, GetSpellManager());
        unit->TakeModelAnimationSpeeds();
        for (int32_t block : {5, 6, 11}) unit->MarkChanged(block);
    } else if (record.kind == CMobRecord::kLever) {
        const auto* lever = dynamic_cast<const CMobLeverRecord*>(&source);
        if (auto* leverObject = dynamic_cast<CLeverObject*>(object); leverObject && lever)
            leverObject->Setup(*lever);
    }
    // The record's morph replaces the one the unit type gave, both as the current and as the
    // default morph, before ResetMorph() runs.
    object->SetMorph(source.morph[0], source.morph[1], source.morph[2]);
    for (size_t i = 0; i < 3; ++i) object->m_defaultMorph[i] = source.morph[i];
    object->ResetMorph();
    // FileMapObject() below puts the object on the AI map's grid, so its place, orientation and
    // part bounds have to be set before that call.
    object->SetPosition(record.position);
    object->SetOrientation(record.rotation);
    if (record.kind == CMobRecord::kLever) object->MarkChanged(CLeverObject::kLeverBlock);
    if (record.kind == CMobRecord::kTorch) {
        for (int32_t block : {2, 4}) object->MarkChanged(block);
    } else {
        for (int32_t block : {2, 6, 7, 8}) object->MarkChanged(block);
    }
    // Subsystem 4's bit 0x8 is the one block 2 carries: the client hides the object.
    if (!source.visible) object->SetFlags(object->GetFlags() | CMapObject::kFlagReplicated);
    object->LoadPartBounds(model);
    object->UpdateSizeClass();
    if (unit)
        if (CUnitServer* server = unit->GetServer()) server->Stop();
    // A torch is active before it takes its place on the AI map.
    if (record.kind == CMobRecord::kTorch) ActivateObject(object);
    FileMapObject(object);
    if (object->GetFlags() & CMapObject::kFlagChanged) object->PackChangedState();
    // Levers and traps are activated only now, after filing and packing, unlike a torch.
    if (record.kind == CMobRecord::kLever || record.kind == CMobRecord::kTrap) ActivateObject(object);
    return object->GetKey();
}

// Makes a light, sound or particle source and returns its key, or -1. Effects count as dynamic:
// while m_createDynamic is 0, as in a load for a save, none is made. The class is chosen first,
// and the matching branch then copies the record's values into the new effect.
int32_t CWorldServer::CreateEffect(CMobRecord& record) {
    CEffectManager* manager = GetEffectManager();
    if (!m_createDynamic || !manager) return -1;
    int32_t classId = CEffectPointLight::kClassId;
    const auto* sound =
        record.kind == CMobRecord::kSound ? static_cast<const CMobSoundRecord*>(&record) : nullptr;
    if (sound) classId = sound->ambient ? CEffectAmbientSound::kClassId : CEffectSound::kClassId;
    if (record.kind == CMobRecord::kParticleSource) classId = CEffectParticle::kClassId;
    auto* effect = dynamic_cast<CEffect*>(manager->NewInstant(classId, record.key));
    if (!effect) return -1;
    effect->SetPosition(record.position);
    const auto* light = dynamic_cast<const CMobLightRecord*>(&record);
    const auto* particles = dynamic_cast<const CMobParticleSourceRecord*>(&record);
    if (sound && sound->ambient) {
        auto& ambient = static_cast<CEffectAmbientSound&>(*effect);
        ambient.m_sampleNames = sound->waveNames;
        ambient.m_nearDistance = static_cast<float>(sound->distances[0]);
        ambient.m_farDistance = static_cast<float>(sound->distances[1]);
        ambient.m_minInterval = sound->intervals[0];
        ambient.m_maxInterval = sound->intervals[1];
    } else if (record.kind == CMobRecord::kLight && light) {
        auto& lightEffect = static_cast<CEffectPointLight&>(*effect);
        for (size_t i = 0; i < 3; ++i) lightEffect.m_colour[i] = light->values[i];
        lightEffect.m_radius = light->values[3];
    } else if (sound && !sound->ambient) {
        auto& sample = static_cast<CEffectSound&>(*effect);
        // A sound without a wave name brings up a message but is still added, with no sample name
        // set.
        if (sound->waveNames.empty())
            ShowMessageBox("Adding sound without wave name", 0);
        else
            sample.SetSampleName(sound->waveNames.front());
        sample.m_nearDistance = static_cast<float>(sound->distances[0]);
        sample.m_farDistance = static_cast<float>(sound->distances[1]);
    } else if (record.kind == CMobRecord::kParticleSource && particles) {
        auto& particle = static_cast<CEffectParticle&>(*effect);
        particle.m_kind = particles->particleKind;
        particle.SetScale(particles->scale);
    }
    AddEffect(effect);
    return effect->GetKey();
}

// Files the effect under its key and takes a reference for the registry. That reference is taken
// before the previous holder of the key is released, so adding the same effect twice leaves its
// count as it was instead of letting it drop to zero in between.
void CWorldServer::AddEffect(CEffect* effect) {
    if (!effect) return;
    effect->SetCreationTick(GetTickCounter());
    effect->AddRef();
    effect->MarkChanged();
    const int32_t key = effect->GetKey();
    CBaseObject* previous = m_effects.Find(key);
    m_effects.Insert(key, effect);
    if (previous) previous->Release();
}

void CWorldServer::RemoveEffect(int32_t key) {
    CBaseObject* effect = m_effects.Find(key);
    if (!effect) return;
    // Whoever still holds the effect can see from the flag that it has left the world.
    effect->SetFlags(effect->GetFlags() | CEffect::kFlagRemoved);
    m_effects.Erase(key);
    effect->Release();
}

// Files an object made elsewhere. One that is already filed under its key is left alone, so a
// repeated call takes no second reference; an object that is neither effect nor map object is
// ignored.
void CWorldServer::RegisterObject(CBaseObject* object) {
    if (!object) return;
    if (auto* effect = dynamic_cast<CEffect*>(object)) {
        if (m_effects.Find(object->GetKey()) != object) AddEffect(effect);
        return;
    }
    if (!dynamic_cast<CMapObject*>(object) || m_allObjects.Find(object->GetKey()) == object) return;
    object->AddRef();
    FileMapObject(object);
}

void CWorldServer::RemoveObject(int32_t key) {
    if (m_effects.Find(key))
        RemoveEffect(key);
    else
        DestroyMapObject(key);
}

void CWorldServer::DestroyMapObject(int32_t key) {
    DestroyMapObject(key, nullptr);
}

// Takes an object out of the registries and has its possible holders let go of it: players,
// scripts, the hero group, other map objects and spells in flight. Without keepers every remaining
// map object is told to forget it; with keepers only those listed are, which suits a caller that
// removes many objects at once. An unknown key does nothing.
void CWorldServer::DestroyMapObject(int32_t key, const std::vector<CMapObject*>* keepers) {
    CBaseObject* object = m_allObjects.Find(key);
    if (!object) return;
    if (auto* mapObject = dynamic_cast<CMapObject*>(object)) m_aiMap.GetObjectGrid().Remove(mapObject);
    m_activeObjects.Erase(key);
    m_countdowns.erase(key);
    m_allObjects.Erase(key);
    m_scriptedObjects.Erase(key);
    // BuildStaticObjectsMessage() moves static objects out of m_mapObjects and m_nonUnitObjects,
    // so an object found here needs erasing from this list only.
    if (m_staticObjects.Find(key)) {
        m_staticObjects.Erase(key);
    } else {
        m_mapObjects.Erase(key);
        m_nonUnitObjects.Erase(key);
    }
    object->ReleaseLinks();
    // A hold of its own keeps the object alive while the others let go of it. The two releases at
    // the end give back this hold and the reference taken at filing.
    object->AddRef();
    if (auto* unit = AsUnit(object)) {
        if (CPlayerManager* players = GetPlayerManager()) {
            CInstantIterator it;
            for (CBaseObject* player = it.First(players); player; player = it.Next())
                if (static_cast<CPlayer*>(player)->HasUnit(key))
                    static_cast<CPlayer*>(player)->UnregisterUnit(unit);
        }
        unit->SetParty(nullptr);
    }
    // The scripts are not told which object goes, so it is flagged dead and out of the registries
    // before they are asked to forget removed ones.
    object->SetFlags(object->GetFlags() | CMapObject::kFlagDead);

    m_zoneScript.ForgetRemovedObjects();
    m_worldScript.ForgetRemovedObjects();
    m_heroGroup.Remove(object);
    // Forgetting only lets go of this object, which is still held here: the walk's
    // order does not matter.
    if (keepers) {
        for (CMapObject* keeper : *keepers) keeper->ForgetObject(object);
    } else {
        for (const auto& [other, held] : m_allObjects)
            if (auto* mapObject = dynamic_cast<CMapObject*>(held)) mapObject->ForgetObject(object);
    }
    // A cast is dropped when ForgetObject() returns 0; with another result it stays in flight
    // without this object.
    std::erase_if(m_spellsInFlight, [object](const CObjectRef& ref) {
        auto* cast = dynamic_cast<CSpellCast*>(ref.Get());
        return cast && cast->ForgetObject(object) == 0;
    });
    ForgetObjectForPlayers(object);
    object->Release();
    object->Release();
}

// Puts a trap at the x and y of the given map object, with z at 0. The trap is built from a record
// made on the spot, so it goes through the same steps as one from an object file; the result is -1
// if the object is no map object or the trap cannot be made.
int32_t CWorldServer::CreateTrapAt(int32_t /*ignored*/, CBaseObject* object) {
    auto* placed = dynamic_cast<CMapObject*>(object);
    if (!placed) return -1;
    CMobObjectRecord record(CMobRecord::kTrap);
    record.modelName = "st.tr.130";
    record.partString1 = "unhuma";
    record.creationKey = CMapObjectManager::kTrap;
    record.position = {placed->GetPosition().x, placed->GetPosition().y, 0};
    const int32_t key = CreateMapObject(record);
    if (CBaseObject* trap = FindObject(key)) trap->SetFlags(trap->GetFlags() | kTrapFlags);
    return key;
}

void CWorldServer::RemoveAllMapObjects() {
    // The objects removed together need not forget one another, as each one's own
    // links go with it: only the static objects, which stay, forget each removed one.
    std::vector<CMapObject*> keepers;
    // An object filed in m_allObjects but not in m_mapObjects is a static one. With 1000 objects
    // to remove and 50 static ones this list brings the forget calls down to 50000; telling all
    // that remain each time would take 549500.
    for (const auto& [key, object] : m_allObjects)
        if (!m_mapObjects.Find(key))
            if (auto* mapObject = dynamic_cast<CMapObject*>(object)) keepers.push_back(mapObject);
    for (int32_t key : m_mapObjects.SortedKeys()) DestroyMapObject(key, &keepers);
    ReleaseSpellsInFlight();
    m_rechargingItems.clear();
    GetValueFader().RemoveAll();
}

void CWorldServer::ReleaseEffects() {
    std::vector<CBaseObject*> effects;
    for (int32_t key : m_effects.SortedKeys()) effects.push_back(m_effects.Find(key));
    // The registry is emptied first, so that nothing finds a half-released effect through it while
    // the links are let go.
    m_effects.Clear();
    for (CBaseObject* effect : effects) {
        effect->ReleaseLinks();
        effect->Release();
    }
}

namespace {

// The claim of a unit's owning player on an item; none without a player or item.
bool ClaimOf(const CBaseObject* unit, const CBaseObject* item, std::pair<int32_t, int32_t>& claim) {
    const auto* owner = AsUnit(unit);
    const CPlayer* player = owner ? owner->GetOwnerPlayer() : nullptr;
    if (!player || !item) return false;
    claim = {player->GetId(), item->GetKey()};
    return true;
}

} // namespace

void CWorldServer::ReleaseUnitClaim(CBaseObject* unit, CBaseObject* item) {
    std::pair<int32_t, int32_t> claim;
    // Claims are pairs of player id and item key: when player 2 owns the unit and the item's key
    // is 40, the pair {2, 40} is erased. The claims of other players on the same item stay.
    if (ClaimOf(unit, item, claim)) std::erase(m_unitClaims, claim);
}

void CWorldServer::AddSpellInFlight(CSpellCast* cast) {
    if (cast) m_spellsInFlight.emplace_back(cast);
}

void CWorldServer::AddRechargingItem(CBaseObject* item) {
    // An item is listed once however often it is added; the scan compares object identity, not the
    // item's name or key.
    if (item &&
        std::ranges::none_of(m_rechargingItems, [item](const CObjectRef& ref) { return ref.Get() == item; }))
        m_rechargingItems.emplace_back(item);
}

void CWorldServer::HealAllUnits() {
    // Every hit location is whole again; the parameters follow, so that hit points are
    // at their maximum when the zone is next entered.
    for (int32_t key : m_mapObjects.SortedKeys()) {
        auto* unit = AsUnit(m_mapObjects.Find(key));
        // Dead units are passed over, so healing does not bring them back.
        if (!unit || unit->IsDead()) continue;
        if (auto* server = dynamic_cast<CUnitServer*>(unit->GetUnitPart()))
            server->EditStats()->RefillHitLocations();
        unit->RecalculateParameters(0);
    }
}

// --- Zones ---

std::string CWorldServer::MakeMapPath(std::string_view name) const {
    // A drive letter or a leading slash marks a full path, which is used as it is; "gz1g.mob" gets
    // the maps folder in front.
    if ((name.size() > 1 && name[1] == ':') || (!name.empty() && name[0] == '/')) return std::string(name);
    return GetMapsFolder() + std::string(name);
}

void CWorldServer::ChooseProgressMovie(const char* zoneName) {
    std::string region;
    if (zoneName)
        if (const CZoneInfo* zone = GetMapList().FindByName(zoneName)) region = zone->ostrelName;
    const char* movie = "progres.bik";
    if (region == "ridov")
        movie = "progres2.bik";
    else if (region == "zozed")
        movie = "progres3.bik";
    else if (region == "redevozov")
        movie = "progres4.bik";
    // This test comes last because these two zones have their own movie whatever region they
    // belong to.
    if (zoneName && (SameNoCase(zoneName, "gz1g") || SameNoCase(zoneName, "bz7g"))) movie = "progres1.bik";
    SetLoadingProgressName(movie);
}

// Fills the stream with the zone's path-search graph and leaves it at the start. The graph inside
// the object file is preferred; if that file cannot be opened or gives no graph, the .grp file
// next to the map is read. False means that neither source could be read.
bool CWorldServer::LoadAIGraph(const char* mapFile, const char* objectFile, CMemoryStream& stream) {
    if (objectFile && *objectFile) {
        CTaggedBlockFile file;
        if (file.Open(MakeMapPath(objectFile), "rb") && ReadMobGraph(file, stream)) {
            stream.Seek(0);
            return true;
        }
    }
    std::string graphPath = MakeMapPath(OrEmpty(mapFile));
    // Only a dot after the last separator starts an extension: "zones/a.map" becomes
    // "zones/a.grp", while "zones.old/a" keeps its folder and becomes "zones.old/a.grp".
    const size_t dot = graphPath.rfind('.');
    const size_t separator = graphPath.find_last_of("\\/");
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator))
        graphPath.resize(dot);
    graphPath += ".grp";
    std::FILE* file = platform::OpenFileStream(graphPath, "rb");
    if (!file) return false;
    // The attempt on the object file may have left bytes in the stream.
    stream.Reset();
    // The file is read into room made for it at once.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        if (const long size = std::ftell(file); size > 0) stream.ReserveCapacity(static_cast<size_t>(size));
        std::rewind(file);
    }
    uint8_t buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) stream.Write(buffer, got);
    const bool complete = !std::ferror(file);
    std::fclose(file);
    stream.Seek(0);
    // An empty file still counts as loaded; LoadMap() then skips the path search instead of
    // refusing the zone.
    if (complete && stream.GetSize() == 0)
        WarningPrint("The path-search graph \"%s\" is empty.\n", platform::ResolvePath(graphPath).c_str());
    return complete;
}

// Enters a zone from its files and returns 1, or 0 on failure. The graph is read before anything
// of the old zone is touched, and the AI map stays in update mode from before LoadMap() until the
// objects stand.
int CWorldServer::NewZone(const char* mapFile, const char* objectFile, const char* zoneName) {
    m_caveFlag = 0;
    ChooseProgressMovie(zoneName);
    ShowLoadingProgress(0);
    // Each name may be a path of its own or a file in the maps folder. A missing file ends the
    // call with a plain 0, before any FailLoad() message.
    for (const char* name : {mapFile, objectFile})
        if (name && !platform::FileExists(name) && !platform::FileExists(GetMapsFolder() + name)) return 0;

    CMemoryStream graph;
    if (!LoadAIGraph(mapFile, objectFile, graph))
        return FailLoad("CWorldServer::LoadMap.\n Can't load AIGraph.\n");
    // LoadMapObjectsFile() skips names on this list, so a new zone has to start with an empty one.
    m_loadedObjectFiles.clear();
    BeginMapUpdate();
    // The zone's objects are placed without a rebuild each: the map is rebuilt once, when the
    // zone stands. The graph arrives with the zone; later changes of passability keep it current.
    CZoneMapUpdate mapUpdate(m_aiMap);
    m_alarms = {};
    if (!LoadMap(mapFile, objectFile, graph, false))
        return FailLoad("CWorldServer::NewZone()\n Can't load map.\n");
    ShowLoadingProgress(6);
    EndMapUpdate();
    mapUpdate.Close(true);
    ShowLoadingProgress(7);
    // PreloadZone() passes no zone name; the previous name and exits then stay.
    if (zoneName) m_zoneName = zoneName;
    if (const CZoneInfo* zone = zoneName ? GetMapList().FindByName(zoneName) : nullptr)
        SetZoneExits(zone->exits);
    m_zoneScriptAlwaysRuns = 0;
    return 1;
}

// Brings in the AI map, the graph and the objects, reusing what is already loaded under the same
// names. The map is read again only if its name differs, ignoring case. With fromSave, the dynamic
// objects of the file are left out and just the static ones remain at the end.
int CWorldServer::LoadMap(const char* mapFile, const char* objectFile, CMemoryStream& graph, bool fromSave) {
    const std::string_view map = OrEmpty(mapFile);
    const std::string_view objects = OrEmpty(objectFile);
    if (!SameNoCase(map, m_mapFileName)) {
        // The new map is built whole as it loads; an update the caller holds open (a restore's) stays open
        // for the objects that follow.
        const bool updating = m_aiMap.IsUpdateOpen();
        m_aiMap.Reset();
        BeginMapUpdate();
        if (!m_aiMap.Load(MakeMapPath(map).c_str(), m_quietLoadFailures)) return 0;
        if (updating) m_aiMap.BeginPassabilityUpdate();
        // The name is stored only after the map has loaded, so a failed load is not taken for a
        // loaded map next time. Clearing the object file name makes the comparison below fail, so
        // the old map's static objects go too.
        m_mapFileName = map;
        m_objectFileName.clear();
    }
    graph.Seek(0);
    if (graph.GetSize() > 0) {
        CNullByteStream bytes(graph.Bytes());
        if (!m_aiMap.GetPathSearch().Load(bytes)) {
            RefuseZoneGraph(mapFile, objectFile);
            return 0;
        }
    }
    // A different object file starts the world afresh; the same one keeps its
    // static objects and re-creates only the dynamic ones.
    const bool sameObjects = SameNoCase(objects, m_objectFileName) && !m_objectFileName.empty();
    if (!sameObjects) {
        ClearWorld();
        m_createStatic = 1;
    } else {
        ResetZoneScripts();
        RemoveAllMapObjects();
        ReleaseSpellsInFlight();
        ReleaseEffects();
        m_createStatic = 0;
        m_aiMap.GetSenseSystem().Clear();
    }
    // Four cases follow. A new object file makes static and dynamic objects, or static ones only
    // for a save. The same file makes dynamic objects only, and for a save neither kind, so that
    // it is not read at all.
    m_createDynamic = fromSave ? 0 : 1;

    CPlayerManager* players = GetPlayerManager();
    if (players) {
        CInstantIterator it;
        for (CBaseObject* player = it.First(players); player; player = it.Next())
            static_cast<CPlayer*>(player)->SetPendingUpdates(0xFFFFFFFFu);
    }
    m_zoneLoaded = 1;
    m_weatherKind = 0;
    m_weatherIntensity = 0;
    FlagPlayers(CPlayer::kUpdateWeather);

    if (m_createStatic || m_createDynamic) {
        m_objectFileName = objects;
        if (!objects.empty() && !LoadMapObjects(objectFile, !m_createDynamic)) return 0;
        if (!m_createDynamic) {
            m_zoneScript.Clear();
            m_relations.Reset();
        }
        if (m_createStatic) BuildStaticObjectsMessage();
    }
    // The static objects have left m_mapObjects by now, moved by BuildStaticObjectsMessage() in
    // this load or an earlier one, so this removes everything but them. Called before that move,
    // it would remove them as well.
    if (fromSave) {
        RemoveAllMapObjects();
        ReleaseEffects();
    }
    // Both flags go back to 1 so that single objects made later, such as those of CreateTrapAt(),
    // are not turned away.
    m_createDynamic = 1;
    m_createStatic = 1;
    return 1;
}

void CWorldServer::ResetZoneScripts() {
    m_zoneScript.Clear();
    m_worldScript.Clear();
    m_relations.Reset();
}

// Places the records of one object file. A file that cannot be opened and one that is refused both
// end in FailLoad(), but only the refused one is noted as damaged. The restore flag keeps the
// file's zone script from being compiled, so its error is not looked at then.
int CWorldServer::LoadMapObjects(const char* path, bool restoreFlag) {
    const std::string name(OrEmpty(path));
    CTaggedBlockFile file;
    if (!file.Open(MakeMapPath(name), "rb"))
        return FailLoad("CWorldServer::LoadMapObjects()\nUnable to read file \"%s\"\n", name.c_str());
    if (!PlaceMapObjects(file, *this, restoreFlag)) {
        WarningPrint("The map-object file \"%s\" is refused: %s\n", name.c_str(), file.GetError().c_str());
        NoteDamagedFile(MakeMapPath(name), file.GetError());
        return FailLoad("CWorldServer::LoadMapObjects\nUnable to read file \"%s\"\n", name.c_str());
    }
    // Placing compiles the file's zone script unless the zone is being restored.
    if (!restoreFlag && m_zoneScript.GetLastError().Code != ScriptError::kNone)
        m_zoneScript.ReportCompileError(name);
    return 1;
}

int CWorldServer::LoadMapObjectsFile(const char* path, bool quiet) {
    const std::string name(OrEmpty(path));
    // The names are compared exactly, case included; a file already added to this zone counts as a
    // success and is not placed twice.
    for (const std::string& loaded : m_loadedObjectFiles)
        if (loaded == name) return 1;
    SetLoadingProgressSuppressed(true);
    const bool wasQuiet = m_quietLoadFailures;
    // Quiet can only be added to, not lifted: a call with quiet false inside a quiet load stays
    // quiet. The old setting is put back right after the load, before the result is examined.
    m_quietLoadFailures = wasQuiet || quiet;
    const int loaded = LoadMapObjects(name.c_str(), false);
    m_quietLoadFailures = wasQuiet;
    if (!loaded) {
        SetLoadingProgressSuppressed(false);
        // The file is read whole before anything is placed: a refused one added nothing.
        if (quiet) {
            WarningPrint("The map-object file \"%s\" was not added to the zone.\n", name.c_str());
            return 0;
        }
        m_zoneLoaded = 0;
        return FailLoad("CWorldServer::LoadMap.\n Can't load .mob file \"%s\".\n", name.c_str());
    }
    SetLoadingProgressSuppressed(false);
    m_loadedObjectFiles.push_back(name);
    return 1;
}

// Moves newly made static objects from the map-object lists to m_staticObjects and writes one
// message that creates all static objects on a client. After the move they are still found through
// m_allObjects, but RemoveAllMapObjects() passes them by, which lets them survive a reload of the
// same file.
void CWorldServer::BuildStaticObjectsMessage() {
    m_staticObjectsMessage.Reset();
    std::vector<CBaseObject*> collected;
    for (int32_t key : m_allObjects.SortedKeys()) {
        auto* object = static_cast<CMapObject*>(m_allObjects.Find(key));
        // Objects missing from m_mapObjects were moved by an earlier build and need no second
        // move.
        if (!m_mapObjects.Find(key) || object->IsDynamic()) continue;
        m_staticObjects.Insert(key, object);
        collected.push_back(object);
    }
    for (CBaseObject* object : collected) {
        m_mapObjects.Erase(object->GetKey());
        m_nonUnitObjects.Erase(object->GetKey());
    }
    // The message creates every static object on a client that loads the zone, those
    // of an earlier build included: the earlier ones are no longer map objects.
    collected.clear();
    for (int32_t key : m_staticObjects.SortedKeys()) collected.push_back(m_staticObjects.Find(key));
    CPlayerManager* players = GetPlayerManager();
    // Creation data is written by the server half of a player, so a temporary player does the
    // writing. Its output is copied into the message and cleared before the player is released.
    // Without a player manager the message stays empty.
    CPlayer* temporary = players ? players->CreatePlayer() : nullptr;
    if (!temporary) return;
    if (auto* half = dynamic_cast<CPlayerServer*>(temporary->GetHalf())) {
        half->WriteCreatedObjects(collected);
        half->CopyOutgoingTo(m_staticObjectsMessage);
        half->GetOutgoing().Reset();
    }
    players->ReleaseInstance(temporary);
}

// Replaces the engine's script with the one in the object file. If the file cannot be read, the
// engine is still cleared and compiles the text it has, which is empty when the file did not open,
// so the former script does not run on.
void CWorldServer::CompileObjectFileScript(const char* objectFile, CScript& script) {
    std::string text;
    CTaggedBlockFile file;
    const std::string name(OrEmpty(objectFile));
    if (!file.Open(MakeMapPath(name), "rb")) {
        // A zone without an object file is an ordinary case and gives no warning.
        if (!name.empty())
            WarningPrint("The script of \"%s\" is not started: the file cannot be opened\n", name.c_str());
    } else if (!ReadMobScript(file, text) && !file.GetError().empty()) {
        WarningPrint("The script of \"%s\" is not started: %s\n", name.c_str(), file.GetError().c_str());
    }
    script.Clear();
    if (!script.CompileText(text, 1)) script.ReportCompileError(OrEmpty(objectFile));
}

void CWorldServer::RunMobScript(const char* objectFile) {
    CompileObjectFileScript(objectFile, m_zoneScript);
}

// A briefing zone's script is the zone's own: it is reloaded into the zone's engine, which
// already holds it from the zone's objects file, so that it runs in one engine only.
void CWorldServer::LoadBriefingScript(const char* objectFile) {
    RunMobScript(objectFile);
}

void CWorldServer::UnloadZone() {
    if (CPlayerManager* players = GetPlayerManager()) {
        for (;;) {
            // Releasing a player changes the set being walked, so each round starts over with a
            // fresh iterator and takes the first player left.
            CInstantIterator it;
            CBaseObject* object = it.First(players);
            if (!object) break;
            auto* player = static_cast<CPlayer*>(object);
            player->CloseConnection();
            players->ReleaseInstance(player);
            // A player someone else still holds stays registered; the walk must not spin.
            if (players->FindInstant(object->GetKey()) == object) break;
        }
    }
    // The static objects and the names of the map and object files are not cleared here, so a
    // later LoadMap() with the same names finds the map in place and makes only the dynamic
    // objects. The scripts are reset before the objects go.
    m_zoneLoaded = 0;
    m_lootRecords.clear();
    m_returnPlacements.clear();
    m_loadedObjectFiles.clear();
    ResetZoneScripts();
    RemoveAllMapObjects();
    ReleaseSpellsInFlight();
    ReleaseEffects();
    ReleaseLinkHost();
    m_gameKind = 0;
    m_worldMode = 0;
    m_playback = false;
}

// Loads a zone ahead of time and unloads it again, which leaves its AI map and static objects
// ready for the real entry. Unloading also closes player connections and resets the game and world
// modes, so this belongs before play starts. It returns true if the zone is already loaded under
// exactly these names.
bool CWorldServer::PreloadZone(const char* mapFile, const char* objectFile, bool fromNetwork) {
    const std::string_view map = OrEmpty(mapFile);
    const std::string_view objects = OrEmpty(objectFile);
    if (fromNetwork && (!IsBareFileName(map) || !IsBareFileName(objects))) {
        WarningPrint(
            "The zone files \"%s\" and \"%s\" named by the host are not plain file names; the zone is "
            "not loaded.\n",
            std::string(map).c_str(), std::string(objects).c_str());
        return false;
    }
    if (map == m_mapFileName && objects == m_objectFileName) return true;
    // For names that came over the network, a failing load gives warnings and a false result
    // instead of a fatal error.
    m_quietLoadFailures = fromNetwork;
    const int loaded = NewZone(mapFile, objectFile, nullptr);
    m_quietLoadFailures = false;
    if (!loaded) return false;
    UnloadZone();
    return true;
}
