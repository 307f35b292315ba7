/*
 * Holds the game's units and perks as flat tables of records, read from and written to images made
 * of tagged chunks. A record's Serialize method serves both directions, so its calls fix the
 * layout for loading and saving alike. Loading the units fills four tables, rebuilds the name maps
 * from them, and then turns names stored in the records into table indices, which later lookups
 * follow from prototype to model. The perks side keeps no maps and scans its tables by name.
 * Lookups give a pointer into a table or an index, with null or -1 for a miss.
 */
#include "units/UnitDatabase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ChunkFields.h"
#include "core/DatabaseEntry.h"
#include "core/RefCounting.h"
#include "core/ResourceArchive.h"
#include "core/Stream.h"
#include "platform/Files.h"

namespace cf = chunk_fields;

// --- records ---

void CHitLocationKind::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::I32(archive, 4, locationType);
    cf::Floats(archive, 1, firstValues);
    cf::Floats(archive, 2, secondValues);
    cf::U32(archive, 3, lethalKinds);
}

void CUnitLocationEntry::Serialize(CChunkArchive& archive, uint8_t tag) {
    // If the chunk can't be entered, the entry goes back to its defaults, so a reused record keeps
    // no values from before. LeaveChunk belongs to a successful EnterChunk, which is why this path
    // returns without it.
    if (!archive.EnterChunk(tag)) {
        *this = CUnitLocationEntry{};
        return;
    }
    cf::Text(archive, 0, kindName);
    cf::I32(archive, 1, kindIndex);
    cf::F32(archive, 2, maxFactor);
    cf::F32(archive, 3, weight);
    archive.LeaveChunk();
}

void CMoneyRoll::Serialize(CChunkArchive& archive, uint8_t tag) {
    // Follows the same rule as the location entry: no chunk means a default roll, and LeaveChunk
    // runs just for a chunk that was entered.
    if (!archive.EnterChunk(tag)) {
        *this = CMoneyRoll{};
        return;
    }
    cf::F32(archive, 0, chance);
    cf::U32(archive, 1, stored);
    cf::F32(archive, 2, minimum);
    cf::F32(archive, 3, maximum);
    archive.LeaveChunk();
}

void CUnitModelRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::I32(archive, 1, unitKind);
    cf::F32(archive, 2, lifeRegeneration);
    cf::F32(archive, 3, manaRegeneration);
    cf::Bytes(archive, 4, stored4);
    cf::I32(archive, 5, movementClass);
    cf::F32(archive, 6, viewAngle);
    cf::Floats(archive, 7, gaitFactors);
    cf::Floats(archive, 36, animationSpeeds);
    cf::Bytes(archive, 8, statsValue);
    cf::I32(archive, 9, speedClass1);
    cf::I32(archive, 10, speedClasses23);
    cf::Floats(archive, 11, naturalDamage);
    cf::Floats(archive, 39, resistanceWeights);
    // Location i takes tag 12 + i, so the third one is at 14. The next tag in use is 30, which
    // leaves room for at most 18 locations before the tags collide.
    for (size_t i = 0; i < kLocations; ++i) locations[i].Serialize(archive, static_cast<uint8_t>(12 + i));
    cf::Text(archive, 30, figureName);
    cf::TextList(archive, 31, storedList31);
    cf::TextList(archive, 32, storedList32);
    cf::F32(archive, 33, rootHeight);
    cf::I32(archive, 40, bloodKind);
    cf::I32(archive, 42, footprintKind);
    cf::I32(archive, 43, footPart);
    cf::I32(archive, 41, spellVisual);
    cf::Text(archive, 44, bodyMaterial);
    cf::U8(archive, 45, startFoot);
    cf::F32(archive, 46, speedClassScale);
    cf::Text(archive, 34, voiceFolder);
    cf::TextList(archive, 35, soundNames);
    cf::Bytes(archive, 37, idleSoundChance);
    cf::Bytes(archive, 38, attackSoundChance);
    // The rectangle's elements take tags from 47 upward, one above the highest fixed tag of this
    // record, 46. A new field needs a tag outside that run.
    for (size_t i = 0; i < mouthRect.size(); ++i)
        cf::I32(archive, static_cast<uint8_t>(47 + i), mouthRect[i]);
    // The counts aren't part of the image. They belong to the sound names that were just replaced,
    // so they are dropped here and stay empty until CountSoundFiles runs. Writing leaves them
    // alone.
    if (archive.IsReading()) soundCounts.clear();
}

