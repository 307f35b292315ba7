/*
 * Checks how the client world orders, picks and selects objects, along with its light, fog and
 * effect id calculations, without drawing a frame. The fixture creates objects through the world's
 * own manager and gives each a test part, whose values feed the sort orders and whose counters
 * show what selection did. Pick records are written by hand into the list that picking searches,
 * so a test controls both the rectangles and the heights that decide which object is nearer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "TestDrawPart.h"
#include "WorldFixture.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "world/DrawOrder.h"
#include "world/WorldClient.h"

namespace {

class CClientDrawingTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        m_world.Create();
        // Without a renderer picking sorts by the identity view: depth is the height.
        ASSERT_EQ(GetVisualizator()->GetTransformLibrary(), nullptr);
    }
    // The object is not passed to AddObject: the orders and picks tested here find it by its key
    // through the object manager.
    CMapObject* Make(int32_t creationKey, int32_t key, CVector position) {
        auto* object = static_cast<CMapObject*>(m_world.GetMapObjectManager()->NewInstant(creationKey, key));
        object->SetPosition(position);
        // The fixture keeps the parts; the objects only hold references to them.
        CTestDrawPart* part = m_parts.emplace_back(std::make_unique<CTestDrawPart>()).get();
        part->AddRef();
        object->SetSpecificPart(part);
        return object;
    }
    // The cast is unchecked, so this is only for objects that came from Make.
    static CTestDrawPart& PartOf(CMapObject* object) {
        return *static_cast<CTestDrawPart*>(object->GetSpecificPart());
    }

    // Declared before m_world because members are destroyed in reverse order: the parts must still
    // exist while the world goes.
    std::vector<std::unique_ptr<CTestDrawPart>> m_parts;
    CWorldClient m_world;
};

TEST_F(CClientDrawingTest, PickOrderPutsTheNearerFirstAndNotANumberLast) {
    CMapObject* near = Make(CMapObjectManager::kHuman, 11, {5, 5, 1});
    CMapObject* far = Make(CMapObjectManager::kHuman, 12, {5, 5, 9});
    CMapObject* twin = Make(CMapObjectManager::kHuman, 13, {7, 2, 1});
    CMapObject* lost = Make(CMapObjectManager::kHuman, 14, {5, 5, std::numeric_limits<float>::quiet_NaN()});
    ASSERT_TRUE(near && far && twin && lost);
    const CMatrix4 view;
    const CPickOrder before(view, *m_world.GetMapObjectManager());
    // Key 99 belongs to no object, and key 14 has an object whose height is not a number.
    const CPickRecord a{80, 11, {}}, b{80, 12, {}}, c{80, 13, {}}, nan{80, 14, {}}, gone{80, 99, {}};
    EXPECT_TRUE(before(a, b));
    EXPECT_FALSE(before(b, a));
    // Same depth, same group: neither first.
    EXPECT_FALSE(before(a, c));
    EXPECT_FALSE(before(c, a));
    EXPECT_TRUE(before(b, nan));
    EXPECT_FALSE(before(nan, b));
    EXPECT_FALSE(before(nan, nan));
    EXPECT_FALSE(before(a, gone));
    EXPECT_FALSE(before(gone, a));

    // The comparison ranks key 99 neither before nor after key 11, so its last place is a promise
    // of the sort, not of the comparison.
    std::vector<CPickRecord> records{gone, nan, b, a};
    SortPickRecords(records, view, *m_world.GetMapObjectManager());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].key, 11);
    EXPECT_EQ(records[1].key, 12);
    EXPECT_EQ(records[2].key, 14);
    EXPECT_EQ(records[3].key, 99);
}

TEST_F(CClientDrawingTest, RelightAndBucketOrders) {
    CMapObject* a = Make(CMapObjectManager::kTree, 21, {1, 1, 5});
    CMapObject* b = Make(CMapObjectManager::kTree, 22, {1, 1, 2});
    PartOf(a).stamp = 500;
    PartOf(b).stamp = 900;
    // The later stamp goes first: 900 before 500.
    EXPECT_TRUE(RelightComesBefore(b, a));
    EXPECT_FALSE(RelightComesBefore(a, b));

    // In the first case record 1 beats record 2 although its texture set, 9, is the higher. In the
    // last case both tie, so b at height 2 precedes a at height 5.
    struct SCase {
        uint32_t recordA, texturesA, recordB, texturesB;
        bool aFirst, bFirst;
    };
    // Draw record first, then texture set, then height (b stands lower).
    for (const SCase& test : {SCase{1, 9, 2, 0, true, false}, SCase{2, 0, 1, 9, false, true},
                              SCase{1, 3, 1, 4, true, false}, SCase{1, 4, 1, 4, false, true}}) {
        PartOf(a).record = test.recordA;
        PartOf(a).textures = test.texturesA;
        PartOf(b).record = test.recordB;
        PartOf(b).textures = test.texturesB;
        EXPECT_EQ(BucketComesBefore(a, b), test.aFirst) << test.recordA << " " << test.texturesA;
        EXPECT_EQ(BucketComesBefore(b, a), test.bFirst) << test.recordA << " " << test.texturesA;
    }
    EXPECT_FALSE(BucketComesBefore(a, nullptr));
}

TEST_F(CClientDrawingTest, LightElevationAndFogStartFollowTheHour) {
    struct SCase {
        float hour, elevation;
    };
    // Hour 8 lies halfway between 4 and 12, and its 45 halfway between 30 and 60. Midnight is
    // higher than noon.
    for (const SCase& test : {SCase{12, 60}, SCase{4, 30}, SCase{20, 30}, SCase{0, 75}, SCase{8, 45}})
        EXPECT_NEAR(CWorldClient::LightElevation(test.hour), test.elevation, 1e-4f) << test.hour;
    // Hours 4 and 20 give the middle of the two distances, (50 + 90) / 2 = 70.
    EXPECT_FLOAT_EQ(CWorldClient::FogStart(1, 50, 90), 50);
    EXPECT_FLOAT_EQ(CWorldClient::FogStart(4, 50, 90), 70);
    EXPECT_FLOAT_EQ(CWorldClient::FogStart(12, 50, 90), 90);
    EXPECT_FLOAT_EQ(CWorldClient::FogStart(20, 50, 90), 70);
    EXPECT_FLOAT_EQ(CWorldClient::FogStart(23, 50, 90), 50);
}

TEST_F(CClientDrawingTest, PickingUsesTheLeftAndTopEdgesAndSkipsRemovedObjects) {
    CMapObject* near = Make(CMapObjectManager::kHuman, 31, {5, 5, 1});
    CMapObject* far = Make(CMapObjectManager::kHuman, 32, {5, 5, 8});
    ASSERT_EQ(near->GetClassId(), CUnit::kClassId);
    std::vector<CPickRecord>& list = m_world.EditPickList();
    list = {{80, 32, {10, 10, 50, 50}}, {80, 31, {20, 20, 60, 60}}, {80, 33, {0, 0, 100, 100}}};

    EXPECT_EQ(m_world.PickObjectAt(10, 10), far);
    // x = 50 is already outside the first rectangle, and y = 15 is above the second, which starts
    // at 20.
    EXPECT_EQ(m_world.PickObjectAt(50, 15), nullptr);
    EXPECT_EQ(m_world.PickObjectAt(15, 50), nullptr);
    // Both units' rectangles hold (30, 30). The one at height 1 answers first although its record
    // comes later; PickNextUnit then continues from this pick until none is left.
    EXPECT_EQ(m_world.PickUnitAt(30, 30), near);
    EXPECT_EQ(m_world.PickNextUnit(), far);
    EXPECT_EQ(m_world.PickNextUnit(), nullptr);
    // Key 33 names no object: its record is skipped.
    EXPECT_EQ(m_world.PickObjectAt(90, 90), nullptr);
    // Only key 31 reaches this far, since the rectangle of key 32 ends at 50.
    EXPECT_EQ(m_world.PickUnit(55, 55), near);
}

TEST_F(CClientDrawingTest, SelectionKeepsOneKeyAndDeselectingAllSurvivesGoneKeys) {
    CMapObject* unit = Make(CMapObjectManager::kHuman, 41, {5, 5, 0});
    m_world.SelectObject(unit);
    // Selecting again must neither repeat the key nor raise the part's counters.
    m_world.SelectObject(unit);
    EXPECT_EQ(m_world.GetSelection(), std::vector<int32_t>{41});
    EXPECT_EQ(PartOf(unit).highlights, 1);
    EXPECT_EQ(PartOf(unit).selects, 1);
    EXPECT_TRUE(unit->GetFlags() & ObjectFlag::kSelected);

    // Key 77 names no object. A null object deselects everything, and the stale key must not stop
    // the real unit from losing its flag and highlight.
    m_world.GetSelection().push_back(77);
    m_world.DeselectObject(static_cast<CMapObject*>(nullptr));
    EXPECT_TRUE(m_world.GetSelection().empty());
    EXPECT_FALSE(unit->GetFlags() & ObjectFlag::kSelected);
    EXPECT_EQ(PartOf(unit).highlights, 0);
}

TEST_F(CClientDrawingTest, ScreenToGroundAnswersTheOriginWithoutAView) {
    const CVector point = m_world.ScreenToGround(400, 300);
    EXPECT_EQ(point.x, 0);
    EXPECT_EQ(point.y, 0);
    EXPECT_EQ(point.z, 0);
    EXPECT_EQ(m_world.ScreenToTerrain(10, 10).x, 0);
}

TEST_F(CClientDrawingTest, DrawnEffectIdsCountUpThenComeFromTheRuntimeGenerator) {
    EXPECT_EQ(m_world.AllocateDrawnEffectId(), 1);
    // Counting on from this id would give 2000000000, which is out of range, so the next id must
    // be found another way and must avoid the registered one.
    m_world.RegisterDrawnEffect(1999999999, nullptr);
    const int32_t id = m_world.AllocateDrawnEffectId();
    EXPECT_GT(id, 0);
    EXPECT_LT(id, 2000000000);
    EXPECT_NE(id, 1999999999);
    m_world.RemoveDrawnEffect(1999999999);
    // Allocating an id registers nothing: two were handed out, yet removing the one registered
    // effect leaves none.
    EXPECT_EQ(m_world.GetDrawnEffectCount(), 0u);
}

} // namespace
