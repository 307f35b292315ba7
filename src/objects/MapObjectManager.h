#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/ResourceArchiveManager.h"
#include "core/Strings.h"
#include "objects/AnimationDatabase.h"

class CMapObject;
struct CObjectParams;
class CUnit;
class CUnitStats;
struct CHeroTemplate;
struct CUnitPrototype;
struct SAnimationEntry;

// Makes every map object by its map-file kind, with its animation player and its
// parts, and holds the animation databases of "database.res". Its prototype
// services turn a units-database prototype into parameters, statistics and gear.
class CMapObjectManager : public CArchiveManager {
public:
    static constexpr int32_t kHuman = 50;
    static constexpr int32_t kMonster = 51;
    static constexpr int32_t kAnimal = 52;
    static constexpr int32_t kTree = 53;
    static constexpr int32_t kBuilding = 54;
    static constexpr int32_t kStone = 55;
    static constexpr int32_t kStuff = 56;
    static constexpr int32_t kFakeUnit = 57;
    static constexpr int32_t kTorch = 58;
    static constexpr int32_t kMagicTrap = 59;
    static constexpr int32_t kLever = 60;
    static constexpr int32_t kAnimationPlayer = 12301;
    static constexpr int32_t kTrap = 12304;
    static constexpr const char* kArchiveName = "database.res";

    ~CMapObjectManager() override;
    // Opens "database.res" of the resources folder; a missing archive leaves the list empty.
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CMapObjectManager"; }
    int GetClassId() const override { return 45; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
    // Registers the object, gives it an animation player, a 3D part and a map-object
    // part, and a unit part (units and fake units) or a torch part (torches).
    CBaseObject* NewInstant(int32_t creationKey, int32_t key = -1) override;
    static const char* GetArchiveDisplayName() { return "map objects"; }

    // The database "<model>.adb", read once and kept; null (asked again next time)
    // when the file is missing or refused.
    const CAnimationDatabase* GetAnimationDatabase(std::string_view modelName);
    // The first entry of the model's database that matches the query.
    [[nodiscard]] const SAnimationEntry* FindAnimationEntry(std::string_view modelName, uint32_t query);
    [[nodiscard]] const SAnimationEntry* FindAnimationEntryByName(std::string_view modelName,
                                                                  std::string_view animationName);

    // --- prototype services ---
    [[nodiscard]] static const CUnitPrototype* FindPrototype(std::string_view name);
    [[nodiscard]] static const CHeroTemplate* FindHeroTemplate(std::string_view name);
    static void DefaultParameters(CObjectParams* params, CUnitStats* stats);
    static void ApplyDefaults(CMapObject& object);
    static int BuildFromPrototype(CObjectParams* params, CUnitStats* stats, std::string_view name);
    static int ApplyPrototype(CMapObject& object, std::string_view name);
    static int BuildHeroStats(CUnitStats& stats, std::string_view name);
    static int EquipFromPrototype(CUnit& unit, std::string_view name);
    static int GetPrototypeLists(std::string_view name, CStringArray& armours, std::string& firstWeapon,
                                 std::string& secondWeapon, CStringArray& spells);

private:
    std::unordered_map<std::string, std::unique_ptr<CAnimationDatabase>> m_databases;
    // Files already refused, so their warning is given once.
    std::unordered_set<std::string> m_refused;
};
