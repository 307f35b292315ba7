// One frame of the client world on the recording device: the order of its steps,
// the device states it sets and the pick list it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "TestDrawPart.h"
#include "app/Settings.h"
#include "effects/Prints.h"
#include "effects/PrintsDatabase.h"
#include "figures/Animation.h"
#include "objects/MapObjectManager.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "render/Camera.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/ClientZone.h"
#include "support/DrawnZone.h"
#include "world/WorldClient.h"

using namespace platform;

namespace {

class ClientDrawSequenceTest : public testing::Test {
protected:
    void SetUp() override {
        drawn = std::make_unique<CDrawnZone>(CDrawnZone::SOptions{});
        ASSERT_EQ(drawn->Error(), "");
        // Looking at the unit and the lever from the south-west.
        CCamera& camera = drawn->Camera();
        camera.SetFreeView(false);
        camera.SetTarget({30, 32, drawn->Client().GetGroundHeight(30, 32)});
        for (int step = 0; step < 40; ++step) camera.Update(1);
        device = backend.LastDevice() ? backend.LastDevice()->LastDevice3D() : nullptr;
        ASSERT_NE(device, nullptr);
    }
    std::vector<std::string> Frame() {
        device->ClearRecords();
        EXPECT_TRUE(drawn->Frame());
        const std::vector<const char*>& log = drawn->Client().GetDrawLog();
        return {log.begin(), log.end()};
    }
    std::vector<uint32_t> AlphaReferences() const {
        std::vector<uint32_t> values;
        for (const SGfx3DRecord& record : device->Records())
            if (record.call == EGfx3DCall::SetRenderState && record.args[0] == kRsAlphaRef)
                values.push_back(static_cast<uint32_t>(record.args[1]));
        return values;
    }
    std::vector<int32_t> PickedKeys() const {
        std::vector<int32_t> keys;
        for (const CPickRecord& record : drawn->Client().GetPickList()) keys.push_back(record.key);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    // An object of the client's own at the point, drawn through a test part.
    CMapObject* Add(int32_t creationKey, int32_t key, const CVector& at) {
        CWorldClient& client = drawn->Client();
        auto* object = static_cast<CMapObject*>(client.GetMapObjectManager()->NewInstant(creationKey, key));
        object->SetPosition(at);
        CTestDrawPart* part = parts.emplace_back(std::make_unique<CTestDrawPart>()).get();
        part->AddRef();
        object->SetSpecificPart(part);
        client.AddObject(object);
        return object;
    }

    std::vector<std::unique_ptr<CTestDrawPart>> parts;
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    std::unique_ptr<CDrawnZone> drawn;
    CHeadlessGfxDevice3D* device = nullptr;
};

TEST_F(ClientDrawSequenceTest, OneFrameRunsTheStepsInOrderAndFillsThePickList) {
    CWorldClient& client = drawn->Client();
    // The zone's objects have no figures; test parts answer as drawn.
    for (int32_t key : {CClientZone::kUnitKey, CClientZone::kLeverKey, CClientZone::kTreeKey}) {
        auto* object = dynamic_cast<CMapObject*>(client.GetMapObjectManager()->FindInstant(key));
        ASSERT_NE(object, nullptr) << key;
        CTestDrawPart* part = parts.emplace_back(std::make_unique<CTestDrawPart>()).get();
        part->AddRef();
        object->SetSpecificPart(part);
    }
    client.SetFlags(client.GetFlags() | CWorldClient::kRenderShadows);
    const std::vector<std::string> steps = Frame();
    // Relighting the terrain comes with the day light only when the hour is new.
    std::vector<std::string> expected{
        "day light", "view",    "sky",  "poll",          "terrain 1",     "objects",    "static objects",
        "units",     "shadows", "poll", "terrain 2",     "poll",          "fog of war", "particles",
        "lightning", "weather", "poll", "drawn effects", "flying numbers"};
    std::vector<std::string> seen = steps;
    std::erase(seen, "relight terrain");
    EXPECT_EQ(seen, expected);
    // Static objects test alpha against 200, units against 10.
    const std::vector<uint32_t> references = AlphaReferences();
    const auto at200 = std::find(references.begin(), references.end(), 200u);
    ASSERT_NE(at200, references.end());
    EXPECT_NE(std::find(at200, references.end(), 10u), references.end());

    // Planar shadows move 0.02 towards the camera.
    const CVector axis = drawn->Camera().m_localOrientation.GetAxisZ();
    const CMatrix4& shadow = client.GetShadowMatrix();
    EXPECT_FLOAT_EQ(shadow.At(0, 3), -0.02f * axis.x);
    EXPECT_FLOAT_EQ(shadow.At(1, 3), -0.02f * axis.y);
    EXPECT_FLOAT_EQ(shadow.At(2, 3), -0.02f * axis.z);

    // The lever and the unit are pickable; the tree is not.
    EXPECT_EQ(PickedKeys(), (std::vector<int32_t>{CClientZone::kUnitKey, CClientZone::kLeverKey}));

    // Selected, the unit gets its marker after the shadows.
    client.SelectObject(CClientZone::kUnitKey);
    GetSettings().selectionType = 1;
    const std::vector<std::string> selected = Frame();
    const auto shadows = std::find(selected.begin(), selected.end(), "shadows");
    ASSERT_NE(shadows, selected.end());
    EXPECT_EQ(*(shadows + 1), "selection markers");

    // Without static objects only the unit can be picked.
    client.SetFlags(client.GetFlags() & ~CWorldClient::kRenderStatic);
    Frame();
    EXPECT_EQ(PickedKeys(), std::vector<int32_t>{CClientZone::kUnitKey});
    const std::vector<uint32_t> unitsOnly = AlphaReferences();
    EXPECT_EQ(std::find(unitsOnly.begin(), unitsOnly.end(), 200u), unitsOnly.end());
}

} // namespace

namespace {

TEST_F(ClientDrawSequenceTest, DayLightFillsAnEmptyAmbientAndRelightsTheTerrainOncePerHour) {
    CWorldClient& client = drawn->Client();
    WriteFileBytes(drawn->Folder() / "config" / "LightsDark.ini",
                   "[sunlight]\r\nhour00=100,150,200\r\nhour23=100,150,200\r\n[ambient]\r\nhour00=0,0,"
                   "0\r\nhour23=0,0,0\r\n[sky]\r\n");
    client.LoadLightTables("LightsDark.ini");
    client.SetTimeOfDay(10.5f);
    client.UpdateDayLight();
    const CLightColor& sun = client.GetSunlight();
    const CLightColor& ambient = client.GetAmbient();
    EXPECT_NEAR(sun.g, 150 / 255.0f, 1e-5f);
    EXPECT_NEAR(ambient.r, 0.8f * sun.r, 1e-5f);
    EXPECT_NEAR(ambient.g, 0.8f * sun.g, 1e-5f);
    EXPECT_NEAR(ambient.b, 0.8f * sun.b, 1e-5f);

    struct SCase {
        float hour;
        bool relit;
    };
    // Once per game hour, and again when a new day starts.
    for (const SCase& test : {SCase{12.2f, true}, SCase{12.9f, false}, SCase{13.05f, true},
                              SCase{13.5f, false}, SCase{0.5f, true}, SCase{0.9f, false}}) {
        client.SetTimeOfDay(test.hour);
        const std::vector<std::string> steps = Frame();
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "relight terrain"), test.relit ? 1 : 0) << test.hour;
    }
}

} // namespace

