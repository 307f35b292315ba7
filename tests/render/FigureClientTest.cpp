// The figure's client part through the renderer's headless device, which records
// every draw: culling, atlas animation, lighting once, crown smoothing, rectangles.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "RendererTestSupport.h"
#include "figures/Figure.h"
#include "figures/ModelInstance.h"
#include "objects/MapObject.h"
#include "objects/Object3DClient.h"
#include "render/Material.h"

using namespace platform;

namespace {

// A figure of one block in camera space (the view looks along +z): a triangle facing
// the eye at depth z, lighting word k lighting lane k.
class FigureClientTest : public RendererFixture {
protected:
    // The point light sits at depth 5, between the eye and the triangle at depth 10, and the sun
    // is removed, so the colours checked below come from this one light unless a test adds
    // another.
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
        Build(figure, 10);
        figure.SetClientPart(&part);
        material.SetDiffuse(1, 1, 1);
        material.SetLighting(1, 1, 1);
        light.SetPointLight({0.5f, 0.5f, 0.5f, 1}, {0, 0, 5});
        renderer.SetSunLight(nullptr);
    }
    // The crown test writes floraSpecialLight into the shared settings, so it is put back to 0
    // here; otherwise the last value would carry over into later tests.
    void TearDown() override {
        GetSettings().floraSpecialLight = 0;
        RendererFixture::TearDown();
    }
    // Fills a mesh by hand. Lanes 0 to 2 are the triangle's corners; lane 3, the point (0, 0, z),
    // is in no wedge, yet it has a lighting word, so it receives a colour that tests can read
    // without it being drawn. All normals are (0, 0, -1), towards the eye. The view and the bounds
    // are refreshed last, after every array has been replaced.
    static void Build(CBufferedFigure& mesh, float z) {
        mesh.m_positions = {Block({-2, -2, z}, {2, -2, z}, {0, 2, z}, {0, 0, z})};
        SPositionBlock normal;
        for (int k = 0; k < 4; ++k) {
            normal.x[k] = normal.y[k] = 0;
            normal.z[k] = -1;
        }
        mesh.m_normals = {normal};
        mesh.m_textures = {{0, 0}, {1, 0}, {0, 1}};
        mesh.m_wedges = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
        mesh.m_lighting = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
        mesh.m_indices = {0, 1, 2};
        mesh.UpdateMeshView();
        mesh.UpdateBounds();
    }
    // Draws through the client part with the single point light at alpha 255. The default null
    // rectangle stands for a caller that does not want one, which some tests rely on.
    int DrawLit(SRect* rect = nullptr) {
        CLight* lights[] = {&light};
        return part.DrawLit(&Device(), lights, &material, 255, rect, nullptr, nullptr);
    }

    CFigureClientSpecific part;
    CBufferedFigure figure;
    CMaterial material;
    CLight light;
};

