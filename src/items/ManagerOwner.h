#pragma once

#include "core/BaseObject.h"

class CItemConstructor;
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
};

// The manager owner behind a manager, or null when its owner offers none.
inline CManagerOwner* GetManagerOwner(const CBaseManager* manager) {
    return manager ? dynamic_cast<CManagerOwner*>(manager->GetOwner()) : nullptr;
}