namespace {

TEST_F(ClientDrawSequenceTest, ABloodPrintTakesTheSunlightOfTheHourAndMinute) {
    CWorldClient& client = drawn->Client();
    WriteFileBytes(drawn->Folder() / "config" / "LightsDawn.ini",
                   "[sunlight]\r\nhour06=0,0,0\r\nhour07=255,255,255\r\n[ambient]\r\n[sky]\r\n");
    client.LoadLightTables("LightsDawn.ini");
    CPrintsDatabase& database = GetPrintsDatabase();
    const PrintTiming timing{1.0f, 100, 10};
    // Every surface the zone's ground may have bleeds.
    database.bloodRecords.assign(256, {"ground", timing, timing});
    GetSettings().bloodprints = 1;
    GetSettings().bloodprintsRelight = 0;
    // Half past six: half way from the dark of six to the white of seven.
    client.SetTimeOfDay(6.5f);
    Frame();
    client.AddBloodPrint({30, 32, 0}, 1, 1, 0, 0);
    ASSERT_EQ(client.GetBloodPrints().size(), 1u);
    EXPECT_EQ(client.GetBloodPrints().back()->m_colour, 0x01808080u);
    database.Clear();
}

TEST_F(ClientDrawSequenceTest, RelightingTakesAnEighthOfManyCandidatesAndTenOfFew) {
    CWorldClient& client = drawn->Client();
    GetSettings().shadowLightingFrequency = 0;
    const CVector target{30, 32, client.GetGroundHeight(30, 32)};
    // Trees at the camera's target, each lit last at its own time (the highest key newest).
    std::vector<CMapObject*> trees;
    const uint32_t now = platform::TimeGetTime();
    for (int32_t i = 0; i < 200; ++i) {
        CMapObject* tree = Add(CMapObjectManager::kTree, 800 + i, target);
        tree->SetFlags(tree->GetFlags() | ObjectFlag::kStatic | ObjectFlag::kTransformsCached);
        static_cast<CTestDrawPart*>(tree->GetSpecificPart())->stamp = now - 100000 + static_cast<uint32_t>(i);
        trees.push_back(tree);
    }
    Frame();
    EXPECT_EQ(client.GetScheduledRelights(), 25u);
    // The newest are relit first: their cached transforms are dropped.
    EXPECT_FALSE(trees.back()->GetFlags() & ObjectFlag::kTransformsCached);
    EXPECT_TRUE(trees.front()->GetFlags() & ObjectFlag::kTransformsCached);

    for (size_t i = 30; i < trees.size(); ++i) client.RemoveObject(trees[i]->GetKey());
    Frame();
    EXPECT_EQ(client.GetScheduledRelights(), 10u);
}

TEST_F(ClientDrawSequenceTest, NamedHumansAreCollectedFarAwayAndFallenUnitsLeaveTheSelection) {
    CWorldClient& client = drawn->Client();
    // Off the map, in no visited cell: the named human is collected all the same (its
    // bounds are unknown, so it counts as in view), the plain one is not.
    CMapObject* named = Add(CWorldClient::kHumanCreationKey, 1500000000, {5000, 5000, 0});
    CMapObject* plain = Add(CWorldClient::kHumanCreationKey, 900, {5000, 5000, 0});
    ASSERT_EQ(named->GetClassId(), CUnit::kClassId);
    Frame();
    EXPECT_TRUE(named->GetFlags() & ObjectFlag::kDrawn);
    EXPECT_FALSE(plain->GetFlags() & ObjectFlag::kDrawn);
    const std::vector<int32_t> picked = PickedKeys();
    EXPECT_NE(std::find(picked.begin(), picked.end(), 1500000000), picked.end());

    GetSettings().selectionType = 1;
    client.SelectObject(CClientZone::kUnitKey);
    auto* unit = AsUnit(client.FindRegistered(CClientZone::kUnitKey));
    ASSERT_NE(unit, nullptr);
    unit->SetDownFlag(true);
    EXPECT_EQ(client.GetSelection(), std::vector<int32_t>{CClientZone::kUnitKey});
    Frame();
    EXPECT_TRUE(client.GetSelection().empty());
    EXPECT_FALSE(unit->GetFlags() & ObjectFlag::kSelected);
}

} // namespace