void CUnitPrototype::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Text(archive, 1, modelName);
    // The index goes through the image too, but LoadImage overwrites it with the one found for
    // modelName in the current tables.
    cf::I32(archive, 2, modelIndex);
    cf::I32(archive, 3, skin);
    cf::I32(archive, 4, hair);
    // Elements take tags 5, 6 and 7. Tag 8 belongs to voiceFolder below, so the array can't grow
    // past three without a new range.
    for (size_t i = 0; i < morph.size(); ++i) cf::F32(archive, static_cast<uint8_t>(5 + i), morph[i]);
    cf::Bytes(archive, 34, interfaceValue);
    cf::F32(archive, 35, height);
    cf::Bytes(archive, 37, stored37);
    cf::Bytes(archive, 38, stored38);
    cf::F32(archive, 40, cameraShake);
    cf::Text(archive, 8, voiceFolder);
    cf::F32(archive, 9, hitPoints);
    cf::F32(archive, 10, mana);
    cf::I32(archive, 41, level);
    cf::Bytes(archive, 43, stored43);
    cf::F32(archive, 11, resistance);
    cf::F32(archive, 12, attackDelay);
    cf::F32(archive, 13, baseSpeed);
    cf::F32(archive, 14, naturalRange);
    cf::F32(archive, 15, naturalAttack);
    cf::F32(archive, 36, naturalAttackSpread);
    cf::F32(archive, 16, naturalDefence);
    cf::F32(archive, 17, naturalComparison);
    cf::I32(archive, 18, naturalWeaponType);
    cf::Bytes(archive, 39, hitSoundClass);
    cf::F32(archive, 19, naturalMinimumDamage);
    cf::F32(archive, 20, naturalDamageSpread);
    cf::F32(archive, 21, combatSkills);
    cf::F32(archive, 22, utilitySkills01);
    cf::F32(archive, 23, utilitySkill2);
    cf::F32(archive, 24, peripheralVision);
    cf::Floats(archive, 25, perception);
    cf::Floats(archive, 26, conspicuousness);
    firstMoney.Serialize(archive, 27);
    secondMoney.Serialize(archive, 28);
    cf::TextList(archive, 29, loot);
    cf::Floats(archive, 30, magicSkills);
    cf::TextList(archive, 31, spells);
    cf::TextList(archive, 32, armour);
    cf::Text(archive, 33, firstWeapon);
    cf::Text(archive, 42, secondWeapon);
}

void CHeroTemplate::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, name);
    cf::Bytes(archive, 1, stored1);
    cf::F32(archive, 2, experience);
    // These start at tag 3, and tag 6 is already taken by utilitySkills, so three elements are the
    // limit.
    for (size_t i = 0; i < attributes.size(); ++i)
        cf::F32(archive, static_cast<uint8_t>(3 + i), attributes[i]);
    cf::Bytes(archive, 6, utilitySkills);
    cf::Bytes(archive, 7, skills);
    cf::TextList(archive, 8, perks);
    cf::TextList(archive, 9, kitSpells);
    cf::TextList(archive, 10, kitQuickItems);
    cf::TextList(archive, 11, kitWeapons);
    cf::F32(archive, 12, protectedExperience);
    cf::U32(archive, 13, kitMoney);
    cf::U8(archive, 14, listedFlag);
}

// --- units database ---

int CUnitDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadDatabaseEntry(*this, folder, archiveName, "Can't open units database\n");
}

// The section number picks a table by its place in this list: 1 is the location kinds, 4 the
// heroes. Reordering the arguments would make existing images load into the wrong tables.
void CUnitDatabase::Serialize(CChunkArchive& archive, int section) {
    cf::TableOfSection(archive, section, m_locationKinds, m_models, m_prototypes, m_heroes);
}

// Returns 1 for a clean read and 0 otherwise. The maps and indices are brought up to date in both
// cases, so they match whatever the tables hold after a partial read.
int CUnitDatabase::LoadImage(std::span<const uint8_t> image) {
    // Each section is read in a pass of its own; an absent section keeps its table.
    const bool clean = cf::ReadSections(image, *this, &CUnitDatabase::Serialize, 1, 4, "Units database");
    RebuildMaps();
    // Has to follow RebuildMaps, because it looks the names up in those maps.
    ResolveIndices();
    return clean ? 1 : 0;
}

std::vector<uint8_t> CUnitDatabase::WriteImage() {
    return cf::WriteSections(*this, &CUnitDatabase::Serialize, 1, 4);
}

// Each map is emptied along with its table, since a leftover entry would name a row that is gone
// or, after new records are added, a different one.
void CUnitDatabase::Clear() {
    m_prototypeMap.clear();
    m_prototypes.clear();
    m_heroMap.clear();
    m_heroes.clear();
    m_modelMap.clear();
    m_models.clear();
    m_locationKindMap.clear();
    m_locationKinds.clear();
}

namespace {

// A later record of a name replaces an earlier one in the map.
template <class Record>
void Enter(std::unordered_map<std::string, int32_t>& map, const std::vector<Record>& table) {
    // Call this right after push_back: the new record is taken from the back of the table, which
    // must not be empty. The third record added gets index 2. An earlier record of the same name
    // stays in the table and can still be reached by its index.
    map[table.back().name] = static_cast<int32_t>(table.size() - 1);
}

template <class Record>
void Rebuild(std::unordered_map<std::string, int32_t>& map, const std::vector<Record>& table) {
    map.clear();
    map.reserve(100);
    // Going upward lets the last duplicate win, the same result as adding the records one by one
    // through Enter.
    for (size_t i = 0; i < table.size(); ++i) map[table[i].name] = static_cast<int32_t>(i);
}

// Turns any index outside the table, including the -1 of a failed search, into null, so callers
// can pass search results straight in. The pointer refers to the vector's own storage: adding a
// record or clearing the table can leave it dangling, so keep the index for longer use.
template <class Record> const Record* At(const std::vector<Record>& table, int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < table.size() ? &table[static_cast<size_t>(index)]
                                                                   : nullptr;
}

} // namespace

void CUnitDatabase::RebuildMaps() {
    Rebuild(m_prototypeMap, m_prototypes);
    Rebuild(m_heroMap, m_heroes);
    Rebuild(m_modelMap, m_models);
    Rebuild(m_locationKindMap, m_locationKinds);
}

// Replaces the stored indices with ones found by name, or -1 where no record has that name. If
// "wolf" is row 5 of the models, a prototype with that modelName gets modelIndex 5. The Add
// methods don't call this, so records added through them keep the indices they came with.
void CUnitDatabase::ResolveIndices() {
    auto indexOf = [](const NameMap& map, const std::string& name) {
        auto found = map.find(name);
        return found == map.end() ? -1 : found->second;
    };
    for (CUnitPrototype& prototype : m_prototypes)
        prototype.modelIndex = indexOf(m_modelMap, prototype.modelName);
    for (CUnitModelRecord& model : m_models) {
        for (CUnitLocationEntry& location : model.locations)
            location.kindIndex = indexOf(m_locationKindMap, location.kindName);
    }
}

void CUnitDatabase::AddHitLocationKind(CHitLocationKind kind) {
    m_locationKinds.push_back(std::move(kind));
    Enter(m_locationKindMap, m_locationKinds);
}

