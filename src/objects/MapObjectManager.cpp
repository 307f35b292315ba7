/*
 * Turns map-file kinds and prototype names into working map objects. NewInstant takes the object
 * from the archive manager base and, when a world is reachable, fits it with an animation player
 * and its parts. Animation lookups go through a per-model cache that is filled on first use and
 * emptied by Destroy, so pointers taken from it last no longer than that. The prototype services
 * are static and use the global units database instead of the cache; ApplyPrototype and
 * ApplyDefaults write onto an existing object, while EquipFromPrototype creates the items and
 * spells that go with it.
 */
#include "objects/MapObjectManager.h"

#include <cmath>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/RefCounting.h"
#include "core/ReportOnce.h"
#include "figures/Animation.h"
#include "figures/FigureManager.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "objects/AnimationDatabase.h"
#include "objects/FakeUnit.h"
#include "objects/MapObject.h"
#include "platform/Files.h"
#include "units/UnitDatabase.h"
#include "world/BaseWorld.h"

CMapObjectManager::~CMapObjectManager() {
    // The call is qualified because virtual dispatch in a destructor stops at this class anyway.
    CMapObjectManager::Destroy();
}

int CMapObjectManager::Create() {
    if (!CArchiveManager::Create()) return 0;
    // The archive name is appended directly, so resourcesPath has to end with its own separator.
    const std::string path = GetSettings().resourcesPath + kArchiveName;
    // Without the archive every database lookup finds nothing, which units survive.
    if (platform::FileExists(path.c_str())) AddArchive(path.c_str());
    return 1;
}

// Frees the cached databases, so a pointer from GetAnimationDatabase must not be used afterwards.
// Clearing the refused set too lets such a file be read again after a new Create.
void CMapObjectManager::Destroy() {
    CArchiveManager::Destroy();
    m_databases.clear();
    m_refused.clear();
}

// Gives a bare object with no player or parts; NewInstant adds those. Humans, monsters and animals
// share one class, so only the creation key tells them apart later. A key outside the list gives
// null, and that includes kAnimationPlayer, which is meant for the figure manager.
CBaseObject* CMapObjectManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case kHuman:
    case kMonster:
    case kAnimal:
        return new CUnit;
    case kTree:
        return new CTree;
    case kBuilding:
        return new CBuilding;
    case kStone:
        return new CStone;
    case kStuff:
        return new CStuffObject;
    case kFakeUnit:
        return new CFakeUnit;
    case kTorch:
        return new CTorchObject;
    case kMagicTrap:
        return new CMagicTrapObject;
    case kLever:
        return new CLeverObject;
    case kTrap:
        return new CTrapObject;
    default:
        return nullptr;
    }
}

CBaseObject* CMapObjectManager::NewInstant(int32_t creationKey, int32_t key) {
    CBaseObject* made = CArchiveManager::NewInstant(creationKey, key);
    auto* object = dynamic_cast<CObject3D*>(made);
    CBaseWorld* world = GetOwner() ? GetOwner()->GetWorld() : nullptr;
    // Covers a failed creation as well, since dynamic_cast of null is null. Without an owner or a
    // world the object is still returned, but without player and parts, so callers can't count on
    // having them.
    if (!object || !world) return made;
    if (CFigureManager* figures = world->GetFigureManager())
        if (auto* player = dynamic_cast<CAnimationSystem2*>(figures->NewInstant(kAnimationPlayer, -1)))
            object->SetAnimationSystem(player);
    CBaseManager* parts = world->GetSpecificManager();
    if (!parts) return made;
    // A part the manager can't make is skipped and the object goes on without it.
    auto attach = [&](int32_t partKey) {
        if (CBaseObject* part = parts->NewInstant(partKey)) object->SetSpecificPart(part);
    };
    attach(CObject3DSpecific::kCreationKey);
    attach(CMapObjectSpecific::kCreationKey);
    // Chosen by creation key, not by class. A tree (53) ends with the two general parts, while a
    // human (50) or a torch (58) gets a third one on top of them.
    if (creationKey == kHuman || creationKey == kMonster || creationKey == kAnimal ||
        creationKey == kFakeUnit)
        attach(CUnitSpecific::kCreationKey);
    else if (creationKey == kTorch)
        attach(CTorchObjectSpecific::kCreationKey);
    return made;
}

