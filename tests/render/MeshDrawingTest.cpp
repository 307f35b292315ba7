/*
 * Checks how the device turns indexed meshes into recorded draws: it rejects meshes outside the
 * view, clips those that cross its edges, splits large ones into parts and may draw one mesh in
 * several passes. Tests describe meshes in camera space, pass them in a record with flags, and
 * read vertices, indices and states back from the recording device. Records and device state pile
 * up within a test, so a test that reads the draw of a second mesh clears the records first.
 */
#include <gtest/gtest.h>

#include "RendererTestSupport.h"
#include "render/RenderStates.h"
#include "support/MeshBuilder.h"

using namespace platform;

namespace {

// Meshes in camera space: the view looks along +z from the origin.
using SMesh = CMeshBuilder;

// Two triangles that share corners 0 and 2, all in front of the camera. The builder gives corner k
// a u of 0.1 × k, a v of 0.5 and the diffuse colour 0xFF000000 | k, which lets the tests tell the
// corners apart.
SMesh Visible() {
    return SMesh({{-1, -1, 10}, {1, -1, 10}, {0, 1, 10}, {0, 0, 12}}, {0, 1, 2, 0, 2, 3});
}

class MeshDrawingTest : public RendererFixture {
protected:
    // The base class sets up the device first; only then can a frame be opened on it.
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
    }
};

} // namespace

TEST_F(MeshDrawingTest, AMeshWhollyOutsideAnswersTwoAndLeavesRectangleAndColours) {
    SMesh behind({{-1, -1, -5}, {1, -1, -5}, {0, 1, -5}}, {0, 1, 2});
    // Set by hand, so that a rectangle left alone can be told from one written by the rejected
    // mesh.
    const SRect sentinel{1, 2, 3, 4};
    Device().SetLastMeshRect(sentinel);
    const std::vector<uint32_t> diffuse = behind.diffuse;
    // The second set of flags has no kMeshClip: a mesh wholly outside is rejected whether or not
    // clipping was asked for, and before its colours are touched.
    for (uint32_t flags :
         {kMeshClip | kMeshBoundingRect | kMeshConstantColour, uint32_t{kMeshConstantColour}}) {
        EXPECT_EQ(Device().DrawMesh(behind.Record(flags)), 2) << flags;
        EXPECT_EQ(Device().GetLastMeshRect(), sentinel);
        EXPECT_EQ(behind.diffuse, diffuse);
    }
    EXPECT_TRUE(Draws().empty());
}

TEST_F(MeshDrawingTest, VisibleMeshesAssembleCornersWithOffsetsAndConstantColours) {
    struct SCase {
        float uOffset, vOffset;
        uint32_t flags;
    };
    const SCase cases[] = {{0, 0, 0}, {0.25f, -0.5f, kMeshClip}, {0, 0, kMeshConstantColour | kMeshClip}};
    for (const SCase& c : cases) {
        // Built anew for each case, because a constant colour overwrites the colour arrays of the
        // mesh itself.
        SMesh mesh = Visible();
        CMeshDrawRecord record = mesh.Record(c.flags | kMeshBoundingRect);
        record.uOffset = c.uOffset;
        record.vOffset = c.vOffset;
        // Shows up only with a constant colour, as the top byte of the specular value: 200 << 24
        // is 0xC8000000. In the other cases specular stays 0xFF000000.
        record.alpha = 200;
        device3D->ClearRecords();
        ASSERT_EQ(Device().DrawMesh(record), 1);
        const std::vector<const SGfx3DRecord*> draws = Draws();
        ASSERT_EQ(draws.size(), 1u);
        // The mesh is wholly visible, so asking for clipping must change neither its indices nor
        // its vertex count.
        EXPECT_EQ(draws[0]->indices, mesh.indices);
        const auto vertices = VerticesOf<STLVertex>(*draws[0]);
        ASSERT_EQ(vertices.size(), 4u);
        const bool constant = (c.flags & kMeshConstantColour) != 0;
        for (size_t k = 0; k < 4; ++k) {
            // In the second case corner 2 gets u = 0.2 + 0.25 = 0.45 and v = 0.5 - 0.5 = 0.
            EXPECT_FLOAT_EQ(vertices[k].u, 0.1f * static_cast<float>(k) + c.uOffset);
            EXPECT_FLOAT_EQ(vertices[k].v, 0.5f + c.vOffset);
            EXPECT_EQ(vertices[k].diffuse, constant ? 0xFF323232u : 0xFF000000u | k);
            EXPECT_EQ(mesh.diffuse[k], constant ? 0xFF323232u : 0xFF000000u | k);
            EXPECT_EQ(mesh.specular[k], constant ? 200u << 24 : 0xFF000000u);
        }
        // The screen rectangle round the centre, where the view axis meets the screen.
        const SRect rect = Device().GetLastMeshRect();
        EXPECT_LT(rect.left, kWidth / 2);
        EXPECT_GT(rect.right, kWidth / 2);
        EXPECT_LT(rect.top, kHeight / 2);
        EXPECT_GT(rect.bottom, kHeight / 2);
    }
}

