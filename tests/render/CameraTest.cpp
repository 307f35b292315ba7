/*
 * Checks what Update does to the camera, and the helpers behind it, in a small test world with a
 * height function, objects and a listener. Under control the eye is placed from target, heading,
 * pitch and distance and then lifted over terrain and objects; free view skips this but still
 * reports the listener. Expected values are worked out by hand from one or a few updates.
 * SetTarget samples the terrain at once, so a test has to set the height function and the sampling
 * settings before it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "CameraTestSupport.h"

namespace {

constexpr float kDegree = 0.017453292f;

TEST(Camera, ConstructionAndSetup) {
    CCamera camera;
    EXPECT_EQ(camera.GetClassId(), 67);
    EXPECT_STREQ(camera.GetClassName(), "CCamera");
    float nearClip = 0, farClip = 0, fieldOfView = 0;
    camera.GetProjection(nearClip, farClip, fieldOfView);
    EXPECT_EQ(nearClip, 1.0f);
    EXPECT_EQ(farClip, 2000.0f);
    EXPECT_NEAR(fieldOfView, 0.8975979f, 1e-7f);
    EXPECT_EQ(camera.GetCarrierKey(), -1);
    ExpectVectorNear(camera.GetTarget(), {10, 10, 2}, 0);

    CSettings settings;
    settings.cameraDefaultXDeploy = 12;
    settings.cameraDefaultYDeploy = 34;
    settings.cameraDefaultDistanceToCarrier = 25;
    settings.cameraShortcuts[2] = {40, 0, 0, 1, 0.5f, 0.7f};
    // Setup takes its values from the settings at once. Slot 2 comes out as stored there, while
    // slots 6 and 7 start from the default distance and no turn.
    camera.Setup(&settings, 2, 100, 0.9f);
    EXPECT_TRUE(camera.GetFlags() & CCamera::kFlagFreeView);
    ExpectVectorNear(camera.GetTarget(), {12, 34, 30}, 0);
    EXPECT_EQ(camera.GetDistance(), 25);
    EXPECT_NEAR(camera.GetPitch(), kQuarterPi, 1e-7f);
    camera.GetProjection(nearClip, farClip, fieldOfView);
    EXPECT_EQ(nearClip, 2);
    EXPECT_EQ(farClip, 100);
    EXPECT_EQ(fieldOfView, 0.9f);
    EXPECT_EQ(camera.GetShortcut(2).distance, 40);
    EXPECT_NEAR(camera.GetShortcut(2).heading.z, std::sin(0.25f), 1e-6f);
    EXPECT_EQ(camera.GetShortcut(7).distance, 25);
    EXPECT_EQ(camera.GetShortcut(6).heading, CQuaternion{});
}

TEST(Camera, FreeViewAndPlaybackStopTheControlButNotTheListener) {
    CCameraFixture f;
    f.world.height = [](float, float) { return 3.0f; };
    f.camera.SetFreeView(true);
    f.camera.SetEye({1, 2, 3});
    // Far beyond the maximum: an update under control would pull it in, so a distance still at 500
    // shows that the control was skipped.
    f.camera.SetDistance(500);
    f.camera.Update(1);
    EXPECT_EQ(f.camera.GetDistance(), 500);
    EXPECT_EQ(f.world.listenerCalls, 1);
    ExpectVectorNear(f.world.listener, {1, 2, 3}, 0, "eye under free view");

    // Under control the listener is the target lifted to the ground plus the height offset.
    f.camera.SetFreeView(false);
    f.camera.SetTarget({40, 50, 0});
    // The ground rises after SetTarget took its height from the old one, 3 + 2 = 5. A listener at
    // 10 + 2 = 12 shows that Update asks the terrain again and does not report the stored z.
    f.world.height = [](float, float) { return 10.0f; };
    const CVector facing = f.camera.GetOrientation().GetAxisZ(); // as it stood before the update
    f.camera.Update(1);
    ExpectVectorNear(f.world.listener, {40, 50, 12}, 1e-5f, "target on the ground");
    ExpectVectorNear(f.world.listenerFacing, facing, 0, "facing");
    // Without a terrain the target as it stands.
    f.world.terrain = false;
    const CVector target = f.camera.GetTarget();
    f.camera.Update(1);
    ExpectVectorNear(f.world.listener, target, 0, "no terrain");
}

TEST(Camera, DistanceLimitsOfEachUpdate) {
    struct SCase {
        const char* name;
        float maxLimit;
        float start;
        float expected;
    };
    // A hard limit acts at once, while beyond a soft one each update gives back a part. 110 is 10
    // over the soft maximum and loses 10 × 1.1 / 20 = 0.55, leaving 109.45. 3.5 is 0.5 under the
    // soft minimum and gains 0.55, which makes 4.05. The second row needs a hard maximum of 120,
    // or 110 would be cut to 80.
    const SCase cases[] = {
        // With the defaults the hard maximum (80) lies under the soft one (100).
        {"beyond the hard maximum", 80, 95, 80},
        {"between soft and hard maximum", 120, 110, 110 - 10 * 1.1f / 20},
        {"under the hard minimum", 80, 2, 3},
        {"between hard and soft minimum", 80, 3.5f, 3.5f + 0.5f * 1.1f},
        {"inside the soft range", 80, 50, 50},
    };
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.settings.cameraMaxLimitDistanceToCarrier = c.maxLimit;
        f.camera.SetDistance(c.start);
        f.camera.Update(1);
        EXPECT_NEAR(f.camera.GetDistance(), c.expected, 1e-4f) << c.name;
    }
}

TEST(Camera, ZoomingOutWithTheDefaultsEndsAt80) {
    CCameraFixture f;
    f.camera.SetZoomSpeed(10);
    for (int i = 0; i < 40; ++i) f.camera.Update(1);
    EXPECT_EQ(f.camera.GetDistance(), 80);
}

TEST(Camera, PitchIsClampedOnlyWhileItsSpeedIsNotZero) {
    CCameraFixture f;
    // 1.5 radians are about 86 degrees, beyond the maximum of 80.
    f.camera.SetPitch(1.5f);
    for (int i = 0; i < 3; ++i) f.camera.Update(1);
    EXPECT_EQ(f.camera.GetPitch(), 1.5f);
    f.camera.SetPitchSpeed(0.01f);
    f.camera.Update(1);
    EXPECT_NEAR(f.camera.GetPitch(), 80 * kDegree, 1e-6f);
    f.camera.SetPitchSpeed(-5);
    f.camera.Update(1);
    EXPECT_NEAR(f.camera.GetPitch(), 20 * kDegree, 1e-6f);
    // Briefing mode takes its own range.
    f.camera.SetFlags(f.camera.GetFlags() | CCamera::kFlagBriefing);
    // The pitch speed of −5 is still wanted, so the clamp runs again and the higher briefing
    // minimum lifts the pitch from 20 to 30 degrees.
    f.camera.Update(1);
    EXPECT_NEAR(f.camera.GetPitch(), 30 * kDegree, 1e-6f);
}

TEST(Camera, SpeedsApproachTheirWantedValues) {
    CCameraFixture f;
    f.camera.SetRotateSpeed(0.3f);
    EXPECT_EQ(f.camera.GetRotateSpeed(), 0.3f) << "speeding up is immediate";
    f.camera.SetRotateSpeed(0.0f);
    f.camera.Update(1);
    EXPECT_NEAR(f.camera.GetRotateSpeed(), 0.2f, 1e-6f) << "slowing down takes a third each update";
    // Taking thirds alone would leave 0.2 × (2/3)^20, about 0.00006. The exact zero below needs
    // the speed to snap to its wanted value once it is close.
    for (int i = 0; i < 20; ++i) f.camera.Update(1);
    EXPECT_EQ(f.camera.GetRotateSpeed(), 0.0f) << "close enough lands on the wanted value";

    // A step that would carry past the wanted value lands on it.
    f.camera.SetZoomSpeed(3);
    f.camera.Update(4);
    EXPECT_EQ(f.camera.GetZoomSpeed(), 3.0f);
}

TEST(Camera, TurningAboutTheVerticalAxis) {
    CCameraFixture f;
    f.camera.SetPitch(0.5f);
    f.camera.SetRotateSpeed(0.25f);
    // Sets the same speed again and does not add to it: 0.25 over 2 ticks turns 0.5 radians.
    f.camera.SetRotateSpeed(0.25f);
    f.camera.Update(2);
    const CQuaternion expected = CQuaternion::AxisAngle({0, 0, 1}, 0.5f);
    EXPECT_NEAR(f.camera.GetHeading().w, expected.w, 1e-6f);
    EXPECT_NEAR(f.camera.GetHeading().z, expected.z, 1e-6f);
}

TEST(Camera, EyeLooksAtTheTargetFromItsDistanceUnderTheHeadingAndPitch) {
    CCameraFixture f;
    f.settings.cameraMinHeight = 0; // nothing lifts the eye
    f.camera.SetTarget({100, 100, 0});
    f.camera.SetDistance(10);
    struct SCase {
        float heading, pitch;
        CVector view;
    };
    const float s = std::sqrt(0.5f);
    // Heading 0 looks along +y, and a positive heading turns counterclockwise seen from above, so
    // a quarter turn gives −x. A positive pitch tips the view down.
    const SCase cases[] = {
        {0, 0, {0, 1, 0}},
        {0, kQuarterPi, {0, s, -s}},
        {kHalfPi, 0, {-1, 0, 0}},
        {3.14159265f, kQuarterPi, {0, -s, -s}},
    };
    for (const SCase& c : cases) {
        f.camera.SetPitch(c.pitch);
        f.camera.SetDirectionAngle(c.heading);
        const CVector view = f.camera.GetOrientation().GetAxisZ();
        ExpectVectorNear(view, c.view, 1e-5f, "view axis");
        ExpectVectorNear(f.camera.GetEye(), f.camera.GetTarget() - c.view * 10, 1e-4f, "eye");
    }
}

TEST(Camera, KeepAboveObjectsLiftsTheEyeOverTerrainAndObjects) {
    struct SCase {
        const char* name;
        CVector halfExtents;
        float across; // horizontal distance of the box centre from the eye
        float objectZ;
        float eyeZ;
    };
    // The eye is held 4 above the ground or an object's top, so a top at 50 gives 54. In the third
    // row the box counts as a circle of radius hypot(3, 4) = 5. At 10 the eye is 5 off its side,
    // half of the ten units over which the weight fades, which gives 25 + 4 = 29. In the last row
    // the top at 50 + 100 = 150 counts as 100, which gives 104.
    const SCase cases[] = {
        {"no object near: the minimum height", {0, 0, 0}, 100, 0, 4},
        {"object under the eye", {1, 1, 50}, 0, 0, 54},
        {"half weight five units off its side", {3, 4, 50}, 10, 0, 29},
        {"beyond ten units", {1, 1, 50}, 12, 0, 4},
        // A box taller than 100 is left out.
        {"too tall", {1, 1, 150}, 0, 0, 4},
        {"lift capped at CameraMaxHeight", {1, 1, 100}, 0, 50, 104},
    };
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.world.AddObject(5, {50 + c.across, 50, c.objectZ}, c.halfExtents);
        f.camera.SetEye({50, 50, 1});
        f.camera.KeepAboveObjects();
        EXPECT_NEAR(f.camera.GetEye().z, c.eyeZ, 1e-4f) << c.name;
    }
    CCameraFixture f;
    f.camera.SetEye({50, 50, 300});
    f.camera.KeepAboveObjects();
    EXPECT_EQ(f.camera.GetEye().z, 300) << "the eye is never lowered";
}

TEST(Camera, RaisedEyeLooksBackAtTheTarget) {
    CCameraFixture f;
    f.camera.SetTarget({60, 60, 0});
    f.camera.SetDistance(20);
    f.camera.SetPitch(0.1f);
    f.camera.SetDirectionAngle(0);
    const float pitch = f.camera.GetPitch();
    f.world.AddObject(9, f.camera.GetEye(), {2, 2, 30});
    f.camera.UpdateEye();
    EXPECT_GT(f.camera.GetEye().z, 30);
    const CVector toTarget = (f.camera.GetTarget() - f.camera.GetEye()).Normalized();
    ExpectVectorNear(f.camera.GetOrientation().GetAxisZ(), toTarget, 1e-4f);
    // The lift tilts the view axis down towards the target, but the stored pitch keeps the value
    // that was set.
    EXPECT_EQ(f.camera.GetPitch(), pitch);
}

TEST(Camera, FollowingMovesTheTargetAFifthOfTheWay) {
    CCameraFixture f;
    f.world.AddObject(3, {110, 60, 7}, {1, 1, 1});
    f.camera.SetTarget({100, 50, 0});
    f.camera.SetCarrierKey(3);
    // The carrier is 10 away on x and y, and a fifth of that is 2. On z the target goes a tenth of
    // the way from 2 to 7 + 2 = 9, which adds 0.7.
    f.camera.Update(0.5f);
    EXPECT_NEAR(f.camera.GetTarget().x, 102, 1e-4f);
    EXPECT_NEAR(f.camera.GetTarget().y, 52, 1e-4f);
    // Target height comes from the carrier's z.
    EXPECT_NEAR(f.camera.GetTarget().z, 2 + (7 + 2 - 2) * 0.1f, 1e-4f);

    // Clamped to the terrain's extents.
    f.world.AddObject(4, {400, -30, 0}, {1, 1, 1});
    f.camera.SetCarrierKey(4);
    for (int i = 0; i < 50; ++i) f.camera.Update(1);
    EXPECT_EQ(f.camera.GetTarget().x, 255);
    EXPECT_EQ(f.camera.GetTarget().y, 0);
}

TEST(Camera, ScrollingDropsTheCarrierAndFirstPerson) {
    CCameraFixture f;
    f.world.AddObject(3, {100, 100, 50}, {1, 1, 1});
    f.camera.SetTarget({100, 100, 0});
    f.camera.SetCarrierKey(3);
    f.camera.SetScrollSpeed(1, 0);
    const float before = f.camera.GetTarget().z;
    f.camera.Update(1);
    EXPECT_EQ(f.camera.GetCarrierKey(), -1);
    EXPECT_NE(f.camera.GetTarget().x, 100.0f);
    // That update still took the carrier's height.
    EXPECT_NEAR(f.camera.GetTarget().z, before + (50 + 2 - before) * 0.1f, 1e-4f);

    // First person without a carrier in the world goes on to the scroll, which clears it.
    f.camera.SetCarrierKey(77);
    f.camera.SetFlags(f.camera.GetFlags() | CCamera::kFlagFirstPerson);
    f.camera.SetScrollSpeed(0, 1);
    f.camera.Update(1);
    EXPECT_FALSE(f.camera.GetFlags() & CCamera::kFlagFirstPerson);
    EXPECT_EQ(f.camera.GetCarrierKey(), -1);
}

TEST(Camera, ScrollRateGrowsWithTheDistance) {
    struct SCase {
        float distance;
        float rate;
    };
    // rate = (distance − 4) / (96 · 1.125) + 0.2
    const SCase cases[] = {{4, 0.2f}, {58, 54 / 108.0f + 0.2f}};
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.camera.SetTarget({100, 100, 0});
        f.camera.SetDirectionAngle(0);
        f.camera.SetDistance(c.distance);
        f.camera.SetScrollSpeed(1, 0);
        f.camera.Update(1);
        // The first update moves the velocity to 1 × 0.13333334 of the way.
        EXPECT_NEAR(f.camera.GetTarget().x, 100 + 0.13333334f * c.rate, 1e-4f) << c.distance;
    }
}

TEST(Camera, ConfinementKeepsTheTargetOnItsCircle) {
    CCameraFixture f;
    f.camera.SetTarget({50, 50, 0});
    f.camera.SetConfinement({50, 50, 0}, 5);
    EXPECT_TRUE(f.camera.GetFlags() & CCamera::kFlagConfined);
    f.camera.SetDirectionAngle(0.3f);
    // Far more than the circle has room for, so the target is pushed outwards and has to be drawn
    // back to the rim, 5 from the centre on the ground plane.
    f.camera.SetScrollSpeed(40, 25);
    for (int i = 0; i < 10; ++i) f.camera.Update(1);
    const CVector& target = f.camera.GetTarget();
    EXPECT_NEAR(std::hypot(target.x - 50, target.y - 50), 5, 1e-4f);
}

TEST(Camera, ShakesFadeWithDistanceFromTheViewPosition) {
    struct SCase {
        float distance;
        bool queued;
        float amplitude;
    };
    // Full strength up to 8 units, then a straight fall to nothing at 20, where the shake is not
    // queued at all. At 14 half is left: 2 × (20 − 14) / 12 = 1. The target stands 2 above the
    // shake, yet 8 units still give the full 2, so height does not count in the distance.
    const SCase cases[] = {
        {0, true, 2}, {8, true, 2}, {14, true, 1}, {19.9f, true, 2 * 0.1f / 12}, {20, false, 0}};
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.camera.SetTarget({100, 100, 0});
        f.camera.AddShake({100 + c.distance, 100, 0}, 5, 2, 0.25f);
        ASSERT_EQ(f.camera.GetShakes().size(), c.queued ? 1u : 0u) << c.distance;
        if (!c.queued) continue;
        EXPECT_NEAR(f.camera.GetShakes()[0].amplitude, c.amplitude, 1e-5f) << c.distance;
        // 30 ticks for each unit of the duration given: 5 × 30 = 150.
        EXPECT_EQ(f.camera.GetShakes()[0].duration, 150);
    }
}

TEST(Camera, ShakeLiftsTheEyeAndEnds) {
    CCameraFixture f;
    // With no minimum height to lift the eye, the 2 found below comes from the shake alone.
    f.settings.cameraMinHeight = 0;
    f.camera.SetTarget({100, 100, 0});
    f.camera.UpdateEye();
    f.camera.AddShake({100, 100, 0}, 0.1f, 2, 0);
    // Duration 3 ticks: the first update adds the full amplitude (t = 0).
    f.camera.Update(1);
    // Where the eye would stand without the shake: the target less the view axis times the
    // distance.
    const float settled =
        f.camera.GetTarget().z - f.camera.GetOrientation().GetAxisZ().z * f.camera.GetDistance();
    EXPECT_NEAR(f.camera.GetEye().z, settled + 2, 1e-3f);
    f.camera.Update(1);
    f.camera.Update(1);
    EXPECT_TRUE(f.camera.GetShakes().empty());
}

TEST(Camera, ViewPositionIsTheEyeOnlyUnderPlaybackOrFreeView) {
    const struct {
        uint32_t flags;
        bool eye;
    } cases[] = {{0, false},
                 {CCamera::kFlagPlaying, true},
                 {CCamera::kFlagFreeView, true},
                 {CCamera::kFlagFirstPerson, false}};
    for (const auto& c : cases) {
        CCamera camera;
        camera.SetFlags(c.flags);
        // Compares addresses: the result points into the camera, so it follows later changes of
        // the eye or target and must not outlive the camera.
        EXPECT_EQ(camera.GetViewPosition(), c.eye ? &camera.GetEye() : &camera.GetTarget()) << c.flags;
    }
}

TEST(Camera, GroundPointAheadOfTheEye) {
    CCamera camera;
    camera.SetEye({0, 0, 10});
    camera.LookAlong(0, 1, -1);
    // From height 10, a slope of 45 degrees meets z = 0 after 10 units of y. A level or rising
    // view does not meet the ground ahead, and the eye itself is returned.
    ExpectVectorNear(camera.GetGroundPointAhead(), {0, 10, 0}, 1e-4f);
    camera.LookAlong(0, 1, 0);
    ExpectVectorNear(camera.GetGroundPointAhead(), {0, 0, 10}, 0, "level view");
    camera.LookAlong(0, 1, 1);
    ExpectVectorNear(camera.GetGroundPointAhead(), {0, 0, 10}, 0, "looking up");
}

TEST(Camera, TerrainSamplingOverTheSensitiveArea) {
    struct SCase {
        float area;
        int queries;
    };
    // An area of 0 or less takes the centre sample only (a step of 0 would never end).
    const SCase cases[] = {{10, 1 + 25}, {0, 1}, {-3, 1}};
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.settings.cameraTerrainSensitiveArea = c.area;
        // Leaves out queries made before this point. SetTarget then asks for the centre and, with
        // an area above 0, a grid of 5 × 5.
        f.world.heightQueries = 0;
        f.camera.SetTarget({100, 100, 0});
        EXPECT_EQ(f.world.heightQueries, c.queries) << c.area;
    }
}

TEST(Camera, SamplesKeepInsideTheTerrain) {
    CCameraFixture f;
    f.world.height = [](float x, float y) { return x + 1000 * y; };
    const CCamera::CHeightSamples samples = f.camera.SampleTerrainHeights({1, 1, 0}, 2, 4, 4);
    // x and y run −3, −1, 1, 3, 5: only 1, 3, 5 are used on each axis.
    EXPECT_EQ(f.world.heightQueries, 1 + 9);
    EXPECT_EQ(samples.lowest, 1001);
    EXPECT_EQ(samples.highest, 5005);
    // The centre is sampled on its own and again in the grid, so its 1001 counts twice: (1001 + 27
    // + 27000) / 10 = 2802.8.
    EXPECT_NEAR(samples.mean, (1001 + 9 * 3 + 1000 * 9 * 3) / 10.0f, 1e-2f);
}

// Builds a first-person view along −Y rolled about the view axis.
CQuaternion RolledView(float roll) {
    // The right factor acts first: −π/2 about x takes the view axis from +z to +y, then π about z
    // takes it to −y.
    const CQuaternion level = CQuaternion::Product(CQuaternion::AxisAngle({0, 0, 1}, 3.14159265f),
                                                   CQuaternion::AxisAngle({1, 0, 0}, -kHalfPi));
    // Multiplied from the left, so the roll is about the view axis in world space and leaves the
    // view direction alone.
    return CQuaternion::Product(CQuaternion::AxisAngle(level.GetAxisZ(), roll), level);
}

float RollOf(const CQuaternion& q) {
    const CVector z = q.GetAxisZ();
    // The angle between the camera's x axis and the horizontal line square to the view. acos drops
    // the sign of the roll, and the clamp keeps a cosine that rounding pushed past 1 from giving
    // NaN. The view must not be vertical, or the horizontal vector has no length.
    return std::acos(std::clamp(q.GetAxisX().Dot(CVector{z.y, -z.x, 0}.Normalized()), -1.0f, 1.0f));
}

TEST(Camera, FirstPersonRidesOnTopOfTheCarrierAndLevelsItsRoll) {
    struct SCase {
        float roll;
        float rollAfter;
        float eyeZ; // a level-roll step is followed by the clearance step
    };
    // The clearance step lifts the eye over the carrier's own top (1.5) by CameraMinHeight.
    const SCase cases[] = {{0.5f * kDegree, 0.5f * kDegree, 1.5f}, {10 * kDegree, 9 * kDegree, 5.5f}};
    for (const SCase& c : cases) {
        CCameraFixture f;
        f.world.AddObject(3, {20, 30, 0}, {1, 1, 1}, {0, 0, 0.5f});
        f.camera.SetCarrierKey(3);
        f.camera.SetFlags(f.camera.GetFlags() | CCamera::kFlagFirstPerson);
        f.camera.m_localOrientation = RolledView(c.roll);
        f.camera.Update(1);
        EXPECT_EQ(f.camera.GetEye().x, 20);
        EXPECT_EQ(f.camera.GetEye().y, 30);
        EXPECT_NEAR(f.camera.GetEye().z, c.eyeZ, 1e-5f) << c.roll;
        EXPECT_NEAR(RollOf(f.camera.GetOrientation()), c.rollAfter, 1e-4f) << c.roll;
        ExpectVectorNear(f.camera.GetOrientation().GetAxisZ(), {0, -1, 0}, 1e-3f);
    }
}

TEST(Camera, FirstPersonTurnsToTheCarriersFacing) {
    CCameraFixture f;
    CTree& carrier = f.world.AddObject(3, {20, 30, 0}, {1, 1, 1});
    carrier.SetOrientation(CQuaternion::AxisAngle({0, 0, 1}, kHalfPi));
    f.camera.SetCarrierKey(3);
    f.camera.SetFlags(f.camera.GetFlags() | CCamera::kFlagFirstPerson);
    f.camera.m_localOrientation = RolledView(0);
    // One update takes the view the whole way from −y to the carrier's facing.
    f.camera.Update(1);
    // The carrier's −Y turned a quarter about +z points along +x.
    ExpectVectorNear(f.camera.GetOrientation().GetAxisZ(), {1, 0, 0}, 1e-4f);
}

} // namespace
