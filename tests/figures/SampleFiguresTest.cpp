#include <gtest/gtest.h>

#include <algorithm>

#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "support/ModelWriter.h"
#include "world/WorldFixture.h"

namespace {

class SampleFiguresTest : public CWorldFixture {};

TEST_F(SampleFiguresTest, TheSampleArchivesLoadTheSkyTheMenusAndBothModels) {
    WriteSampleFigures(m_dir.Path());
    CFigureManager manager;
    ASSERT_EQ(manager.Create(), 1);
    EXPECT_EQ(manager.LoadMenuRects(MenuRectTable()), 1);
    EXPECT_EQ(MenuRectTable()[10].left, 320);

    auto* sky = static_cast<CFigure*>(manager.NewInstant(CFigureManager::kSky));
    ASSERT_TRUE(manager.LoadFigure(sky, "nask0sky.fig"));
    EXPECT_EQ(sky->GetModelName(), "nask0sky");
    EXPECT_EQ(sky->GetPartName(), "");
    EXPECT_EQ(sky->GetMesh().positions.size(), 8u);

    SAnimationEntry idle{"idle", 0, 0x80000000u, 7, nullptr};
    for (const char* model : {"hero", "guard"}) {
        EXPECT_EQ(manager.LoadModel(model) != nullptr, std::string(model) == "hero");
        CTree owner;
        owner.SetModelName(model);
        auto* player = static_cast<CAnimationSystem2*>(manager.NewInstant(CAnimationSystem2::kCreationKey));
        player->AddRef();
        player->SetOwner(&owner);
        player->SetMorph(0.5f, 0.5f, 0.5f);
        player->LoadSkeleton(model);
        std::vector<std::string> parts;
        player->CollectNodeNames(parts);
        // The hero has every part of a man the camp loads; the guard a body and a head.
        const std::vector<std::string> expected =
            std::string(model) == "hero"
                ? std::vector<std::string>{"bd",  "hp",  "hd",  "hr.00", "rh1", "rh2", "rh3", "lh1",
                                           "lh2", "lh3", "rl1", "rl2",   "rl3", "ll1", "ll2", "ll3"}
                : std::vector<std::string>{kSampleBodyPart, kSampleHeadPart};
        ASSERT_EQ(parts, expected);
        for (const std::string& part : parts) {
            CFigure* figure = manager.CreateFigure(model, part, false);
            ASSERT_EQ(manager.LoadFigure(figure, manager.LoadModel(model), 0.5f, 0.5f, 0.5f), 1);
            EXPECT_EQ(player->AttachFigure(figure), 1);
            owner.AddFigure(figure);
        }
        // The guard's head hangs on a neck bone and has morph offsets; the hero's parts all
        // hang at the body's origin, each drawn in its place.
        const bool guard = std::string(model) == "guard";
        if (guard) {
            EXPECT_EQ(owner.FindPartByPrefix("h"), player->FindNode(kSampleHeadPart)->GetFigure());
        }
        // A person's size: the view culls the model by these bounds.
        owner.ComputeBounds();
        EXPECT_GT(owner.GetBounds().radius, 0.5f) << model;
        EXPECT_LT(owner.GetBounds().radius, 1.5f) << model;
        player->SetAnimation(&idle);
        player->Advance(9.5f); // loops to 2.5
        player->Update();
        EXPECT_FLOAT_EQ(player->GetTime(), 2.5f) << model;
        EXPECT_NE(player->FindNode(kSampleHeadPart)->m_rotation, CQuaternion{}) << model;
        if (guard) {
            EXPECT_GT(player->FindNode(kSampleHeadPart)->m_position.z, 1.0f);
            EXPECT_EQ(player->FindNode(kSampleHeadPart)->GetFigure()->GetVertexOffsets().size(), 4u);
        }
        player->DetachAllFigures();
        player->Release();
    }
}

} // namespace

namespace {

TEST_F(SampleFiguresTest, AManagerGoingAwayTakesLivePlayersNodesAndFiguresWithIt) {
    WriteSampleFigures(m_dir.Path());
    auto manager = std::make_unique<CFigureManager>();
    ASSERT_EQ(manager->Create(), 1);
    CTree owner;
    owner.SetModelName("hero");
    auto* player = static_cast<CAnimationSystem2*>(manager->NewInstant(CAnimationSystem2::kCreationKey));
    player->AddRef();
    player->SetOwner(&owner);
    player->LoadSkeleton("hero");
    CFigure* figure = manager->CreateFigure("hero", kSampleHeadPart, true);
    manager->LoadFigure(figure, manager->LoadModel("hero"), 0, 0, 0);
    player->AttachFigure(figure);
    SAnimationEntry idle{"idle", 0, 0, 7, nullptr};
    player->SetAnimation(&idle);
    player->Update();
    manager.reset(); // the player is still counted: the sanitizers watch the teardown
}

} // namespace
