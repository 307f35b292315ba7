/*
 * Fills the process's spell, item and unit databases before each test and clears them after it,
 * with an object manager set up on a test owner in between. Units come from that manager and items
 * from the owner's store, and both go into one list of references that TearDown empties.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "core/RefCounting.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/SpellDatabase.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "support/TestUnitPart.h"
#include "support/UnitDatabases.h"
#include "units/UnitDatabase.h"

// Units and items made from the sample spell, item and unit databases, outside any
// world; everything made is held until the test ends.
class CSampleUnitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FillSampleSpells(GetSpellDatabase());
        FillSampleItems(GetItemDatabase());
        FillSampleUnits(GetUnitDatabase());
        // These two are plain members of the fixture, which takes a reference of its own on each.
        m_part.AddRef();
        m_objects.AddRef();
        m_objects.CreateForWorld(&m_owner);
    }
    void TearDown() override {
        // The references go first, while the manager and the databases behind the objects are
        // still filled.
        m_held.clear();
        m_objects.Destroy();
        GetUnitDatabase().Clear();
        GetItemDatabase().Clear();
        GetSpellDatabase().Clear();
    }

    CUnit* MakeUnit(int32_t kind = CMapObjectManager::kHuman) {
        auto* unit = static_cast<CUnit*>(m_objects.NewInstant(kind));
        m_held.emplace_back(unit);
        return unit;
    }
    CItem* MakeItem(const char* name, float durability = 10.0f) {
        CItem* item = m_owner.items.CreateItemByName(name);
        EXPECT_NE(item, nullptr) << name;
        m_held.emplace_back(item);
        // EXPECT_NE records a failure but does not stop the test, so a null item still gets here
        // and is returned.
        if (item) item->durability = durability;
        return item;
    }

    CTestUnitPart m_part;
    CTestManagerOwner m_owner;
    CMapObjectManager m_objects;
    std::vector<CObjectRef> m_held;
};