TEST_F(MeshDrawingTest, CrossingMeshesAreClippedToTheScreen) {
    // One triangle reaches far beyond the right edge; the other lies wholly inside.
    SMesh mesh({{0, -1, 10}, {40, -1, 10}, {0, 1, 10}, {-1, 0, 10}}, {0, 1, 2, 0, 2, 3});
    ASSERT_EQ(Device().DrawMesh(mesh.Record(kMeshClip | kMeshBoundingRect)), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*draws[0]);
    EXPECT_GT(vertices.size(), 4u); // new vertices on the right edge
    EXPECT_GT(draws[0]->indices.size(), 6u);
    for (uint16_t index : draws[0]->indices) {
        // Must hold before the index is used below, hence ASSERT.
        ASSERT_LT(index, vertices.size());
        EXPECT_GE(vertices[index].x, 0);
        // The small margin allows for rounding where an edge is cut.
        EXPECT_LE(vertices[index].x, kWidth + 0.01f);
    }
    // The rectangle follows the clipped vertices, not the corner at x = 40.
    EXPECT_LE(Device().GetLastMeshRect().right, kWidth);
}

TEST_F(MeshDrawingTest, ClippingThatRemovesEveryTriangleStillAnswersOne) {
    // Its corners lie off both sides, so no plane has them all, but each triangle is out.
    SMesh mesh({{-90, 0, 10}, {-91, 1, 10}, {-90, 2, 10}, {90, 0, 10}, {91, 1, 10}, {90, 2, 10}},
               {0, 1, 2, 3, 4, 5});
    // An answer of 1 means only that the mesh was not rejected as a whole; it does not promise
    // that something was drawn.
    EXPECT_EQ(Device().DrawMesh(mesh.Record(kMeshClip)), 1);
    EXPECT_TRUE(Draws().empty());
}

TEST_F(MeshDrawingTest, IndicesNamingNoCornerDropTheirTriangle) {
    SMesh mesh = Visible();
    // Index 40 is past the four corners, so the second triangle is left out and the first is drawn
    // as usual.
    mesh.indices = {0, 1, 2, 0, 2, 40};
    ASSERT_EQ(Device().DrawMesh(mesh.Record(0)), 1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0]->indices, (std::vector<uint16_t>{0, 1, 2}));
}

