#pragma once

#include "core/BaseObject.h"

class CItem;
class CItemConstructor;
class CItemRecord;
class CItemManager;
class CSpellConstructor;
class CSpellManager;

// What the owner of item and spell managers answers (a world, or a party): the
// siblings through which a manager or constructor reaches the others.
class CManagerOwner : public CWorldOwner {
public:
    virtual CItemConstructor* GetItemConstructor() = 0;
    virtual CSpellConstructor* GetSpellConstructor() = 0;
    virtual CItemManager* GetItemManager() = 0;
    virtual CSpellManager* GetSpellManager() = 0;
    // A new item of this owner's item manager of the record's kind and packed id
    // (prototype index << 16 | material), completed by the record with this owner's
    // spell manager; null when the owner cannot make it. No reference for the caller.
    [[nodiscard]] virtual CItem* CreateItemForRecord(CItemRecord& record);
    // The same for a copy of an item: the item is copied into the new one, its
    // spell into this owner's spell manager.
    [[nodiscard]] CItem* CreateItemForRecord(const CItem& item);
};

// The manager owner behind a manager, or null when its owner offers none.
inline CManagerOwner* GetManagerOwner(const CBaseManager* manager) {
    return manager ? dynamic_cast<CManagerOwner*>(manager->GetOwner()) : nullptr;
}