namespace {

// Where a world point lands on the screen through the last frame's view.
CVector ScreenPointOf(CTransformLibrary& library, const CVector& p) {
    EXPECT_TRUE(
        library.PushMatrix(*library.GetTop(CWorldClient::kViewStack), CTransformLibrary::kStackScreen));
    const CMatrix4 m = *library.GetTop(CTransformLibrary::kStackScreen);
    library.PopMatrix(CTransformLibrary::kStackScreen);
    const auto row = [&](int r) {
        return m.At(r, 0) * p.x + m.At(r, 1) * p.y + m.At(r, 2) * p.z + m.At(r, 3);
    };
    const float w = row(3);
    return {row(0) / w, row(1) / w, 0};
}

TEST_F(ClientDrawSequenceTest, ScreenToGroundFindsTheTerrainAndDecksAndTheOriginOnADegenerateView) {
    CWorldClient& client = drawn->Client();
    Frame();
    CTransformLibrary& library = *drawn->Renderer().GetTransformLibrary();
    ASSERT_NE(library.GetTop(CWorldClient::kViewStack), nullptr);
    struct SCase {
        float x, y;
    };
    for (const SCase& test : {SCase{320, 240}, SCase{100, 400}, SCase{560, 300}}) {
        const CVector ground = client.ScreenToGround(test.x, test.y);
        EXPECT_NEAR(ground.z, client.GetGroundHeight(ground.x, ground.y), 0.05f) << test.x << "," << test.y;
        const CVector back = ScreenPointOf(library, ground);
        EXPECT_NEAR(back.x, test.x, 1.0f);
        EXPECT_NEAR(back.y, test.y, 1.0f);
    }

    // A deck 3 above the ground under the screen's middle: the ray stops on it, the
    // bare terrain query goes through it.
    const CVector ground = client.ScreenToGround(320, 240);
    CPartBox box;
    box.boxMin = {-10, -10, -1};
    box.boxMax = {10, 10, 0};
    box.radius = 15;
    client.GetBridges().AddPartDecks(990, box, {ground.x, ground.y, ground.z + 3}, CQuaternion{});
    const CVector deck = client.ScreenToGround(320, 240);
    EXPECT_NEAR(deck.z, ground.z + 3, 0.05f);
    const CVector back = ScreenPointOf(library, deck);
    EXPECT_NEAR(back.x, 320, 1.0f);
    EXPECT_NEAR(back.y, 240, 1.0f);
    const CVector terrain = client.ScreenToTerrain(320, 240);
    EXPECT_NEAR(terrain.x, ground.x, 0.05f);
    EXPECT_NEAR(terrain.y, ground.y, 0.05f);

    // A view that flattens everything onto one point answers the origin.
    CMatrix4 flat;
    flat.m.fill(0);
    ASSERT_TRUE(library.PushMatrix(flat, CWorldClient::kViewStack));
    const CVector origin = client.ScreenToGround(320, 240);
    library.PopMatrix(CWorldClient::kViewStack);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
    EXPECT_EQ(origin.z, 0);
}

} // namespace

