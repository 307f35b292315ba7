/*
 * Checks how walkable part boxes become deck records and how heights are read back from them. The
 * first tests feed boxes straight to a bridge manager with a key, a position and a rotation, then
 * query points on, beside and beyond the deck. The last one goes through a client world with a
 * terrain zone loaded, where adding, updating and removing a building must keep the deck records
 * in step with it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "WorldFixture.h"
#include "objects/MapObject.h"
#include "support/TerrainWriter.h"
#include "world/BridgeManager.h"
#include "world/WorldClient.h"

namespace {

// A 10 × 10 deck one unit thick whose top lies at z = 1 above the object.
CPartBox Deck() {
    CPartBox part;
    part.flags = CPartBox::kWalkableDeck;
    // Wider than the box's corner distance of about 7.07, so the circle test cuts nothing off
    // unless a test shrinks it.
    part.radius = 20;
    part.boxMin = {-5, -5, 0};
    part.boxMax = {5, 5, 1};
    return part;
}

float Degrees(float d) {
    return d * 3.14159265f / 180.0f;
}

TEST(CBridgeManagerTest, TiltDecidesWhetherATopIsADeck) {
    struct Case {
        float degrees;
        size_t decks;
    };
    // The limit lies between 30 and 40 degrees. One record at 30 also shows that the box's sides,
    // tilted partly upwards by then, don't count as decks.
    for (const Case& c : {Case{0, 1}, Case{30, 1}, Case{40, 0}}) {
        CBridgeManager bridges;
        bridges.Create();
        const CQuaternion tilt = CQuaternion::AxisAngle({1, 0, 0}, Degrees(c.degrees));
        bridges.AddPartDecks(7, Deck(), {50, 50, 0}, tilt);
        EXPECT_EQ(bridges.GetRecords().size(), c.decks) << c.degrees;
        const float height = bridges.GetSurfaceHeight({50, 50, 0}, -100);
        if (c.decks) {
            // The tilted top plane passes over the centre at height 1 / cos(tilt).
            EXPECT_NEAR(height, 1.0f / std::cos(Degrees(c.degrees)), 1e-3) << c.degrees;
            EXPECT_NEAR(bridges.GetRecords().front().normal.z, std::cos(Degrees(c.degrees)), 1e-4);
        } else {
            // With no deck recorded, the caller's fallback height comes back unchanged.
            EXPECT_EQ(height, -100);
        }
    }
}

TEST(CBridgeManagerTest, EdgeMarginOfHalfAUnit) {
    CBridgeManager bridges;
    bridges.AddPartDecks(1, Deck(), {0, 0, 10}, {});
    struct Case {
        float x;
        bool onDeck;
        bool over;
    };
    // The box ends at x = 5. The height query still finds the deck at 5.4 but not at 5.6, while
    // IsOverDeck accepts 5.05 and already refuses 5.4, so its margin is the narrower one.
    for (const Case& c : {Case{4.9f, true, true}, Case{5.05f, true, true}, Case{5.4f, true, false},
                          Case{5.6f, false, false}}) {
        EXPECT_EQ(bridges.GetSurfaceHeight({c.x, 0, 0}, 0) == 11.0f, c.onDeck) << c.x;
        EXPECT_EQ(bridges.IsOverDeck(c.x, 0), c.over) << c.x;
    }
}

TEST(CBridgeManagerTest, HighestDeckWinsAndGivesItsNormal) {
    CBridgeManager bridges;
    bridges.AddPartDecks(1, Deck(), {0, 0, 2}, {});
    bridges.AddPartDecks(2, Deck(), {0, 0, 6}, {});
    EXPECT_EQ(bridges.GetSurfaceHeight({0, 0, -50}, 0), 7.0f);
    // The second argument is a lower bound: 9 beats the higher deck's top at 6 + 1 = 7.
    EXPECT_EQ(bridges.GetSurfaceHeight({0, 0, 0}, 9), 9.0f);
    float height = 0;
    CVector normal;
    bridges.GetDeckUnder(1, 1, height, normal);
    EXPECT_EQ(height, 7.0f);
    EXPECT_NEAR(normal.z, 1.0f, 1e-6);
    // A miss overwrites both outputs, here the 7 left by the previous call, with height 0 and an
    // upright normal.
    bridges.GetDeckUnder(30, 30, height, normal);
    EXPECT_EQ(height, 0.0f);
    EXPECT_EQ(normal, (CVector{0, 0, 1}));
    bridges.RemoveDecks(2);
    EXPECT_EQ(bridges.GetSurfaceHeight({0, 0, 0}, 0), 3.0f);
    EXPECT_EQ(bridges.GetRecords().size(), 1u);
}

TEST(CBridgeManagerTest, PreTestCircleLimitsTheDeck) {
    CBridgeManager bridges;
    CPartBox part = Deck();
    part.radius = 2;
    bridges.AddPartDecks(1, part, {0, 0, 0}, {});
    EXPECT_EQ(bridges.GetSurfaceHeight({1, 1, 0}, 0), 1.0f);
    // Inside the box, which reaches x = 5, but outside the circle of radius 2; (1, 1) is only
    // about 1.41 away.
    EXPECT_EQ(bridges.GetSurfaceHeight({4, 0, 0}, 0), 0.0f);
}

using CClientBridgesTest = CWorldFixture;

TEST_F(CClientBridgesTest, RegisteredBuildingsGiveGroundHeightUnderTheirDecks) {
    CWorldClient world;
    world.Create();
    CTerrainMapWriter map;
    map.layerCount = 0;
    map.columns = map.rows = 2;
    map.heightScale = 65535;
    const std::string path = (m_dir / "flat.mpr").string();
    MakeTerrainZone("flat", map, [](int, int) { return CTerrainSectorWriter().Heights(0, 3); }).WriteTo(path);
    ASSERT_EQ(world.LoadTerrain(path, "", false), 1);
    auto* bridge =
        static_cast<CMapObject*>(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kBuilding, 40));
    bridge->SetPosition({20, 20, 11});
    bridge->GetPartBounds().push_back(Deck());
    CPartBox wall = Deck();
    // Without the deck flag the same box adds no record, hence the single one expected below.
    wall.flags = 0;
    bridge->GetPartBounds().push_back(wall);
    world.AddObject(bridge);
    EXPECT_EQ(world.GetBridges().GetRecords().size(), 1u);
    // A unit standing at z = 2 under the deck still gets the deck height.
    EXPECT_EQ(world.GetGroundHeightWithBridges(20, 20), 12.0f);
    // The deck spans 15 to 25 on both axes, so this point gets the bare terrain.
    EXPECT_EQ(world.GetGroundHeightWithBridges(40, 40), 3.0f);

    bridge->SetPosition({20, 20, 21});
    // Called after the move, so the deck's top follows the building to 21 + 1 = 22.
    world.UpdateBridges(bridge);
    EXPECT_EQ(world.GetGroundHeightWithBridges(20, 20), 22.0f);
    world.RemoveObject(40);
    EXPECT_TRUE(world.GetBridges().GetRecords().empty());
    EXPECT_EQ(world.GetGroundHeightWithBridges(20, 20), 3.0f);
}

} // namespace
