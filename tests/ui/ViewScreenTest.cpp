#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "core/Math.h"
#include "render/Camera.h"
#include "support/InterfaceHarness.h"
#include "ui/CreditsScreen.h"
#include "ui/Interface3D.h"
#include "ui/ViewScreen.h"
#include "world/WorldClient.h"

namespace {

// SetScreen builds the screen of each of these ids.
TEST(ViewScreenIdsTest, SetScreenBuildsTheViewAndCreditsScreens) {
    CInterfaceHarness ui;
    struct SCase {
        int32_t id;
        std::function<bool(CInterfaceScreen*)> built;
    };
    const SCase cases[] = {
        {7, [](CInterfaceScreen* s) { return dynamic_cast<CViewScreen*>(s) != nullptr; }},
        {8,
         [](CInterfaceScreen* s) {
             auto* credits = dynamic_cast<CCreditsScreen*>(s);
             return credits && !credits->IsFromMenu() && credits->GetMovieName() == "Crdt";
         }},
    };
    for (const SCase& c : cases) {
        ui.Manager().SetScreen(c.id);
        EXPECT_EQ(ui.Manager().GetScreenCount(), 1u) << c.id;
        EXPECT_TRUE(c.built(ui.Manager().GetTopScreen())) << c.id;
        EXPECT_EQ(ui.Manager().GetScreenId(), c.id);
    }
    ui.Manager().CloseAllScreens();
}

// The camera leaves its locked view and turns 225 degrees about x from wherever it
// looked, onto (30, 30); closing the screen locks the view again.
TEST(ViewScreenTest, CameraTurnsAboutXOntoTheTargetAndIsLockedAgainOnClose) {
    CInterfaceHarness ui;
    CCamera ownCamera;
    ui.Client().SetCamera(&ownCamera);
    CCamera* camera = ui.Client().GetCamera();
    ASSERT_NE(camera, nullptr);
    const CQuaternion turn = CQuaternion::AxisAngle({1, 0, 0}, 225.0f * kTwoPi / 360.0f);
    const CQuaternion starts[] = {
        kIdentityQuaternion,
        CQuaternion::AxisAngle({0, 0, 1}, 0.7f),
        CQuaternion::AxisAngle({0.3f, -0.5f, 0.8f}, 2.1f),
    };
    for (const CQuaternion& q : starts) {
        camera->SetFreeView(true);
        camera->m_localOrientation = q;
        ui.Manager().SetScreen(7);
        ASSERT_NE(dynamic_cast<CViewScreen*>(ui.Manager().GetTopScreen()), nullptr);
        EXPECT_EQ(camera->GetFlags() & CCamera::kFlagFreeView, 0u);
        // r × q: r applied after q, not q after r.
        const CQuaternion expected = CQuaternion::Product(turn, q);
        const CQuaternion& got = camera->GetOrientation();
        EXPECT_NEAR(got.w, expected.w, 1e-5f);
        EXPECT_NEAR(got.x, expected.x, 1e-5f);
        EXPECT_NEAR(got.y, expected.y, 1e-5f);
        EXPECT_NEAR(got.z, expected.z, 1e-5f);
        EXPECT_FLOAT_EQ(camera->GetTarget().x, 30.0f);
        EXPECT_FLOAT_EQ(camera->GetTarget().y, 30.0f);
        EXPECT_EQ(ui.Manager().GetTopScreen()->GetListenerCount(), 2u);

        ui.Manager().CloseAllScreens();
        EXPECT_NE(camera->GetFlags() & CCamera::kFlagFreeView, 0u);
    }
    // The turn is about x: the x axis of the view stays, the other two go round.
    camera->m_localOrientation = kIdentityQuaternion;
    ui.Manager().SetScreen(7);
    const CVector x = camera->GetOrientation().GetAxisX();
    const CVector z = camera->GetOrientation().GetAxisZ();
    EXPECT_NEAR(x.x, 1.0f, 1e-5f);
    EXPECT_NEAR(z.y, std::sin(225.0f * kTwoPi / 360.0f) * -1.0f, 1e-5f);
    EXPECT_NEAR(z.z, std::cos(225.0f * kTwoPi / 360.0f), 1e-5f);
    ui.Manager().CloseAllScreens();
    ui.Client().SetCamera(nullptr);
}

} // namespace