void CUnitDatabase::AddModel(CUnitModelRecord model) {
    m_models.push_back(std::move(model));
    Enter(m_modelMap, m_models);
}

void CUnitDatabase::AddPrototype(CUnitPrototype prototype) {
    m_prototypes.push_back(std::move(prototype));
    Enter(m_prototypeMap, m_prototypes);
}

void CUnitDatabase::AddHeroTemplate(CHeroTemplate hero) {
    m_heroes.push_back(std::move(hero));
    Enter(m_heroMap, m_heroes);
}

template <class Record>
const Record* CUnitDatabase::Lookup(const NameMap& map, const std::vector<Record>& table,
                                    std::string_view name) {
    // The map is keyed by std::string, so the view is copied for the search. The match is exact,
    // including case, unlike the name searches of the perks database.
    auto found = map.find(std::string(name));
    return found == map.end() ? nullptr : At(table, found->second);
}

const CUnitPrototype* CUnitDatabase::GetPrototype(int32_t index) const {
    return At(m_prototypes, index);
}

const CUnitModelRecord* CUnitDatabase::GetUnitModelRecord(int32_t index) const {
    return At(m_models, index);
}

const CHitLocationKind* CUnitDatabase::GetHitLocationKind(int32_t index) const {
    return At(m_locationKinds, index);
}

const CUnitPrototype* CUnitDatabase::FindPrototype(std::string_view name) const {
    return Lookup(m_prototypeMap, m_prototypes, name);
}

int32_t CUnitDatabase::FindPrototypeIndex(std::string_view name) const {
    auto found = m_prototypeMap.find(std::string(name));
    return found == m_prototypeMap.end() ? -1 : found->second;
}

const CHeroTemplate* CUnitDatabase::FindHeroTemplate(std::string_view name) const {
    return Lookup(m_heroMap, m_heroes, name);
}

// Experience is kept in the hero template, not the prototype, so the index leads to the
// prototype's name and that name to the template. A bad index or a prototype without a template
// gives 0.
float CUnitDatabase::GetPrototypeExperience(int32_t index) const {
    const CUnitPrototype* prototype = GetPrototype(index);
    const CHeroTemplate* hero = prototype ? FindHeroTemplate(prototype->name) : nullptr;
    return hero ? hero->experience : 0.0f;
}

const CUnitModelRecord* CUnitDatabase::FindModel(std::string_view name) const {
    return Lookup(m_modelMap, m_models, name);
}

const CHitLocationKind* CUnitDatabase::FindHitLocationKind(std::string_view name) const {
    return Lookup(m_locationKindMap, m_locationKinds, name);
}

// Goes from name to prototype to model. An unknown name, or a modelIndex that fits no row, ends in
// kDefaultUnitKind.
int32_t CUnitDatabase::GetPrototypeUnitKind(std::string_view prototypeName) const {
    const CUnitPrototype* prototype = FindPrototype(prototypeName);
    const CUnitModelRecord* model = prototype ? GetUnitModelRecord(prototype->modelIndex) : nullptr;
    return model ? model->unitKind : kDefaultUnitKind;
}

void CUnitDatabase::CountSoundFiles(const CResourceBase& soundArchive) {
    std::vector<std::string> files;
    soundArchive.ListFiles(files, "*.wav");
    CountSoundFiles(std::move(files));
}

