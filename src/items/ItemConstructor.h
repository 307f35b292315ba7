#pragma once

#include <cstdint>

#include "core/BaseObject.h"
#include "core/RefCounting.h"

class CItem;
class CItemManager;
class CSpell;
struct CItemMaterial;
struct CItemPrototype;

// Builds one item at a time: the manager makes and registers the object, the
// constructor gives it the prototype's values with the material applied, the spell,
// the id and the count. Order: SetManager, BeginCreateItem, the setters,
// EndCreateItem or CancelCreateItem, SetManager(nullptr).
class CItemConstructor : public CBaseObject {
public:
    static constexpr int kClassId = 28;

    ~CItemConstructor() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CItemConstructor"; }
    int GetClassId() const override { return kClassId; }

    // Holds one count of the new manager instead of the old one's.
    void SetManager(CItemManager* manager);
    CItemManager* GetManager() const { return m_manager; }
    // A new registered item of the kind, with no material, prototype or spell and count 1.
    int BeginCreateItem(int32_t kind, int32_t key);
    int SetPrototype(const CItemPrototype* prototype);
    int SetMaterial(const CItemMaterial* material);
    int SetSpell(CSpell* spell);
    // The finished item, registered and without a reference for the caller, or null
    // (the begun item is then released).
    CItem* EndCreateItem();
    int CancelCreateItem();
    // Spell capacity and magic energy the item under construction would get; false
    // for a weapon or armour without a material.
    bool PeekSpellLimits(float& spellCapacity, float& magicEnergy) const;

    const CItemPrototype* GetPrototype() const { return m_prototype; }
    const CItemMaterial* GetMaterial() const { return m_material; }
    CItem* GetItem() const { return m_item; }
    CSpell* GetSpell() const { return m_spell.Get(); }

    int32_t count = 0;

private:
    void Clear();
    void ReleaseItem();
    bool Build(CItem& item);

    CItemManager* m_manager = nullptr;
    const CItemMaterial* m_material = nullptr;
    const CItemPrototype* m_prototype = nullptr;
    CItem* m_item = nullptr; // one reference held
    CTypedRef<CSpell> m_spell;
};
