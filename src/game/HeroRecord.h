#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "items/Item.h"
#include "units/UnitDatabase.h"

class CItemManager;
class CManagerOwner;
class CStream;

// One hero of a party while it is not a unit in a zone: names, prototype, RPG
// record, body values, the items of its four lists and the unit settings that
// survive a zone change. Its items belong to the party's item manager; the stream
// form keeps only their keys.
class CHeroRecord {
public:
    using CItemList = std::vector<CTypedRef<CItem>>;
    enum EList : size_t { kWeapons, kQuickItems, kArmor, kSpells, kListCount };

    // Fewest bytes a hero record can take in a stream: five empty texts, the key,
    // the oldest stats block, the body values, four empty lists and the hero name.
    static constexpr size_t kMinimumStreamSize = 5 + 4 + 1784 + 12 + 16 + 1;

    CHeroRecord() = default;
    CHeroRecord(const CHeroRecord&) = delete;
    CHeroRecord& operator=(const CHeroRecord&) = delete;
    ~CHeroRecord() { ReleaseItems(); }

    void ReleaseItems();
    void Write(CStream& stream) const;
    // Reads a record; item keys are looked up in the manager of the party being
    // read (unknown keys leave empty entries). False when a list's count is more
    // than the bytes left or the stream ran short.
    [[nodiscard]] bool Read(CStream& stream, CItemManager* items);

    CItem* AddWeapon(CItem* item) { return AddTo(kWeapons, item); }
    CItem* AddQuickItem(CItem* item) { return AddTo(kQuickItems, item); }
    CItem* AddArmor(CItem* item) { return AddTo(kArmor, item); }
    CItem* AddSpell(CItem* item) { return AddTo(kSpells, item); }
    void RemoveWeapon(CItem* item) { RemoveFrom(kWeapons, item); }
    void RemoveQuickItem(CItem* item) { RemoveFrom(kQuickItems, item); }
    void RemoveArmor(CItem* item) { RemoveFrom(kArmor, item); }
    void RemoveSpell(CItem* item) { RemoveFrom(kSpells, item); }
    // Appends a copy of the item (made in the item's own manager, its spell in that
    // owner's spell manager) and returns it; the caller keeps its item.
    CItem* AddTo(EList list, CItem* item);
    // Releases the item and closes the gap; an item not in the list changes nothing.
    void RemoveFrom(EList list, CItem* item);
    // The four lists become copies of the source's, made in the owner.
    void CopyItemsFrom(const CHeroRecord& source, CManagerOwner& owner);
    // Summed weight of every listed item; empty entries count 0.
    float GetEncumbrance() const;

    CItemList& Weapons() { return lists[kWeapons]; }
    CItemList& QuickItems() { return lists[kQuickItems]; }
    CItemList& Armor() { return lists[kArmor]; }
    CItemList& Spells() { return lists[kSpells]; }

    std::string unitName;
    std::string heroName;
    std::string modelName;
    std::string firstCreationText;
    std::string secondCreationText;
    std::string prototypeName;
    std::string basePrototypeName;
    int32_t key = -1;
    CUnitStats stats;
    std::array<float, 3> bodyValues{0.8f, 0.2f, 1.0f};
    std::array<CItemList, kListCount> lists;
    int32_t unitState = 2;
    int32_t currentWeapon = 0;
    uint8_t selected = 0;
    int32_t followTarget = -1;
    int32_t aiMode = 1;
};
