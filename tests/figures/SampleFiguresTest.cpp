#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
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
        // Each has every part of a man the camp loads.
        const std::vector<std::string> expected =
            std::string(model) == "hero"
                ? std::vector<std::string>{"bd",  "hp",  "hd",  "hr.00", "rh1", "rh2", "rh3", "lh1",
                                           "lh2", "lh3", "rl1", "rl2",   "rl3", "ll1", "ll2", "ll3"}
                : std::vector<std::string>{"bd",  "hd",  "hp",  "hr.00", "rh1", "rh2", "rh3", "lh1",
                                           "lh2", "lh3", "rl1", "rl2",   "rl3", "ll1", "ll2", "ll3"};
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
            const CFigure* head = player->FindNode(kSampleHeadPart)->GetFigure();
            EXPECT_EQ(head->GetVertexOffsets().size(), 4 * head->GetMesh().positions.size())
                << "the whole head moves";
        }
        player->DetachAllFigures();
        player->Release();
    }
}

// The corners of a figure's mesh with their normals and texels.
struct SCorner {
    CVector at, normal;
    float u, v;
};
std::vector<SCorner> Corners(const CFigure& figure) {
    const SMeshView& mesh = figure.GetMesh();
    std::vector<SCorner> corners;
    for (const SWedge& wedge : mesh.wedges) {
        const SPositionBlock& block = mesh.positions[wedge.position / 4];
        const size_t lane = wedge.position % 4;
        const SPositionBlock& normal = mesh.normals[wedge.normal / 4];
        const size_t normalLane = wedge.normal % 4;
        const STexturePair& texel = mesh.textures[wedge.texture];
        corners.push_back({{block.x[lane], block.y[lane], block.z[lane]},
                           {normal.x[normalLane], normal.y[normalLane], normal.z[normalLane]},
                           texel.u,
                           texel.v});
    }
    return corners;
}

// The guard is a person of boxes in his own skin: a head as deep as it is wide whose
// front (he looks along -y) shows the skin's face upright, arms either side of the torso
// from the shoulders down, legs under it to the ground. His skin stays as it is from frame
// to frame (material kinds 13 to 16 step through a picture's tiles).
TEST_F(SampleFiguresTest, TheGuardIsBoxesOfAPersonWithHisFaceBeforeHim) {
    WriteSampleFigures(m_dir.Path());
    CFigureManager manager;
    ASSERT_EQ(manager.Create(), 1);
    std::map<std::string, std::vector<SCorner>> parts;
    for (const char* part : {"bd", "hd", "hp", "hr.00", "rh1", "rh2", "rh3", "lh1", "lh2", "lh3", "rl1",
                             "rl2", "rl3", "ll1", "ll2", "ll3"}) {
        CFigure* figure = manager.CreateFigure("guard", part, false);
        ASSERT_EQ(manager.LoadFigure(figure, nullptr, 0, 0, 0), 1) << part;
        EXPECT_TRUE(figure->GetMaterialKind() < 13 || figure->GetMaterialKind() > 16) << part;
        EXPECT_TRUE(CObject3DClientSpecific::IsPrimaryKind(static_cast<int32_t>(figure->GetMaterialKind())))
            << part << " takes the composed body skin";
        parts[part] = Corners(*figure);
        figure->AddRef();
        figure->Release();
    }
    struct SBox {
        CVector low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    };
    // The box around the parts whose names begin so.
    const auto box = [&](const std::string& prefix) {
        SBox b;
        for (const auto& [name, corners] : parts)
            if (name.starts_with(prefix))
                for (const SCorner& c : corners) {
                    b.low = {std::min(b.low.x, c.at.x), std::min(b.low.y, c.at.y), std::min(b.low.z, c.at.z)};
                    b.high = {std::max(b.high.x, c.at.x), std::max(b.high.y, c.at.y),
                              std::max(b.high.z, c.at.z)};
                }
        return b;
    };

    const SBox head = box("hd");
    const float width = head.high.x - head.low.x, depth = head.high.y - head.low.y;
    EXPECT_GT(width, 0.2f);
    EXPECT_GT(depth, 0.8f * width) << "a plate, not a head";
    size_t front = 0;
    for (const SCorner& c : parts["hd"]) {
        if (c.normal.y > -0.5f) continue;
        ++front;
        // Rows counted from the skin's top: the top of the head at the face's top row.
        const float column = c.u * 256, row = (1 - c.v) * 256;
        EXPECT_NEAR(column, c.at.x < 0 ? kGuardSkinFace.left : kGuardSkinFace.right, 0.5f);
        EXPECT_NEAR(row, c.at.z > (head.low.z + head.high.z) / 2 ? kGuardSkinFace.top : kGuardSkinFace.bottom,
                    0.5f);
    }
    EXPECT_EQ(front, 4u) << "the face's corners";

    const SBox torso = box("bd");
    for (const auto& [arm, right] : {std::pair{"rh", true}, std::pair{"lh", false}}) {
        const SBox b = box(arm);
        EXPECT_TRUE(right ? b.high.x <= torso.low.x + 0.01f : b.low.x >= torso.high.x - 0.01f) << arm;
        EXPECT_NEAR(b.high.z, torso.high.z, 0.1f) << arm << " from the shoulder";
        EXPECT_LT(b.low.z, (torso.low.z + torso.high.z) / 2) << arm << " down past the chest";
    }
    for (const char* leg : {"rl", "ll"}) {
        const SBox b = box(leg);
        EXPECT_FLOAT_EQ(b.low.z, 0) << leg;
        EXPECT_NEAR(b.high.z, torso.low.z, 0.01f) << leg;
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
    EXPECT_EQ(manager->LoadFigure(figure, manager->LoadModel("hero"), 0, 0, 0), 1);
    player->AttachFigure(figure);
    SAnimationEntry idle{"idle", 0, 0, 7, nullptr};
    player->SetAnimation(&idle);
    player->Update();
    manager.reset(); // the player is still counted: the sanitizers watch the teardown
}

} // namespace
