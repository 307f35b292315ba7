/*
 * Checks the holder that shows a 3D model inside the user interface: where it puts its object on
 * the screen, how it draws it, which animation plays and which parts are visible. Before each test
 * the fixture writes an archive with a small animation database and registers it with the client's
 * map-object manager, so models made afterwards can find their animations. Tests then drive the
 * holder through the harness's clock, client and renderer and read the outcome from the object
 * itself. Where the renderer's state during drawing matters, a recording renderer takes the place
 * of the harness's own.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "figures/Animation.h"
#include "figures/Figure.h"
#include "game/GameFlow.h"
#include "objects/AnimationDatabase.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/ObjectFlags.h"
#include "render/Visualizator.h"
#include "support/AdbWriter.h"
#include "support/InterfaceHarness.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "ui/InterfaceElement.h"
#include "ui/InterfaceModel.h"
#include "world/WorldClient.h"

namespace {

// The sample figures' model "hero" (parts body and head) gets an animation
// database: an entry that does not match the default state first, then the default
// idle entry, then numbered animations 2 and 4 (kind 1), all looping (high bits 2) and
// long; the lengths tell them apart.
std::string HeroAnimations() {
    // PlayAnimation(n) is expected to pick the entry numbered n + 1, so numbers 2 and 4 answer to
    // 1 and 3. The gaps at 1 and 3 are deliberate: asking for 0 or 2 finds nothing and must leave
    // the running animation alone.
    CAdbWriter adb;
    adb.Add({.name = "idle", .stateMask = CAdbWriter::Mask(0, 0, 0, 0, 2), .length = 900})
        .Add({.name = "idle", .stateMask = CInterfaceModel::kDefaultAnimationState, .length = 901})
        .Add({.name = "idle", .stateMask = CAdbWriter::Mask(0, 0, 1, 2, 2), .length = 902})
        .Add({.name = "idle", .stateMask = CAdbWriter::Mask(0, 0, 1, 4, 2), .length = 904});
    // The archive writer takes its contents as a string. Building it from the iterator pair keeps
    // zero bytes, where a conversion from a character pointer would stop at the first one.
    const std::vector<uint8_t> bytes = adb.Build();
    return {bytes.begin(), bytes.end()};
}

// A renderer with no device that notes, for every figure drawn, its ambient colour
// and the flags of the object being drawn.
class CNotingRenderer final : public CVisualizator {
public:
    struct SDraw {
        uint32_t ambient;
        uint32_t objectFlags;
    };
    // Set this before drawing; while it is null every recorded draw carries object flags of 0, and
    // a check for a set flag fails.
    const CObject3D* object = nullptr;
    std::vector<SDraw> draws;

    // Colour and flags are copied at the moment of the call, since the holder puts both back
    // before its Draw returns and they could not be read afterwards.
    int DrawFigure(CFigure*, std::span<CLight* const>, CMaterial*, uint8_t, platform::SRect*, CTexture*,
                   CTexture*) override {
        draws.push_back({GetAmbientColor(), object ? object->GetFlags() : 0});
        return 1;
    }
    // The remaining overrides give fixed answers and record nothing, so draws counts DrawFigure
    // calls alone; a figure sent through DrawFigureBounded would not appear in it.
    int SetFogColor(uint32_t) override { return 1; }
    int BeginScene() override { return 1; }
    int EndScene() override { return 1; }
    uint32_t GetFrameTime() const override { return 0; }
    int Clear() override { return 1; }
    uint32_t GetZBufferMode() const override { return 0; }
    int SetBlendMode(uint32_t, uint32_t) override { return 1; }
    int SetTexture(uint32_t, CTexture*) override { return 1; }
    int DrawTriangles(std::span<STLVertex>, std::span<const uint16_t>) override { return 1; }
    int DrawFigureBounded(CFigure*, const CQuaternion*, const CVector*, CMaterial*, uint8_t,
                          platform::SRect*) override {
        return 1;
    }
    int DrawLineSet(CLineSet&) override { return 1; }
    int DrawTrail(std::span<const STLPosition>, float, int, float, float, float) override { return 1; }
    int DrawSprites(bool, std::span<const SSpriteCentre>, std::span<const SSpriteLook>) override { return 1; }
    int DrawMarker(const CVector&, float, const CVector&, const CVector&) override { return 1; }
    int DrawRect(int32_t, int32_t, int32_t, int32_t, uint8_t, bool) override { return 1; }
    int DrawPolyline(std::span<const SScreenPoint>, uint32_t) override { return 1; }
    int DrawPicture(CTexture*, float, float, float) override { return 1; }
    bool SetGamma(float, float, float) override { return true; }
    void GetGamma(float& brightness, float& contrast, float& gamma) const override {
        brightness = contrast = gamma = 0;
    }
    bool RestoreSurfaces() override { return true; }
};

// The harness is a fixture member while models are locals of the test bodies, so each holder gives
// its object back while the client and its manager still exist.
class InterfaceModelTest : public ::testing::Test {
protected:
    // The entry is named after the model, hero.adb for "hero". It has to be registered before a
    // test creates its model, which SetUp guarantees because it runs ahead of the body.
    void SetUp() override {
        CResWriter database;
        database.Add("hero.adb", HeroAnimations());
        const std::string path = (ui.WorkFolder() / "menu_models.res").string();
        database.WriteTo(path);
        Objects().AddArchive(path.c_str());
    }

    CMapObjectManager& Objects() { return *ui.Client().GetMapObjectManager(); }

    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. If Create fails, the caller still gets a holder.
    std::unique_ptr<CInterfaceModel> MakeHero() {
        auto model = std::make_unique<CInterfaceModel>();
        EXPECT_TRUE(model->Create("hero", "none", "none"));
        return model;
    }

    // Gives the masked bit and not a bool, so callers compare with 0: nonzero means hidden.
    static uint32_t HiddenFlag(const CFigure* part) { return part->GetFlags() & CFigure::kFlagHidden; }

    CInterfaceHarness ui;
};

// The expected points follow x' = (x / 400 - 1) * 0.48157462 * depth and y' = (y / 300 - 1) *
// 0.361180965 * depth. For (0, 300) at depth 10 that is -1 * 4.8157462 across and 0 down; the
// centre (400, 300) stays at 0 for any depth. A fresh model starts at depth 3.
TEST_F(InterfaceModelTest, ScreenPositionMapsInterfacePointsAtTheirDepth) {
    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CObject3D* object = model->GetObject();
    ASSERT_NE(object, nullptr);
    EXPECT_FLOAT_EQ(object->GetPosition().z, 3.0f);

    struct SCase {
        float x, y, depth;
        CVector expected;
    };
    const SCase cases[] = {
        {400, 300, 10, {0, 0, 10}},          {0, 300, 10, {-4.8157462f, 0, 10}},
        {400, 0, 10, {0, -3.61180965f, 10}}, {800, 600, 2, {0.96314924f, 0.72236193f, 2}},
        {400, 300, 0.5f, {0, 0, 0.5f}},
    };
    for (const SCase& c : cases) {
        model->SetScreenPosition(c.x, c.y, c.depth);
        const CVector& p = object->GetPosition();
        EXPECT_NEAR(p.x, c.expected.x, 1e-5f) << c.x << "," << c.y << " at " << c.depth;
        EXPECT_NEAR(p.y, c.expected.y, 1e-5f) << c.x << "," << c.y << " at " << c.depth;
        EXPECT_FLOAT_EQ(p.z, c.expected.z);
    }
    // An empty holder has nothing to place.
    CInterfaceModel empty;
    empty.SetScreenPosition(0, 0, 10);
    EXPECT_EQ(empty.GetObject(), nullptr);
}

// The holder's object is a unit of the client's map-object manager that the zone's
// own registry, grid and tick list never see, drawn only by its holder; the last
// holder's release gives it back to the manager.
TEST_F(InterfaceModelTest, ObjectStaysOutOfTheZoneAndGoesWithItsHolder) {
    CWorldClient& client = ui.Client();
    // Both counts are taken before the model exists, because the later checks compare with them
    // and should not depend on what the harness has already created.
    const size_t objectsBefore = client.GetObjectCount();
    const size_t pooledBefore = Objects().GetPooledCount(CInterfaceModel::kCreationKey);

    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CObject3D* object = model->GetObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetCreationKey(), CInterfaceModel::kCreationKey);
    EXPECT_EQ(object->GetKey(), CInterfaceModel::kObjectKeyArgument);
    EXPECT_EQ(Objects().FindInstant(CInterfaceModel::kObjectKeyArgument), object);
    // One reference means the holder is the sole owner, so resetting it further down is enough to
    // release the object.
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_NE(object->GetFlags() & 0x4000000u, 0u);
    EXPECT_EQ(object->GetModelName(), "hero");
    EXPECT_NE(object->FindPart(kSampleBodyPart), nullptr);

    model->SetScreenPosition(700, 500, 6);
    // Draws and client segments alternate so that both could act on the object: the draw advances
    // its animation, and the segment would tick it if it had been registered in the zone.
    for (int frame = 0; frame < 3; ++frame) {
        ui.Clock().Advance(100);
        model->Draw(&ui.Renderer());
        client.Segment();
    }
    EXPECT_EQ(client.GetObjectCount(), objectsBefore);
    EXPECT_EQ(client.FindRegistered(CInterfaceModel::kObjectKeyArgument), nullptr);
    EXPECT_FALSE(client.IsInTickList(CInterfaceModel::kObjectKeyArgument));
    EXPECT_EQ(client.GetGrid().CountEntries(object), 0u);
    // Advancing its animation never moved it off its interface place.
    EXPECT_NEAR(object->GetPosition().x, (700 * 0.0025f - 1) * 0.48157462f * 6, 1e-5f);
    // With x = 700 the expected position above is (1.75 - 1) * 0.48157462 * 6, about 2.167, and
    // the depth is still the 6 given before the frames.
    EXPECT_FLOAT_EQ(object->GetPosition().z, 6.0f);

    // Releasing the holder removes the object from the lookup by key and adds exactly one to the
    // pool for its creation key, so it is kept for reuse.
    model.reset();
    EXPECT_EQ(Objects().FindInstant(CInterfaceModel::kObjectKeyArgument), nullptr);
    EXPECT_EQ(Objects().GetPooledCount(CInterfaceModel::kCreationKey), pooledBefore + 1);
}

TEST_F(InterfaceModelTest, ElementDropsItsModelsWithTheirObjects) {
    {
        CInterfaceElement element(&ui.Manager());
        CInterfaceModel* model = element.AddModel();
        ASSERT_TRUE(model->Create("hero", "none", "none"));
        EXPECT_NE(Objects().FindInstant(CInterfaceModel::kObjectKeyArgument), nullptr);
        // Covers both ways an element lets go of its models: the explicit removal here, and the
        // element's own destruction at the end of the block with a second model still attached.
        // The same object key can be used again once the first model is gone.
        element.RemoveAllModels();
        EXPECT_EQ(Objects().FindInstant(CInterfaceModel::kObjectKeyArgument), nullptr);
        ASSERT_TRUE(element.AddModel()->Create("hero", "none", "none"));
    }
    EXPECT_EQ(Objects().FindInstant(CInterfaceModel::kObjectKeyArgument), nullptr);
}

// Every figure is drawn in opaque white without the border fade, and both are given
// back after the draw.
TEST_F(InterfaceModelTest, DrawsInOpaqueWhiteAndRestoresTheRenderer) {
    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CObject3D* object = model->GetObject();
    CNotingRenderer renderer;
    renderer.object = object;
    // A colour other than white, so that a draw which failed to restore it would be noticed.
    renderer.SetAmbientColor(0xFF204060u);
    model->Draw(&renderer);

    ASSERT_EQ(renderer.draws.size(), object->GetFigures().size());
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(renderer.draws.empty());
    for (const CNotingRenderer::SDraw& draw : renderer.draws) {
        EXPECT_EQ(draw.ambient, 0xFFFFFFFFu);
        EXPECT_NE(draw.objectFlags & ObjectFlag::kNoBorderFade, 0u);
    }
    EXPECT_EQ(renderer.GetAmbientColor(), 0xFF204060u);
    EXPECT_EQ(object->GetFlags() & ObjectFlag::kNoBorderFade, 0u);
}

// The animation follows the wall clock in frames of 67 ms, also while the game and the
// client world are paused.
TEST_F(InterfaceModelTest, AnimationClockRunsWhilePaused) {
    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CAnimationSystem2* animation = model->GetObject()->GetAnimationSystem();
    ASSERT_NE(animation, nullptr);
    model->PlayDefaultAnimation();
    // This first draw comes before the starting time is read, so time that passed earlier does not
    // count towards the measured difference.
    model->Draw(&ui.Renderer());

    ui.Flow().SetServerPaused(true);
    ui.Client().SetPaused(true);
    const float before = animation->GetTime();
    // 670 ms are 670 / 67 = 10 frames, and the 201 ms added later make 3 more. The second total is
    // still measured from the same start, hence 13.
    ui.Clock().Advance(670);
    ui.Client().Segment();
    model->Draw(&ui.Renderer());
    EXPECT_NEAR(animation->GetTime() - before, 10.0f, 0.01f);
    ui.Clock().Advance(67 * 3);
    model->Draw(&ui.Renderer());
    EXPECT_NEAR(animation->GetTime() - before, 13.0f, 0.01f);
    ui.Flow().SetServerPaused(false);
    ui.Client().SetPaused(false);
}

TEST_F(InterfaceModelTest, PlaysNumberedAndDefaultAnimations) {
    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CAnimationSystem2* animation = model->GetObject()->GetAnimationSystem();
    ASSERT_NE(animation, nullptr);

    struct SCase {
        int32_t n;
        uint32_t expectedLength; // 0: the animation before stays
    };
    model->PlayDefaultAnimation();
    ASSERT_NE(animation->GetCurrentEntry(), nullptr);
    EXPECT_EQ(animation->GetCurrentEntry()->length, 901u);
    // The order matters, since each missing number must keep what the case before it left: 1
    // starts 902, 3 starts 904, then 2 and 0 have no entry and 904 goes on.
    const SCase cases[] = {{1, 902}, {3, 904}, {2, 904}, {0, 904}};
    for (const SCase& c : cases) {
        model->PlayAnimation(c.n);
        ASSERT_NE(animation->GetCurrentEntry(), nullptr);
        EXPECT_EQ(animation->GetCurrentEntry()->length, c.expectedLength) << "animation " << c.n;
    }
    model->PlayDefaultAnimation();
    EXPECT_EQ(animation->GetCurrentEntry()->length, 901u);
    // Going back to the default animation restarts it at time 0.
    EXPECT_FLOAT_EQ(animation->GetTime(), 0.0f);

    // Empty holders do nothing.
    CInterfaceModel empty;
    empty.PlayAnimation(1);
    empty.PlayDefaultAnimation();
    empty.Draw(&ui.Renderer());
}

TEST_F(InterfaceModelTest, ShowsAndHidesParts) {
    std::unique_ptr<CInterfaceModel> model = MakeHero();
    CObject3D* object = model->GetObject();
    CFigure* head = object->FindPart(kSampleHeadPart);
    CFigure* body = object->FindPart(kSampleBodyPart);
    ASSERT_NE(head, nullptr);
    ASSERT_NE(body, nullptr);

    EXPECT_EQ(model->ShowPart(kSampleHeadPart, false), head);
    EXPECT_NE(HiddenFlag(head), 0u);
    EXPECT_EQ(HiddenFlag(body), 0u);
    // Flags are compared whole around the calls with an unknown part name, so a change to any
    // other bit would show too. Such a call answers null whether it is asked to show or to hide.
    const uint32_t headFlags = head->GetFlags(), bodyFlags = body->GetFlags();
    EXPECT_EQ(model->ShowPart("Tail", false), nullptr);
    EXPECT_EQ(model->ShowPart("Tail", true), nullptr);
    EXPECT_EQ(head->GetFlags(), headFlags);
    EXPECT_EQ(body->GetFlags(), bodyFlags);
    EXPECT_EQ(model->ShowPart(kSampleHeadPart, true), head);
    EXPECT_EQ(HiddenFlag(head), 0u);

    // Starts with both parts visible, so hiding and then showing all of them proves a change in
    // each direction for each part.
    model->ShowAllParts(false);
    EXPECT_NE(HiddenFlag(head), 0u);
    EXPECT_NE(HiddenFlag(body), 0u);
    model->ShowAllParts(true);
    EXPECT_EQ(HiddenFlag(head), 0u);
    EXPECT_EQ(HiddenFlag(body), 0u);

    CInterfaceModel empty;
    EXPECT_EQ(empty.ShowPart(kSampleHeadPart, false), nullptr);
}

} // namespace
