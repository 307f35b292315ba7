/*
 * Turns a database prototype, an optional material and an optional spell into a finished item, one
 * item at a time. BeginCreateItem has the manager make the object, the setters store what to build
 * from, and EndCreateItem runs Build, which scales a copy of the prototype and hands that copy to
 * the item. The prototype and material are borrowed pointers into the global item database, while
 * the manager, the begun item and the spell are held by count. The setters check nothing; an
 * unusable combination shows up as a null result from EndCreateItem.
 */
#include "items/ItemConstructor.h"

#include <utility>

#include "core/Fatal.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellManager.h"

namespace {

// Lowers an object's count without handing it back to its manager.
void DropCount(CBaseObject* object) {
    if (object) object->SetRefCount(object->GetRefCount() - 1);
}

// A copy of the record as the record type the item class takes: the shared part
// always, the record's own part when it has that type.
template <class Record> Record CopyAs(const CItemPrototype& prototype) {
    if (const auto* same = dynamic_cast<const Record*>(&prototype)) return *same;
    Record record;
    static_cast<CItemPrototype&>(record) = prototype;
    return record;
}

// The base values are read from the prototype and the results go to the copy, so the shared table
// record stays unchanged. With price 10, materialAmount 3 and unitPrice 2.5 the copy's price is 10
// + 3 * 2.5 = 17.5.
void ApplyMaterial(CItemPrototype& record, const CItemPrototype& prototype, const CItemMaterial& material) {
    record.durability = prototype.durability * material.durabilityFactor;
    record.magicEnergy = prototype.magicEnergy + material.magicEnergyBonus;
    record.weight = prototype.weight * material.weightFactor;
    record.price = static_cast<float>(static_cast<double>(prototype.price) +
                                      static_cast<double>(prototype.materialAmount) *
                                          static_cast<double>(material.unitPrice));
    // Added as unsigned because signed overflow is undefined; a negative bonus still subtracts
    // correctly through wraparound.
    record.spellCapacity = static_cast<int32_t>(static_cast<uint32_t>(prototype.spellCapacity) +
                                                static_cast<uint32_t>(material.spellCapacityBonus));
}

// Scales the block in place: a value of 10 with factor 1.5 and multiplier 0.5 becomes 7.5. The
// multiplier stays in the block, so a second call would apply it again.
void ApplyMaterial(CProtectionBlock& block, const CItemMaterial& material) {
    for (size_t k = 0; k < block.values.size(); ++k)
        block.values[k] = block.values[k] * material.protectionFactors[k] * block.multiplier;
}

// The record's position in the table the item class is built from, or -1.
int32_t TableIndex(int32_t kind, const CItemPrototype* prototype) {
    // IndexOf compares addresses, so the prototype must point into the global database's own
    // table; an equal copy gives -1. A record of another type is cast to null, which matches no
    // element and also gives -1.
    const CItemDatabase& database = GetItemDatabase();
    switch (kind) {
    case CItem::kWeapon:
        return database.Weapons().IndexOf(dynamic_cast<const CWeaponPrototype*>(prototype));
    case CItem::kArmor:
        return database.Armor().IndexOf(dynamic_cast<const CArmorPrototype*>(prototype));
    case CItem::kQuick:
    // Spell containers have no table of their own and are built from quick item records.
    case CItem::kSpell:
        return database.QuickItems().IndexOf(dynamic_cast<const CQuickItemPrototype*>(prototype));
    case CItem::kQuest:
        return database.QuestItems().IndexOf(dynamic_cast<const CQuestItemPrototype*>(prototype));
    case CItem::kLoot:
        return database.Loot().IndexOf(dynamic_cast<const CLootPrototype*>(prototype));
    default:
        return -1;
    }
}

} // namespace

CItemConstructor::~CItemConstructor() {
    Clear();
}

int CItemConstructor::Create() {
    Clear();
    return 1;
}

void CItemConstructor::Destroy() {
    Clear();
}

void CItemConstructor::Clear() {
    DropCount(m_manager);
    m_manager = nullptr;
    ReleaseItem();
    m_spell.Release();
    m_material = nullptr;
    m_prototype = nullptr;
}

void CItemConstructor::ReleaseItem() {
    // The member is already null when Release runs, so nothing reached from there can see the item
    // through this object.
    if (CItem* item = std::exchange(m_item, nullptr)) item->Release();
}

void CItemConstructor::SetManager(CItemManager* manager) {
    // DropCount merely lowers the number, so setting the same manager again ends with the count it
    // had before.
    DropCount(m_manager);
    if (manager) manager->AddRef();
    m_manager = manager;
}

int CItemConstructor::BeginCreateItem(int32_t kind, int32_t key) {
    // A missing manager, a failed creation and an object that is not a CItem all end in the fatal
    // report; the lines below rely on a non-null item.
    CItem* item = m_manager ? dynamic_cast<CItem*>(m_manager->NewInstant(kind, key)) : nullptr;
    if (!item) ReportFatalError("CItemConstructor::BeginCreateItem.\n");
    // An item begun earlier and never finished is given up here, after its successor has been
    // made.
    ReleaseItem();
    item->AddRef();
    m_item = item;
    // A spell left from an item that failed is not carried into this one.
    m_spell.Release();
    m_material = nullptr;
    m_prototype = nullptr;
    // Overwrites whatever count held, so a caller wanting a stack must set it between
    // BeginCreateItem and EndCreateItem.
    count = 1;
    return 1;
}

int CItemConstructor::SetPrototype(const CItemPrototype* prototype) {
    m_prototype = prototype;
    return 1;
}

