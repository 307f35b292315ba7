#pragma once

#include <gtest/gtest.h>

#include "items/ItemDatabase.h"
#include "items/ItemManager.h"
#include "items/ManagerOwner.h"
#include "items/SpellDatabase.h"
#include "items/SpellManager.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"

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
