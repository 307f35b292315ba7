#include "items/ItemManager.h"

int CItem::Create() {
    m_id = 0;
    m_spellIndex = -1;
    return 1;
}

CBaseObject* CItemManager::CreateInstant(int32_t /*creationKey*/) {
    return new CItem;
}

CItem* CItemManager::CreateItemByIndex(int32_t kind, uint16_t prototype, uint16_t material, int32_t spell) {
    auto* item = static_cast<CItem*>(NewInstant(kind));
    if (!item) return nullptr;
    item->SetId(static_cast<uint32_t>(prototype) << 16 | material);
    item->SetSpellIndex(spell);
    return item;
}
