// The imported unit in a client world: made for map kind 57, found as a unit, loading
// a scene into figures with drawing parts that the recording device draws, and torn
// down without touching a figure twice.
#include <gtest/gtest.h>

#include <filesystem>

#include "objects/FakeUnit.h"
#include "objects/MapObjectManager.h"
#include "platform/Dialog.h"
#include "render/RendererTestSupport.h"
#include "support/AmfWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

// A square facing the eye at depth 10 (the view looks along +z), offset sideways.
SAmfObject Square(std::string name, std::string parent, float x) {
    // The 2 equals the frameCount that SetUp gives the scene, so change both together.
    SAmfObject mesh = SAmfObject::Still(std::move(name), std::move(parent), 2);
    // With x at -3, 0 and 3 the squares span -4..-2, -1..1 and 2..4, so they never overlap and
    // each can be drawn on its own.
    mesh.positions = {{x - 1, -1, 10}, {x + 1, -1, 10}, {x + 1, 1, 10}, {x - 1, 1, 10}};
    mesh.textures = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Both triangles share the diagonal from corner 0 to corner 2. Two triangles of three corners
    // give the six indices that the draw test expects from each figure.
    mesh.faces = {SAmfObject::SFace{{0, 1, 2}, {0, 1, 2}}, SAmfObject::SFace{{0, 2, 3}, {0, 2, 3}}};
    // The group covers faces 0 and 1 and finds its material by name, so the string must match the
    // material added in SetUp.
    mesh.groups = {{"cloth.tm.cl", {0, 1}}};
    return mesh;
}

// A client world over a work folder that is also the working folder, on a renderer
// whose headless device records every draw.
class FakeUnitTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
        // The tests load "scenes\\trio.amf" by a relative path, so the temporary folder has to be
        // the working folder before a unit imports anything.
        std::filesystem::current_path(m_dir.Path());
        PrepareWorldFolder(m_dir.Path());
        ASSERT_EQ(m_client.Create(), 1);

        CAmfWriter scene;
        scene.frameCount = 2;
        scene.meshes = {Square("Body", "", 0), Square("Arm", "Body", -3), Square("Head", "Body", 3)};
        SAmfMaterial cloth;
        cloth.name = "cloth.tm.cl";
        cloth.texture = "cloth.bmp";
        scene.materials = {cloth};
        scene.WriteTo(m_dir / "scenes/trio.amf");
        // The atlas file takes the scene's base name, and its section is named after the texture
        // of the scene's material. A renamed scene or texture needs the same change here.
        CRegWriter atlas;
        atlas.Section("cloth.bmp")
            .String("Main Texture Name", "Atlas.bmp")
            .Int("X", 0)
            .Int("Y", 0)
            .Int("Width", 256)
            .Int("Height", 256);
        atlas.WriteTo(m_dir / "Ini's/trio.reg");
    }
    void TearDown() override {
        // The unit came from the client's object manager, so the reference goes before the client
        // is destroyed. The old working folder is restored while m_dir still exists, because
        // members are destroyed only after TearDown.
        m_held.Reset();
        m_client.Destroy();
        GetSettings() = m_saved;
        std::filesystem::current_path(m_previous);
        RendererFixture::TearDown();
    }
    // The reference in m_held keeps the unit alive, and the returned pointer is only borrowed from
    // it. The cast gives null when the manager made nothing or another class. A second call
    // replaces the reference to the first unit.
    CFakeUnit* MakeUnit() {
        m_held.Assign(m_client.GetMapObjectManager()->NewInstant(CMapObjectManager::kFakeUnit));
        return dynamic_cast<CFakeUnit*>(m_held.Get());
    }

    // This initializer and the one of m_saved run at construction, before SetUp changes the folder
    // and the settings, so both hold the state that TearDown must put back.
    std::filesystem::path m_previous = std::filesystem::current_path();
    CTempDir m_dir;
    CSettings m_saved = GetSettings();
    CWorldClient m_client;
    CObjectRef m_held;
};

} // namespace

TEST_F(FakeUnitTest, KindFiftySevenIsAUnitForEveryLookUp) {
    CFakeUnit* unit = MakeUnit();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(std::string(unit->GetClassName()), "CFakeUnit");
    // The class name is its own but the class id is that of CUnit, and the look-up by key through
    // GetUnit finds it as a unit.
    EXPECT_EQ(unit->GetClassId(), CUnit::kClassId);
    EXPECT_EQ(m_client.GetUnit(unit->GetKey()), unit);
    EXPECT_EQ(unit->GetSkeleton().GetOwner(), unit);
}