void CUnitDatabase::CountSoundFiles(std::vector<std::string> files) {
    // The list was passed by value, so lower-casing changes this function's own copy. The sound
    // names are lowered below as well, which makes the comparison ignore the case of A to Z.
    for (std::string& file : files) std::transform(file.begin(), file.end(), file.begin(), ToLowerAZ);
    for (CUnitModelRecord& model : m_models) {
        // Keeps soundCounts parallel to soundNames: entry i counts the files for name i, and
        // earlier counts are discarded.
        model.soundCounts.assign(model.soundNames.size(), 0);
        for (size_t i = 0; i < model.soundNames.size(); ++i) {
            std::string name = model.soundNames[i];
            std::transform(name.begin(), name.end(), name.begin(), ToLowerAZ);
            // Agreement over the shorter length: a base name counts its numbered files.
            model.soundCounts[i] =
                static_cast<int32_t>(std::count_if(files.begin(), files.end(), [&](const std::string& file) {
                    // With the name "hit", the files "hit1.wav" and "hit2.wav" agree over three
                    // characters and "step1.wav" doesn't, giving 2. An empty name agrees with
                    // every file over zero characters, so its count is the size of the list.
                    const size_t length = std::min(file.size(), name.size());
                    return file.compare(0, length, name, 0, length) == 0;
                }));
        }
    }
}

bool CUnitDatabase::BuildHeroStats(CUnitStats& stats, std::string_view name) const {
    const CUnitPrototype* prototype = FindPrototype(name);
    // Leaving before Clear means an unknown name doesn't touch the caller's stats. A missing hero
    // template is not a failure: it is reported, and the fill below goes ahead with a null hero.
    if (!prototype) return false;
    const CHeroTemplate* hero = FindHeroTemplate(name);
    if (!hero)
        WarningPrint("Can't find NPC prototype \"%.*s\" for new HERO.\n", static_cast<int>(name.size()),
                     name.data());
    stats.Clear();
    stats.FillFromPrototype(*this, *prototype, GetUnitModelRecord(prototype->modelIndex), hero, true);
    stats.RecalculateFromBase(1.0f);
    stats.RefillHitLocations();
    stats.RecalculateFromBase(1.0f);
    return true;
}

// The four outputs are overwritten when the prototype exists; on false they keep their previous
// contents.
bool CUnitDatabase::GetPrototypeLists(std::string_view name, CStringArray& armour, std::string& firstWeapon,
                                      std::string& secondWeapon, CStringArray& spells) const {
    const CUnitPrototype* prototype = FindPrototype(name);
    if (!prototype) return false;
    armour = prototype->armour;
    firstWeapon = prototype->firstWeapon;
    secondWeapon = prototype->secondWeapon;
    spells = prototype->spells;
    return true;
}

// The database is created on the first call, and later calls return the same object.
CUnitDatabase& GetUnitDatabase() {
    static CUnitDatabase database;
    return database;
}

// --- perks database ---

void CSkillRecord::Serialize(CChunkArchive& archive) {
    // Skill searches compare the name at tag 1, not this first text.
    cf::Text(archive, 0, firstText);
    cf::Text(archive, 1, name);
    cf::Bytes(archive, 2, stored);
    cf::TextList(archive, 10, attributes);
}

void CPerkRecord::Serialize(CChunkArchive& archive) {
    cf::Text(archive, 0, firstText);
    cf::Text(archive, 1, name);
    cf::Bytes(archive, 2, stored2);
    cf::Text(archive, 10, prerequisite);
    cf::I32(archive, 23, exclusionGroup);
    cf::Text(archive, 11, requiredSkill);
    // This index is used as stored: loading perks has no step that works it out again from
    // requiredSkill, so reordering the skills table doesn't update it.
    cf::I32(archive, 12, requiredSkillIndex);
    cf::Bytes(archive, 13, stored13);
    cf::U32(archive, 14, requiredSkillLevel);
    // Tags 15 to 17 are free for these, and costLevel sits at 18, so three elements are the limit.
    for (size_t i = 0; i < minimumAttributes.size(); ++i)
        cf::F32(archive, static_cast<uint8_t>(15 + i), minimumAttributes[i]);
    cf::I32(archive, 18, costLevel);
    cf::U32(archive, 19, value);
    cf::Bytes(archive, 20, stored20);
    cf::Bytes(archive, 21, stored21);
    cf::U8(archive, 22, enabled);
}

