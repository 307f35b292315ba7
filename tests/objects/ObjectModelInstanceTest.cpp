// World objects of the client world draw through the shared model instance that the
// world's model loader makes for their model and morph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "figures/Figure.h"
#include "figures/ModelInstance.h"
#include "items/ItemDatabase.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/UnitClient.h"
#include "render/Material.h"
#include "render/RendererTestSupport.h"
#include "support/FigWriter.h"
#include "support/ModelWriter.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "world/WorldClient.h"
#include "world/WorldFixture.h"

namespace {

using Layout = SFigSource::Layout;

// The packed model "crate": a box "Body" standing before the eye (the view looks along
// +z), a lid "Lid" whose shape follows the morph, and a helmet "hd.armor05" for a head
// "hd", also boxes before the eye. Nothing but "Body" and "Lid" is a node of the skeleton.
class ObjectModelInstanceTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        m_savedSettings = GetSettings();
        PrepareWorldFolder(m_dir.Path());
        CResWriter figures;
        SPackedModel crate;
        crate.name = "crate";
        crate.links = {{"Body", ""}, {"Lid", "Body"}};
        const std::vector<CVector> corners(6);
        crate.figures = {{"Body", WriteFig(MakeBlockFigSource({1, 1, 1}, {0, 0, 10}))},
                         {"Lid", WriteFig(MakeFigSource(Layout::kFig8, 1, 1.0f))},
                         {"hd", WriteFig(MakeBlockFigSource({0.5f, 0.5f, 0.5f}, {0, 2, 10}))},
                         {"hd.armor05", WriteFig(MakeBlockFigSource({0.6f, 0.6f, 0.6f}, {0, 2, 10}))}};
        for (const char* node : {"Body", "Lid"}) crate.bones.emplace_back(node, WriteBoneRecord(corners));
        crate.withAnimations = false;
        crate.AddTo(figures);
        figures.WriteTo(m_dir / "figures.res");
        BeginFrame();
        ASSERT_EQ(m_world.Create(), 1);
        m_world.LoadClientResources(&Device());
        material.SetDiffuse(1, 1, 1);
        material.SetLighting(1, 1, 1);
    }
    void TearDown() override {
        m_held.clear();
        m_world.Destroy();
        GetItemDatabase().Clear();
        GetSettings() = m_savedSettings;
        RendererFixture::TearDown();
    }

    CMapObject* Make(int32_t kind, const std::vector<std::string>& parts) {
        auto* object =
            dynamic_cast<CMapObject*>(m_world.GetMapObjectManager()->NewInstant(kind, m_nextKey++));
        if (!object) return nullptr;
        m_held.emplace_back(object);
        object->SetModel("crate", parts, 0);
        return object;
    }
    // The figure's lit draw with a rectangle; true when it drew and kept a rectangle.
    bool Draw(CFigure& figure) {
        platform::SRect rect;
        CFigureClientSpecific* part = figure.GetClientPart();
        if (!part || part->DrawLit(&Device(), {}, &material, 255, &rect, nullptr, nullptr) != 1) return false;
        return (figure.GetFlags() & CFigure::kFlagDrawn) && rect.right > rect.left;
    }
    static std::vector<float> Box(const CBoundingRecord& box) {
        return {box.centre.x,     box.centre.y,     box.centre.z,     box.radius,       box.boxMinimum.x,
                box.boxMinimum.y, box.boxMinimum.z, box.boxMaximum.x, box.boxMaximum.y, box.boxMaximum.z};
    }

    CTempDir m_dir;
    CSettings m_savedSettings;
    CWorldClient m_world;
    std::vector<CObjectRef> m_held;
    int32_t m_nextKey = 100;
    CMaterial material;
};

