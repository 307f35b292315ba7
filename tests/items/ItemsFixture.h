#pragma once

#include <gtest/gtest.h>

#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "support/SampleDatabases.h"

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

// The process-wide databases filled with the sample records for one test.
class CSampleDatabases : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
    }
    void TearDown() override {
        GetSpellDatabase().Clear();
        GetItemDatabase().Clear();
    }
};