int CPerkDatabase::Load(std::string_view folder, std::string_view archiveName) {
    return LoadDatabaseEntry(*this, folder, archiveName, "Can't open perks database\n");
}

void CPerkDatabase::Serialize(CChunkArchive& archive, int section) {
    cf::TableOfSection(archive, section, m_skills, m_perks);
}

int CPerkDatabase::LoadImage(std::span<const uint8_t> image) {
    // One pass: the skills section, then the perks section.
    const bool clean =
        cf::ReadPasses(image, 1, 1, "Perks database", kEntryName, [this](CChunkArchive& archive, int) {
            Serialize(archive, 1);
            Serialize(archive, 2);
        });
    return clean ? 1 : 0;
}

// Mirrors LoadImage: the same single pass, with skills before perks. Change the two together, or
// saved images won't read back.
std::vector<uint8_t> CPerkDatabase::WriteImage() {
    return cf::WritePasses(1, 1, [this](CChunkArchive& archive, int) {
        Serialize(archive, 1);
        Serialize(archive, 2);
    });
}

bool CPerkDatabase::Save(std::string_view folder) {
    DebugPrint("Saving database.\n");
    const std::vector<uint8_t> image = WriteImage();
    // The folder and entry name are joined without a separator, so the folder has to end with one.
    const std::string path = std::string(folder) + std::string(kEntryName);
    // The image is complete in memory before the file is replaced. The view carries an explicit
    // length because the data is binary and may contain zero bytes.
    if (platform::ReplaceFileAtomically(
            path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size())))
        return true;
    WarningPrint("CPerkDatabase::Save. Can't write \"%s\"\n", path.c_str());
    return false;
}

void CPerkDatabase::Clear() {
    m_skills.clear();
    m_perks.clear();
}

namespace {

// Ignores case and returns the first match, so the earliest of several records with one name wins,
// whereas the unit maps favour the latest.
template <class Record> int32_t ScanByName(const std::vector<Record>& table, std::string_view name) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (EqualsNoCaseAZ(table[i].name, name)) return static_cast<int32_t>(i);
    }
    return -1;
}

// Gets the index from the pointer's distance to the start of the table: a pointer to the third
// record gives 2. The record must be the one inside the table; a copy of it lies outside the range
// and gives -1, as do null and an empty table.
template <class Record> int32_t IndexOfRecord(const std::vector<Record>& table, const Record* record) {
    if (!record || table.empty() || record < table.data() || record >= table.data() + table.size()) return -1;
    return static_cast<int32_t>(record - table.data());
}

} // namespace

// A failed search passes -1 to GetPerk, which turns it into null.
const CPerkRecord* CPerkDatabase::FindPerkByName(std::string_view name) const {
    return GetPerk(FindPerkIndex(name));
}

int32_t CPerkDatabase::FindPerkIndex(std::string_view name) const {
    return ScanByName(m_perks, name);
}

int32_t CPerkDatabase::GetPerkIndex(const CPerkRecord* record) const {
    return IndexOfRecord(m_perks, record);
}

const CPerkRecord* CPerkDatabase::GetPerk(int32_t index) const {
    return At(m_perks, index);
}

// Works like the perk search, with a miss ending as null through GetSkillRecord.
const CSkillRecord* CPerkDatabase::FindSkillByName(std::string_view name) const {
    return GetSkillRecord(FindSkillIndex(name));
}

int32_t CPerkDatabase::FindSkillIndex(std::string_view name) const {
    return ScanByName(m_skills, name);
}

int32_t CPerkDatabase::GetSkillIndex(const CSkillRecord* record) const {
    return IndexOfRecord(m_skills, record);
}

const CSkillRecord* CPerkDatabase::GetSkillRecord(int32_t index) const {
    return At(m_skills, index);
}

// Shares one instance among its callers, created on first use like the units database.
CPerkDatabase& GetPerkDatabase() {
    static CPerkDatabase database;
    return database;
}
