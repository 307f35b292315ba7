/*
 * Checks the calls that steer the camera from outside and the byte form it is saved in. The
 * command tests give a command and read the result through the getters, with an Update in between
 * where current speeds have to be running. Shortcut slots are followed from the camera into the
 * settings and back. The saved-state tests build their bytes by hand with StateBytes, so Load is
 * held to a fixed layout and not just to what Save writes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "CameraTestSupport.h"
#include "core/Stream.h"

namespace {

// Compares component by component, so q and −q fail here although they are the same rotation.
void ExpectQuaternionNear(const CQuaternion& a, const CQuaternion& b, float tolerance) {
    EXPECT_NEAR(a.w, b.w, tolerance);
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST(CameraCommands, ScrollSpeedFollowsTheViewFlattenedToTheGround) {
    CCameraFixture f;
    f.camera.SetPitch(0.7f);
    f.camera.SetDirectionAngle(kHalfPi);
    // The pitch of 0.7 must not shorten the result: the whole speed of 2 comes out along +y, with
    // nothing on z.
    f.camera.SetScrollSpeed(2, 0);
    // A quarter turn left: screen right is +y, screen down is +x.
    ExpectVectorNear(f.camera.GetWantedScrollVelocity(), {0, 2, 0}, 1e-5f, "right");
    f.camera.SetScrollSpeed(0, 3);
    ExpectVectorNear(f.camera.GetWantedScrollVelocity(), {3, 0, 0}, 1e-5f, "down");
    EXPECT_EQ(f.camera.GetScrollVelocity(), kZeroVector) << "the current velocity approaches later";
}

TEST(CameraCommands, StopMotionZeroesTheWantedSpeedsOnly) {
    CCameraFixture f;
    f.camera.SetScrollSpeed(1, 1);
    f.camera.SetRotateSpeed(0.5f);
    f.camera.SetPitchSpeed(0.5f);
    f.camera.SetZoomSpeed(2);
    // One update gets the scroll velocity going; without it the last check could not tell a kept
    // velocity from one that had not started.
    f.camera.Update(1);
    f.camera.StopMotion();
    EXPECT_EQ(f.camera.GetWantedScrollVelocity(), kZeroVector);
    EXPECT_EQ(f.camera.GetWantedRotateSpeed(), 0);
    EXPECT_EQ(f.camera.GetWantedPitchSpeed(), 0);
    EXPECT_EQ(f.camera.GetWantedZoomSpeed(), 0);
    EXPECT_EQ(f.camera.GetRotateSpeed(), 0.5f) << "the current ones settle over the next updates";
    EXPECT_NE(f.camera.GetScrollVelocity(), kZeroVector);
}

TEST(CameraCommands, RestoringAShortcutKeepsTheHeadingAndStopsAllMotion) {
    CCameraFixture f;
    f.camera.SetDistance(12);
    f.camera.SetPitch(0.6f);
    ASSERT_TRUE(f.camera.StoreShortcut(4));
    f.camera.SetDistance(50);
    f.camera.SetPitch(1.0f);
    f.camera.SetDirectionAngle(1.2f);
    f.camera.SetScrollSpeed(1, 0);
    f.camera.SetRotateSpeed(0.5f);
    f.camera.SetPitchSpeed(0.5f);
    f.camera.SetZoomSpeed(2);
    f.camera.Update(1);
    // Read after the update, because the rotate speed has turned the heading on from 1.2 by then.
    // The restore has to keep this heading and ignore the one stored in the slot.
    const CQuaternion heading = f.camera.GetHeading();

    ASSERT_TRUE(f.camera.RestoreShortcut(4));
    EXPECT_EQ(f.camera.GetDistance(), 12);
    EXPECT_EQ(f.camera.GetPitch(), 0.6f);
    EXPECT_EQ(f.camera.GetHeading(), heading);
    // Current and wanted speeds both have to be zero: a wanted speed left behind would draw the
    // current one up again in later updates.
    for (float speed :
         {f.camera.GetRotateSpeed(), f.camera.GetWantedRotateSpeed(), f.camera.GetPitchSpeed(),
          f.camera.GetWantedPitchSpeed(), f.camera.GetZoomSpeed(), f.camera.GetWantedZoomSpeed()})
        EXPECT_EQ(speed, 0);
    EXPECT_EQ(f.camera.GetScrollVelocity(), kZeroVector);
    EXPECT_EQ(f.camera.GetWantedScrollVelocity(), kZeroVector);
}

TEST(CameraCommands, SlotsOutsideZeroToSevenAreRefused) {
    CCameraFixture f;
    f.camera.SetDistance(12);
    // 8 is the first number past the end and −1 the last before the start. A refused restore must
    // also leave the distance at 12.
    for (int slot : {8, 100, -1}) {
        EXPECT_FALSE(f.camera.StoreShortcut(slot)) << slot;
        EXPECT_FALSE(f.camera.RestoreShortcut(slot)) << slot;
    }
    EXPECT_EQ(f.camera.GetDistance(), 12);
    EXPECT_TRUE(f.camera.StoreShortcut(7));
}

TEST(CameraCommands, StoringAnySlotWritesSlotsZeroToThreeToTheSettings) {
    CCameraFixture f;
    f.camera.SetDistance(17);
    f.camera.SetPitch(0.4f);
    f.camera.SetDirectionAngle(0.5f);
    ASSERT_TRUE(f.camera.StoreShortcut(0));
    // Overwrites what the first store put in the settings, so the values checked below come from
    // the store into slot 5. The fields run distance, axis x, y, z, angle, pitch.
    for (CCameraShortcutSetting& stored : f.settings.cameraShortcuts) stored = {1, 2, 3, 4, 5, 6};

    ASSERT_TRUE(f.camera.StoreShortcut(5));
    const CCameraShortcutSetting& first = f.settings.cameraShortcuts[0];
    EXPECT_EQ(first.distance, 17);
    EXPECT_EQ(first.pitch, 0.4f);
    EXPECT_NEAR(first.angle, 0.5f, 1e-5f);
    EXPECT_NEAR(first.axisX, 0, 1e-6f);
    EXPECT_NEAR(first.axisY, 0, 1e-6f);
    EXPECT_NEAR(first.axisZ, 1, 1e-6f);
    // An identity heading is written as axis (1, 0, 0) and angle 0.
    const CCameraShortcutSetting& second = f.settings.cameraShortcuts[1];
    EXPECT_EQ(second.angle, 0);
    EXPECT_EQ(second.axisX, 1);
    EXPECT_EQ(second.axisY, 0);
    EXPECT_EQ(second.axisZ, 0);
    EXPECT_EQ(second.distance, 30);
}

TEST(CameraCommands, ShortcutsReadFromTheSettingsAsAxisAndAngle) {
    CSettings settings;
    // The axis has length 2 and is normalised on reading: the heading equals the one made from the
    // unit axis (0, 0, 1) and angle 1.
    settings.cameraShortcuts[0] = {22, 0, 0, 2, 1.0f, 0.3f};
    settings.cameraShortcuts[1] = {22, 0, 0, 0, 1.0f, 0.3f}; // no axis: no turn
    CCamera camera;
    camera.LoadShortcutsFromSettings(settings);
    ExpectQuaternionNear(camera.GetShortcut(0).heading, CQuaternion::AxisAngle({0, 0, 1}, 1.0f), 1e-6f);
    EXPECT_EQ(camera.GetShortcut(0).distance, 22);
    EXPECT_EQ(camera.GetShortcut(0).pitch, 0.3f);
    EXPECT_EQ(camera.GetShortcut(1).heading, CQuaternion{});

    // Back to the settings and in again gives the same slots.
    CSettings written;
    camera.SaveShortcutsToSettings(written);
    CCamera again;
    again.LoadShortcutsFromSettings(written);
    ExpectQuaternionNear(again.GetShortcut(0).heading, camera.GetShortcut(0).heading, 1e-6f);
}

// ZoomBy scales the distance by 1.05 for each step and clamps the result if there are settings.
// Two steps from 20 give 20 × 1.1025 = 22.05. One step in from 4.1 gives about 3.905, which the
// minimum raises to 4. Three steps out from 90 give about 104.2, cut to 100, or to 60 in briefing
// mode.
TEST(CameraCommands, ZoomByStepsOfFivePercentWithinTheSoftRange) {
    struct SCase {
        const char* name;
        bool settings;
        bool briefing;
        float start, steps, expected;
    };
    const SCase cases[] = {
        {"no settings: not clamped", false, false, 4.1f, -1, 4.1f / 1.05f},
        {"clamped to the soft minimum", true, false, 4.1f, -1, 4},
        {"two steps out", true, false, 20, 2, 20 * 1.1025f},
        {"clamped to the soft maximum", true, false, 90, 3, 100},
        {"briefing maximum", true, true, 90, 3, 60},
    };
    for (const SCase& c : cases) {
        CSettings settings;
        settings.cameraBriefingMaxDistanceToCarrier = 60;
        CCamera camera;
        if (c.settings) camera.Setup(&settings, 1, 100, 1);
        if (c.briefing) camera.SetFlags(camera.GetFlags() | CCamera::kFlagBriefing);
        // Has to follow Setup, which sets a distance of its own.
        camera.SetDistance(c.start);
        camera.ZoomBy(c.steps);
        EXPECT_NEAR(camera.GetDistance(), c.expected, 1e-4f) << c.name;
    }
}

TEST(CameraCommands, CarrierAndTarget) {
    CCameraFixture f;
    f.world.height = [](float x, float) { return x * 0.5f; };
    // The height of 99 is not kept: SetTarget takes z from the terrain.
    f.camera.SetTarget({40, 60, 99});
    // The mean of 25 samples from x = 30 to 50 and the centre: 20, plus the height offset.
    ExpectVectorNear(f.camera.GetTarget(), {40, 60, 22}, 1e-4f);

    f.camera.SetScrollSpeed(1, 0);
    // Gets the camera scrolling. SetCarrier has to stop that, because a scroll in a later update
    // would let go of the carrier again.
    f.camera.Update(1);
    CTree& carrier = f.world.AddObject(8, {1, 1, 1}, {1, 1, 1});
    f.camera.SetCarrier(&carrier);
    EXPECT_EQ(f.camera.GetCarrierKey(), 8);
    EXPECT_EQ(f.camera.GetScrollVelocity(), kZeroVector);
    EXPECT_EQ(f.camera.GetWantedScrollVelocity(), kZeroVector);
    f.camera.SetCarrier(nullptr);
    EXPECT_EQ(f.camera.GetCarrierKey(), -1);
}

TEST(CameraCommands, FreeViewAndLookFromTo) {
    CCamera camera;
    camera.SetFreeView(true);
    EXPECT_TRUE(camera.GetFlags() & CCamera::kFlagFreeView);
    camera.SetFreeView(false);
    EXPECT_FALSE(camera.GetFlags() & CCamera::kFlagFreeView);
    camera.SetDistance(33);
    // Takes the direction from the two points and switches free view on, but their distance, about
    // 14.1, does not replace the stored 33.
    camera.LookFromTo({5, 5, 10}, {5, 15, 0});
    EXPECT_TRUE(camera.GetFlags() & CCamera::kFlagFreeView);
    ExpectVectorNear(camera.GetEye(), {5, 5, 10}, 0);
    ExpectVectorNear(camera.GetOrientation().GetAxisZ(), CVector{0, 10, -10}.Normalized(), 1e-5f);
    EXPECT_EQ(camera.GetDistance(), 33);
}

TEST(CameraCommands, LookAlongPointsTheViewAxisAlongTheDirection) {
    // The last direction points straight down and has no horizontal part to take a heading from.
    const CVector directions[] = {{0, 1, 0},  {0, -1, 0},  {1, 0, 0}, {-1, 0, 0},
                                  {3, 4, -5}, {-2, -1, 1}, {0, 0, -1}};
    for (const CVector& d : directions) {
        CCamera camera;
        camera.SetPitch(0.3f);
        ASSERT_TRUE(camera.LookAlong(d.x, d.y, d.z));
        ExpectVectorNear(camera.GetOrientation().GetAxisZ(), d.Normalized(), 1e-5f);
        // The pitch is a value of its own: LookAlong changes the orientation without writing the
        // new slope back to it.
        EXPECT_EQ(camera.GetPitch(), 0.3f);
        // The heading stays a turn about the vertical axis.
        EXPECT_NEAR(camera.GetHeading().x, 0, 1e-6f);
        EXPECT_NEAR(camera.GetHeading().y, 0, 1e-6f);
    }
    CCamera camera;
    ASSERT_TRUE(camera.LookAlong(0, -1, 0));
    // Turning from +y to −y is a turn of π about z, with w = cos(π/2) = 0 and z = ±1. Both signs
    // are the same rotation, hence the absolute value.
    EXPECT_NEAR(std::fabs(camera.GetHeading().z), 1, 1e-6f) << "a half turn";
    EXPECT_NEAR(camera.GetHeading().w, 0, 1e-6f);
    const CQuaternion before = camera.GetOrientation();
    // A direction of no usable length is refused, and the orientation stays as it was.
    EXPECT_FALSE(camera.LookAlong(0, 0, 0));
    EXPECT_FALSE(camera.LookAlong(1e-10f, 0, 0));
    EXPECT_EQ(camera.GetOrientation(), before);
}

// The 208 bytes of a saved camera, or the older form with all eight slots.
struct CStateBytes {
    std::vector<uint8_t> bytes;
    // Copies the host's own byte order, while Int puts the lowest byte first; the two agree on a
    // little-endian host.
    void Float(float v) {
        uint8_t b[4];
        std::memcpy(b, &v, 4);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Int(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    }
    void Shortcut(float distance, float angle, float pitch) {
        const CQuaternion q = CQuaternion::AxisAngle({0, 0, 1}, angle);
        Float(distance);
        for (float v : {q.w, q.x, q.y, q.z}) Float(v);
        Float(pitch);
    }
};

// Offsets: target 0, height offset 12, heading 16, pitch 32, distance 36, scroll values 40,
// rotate, pitch and zoom values 68, flags 104, carrier 108, slots 112. A slot takes six floats, 24
// bytes, so four slots make 112 + 96 = 208 and eight make 112 + 192 = 304.
CStateBytes StateBytes(uint32_t flags, int32_t carrier, bool allSlots) {
    CStateBytes s;
    for (float v : {1.0f, 2.0f, 3.0f, 2.5f}) s.Float(v); // target, height offset
    const CQuaternion heading = CQuaternion::AxisAngle({0, 0, 1}, 0.75f);
    for (float v : {heading.w, heading.x, heading.y, heading.z}) s.Float(v);
    s.Float(0.9f);                                                         // pitch
    s.Float(42);                                                           // distance
    for (float v : {0.5f, 0.25f, 0.0f, 1.0f, 1.5f, 0.0f}) s.Float(v);      // scroll, wanted scroll
    s.Float(0.2f);                                                         // scroll response
    // Three values for each motion, the current speed first and the wanted one second: 0.1 is the
    // rotate speed, 0.5 the wanted pitch speed, 0.8 the wanted zoom speed.
    for (float v : {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f}) // rotate, pitch, zoom
        s.Float(v);
    s.Int(static_cast<int32_t>(flags));
    s.Int(carrier);
    // Slot n gets distance 10 + n, so a slot read from the wrong place shows up. The short form
    // begins with slot 4.
    for (int slot = allSlots ? 0 : 4; slot < 8; ++slot) s.Shortcut(10.0f + slot, 0.1f * slot, 0.05f * slot);
    return s;
}

TEST(CameraSavedState, StreamsOfVersions110And111LoadIntoTheSameCamera) {
    const CStateBytes older = StateBytes(0, -1, true);
    const CStateBytes newer = StateBytes(0, -1, false);
    ASSERT_EQ(older.bytes.size(), 304u);
    ASSERT_EQ(newer.bytes.size(), CCamera::kSavedStateSize);
    CCamera fromOlder, fromNewer;
    CMemoryStream olderStream(older.bytes), newerStream(newer.bytes);
    // Load picks the layout by the stream's version, so the version has to be set first.
    olderStream.SetVersion(110);
    newerStream.SetVersion(111);
    fromOlder.Load(olderStream);
    fromNewer.Load(newerStream);
    ASSERT_TRUE(olderStream.IsOk());
    ASSERT_TRUE(newerStream.IsOk());
    EXPECT_EQ(olderStream.GetPosition(), 304u);
    for (const CCamera* camera : {&fromOlder, &fromNewer}) {
        ExpectVectorNear(camera->GetTarget(), {1, 2, 3}, 0);
        EXPECT_EQ(camera->GetHeightOffset(), 2.5f);
        EXPECT_EQ(camera->GetPitch(), 0.9f);
        EXPECT_EQ(camera->GetDistance(), 42);
        ExpectQuaternionNear(camera->GetHeading(), CQuaternion::AxisAngle({0, 0, 1}, 0.75f), 0);
        ExpectVectorNear(camera->GetScrollVelocity(), {0.5f, 0.25f, 0}, 0);
        ExpectVectorNear(camera->GetWantedScrollVelocity(), {1, 1.5f, 0}, 0);
        EXPECT_EQ(camera->GetRotateSpeed(), 0.1f);
        EXPECT_EQ(camera->GetWantedPitchSpeed(), 0.5f);
        EXPECT_EQ(camera->GetWantedZoomSpeed(), 0.8f);
        for (size_t slot = 4; slot < 8; ++slot) EXPECT_EQ(camera->GetShortcut(slot).distance, 10.0f + slot);
    }
    EXPECT_EQ(fromOlder.GetShortcut(1).distance, 11) << "version 110 restores all eight slots";
    EXPECT_EQ(fromNewer.GetShortcut(1).distance, 30) << "version 111 leaves slots 0..3";
}

TEST(CameraSavedState, SaveWritesThe208ByteFormAndLoadsBack) {
    CCameraFixture f;
    f.camera.SetTarget({7, 8, 0});
    f.camera.SetDirectionAngle(0.4f);
    f.camera.SetScrollSpeed(1, 2);
    f.camera.SetRotateSpeed(0.3f);
    f.camera.SetCarrierKey(12);
    f.camera.SetDistance(21);
    f.camera.StoreShortcut(6);
    CMemoryStream stream;
    f.camera.Save(stream);
    ASSERT_EQ(stream.GetSize(), CCamera::kSavedStateSize);

    // Each read moves on by four bytes: flags at 104, carrier key at 108, the distance of slot 4
    // at 112.
    stream.Seek(104);
    EXPECT_EQ(stream.ReadUInt32(), f.camera.GetFlags());
    EXPECT_EQ(stream.ReadInt32(), 12);
    EXPECT_EQ(stream.ReadFloat(), 30.0f) << "slot 4 follows at offset 112";
    stream.Seek(36);
    EXPECT_EQ(stream.ReadFloat(), 21.0f);

    stream.Seek(0);
    CCamera loaded;
    loaded.Load(stream);
    ASSERT_TRUE(stream.IsOk());
    ExpectVectorNear(loaded.GetTarget(), f.camera.GetTarget(), 0);
    EXPECT_EQ(loaded.GetHeading(), f.camera.GetHeading());
    EXPECT_EQ(loaded.GetDistance(), 21);
    EXPECT_EQ(loaded.GetCarrierKey(), 12);
    EXPECT_EQ(loaded.GetShortcut(6).distance, 21);
    EXPECT_EQ(loaded.GetWantedRotateSpeed(), 0.3f);
}

TEST(CameraSavedState, FirstPersonFollowsTheSavedCarrier) {
    struct SCase {
        const char* name;
        uint32_t savedFlags;
        int32_t carrier;
        bool firstPersonBefore;
        bool firstPersonAfter;
        // StateBytes puts the velocity (0.5, 0.25, 0) in the stream, so a zero afterwards is the
        // work of Load.
        bool scrollZeroed;
    };
    // 0x08 is the first-person bit of the saved flags. It switches the mode on if the state has a
    // carrier and off if it has none. In the third row the bit is missing, but the camera was in
    // first person already and its scroll is still zeroed: that depends on the mode after loading,
    // not on the saved bit.
    const SCase cases[] = {
        {"first person without a carrier is cleared", 0x08, -1, true, false, false},
        {"first person with a carrier is set", 0x08, 9, false, true, true},
        {"no first person in the state: flags kept", 0, 9, true, true, true},
        {"other saved flags are not taken", 0x40 | 0x200, -1, false, false, false},
    };
    for (const SCase& c : cases) {
        CCamera camera;
        if (c.firstPersonBefore) camera.SetFlags(CCamera::kFlagFirstPerson);
        const CStateBytes state = StateBytes(c.savedFlags, c.carrier, false);
        CMemoryStream stream(state.bytes);
        camera.Load(stream);
        EXPECT_EQ((camera.GetFlags() & CCamera::kFlagFirstPerson) != 0, c.firstPersonAfter) << c.name;
        EXPECT_EQ(camera.GetFlags() & ~CCamera::kFlagFirstPerson, 0u) << c.name;
        EXPECT_EQ(camera.GetCarrierKey(), c.carrier) << c.name;
        EXPECT_EQ(camera.GetScrollVelocity() == kZeroVector, c.scrollZeroed) << c.name;
    }
}

TEST(CameraSavedState, AStreamThatEndsEarlyLeavesTheCameraAsItWas) {
    const CStateBytes state = StateBytes(0x08, 4, false);
    // 50 ends inside the scroll values, after the distance at offset 36 has gone by, and 207 lacks
    // just the last byte. The camera still keeps its values, so Load has to read the whole state
    // before it changes any of them.
    for (size_t length : {size_t{0}, size_t{50}, size_t{207}}) {
        CCamera camera;
        camera.SetDistance(13);
        CMemoryStream stream(std::span(state.bytes).first(length));
        camera.Load(stream);
        EXPECT_FALSE(stream.IsOk()) << length;
        EXPECT_EQ(camera.GetDistance(), 13) << length;
        EXPECT_EQ(camera.GetCarrierKey(), -1) << length;
        EXPECT_EQ(camera.GetFlags(), 0u) << length;
        EXPECT_EQ(camera.GetShortcut(4).distance, 30) << length;
    }
}

} // namespace