TEST_F(MeshDrawingTest, MeshesClippedPastSixteenBitIndicesAreDrawnInParts) {
    // Separate triangles each crossing the left edge: each keeps its corners and adds two.
    std::vector<CVector> points;
    std::vector<uint16_t> indices;
    // The 60000 corners still fit 16-bit indices, the highest being 59999. With two more vertices
    // per triangle the clipped mesh has 100000, past the 65536 that such indices can reach.
    constexpr uint16_t kTriangles = 20000;
    for (uint16_t t = 0; t < kTriangles; ++t) {
        const float y = -1 + 2.0f * t / kTriangles;
        points.insert(points.end(), {{-40, y, 10}, {1, y, 10}, {1, y + 0.001f, 10}});
        indices.insert(indices.end(), {static_cast<uint16_t>(3 * t), static_cast<uint16_t>(3 * t + 1),
                                       static_cast<uint16_t>(3 * t + 2)});
    }
    SMesh mesh(points, indices);
    ASSERT_EQ(Device().DrawMesh(mesh.Record(kMeshClip)), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_GT(draws.size(), 1u);
    size_t triangles = 0;
    for (const SGfx3DRecord* draw : draws) {
        EXPECT_EQ(draw->result, kGfxOk);
        EXPECT_LE(draw->args[2], 65536);
        triangles += draw->indices.size() / 3;
    }
    // Cutting one corner off a triangle leaves a four-sided shape, drawn as two triangles: 40000
    // in all, so none is lost or repeated where the parts meet.
    EXPECT_EQ(triangles, 2u * kTriangles);
}

TEST_F(MeshDrawingTest, AMeshDrawnInPartsCoversWhatAllItsPartsCover) {
    // The first triangle spans the screen with every corner outside it; many small ones
    // sit at the centre, so the mesh is drawn in parts and the last part holds only them.
    std::vector<CVector> points{{-40, -40, 10}, {40, -40, 10}, {0, 40, 10}};
    std::vector<uint16_t> indices{0, 1, 2};
    constexpr uint16_t kTriangles = 20000;
    // Starts at 1 because indices 0 to 2 belong to the large triangle; that keeps 3 * t in step
    // with the points.
    for (uint16_t t = 1; t < kTriangles; ++t) {
        points.insert(points.end(), {{0, 0, 10}, {0.01f, 0, 10}, {0, 0.01f, 10}});
        indices.insert(indices.end(), {static_cast<uint16_t>(3 * t), static_cast<uint16_t>(3 * t + 1),
                                       static_cast<uint16_t>(3 * t + 2)});
    }
    SMesh mesh(points, indices);
    ASSERT_EQ(Device().DrawMesh(mesh.Record(kMeshClip | kMeshBoundingRect)), 1);
    ASSERT_GT(Draws().size(), 1u);
    // Read now, since the next draw replaces the rectangle.
    const SRect whole = Device().GetLastMeshRect();

    SMesh first({points[0], points[1], points[2]}, {0, 1, 2});
    ASSERT_EQ(Device().DrawMesh(first.Record(kMeshClip | kMeshBoundingRect)), 1);
    // The small triangles lie inside the large one, so the rectangle over all parts equals that of
    // the large one alone. Keeping only the last part's would leave a few pixels at the centre.
    EXPECT_EQ(whole, Device().GetLastMeshRect());
    EXPECT_LE(whole.left, 1);
    EXPECT_GE(whole.right, kWidth - 1);
}

TEST_F(MeshDrawingTest, PolygonMeshesAnswerZeroOrTwoAndScaleTheirDepth) {
    SMesh mesh = Visible();
    CPolygonMeshRecord record;
    record.positions = mesh.blocks;
    record.textures = mesh.textures;
    record.indices = mesh.indices;
    record.diffuse = 0x8000FF00u;
    record.specular = 0xFF000000u;
    record.zScale = 0.5f;
    // This call answers 0 for a drawn mesh where DrawMesh answers 1; both answer 2 for one outside
    // the view.
    ASSERT_EQ(Device().DrawPolygonMesh(record), 0);
    ASSERT_EQ(Draws().size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*Draws()[0]);
    EXPECT_EQ(vertices[0].diffuse, 0x8000FF00u);
    record.zScale = 1.0f;
    device3D->ClearRecords();
    ASSERT_EQ(Device().DrawPolygonMesh(record), 0);
    // Depth is multiplied by zScale, so going from 0.5 to 1 doubles it.
    EXPECT_FLOAT_EQ(VerticesOf<STLVertex>(*Draws()[0])[0].z, 2 * vertices[0].z);

    SMesh behind({{0, 0, -5}, {1, 0, -5}, {0, 1, -5}}, {0, 1, 2});
    record.positions = behind.blocks;
    EXPECT_EQ(Device().DrawPolygonMesh(record), 2);
}

TEST_F(MeshDrawingTest, MarkerIsAGreenBandOfSixTriangles) {
    ASSERT_EQ(renderer.DrawMarker({0, 0, 10}, 1.0f, {1, 0, 0}, {0, 1, 0}), 1);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0]->indices.size(), 18u);
    EXPECT_EQ(VerticesOf<STLVertex>(*Draws()[0])[0].diffuse, 0x8000FF00u);
}

TEST_F(MeshDrawingTest, NoEffectDisablesStageOne) {
    // Turned on first, so that the disabling below is a visible change.
    Device().SetTextureStageState(1, kTssColorOp, kTopModulate);
    EXPECT_TRUE(Device().SetEffect(nullptr));
    EXPECT_EQ(device3D->StageState(1, kTssColorOp), kTopDisable);
    EXPECT_EQ(device3D->StageState(1, kTssAlphaOp), kTopDisable);
    // A binding changes no stage state by being set.
    CRefCountedPtr<CEffectBinding> binding(new CEffectBinding);
    Device().SetTextureStageState(1, kTssColorOp, kTopAdd);
    Device().SetEffect(binding.Get());
    EXPECT_EQ(device3D->StageState(1, kTssColorOp), kTopAdd);
    Device().SetEffect(nullptr);
    // After the effect is cleared only the test's own pointer counts, so the device has kept no
    // reference to the binding.
    EXPECT_EQ(binding->GetRefCount(), 1);
}

