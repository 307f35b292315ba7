#include "items/ItemManager.h"

#include "items/ItemDatabase.h"
#include "items/SpellManager.h"

namespace {

template <class Table> int FillNames(const Table& table, CStringArray& names) {
    const auto& records = table.Records();
    names.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) names[i] = records[i].name;
    return static_cast<int>(records.size());
}

} // namespace

CBaseObject* CItemManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case CItem::kWeapon:
        return new CItemWeapon;
    case CItem::kArmor:
        return new CItemArmor;
    case CItem::kQuick:
        return new CItemQuick;
    case CItem::kLoot:
        return new CItemLoot;
    case CItem::kSpell:
        return new CItemSpell;
    case CItem::kQuest:
        return new CItemQuest;
    default:
        return nullptr;
    }
}

CItem* CItemManager::CreateItemByIndex(int32_t kind, uint16_t prototype, uint16_t material, int32_t key) {
    if (prototype == 0xFFFF) prototype = 0;
    const CItemDatabase& database = GetItemDatabase();
    const CItemPrototype* record = nullptr;
    switch (kind) {
    case CItem::kWeapon:
        record = database.GetWeapon(prototype);
        break;
    case CItem::kArmor:
        record = database.GetArmor(prototype);
        break;
    case CItem::kQuick:
    case CItem::kSpell:
        record = database.GetQuickItem(prototype);
        break;
    case CItem::kLoot:
        record = database.GetLoot(prototype);
        break;
    case CItem::kQuest:
        record = database.GetQuestItem(prototype);
        break;
    default:
        return nullptr;
    }
    const bool needsMaterial = kind == CItem::kWeapon || kind == CItem::kArmor;
    if (needsMaterial && !database.GetMaterial(material)) return nullptr;
    auto* item = dynamic_cast<CItem*>(NewInstant(kind, key));
    if (!item) return nullptr;
    if (record) item->InitFromPrototype(*record);
    item->SetId(static_cast<uint32_t>(prototype) << 16 | (needsMaterial ? material : 0u));
    return item;
}

CItem* CItemManager::CreateSpellContainer(std::string_view spellText, CSpellManager* spellManager) {
    CSpell* spell = spellManager ? spellManager->CreateSpellFromText(spellText) : nullptr;
    if (!spell) return nullptr;
    const CItemDatabase& database = GetItemDatabase();
    const int32_t index = database.QuickItems().IndexOf(database.FindQuickItemPrototype("spell container"));
    CItem* item = CreateItemByIndex(CItem::kSpell, static_cast<uint16_t>(index < 0 ? 0 : index), 0, -1);
    if (item) item->SetSpell(spell);
    return item;
}

int CItemManager::GetMaterialNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Materials(), names);
}

int CItemManager::GetWeaponNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Weapons(), names);
}

int CItemManager::GetArmorNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().Armor(), names);
}

int CItemManager::GetQuickItemNames(CStringArray& names) const {
    return FillNames(GetItemDatabase().QuickItems(), names);
}
