#pragma once

#include <cstdint>

#include "core/BaseObject.h"

class CSpellManager;

// One item: its kind is the creation key it was made by.
class CItem : public CBaseObject {
public:
    int Create() override;
    void Destroy() override {}
    const char* GetClassName() const override { return "CItem"; }
    int GetClassId() const override { return 0; }

    // Prototype index in the high 16 bits, material index in the low 16 bits.
    uint32_t GetId() const { return m_id; }
    void SetId(uint32_t id) { m_id = id; }
    int32_t GetSpellIndex() const { return m_spellIndex; }
    void SetSpellIndex(int32_t index) { m_spellIndex = index; }

private:
    uint32_t m_id = 0;
    int32_t m_spellIndex = -1;
};

// Description of an item to make: kind, packed id and a completion step.
class CItemRecord {
public:
    virtual ~CItemRecord() = default;
    virtual void Complete(CItem* /*item*/, CSpellManager* /*spellManager*/) {}

    int32_t kind = 0;
    uint32_t id = 0;
};

class CItemManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CItemManager"; }
    int GetClassId() const override { return 47; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
    virtual const char* GetTypeName() const { return "items"; }

    CItem* CreateItemByIndex(int32_t kind, uint16_t prototype, uint16_t material, int32_t spell);
};

// Builds items from prototype and material.
class CItemConstructor : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CItemConstructor"; }
    int GetClassId() const override { return 28; }
};
