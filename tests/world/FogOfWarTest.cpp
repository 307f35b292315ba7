// The fog of war of the client world: half-unit cells open when their centres lie within
// a hero's sight, wherever the hero walks, and only heroes open them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "WorldFixture.h"
#include "core/RefCounting.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "units/PackedUnitStats.h"
#include "world/BaseWorld.h"
#include "world/FogOfWar.h"
#include "world/WorldClient.h"

namespace {

TEST(FogOfWarTest, ACellOpensWhenItsCentreLiesWithinTheRadius) {
    struct SCase {
        const char* what;
        float x, y, radius;
        float askX, askY;
        bool open;
    };
    // Cell centres lie at odd quarters: the cell of (2.1, 3.1) has its centre at (2.25, 3.25).
    const SCase cases[] = {
        {"a small radius at a cell's centre", 2.25f, 3.25f, 0.1f, 2.1f, 3.4f, true},
        {"a centre just within", 2.25f, 3.25f, 2.0f, 4.1f, 3.4f, true},
        {"a centre just beyond", 2.25f, 3.25f, 1.9f, 4.1f, 3.4f, false},
        {"beyond along a diagonal", 0.25f, 0.25f, 2.0f, 1.8f, 1.8f, false},
        {"within along a diagonal", 0.25f, 0.25f, 2.2f, 1.8f, 1.8f, true},
        // Left of and below the origin, across the edges of the storage blocks.
        {"below the origin", -40.0f, -40.0f, 10.0f, -31.2f, -40.1f, true},
        {"across a block edge", 31.9f, 31.9f, 1.0f, 32.3f, 32.3f, true},
        {"never there", 10, 10, 3.0f, 100, 100, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CFogOfWar fog;
        fog.Reveal(c.x, c.y, c.radius);
        EXPECT_EQ(fog.IsRevealed(c.askX, c.askY), c.open);
    }
}

TEST(FogOfWarTest, AFullCircleOpensAboutItsAreaAndNothingForNoRadiusOrAWildPlace) {
    CFogOfWar fog;
    fog.Reveal(-3.0f, 5.0f, 0);
    fog.Reveal(3.0e9f, 5.0f, 20.0f);
    fog.Reveal(-3.0f, std::nanf(""), 20.0f);
    EXPECT_EQ(fog.CountRevealed(), 0u) << "no radius, or no place a cell can hold";
    fog.Reveal(-3.0f, 5.0f, 20.0f);
    // pi r^2 in quarter-unit cells, give or take the rim.
    const double area = 3.14159265 * 20.0 * 20.0 / 0.25;
    EXPECT_NEAR(static_cast<double>(fog.CountRevealed()), area, area * 0.02);
    const size_t once = fog.CountRevealed();
    fog.Reveal(-3.0f, 5.0f, 20.0f);
    EXPECT_EQ(fog.CountRevealed(), once) << "a cell opens once";
    fog.Clear();
    EXPECT_FALSE(fog.IsRevealed(-3.0f, 5.0f));
}

class HeroFogTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
    }
    void TearDown() override {
        held.clear();
        world.Destroy();
        CWorldFixture::TearDown();
    }
    // A unit that sees 6 units by day and by night alike.
    CUnit* AddUnit(int32_t key, const CVector& at) {
        auto* unit = AsUnit(world.GetMapObjectManager()->NewInstant(CMapObjectManager::kHuman, key));
        EXPECT_NE(unit, nullptr);
        if (!unit) return nullptr;
        held.emplace_back(unit);
        unit->GetPackedStats().SetByte(CPackedUnitStats::kPerception, 6);
        unit->GetPackedStats().SetByte(CPackedUnitStats::kPerception + 1, 100);
        unit->SetPosition(at);
        world.AddObject(unit);
        return unit;
    }

    CWorldClient world;
    std::vector<CObjectRef> held;
};

TEST_F(HeroFogTest, AHerosWalkOpensTheCellsItSeesAndAGuardOpensNone) {
    const int32_t heroKey = 1500000123;
    ASSERT_TRUE(IsNameObjectKey(heroKey));
    CUnit* hero = AddUnit(heroKey, {40, 40, 0});
    CUnit* guard = AddUnit(77, {200, 200, 0});
    ASSERT_TRUE(hero && guard);

    // The guard's frames open nothing.
    for (int frame = 0; frame < 3; ++frame) guard->Advance(static_cast<float>(frame));
    EXPECT_EQ(world.GetFogOfWar().CountRevealed(), 0u);

    // The hero walks east from (40, 40) to (60, 40), a frame every half unit.
    float t = 0;
    for (float x = 40; x <= 60; x += 0.5f) {
        hero->SetPosition({x, 40, 0});
        hero->Advance(t += 1);
    }
    const CFogOfWar& fog = world.GetFogOfWar();
    struct SCase {
        float x, y;
        bool open;
    };
    const SCase cases[] = {
        {40, 40, true},     {50, 45.5f, true},  {60, 34.5f, true}, {65.5f, 40, true},
        {50, 46.6f, false}, {33.6f, 40, false}, {67, 40, false},   {200, 200, false},
    };
    for (const SCase& c : cases) EXPECT_EQ(fog.IsRevealed(c.x, c.y), c.open) << c.x << " " << c.y;
}

} // namespace