// The first draw lights the figure and sets kFlagLit. While that flag stands, dimming the light
// from 0.5 to 0.1 changes nothing; clearing it makes the next draw compute the colours again. Code
// that changes a light or the mesh must therefore clear the flag to see an effect.
TEST_F(FigureClientTest, ALitFigureKeepsItsColoursUntilItsLitFlagIsCleared) {
    EXPECT_EQ(DrawLit(), 1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_TRUE(figure.GetFlags() & CFigure::kFlagLit);
    const std::vector<uint32_t> first = figure.GetDiffuse();
    EXPECT_NE(first[0], first[3]); // the light sits in front of lane 3
    light.SetPointLight({0.1f, 0.1f, 0.1f, 1}, {0, 0, 5});
    DrawLit();
    EXPECT_EQ(figure.GetDiffuse(), first);
    figure.SetFlags(figure.GetFlags() & ~CFigure::kFlagLit);
    DrawLit();
    EXPECT_NE(figure.GetDiffuse(), first);
    // The material has no specular colour: the specular entries carry the alpha only.
    EXPECT_EQ(figure.GetSpecular()[1], 0xFF000000u);
}

// For kind 13, frame 3.9 gives (0.75, 0) and frame 4.0 gives (0, 0.5): the fraction is dropped
// rather than rounded, u advances by a quarter per frame, and the fifth frame starts a new row.
TEST_F(FigureClientTest, AtlasKindsTakeTheirOffsetFromTheFrameNumber) {
    struct SCase {
        uint32_t kind;
        float frame, u, v;
    } cases[] = {{13, 3.9f, 0.75f, 0}, {13, 4.0f, 0, 0.5f}, {14, 5, 0.25f, 0.75f},
                 {16, 33, 0.125f, 1},  {15, 7, -1, -1},     {12, 7, -1, -1}};
    for (const SCase& c : cases) {
        // -1 is an offset that none of the animated cases expects, so kinds 15 and 12 show that
        // they leave the offset alone by still holding it afterwards.
        figure.m_textureOffset[0] = figure.m_textureOffset[1] = -1;
        figure.SetMaterial(0, c.kind);
        part.SetAtlasPhase(c.frame);
        EXPECT_FLOAT_EQ(figure.m_textureOffset[0], c.u) << c.kind << " " << c.frame;
        EXPECT_FLOAT_EQ(figure.m_textureOffset[1], c.v) << c.kind << " " << c.frame;
    }
}

// The part name is compared without regard to case but as a whole, so "cRoWn" matches and "crowns"
// does not. Any of the tested non-zero settings, 1 or 2, turns smoothing on.
TEST_F(FigureClientTest, OnlyCrownsAreSmoothedAndOnlyWithFloraSpecialLight) {
    DrawLit();
    const std::vector<uint32_t> plain = figure.GetDiffuse();
    // Each channel moves 60% of the way to the average of the four lanes.
    std::vector<uint32_t> smoothed = plain;
    // Shifts 0, 8 and 16 visit the three colour channels and leave alpha as it was. A channel of
    // 100 with a lane average of 150 becomes 100 + 50 * 0.6 = 130, rounded to the nearest integer.
    for (int shift = 0; shift < 24; shift += 8) {
        float average = 0;
        for (uint32_t c : plain) average += static_cast<float>((c >> shift) & 255) / 4.0f;
        for (size_t k = 0; k < 4; ++k) {
            const float channel = static_cast<float>((plain[k] >> shift) & 255);
            smoothed[k] = (smoothed[k] & ~(255u << shift)) |
                          static_cast<uint32_t>(std::lrint(channel + (average - channel) * 0.6f)) << shift;
        }
    }
    // If smoothing changed nothing for this mesh, the cases below could not tell a smoothed figure
    // from a plain one, so the test stops here.
    ASSERT_NE(smoothed, plain);
    struct SCase {
        const char* name;
        int32_t setting;
        bool smooth;
    } cases[] = {{"CROWN", 1, true},
                 {"cRoWn", 2, true},
                 {"crown", 0, false},
                 {"crowns", 1, false},
                 {"trunk", 1, false}};
    for (const SCase& c : cases) {
        GetSettings().floraSpecialLight = c.setting;
        figure.SetPartName(c.name);
        // Without clearing the lit flag the figure would keep the colours of the previous case,
        // and neither the new name nor the new setting would show.
        figure.SetFlags(figure.GetFlags() & ~CFigure::kFlagLit);
        DrawLit();
        EXPECT_EQ(figure.GetDiffuse(), c.smooth ? smoothed : plain) << c.name << " " << c.setting;
    }
}

// At depth -10 the triangle lies behind the eye. Both draws still return 1, so the return value
// does not tell whether anything was drawn; the record of draws and kFlagDrawn do. The flag is set
// beforehand so that its clearing can be seen, and the caller's rectangle must come back with its
// old values.
TEST_F(FigureClientTest, AFigureOutsideTheViewIsNotDrawnAndKeepsItsRectangles) {
    Build(figure, -10);
    figure.SetFlags(CFigure::kFlagDrawn);
    SRect rect{1, 2, 3, 4};
    EXPECT_EQ(part.Draw(&Device(), nullptr, nullptr, nullptr, 255, &rect), 1);
    EXPECT_EQ(DrawLit(&rect), 1);
    EXPECT_TRUE(Draws().empty());
    EXPECT_FALSE(figure.GetFlags() & CFigure::kFlagDrawn);
    EXPECT_EQ(rect, (SRect{1, 2, 3, 4}));
    EXPECT_EQ(part.GetScreenRect(), SRect{});
}

// Covers both ways of drawing: the unlit draw with a rectangle, then the lit one without. The
// caller's rectangle, the figure's own and the device's last mesh rectangle must agree after the
// first.
TEST_F(FigureClientTest, DrawnFlagAndRectanglesFollowTheDraws) {
    SRect rect;
    EXPECT_EQ(part.Draw(&Device(), nullptr, nullptr, nullptr, 255, &rect), 1);
    EXPECT_TRUE(figure.GetFlags() & CFigure::kFlagDrawn);
    EXPECT_EQ(rect, Device().GetLastMeshRect());
    EXPECT_EQ(figure.GetScreenRect(), rect);
    EXPECT_GT(rect.right, rect.left);
    // An unlit figure is filled with the renderer's colour by the device.
    EXPECT_EQ(figure.GetDiffuse()[0], Device().GetAmbientColour());
    // The lit draw without a rectangle (static objects ask for none) marks it drawn too.
    figure.SetFlags(figure.GetFlags() & ~CFigure::kFlagDrawn);
    DrawLit();
    EXPECT_EQ(Draws().size(), 2u);
    EXPECT_TRUE(figure.GetFlags() & CFigure::kFlagDrawn);
}

// The two renderer entry points return 1 for a hidden figure before touching its flags, so
// kFlagDrawn survives them. Calling the client part directly gets further: it clears kFlagDrawn
// but still draws nothing.
TEST_F(FigureClientTest, HiddenFiguresAreSkippedByTheRendererButTheLitDrawClearsTheDrawnFlag) {
    figure.SetFlags(CFigure::kFlagHidden | CFigure::kFlagDrawn);
    CLight* lights[] = {&light};
    EXPECT_EQ(renderer.DrawFigure(&figure, lights, &material, 255, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(renderer.DrawFigureBounded(&figure, nullptr, nullptr, nullptr, 255, nullptr), 1);
    EXPECT_EQ(figure.GetFlags(), CFigure::kFlagHidden | CFigure::kFlagDrawn);
    EXPECT_EQ(DrawLit(), 1);
    // The whole flag word is compared, which also proves that the hidden figure was not marked as
    // lit.
    EXPECT_EQ(figure.GetFlags(), uint32_t{CFigure::kFlagHidden});
    EXPECT_TRUE(Draws().empty());
}

TEST_F(FigureClientTest, LightsAreCarriedIntoFigureSpace) {
    // The figure stands 4 units further along the view: its local z of 6 is the
    // camera's 10, so a light at the camera's (0, 0, 9) lies 1 unit in front of it.
    Build(figure, 6);
    // In figure space the light moves to 9 - 4 = 5, one unit before the local depth of 6. Used
    // untransformed, it would lie at 9, behind the triangle and on the far side of its normals.
    figure.m_localPosition = {0, 0, 4};
    figure.ComposeWorldPosition({1, 0, 0, 0}, {0, 0, 0});
    light.SetPointLight({0.5f, 0.5f, 0.5f, 1}, {0, 0, 9});
    DrawLit();
    const std::vector<uint32_t> moved = figure.GetDiffuse();
    // The reference figure has the same camera position with no offset of its own. The light stays
    // at depth 9, so the distance is again one unit and the colours must match exactly.
    Build(figure, 10);
    figure.m_localPosition = {0, 0, 0};
    figure.ComposeWorldPosition({1, 0, 0, 0}, {0, 0, 0});
    // Clears the lit flag along with the rest; otherwise the second draw would return the first
    // one's colours and the comparison would prove nothing.
    figure.SetFlags(0);
    DrawLit();
    EXPECT_EQ(figure.GetDiffuse(), moved);
}

// The box limits are relative to the centre: (1, 2, 3) plus (-1, -2, -3) gives the low corner (0,
// 0, 0), and plus (4, 5, 6) gives the high corner (5, 7, 9). The checked indices pin the order of
// the outline.
TEST(FigureBoundsBoxTest, OutlinePointsWalkTheBoxCorners) {
    CBoundingRecord bounds;
    bounds.centre = {1, 2, 3};
    bounds.boxMinimum = {-1, -2, -3};
    bounds.boxMaximum = {4, 5, 6};
    const auto points = CFigureClientSpecific::BoundsBoxPoints(bounds);
    const CVector m{0, 0, 0}, M{5, 7, 9};
    const auto at = [&](const CVector& p) { return std::array{p.x, p.y, p.z}; };
    EXPECT_EQ(at(points[0]), (std::array{M.x, m.y, m.z}));
    EXPECT_EQ(at(points[2]), (std::array{M.x, M.y, M.z}));
    EXPECT_EQ(at(points[11]), (std::array{m.x, m.y, m.z}));
    EXPECT_EQ(at(points[15]), (std::array{M.x, m.y, M.z}));
}

struct SOwner : CObject3D {
    const char* GetClassName() const override { return "SOwner"; }
    int GetClassId() const override { return 0; }
};

// An object whose figures draw through its model instance.
class FigureInstanceTest : public FigureClientTest {
protected:
    // Gives the owner an instance with three parts and names the figure "b". Part b is built at
    // depth 12 and the others at 10, so b's vertices can be told from those of its neighbours.
    void SetUp() override {
        FigureClientTest::SetUp();
        instance = new CModelInstance(nullptr, "m", 0, 0, 0);
        instance->SetDevice(&Device());
        owner.SetModelInstance(instance);
        for (const char* name : {"a", "b", "c"}) {
            CBufferedFigure source;
            Build(source, name[0] == 'b' ? 12.0f : 10.0f);
            const SMeshView& mesh = source.GetMesh();
            instance->AddPart(name, {mesh.positions, mesh.normals, mesh.textures, mesh.wedges, mesh.lighting,
                                     mesh.indices});
        }
        figure.SetOwner(&owner);
        figure.SetPartName("b");
    }
    // Clears the device's records first, so that just this draw is counted. The colour arrays hold
    // four entries, one for each lane of the part's single block. An empty result means that there
    // was not exactly one draw, which is how a removed part shows.
    std::vector<STLVertex> DrawPart(const char* name) {
        device3D->ClearRecords();
        std::vector<uint32_t> diffuse(4, 0xFF00FF00u), specular(4, 0xFF000000u);
        instance->DrawPart(name, 0, diffuse, specular, 0, 0);
        const auto draws = Draws();
        return draws.size() == 1 ? VerticesOf<STLVertex>(*draws[0]) : std::vector<STLVertex>{};
    }
    // Leaves out the colours and keeps five floats for each vertex, so one triangle gives the 15
    // values that the removal test expects.
    static std::vector<float> Coordinates(const std::vector<STLVertex>& vertices) {
        std::vector<float> values;
        for (const STLVertex& v : vertices) values.insert(values.end(), {v.x, v.y, v.z, v.u, v.v});
        return values;
    }

    SOwner owner;
    CModelInstance* instance = nullptr;
};

// Takes b and c before the removal as the reference. Dropping the part stored ahead of them must
// not make either draw from shifted data.
TEST_F(FigureInstanceTest, PartsDrawTheSameAfterTheFirstIsRemoved) {
    const auto b = Coordinates(DrawPart("b")), c = Coordinates(DrawPart("c"));
    ASSERT_EQ(b.size(), 15u);
    ASSERT_TRUE(instance->RemovePart("a"));
    EXPECT_EQ(Coordinates(DrawPart("b")), b);
    EXPECT_EQ(Coordinates(DrawPart("c")), c);
    EXPECT_TRUE(DrawPart("a").empty());
}

TEST_F(FigureInstanceTest, TheLitDrawGoesThroughTheInstanceAndTakesThePartRectangle) {
    SRect rect;
    EXPECT_EQ(DrawLit(&rect), 1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_TRUE(figure.GetFlags() & CFigure::kFlagDrawn);
    EXPECT_EQ(rect, instance->FindPartRecord("b")->rect);
    EXPECT_GT(rect.right, rect.left);
    // Part b is the one part drawn in this test, so the instance's refreshed rectangle equals the
    // part's.
    instance->UpdateScreenRect();
    EXPECT_EQ(instance->GetScreenRect(), rect);
    // A draw without a rectangle clears the part's.
    DrawLit();
    EXPECT_EQ(instance->FindPartRecord("b")->rect, SRect{});
}

// A turned or scaled figure is lit as an unturned, unscaled figure at the origin would
// be under the same lights carried into its space: a point light's position and the sun's
// direction as the figure sees them.
TEST_F(FigureClientTest, TurnedAndScaledFiguresAreLitInTheirOwnSpace) {
    struct SCase {
        const char* name;
        CVector axis;
        float angle;                // the figure's own turn
        std::array<float, 3> scale; // its owner's scale; the owner stands at ownerAt, unturned
        CVector ownerAt;
    };
    const SCase cases[] = {
        {"turned about y", {0, 1, 0}, 0.5f, {1, 1, 1}, {}},
        {"turned about a slanted axis", {1, 1, 0}, 0.7f, {1, 1, 1}, {}},
        {"stretched along z", {0, 0, 1}, 0, {1, 1, 4}, {}},
        {"scaled evenly and moved", {0, 0, 1}, 0, {2, 2, 2}, {3, 0, -2}},
    };
    const CVector sunDirection = CVector{0.5f, -0.2f, 1.0f}.Normalized();
    const CVector lightAt{1, 0.5f, 5};
    CLight* sun = lights.CreateLight(CLight::kTypeSun);
    sun->SetDirectionalLight({0.6f, 0.5f, 0.4f, 1}, sunDirection);
    renderer.SetSunLight(sun);
    // One draw of a fresh figure; lights at the given place and of the given direction.
    const auto lit = [&](CBufferedFigure& target, const CVector& at, const CVector& direction) {
        // This client lives only as long as the call, so it is detached from the target before
        // returning; the figure would otherwise keep a pointer to a destroyed object.
        CFigureClientSpecific client;
        target.SetClientPart(&client);
        // The plain figure is drawn twice under different lights, so its lit flag has to be
        // cleared each time.
        target.SetFlags(0);
        light.SetPointLight({0.5f, 0.5f, 0.5f, 1}, at);
        sun->SetDirectionalLight({0.6f, 0.5f, 0.4f, 1}, direction);
        CLight* pointLights[] = {&light};
        EXPECT_EQ(client.DrawLit(&Device(), pointLights, &material, 255, nullptr, nullptr, nullptr), 1);
        target.SetClientPart(nullptr);
        return target.GetDiffuse();
    };
    // Allows a difference of 1 in red, green and blue, since the two figures reach their colours
    // through different floating-point steps. Alpha is not compared, and lists of unequal length
    // never match.
    const auto near = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        if (a.size() != b.size()) return false;
        for (size_t k = 0; k < a.size(); ++k)
            for (int shift : {0, 8, 16})
                if (std::abs(static_cast<int>((a[k] >> shift) & 0xFF) -
                             static_cast<int>((b[k] >> shift) & 0xFF)) > 1)
                    return false;
        return true;
    };
    for (const SCase& c : cases) {
        CBufferedFigure plain;
        Build(plain, 10);
        plain.ComposeWorldPosition({1, 0, 0, 0}, {0, 0, 0});
        const std::vector<uint32_t> unchanged = lit(plain, lightAt, sunDirection);

        // Declared before the owner, so it is destroyed after the owner that refers to it.
        auto scalePart = std::make_unique<CObject3DClientSpecific>();
        scalePart->AddRef();
        scalePart->SetScale(c.scale[0], c.scale[1], c.scale[2]);
        SOwner owner;
        owner.SetSpecificPart(scalePart.get());
        owner.SetPosition(c.ownerAt);
        CBufferedFigure placed;
        Build(placed, 10);
        placed.SetOwner(&owner);
        placed.m_localOrientation = CQuaternion::AxisAngle(c.axis.Normalized(), c.angle);
        // Only the owner's turn and position are passed in; its scale reaches the figure through
        // the owner link set above.
        placed.ComposeWorldPosition(owner.m_worldOrientation, owner.GetPosition());
        const std::vector<uint32_t> turned = lit(placed, lightAt, sunDirection);
        placed.SetOwner(nullptr);

        // The same lights as the figure sees them, on a plain figure.
        const CQuaternion back = placed.m_localOrientation.Conjugate();
        // Undoes the placement in reverse: position, turn, then scale. With w = 0 a direction
        // ignores where the owner stands. In the moved case the light (1, 0.5, 5) less (3, 0, -2)
        // is (-2, 0.5, 7), and halved it is (-1, 0.25, 3.5).
        const auto seen = [&](const CVector& v, float w) {
            const CVector p = Rotate(back, v - c.ownerAt * w);
            return CVector{p.x / c.scale[0], p.y / c.scale[1], p.z / c.scale[2]};
        };
        const std::vector<uint32_t> expected = lit(plain, seen(lightAt, 1), seen(sunDirection, 0));
        EXPECT_TRUE(near(turned, expected)) << c.name;
        // Guards against a case so mild that a figure lit without any transformation would pass as
        // well.
        EXPECT_FALSE(near(turned, unchanged)) << c.name << ": the change shows in the colours";
    }
    renderer.SetSunLight(nullptr);
}

} // namespace
