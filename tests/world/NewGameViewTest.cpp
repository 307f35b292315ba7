// A new game started as the main menu starts it, on the sample data set: what the
// camera first shows the player.
#include <gtest/gtest.h>

#include <cmath>

#include "core/VariableTable.h"
#include "game/GameFlow.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "support/SampleGameWindow.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// The starting hero stands on dry ground at the start zone's entrance, has its
// model, and the camera looks at it: it is drawn, inside the window, and the camera's
// target is where it stands.
TEST(NewGameViewTest, TheCameraOpensOnTheStartingHeroStandingOnGround) {
    CSampleGameWindow game(false);
    if (game.ToolMissing()) GTEST_SKIP() << game.Error();
    ASSERT_EQ(game.Error(), "");
    ASSERT_TRUE(game.StartNewGame()) << "the battle screen was not set";
    EXPECT_EQ(GetWorldServer().GetZoneName(), "gz1g");
    EXPECT_EQ(GetWorldServer().GetWorldMode(), CGameFlow::kModeGameZone);
    for (int frame = 0; frame < 30; ++frame) game.Frame();

    CWorldClient& client = GetWorldClient();
    const CUnit* hero = client.GetUnit(NameToObjectId("Hero"));
    ASSERT_NE(hero, nullptr) << "the starting hero is not in the client world";
    ASSERT_NE(hero->GetPrototype(), nullptr) << "the hero's unit type is not in the units database";
    EXPECT_EQ(hero->GetModelName(), "hero");
    EXPECT_FALSE(hero->GetFigures().empty()) << "the hero has no figures to draw";

    const CVector at = hero->GetPosition();
    const float ground = client.GetGroundHeight(at.x, at.y);
    EXPECT_EQ(client.GetSurfaceHeight(at.x, at.y), ground)
        << "water covers the hero at " << at.x << ", " << at.y;
    EXPECT_NEAR(at.z, ground, 0.5f);

    const CVector& target = GetCamera().GetTarget();
    EXPECT_LT(std::hypot(target.x - at.x, target.y - at.y), 1.0f)
        << "the camera looks at " << target.x << ", " << target.y << ", the hero stands at " << at.x << ", "
        << at.y;
    EXPECT_TRUE(hero->GetFlags() & ObjectFlag::kDrawn) << "the hero was not drawn";
    const platform::SRect& rect = hero->GetScreenRect();
    const int32_t x = (rect.left + rect.right) / 2, y = (rect.top + rect.bottom) / 2;
    EXPECT_GT(rect.Width(), 0);
    EXPECT_GT(rect.Height(), 0);
    // Well inside the window, clear of the side panels.
    EXPECT_TRUE(x > 200 && x < 600 && y > 150 && y < 450) << "the hero shows at " << x << ", " << y;
}

} // namespace
