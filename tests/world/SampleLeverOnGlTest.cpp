// The start zone's lever as a newcomer meets it, drawn by OpenGL: seen from where the party
// comes back to the shore, clicked, and pulled.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ai/UnitLogic.h"
#include "figures/Figure.h"
#include "objects/MapObjectKinds.h"
#include "objects/Unit.h"
#include "support/GameFlowZones.h"
#include "support/SampleGameOnGlTest.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Where the party stands when it comes back from the base: ten steps south of the lever.
constexpr CVector kBackFromTheBase{105, 47, 0};
// How far from the post's middle a newcomer's click may land.
constexpr int32_t kClickSlack = 5;

int32_t Middle(int32_t a, int32_t b) {
    return (a + b) / 2;
}

class SampleLeverOnGlTest : public CSampleGameOnGlTest {
protected:
    platform::SRect PartRect(const char* part) const {
        for (const CFigure* figure : m_lever->GetFigures())
            if (figure->GetPartName() == part) return figure->GetScreenRect();
        return {};
    }

    CLeverObject* m_lever = nullptr;
};

// From ten steps away the lever is picked wherever a click lands within a few pixels of its
// post; a click there sends the hero to pull it (after the game was paused a while, as a
// conversation pauses it), and the pulled lever stays where it stood, its handle leaning
// east where it leaned west.
TEST_F(SampleLeverOnGlTest, AClickFromTheShoreFindsTheLeverAndThePulledLeverStaysInPlace) {
    if (!Ready()) return;
    CUnit* hero = GetWorldServer().GetUnit(NameToObjectId("Hero"));
    m_lever = dynamic_cast<CLeverObject*>(GetWorldClient().GetObject(kSampleLeverKey));
    auto* leverServer = dynamic_cast<CLeverObject*>(GetWorldServer().FindObject(kSampleLeverKey));
    ASSERT_NE(hero, nullptr);
    ASSERT_NE(m_lever, nullptr);
    ASSERT_NE(leverServer, nullptr);
    hero->GetLogic().OrderMoveTo(kBackFromTheBase, false, false);
    for (int frame = 0; frame < 300 && (hero->GetPosition() - kBackFromTheBase).Length() > 0.5f; ++frame)
        game->Tick();
    ASSERT_LT((hero->GetPosition() - kBackFromTheBase).Length(), 0.5f) << "the hero did not walk there";
    game->Frame();
    Screen("lever_from_the_shore");

    const platform::SRect post = PartRect("Post");
    ASSERT_GT(post.Height(), 0) << "the post is not drawn";
    EXPECT_LT(Middle(PartRect("Handle").left, PartRect("Handle").right), Middle(post.left, post.right))
        << "the handle does not lean west";
    const int32_t middle = Middle(post.left, post.right);
    for (int32_t y = post.top; y < post.bottom; y += 4)
        for (int32_t dx : {-kClickSlack, 0, kClickSlack}) {
            const CMapObject* picked = GetWorldClient().PickObjectAt(middle + dx, y);
            EXPECT_EQ(picked, m_lever) << "a click at " << middle + dx << ", " << y << " misses the lever";
        }

    GetWorldServer().SetPaused(true);
    GetWorldClient().SetPaused(true);
    for (int frame = 0; frame < 60; ++frame) game->Tick();
    GetWorldServer().SetPaused(false);
    GetWorldClient().SetPaused(false);
    const int32_t x = middle - kClickSlack + 1, y = Middle(post.top, post.bottom);
    GetInterface3D().OnMouseMove(0, x, y);
    GetInterface3D().OnLButtonDown(1, x, y);
    GetInterface3D().OnLButtonUp(0, x, y);
    for (int frame = 0; frame < 600 && leverServer->GetState() != 1; ++frame) game->Tick();
    ASSERT_EQ(leverServer->GetState(), 1) << "the click did not send the hero to pull the lever";
    // The frames of the handle's move, each drawn.
    for (int frame = 0; frame < 12; ++frame) {
        game->Frame();
        const platform::SRect moving = m_lever->GetScreenRect();
        EXPECT_LT(moving.Width(), 3 * PartRect("Post").Width())
            << "frame " << frame << ": the lever spreads over " << moving.left << ".." << moving.right;
    }
    Screen("lever_pulled");
    const platform::SRect after = m_lever->GetScreenRect(), pulledPost = PartRect("Post"),
                          handle = PartRect("Handle");
    EXPECT_LT(after.Width(), 3 * pulledPost.Width())
        << "the pulled lever spreads over " << after.left << ".." << after.right;
    EXPECT_GT(Middle(handle.left, handle.right), Middle(pulledPost.left, pulledPost.right))
        << "the pulled handle does not lean east";
}

} // namespace