TEST_F(ObjectModelInstanceTest, ObjectsOfOneModelAndMorphShareOneInstanceAndDrawThroughIt) {
    CMapObject* first = Make(CMapObjectManager::kStuff, {"Body", "Missing"});
    CMapObject* second = Make(CMapObjectManager::kStuff, {});
    ASSERT_TRUE(first && second);
    CModelInstance* instance = first->GetModelInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(second->GetModelInstance(), instance);
    for (CMapObject* object : {first, second}) {
        EXPECT_NE(object->GetFlags() & ObjectFlag::kLoaded, 0u) << "an instance makes the model loaded";
        ASSERT_NE(object->FindPart("Body"), nullptr);
    }
    // The list's missing part is in neither the instance nor the object; the skeleton
    // named the second object's parts.
    EXPECT_EQ(first->FindPart("Missing"), nullptr);
    EXPECT_FALSE(instance->HasPart("Missing"));
    EXPECT_NE(second->FindPart("Lid"), nullptr);

    // The figures take their link words and box from the instance's record and draw
    // through it: its record of the part keeps the rectangle of the draw.
    const CModelPartRecord* record = instance->FindPartRecord("Body");
    ASSERT_NE(record, nullptr);
    for (CMapObject* object : {first, second}) {
        CFigure& body = *object->FindPart("Body");
        EXPECT_EQ(body.GetMaterialNumber(), record->materialNumber);
        EXPECT_EQ(body.GetMaterialKind(), record->materialKind);
        EXPECT_EQ(Box(body.GetBounds()), Box(record->bounds));
        instance->MakePartRecord("Body").rect = {};
        EXPECT_TRUE(Draw(body));
        EXPECT_GT(record->rect.right, record->rect.left) << "drawn through the instance";
    }
}

TEST_F(ObjectModelInstanceTest, SetMorphReshapesThroughTheInstanceAndLeavesASharedOneAlone) {
    CMapObject* first = Make(CMapObjectManager::kStuff, {"Body", "Lid"});
    CMapObject* second = Make(CMapObjectManager::kStuff, {"Body", "Lid"});
    ASSERT_TRUE(first && second);
    CModelInstance* shared = first->GetModelInstance();
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(second->GetModelInstance(), shared);
    const std::vector<float> lidBefore = Box(shared->FindPartRecord("Lid")->bounds);
    const float lidX = shared->GetPartMesh("Lid").positions[0].x[0];

    first->SetMorph(1, 0, 0);
    CModelInstance* own = first->GetModelInstance();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, shared) << "the other object still holds the shared instance";
    EXPECT_EQ(second->GetModelInstance(), shared);
    EXPECT_EQ(Box(shared->FindPartRecord("Lid")->bounds), lidBefore);
    EXPECT_EQ(shared->GetPartMesh("Lid").positions[0].x[0], lidX);
    EXPECT_EQ(Box(second->FindPart("Lid")->GetBounds()), lidBefore);
    const std::vector<float> lidAfter = Box(own->FindPartRecord("Lid")->bounds);
    EXPECT_NE(lidAfter, lidBefore);
    EXPECT_EQ(Box(first->FindPart("Lid")->GetBounds()), lidAfter);
    EXPECT_TRUE(Draw(*first->FindPart("Body")));
    EXPECT_GT(own->FindPartRecord("Body")->rect.right, own->FindPartRecord("Body")->rect.left);

    // Held by no other object, the instance changes in place.
    first->SetMorph(0, 1, 0);
    EXPECT_EQ(first->GetModelInstance(), own);
    EXPECT_NE(Box(own->FindPartRecord("Lid")->bounds), lidAfter);
    EXPECT_EQ(Box(first->FindPart("Lid")->GetBounds()), Box(own->FindPartRecord("Lid")->bounds));
}

TEST_F(ObjectModelInstanceTest, ArmourAUnitPutsOnLaterIsGatheredByTheSharedInstanceAndDrawn) {
    CArmorPrototype& helmet = GetItemDatabase().Armor().Edit().emplace_back();
    helmet.name = "helmet";
    helmet.type = 0;
    helmet.number = 5;
    GetItemDatabase().RebuildMaps();
    auto* unit = static_cast<CUnit*>(Make(CMapObjectManager::kHuman, {"Body", "hd"}));
    ASSERT_NE(unit, nullptr);
    CModelInstance* instance = unit->GetModelInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(instance->HasPart("hd.armor05"));
    auto* looks = dynamic_cast<CUnitClientSpecific*>(unit->GetUnitPart());
    ASSERT_NE(looks, nullptr);
    ASSERT_EQ(looks->OnItemEquipped(0), 1);

    CFigure* armour = unit->FindPart("hd.armor05");
    ASSERT_NE(armour, nullptr);
    EXPECT_TRUE(instance->HasPart("hd.armor05"));
    EXPECT_EQ(unit->GetModelInstance(), instance);
    EXPECT_TRUE(Draw(*armour));
    EXPECT_GT(instance->FindPartRecord("hd.armor05")->rect.right,
              instance->FindPartRecord("hd.armor05")->rect.left);
}

} // namespace
