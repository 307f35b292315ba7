#pragma once

#include <cstdint>
#include <string_view>

#include "core/ResourceArchiveManager.h"
#include "core/Strings.h"
#include "items/Item.h"
#include "items/ItemConstructor.h"

class CSpellManager;

// Description of an item to make: kind, packed id and a completion step.
class CItemRecord {
public:
    virtual ~CItemRecord() = default;
    virtual void Complete(CItem* /*item*/, CSpellManager* /*spellManager*/) {}

    int32_t kind = 0;
    uint32_t id = 0;
};

// Creates, registers and pools the items of one owner (a world or a party). Created
// items carry no reference for the caller.
class CItemManager : public CArchiveManager {
public:
    static constexpr int kClassId = 47;

    const char* GetClassName() const override { return "CItemManager"; }
    int GetClassId() const override { return kClassId; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
    const char* GetTypeName() const { return "items"; }

    // An item from an item-name text: "prototype[.material] [extra]", the extra text
    // a spell text, or a count after "material". Names come from maps, scripts and
    // saves: anything that cannot be built gives null with the reason in the debug text.
    [[nodiscard]] CItem* CreateItemByName(std::string_view text);
    // An item of the kind from table positions, registered under the key (-1: a fresh
    // one); null for an unknown kind, a prototype index outside its table, or a weapon
    // or armour without a material.
    [[nodiscard]] CItem* CreateItemByIndex(int32_t kind, uint16_t prototype, uint16_t material,
                                           int32_t key = -1);
    // A spell container around the spell the spell manager builds from the text.
    [[nodiscard]] CItem* CreateSpellContainer(std::string_view spellText, CSpellManager* spellManager);
    // A spell container around the spell (null when none can be made; the spell is
    // then handed back to its pool).
    [[nodiscard]] CItem* CreateSpellContainer(CSpell* spell);

    int GetMaterialNames(CStringArray& names) const;
    int GetWeaponNames(CStringArray& names) const;
    int GetArmorNames(CStringArray& names) const;
    int GetQuickItemNames(CStringArray& names) const;
};
