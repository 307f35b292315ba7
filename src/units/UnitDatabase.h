#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DatabaseEntry.h"
#include "core/Strings.h"

class CStream;

// The RPG record of a unit in its raw 1796-byte form: the fields are read and
// written at their offsets; older saves hold fewer bytes.
class CUnitStats {
public:
    static constexpr size_t kSize = 1796;
    static constexpr size_t kExperience = 4;
    static constexpr size_t kStrengthBase = 12, kStrength = 16, kDexterityBase = 20, kDexterity = 24;
    static constexpr size_t kIntelligenceBase = 28, kIntelligence = 32;
    static constexpr size_t kPendingExperience = 1792;

    // The bytes a save of that stream version holds: 1784 up to 68, 1788 up to 79,
    // 1792 up to 98, else 1796.
    static size_t RawLength(int32_t version);
    // Zeroes the pending experience, then reads as many bytes as the version holds.
    void ReadRaw(CStream& stream);
    void WriteRaw(CStream& stream) const;

    float GetFloat(size_t offset) const;
    void SetFloat(size_t offset, float value);
    // Pending experience gains the amount scaled by intelligence; a positive sum
    // moves into the experience.
    void AddExperience(float amount);

    std::array<uint8_t, kSize> bytes{};
};

struct CUnitModelRecord {
    std::string name;
};

// What a hero's prototype gives a new hero: its model, its morph values and its
// starting equipment.
struct CUnitPrototype {
    std::string name;
    int32_t modelIndex = -1;
    std::array<float, 3> morph{0.8f, 0.2f, 1.0f};
    CStringArray armour;
    std::string firstWeapon = "none";
    std::string secondWeapon = "none";
    CStringArray spells;
};

// A hero's starting template, named after its prototype, with the starting kit of
// a multiplayer character.
struct CHeroTemplate {
    std::string name;
    float experience = 0.0f;
    std::array<float, 3> attributes{50.0f, 50.0f, 50.0f}; // strength, dexterity, intelligence
    CStringArray kitSpells;
    CStringArray kitQuickItems;
    CStringArray kitWeapons;
    uint32_t kitMoney = 0;
};

// The units database: unit models, prototypes and hero templates, read from "units.udb".
// Its tables are filled through the Add operations until the entry's reader exists.
class CUnitDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "units.udb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
    // Empties the image and every table.
    void Clear();

    void AddModel(CUnitModelRecord model) { m_models.push_back(std::move(model)); }
    void AddPrototype(CUnitPrototype prototype);
    void AddHeroTemplate(CHeroTemplate hero);

    const CUnitPrototype* FindPrototype(std::string_view name) const;
    const CHeroTemplate* FindHeroTemplate(std::string_view name) const;
    // Null outside the table.
    const CUnitModelRecord* GetUnitModelRecord(int32_t index) const;
    // The starting kit of a multiplayer character: its hero template.
    const CHeroTemplate* FindStartingKit(std::string_view prototypeName) const {
        return FindHeroTemplate(prototypeName);
    }

    // The statistics of a new hero of the prototype; false when the prototype is unknown.
    bool BuildHeroStats(CUnitStats& stats, std::string_view name) const;
    // The prototype's armour names, two weapon names and spell texts; false when unknown.
    bool GetPrototypeLists(std::string_view name, CStringArray& armour, std::string& firstWeapon,
                           std::string& secondWeapon, CStringArray& spells) const;

private:
    std::vector<std::unique_ptr<CUnitPrototype>> m_prototypes;
    std::unordered_map<std::string, const CUnitPrototype*> m_prototypeMap;
    std::vector<std::unique_ptr<CHeroTemplate>> m_heroes;
    std::unordered_map<std::string, const CHeroTemplate*> m_heroMap;
    std::vector<CUnitModelRecord> m_models;
};
CUnitDatabase& GetUnitDatabase();

// The skills and perks database, read from "perks.pdb".
class CPerkDatabase : public CDatabaseImage {
public:
    static constexpr std::string_view kEntryName = "perks.pdb";
    // Reads the entry from folder + archive name (start-up passes "database.res").
    int Load(std::string_view folder, std::string_view archiveName);
};
CPerkDatabase& GetPerkDatabase();
