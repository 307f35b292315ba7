#pragma once

#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellManager.h"

// An owner of one item manager, one spell manager and their constructors, as a
// party has them, without a world.
class CTestManagerOwner : public CManagerOwner {
public:
    CTestManagerOwner() {
        spellConstructor.AddRef();
        spellConstructor.Create();
        itemConstructor.AddRef();
        itemConstructor.Create();
        spells.AddRef();
        spells.CreateForWorld(this);
        items.AddRef();
        items.CreateForWorld(this);
    }
    ~CTestManagerOwner() override {
        items.DestroyAll();
        spells.DestroyAll();
    }

    CBaseWorld* GetWorld() override { return nullptr; }
    CItemConstructor* GetItemConstructor() override { return &itemConstructor; }
    CSpellConstructor* GetSpellConstructor() override { return &spellConstructor; }
    CItemManager* GetItemManager() override { return &items; }
    CSpellManager* GetSpellManager() override { return &spells; }

    // The managers outlive the constructors, which hold counts on them.
    CSpellManager spells;
    CItemManager items;
    CSpellConstructor spellConstructor;
    CItemConstructor itemConstructor;
};