namespace {

// The triangles of a projected mesh: the area they cover seen from above, and the
// furthest any vertex lies from the surface or from its texture coordinates' place
// on the square from (28, 30) of side 4.
struct SProjectedMesh {
    double area = 0;
    float heightError = 0, texError = 0;
};

template <class Surface>
SProjectedMesh Measure(const CAlignedArray<SPositionBlock>& positions,
                       const CAlignedArray<CShadowProjector::STexCoord>& texCoords,
                       const CAlignedArray<uint16_t>& indices, Surface surface) {
    SProjectedMesh mesh;
    const auto position = [&positions](size_t k) {
        const SPositionBlock& block = positions[k / 4];
        return CVector{block.x[k % 4], block.y[k % 4], block.z[k % 4]};
    };
    for (size_t i = 0; i + 2 < indices.GetSize(); i += 3) {
        const CVector a = position(indices[i]), b = position(indices[i + 1]), c = position(indices[i + 2]);
        mesh.area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) / 2.0;
    }
    for (size_t k = 0; k < texCoords.GetSize(); ++k) {
        const CVector p = position(k);
        mesh.heightError = std::max(mesh.heightError, std::fabs(p.z - surface(p.x, p.y)));
        mesh.texError = std::max({mesh.texError, std::fabs(texCoords[k].u - (p.x - 28) / 4),
                                  std::fabs(texCoords[k].v - (p.y - 30) / 4)});
    }
    return mesh;
}

TEST_F(ClientDrawSequenceTest, APolygonProjectedDownCoversTheGroundAndThenTheDeckOverIt) {
    CWorldClient& client = drawn->Client();
    SPositionBlock corners;
    const CVector points[4] = {{28, 34, 0}, {32, 34, 0}, {32, 30, 0}, {28, 30, 0}};
    float top = 0;
    for (int lane = 0; lane < 4; ++lane) {
        corners.x[lane] = points[lane].x;
        corners.y[lane] = points[lane].y;
        top = std::max(top, client.GetGroundHeight(points[lane].x, points[lane].y));
    }
    for (float& z : corners.z) z = top + 1;
    CAlignedArray<SPositionBlock> positions;
    CAlignedArray<CShadowProjector::STexCoord> texCoords;
    CAlignedArray<uint16_t> indices;
    const CVector down{0, 0, -1};
    ASSERT_GT(client.ProjectPolygon(down, {30, 32, top + 1}, corners, positions, texCoords, indices), 0u);
    const SProjectedMesh ground = Measure(
        positions, texCoords, indices, [&client](float x, float y) { return client.GetGroundHeight(x, y); });
    EXPECT_NEAR(ground.area, 16.0, 1e-2);
    EXPECT_LT(ground.heightError, 0.05f);
    EXPECT_LT(ground.texError, 1e-3f);

    // A deck of the tree's 2 above the highest ground takes the polygon instead.
    CPartBox box;
    box.boxMin = {-10, -10, -1};
    box.boxMax = {10, 10, 0};
    box.radius = 15;
    const float deck = top + 2;
    client.GetBridges().AddPartDecks(CClientZone::kTreeKey, box, {30, 32, deck}, CQuaternion{});
    ASSERT_GT(client.ProjectPolygon(down, {30, 32, deck + 1}, corners, positions, texCoords, indices), 0u);
    const SProjectedMesh onDeck =
        Measure(positions, texCoords, indices, [deck](float, float) { return deck; });
    EXPECT_NEAR(onDeck.area, 16.0, 1e-2);
    EXPECT_LT(onDeck.heightError, 1e-3f);
    EXPECT_LT(onDeck.texError, 1e-3f);
}

TEST_F(ClientDrawSequenceTest, DrawnObjectsHaveTheirPoseUpdatedFirst) {
    CMapObject* tree = Add(CMapObjectManager::kTree, 850, {30, 32, drawn->Client().GetGroundHeight(30, 32)});
    CAnimationSystem2* animation = tree->GetAnimationSystem();
    ASSERT_NE(animation, nullptr);
    ASSERT_TRUE(animation->IsDirty());
    Frame();
    EXPECT_FALSE(animation->IsDirty());
}

} // namespace
