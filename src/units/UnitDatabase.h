#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/Strings.h"
#include "units/UnitStats.h"

class CChunkArchive;
class CResourceBase;
class CStream;

// The kind of one hit location (head, arm-like, leg-like and so on).
struct CHitLocationKind {
    std::string name;                    // 0
    int32_t locationType = 0;            // 4: 2 arm-like, 3 leg-like
    std::array<float, 7> firstValues{};  // 1
    std::array<float, 7> secondValues{}; // 2
    uint32_t lethalKinds = 0;            // 3: bit k lethal damage kind k

    void Serialize(CChunkArchive& archive);
};

// One of a model's six hit locations.
struct CUnitLocationEntry {
    std::string kindName;   // 0
    int32_t kindIndex = -1; // 1: resolved after loading, -1 when the kind is unknown
    float maxFactor = 0;    // 2: 0 means the model has no such location
    float weight = 0;       // 3

    void Serialize(CChunkArchive& archive, uint8_t tag);
};

// A money roll of a prototype's loot.
struct CMoneyRoll {
    float chance = 0;    // 0: percent
    uint32_t stored = 0; // 1
    float minimum = 0;   // 2
    float maximum = 0;   // 3

    void Serialize(CChunkArchive& archive, uint8_t tag);
};

// The body of a kind of unit: its unit kind, speeds, locations, sounds and looks.
struct CUnitModelRecord {
    static constexpr size_t kLocations = 6;

    std::string name;                                     // 0
    int32_t unitKind = 0;                                 // 1: 50 human, 51 monster, 52 animal
    float lifeRegeneration = 0;                           // 2
    float manaRegeneration = 0;                           // 3
    std::array<uint8_t, 4> stored4{};                     // 4
    int32_t movementClass = 0;                            // 5
    float viewAngle = 0;                                  // 6: degrees
    std::array<float, 4> gaitFactors{};                   // 7
    std::array<float, 6> animationSpeeds{};               // 36: by .adb entry kind
    std::array<uint8_t, 4> statsValue{};                  // 8: copied into the stats record
    int32_t speedClass1 = 0;                              // 9
    int32_t speedClasses23 = 0;                           // 10
    std::array<float, 7> naturalDamage{};                 // 11
    std::array<float, 7> resistanceWeights{};             // 39
    std::array<CUnitLocationEntry, kLocations> locations; // 12..17
    std::string figureName;                               // 30
    CStringArray storedList31;                            // 31
    CStringArray storedList32;                            // 32
    float rootHeight = 0;                                 // 33
    int32_t bloodKind = 0;                                // 40
    int32_t footprintKind = 0;                            // 42
    int32_t footPart = 0;                                 // 43
    int32_t spellVisual = 0;                              // 41
    std::string bodyMaterial;                             // 44
    uint8_t startFoot = 0;                                // 45
    float speedClassScale = 0;                            // 46
    std::string voiceFolder;                              // 34
    CStringArray soundNames;                              // 35: step sound folders
    std::vector<int32_t> soundCounts;                     // not in the file: files found per sound name
    std::array<uint8_t, 4> idleSoundChance{};             // 37
    std::array<uint8_t, 4> attackSoundChance{};           // 38
    std::array<int32_t, 4> mouthRect{};                   // 47..50: x, y, width, height

    void Serialize(CChunkArchive& archive);
};

// What a unit is made from: its model, morph, rules values, loot and equipment.
struct CUnitPrototype {
    std::string name;                             // 0
    std::string modelName;                        // 1
    int32_t modelIndex = -1;                      // 2: resolved after loading
    int32_t skin = 0;                             // 3
    int32_t hair = 0;                             // 4
    std::array<float, 3> morph{0.8f, 0.2f, 1.0f}; // 5, 6, 7
    std::array<uint8_t, 4> interfaceValue{};      // 34
    float height = 0;                             // 35
    std::array<uint8_t, 4> stored37{};            // 37
    std::array<uint8_t, 4> stored38{};            // 38
    float cameraShake = 0;                        // 40
    std::string voiceFolder;                      // 8
    float hitPoints = 0;                          // 9
    float mana = 0;                               // 10
    int32_t level = 0;                            // 41: of an unnamed unit
    std::array<uint8_t, 4> stored43{};            // 43
    float resistance = 0;                         // 11
    float attackDelay = 0;                        // 12
    float baseSpeed = 0;                          // 13
    float naturalRange = 0;                       // 14
    float naturalAttack = 0;                      // 15
    float naturalAttackSpread = 0;                // 36
    float naturalDefence = 0;                     // 16
    float naturalComparison = 0;                  // 17
    int32_t naturalWeaponType = 0;                // 18
    std::array<uint8_t, 4> hitSoundClass{};       // 39
    float naturalMinimumDamage = 0;               // 19
    float naturalDamageSpread = 0;                // 20
    float combatSkills = 0;                       // 21
    float utilitySkills01 = 0;                    // 22
    float utilitySkill2 = 0;                      // 23
    float peripheralVision = 0;                   // 24
    std::array<float, 6> perception{};            // 25
    std::array<float, 6> conspicuousness{};       // 26
    CMoneyRoll firstMoney;                        // 27
    CMoneyRoll secondMoney;                       // 28
    CStringArray loot;                            // 29
    std::array<float, 3> magicSkills{};           // 30
    CStringArray spells;                          // 31
    CStringArray armour;                          // 32
    std::string firstWeapon = "none";             // 33
    std::string secondWeapon = "none";            // 42