int CItemConstructor::SetMaterial(const CItemMaterial* material) {
    m_material = material;
    return 1;
}

int CItemConstructor::SetSpell(CSpell* spell) {
    m_spell.Assign(spell);
    return 1;
}

int CItemConstructor::CancelCreateItem() {
    ReleaseItem();
    m_spell.Release();
    m_material = nullptr;
    m_prototype = nullptr;
    return 1;
}

// Repeats the capacity and energy sums of ApplyMaterial without building anything, so the two must
// be changed together. It also works before BeginCreateItem, taking the kind from the prototype,
// and leaves both outputs untouched when it returns false.
bool CItemConstructor::PeekSpellLimits(float& spellCapacity, float& magicEnergy) const {
    if (!m_prototype) return false;
    const int32_t kind = m_item ? m_item->GetKind() : m_prototype->GetItemKind();
    if (!m_material && (kind == CItem::kWeapon || kind == CItem::kArmor)) return false;
    uint32_t capacity = static_cast<uint32_t>(m_prototype->spellCapacity);
    float energy = m_prototype->magicEnergy;
    if (m_material) {
        capacity += static_cast<uint32_t>(m_material->spellCapacityBonus);
        energy += m_material->magicEnergyBonus;
    }
    spellCapacity = static_cast<float>(capacity);
    magicEnergy = energy;
    return true;
}

// The checks come before the first change to the item, so a refused build leaves it as the manager
// made it. Weapons and armour need a material; for the other kinds the prototype's values are used
// as they are when none is set.
bool CItemConstructor::Build(CItem& item) {
    const int32_t kind = item.GetKind();
    if (!m_material && (kind == CItem::kWeapon || kind == CItem::kArmor)) return false;
    // Outside the contract: an item needs a record of its own table.
    if (!m_prototype) return false;
    const int32_t index = TableIndex(kind, m_prototype);
    if (index < 0) return false;

    const CItemPrototype& prototype = *m_prototype;
    const CItemMaterial* material = m_material;
    switch (kind) {
    case CItem::kWeapon: {
        auto record = CopyAs<CWeaponPrototype>(prototype);
        ApplyMaterial(record, prototype, *material);
        // Scales the minimum and the spread alike, so the top of the damage range grows by the
        // same factor: 4 and 2 with factor 1.5 become 6 and 3, moving the maximum from 6 to 9.
        record.damageMin *= material->damageFactor;
        record.damageSpread *= material->damageFactor;
        item.InitFromPrototype(record);
        break;
    }
    case CItem::kArmor: {
        auto record = CopyAs<CArmorPrototype>(prototype);
        ApplyMaterial(record, prototype, *material);
        ApplyMaterial(record.primary, *material);
        ApplyMaterial(record.secondary, *material);
        item.InitFromPrototype(record);
        break;
    }
    case CItem::kQuick:
    case CItem::kSpell: {
        auto record = CopyAs<CQuickItemPrototype>(prototype);
        if (material) ApplyMaterial(record, prototype, *material);
        item.InitFromPrototype(record);
        break;
    }
    case CItem::kQuest: {
        auto record = CopyAs<CQuestItemPrototype>(prototype);
        if (material) ApplyMaterial(record, prototype, *material);
        item.InitFromPrototype(record);
        break;
    }
    case CItem::kLoot: {
        auto record = CopyAs<CLootPrototype>(prototype);
        if (material) {
            ApplyMaterial(record, prototype, *material);
            // Material loot takes its index from the chosen material, so one loot prototype can
            // stand for different materials. This must precede InitFromPrototype, which receives
            // the record.
            if (record.category == CLootPrototype::kMaterial) record.taughtIndex = material->number;
        }
        item.InitFromPrototype(record);
        break;
    }
    default:
        return false;
    }

    const auto* quick = dynamic_cast<const CQuickItemPrototype*>(m_prototype);
    if (kind == CItem::kQuick && quick && quick->quickType == CQuickItemPrototype::kWand) {
        // A wand's spell comes with its record; its price is not added.
        CManagerOwner* owner = GetManagerOwner(m_manager);
        CSpellManager* spells = owner ? owner->GetSpellManager() : nullptr;
        // Replaces a spell given through SetSpell; without a spell manager the wand is left with a
        // null spell.
        m_spell.Assign(spells ? spells->CreateSpellFromText(quick->spellText) : nullptr);
        item.SetSpellKeepPrice(m_spell.Get());
    } else if (m_spell.Get()) {
        // Adjusts the item's price for the spell, hence it follows InitFromPrototype.
        item.SetSpell(m_spell.Get());
    }

    // Table index 3 with material number 5 gives 0x00030005, or 196613. Without a material the low
    // half is 0, the same as for material number 0. The mask keeps a larger number from spilling
    // into the index.
    uint32_t id = static_cast<uint32_t>(index) << 16;
    if (material) id |= static_cast<uint32_t>(material->number) & 0xFFFF;
    // Lookups that go through the id, such as GetPrototypeRecord, reach this prototype from here
    // on, not during InitFromPrototype.
    item.SetId(id);
    item.count = count;
    return true;
}

// After success the prototype and material pointers stay set until the next begin, cancel or
// clear, so GetPrototype and GetMaterial still answer.
CItem* CItemConstructor::EndCreateItem() {
    CItem* item = m_item;
    if (!item) return nullptr;
    if (!Build(*item)) {
        ReleaseItem();
        return nullptr;
    }
    // The item keeps the count its manager gave it; the caller takes its own.
    DropCount(item);
    m_item = nullptr;
    m_spell.Release();
    count = 0;
    return item;
}