TEST_F(MeshDrawingTest, OneTexturePerPassDrawsEffectOneTwiceTheSecondMultiplyingTheFrame) {
    CRefCountedPtr<CD3DStageEffects> effects(new CD3DStageEffects(&Device(), true));
    CRefCountedPtr<CEffectBinding> binding(new CEffectBinding);
    binding->effect.Assign(static_cast<CD3DStageEffect*>(effects->GetDefaultEffect(1)));
    // Each state block becomes one pass, which is why the mesh is drawn twice below.
    ASSERT_EQ(binding->effect->GetStateBlocks().size(), 2u);
    binding->stages.resize(2);
    binding->stages[1].texCoordIndex = 0x10001; // generated coordinates: two of them
    // Known blend values, different from those of the second pass, so the check at the end can see
    // them restored.
    Device().SetRenderState(kRsSrcBlend, kBlendOne);
    Device().SetRenderState(kRsDestBlend, kBlendZero);
    Device().SetEffect(binding.Get());
    device3D->ClearRecords();

    SMesh mesh = Visible();
    ASSERT_EQ(Device().DrawMesh(mesh.Record(0)), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(RenderStateOf(*draws[0], kRsAlphaBlendEnable), 1u);
    // Source times the colour already in the frame, plus nothing: the second pass multiplies the
    // first.
    EXPECT_EQ(RenderStateOf(*draws[1], kRsSrcBlend), kBlendDestColor);
    EXPECT_EQ(RenderStateOf(*draws[1], kRsDestBlend), kBlendZero);
    // The second pass runs on device stage 0, so the coordinate settings given for stage 1 of the
    // binding must arrive there.
    EXPECT_EQ(StageStateOf(*draws[1], 0, kTssTextureTransformFlags), kTtffCount2);
    EXPECT_EQ(StageStateOf(*draws[1], 0, kTssTexCoordIndex), 0x10001u);
    // The blend states come back after the passes.
    EXPECT_EQ(device3D->RenderState(kRsSrcBlend), kBlendOne);
    EXPECT_EQ(device3D->RenderState(kRsDestBlend), kBlendZero);
    EXPECT_EQ(Device().GetStatistics().drawCalls, 2u);
    Device().SetEffect(nullptr);
}

TEST_F(MeshDrawingTest, TwoTextureMeshesBlendTheSecondOverTheFirst) {
    CDrawMeshExRecord record;
    SMesh mesh = Visible();
    record.mesh = mesh.Record(0);
    record.second = Device().GetZBuffer(); // any surface will do for the binding
    ASSERT_EQ(Device().DrawMeshEx(record), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    // With alpha a, the result is a × second + (1 - a) × first.
    EXPECT_EQ(RenderStateOf(*draws[1], kRsSrcBlend), kBlendSrcAlpha);
    EXPECT_EQ(RenderStateOf(*draws[1], kRsDestBlend), kBlendInvSrcAlpha);
    // The second surface stays bound to stage 0 after the call.
    EXPECT_EQ(Device().GetStageSurface(0), record.second);
    EXPECT_EQ(Device().GetStatistics().textureSwitches, 1u);
}

TEST_F(MeshDrawingTest, CornersNamingMissingEntriesTakeZeros) {
    SMesh mesh = Visible();
    // A corner names its position, colour and texture pair separately, so one can be missing while
    // the others are found.
    mesh.corners[1] = {1, 90, 90}; // no colour or texture pair 90
    mesh.corners[3] = {300, 3, 3}; // no position 300
    ASSERT_EQ(Device().DrawMesh(mesh.Record(0)), 1);
    ASSERT_EQ(Draws().size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*Draws()[0]);
    EXPECT_EQ(vertices[1].diffuse, 0u);
    EXPECT_EQ(vertices[1].u, 0);
    // A missing position gives a zero vertex rather than a refused mesh.
    EXPECT_EQ(vertices[3].rhw, 0);
    EXPECT_EQ(vertices[2].diffuse, 0xFF000002u);
}