    void Serialize(CChunkArchive& archive);
};

// A hero's starting template, named after its prototype, with the starting kit of
// a multiplayer character.
struct CHeroTemplate {
    std::string name;                                     // 0
    std::array<uint8_t, 4> stored1{};                     // 1
    float experience = 0.0f;                              // 2
    std::array<float, 3> attributes{50.0f, 50.0f, 50.0f}; // 3, 4, 5: strength, dexterity, intelligence
    std::array<uint8_t, 3> utilitySkills{};               // 6
    std::array<uint8_t, 8> skills{};                      // 7
    CStringArray perks;                                   // 8
    CStringArray kitSpells;                               // 9
    CStringArray kitQuickItems;                           // 10
    CStringArray kitWeapons;                              // 11
    float protectedExperience = 0;                        // 12
    uint32_t kitMoney = 0;                                // 13
    uint8_t listedFlag = 0;                               // 14

    void Serialize(CChunkArchive& archive);
};

// The units database: hit-location kinds, unit models, prototypes and hero templates,
// read from "units.udb". Each table has a name map in which a later record of a
// name hides an earlier one; the maps serve lookups only.
class CUnitDatabase {
public:
    static constexpr std::string_view kEntryName = "units.udb";
    // The kind of a prototype whose record or model is unknown: a monster.
    static constexpr int32_t kDefaultUnitKind = 51;

    // Reads the entry from folder + archive name (start-up passes "database.res");
    // a missing archive or entry ends the program.
    [[nodiscard]] int Load(std::string_view folder, std::string_view archiveName);
    // Reads an entry image: each section present replaces its table. 0 when the
    // image was damaged (what could be read is kept).
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    std::vector<uint8_t> WriteImage();
    // Empties every table and map.
    void Clear();

    // Appends a record and enters it in its name map (builders of tables in code).
    void AddHitLocationKind(CHitLocationKind kind);
    void AddModel(CUnitModelRecord model);
    void AddPrototype(CUnitPrototype prototype);
    void AddHeroTemplate(CHeroTemplate hero);
    // Resolves the prototypes' model indices and the models' location kinds by name.
    void ResolveIndices();

    const CUnitPrototype* GetPrototype(int32_t index) const;
    const CUnitModelRecord* GetUnitModelRecord(int32_t index) const;
    const CHitLocationKind* GetHitLocationKind(int32_t index) const;
    size_t GetPrototypeCount() const { return m_prototypes.size(); }
    size_t GetModelCount() const { return m_models.size(); }

    [[nodiscard]] const CUnitPrototype* FindPrototype(std::string_view name) const;
    // Index of the prototype found by name, -1 when unknown.
    [[nodiscard]] int32_t FindPrototypeIndex(std::string_view name) const;
    [[nodiscard]] const CHeroTemplate* FindHeroTemplate(std::string_view name) const;
    // The experience value of a prototype, which a kill of its unit gives: the experience of
    // the hero template of its name (the one experience field of the database); 0 for an
    // unknown prototype or one without a template.
    float GetPrototypeExperience(int32_t index) const;
    [[nodiscard]] const CUnitModelRecord* FindModel(std::string_view name) const;
    [[nodiscard]] const CHitLocationKind* FindHitLocationKind(std::string_view name) const;
    // The unit kind (50, 51, 52) of the prototype's model; 51 when either is unknown.
    int32_t GetPrototypeUnitKind(std::string_view prototypeName) const;
    // The starting kit of a multiplayer character: its hero template.
    [[nodiscard]] const CHeroTemplate* FindStartingKit(std::string_view prototypeName) const {
        return FindHeroTemplate(prototypeName);
    }

    // For every model's sound names, the number of "*.wav" entries of the archive
    // that agree with the name, without regard to case, over the shorter length.
    void CountSoundFiles(const CResourceBase& soundArchive);
    // The same over names already listed (the sound manager's "*.wav" entries of all its archives).
    void CountSoundFiles(std::vector<std::string> files);