// --- animation databases ---

const CAnimationDatabase* CMapObjectManager::GetAnimationDatabase(std::string_view modelName) {
    std::string name(modelName);
    name += ".adb";
    // The cache key is lower-cased while name keeps its spelling for the archive lookup and
    // messages, so "Wolf" and "wolf" share the entry "wolf.adb".
    std::string key = name;
    for (char& c : key) c = ToLowerAZ(c);
    if (auto found = m_databases.find(key); found != m_databases.end()) return found->second.get();
    uint32_t size = 0;
    // The resource is asked for before the refused set is consulted. A missing file is therefore
    // never recorded as refused, and a later call can still find it if an archive has been added
    // since.
    const uint8_t* bytes = GetResource(name.c_str(), &size);
    if (!bytes) return nullptr;
    // Refused files count as missing; their warning is given once.
    std::unique_ptr<CAnimationDatabase> database =
        m_refused.contains(key) ? nullptr : CAnimationDatabase::Read({bytes, size}, name);
    if (!database) {
        m_refused.insert(key);
        return nullptr;
    }
    // The map owns the database through a unique_ptr, so the returned address stays valid when
    // later insertions rehash the table.
    return m_databases.emplace(key, std::move(database)).first->second.get();
}

namespace {

const CAnimationDatabase* NamedDatabase(CMapObjectManager& manager, std::string_view modelName) {
    const CAnimationDatabase* database = manager.GetAnimationDatabase(modelName);
    // The precision form of %s is needed because a string_view need not end in a null character.
    if (!database && FirstReportOf("animation database " + std::string(modelName)))
        WarningPrint("Can't find animation database file for \"%.*s\".\n", static_cast<int>(modelName.size()),
                     modelName.data());
    return database;
}

} // namespace

const SAnimationEntry* CMapObjectManager::FindAnimationEntry(std::string_view modelName, uint32_t query) {
    const CAnimationDatabase* database = NamedDatabase(*this, modelName);
    return database ? database->FindFirstMatch(query) : nullptr;
}

const SAnimationEntry* CMapObjectManager::FindAnimationEntryByName(std::string_view modelName,
                                                                   std::string_view animationName) {
    const CAnimationDatabase* database = NamedDatabase(*this, modelName);
    return database ? database->FindByName(animationName) : nullptr;
}

// --- prototype services ---

const CUnitPrototype* CMapObjectManager::FindPrototype(std::string_view name) {
    return GetUnitDatabase().FindPrototype(name);
}

const CHeroTemplate* CMapObjectManager::FindHeroTemplate(std::string_view name) {
    return GetUnitDatabase().FindHeroTemplate(name);
}

// Fills one structure or the other, not both: with stats given, params is left exactly as it came,
// and params gets its values only when stats is null. Both may be null, and then nothing happens.
void CMapObjectManager::DefaultParameters(CObjectParams* params, CUnitStats* stats) {
    if (!stats) {
        if (!params) return;
        params->life = params->maxLife = 1000.0f;
        params->lifeRate = 10.0f;
        params->mana = params->maxMana = 1000.0f;
        params->manaRate = 10.0f;
        for (auto& resistance : params->resistances) resistance = {100.0f, 100.0f};
        return;
    }
    stats->experience = stats->spentExperience = 0;
    // Only the first element of each attribute is written; the rest keep what the caller had,
    // which is why ApplyDefaults clears the statistics first.
    for (auto& attribute : stats->attributes) attribute[0] = 50.0f;
    stats->gaitFactors.fill(2.0f / 15.0f);
    stats->baseSpeed = 0.2f;
    stats->actionBase = 1.0f;
    stats->carryCapacity = 0;
    stats->movementClass = 0;
    for (auto& pair : stats->perception) pair = {100.0f, 100.0f};
    for (auto& pair : stats->conspicuousness) pair = {100.0f, 100.0f};
    for (CHitLocation& location : stats->locations) {
        location.type = 1;
        location.lethalMask = 0;
        location.state = CHitLocation::kHealthy;
        location.life = location.maximum = 100.0f;
        for (CArmourLayer& layer : location.layers) layer = CArmourLayer{};
    }
}

