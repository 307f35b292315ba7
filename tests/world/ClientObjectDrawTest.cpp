// Objects drawn by the client 3D part on the recording device: their figures, each
// with one draw, and their shadows, each with one mesh on the ground.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "figures/Figure.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "render/Camera.h"
#include "support/DrawnZone.h"
#include "world/Settings.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

class ClientObjectDrawTest : public testing::Test {
protected:
    void SetUp() override {
        drawn = std::make_unique<CDrawnZone>(CDrawnZone::SOptions{});
        ASSERT_EQ(drawn->Error(), "");
        CCamera& camera = drawn->Camera();
        camera.SetFreeView(false);
        camera.SetTarget({30, 32, drawn->Client().GetGroundHeight(30, 32)});
        for (int step = 0; step < 40; ++step) camera.Update(1);
        device = backend.LastDevice() ? backend.LastDevice()->LastDevice3D() : nullptr;
        ASSERT_NE(device, nullptr);
        CSettings& settings = GetSettings();
        settings.shadowQuality = 2;
        settings.unitShadow = settings.buildingShadow = 1;
        settings.floraShadow = 0;
        drawn->Client().SetFlags(drawn->Client().GetFlags() | CWorldClient::kRenderShadows);
    }

    size_t Draws() {
        device->ClearRecords();
        EXPECT_TRUE(drawn->Frame());
        return device->CountCalls(EGfx3DCall::DrawIndexedPrimitive) +
               device->CountCalls(EGfx3DCall::DrawPrimitive) +
               device->CountCalls(EGfx3DCall::DrawIndexedPrimitiveVB);
    }
    CMapObject* Add(int32_t kind, int32_t key, float x, float y, const char* model,
                    std::vector<std::string> parts) {
        CWorldClient& client = drawn->Client();
        auto* object = static_cast<CMapObject*>(client.GetMapObjectManager()->NewInstant(kind, key));
        object->SetPosition({x, y, client.GetGroundHeight(x, y)});
        object->SetModel(model, std::move(parts), 0);
        client.AddObject(object);
        return object;
    }
    static CObject3DClientSpecific& Part(CMapObject* object) {
        return *static_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
    }

    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CDrawnZone> drawn;
    CHeadlessGfxDevice3D* device = nullptr;
};

} // namespace

TEST_F(ClientObjectDrawTest, EveryVisibleFigureDrawsOnceAndEveryCasterHasAShadowMesh) {
    const size_t bare = Draws();
    CMapObject* tree = Add(CMapObjectManager::kTree, 9001, 29, 31, "crate", {"Box"});
    CMapObject* building = Add(CMapObjectManager::kBuilding, 9002, 31, 33, "crate", {"Box"});
    CMapObject* unit = Add(CMapObjectManager::kMonster, 9003, 30, 30, "guard", {"Body", "Head"});
    Draws();
    const size_t drawn = Draws() - bare;

    // The static ones are drawn without a screen rectangle and still count as drawn.
    for (CMapObject* object : {tree, building, unit}) {
        SCOPED_TRACE(object->GetClassId());
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kDrawn);
        for (CFigure* figure : object->GetFigures()) EXPECT_TRUE(figure->GetFlags() & CFigure::kFlagDrawn);
    }
    EXPECT_EQ(drawn, tree->GetFigures().size() + building->GetFigures().size() + unit->GetFigures().size());
    for (CMapObject* object : {tree, building, unit})
        EXPECT_EQ(Part(object).GetShadowIndexCount() > 0, object != tree) << "\"FloraShadow\" 0 spares the tree";
    EXPECT_NE(Part(building).GetShadowTexture(), nullptr);
    EXPECT_EQ(Part(tree).GetShadowTexture(), nullptr);
}

TEST_F(ClientObjectDrawTest, StaticObjectsOutOfViewAreNotDrawn) {
    CWorldClient& client = drawn->Client();
    CMapObject* behind = Add(CMapObjectManager::kBuilding, 9004, 30, 32, "crate", {"Box"});
    Draws();
    ASSERT_TRUE(behind->GetFlags() & ObjectFlag::kDrawn);
    // The camera turned to look at the far corner of the zone leaves the crate behind it.
    drawn->Camera().SetTarget({client.GetTerrainWidth() - 4, client.GetTerrainDepth() - 4,
                               client.GetGroundHeight(client.GetTerrainWidth() - 4, client.GetTerrainDepth() - 4)});
    for (int step = 0; step < 40; ++step) drawn->Camera().Update(1);
    Draws();
    EXPECT_FALSE(behind->GetFlags() & ObjectFlag::kDrawn);
}