TEST_F(FakeUnitTest, LoadModelGivesOneDrawnFigurePerNodeWithItsClientPart) {
    CFakeUnit* unit = MakeUnit();
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(unit->LoadModel("scenes\\trio.amf"), 1);
    const auto& figures = unit->GetImportedFigures();
    ASSERT_EQ(figures.size(), 3u);
    const char* names[] = {"Body", "Arm", "Head"};
    // Figures, the unit's general list and the skeleton's nodes share one order, that of the
    // scene's meshes, so index i names the same part in all three.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(figures[i]->GetPartName(), names[i]);
        EXPECT_EQ(unit->GetFigures()[i], figures[i].get());
        ASSERT_NE(figures[i]->GetClientPart(), nullptr);
        EXPECT_EQ(figures[i]->GetClientPart()->GetCreationKey(), CFigureClientSpecific::kCreationKey);
        EXPECT_EQ(figures[i]->GetMaterialKind(), 3u);
        EXPECT_EQ(figures[i]->GetMaterialNumber(), 20u);
        EXPECT_EQ(unit->GetSkeleton().GetNodes()[i]->GetFigure(), figures[i].get());
    }
    EXPECT_EQ(unit->m_localPosition, (CVector{0, 0, 2000}));

    for (const auto& figure : figures)
        EXPECT_EQ(figure->GetClientPart()->Draw(&Device(), nullptr, nullptr, nullptr, 255, nullptr), 1);
    // One recorded draw per figure, in call order, which lets draws[i] be compared with figures[i]
    // below.
    const auto draws = Draws();
    ASSERT_EQ(draws.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(figures[i]->m_indices.size(), 6u);
        EXPECT_EQ(draws[i]->indices, figures[i]->m_indices);
        EXPECT_TRUE(figures[i]->GetFlags() & CFigure::kFlagDrawn);
    }
}

TEST_F(FakeUnitTest, DestroyThenTheDestructorDestroyEachFigureOnce) {
    CFakeUnit* unit = MakeUnit();
    ASSERT_EQ(unit->LoadModel("scenes\\trio.amf"), 1);
    CBaseManager& parts = *m_client.GetSpecificManager();
    // Taken after the import, so the rise measured below comes from Destroy alone: three figures
    // give back three parts.
    const size_t pooled = parts.GetPooledCount(CFigureClientSpecific::kCreationKey);
    unit->Destroy();
    EXPECT_TRUE(unit->GetImportedFigures().empty());
    EXPECT_TRUE(unit->GetFigures().empty());
    EXPECT_TRUE(unit->GetSkeleton().GetNodes().empty());
    EXPECT_EQ(parts.GetPooledCount(CFigureClientSpecific::kCreationKey), pooled + 3)
        << "each part let go once";
    EXPECT_EQ(unit->GetNodes().size(), 3u) << "the nodes stay until the next import";
    // The last release destroys the unit again; its destructor follows with the world.
    m_held.Reset();
    // An unchanged count shows that the second destruction found no parts left to give back.
    EXPECT_EQ(parts.GetPooledCount(CFigureClientSpecific::kCreationKey), pooled + 3);
    m_client.Destroy();
}

TEST_F(FakeUnitTest, AFailedImportGivesNoClientParts) {
    CFakeUnit* unit = MakeUnit();
    std::string shown;
    // The backend captures a local string by reference, so it must be taken out again before the
    // test returns.
    platform::SetMessageBoxBackend([&](std::string_view text, std::string_view, unsigned) {
        shown = text;
        return platform::IDOK;
    });
    testing::internal::CaptureStderr();
    EXPECT_EQ(unit->LoadModel("scenes\\missing.amf"), 0);
    const std::string told = testing::internal::GetCapturedStderr();
    platform::SetMessageBoxBackend(nullptr);
    // The path was given with a backslash and is shown with a forward slash.
    EXPECT_EQ(shown, "Can't open file scenes/missing.amf.\n");
    // Standard error tells the file and why, whatever shows the box.
    EXPECT_NE(told.find("Can't open file scenes/missing.amf: No such file or directory.\n"),
              std::string::npos)
        << told;
    EXPECT_TRUE(unit->GetImportedFigures().empty());
}