void CMapObjectManager::ApplyDefaults(CMapObject& object) {
    CObjectParams params;
    params.Clear();
    // Both tests are needed: an object that AsUnit accepts but that reports another class id takes
    // the plain branch and gets parameters instead of statistics.
    if (auto* unit = AsUnit(&object); unit && object.GetClassId() == CUnit::kClassId) {
        CUnitStats stats;
        stats.Clear();
        DefaultParameters(&params, &stats);
        unit->SetStats(stats);
    } else {
        DefaultParameters(&params, nullptr);
        if (CMapObjectServer* part = object.GetMapObjectPart()) part->SetParameters(params);
    }
    // Runs after either branch has stored its values, so the recalculation sees the new ones.
    object.RecalculateParameters(0);
    object.SetSavedWord(0);
}

// Returns 0 only when the prototype exists and one of the pointers is null. An unknown name falls
// back to the defaults and still returns 1, so the result doesn't tell whether the prototype was
// found.
int CMapObjectManager::BuildFromPrototype(CObjectParams* params, CUnitStats* stats, std::string_view name) {
    const CUnitDatabase& units = GetUnitDatabase();
    const CUnitPrototype* prototype = units.FindPrototype(name);
    if (!prototype) {
        DefaultParameters(params, stats);
        return 1;
    }
    const CUnitModelRecord* model = units.GetUnitModelRecord(prototype->modelIndex);
    const CHeroTemplate* hero = units.FindHeroTemplate(name);
    // Checked only here because the default path above copes with null pointers, while everything
    // below writes through both.
    if (!params || !stats) return 0;
    params->Clear();
    stats->Clear();
    stats->FillFromPrototype(units, *prototype, model, hero, false);
    stats->fixedMaxHitPoints = prototype->hitPoints;
    params->life = params->maxLife = prototype->hitPoints;
    params->mana = params->maxMana = prototype->mana;
    // A prototype without a model record keeps the cleared regeneration rates, and its resistances
    // below all come out as 0.
    if (model) {
        params->lifeRate = model->lifeRegeneration;
        params->manaRate = model->manaRegeneration;
    }
    for (size_t k = 0; k < kDamageKinds; ++k) {
        // The prototype's single resistance is scaled by the model's weight for each damage kind:
        // 40 with a weight of 0.5 stores {20, 20}.
        const float resistance = prototype->resistance * (model ? model->resistanceWeights[k] : 0.0f);
        params->resistances[k] = {resistance, resistance};
    }
    return 1;
}

// An unknown name gives the object defaults and a warning, not a fatal error, and the result is 1
// either way. For a known name, an object that isn't a plain unit only has the prototype's index
// saved.
int CMapObjectManager::ApplyPrototype(CMapObject& object, std::string_view name) {
    const CUnitDatabase& units = GetUnitDatabase();
    const CUnitPrototype* prototype = units.FindPrototype(name);
    if (!prototype) {
        ApplyDefaults(object);
        WarningPrint("Can't find prototype \"%.*s\" for object %d.\n", static_cast<int>(name.size()),
                     name.data(), object.GetKey());
        return 1;
    }
    if (auto* unit = AsUnit(&object); unit && object.GetClassId() == CUnit::kClassId) {
        CObjectParams params;
        CUnitStats stats;
        // The result can be ignored: the same name was found above and both pointers are valid, so
        // the call can't return 0.
        BuildFromPrototype(&params, &stats, name);
        params.reserved |= 1;
        stats.reserved0 |= 1;
        if (CMapObjectServer* part = object.GetMapObjectPart()) part->SetParameters(params);
        unit->SetStats(stats);
        const CUnitModelRecord* model = units.GetUnitModelRecord(prototype->modelIndex);
        // Shifts the root down by the model's root height, so a height of 0.9 gives {0, -0.9, 0};
        // without a model record there is no shift.
        object.m_rootOffset = {0, -(model ? model->rootHeight : 0.0f), 0};
        object.SetMorph(prototype->morph[0], prototype->morph[1], prototype->morph[2]);
        // Copies as many values as the prototype's morph holds, so m_defaultMorph must be at least
        // that long. The defaults are stored before ResetMorph is called.
        std::copy(prototype->morph.begin(), prototype->morph.end(), object.m_defaultMorph);
        object.ResetMorph();
        unit->SetVoicePrototype(prototype);
    }
    object.SetSavedWord(units.FindPrototypeIndex(name));
    return 1;
}

