// Objects drawn by the client 3D part on the recording device: their figures, each
// with one draw, and their shadows, each with one mesh on the ground.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/Settings.h"
#include "figures/Figure.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "render/Camera.h"
#include "render/Surface.h"
#include "render/Texture.h"
#include "support/DrawnZone.h"
#include "support/ModelWriter.h"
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
    CMapObject* unit =
        Add(CMapObjectManager::kMonster, 9003, 30, 30, "guard", {kSampleBodyPart, kSampleHeadPart});
    Draws();
    const size_t drawn = Draws() - bare;

    // The static ones are drawn without a screen rectangle and still count as drawn.
    for (CMapObject* object : {tree, building, unit}) {
        SCOPED_TRACE(object->GetClassId());
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kDrawn);
        for (CFigure* figure : object->GetFigures()) EXPECT_TRUE(figure->GetFlags() & CFigure::kFlagDrawn);
    }
    // Each figure, then the shadows of the building and the unit.
    EXPECT_EQ(drawn, tree->GetFigures().size() + building->GetFigures().size() + unit->GetFigures().size() + 2);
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

namespace {

// Writes a marker into the first texel of the shadow map, or reads that texel back.
uint16_t ShadowTexel(CTexture& shadow, std::optional<uint16_t> marker = std::nullopt) {
    SLockedRect locked;
    EXPECT_EQ(shadow.LockSurface(locked), 1);
    uint16_t texel = 0;
    std::memcpy(&texel, locked.bits.data(), 2);
    if (marker) std::memcpy(locked.bits.data(), &*marker, 2);
    shadow.UnlockSurface();
    return texel;
}

} // namespace

// Trees, a building and units, one of which walks between the frames, every class
// casting: each visible figure is one draw, and each caster's shadow is one draw of its
// own texture on the ground. Only the walking unit's shadow map is rendered again.
TEST_F(ClientObjectDrawTest, AWorldOfTreesABuildingAndWalkingUnitsDrawsEachFigureAndEachShadowOnce) {
    CSettings& settings = GetSettings();
    settings.shadowQuality = 1;
    settings.floraShadow = settings.buildingShadow = settings.unitShadow = 1;
    const size_t bare = Draws();
    std::vector<CMapObject*> casters = {
        Add(CMapObjectManager::kTree, 9101, 28, 31, "crate", {"Box"}),
        Add(CMapObjectManager::kTree, 9102, 32, 31, "crate", {"Box"}),
        Add(CMapObjectManager::kBuilding, 9103, 30, 34, "crate", {"Box"}),
        Add(CMapObjectManager::kMonster, 9104, 31, 29, "guard", {kSampleBodyPart, kSampleHeadPart})};
    CMapObject* walker =
        Add(CMapObjectManager::kMonster, 9105, 29, 29, "guard", {kSampleBodyPart, kSampleHeadPart});
    casters.push_back(walker);
    Draws();
    constexpr uint16_t kMarker = 0x0ABC;
    for (CMapObject* object : casters) ShadowTexel(*Part(object).GetShadowTexture(), kMarker);
    walker->SetPosition(walker->GetPosition() + CVector{0.5f, 0.25f, 0});
    const size_t total = Draws();

    // The draws of each stage-0 texture, followed through the recorded texture switches.
    std::map<int64_t, std::vector<size_t>> drawsOfTexture;
    int64_t bound = 0;
    for (const SGfx3DRecord& record : device->Records()) {
        if (record.call == EGfx3DCall::SetTexture && record.args[0] == 0) bound = record.args[1];
        if (record.call == EGfx3DCall::DrawIndexedPrimitive)
            drawsOfTexture[bound].push_back(record.indices.size() / 3);
    }
    size_t figures = 0, shadows = 0;
    for (CMapObject* object : casters) {
        SCOPED_TRACE(object->GetKey());
        EXPECT_TRUE(object->GetFlags() & ObjectFlag::kDrawn);
        figures += object->GetFigures().size();
        CTexture* shadow = Part(object).GetShadowTexture();
        ASSERT_NE(shadow, nullptr);
        ASSERT_NE(shadow->GetSurface(), nullptr);
        const std::vector<size_t>& draws = drawsOfTexture[shadow->GetSurface()->GetSurfacePtr()->Id()];
        ASSERT_EQ(draws.size(), 1u) << "one shadow quad";
        EXPECT_GT(draws[0], 0u) << "the quad reaches the screen with its triangles";
        shadows += draws.size();
        EXPECT_EQ(ShadowTexel(*shadow) == kMarker, object != walker) << "rendered again only after a move";
    }
    EXPECT_EQ(total - bare, figures + shadows);
}

