#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "items/Spell.h"

class CIsaacRandom;
class CRefObject;
class CSpellManager;
struct CItemPrototype;

// One item. Its kind is the creation key it was made by; its id (the saved word)
// is the prototype index << 16 | material number. It keeps the values computed when
// it was built and its changing state; prototype values are read through the id.
class CItem : public CBaseObject {
public:
    static constexpr int32_t kWeapon = 12292, kArmor = 12293, kQuick = 12294, kLoot = 12295, kSpell = 12296,
                             kQuest = 12297;
    static constexpr int32_t kNoPrototypeType = 2147483647;
    static constexpr float kRegenerationRate = 0.001f;

    ~CItem() override;
    int Create() override;
    void Destroy() override;
    int Segment() override;
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;

    virtual void InitFromPrototype(const CItemPrototype& record);
    virtual bool IsEqual(const CItem& other) const;
    // Copies into an item of the same kind, the spell cloned into the manager; 0 across kinds.
    virtual int CopyTo(CItem& target, CSpellManager* spellManager) const;
    virtual float GetPrice() const { return price; }
    virtual std::string GetSkinName() const { return {}; }
    virtual std::string GetExtraName() const { return {}; }
    virtual std::string GetModelName() const { return {}; }
    virtual std::string GetTextKey() const { return {}; }
    virtual std::array<int32_t, 3> GetActionInfo() const { return {0, 0, 0}; }

    int32_t GetKind() const { return GetCreationKey(); }
    uint32_t GetId() const { return static_cast<uint32_t>(GetSavedWord()); }
    void SetId(uint32_t id) { SetSavedWord(static_cast<int32_t>(id)); }
    uint16_t GetPrototypeIndex() const { return static_cast<uint16_t>(GetId() >> 16); }
    uint16_t GetMaterialNumber() const { return static_cast<uint16_t>(GetId() & 0xFFFF); }
    // Items have no place of their own.
    CVector GetPosition() const { return {0, 0, 0}; }

    CSpell* GetSpell() const { return m_spell.Get(); }
    // Holds the spell; the price gives up the old spell's price and takes the new one's.
    void SetSpell(CSpell* spell);
    void SetSpellKeepPrice(CSpell* spell) { m_spell.Assign(spell); }
    CRefObject* GetAttachment() const { return m_attachment; }
    void AssignRef(CRefObject* attachment);

    // A new item of this kind in the item's own manager, or null when the copy fails.
    CItem* Clone(CSpellManager* spellManager) const;
    // The record of the kind's table at the id's prototype index, or null.
    const CItemPrototype* GetPrototypeRecord() const;
    // The prototype's own first value (5 scroll, 8 wand for quick items).
    int32_t GetPrototypeType() const;
    // The bonus the prototype gives to a skill (weapons, armour and quick items), else 0.
    uint8_t GetSkillBonus(size_t skill) const;
    // The bonus a quick item's prototype gives to utility skill 0..2 (science,
    // stealing, taming), else 0.
    uint8_t GetUtilityBonus(size_t skill) const;

    float durability = -1.0f;
    float maxDurability = -1.0f;
    float magicEnergy = -1.0f;
    float maxMagicEnergy = -1.0f;
    float regenerationRate = -1.0f;
    float weight = -1.0f;
    float price = -1.0f;
    float value9 = -1.0f;
    int32_t spellCapacity = 0;
    int32_t count = 1;

protected:
    explicit CItem(int32_t kind) { SetCreationKey(kind); }
    // Whether the target is an item of this one's kind (and class).
    bool SameKind(const CItem& other) const;

private:
    CRefObject* m_attachment = nullptr;
    CTypedRef<CSpell> m_spell;
};

