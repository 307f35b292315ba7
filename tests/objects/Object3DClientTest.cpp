/*
 * Checks the client-side 3D part of map objects: which texture set a figure joins, how materials
 * glow, fade and highlight, which lights reach a point, and what shadow is cast. A fixture makes
 * objects through the object manager, hangs a part on them and feeds it figures; the tests read
 * the resulting sets and colours back. Two plain tests call the shadow rasteriser directly, one
 * against a slow reference written here. A derived fixture adds a headless device, draws whole
 * shadows and reads them from the texture. Settings and paths are global, so they are saved before
 * a test and restored after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "figures/Figure.h"
#include "figures/ModelInstance.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/ObjectFlags.h"
#include "platform/DebugOutput.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/TextureManager.h"
#include "support/RecordingRenderer.h"
#include "support/TempDir.h"
#include "world/BaseWorld.h"

namespace {

// The saved paths and settings are member initialisers, so they are copied before SetUp changes
// the globals. The unique_ptrs own figures and parts, while objects and parts count references to
// the same instances; TearDown therefore has to unhook things in order before the memory goes.
class Object3DClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resources are looked for in the test's own directory, so the result does not depend on
        // files installed on the machine.
        GetPathSet().resourcesPath = m_dir.Path().string() + "/";
        textures.AddRef();
        textures.Create();
        materials.AddRef();
        materials.Create();
        lights.AddRef();
        m_objects.Create();
        owner = Make(CMapObjectManager::kBuilding);
    }
    void TearDown() override {
        // Parts go first: their texture sets still list figures, and clearing m_figures deletes
        // those figures.
        for (auto& part : m_parts) part->Destroy();
        m_held.clear();
        m_figures.clear();
        m_objects.Destroy();
        GetSettings() = m_savedSettings;
        GetPathSet() = m_savedPaths;
    }

    // Returns an object with a client part already attached. The object stays referenced through
    // m_held until TearDown, so a test can use the raw pointer freely.
    CMapObject* Make(int32_t kind) {
        auto* object = static_cast<CMapObject*>(m_objects.NewInstant(kind));
        m_held.emplace_back(object);
        auto& part = m_parts.emplace_back(std::make_unique<CObject3DClientSpecific>());
        // A reference the test never gives back. Without it, an object dropping its part could
        // take the count to zero while the unique_ptr still owns the part.
        part->AddRef();
        part->Create();
        // The managers are handed over before the part is attached, so the part has its sources of
        // textures, materials and lights by the time a figure arrives.
        part->SetManagers(&textures, &materials, &lights);
        object->SetSpecificPart(part.get());
        return object;
    }
    // The cast holds because Make attaches this type; an object given another kind of part must
    // not be passed here.
    CObject3DClientSpecific& Part(CMapObject* object) {
        return *static_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
    }
    // The arguments run texture kind, then material: Figure(7, 3) is kind 7 with material 3.
    // SetMaterial takes them the other way round, so take care when changing either call.
    CFigure* Figure(uint32_t textureKind, uint32_t materialKey) {
        auto& figure = m_figures.emplace_back(std::make_unique<CFigure>());
        figure->AddRef();
        figure->SetMaterial(materialKey, textureKind);
        return figure.get();
    }

    CTempDir m_dir;
    CPathSet m_savedPaths = GetPathSet();
    CSettings m_savedSettings = GetSettings();
    CTextureManager textures;
    CMaterialManager materials;
    CLightManager lights;
    CMapObjectManager m_objects;
    std::vector<std::unique_ptr<CFigure>> m_figures;
    std::vector<std::unique_ptr<CObject3DClientSpecific>> m_parts;
    std::vector<CObjectRef> m_held;
    CMapObject* owner = nullptr;
};

} // namespace

// A part has two texture sets: index 0 for primary kinds, index 1 for the rest. A later figure of
// a different kind in the same set changes the set's texture key but keeps the groups already
// there.
TEST_F(Object3DClientTest, TextureKindsGoToTheirSetsAndASecondPrimaryKindReKeysIt) {
    CObject3DClientSpecific& part = Part(owner);
    struct SCase {
        uint32_t kind;
        int set;
    };
    // The kinds are mixed on purpose: 7 and 16 are primary, while 5, 12 and 17 are not, so no
    // simple threshold on the number would pass.
    for (SCase test : {SCase{5, 1}, SCase{7, 0}, SCase{17, 1}, SCase{12, 1}, SCase{16, 0}}) {
        EXPECT_EQ(CObject3DClientSpecific::IsPrimaryKind(static_cast<int32_t>(test.kind)), test.set == 0)
            << test.kind;
    }
    // The primary figure lands in set 0 and the kind 5 figure in set 1, whatever the order of the
    // calls.
    EXPECT_EQ(part.FigureAdded(Figure(7, 3)), 1);
    EXPECT_EQ(part.FigureAdded(Figure(5, 3)), 1);
    ASSERT_NE(part.GetTextureSetAt(0), nullptr);
    ASSERT_NE(part.GetTextureSetAt(1), nullptr);
    EXPECT_EQ(part.GetTextureSetAt(0)->texture->GetCreationKey(), 7);
    EXPECT_EQ(part.GetTextureSetAt(1)->texture->GetCreationKey(), 5);
    const CObject3DSpecific& base = part;
    EXPECT_EQ(base.GetTextureSet(), static_cast<uint32_t>(part.GetTextureSetAt(0)->texture->GetKey()))
        << "draw order groups by the primary set's texture";
    EXPECT_NE(base.GetTextureSet(), 0u);
    // Kind 17 shares set 1 with kind 5, so the set is re-keyed from 5 to 17 and no further set
    // appears.
    EXPECT_EQ(part.FigureAdded(Figure(17, 3)), 1);
    EXPECT_EQ(part.GetTextureSetAt(1)->texture->GetCreationKey(), 17);

    std::string said;
    // The sink captures a local string by reference, so it has to be taken off again before the
    // string goes out of scope.
    platform::SetDebugSink([&said](std::string_view text) { said += text; });
    CFigure* second = Figure(9, 4);
    EXPECT_EQ(part.FigureAdded(second), 1);
    EXPECT_EQ(part.FigureAdded(second), 1) << "a figure already there stays once";
    platform::SetDebugSink(nullptr);
    EXPECT_EQ(part.GetTextureSetAt(0)->texture->GetCreationKey(), 9);
    // Position 0 means that nothing else was printed ahead of the message; the next search starts
    // at 1 to skip this first hit and find a possible second.
    EXPECT_EQ(said.find("Adding new primary texture set with one exist\nFor object"), 0u);
    EXPECT_EQ(said.find("Adding new primary", 1), std::string::npos) << "reported once";
    // Re-keying from 7 to 9 kept the group of material 3 and added one for material 4. The second
    // FigureAdded reports success but leaves that group with its single figure.
    ASSERT_EQ(part.GetTextureSetAt(0)->groups.size(), 2u);
    EXPECT_EQ(part.GetTextureSetAt(0)->groups[1].figures.size(), 1u);
    EXPECT_EQ(part.GetMaterials().size(), 3u) << "materials 3 and 4 of the primary set, 3 of the secondary";

    // Removal tells the two cases apart: 1 when the figure was there, 0 when it had already gone.
    EXPECT_EQ(part.FigureRemoved(second), 1);
    EXPECT_EQ(part.FigureRemoved(second), 0);
}

// The name "none" is a request to leave the texture alone. Both the pointer and the name are
// compared, since a set could keep the texture object yet rename it, or swap it for another of the
// same name.
TEST_F(Object3DClientTest, NoneInAnyCaseKeepsTheSetsTexture) {
    CObject3DClientSpecific& part = Part(owner);
    part.FigureAdded(Figure(7, 1));
    CTexture* texture = part.GetTextureSetAt(0)->texture.Get();
    const std::string name = texture->GetTextureName();
    for (const char* none : {"none", "NONE", "None"}) {
        part.SetTextures(none, none);
        EXPECT_EQ(part.GetTextureSetAt(0)->texture.Get(), texture) << none;
        EXPECT_EQ(texture->GetTextureName(), name) << none;
    }
    // A null second name is accepted too; the first name alone changes the primary set.
    part.SetTextures("bark", nullptr);
    EXPECT_EQ(part.GetTextureSetAt(0)->texture->GetTextureName(), "bark");
}

// Drawing with no figures still succeeds, but it clears the drawn flag and empties the caller's
// rectangle. Starting both off non-empty shows that Draw resets them. Hit tests then miss even
// with a rectangle 2000 units wide.
TEST_F(Object3DClientTest, AnObjectWithNoVisibleFigureIsNeverHit) {
    CObject3DClientSpecific& part = Part(owner);
    owner->SetFlags(owner->GetFlags() | ObjectFlag::kDrawn);
    platform::SRect rect{1, 1, 5, 5};
    EXPECT_EQ(part.Draw(nullptr, &rect), 1);
    EXPECT_FALSE(owner->GetFlags() & ObjectFlag::kDrawn);
    EXPECT_EQ(rect, platform::SRect{});
    EXPECT_EQ(part.HitTestPoint(0, 0), 0);
    EXPECT_EQ(part.HitTestFigures(0, 0), 0);
    EXPECT_EQ(part.HitTestRect({-1000, -1000, 1000, 1000}), 0);
}

TEST_F(Object3DClientTest, ALightReachesTenUnitsBeyondItsRange) {
    CLight* light = lights.CreateLight(CLight::kTypePoint);
    // Sits at x = 15 with range 5, so the reach of 5 + 10 = 15 just touches the origin. From x =
    // -0.1 the distance is 15.1 and the light drops out.
    light->SetPointLight({1, 1, 1, 1}, {15, 0, 0});
    light->SetRange(5);
    CLight* disabled = lights.CreateLight(CLight::kTypePoint);
    // One unit away and well within reach, so the disabled flag is the one thing that keeps it
    // out.
    disabled->SetPointLight({1, 1, 1, 1}, {1, 0, 0});
    disabled->SetRange(5);
    disabled->SetFlags(disabled->GetFlags() | CLight::kFlagDisabled);
    std::vector<CLight*> found;
    CObject3DClientSpecific::CollectLights(lights, nullptr, {0, 0, 0}, found);
    EXPECT_EQ(found, std::vector<CLight*>{light});
    // The same vector is passed again while it still holds the light of the first call; finding it
    // empty shows that CollectLights replaces the old contents instead of appending.
    CObject3DClientSpecific::CollectLights(lights, nullptr, {-0.1f, 0, 0}, found);
    EXPECT_TRUE(found.empty());
    CObject3DClientSpecific::CollectLights(lights, light, {0, 0, 0}, found);
    EXPECT_TRUE(found.empty()) << "the main light is left out";
}

TEST_F(Object3DClientTest, FlatLightDirectionsAreClampedToTwentyDegrees) {
    // The direction falls 0.1 per unit across, less than tan 20 degrees = 0.36397. The fall is
    // raised to 0.36397 and the result normalised: the length is about 1.0642, giving y near 0.940
    // and z near -0.342.
    const CVector clamped = CObject3DClientSpecific::ClampShadowDirection({0, 1, -0.1f});
    const float length = std::sqrt(1 + 0.36397f * 0.36397f);
    EXPECT_NEAR(clamped.x, 0, 1e-6f);
    EXPECT_NEAR(clamped.y, 1 / length, 1e-5f);
    EXPECT_NEAR(clamped.z, -0.36397f / length, 1e-5f);
    // Here the fall is 0.8 / 0.6 = 1.33 per unit, steeper than the limit, so the direction comes
    // back unchanged.
    const CVector steep = CObject3DClientSpecific::ClampShadowDirection({0, 0.6f, -0.8f});
    EXPECT_FLOAT_EQ(steep.z, -0.8f);

    // Without lights the shadow falls straight down.
    const CVector down = CObject3DClientSpecific::ShadowDirection(nullptr, {});
    EXPECT_FLOAT_EQ(down.z, -1);
}

// The quality setting is the master switch; below it, buildings, trees and monsters follow the
// building, flora and unit settings. With quality at 0 the class settings no longer matter,
// although both are still 1.
TEST_F(Object3DClientTest, ShadowSettingsChooseByClass) {
    CMapObject* tree = Make(CMapObjectManager::kTree);
    CMapObject* unit = Make(CMapObjectManager::kMonster);
    CSettings& settings = GetSettings();
    settings.shadowQuality = 1;
    settings.floraShadow = 0;
    settings.buildingShadow = 1;
    settings.unitShadow = 1;
    EXPECT_TRUE(Part(owner).HasShadow());
    EXPECT_FALSE(Part(tree).HasShadow());
    EXPECT_TRUE(Part(unit).HasShadow());
    settings.shadowQuality = 0;
    EXPECT_FALSE(Part(owner).HasShadow());
    EXPECT_FALSE(Part(unit).CastsShadow());
}

TEST_F(Object3DClientTest, GlowHighlightAndOpacityWorkOnEveryMaterial) {
    // Kinds 7 and 5 go to different sets, so the loop over materials has to cross from the primary
    // set to the secondary one.
    CObject3DClientSpecific& part = Part(owner);
    part.FigureAdded(Figure(7, 1));
    part.FigureAdded(Figure(5, 2));
    // FirstMaterial and NextMaterial share a position kept in the part: start with the first, then
    // call the other until it returns null.
    CMaterial* first = part.FirstMaterial();
    ASSERT_NE(first, nullptr);
    CMaterial* second = part.NextMaterial();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(part.NextMaterial(), nullptr);

    first->SetDiffuse(0.25f, 0.5f, 0.75f);
    // Turning the highlight off before it was ever on must not write back colours that were never
    // saved.
    part.SetHighlight(false);
    EXPECT_FLOAT_EQ(first->Properties().diffuse.g, 0.5f) << "nothing saved: colours kept";
    // Highlighting overwrites the diffuse colour with full white level, so the old value is saved
    // at this point and comes back when it is turned off.
    part.SetHighlight(true);
    EXPECT_FLOAT_EQ(first->Properties().diffuse.r, 1.0f);
    part.SetHighlight(false);
    EXPECT_FLOAT_EQ(first->Properties().diffuse.r, 0.25f);

    part.PulseGlow(7.5f);
    EXPECT_TRUE(second->HasExtraColour());
    EXPECT_FLOAT_EQ(second->GetExtraColour()[0], 0.45f);
    EXPECT_FLOAT_EQ(second->GetExtraColour()[1], 0);
    // Steps add up: 7.5 + 15 = 22.5. The wave is even about 15, so the glow equals that at 7.5; a
    // pulse that ignored the earlier step would be at 15 instead.
    part.PulseGlow(15.0f); // 22.5: on the way down
    EXPECT_FLOAT_EQ(second->GetExtraColour()[0], 0.45f);
    part.ResetGlow();
    EXPECT_FALSE(second->HasExtraColour());
    EXPECT_FLOAT_EQ(second->GetExtraColour()[0], 0);

    part.PulseOpacity(7.5f); // 30: the bottom of the wave
    EXPECT_FLOAT_EQ(first->GetOpacity(), 0.2f);
    part.ResetOpacity();
    EXPECT_FLOAT_EQ(first->GetOpacity(), 1.0f);
}

namespace {

// The map texel by texel: a texel is covered when its centre lies inside or on the
// edge of a triangle; a blur pass is the mean of the texel's 3 x 3 neighbours inside.
CObject3DClientSpecific::CShadowMap ReferenceShadow(const std::vector<std::array<float, 2>>& points,
                                                    const std::vector<std::array<uint32_t, 3>>& triangles,
                                                    bool blur) {
    // Value-initialised, so texels that no triangle covers stay 0.
    CObject3DClientSpecific::CShadowMap map{};
    for (const auto& t : triangles) {
        const auto &a = points[t[0]], &b = points[t[1]], &c = points[t[2]];
        // Twice the signed area. Its sign tells the winding, which the coverage test needs because
        // triangles come in either order.
        const float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        // Points in a line cover nothing. Without this skip they would reach the branch for
        // negative areas, where texels on the line give three zeros and would count as covered.
        if (area == 0) continue;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The centre of a texel is at its whole-number coordinate, not half a texel
                // further on.
                const float px = static_cast<float>(x), py = static_cast<float>(y);
                // One value per edge, and together they sum to the area. For (10,10), (50,10),
                // (10,50) and texel (20,20) they are 800, 400 and 400, which make 1600: the same
                // sign throughout, so the texel is inside.
                const float w[3] = {(b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px),
                                    (c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px),
                                    (a[0] - px) * (b[1] - py) - (a[1] - py) * (b[0] - px)};
                // Zero counts as inside, which puts texels on an edge into the shadow. Overlapping
                // triangles write the same 15, so nothing adds up.
                if (area > 0 ? (w[0] >= 0 && w[1] >= 0 && w[2] >= 0) : (w[0] <= 0 && w[1] <= 0 && w[2] <= 0))
                    map[static_cast<size_t>(y * 64 + x)] = 15;
            }
    }
    for (int pass = 0; blur && pass < 2; ++pass) {
        // Each pass writes to a fresh map; blurring in place would mix already softened neighbours
        // into the next texel.
        CObject3DClientSpecific::CShadowMap out{};
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // The window is cut at the border, so a corner averages 4 texels, a border texel 6
                // and the others 9. Dark texels outside the map are not counted in.
                int sum = 0, count = 0;
                for (int sy = std::max(y - 1, 0); sy <= std::min(y + 1, 63); ++sy)
                    for (int sx = std::max(x - 1, 0); sx <= std::min(x + 1, 63); ++sx, ++count)
                        sum += map[static_cast<size_t>(sy * 64 + sx)];
                // Integer division rounds down. Beside a long straight edge, a covered texel has 6
                // of 9 neighbours lit, 90 / 9 = 10, and the first one outside has 3, 45 / 9 = 5.
                out[static_cast<size_t>(y * 64 + x)] = static_cast<uint8_t>(sum / count);
            }
        map = out;
    }
    return map;
}

} // namespace

// The box outlines a shadow is made of, as the shadow render scales them: integer
// corners across the map, faces seen edge-on, slivers and corners off the map.
TEST(Object3DClientShadow, TheMapAndItsBlurMatchTheTexelByTexelDefinition) {
    // A fixed seed gives the same points on each run, so a failing round can be repeated.
    std::mt19937 random(11);
    // Reaches 8 texels past the map on either side of 0 to 63, so that triangles are cut by its
    // borders.
    std::uniform_int_distribution<int> coordinate(-8, 71);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::array<float, 2>> points;
        std::vector<std::array<uint32_t, 3>> triangles;
        for (int k = 0; k < 24; ++k)
            points.push_back(
                {static_cast<float>(coordinate(random)), static_cast<float>(coordinate(random))});
        // These three lie on the outermost texels and check that the last row and column are
        // filled.
        points.push_back({0, 0}), points.push_back({63, 0}), points.push_back({63, 63});
        points.push_back({5, 5}), points.push_back({20, 5}), points.push_back({40, 5}); // collinear
        // A sliding window over 30 points gives 28 triangles; neighbours share an edge, and
        // windings vary with the random points.
        for (uint32_t k = 0; k + 2 < points.size(); ++k) triangles.push_back({k, k + 1, k + 2});
        // The sharp map is compared as well as the blurred one, so a failure shows whether filling
        // or blurring is at fault.
        for (bool blur : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (blur ? " blurred" : " sharp"));
            CObject3DClientSpecific::CShadowMap map{};
            CObject3DClientSpecific::RasteriseShadow(points, triangles, blur, map);
            EXPECT_EQ(map, ReferenceShadow(points, triangles, blur));
        }
    }
}

TEST(Object3DClientShadow, TrianglesFillTheMapAndTheBlurSoftensTheirEdges) {
    const std::vector<std::array<float, 2>> points = {{10, 10}, {50, 10}, {10, 50}};
    // The second triangle names point 7 where three points exist; the rasteriser has to pass over
    // it without reading past the end.
    const std::vector<std::array<uint32_t, 3>> triangles = {{0, 1, 2}, {0, 1, 7}};
    CObject3DClientSpecific::CShadowMap sharp{};
    CObject3DClientSpecific::RasteriseShadow(points, triangles, false, sharp);
    const auto at = [](const CObject3DClientSpecific::CShadowMap& map, int x, int y) {
        return map[static_cast<size_t>(y * 64 + x)];
    };
    // The slanted edge runs along x + y = 60: (20,20) is inside at 40 and (45,45) outside at 90.
    // Texel (9,20) is one step left of the edge at x = 10.
    EXPECT_EQ(at(sharp, 20, 20), 15);
    EXPECT_EQ(at(sharp, 45, 45), 0);
    EXPECT_EQ(at(sharp, 9, 20), 0);

    CObject3DClientSpecific::CShadowMap soft{};
    CObject3DClientSpecific::RasteriseShadow(points, triangles, true, soft);
    // Two 3 x 3 passes reach two texels. The square from 18 to 22 around (20,20) is fully covered,
    // so its mean stays 15, while the edge texels at x = 10 and x = 9 move towards each other.
    EXPECT_EQ(at(soft, 20, 20), 15);
    EXPECT_GT(at(soft, 9, 20), 0);
    EXPECT_LT(at(soft, 10, 20), 15);
}

namespace {

// A building with one figure of three-vertex meshes lying flat at the origin, under
// no light (so straight down), its shadow rendered on a headless device.
class ObjectShadowTest : public Object3DClientTest {
protected:
    // Right triangles over the square -2..2: the named corner of the square left out.
    static constexpr std::array<CVector, 3> kLeavesHighX{{{-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}}};
    // Equals the triangle above with its third vertex moved by 4 in x, from -2 to 2; the vertex
    // offset test depends on that.
    static constexpr std::array<CVector, 3> kLeavesLowX{{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}}};

    void SetUp() override {
        // The scoped backend member is already in place, so window and device are made on the
        // headless backend. The driver has to be listed before the device is constructed.
        m_window = platform::CWindow::CreateHeadless({"shadow", 640, 480, false, false}, nullptr);
        m_backend.Drivers() = {platform::CHeadlessGfxBackend::DefaultDriver()};
        m_device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(m_window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        Object3DClientTest::SetUp();
        // Comes after the base SetUp, which creates the texture manager, and which must not find
        // its settings changed by this one.
        textures.SetDevice(m_device.Get());
        GetSettings().shadowQuality = 1;
        GetSettings().buildingShadow = 1;
    }
    // The textures let their surfaces go before the device does.
    void TearDown() override {
        // The texture manager is a base-class member and so outlives m_device, which is destroyed
        // first. It therefore has to be cut off from the device here, after the parts have let go
        // of their textures.
        Object3DClientTest::TearDown();
        textures.SetDevice(nullptr);
        textures.Destroy();
    }

    // Up to four points in one block (wedge k on point k) and the triangles given.
    static void SetMesh(CBufferedFigure& figure, std::span<const CVector> points,
                        std::vector<uint16_t> indices = {0, 1, 2}) {
        // Positions are stored four to a block, with x, y and z in separate lanes.
        SPositionBlock block{};
        figure.m_wedges.clear();
        for (size_t k = 0; k < 4; ++k) {
            // Spare lanes repeat the last point: with three points, lane 3 holds point 2 again
            // instead of a stray origin. Needs at least one point, and points past the fourth are
            // ignored.
            const CVector& p = points[std::min(k, points.size() - 1)];
            block.x[k] = p.x, block.y[k] = p.y, block.z[k] = p.z;
            if (k < points.size()) figure.m_wedges.push_back({static_cast<uint16_t>(k), 0, 0});
        }
        figure.m_positions = {block};
        figure.m_normals = {SPositionBlock{}};
        figure.m_textures = {{0, 0}};
        figure.m_indices = std::move(indices);
        // Runs last, so that the mesh view and then the bounds are made from the new arrays, not
        // from those just replaced.
        figure.UpdateMeshView();
        figure.UpdateBounds();
    }
    // Hides the base Make, hence the qualified call inside. The part name "leaf" is what a model
    // instance is matched against.
    CMapObject* Make(const std::array<CVector, 3>& points) {
        CMapObject* object = Object3DClientTest::Make(CMapObjectManager::kBuilding);
        auto figure = std::make_unique<CBufferedFigure>();
        figure->AddRef();
        figure->SetPartName("leaf");
        SetMesh(*figure, points);
        EXPECT_EQ(object->AddFigure(figure.get()), 1);
        m_figures.push_back(std::move(figure));
        return object;
    }
    // Valid for objects from the Make above, whose first figure is a CBufferedFigure.
    CBufferedFigure& FigureOf(CMapObject* object) {
        return static_cast<CBufferedFigure&>(*object->GetFigures()[0]);
    }

    // The shadow texture's 64 x 64 alpha values after a shadow draw.
    CObject3DClientSpecific::CShadowMap Shadow(CMapObject* object) {
        auto& part = *static_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
        EXPECT_EQ(part.DrawShadow(&m_renderer), 1);
        CObject3DClientSpecific::CShadowMap map{};
        CTexture* texture = part.GetShadowTexture();
        platform::SLockedRect locked;
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // and an empty map returned.
        if (!texture || !texture->LockSurface(locked)) {
            ADD_FAILURE() << "no shadow texture";
            return map;
        }
        // Alpha is the top four bits of a 16-bit texel, so 0xF000 becomes 15, the scale of
        // CShadowMap. Rows are stepped by the pitch, which may be wider than 64 texels.
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x)
                map[y * 64 + x] = static_cast<uint8_t>(
                    reinterpret_cast<const uint16_t*>(locked.bits.data() + y * locked.pitch)[x] >> 12);
        texture->UnlockSurface();
        return map;
    }
    // Counts texels of any strength, so a softened edge texel counts as much as a full one.
    static size_t Lit(const CObject3DClientSpecific::CShadowMap& map) {
        return static_cast<size_t>(std::ranges::count_if(map, [](uint8_t a) { return a != 0; }));
    }
    // Bit k set when corner k of the map (clockwise from the first texel) is dark.
    static uint32_t DarkCorners(const CObject3DClientSpecific::CShadowMap& map) {
        // Row-major indices of (0,0), (63,0), (63,63) and (0,63). If just the third is dark, the
        // result is 1 << 2 = 4.
        const size_t corners[4] = {0, 63, 63 * 64 + 63, 63 * 64};
        uint32_t dark = 0;
        for (uint32_t k = 0; k < 4; ++k)
            if (map[corners[k]] == 0) dark |= 1u << k;
        return dark;
    }

    // Declared in order of dependence: members are destroyed in reverse, so the device goes before
    // the window, and the backend goes last.
    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    CRecordingRenderer m_renderer;
};

} // namespace

// A flat triangle casts a triangle over its extent: half the map, one corner dark;
// its box would cover the whole map.
TEST_F(ObjectShadowTest, AFigureCastsItsMeshNotItsBox) {
    CMapObject* object = Make(kLeavesHighX);
    const CObject3DClientSpecific::CShadowMap map = Shadow(object);
    // Half of 4096 is 2048; the limits, 1638 and 2457, leave room for how edge texels are counted.
    EXPECT_GT(Lit(map), 64u * 64 * 4 / 10);
    EXPECT_LT(Lit(map), 64u * 64 * 6 / 10);
    const uint32_t dark = DarkCorners(map);
    EXPECT_EQ(std::popcount(dark), 1) << dark;
}

// The animated offsets move a vertex across the square: the other corner goes dark,
// and taking them away brings the first shadow back.
TEST_F(ObjectShadowTest, VertexOffsetsMoveTheShadow) {
    CMapObject* object = Make(kLeavesHighX);
    const CObject3DClientSpecific::CShadowMap plain = Shadow(object);
    // One offset per vertex: the third goes from (-2,2) to (2,2), which turns the mesh into
    // kLeavesLowX.
    const std::vector<CVector> offsets = {{0, 0, 0}, {0, 0, 0}, {4, 0, 0}};
    FigureOf(object).SetVertexOffsets(offsets);
    const CObject3DClientSpecific::CShadowMap moved = Shadow(object);
    EXPECT_EQ(std::popcount(DarkCorners(moved)), 1);
    EXPECT_NE(DarkCorners(moved), DarkCorners(plain));

    // The same mesh without offsets casts the moved shadow.
    EXPECT_EQ(moved, Shadow(Make(kLeavesLowX)));
    // An empty list removes the offsets. The whole map must match the first one, so nothing of the
    // moved shadow may linger.
    FigureOf(object).SetVertexOffsets({});
    EXPECT_EQ(Shadow(object), plain);
}

// With a model instance holding the figure's part, the part's mesh casts the shadow,
// not the figure's own; a part the instance lacks falls back to the figure's mesh.
// Other triangles over the same four points cast another shadow: the kept one is not
// reused. The square's two halves cover the map; two overlapping triangles leave a
// quarter of it dark while every corner stays covered.
TEST_F(ObjectShadowTest, OtherTrianglesOverTheSamePointsCastAnotherShadow) {
    const std::array<CVector, 4> square{{{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}}};
    CMapObject* object = Make(kLeavesHighX);
    // The two triangles split the square along its diagonal and meet there, so no texel is left
    // dark.
    SetMesh(FigureOf(object), square, {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(Lit(Shadow(object)), 64u * 64);
    // Points, bounds and index count are unchanged; the indices alone differ, so a kept shadow has
    // to be checked against them too. Three quarters of the map is 3072 texels, between the limits
    // of 2662 and 3481.
    SetMesh(FigureOf(object), square, {0, 1, 2, 1, 2, 3});
    const CObject3DClientSpecific::CShadowMap overlapping = Shadow(object);
    EXPECT_GT(Lit(overlapping), 64u * 64 * 65 / 100);
    EXPECT_LT(Lit(overlapping), 64u * 64 * 85 / 100);
    EXPECT_EQ(DarkCorners(overlapping), 0u);
}

TEST_F(ObjectShadowTest, TheModelInstancesPartCastsTheShadow) {
    const CObject3DClientSpecific::CShadowMap highX = Shadow(Make(kLeavesHighX));
    const CObject3DClientSpecific::CShadowMap lowX = Shadow(Make(kLeavesLowX));
    // If the two shadows were equal, the comparisons below would prove nothing about which mesh
    // was used.
    ASSERT_TRUE(highX != lowX);

    CBufferedFigure partSource;
    SetMesh(partSource, kLeavesLowX);
    CRefCountedPtr<CModelInstance> instance(new CModelInstance(nullptr, "shade", 0, 0, 0));
    ASSERT_TRUE(instance->AddPart("leaf", partSource.GetMesh()));
    // The figure's own mesh is the high-x one and the instance's "leaf" the low-x one, so the
    // resulting map tells which was drawn.
    CMapObject* object = Make(kLeavesHighX);
    object->SetModelInstance(instance.Get());
    EXPECT_EQ(Shadow(object), lowX);

    CRefCountedPtr<CModelInstance> other(new CModelInstance(nullptr, "other", 0, 0, 0));
    // Same mesh under a name the figure does not have: the lookup misses and the figure's own
    // triangle is cast.
    ASSERT_TRUE(other->AddPart("trunk", partSource.GetMesh()));
    CMapObject* without = Make(kLeavesHighX);
    without->SetModelInstance(other.Get());
    EXPECT_EQ(Shadow(without), highX);
}