// A shadow darkens the ground by half: its map's coverage (texture alpha) is scaled by
// the colour's alpha 128, blended over what lies below; a unit's shadow fades with it.
TEST_F(ClientObjectDrawTest, ShadowsAreHalfTransparentAndAUnitsShadowFadesWithIt) {
    CSettings& settings = GetSettings();
    settings.floraShadow = settings.buildingShadow = settings.unitShadow = 1;
    CMapObject* building = Add(CMapObjectManager::kBuilding, 9301, 30, 34, "crate", {"Box"});
    CMapObject* unit =
        Add(CMapObjectManager::kMonster, 9302, 31, 29, "guard", {kSampleBodyPart, kSampleHeadPart});
    Draws();
    Part(unit).SetFade(0.5f);
    Draws();
    for (auto [object, alpha] : {std::pair{building, 128u}, std::pair{unit, 64u}}) {
        SCOPED_TRACE(object->GetClassId());
        CTexture* shadow = Part(object).GetShadowTexture();
        ASSERT_NE(shadow, nullptr);
        const int64_t id = shadow->GetSurface()->GetSurfacePtr()->Id();
        int64_t bound = 0;
        const SGfx3DRecord* draw = nullptr;
        for (const SGfx3DRecord& record : device->Records()) {
            if (record.call == EGfx3DCall::SetTexture && record.args[0] == 0) bound = record.args[1];
            if (record.call == EGfx3DCall::DrawIndexedPrimitive && bound == id) draw = &record;
        }
        ASSERT_NE(draw, nullptr);
        const auto& stage = (*draw->stageStates)[0];
        EXPECT_EQ(stage[kTssAlphaOp], kTopModulate);
        EXPECT_EQ(std::set<uint32_t>({stage[kTssAlphaArg1], stage[kTssAlphaArg2]}),
                  std::set<uint32_t>({kTaTexture, kTaDiffuse}));
        const auto& states = *draw->renderStates;
        EXPECT_EQ(states[kRsAlphaBlendEnable], 1u);
        EXPECT_EQ(states[kRsSrcBlend], kBlendSrcAlpha);
        EXPECT_EQ(states[kRsDestBlend], kBlendInvSrcAlpha);
        constexpr size_t kVertexSize = 32, kDiffuseAt = 16;
        ASSERT_FALSE(draw->vertices.empty());
        for (size_t at = kDiffuseAt; at < draw->vertices.size(); at += kVertexSize) {
            uint32_t diffuse = 0;
            std::memcpy(&diffuse, draw->vertices.data() + at, sizeof diffuse);
            ASSERT_EQ(diffuse >> 24, alpha);
        }
    }
}

// A static object keeps the colours it was lit with until the hour changes: the noon
// sun then lights it again, brighter than the night did.
TEST_F(ClientObjectDrawTest, AStaticObjectIsLitAgainWhenTheHourChanges) {
    CWorldClient& client = drawn->Client();
    client.SetTimeOfDay(0);
    CMapObject* building = Add(CMapObjectManager::kBuilding, 9201, 30, 33, "crate", {"Box"});
    Draws();
    ASSERT_TRUE(building->GetFlags() & ObjectFlag::kStatic);
    CFigure* box = building->GetFigures().front();
    const auto brightness = [box] {
        uint32_t sum = 0;
        for (uint32_t colour : box->GetDiffuse()) sum += (colour >> 16 & 0xFF) + (colour >> 8 & 0xFF) + (colour & 0xFF);
        return sum;
    };
    const uint32_t night = brightness();
    Draws();
    EXPECT_EQ(brightness(), night) << "kept while the hour stays";
    client.SetTimeOfDay(12);
    Draws();
    EXPECT_GT(brightness(), night);
}

// The zone's placed objects take the texture names of their map-object records through
// the creation message: each static object's figures draw with its own loaded texture.
TEST(ClientObjectTextureTest, PlacedObjectsDrawWithTheTexturesTheirRecordsName) {
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CDrawnZone drawn({.focusCentre = true, .sampleContent = true});
    ASSERT_EQ(drawn.Error(), "");
    for (int step = 0; step < 40; ++step) drawn.Camera().Update(1);
    CHeadlessGfxDevice3D* device = backend.LastDevice() ? backend.LastDevice()->LastDevice3D() : nullptr;
    ASSERT_NE(device, nullptr);
    device->ClearRecords();
    ASSERT_TRUE(drawn.Frame());
    // The texture bound on stage 0 at each indexed draw.
    std::vector<int64_t> drawnWith;
    int64_t bound = 0;
    for (const SGfx3DRecord& record : device->Records()) {
        if (record.call == EGfx3DCall::SetTexture && record.args[0] == 0) bound = record.args[1];
        if (record.call == EGfx3DCall::DrawIndexedPrimitive) drawnWith.push_back(bound);
    }
    const std::map<int32_t, std::string> expected = {{CMapObjectManager::kTree, "bark"},
                                                     {CMapObjectManager::kBuilding, "planks"},
                                                     {CMapObjectManager::kTorch, "torchwood"}};
    std::map<std::string, int> seen;
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(drawn.Client().GetMapObjectManager()); object;
         object = iterator.Next()) {
        const auto name = expected.find(object->GetCreationKey());
        if (name == expected.end()) continue;
        SCOPED_TRACE(name->second);
        const auto& part =
            *static_cast<CObject3DClientSpecific*>(static_cast<CMapObject*>(object)->GetSpecificPart());
        ASSERT_NE(part.GetTextureSetAt(0), nullptr);
        CTexture* texture = part.GetTextureSetAt(0)->texture.Get();
        EXPECT_EQ(texture->GetTextureName(), name->second);
        ASSERT_TRUE(texture->IsLoaded());
        ASSERT_NE(texture->GetSurface(), nullptr);
        EXPECT_TRUE(std::ranges::count(drawnWith, texture->GetSurface()->GetSurfacePtr()->Id()) > 0)
            << "its figure draws with it";
        ++seen[name->second];
    }
    EXPECT_EQ(seen, (std::map<std::string, int>{{"bark", 3}, {"planks", 1}, {"torchwood", 1}}));
}