class CItemWeapon : public CItem {
public:
    static constexpr int kClassId = 17;
    CItemWeapon() : CItem(kWeapon) {}
    const char* GetClassName() const override { return "CItemWeapon"; }
    int GetClassId() const override { return kClassId; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    void InitFromPrototype(const CItemPrototype& record) override;
    bool IsEqual(const CItem& other) const override;
    int CopyTo(CItem& target, CSpellManager* spellManager) const override;
    std::string GetSkinName() const override;
    std::string GetModelName() const override;
    std::string GetTextKey() const override;

    // The prototype's seven damage values, zeros without a record.
    void GetDamage(std::array<float, 7>& damage) const;
    // The prototype's weapon type, -1 without a record.
    int32_t GetWeaponType() const;
    float RollDamage() const;
    float RollDamage(CIsaacRandom& pool) const;

    int32_t hitValue = 0;
    float damageMin = -1.0f;
    float damageSpread = -1.0f;
    float range = -1.0f;
};

class CItemArmor : public CItem {
public:
    static constexpr int kClassId = 18;
    CItemArmor() : CItem(kArmor) {}
    const char* GetClassName() const override { return "CItemArmor"; }
    int GetClassId() const override { return kClassId; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    void InitFromPrototype(const CItemPrototype& record) override;
    bool IsEqual(const CItem& other) const override;
    int CopyTo(CItem& target, CSpellManager* spellManager) const override;
    std::string GetSkinName() const override;
    std::string GetModelName() const override;
    std::string GetTextKey() const override;

    // The armour type 0..6 (also its equipment slot), -1 without a record.
    int32_t GetArmorType() const { return GetArmorType(GetId()); }
    static int32_t GetArmorType(uint32_t id);
    // 2 for types 0..2, 1 for the others, 0 without a record.
    int32_t GetArmorLayer() const;

    std::array<float, 7> primary{};
    std::array<float, 7> secondary{};
    uint32_t primaryFlags = 0;
    uint32_t secondaryFlags = 0;
};

class CItemQuick : public CItem {
public:
    static constexpr int kClassId = 19;
    CItemQuick() : CItem(kQuick) {}
    const char* GetClassName() const override { return "CItemQuick"; }
    int GetClassId() const override { return kClassId; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    void InitFromPrototype(const CItemPrototype& record) override;
    bool IsEqual(const CItem& other) const override;
    int CopyTo(CItem& target, CSpellManager* spellManager) const override;
    std::string GetModelName() const override;
    std::string GetTextKey() const override;

    int32_t kindValue = 0;

protected:
    explicit CItemQuick(int32_t kind) : CItem(kind) {}
};

// A spell container: a quick item around the spell it carries.
class CItemSpell : public CItemQuick {
public:
    static constexpr int kClassId = 22;
    CItemSpell() : CItemQuick(kSpell) {}
    const char* GetClassName() const override { return "CItemSpell"; }
    int GetClassId() const override { return kClassId; }
    std::string GetModelName() const override;
    std::string GetTextKey() const override;
};

class CItemQuest : public CItem {
public:
    static constexpr int kClassId = 20;
    CItemQuest() : CItem(kQuest) {}
    const char* GetClassName() const override { return "CItemQuest"; }
    int GetClassId() const override { return kClassId; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    void InitFromPrototype(const CItemPrototype& record) override;
    bool IsEqual(const CItem& other) const override;
    int CopyTo(CItem& target, CSpellManager* spellManager) const override;
    std::string GetModelName() const override;
    std::string GetTextKey() const override;
    std::array<int32_t, 3> GetActionInfo() const override { return {8, kindValue, 0}; }

    int32_t kindValue = 0;
};

class CItemLoot : public CItem {
public:
    static constexpr int kClassId = 21;
    CItemLoot() : CItem(kLoot) {}
    const char* GetClassName() const override { return "CItemLoot"; }
    int GetClassId() const override { return kClassId; }
    void Load(CStream& stream) override;
    void Save(CStream& stream) override;
    void InitFromPrototype(const CItemPrototype& record) override;
    bool IsEqual(const CItem& other) const override;
    int CopyTo(CItem& target, CSpellManager* spellManager) const override;
    std::string GetModelName() const override;
    std::string GetTextKey() const override;
    // Goods: the price field; materials and instructions: the taught record's price;
    // -1 for anything else or an index outside its table.
    float GetPrice() const override;

    int32_t category = 0;
    int32_t subtype = 0;
    int32_t taughtIndex = 0;
};

// Appends the item, and the spell it carries, to the two lists.
void CollectItemWithSpell(std::vector<CItem*>& items, std::vector<CSpell*>& spells, CItem* item);

// The weapon types that shoot.
inline constexpr int32_t kBowType = 5, kCrossbowType = 6;

// Prototype values read through an item id (prototype index << 16 | material number).
// A bad id gives type -1, values 0 and damage kind 6.
int32_t GetWeaponTypeById(uint32_t id);
int32_t GetWeaponDamageKindById(uint32_t id);
float GetWeaponAttackById(uint32_t id);
float GetWeaponDefenseById(uint32_t id);
float GetWeaponDamageMinById(uint32_t id);
float GetWeaponDamageMaxById(uint32_t id);
float GetWeaponWeightById(uint32_t id);
// 0 outside the armour table.
int32_t GetArmorLayerOrder(int32_t prototypeIndex);
