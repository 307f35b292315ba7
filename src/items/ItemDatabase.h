#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "items/SpellDatabase.h"

class CChunkArchive;

// One material; its number equals its position in the material table.
struct CItemMaterial {
    std::string name;                         // 0
    std::string materialClass;                // 1
    std::string shortCode;                    // 2
    int32_t number = 0;                       // 3
    float unitPrice = 0;                      // 4
    float weightFactor = 0;                   // 5
    float magicEnergyBonus = 0;               // 6
    int32_t spellCapacityBonus = 0;           // 7
    float durabilityFactor = 0;               // 8
    std::array<uint8_t, 4> value9{};          // 9
    float damageFactor = 0;                   // 10
    std::array<float, 7> protectionFactors{}; // 11: by damage kind
    uint32_t flagsMask = 0;                   // 12
    uint32_t availability = 0;                // 13

    void Serialize(CChunkArchive& archive);
};

// The part every item prototype shares.
struct CItemPrototype {
    virtual ~CItemPrototype() = default;
    // The item kind built from the record.
    virtual int32_t GetItemKind() const = 0;
    // The first field of the record's own part (tag 21).
    virtual int32_t GetOwnType() const = 0;
    virtual void Serialize(CChunkArchive& archive);

    // The most material one item may take from a trader's stock.
    static constexpr uint32_t kMaxMaterialAmount = 1u << 24;

    std::string name;            // 0
    std::string typeName;        // 1
    int32_t type = 0;            // 2
    std::string materialClass;   // 3
    int32_t value4 = 0;          // 4
    int32_t number = 0;          // 5
    int32_t variant = 0;         // 6
    float price = 0;             // 7
    float weight = 0;            // 8
    float value9 = 0;            // 9
    float magicEnergy = 0;       // 10
    int32_t spellCapacity = 0;   // 11
    float durability = 0;        // 12
    uint32_t materialAmount = 0; // 13
    uint32_t availability = 0;   // 14
    uint8_t buildable = 0;       // 15
};

// Protection of the hit locations an armour covers.
struct CProtectionBlock {
    float multiplier = 0;
    std::array<float, 7> values{}; // by damage kind
    uint32_t flags = 0;
};

struct CWeaponPrototype : CItemPrototype {
    static constexpr int32_t kKind = 12292;
    int32_t GetItemKind() const override { return kKind; }
    int32_t GetOwnType() const override { return attackTime; }
    void Serialize(CChunkArchive& archive) override;
    uint8_t GetSkillBonus(size_t skill) const {
        return skill < skillBonuses.size() ? skillBonuses[skill] : 0;
    }

    int32_t attackTime = 0;                // 21
    std::array<uint8_t, 8> value22{};      // 22
    std::array<uint8_t, 3> value27{};      // 27
    std::array<uint8_t, 8> skillBonuses{}; // 28
    float attackBonus = 0;                 // 29
    float defenseBonus = 0;                // 30
    float range = 0;                       // 23
    float damageMin = 0;                   // 24
    float damageSpread = 0;                // 25
    std::array<float, 7> damage{};         // 26: by damage kind
};

struct CArmorPrototype : CItemPrototype {
    static constexpr int32_t kKind = 12293;
    int32_t GetItemKind() const override { return kKind; }
    int32_t GetOwnType() const override;
    void Serialize(CChunkArchive& archive) override;
    uint8_t GetSkillBonus(size_t skill) const {
        return skill < skillBonuses.size() ? skillBonuses[skill] : 0;
    }

    CProtectionBlock primary;              // 21: the first covered hit location
    CProtectionBlock secondary;            // 22: the others
    uint8_t woundsVisible = 0;             // 23
    int32_t layerOrder = 0;                // 24
    std::array<uint8_t, 3> value25{};      // 25
    std::array<uint8_t, 8> skillBonuses{}; // 26
};

struct CQuickItemPrototype : CItemPrototype {
    static constexpr int32_t kKind = 12294;
    static constexpr int32_t kScroll = 5, kWand = 8;
    int32_t GetItemKind() const override { return kKind; }
    int32_t GetOwnType() const override { return quickType; }
    void Serialize(CChunkArchive& archive) override;
    uint8_t GetSkillBonus(size_t skill) const {
        return skill < skillBonuses.size() ? skillBonuses[skill] : 0;
    }
    // The three bytes of tag 26 are the bonuses to the three utility skills.
    uint8_t GetUtilityBonus(size_t skill) const { return skill < value26.size() ? value26[skill] : 0; }

    int32_t quickType = 0;                 // 21
    int32_t quickValue = 0;                // 22
    int32_t value23 = 0;                   // 23
    int32_t value24 = 0;                   // 24
    std::string spellText;                 // 25
    std::array<uint8_t, 3> value26{};      // 26
    std::array<uint8_t, 8> skillBonuses{}; // 27
};

struct CQuestItemPrototype : CItemPrototype {
    static constexpr int32_t kKind = 12297;
    int32_t GetItemKind() const override { return kKind; }
    int32_t GetOwnType() const override { return questNumber; }
    void Serialize(CChunkArchive& archive) override;

    int32_t questNumber = 0;        // 21
    std::vector<std::string> zones; // 22
};

