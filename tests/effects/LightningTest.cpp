/*
 * Checks lightning bolts from their geometry up to the draw calls they cause. The plain tests look
 * at single lines, weight pairs and the reading of the profile table. The fixture's tests make
 * bolts through the world's lightning manager, move the tick counter and draw into a recording
 * renderer, whose trails and batches are then counted and measured. The profile table is static
 * and shared by all of them, so whoever fills it must set it back to zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/IsaacRandom.h"
#include "effects/Lightning.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "support/RecordingRenderer.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

// A client world whose bolts bend: the profile table filled as the sample data makes it.
class LightningTest : public CWorldFixture {
protected:
    void SetUp() override {
        CWorldFixture::SetUp();
        ASSERT_EQ(world.Create(), 1);
        manager = world.GetLightningManager();
        ASSERT_NE(manager, nullptr);
        textures.Create();
        // The visualizator is reached through a global call and keeps these pointers beyond the
        // test, so TearDown sets them to null before the textures are destroyed.
        GetVisualizator()->SetManagers(&textures, nullptr);
        auto& profiles = CLightningManager::Profiles();
        // The first 16 profiles are made with 0 as the second argument and the rest with 1.
        // Without this filling the table would hold zeros, and a bolt whose shape moves could not
        // be told from a still one by its points.
        for (size_t p = 0; p < profiles.size(); ++p)
            CLightningManager::GenerateLightningProfile(profiles[p], p < 16 ? 0 : 1);
    }
    void TearDown() override {
        for (auto& profile : CLightningManager::Profiles()) profile.fill(0);
        GetVisualizator()->SetManagers(nullptr, nullptr);
        world.Destroy();
        textures.Destroy();
        CWorldFixture::TearDown();
    }
    // A bolt with its textures marked loaded, held by the test.
    CLightning* Bolt(const CVector& start, const CVector& end, float thickness) {
        auto* bolt = static_cast<CLightning*>(manager->NewInstant(CLightning::kClassId));
        bolt->Init(start, end, thickness, false);
        for (CTexture* texture : {bolt->GetBoltTexture(), bolt->GetGlowTexture()})
            texture->SetFlags(texture->GetFlags() | CTexture::kFlagLoaded);
        return bolt;
    }

    CWorldClient world;
    CTextureManager textures;
    CLightningManager* manager = nullptr;
    CRecordingRenderer renderer;
};

} // namespace

TEST(LightningLineTest, PointCountAndSideVectorsFollowTheLength) {
    struct SCase {
        CVector end;
        size_t points;
        float side;
    };
    // The point count fits five for each unit of length, cut to a whole number and held between 48
    // and 72: 9 units would give 45 and get 48, 11.3 give 56, and 40 would give 200 and get 72.
    // The side vectors are as long as the line, up to 15. A line of no length must give zero
    // sides, since a NaN would fail the checks.
    for (const SCase c : {SCase{{9, 0, 0}, 48, 9}, SCase{{0, 12, 0}, 60, 12}, SCase{{0, 0, 40}, 72, 15},
                          SCase{{0, 0, 0}, 48, 0}, SCase{{11.3f, 0, 0}, 56, 11.3f}}) {
        CLightningLine line;
        line.SetLine({0, 0, 0}, c.end);
        EXPECT_EQ(line.points.size(), c.points) << c.end.x << " " << c.end.y << " " << c.end.z;
        EXPECT_NEAR(line.sideU.Length(), c.side, 1e-4f);
        EXPECT_NEAR(line.sideV.Length(), c.side, 1e-4f);
        EXPECT_NEAR(line.sideU.Dot(c.end), 0, 1e-3f) << "across the line";
        // One step is the line divided by the number of points, so that many steps lead exactly
        // from start to end.
        EXPECT_NEAR((line.step * static_cast<float>(c.points) - c.end).Length(), 0, 1e-4f);
    }
}

TEST(LightningLineTest, APairsWeightsHaveTheAmplitudeAsLength) {
    for (const float k : {1.0f, 1.5f, 2.0f}) {
        LightningProfilePair pair;
        pair.Randomize(k);
        // The two weights are the legs of a right triangle with the amplitude as its long side.
        // For an amplitude of 2 they could be 1.2 and 1.6, as 1.44 + 2.56 = 4.
        EXPECT_NEAR(std::hypot(pair.weight0, pair.weight1), k, 1e-5f);
        EXPECT_GE(pair.index0, 0);
        EXPECT_LT(pair.index1, 16);
    }
}

TEST_F(LightningTest, ThicknessSetsWidthsGlowsAndWhetherTheShapeMoves) {
    struct SCase {
        float thickness;
        float mainWidth;
        size_t glows;
        bool still;
        float glowSize; // of a 20-unit bolt
    };
    // A thickness of -7 gives a width of 10.5, no glow and a shape that stands still. 0 gives
    // width 4 and two glows, 2 gives width 2 and one smaller glow, and the shapes of both move.
    for (const SCase c :
         {SCase{-7, 10.5f, 0, true, 0}, SCase{0, 4.0f, 2, false, 2.2f}, SCase{2, 2.0f, 1, false, 1.2f}}) {
        CLightning* bolt = Bolt({0, 0, 0}, {20, 0, 0}, c.thickness);
        EXPECT_EQ(bolt->GetMain().width, c.mainWidth) << c.thickness;
        // A copy, because drawing may rewrite the bolt's points in place. The bytes are compared
        // with it after the draw.
        const std::vector<STLPosition> before = bolt->GetMain().points;
        renderer.trails.clear();
        renderer.Forget();
        // The shape shifts once in four ticks, so nine ticks are enough for a moving bolt to
        // change in the next draw.
        world.SetTickCounter(world.GetTickCounter() + 9);
        ASSERT_EQ(bolt->Draw(&renderer), 1);
        ASSERT_EQ(renderer.trails.size(), 7u) << c.thickness;
        EXPECT_EQ(renderer.trails[0].width, c.mainWidth);
        for (const auto& trail : renderer.trails) EXPECT_EQ(trail.length == 0, c.still) << c.thickness;
        ASSERT_EQ(renderer.batches.size(), c.glows) << c.thickness;
        for (const auto& glow : renderer.batches) {
            ASSERT_EQ(glow.centres.size(), 8u);
            EXPECT_NEAR(glow.centres[0].size, c.glowSize, 1e-3f);
            EXPECT_EQ(glow.looks[0].colour, 0xA0FFFFFFu);
            EXPECT_FALSE(glow.additive) << "a glow is blended, not added";
        }
        const bool same = std::memcmp(before.data(), bolt->GetMain().points.data(),
                                      before.size() * sizeof(STLPosition)) == 0;
        EXPECT_EQ(same, c.still) << c.thickness;
        manager->Unregister(bolt);
    }
}

TEST_F(LightningTest, AStillBoltTakesItsNewShapeWhenMoved) {
    CLightning* bolt = Bolt({0, 0, 0}, {20, 0, 0}, -7);
    bolt->Move({0, 0, 0}, {0, 20, 0});
    const CVector end = bolt->GetMain().GetEnd();
    EXPECT_NEAR(end.y, 20.0f, 1e-4f);
    // No draw comes between, so Move itself must rebuild the points. A still bolt does not refresh
    // them when it is drawn.
    EXPECT_GT(bolt->GetMain().points.back().y, 15.0f) << "its points follow at Move";
}

TEST_F(LightningTest, SwayDependsOnThicknessAndAThirtyUnitUprightBolt) {
    struct SCase {
        CVector end;
        float thickness, sway;
    };
    // Only the bolt of thickness -7 and 20 units gets the wide sway of 0.3. The same thickness at
    // 30 units gets 0.05, and so does thickness 1 at 20 units.
    for (const SCase c : {SCase{{0, 0, 30}, -7, 0.05f}, SCase{{0, 0, 20}, -7, 0.3f},
                          SCase{{0, 0, 20}, 1, 0.05f}, SCase{{0, 0, -30}, 0, 0.05f}}) {
        CLightning* bolt = Bolt({0, 0, 0}, c.end, c.thickness);
        EXPECT_EQ(bolt->GetSway(), c.sway) << c.end.z << " " << c.thickness;
    }
}

TEST_F(LightningTest, AFrameAfterALongPauseShiftsAtMost99TimesAndCatchesUpLater) {
    CLightning* bolt = Bolt({0, 0, 0}, {10, 0, 0}, 1);
    const float start = bolt->GetMain().phase;
    // Puts 400 shifts of four ticks in arrears. The clock then stands still, so later draws only
    // work off the rest: 99, 198, 297, 396 and finally 399. The last four ticks stay over, because
    // a shift needs more than four.
    world.SetTickCounter(world.GetTickCounter() + 400 * 4);
    bolt->Draw(&renderer);
    EXPECT_EQ(bolt->GetMain().phase, start + 99);
    bolt->Draw(&renderer);
    EXPECT_EQ(bolt->GetMain().phase, start + 198);
    for (int frame = 0; frame < 3; ++frame) bolt->Draw(&renderer);
    EXPECT_EQ(bolt->GetMain().phase, start + 399) << "caught up: less than one step left";
}

TEST_F(LightningTest, ABoltCreatedAndReleasedInOneFrameIsDrawnOnce) {
    CLightning* bolt = Bolt({0, 0, 0}, {10, 0, 0}, 1);
    bolt->AddRef();
    bolt->Release(); // its owner lets go at once; the pending list still holds it
    EXPECT_EQ(manager->GetPendingCount(), 1u);
    // Draws the bolts on the pending list and then empties it, which drops the last hold on this
    // one. The recorder is not cleared between the calls, so a total that stays at 7 means the
    // second call drew nothing.
    manager->DrawAll(&renderer);
    EXPECT_EQ(renderer.trails.size(), 7u);
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    manager->DrawAll(&renderer);
    EXPECT_EQ(renderer.trails.size(), 7u) << "gone after its one frame";
}

TEST_F(LightningTest, ABoltWithoutItsTextureIsNotDrawn) {
    CLightning* bolt = Bolt({0, 0, 0}, {10, 0, 0}, 1);
    // The bolt's textures are already marked loaded, so the refusal comes from the renderer alone.
    // Draw must report 0 and stop before it sends any trail.
    renderer.textureResult = 0;
    EXPECT_EQ(bolt->Draw(&renderer), 0);
    EXPECT_TRUE(renderer.trails.empty());
}

TEST(LightningProfilesTest, AShortEntryFillsWholeRecordsAndLeavesTheRestZero) {
    auto& profiles = CLightningManager::Profiles();
    // A record is 1600 bytes, or 400 floats, so this entry holds two whole records and 17 bytes of
    // a third.
    std::vector<uint8_t> entry(1600 + 1600 + 17);
    for (size_t i = 0; i + 4 <= entry.size(); i += 4) {
        // Each float holds its own index: byte 4 carries 1 and byte 1600 carries 400. The tail
        // begins with 800, so copying part of a third record would show up at once in
        // profiles[2][0].
        const float value = static_cast<float>(i) * 0.25f;
        std::memcpy(&entry[i], &value, 4);
    }
    CLightningManager::ReadProfiles(entry);
    EXPECT_EQ(profiles[0][1], 1.0f);
    EXPECT_EQ(profiles[1][0], 400.0f);
    for (size_t p = 2; p < profiles.size(); ++p) EXPECT_EQ(profiles[p][0], 0.0f) << p;
    // No fixture cleans up after this test, so it sets the shared table back to zero itself.
    for (auto& profile : profiles) profile.fill(0);
}
