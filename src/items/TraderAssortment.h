#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/RefCounting.h"
#include "items/Item.h"
#include "items/Spell.h"

class CCrtRandom;
class CIsaacRandom;
class CManagerOwner;
class CStream;
struct CArmorPrototype;
struct CItemMaterial;
struct CLootPrototype;
struct CQuickItemPrototype;
struct CSpellPrototype;
struct CSpellRune;
struct CWeaponPrototype;

// What a camp trader may offer and the generator of its fresh stock. The lists hold
// table positions, not records, so a database reload leaves nothing dangling; the
// saved block keeps names. Items are built through the owner's item constructor and
// item manager, spells through its spell manager.
class CTraderAssortment {
public:
    static constexpr size_t kSchools = 8;
    using CSkillBlock = std::array<float, kSchools>;
    using CItemList = std::vector<CTypedRef<CItem>>;
    using CSpellList = std::vector<CTypedRef<CSpell>>;
    enum class EEquipment { kWeapons, kArmor, kQuickItems };

    struct CMaterialEntry {
        int32_t material = 0; // position in the material table
        int32_t min = 0;
        int32_t max = 0;
        int32_t current = 0;
        bool operator==(const CMaterialEntry&) const = default;
    };

    // Null random sources mean the process-wide ones.
    explicit CTraderAssortment(CManagerOwner* owner = nullptr, CCrtRandom* rand = nullptr,
                               CIsaacRandom* isaac = nullptr);
    void SetOwner(CManagerOwner* owner) { m_owner = owner; }
    void SetRandom(CCrtRandom* rand, CIsaacRandom* isaac);

    void AddArmorPrototype(const CArmorPrototype* prototype);
    void AddWeaponPrototype(const CWeaponPrototype* prototype);
    void AddQuickItemPrototype(const CQuickItemPrototype* prototype);
    void AddSpellPrototype(const CSpellPrototype* prototype);
    void AddRune(const CSpellRune* rune);
    // A material already offered gets the new range and a full stock.
    void AddMaterial(const CItemMaterial* material, int32_t min, int32_t max);
    void RefillMaterialStock();
    void SetSkillBlocks(const CSkillBlock& lowest, const CSkillBlock& highest);
    void CopySpellLists(const CTraderAssortment& other);

    void MakeWeaponInstructions(int32_t min, int32_t max, CItemList& out);
    void MakeArmorInstructions(int32_t min, int32_t max, CItemList& out);
    void MakeQuickItemInstructions(int32_t min, int32_t max, CItemList& out);
    void MakeSpellPrototypeInstructions(int32_t min, int32_t max, CItemList& out);
    void MakeRuneInstructions(int32_t min, int32_t max, CItemList& out);
    void MakeMaterials(int32_t min, int32_t max, CItemList& out);
    void MakeEquipment(EEquipment list, int32_t min, int32_t max, CItemList& out);
    // The number of containers is the number of spells made; min and max are not used.
    void MakeSpellContainers(int32_t min, int32_t max, CItemList& out);

    // Fills the recipe and rune tables from recipe list 0..2 for the camp index.
    void PrepareRecipes(size_t list);
    // Composes a spell from each recipe tried, within the school budgets.
    void MakeSpells(CSpellList& out, const CSkillBlock& budgets, int32_t chanceThreshold);

    void Save(CStream& stream) const;
    // Appends what the block names; unknown names and duplicates are skipped.
    void Load(CStream& stream);

    int32_t campIndex = 0;

    const std::vector<int32_t>& GetArmorPrototypes() const { return m_armor; }
    const std::vector<int32_t>& GetWeaponPrototypes() const { return m_weapons; }
    const std::vector<int32_t>& GetQuickItemPrototypes() const { return m_quickItems; }
    const std::vector<CMaterialEntry>& GetMaterials() const { return m_materials; }
    const std::vector<int32_t>& GetSpellPrototypes() const { return m_spellPrototypes; }
    const std::vector<int32_t>& GetRunes() const { return m_runes; }
    const CSkillBlock& GetLowestSkills() const { return m_lowest; }
    const CSkillBlock& GetHighestSkills() const { return m_highest; }
    // Recipe positions (in the prepared list) by prototype key name.
    const std::map<std::string, std::vector<size_t>>& GetRecipeTable() const { return m_recipes; }
    // Rune positions by rune key.
    const std::unordered_map<std::string, int32_t>& GetRuneTable() const { return m_runeTable; }

private:
    int Rand();
    uint32_t Isaac();
    int32_t DrawInRange(int32_t min, int32_t max);
    template <class T> std::vector<T> Select(int32_t n, std::vector<T>& list);
    // Builds a loot item of the prototype, with one reference for the list, or null.
    CItem* BuildLoot(const CLootPrototype* prototype, const CItemMaterial* material, int32_t count);
    void MakeInstructions(const char* lootName, const std::vector<int32_t>& list, int32_t min, int32_t max,
                          CItemList& out, int32_t (*taught)(int32_t position));
    [[nodiscard]] const CSpellRune* FindTableRune(const std::string& code) const;

    CManagerOwner* m_owner = nullptr;
    CCrtRandom* m_rand = nullptr;
    CIsaacRandom* m_isaac = nullptr;
    std::vector<int32_t> m_armor;
    std::vector<int32_t> m_weapons;
    std::vector<int32_t> m_quickItems;
    std::vector<CMaterialEntry> m_materials;
    std::vector<int32_t> m_spellPrototypes;
    std::vector<int32_t> m_runes;
    size_t m_recipeList = 0;
    std::map<std::string, std::vector<size_t>> m_recipes;
    std::unordered_map<std::string, int32_t> m_runeTable;
    CSkillBlock m_lowest{};
    CSkillBlock m_highest{};
};
