/*
 * Checks how map objects take timed effects, save and load, apply prototypes and split their state
 * between server and client parts. A fixture builds a fresh object manager around each test, and
 * objects are made from it by kind. Effects feed the morph, the server part feeds the packed
 * parameter block, and the replication mask records what has to be sent. Order matters in places:
 * the server part is created before it is filled, and the mask is reset before a check that
 * nothing was marked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/Stream.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectParts.h"
#include "support/UnitDatabases.h"
#include "units/DamageModel.h"
#include "units/UnitDatabase.h"

namespace {

// Scale and radius are fixed; two calls with equal arguments give identical effects, which the
// duplicate check in the query test relies on.
CTimedEffect Effect(uint8_t code, float value = 1, int32_t ticks = 10) {
    CTimedEffect effect;
    effect.code = code;
    effect.scale = 16;
    effect.duration = ticks;
    effect.power = value;
    effect.radius = 3;
    return effect;
}

// The manager is destroyed after each test, so pointers from Make must not be kept beyond it. The
// cast there is unchecked: the kind has to be one whose class derives from CMapObject.
class MapObjectTest : public ::testing::Test {
protected:
    void SetUp() override { m_objects.Create(); }
    void TearDown() override { m_objects.Destroy(); }
    CMapObject* Make(int32_t kind) { return static_cast<CMapObject*>(m_objects.NewInstant(kind)); }

    CMapObjectManager m_objects;
};

// Results are the defaults plus all active effects, in steps of 0.4. On a tree, 37 and 29 together
// turn 0.1 into 0.9. The kind decides which values move under 29: the first for a human, the first
// and third for a monster. Code 30 alone takes 0.2 to 0 and 0.6 to 0.2 but leaves the middle
// value, while 38 lowers all three.
TEST_F(MapObjectTest, SizeEffectsReshapeTheMorphFromTheDefault) {
    struct SCase {
        const char* what;
        int32_t kind;
        std::vector<uint8_t> codes;
        float defaults[3];
        float expected[3];
    } cases[] = {
        {"growth and enlarge", CMapObjectManager::kTree, {37, 29}, {0.1f, 0.2f, 0.3f}, {0.9f, 1.0f, 1.1f}},
        {"enlarge and shrink cancel",
         CMapObjectManager::kTree,
         {29, 30},
         {0.1f, 0.2f, 0.3f},
         {0.1f, 0.2f, 0.3f}},
        {"a human grows by the first value only", CMapObjectManager::kHuman, {29}, {0, 0, 0}, {0.4f, 0, 0}},
        {"a monster grows by the first and third",
         CMapObjectManager::kMonster,
         {29},
         {0, 0, 0},
         {0.4f, 0, 0.4f}},
        {"shrinking below zero stops at zero",
         CMapObjectManager::kTree,
         {30},
         {0.2f, 0.5f, 0.6f},
         {0, 0.5f, 0.2f}},
        {"growth and shrink", CMapObjectManager::kTree, {38, 29}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
        {"shrink alone", CMapObjectManager::kTree, {38}, {0.5f, 0.1f, 0.5f}, {0.1f, 0, 0.1f}},
    };
    for (const SCase& c : cases) {
        CMapObject* object = Make(c.kind);
        // The defaults are written before an effect is added, because AddTimedEffect computes the
        // morph from them at once.
        std::copy(std::begin(c.defaults), std::end(c.defaults), object->m_defaultMorph);
        for (uint8_t code : c.codes) object->AddTimedEffect(Effect(code));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(object->m_morph[i], c.expected[i], 1e-6f) << c.what << " " << i;
        EXPECT_TRUE(object->GetReplication().GetDirtyMask() & (1u << CMapObject::kMorphBlock)) << c.what;
        EXPECT_EQ(object->GetTimedEffects().size(), c.codes.size()) << c.what;
    }
}

TEST_F(MapObjectTest, TimedEffectQueriesAndTheQuestMark) {
    CMapObject* object = Make(CMapObjectManager::kTree);
    object->AddTimedEffect(Effect(12, -2));
    object->AddTimedEffect(Effect(12, -0.5f));
    object->AddTimedEffect(Effect(5, 3));
    object->AddTimedEffect(Effect(5, 3));
    EXPECT_EQ(object->GetTimedEffectValue(12), 0.0f); // negatives never beat the start
    // Two effects of power 3 give 3 and not 6: the query takes the largest value instead of a sum.
    EXPECT_EQ(object->GetTimedEffectValue(5), 3.0f);
    EXPECT_EQ(object->GetTimedEffects().size(), 4u); // identical effects stay two entries
    EXPECT_TRUE(object->HasTimedEffect(5));
    EXPECT_FALSE(object->HasTimedEffect(6));
    object->ClearTimedEffects();
    EXPECT_FALSE(object->HasTimedEffect(5));

    CMapObjectServer& part = object->CreateMapObjectPart();
    for (auto [value, state] :
         {std::pair{0.0f, 0}, std::pair{1.0f, 1}, std::pair{0.5f, 2}, std::pair{2.0f, 2}}) {
        // Exactly 0 and exactly 1 have states of their own, and the other values tried give 2.
        // Truncating to an integer would wrongly put 0.5 at state 0.
        object->SetQuestMark(value);
        EXPECT_EQ(part.GetQuestMarkState(), state) << value;
    }
}

TEST_F(MapObjectTest, SavedFormRoundTripsAndOldSavesKeepTheDefaultMorphZero) {
    CMapObject* saved = Make(CMapObjectManager::kBuilding);
    saved->SetPosition({1, 2, 3});
    saved->SetOrientation({0.5f, 0.5f, 0.5f, 0.5f});
    saved->SetModelName("house3");
    saved->m_morph[0] = 0.25f;
    saved->m_defaultMorph[2] = 0.75f;
    saved->SetScriptName("Mill");
    saved->SetAnimationSpeed(1.5f);
    // A duration of 70000 does not fit 16 bits; a field stored too narrowly would come back as
    // 4464.
    CTimedEffect effect = Effect(29, 2.5f, 70000);
    effect.origin = 1;
    saved->AddTimedEffect(effect);
    saved->SetFlags(saved->GetFlags() | CMapObject::kFlagTransparent);

    for (int32_t version : {79, 78}) {
        CMemoryStream stream;
        // The version is set before Save and stays on the stream for Load, so both directions work
        // from the same number.
        stream.SetVersion(version);
        saved->Save(stream);
        stream.Seek(0);
        CMapObject* loaded = Make(CMapObjectManager::kBuilding);
        loaded->Load(stream);
        EXPECT_TRUE(stream.IsOk()) << version;
        EXPECT_EQ(loaded->GetPosition().y, 2.0f);
        EXPECT_EQ(loaded->m_localOrientation.w, 0.5f);
        EXPECT_EQ(loaded->GetModelName(), "house3");
        EXPECT_EQ(loaded->GetScriptName(), "Mill");
        EXPECT_EQ(loaded->GetAnimationSpeed(), 1.5f);
        EXPECT_EQ(loaded->GetFlags(), saved->GetFlags());
        // Compared with the saved object instead of 0.25, since effect 29, added after that
        // assignment, can recompute the morph.
        EXPECT_EQ(loaded->m_morph[0], saved->m_morph[0]);
        ASSERT_EQ(loaded->GetTimedEffects().size(), 1u);
        const CTimedEffect& back = loaded->GetTimedEffects()[0];
        EXPECT_EQ(back.duration, 70000);
        EXPECT_EQ(back.power, 2.5f);
        EXPECT_EQ(back.origin, 0); // the end flag is not saved
        // Load writes fields only: nothing is marked for the clients.
        EXPECT_EQ(loaded->GetReplication().GetDirtyMask(), 0u);
        EXPECT_EQ(loaded->m_defaultMorph[2], version >= 79 ? 0.75f : 0.0f) << version;
    }
}

TEST_F(MapObjectTest, AnEffectCountPastTheRecordIsRefused) {
    CMapObject* saved = Make(CMapObjectManager::kTree);
    CMemoryStream stream;
    saved->Save(stream);
    std::vector<uint8_t> bytes(stream.Bytes().begin(), stream.Bytes().end());
    // animation speed, position, orientation, "" and morph come before the count
    const size_t countAt = 4 + 12 + 16 + 1 + 12;
    // The count is a little-endian 32-bit number, 0 in this save, and byte 45 + 3 is its highest.
    // 0xFF makes it negative when read as signed; 0x7F makes it 2130706432, positive but far
    // beyond the bytes left. Both must fail the stream and leave no effects behind.
    for (uint8_t b : {0xFF, 0x7F}) {
        bytes[countAt + 3] = b;
        CMemoryStream forged{std::span<const uint8_t>(bytes)};
        CMapObject* loaded = Make(CMapObjectManager::kTree);
        loaded->Load(forged);
        EXPECT_FALSE(forged.IsOk());
        EXPECT_TRUE(loaded->GetTimedEffects().empty());
    }
}

// Through the base class: an object that is not a unit packs the defaults of such an
// object for a name no prototype has, and keeps its block for a unit prototype's name
// (the builder needs a unit's record for that); a unit packs its prototype's values.
TEST_F(MapObjectTest, ApplyingAPrototypeByNamePacksWhatTheBuilderGivesTheObject) {
    // Prototypes are looked up in the shared unit database, so "Hero" has to be there before one
    // is applied.
    FillSampleUnits(GetUnitDatabase());
    struct SCase {
        const char* what;
        int32_t kind;
        const char* name;
        int16_t life, maxLife, mana, maxMana, resistance;
    } cases[] = {
        {"an object, no prototype's name", CMapObjectManager::kTree, "no such unit", 1000, 1000, 1000, 1000,
         100},
        {"an object, an empty name", CMapObjectManager::kLever, "", 1000, 1000, 1000, 1000, 100},
        {"an object, a unit prototype's name", CMapObjectManager::kBuilding, "Hero", 7, 8, 9, 10, 4},
        {"a unit, its prototype", CMapObjectManager::kHuman, "Hero", 150, 150, 10, 10, 0},
    };
    for (const SCase& c : cases) {
        CMapObject* object = Make(c.kind);
        CPackedObjectParams& packed = object->GetParams();
        // In the building case these start values must come back unchanged, which shows that the
        // block was kept; the tree and lever cases must replace all of them.
        packed.life = 7, packed.maxLife = 8, packed.mana = 9, packed.maxMana = 10;
        std::fill(std::begin(packed.resistances), std::end(packed.resistances), int16_t{4});
        object->ApplyPrototypeByName(c.name);
        EXPECT_EQ(packed.life, c.life) << c.what;
        EXPECT_EQ(packed.maxLife, c.maxLife) << c.what;
        EXPECT_EQ(packed.mana, c.mana) << c.what;
        EXPECT_EQ(packed.maxMana, c.maxMana) << c.what;
        for (int16_t resistance : packed.resistances) EXPECT_EQ(resistance, c.resistance) << c.what;
        EXPECT_EQ(packed.zero, 0) << c.what;
    }
}

// Only the bases in the server part go to 0: the current resistances and the block
// clients see stay, and an object without a server part (a client copy) is left alone.
TEST_F(MapObjectTest, ClearingTheResistanceBasesKeepsTheCurrentValues) {
    CMapObject* object = Make(CMapObjectManager::kStone);
    ASSERT_EQ(object->GetMapObjectPart(), nullptr);
    object->GetParams().resistances[2] = 5;
    object->ClearResistanceBases();
    EXPECT_EQ(object->GetParams().resistances[2], 5);

    CMapObjectServer& part = object->CreateMapObjectPart();
    // Index 0 is the base and index 1 the current value. For kind 2 they are 12 and 22, so mixing
    // up kinds or slots would show.
    for (size_t k = 0; k < kDamageKinds; ++k)
        part.objectParams.resistances[k] = {10.0f + static_cast<float>(k), 20.0f + static_cast<float>(k)};
    part.objectParams.life = 33;
    // Refreshing packs the part's values into the block clients see. It runs before the snapshot
    // and the Reset, so that the empty mask checked later speaks for ClearResistanceBases alone.
    ASSERT_EQ(object->RefreshParameters(), 1);
    const CPackedObjectParams seen = object->GetParams();
    object->GetReplication().Reset();
    object->ClearResistanceBases();
    for (size_t k = 0; k < kDamageKinds; ++k) {
        EXPECT_EQ(part.objectParams.resistances[k][0], 0.0f) << k;
        EXPECT_EQ(part.objectParams.resistances[k][1], 20.0f + static_cast<float>(k)) << k;
        EXPECT_EQ(object->GetParams().resistances[k], seen.resistances[k]) << k;
    }
    EXPECT_EQ(part.objectParams.life, 33.0f);
    EXPECT_EQ(object->GetReplication().GetDirtyMask(), 0u) << "nothing is sent for it";
}

// Both halves answer "destroyed beyond repair" through the part's common operation: the
// server from its full-precision life, the client from the packed life it was sent.
// The bound itself (-5 x the maximum) is not yet destroyed.
TEST_F(MapObjectTest, EachHalfAnswersDestroyedBeyondRepairFromItsOwnLife) {
    // With a maximum of 10 the bound is -50, so -50 passes and -51 is destroyed; with a maximum of
    // 0, -1 is already past it. The values are whole numbers within 16 bits, so packing loses
    // nothing and both halves must agree.
    struct Case {
        float life;
        float maxLife;
        bool destroyed;
    } const cases[] = {
        {10, 10, false}, {0, 10, false}, {-50, 10, false}, {-51, 10, true}, {-1, 0, true}, {0, 0, false},
    };
    for (const Case& c : cases) {
        CMapObject* server = Make(CMapObjectManager::kStone);
        CMapObjectServer& serverPart = server->CreateMapObjectPart();
        serverPart.objectParams.life = c.life;
        serverPart.objectParams.maxLife = c.maxLife;
        const CMapObjectSpecific& serverHalf = serverPart;
        EXPECT_EQ(serverHalf.IsDestroyed(), c.destroyed) << "server, life " << c.life << " of " << c.maxLife;

        CMapObject* copy = Make(CMapObjectManager::kStone);
        auto* clientPart = new CMapObjectClientSpecific;
        ASSERT_EQ(clientPart->Create(), 1);
        clientPart->Orphan();
        copy->SetSpecificPart(clientPart);
        // The life goes into the object's packed block and not into the part, so the part has to
        // reach it through the object it is attached to.
        copy->GetParams().life = static_cast<int16_t>(c.life);
        copy->GetParams().maxLife = static_cast<int16_t>(c.maxLife);
        const CMapObjectSpecific& clientHalf = *clientPart;
        EXPECT_EQ(clientHalf.IsDestroyed(), c.destroyed) << "client, life " << c.life << " of " << c.maxLife;
    }
}

} // namespace