    // The statistics of a new hero of the prototype, recalculated and with every
    // location filled; false when the prototype is unknown.
    bool BuildHeroStats(CUnitStats& stats, std::string_view name) const;
    // The prototype's armour names, two weapon names and spell texts; false when unknown.
    bool GetPrototypeLists(std::string_view name, CStringArray& armour, std::string& firstWeapon,
                           std::string& secondWeapon, CStringArray& spells) const;

private:
    using NameMap = std::unordered_map<std::string, int32_t>;
    void Serialize(CChunkArchive& archive, int section);
    void RebuildMaps();
    template <class Record>
    static const Record* Lookup(const NameMap& map, const std::vector<Record>& table, std::string_view name);

    std::vector<CUnitPrototype> m_prototypes;
    NameMap m_prototypeMap;
    std::vector<CHeroTemplate> m_heroes;
    NameMap m_heroMap;
    std::vector<CUnitModelRecord> m_models;
    NameMap m_modelMap;
    std::vector<CHitLocationKind> m_locationKinds;
    NameMap m_locationKindMap;
};
CUnitDatabase& GetUnitDatabase();

// The record of one weapon or magic skill; its first attribute name's first letter
// ('s', 'd', 'i') names the governing attribute.
struct CSkillRecord {
    std::string firstText;           // 0
    std::string name;                // 1: lookup key
    std::array<uint8_t, 4> stored{}; // 2
    CStringArray attributes;         // 10

    void Serialize(CChunkArchive& archive);
};

// One level of a perk group: entry g * 3 + L - 1 is level L of group g.
struct CPerkRecord {
    static constexpr int32_t kNoSkill = 0x7FFFFFFF;

    std::string firstText;                    // 0
    std::string name;                         // 1: lookup key
    std::array<uint8_t, 4> stored2{};         // 2
    std::string prerequisite;                 // 10: empty or "none" for none
    int32_t exclusionGroup = 0;               // 23
    std::string requiredSkill;                // 11: empty or "none" for none
    int32_t requiredSkillIndex = kNoSkill;    // 12
    std::array<uint8_t, 4> stored13{};        // 13
    uint32_t requiredSkillLevel = 0;          // 14
    std::array<float, 3> minimumAttributes{}; // 15, 16, 17: strength, dexterity, intelligence
    int32_t costLevel = 0;                    // 18
    uint32_t value = 0;                       // 19
    std::array<uint8_t, 4> stored20{};        // 20
    std::array<uint8_t, 4> stored21{};        // 21
    uint8_t enabled = 1;                      // 22: 0 makes the perk unavailable

    void Serialize(CChunkArchive& archive);
};

// The skills and perks database, read from "perks.pdb". Names are found by
// scanning, without regard to case; the first match wins.
class CPerkDatabase {
public:
    static constexpr std::string_view kEntryName = "perks.pdb";
    static constexpr int32_t kLevelsPerGroup = 3;

    // Reads the entry from folder + archive name (start-up passes "database.res");
    // a missing archive or entry ends the program.
    [[nodiscard]] int Load(std::string_view folder, std::string_view archiveName);
    // Each section present replaces its table; 0 when the image was damaged.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    std::vector<uint8_t> WriteImage();
    // Writes "perks.pdb" into the folder through a temporary file; false on failure.
    [[nodiscard]] bool Save(std::string_view folder);
    void Clear();

    std::vector<CSkillRecord>& EditSkills() { return m_skills; }
    std::vector<CPerkRecord>& EditPerks() { return m_perks; }

    [[nodiscard]] const CPerkRecord* FindPerkByName(std::string_view name) const;
    [[nodiscard]] int32_t FindPerkIndex(std::string_view name) const;
    int32_t GetPerkIndex(const CPerkRecord* record) const;
    const CPerkRecord* GetPerk(int32_t index) const;
    size_t GetPerkCount() const { return m_perks.size(); }

    [[nodiscard]] const CSkillRecord* FindSkillByName(std::string_view name) const;
    [[nodiscard]] int32_t FindSkillIndex(std::string_view name) const;
    int32_t GetSkillIndex(const CSkillRecord* record) const;
    const CSkillRecord* GetSkillRecord(int32_t index) const;
    size_t GetSkillCount() const { return m_skills.size(); }

private:
    void Serialize(CChunkArchive& archive, int section);

    std::vector<CSkillRecord> m_skills;
    std::vector<CPerkRecord> m_perks;
};
CPerkDatabase& GetPerkDatabase();

// Whether a prerequisite or skill name of a perk names nothing: empty or exactly "none".
inline bool IsNoPerkName(std::string_view name) {
    return name.empty() || name == "none";
}