struct CLootPrototype : CItemPrototype {
    static constexpr int32_t kKind = 12295;
    static constexpr int32_t kGoods = 0, kMaterial = 1, kInstruction = 2;
    int32_t GetItemKind() const override { return kKind; }
    int32_t GetOwnType() const override { return category; }
    void Serialize(CChunkArchive& archive) override;

    int32_t category = 0;    // 21
    int32_t subtype = 0;     // 22
    int32_t taughtIndex = 0; // 23
};

// A table of one section: records in file order and the map of their names (the
// later of two equal names wins).
template <class Record> class CItemTable {
public:
    size_t Size() const { return m_records.size(); }
    // By index, or null when not below the size.
    const Record* Get(size_t index) const { return index < m_records.size() ? &m_records[index] : nullptr; }
    [[nodiscard]] const Record* Find(std::string_view name) const {
        auto found = m_names.find(std::string(name));
        return found == m_names.end() ? nullptr : found->second;
    }
    int32_t IndexOf(const Record* record) const {
        for (size_t i = 0; i < m_records.size(); ++i)
            if (&m_records[i] == record) return static_cast<int32_t>(i);
        return -1;
    }
    const std::vector<Record>& Records() const { return m_records; }
    std::vector<Record>& Edit() { return m_records; }
    void RebuildMap() {
        m_names.clear();
        for (const Record& record : m_records) m_names[record.name] = &record;
    }
    void Clear() {
        m_names.clear();
        m_records.clear();
    }

private:
    std::vector<Record> m_records;
    std::unordered_map<std::string, const Record*> m_names;
};

// The items database: materials and the prototypes of the item kinds, from "items.idb".
class CItemDatabase {
public:
    static constexpr std::string_view kEntryName = "items.idb";

    // Reads the entry from folder + archive name; a missing archive or entry ends the
    // program through the fatal report. 1 on success.
    [[nodiscard]] int Load(std::string_view folder, std::string_view archiveName);
    // Reads the tables from an image of the entry, replacing what was held. Damaged
    // bytes are told through a warning; what could be read is kept. 1 when clean.
    [[nodiscard]] int LoadImage(std::span<const uint8_t> image);
    std::vector<uint8_t> WriteImage();
    void Clear();
    // The name maps after records were changed by a writer.
    void RebuildMaps();

    const CItemMaterial* GetMaterial(size_t index) const { return m_materials.Get(index); }
    // The material an item id names in its low 16 bits.
    const CItemMaterial* GetItemMaterial(uint32_t id) const { return GetMaterial(id & 0xFFFF); }
    const CWeaponPrototype* GetWeapon(size_t index) const { return m_weapons.Get(index); }
    const CArmorPrototype* GetArmor(size_t index) const { return m_armor.Get(index); }
    const CQuickItemPrototype* GetQuickItem(size_t index) const { return m_quickItems.Get(index); }
    const CQuestItemPrototype* GetQuestItem(size_t index) const { return m_questItems.Get(index); }
    const CLootPrototype* GetLoot(size_t index) const { return m_loot.Get(index); }

    [[nodiscard]] const CItemMaterial* FindMaterial(std::string_view name) const {
        return m_materials.Find(name);
    }
    [[nodiscard]] const CWeaponPrototype* FindWeaponPrototype(std::string_view name) const {
        return m_weapons.Find(name);
    }
    [[nodiscard]] const CArmorPrototype* FindArmorPrototype(std::string_view name) const {
        return m_armor.Find(name);
    }
    [[nodiscard]] const CQuickItemPrototype* FindQuickItemPrototype(std::string_view name) const {
        return m_quickItems.Find(name);
    }
    [[nodiscard]] const CQuestItemPrototype* FindQuestItemPrototype(std::string_view name) const {
        return m_questItems.Find(name);
    }
    [[nodiscard]] const CLootPrototype* FindLootPrototype(std::string_view name) const {
        return m_loot.Find(name);
    }

    CItemTable<CItemMaterial>& Materials() { return m_materials; }
    CItemTable<CWeaponPrototype>& Weapons() { return m_weapons; }
    CItemTable<CArmorPrototype>& Armor() { return m_armor; }
    CItemTable<CQuickItemPrototype>& QuickItems() { return m_quickItems; }
    CItemTable<CQuestItemPrototype>& QuestItems() { return m_questItems; }
    CItemTable<CLootPrototype>& Loot() { return m_loot; }
    const CItemTable<CItemMaterial>& Materials() const { return m_materials; }
    const CItemTable<CWeaponPrototype>& Weapons() const { return m_weapons; }
    const CItemTable<CArmorPrototype>& Armor() const { return m_armor; }
    const CItemTable<CQuickItemPrototype>& QuickItems() const { return m_quickItems; }
    const CItemTable<CQuestItemPrototype>& QuestItems() const { return m_questItems; }
    const CItemTable<CLootPrototype>& Loot() const { return m_loot; }

private:
    void Serialize(CChunkArchive& archive, int section);

    CItemTable<CItemMaterial> m_materials;
    CItemTable<CWeaponPrototype> m_weapons;
    CItemTable<CArmorPrototype> m_armor;
    CItemTable<CQuickItemPrototype> m_quickItems;
    CItemTable<CQuestItemPrototype> m_questItems;
    CItemTable<CLootPrototype> m_loot;
};
CItemDatabase& GetItemDatabase();
