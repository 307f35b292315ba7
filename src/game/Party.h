#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"
#include "core/VariableTable.h"
#include "game/HeroRecord.h"
#include "items/ItemConstructor.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellManager.h"

class CChunkArchive;
class CItem;
class CMapList;
class CStream;

// A group of heroes with the shared inventory, the money, the campaign variables,
// the zone it is in and its entrance. It owns its item and spell managers and
// constructors, so its items exist apart from any world's; heroes and inventory
// refer to items by their keys in its own item manager. Parties are copied by
// value through their stream record, so two parties never share an item or spell.
class CParty : public CBaseObject, public CManagerOwner {
public:
    static constexpr int kClassId = 9;
    using CItemList = std::vector<CTypedRef<CItem>>;

    CParty() = default;
    // An empty party, then the other's record with variables through a memory stream.
    CParty(const CParty& other);
    CParty& operator=(const CParty&) = delete;
    ~CParty() override;

    // Makes the managers and constructors, then clears the party. 1.
    int Create() override;
    // Drops heroes and inventory and deletes the managers and constructors.
    void Destroy() override;
    const char* GetClassName() const override { return "CParty"; }
    int GetClassId() const override { return kClassId; }

    CBaseWorld* GetWorld() override { return nullptr; }
    CItemConstructor* GetItemConstructor() override { return m_itemConstructor.get(); }
    CSpellConstructor* GetSpellConstructor() override { return m_spellConstructor.get(); }
    CItemManager* GetItemManager() override { return m_items.get(); }
    CSpellManager* GetSpellManager() override { return m_spells.get(); }
    bool IsCreated() const { return m_items != nullptr; }

    // Empties heroes, inventory and managers; the variables too when asked; zone
    // name empty, entrance and money 0.
    void Clear(bool withVariables, bool final = false);
    // Clear, then the other party's record with variables through a memory stream.
    void CopyFrom(const CParty& other);
    using CBaseObject::CopyFrom;

    // The party record. Reading checks every count against the bytes left and
    // fails (the party then cleared) on a count that cannot fit or a short stream;
    // items and spells that nothing refers to afterwards are released.
    void Write(CStream& stream, bool withVariables) const;
    [[nodiscard]] bool Read(CStream& stream, bool withVariables);
    // The record with variables as a blob (chunk `tag`) of the archive's version.
    void Serialize(CChunkArchive& archive, uint8_t tag = 1);

    // Puts a copy of the item into the inventory (merged into an equal stack when
    // asked) and returns the party's item; the caller keeps its own.
    CItem* AddItem(CItem* item, bool useCount, bool merge);
    // One of the stack, or the whole entry; the item when it stays, else null.
    CItem* RemoveItem(CItem* item, bool all);
    void RemoveQuestItems();
    // Releases every inventory item; the managers stay as they are.
    void ClearItems();
    // Marks the game zones reachable from the party's edge zone as known ("z." + name).
    void RevealExitZones(const CMapList& maps);

    // A hero equipped from its prototype; key from the hero name (-1 when empty).
    CHeroRecord* AddHero(std::string_view heroName, std::string_view prototypeName,
                         std::string_view unitName);
    [[nodiscard]] CHeroRecord* FindHero(int32_t key) const;
    bool RemoveHero(int32_t key);
    // Model, stats, body values and starting equipment of the record's prototype;
    // unknown prototypes, item names and spell texts are skipped.
    bool EquipHeroFromPrototype(CHeroRecord& record);
    // Replaces spells and weapons by the prototype's starting kit, adds its money
    // and experience; false when the prototype has no kit.
    bool ApplyStartingKit(CHeroRecord& record);

    size_t GetHeroCount() const { return m_heroes.size(); }
    CHeroRecord& GetHero(size_t index) const { return *m_heroes[index]; }
    const CItemList& GetItems() const { return m_inventory; }
    size_t GetItemCount() const { return m_inventory.size(); }
    CItem* GetItem(size_t index) const { return m_inventory[index].Get(); }

    uint32_t money = 0;
    CVariableTable variables;
    std::string zoneName;
    uint32_t entrance = 0;

private:
    void ReleaseHeroesAndItems();
    // Both managers release every instance that nothing holds.
    void ReleaseUnreferenced();
    [[nodiscard]] bool ReadRecord(CStream& stream, bool withVariables);
    // A new item made from the name in this party, or null.
    CItem* MakeItem(std::string_view name);
    CItem* MakeSpell(std::string_view text);

    std::unique_ptr<CItemManager> m_items;
    std::unique_ptr<CSpellManager> m_spells;
    std::unique_ptr<CItemConstructor> m_itemConstructor;
    std::unique_ptr<CSpellConstructor> m_spellConstructor;
    std::vector<std::unique_ptr<CHeroRecord>> m_heroes;
    CItemList m_inventory;
};