int CMapObjectManager::BuildHeroStats(CUnitStats& stats, std::string_view name) {
    // Unlike ApplyPrototype, a hero has no fallback to defaults: an unknown name is fatal.
    if (!FindPrototype(name))
        ReportFatalError("Can't find prototype \"%.*s\" for new HERO.\n", static_cast<int>(name.size()),
                         name.data());
    GetUnitDatabase().BuildHeroStats(stats, name);
    return 1;
}

// Armour and weapons go only to units created as kHuman, spells to every kind. A unit with no
// manager, world or item manager gets nothing, and the call still returns 1. The code after each
// ReportFatalError uses the pointer just tested, so it relies on that call not returning.
int CMapObjectManager::EquipFromPrototype(CUnit& unit, std::string_view name) {
    const CUnitPrototype* prototype = FindPrototype(name);
    // A null-terminated copy of the name for the plain %s in the messages below.
    const std::string text(name);
    if (!prototype) ReportFatalError("Can't find prototype \"%s\".\n", text.c_str());
    CBaseWorld* world = unit.GetManager() ? unit.QueryWorld() : nullptr;
    CItemManager* items = world ? world->GetItemManager() : nullptr;
    if (!items) return 1;
    if (unit.GetCreationKey() == kHuman) {
        for (const std::string& armour : prototype->armour) {
            CItem* item = items->CreateItemByName(armour);
            if (!item)
                ReportFatalError("Can't create armor \"%s\" for unit \"%s\".\n", armour.c_str(),
                                 text.c_str());
            CObjectRef hold(item);
            // A piece that EquipItem hands back is no longer worn, and its reference is given up
            // here.
            if (CItem* replaced = unit.EquipItem(item)) replaced->Release();
        }
        bool first = true;
        for (const std::string* weapon : {&prototype->firstWeapon, &prototype->secondWeapon}) {
            // The flag is cleared before the skip below, so the second weapon never counts as
            // first. With "none" and then an axe, the axe is added but not selected.
            const bool isFirst = std::exchange(first, false);
            if (weapon->empty() || *weapon == "none") continue;
            CItem* item = items->CreateItemByName(*weapon);
            if (!item)
                ReportFatalError("Can't create weapon \"%s\" for unit \"%s\".\n", weapon->c_str(),
                                 text.c_str());
            CObjectRef hold(item);
            const int32_t slot = unit.AddWeapon(item);
            // A slot of -1 means there is nothing to select, so the current selection stays.
            if (isFirst && slot != -1) unit.SetSelectedWeapon(slot);
        }
    }
    for (const std::string& spellText : prototype->spells) {
        // world can't be null here, because items was obtained through it.
        CItem* item = items->CreateSpellContainer(spellText, world->GetSpellManager());
        CSpell* spell = item ? item->GetSpell() : nullptr;
        if (!spell)
            ReportFatalError("Can't create spell \"%s\" for unit \"%s\".\n", spellText.c_str(), text.c_str());
        // Keeps the container referenced while AddSpell takes the spell out of it, then lets go at
        // the end of the pass.
        CObjectRef hold(item);
        unit.AddSpell(spell);
    }
    return 1;
}

int CMapObjectManager::GetPrototypeLists(std::string_view name, CStringArray& armours,
                                         std::string& firstWeapon, std::string& secondWeapon,
                                         CStringArray& spells) {
    // An unknown name is fatal, so a caller that gets control back has lists from a real
    // prototype.
    if (!GetUnitDatabase().GetPrototypeLists(name, armours, firstWeapon, secondWeapon, spells))
        ReportFatalError("Can't find prototype \"%.*s\".\n", static_cast<int>(name.size()), name.data());
    return 1;
}
