/*
 * Follows vertices through CTLPipeline with small hand-computed meshes. Positions are transformed
 * in blocks of four or singly, receive a clip code each and an answer for the whole mesh; a mesh
 * fully inside may be projected at once, while a crossing one stays in clip space for ClipPolygons
 * and then Project. Fog, sprites, bounds, point transforms and vertex lighting are checked beside
 * that path. The viewport, projection, fog range and lights are state of the pipeline and must be
 * set before the calls that use them. Several tests fill outputs with marker values to show that
 * nothing is written past the given room.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "render/TLPipeline.h"

namespace {

// An absolute tolerance. Near 600, the largest screen coordinate compared with it, neighbouring
// floats lie about 6e-5 apart, so it leaves room for little more than one rounding step.
constexpr float kPipelineTolerance = 1e-4f;

// Turns four points into separate x, y and z lanes, point i in lane i. Output i of a block
// transform therefore belongs to point i.
SPositionBlock BlockOf(const std::array<CVector, 4>& points) {
    SPositionBlock block;
    for (size_t lane = 0; lane < 4; ++lane) {
        block.x[lane] = points[lane].x;
        block.y[lane] = points[lane].y;
        block.z[lane] = points[lane].z;
    }
    return block;
}

TEST(ClipCodes, OneBitPerPlane) {
    struct SCase {
        float x, y, z, w;
        uint8_t code;
    };
    // Inside means -w ≤ x ≤ w, -w ≤ y ≤ w and 0 ≤ z ≤ w, so z is not symmetric. Bits add up: (2,
    // 2, -1) is beyond right, top and near at once. A NaN in x yields the right bit, so such a
    // vertex never counts as inside.
    const SCase cases[] = {
        {0, 0, 0.5f, 1, 0},
        {1, -1, 1, 1, 0}, // on the planes is inside
        {-1.5f, 0, 0.5f, 1, kClipLeft},
        {1.5f, 0, 0.5f, 1, kClipRight},
        {0, -1.5f, 0.5f, 1, kClipBottom},
        {0, 1.5f, 0.5f, 1, kClipTop},
        {0, 0, -0.1f, 1, kClipNear},
        {0, 0, 1.1f, 1, kClipFar},
        {2, 2, -1, 1, kClipRight | kClipTop | kClipNear},
        {NAN, 0, 0.5f, 1, kClipRight},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(ComputeClipCode(c.x, c.y, c.z, c.w), c.code)
            << c.x << ' ' << c.y << ' ' << c.z << ' ' << c.w;
    }
}

// Identity matrix: clip space is the position with w = 1.
class TLPipelineMeshes : public ::testing::Test {
protected:
    void SetUp() override { pipeline.SetViewportSize(800, 600); }

    CTLPipeline pipeline;
    // The last two points lie exactly on planes and still have to count as inside.
    const std::array<CVector, 4> inside{{{0.5f, 0.5f, 0.25f}, {-0.5f, 0, 0.5f}, {0, -1, 1}, {1, 1, 0}}};
    const std::array<CVector, 4> crossing{{{0.5f, 0.5f, 0.25f}, {2, 0, 0.5f}, {0, 0, -1}, {0, 0, 0.5f}}};
    // All four x values exceed w = 1, so the points share the right plane whatever other bits they
    // have. That common plane is what makes the mesh invisible as a whole.
    const std::array<CVector, 4> outside{{{2, 0, 0.5f}, {3, 1, 0.5f}, {1.5f, -3, 2}, {9, 0, -1}}};
};

TEST_F(TLPipelineMeshes, InsideCrossingAndOutsideAnswerZeroOneTwo) {
    struct SCase {
        const std::array<CVector, 4>* points;
        int expected;
    };
    const SCase cases[] = {
        {&inside, kVisibilityInside}, {&crossing, kVisibilityCrossing}, {&outside, kVisibilityOutside}};
    const CMatrix4 identity;
    for (const SCase& c : cases) {
        const std::vector<SPositionBlock> blocks{BlockOf(*c.points)};
        std::vector<STLPosition> out(4);
        std::vector<uint8_t> codes(4);
        // The final argument counts blocks in the block forms and single points in the others,
        // hence 1 here and 4 for the same mesh in TransformClip.
        EXPECT_EQ(pipeline.TransformClipBlocks(identity, blocks, out, codes, 1), c.expected);
        EXPECT_EQ(pipeline.TransformClip(identity, *c.points, out, codes, 4), c.expected);
        EXPECT_EQ(pipeline.TransformPoints(identity, true, blocks, out, codes, 1), c.expected);
        std::vector<STLPosition> points;
        for (const CVector& p : *c.points) points.push_back({p.x, p.y, p.z, 1});
        EXPECT_EQ(pipeline.TransformClip16(identity, points, out, codes, 4), c.expected);
    }
}

TEST_F(TLPipelineMeshes, ClipTransformsProjectOnlyWhenAllIsInside) {
    const CMatrix4 identity;
    std::vector<STLPosition> out(4);
    std::vector<uint8_t> codes(4);
    ASSERT_EQ(pipeline.TransformClipBlocks(identity, std::vector{BlockOf(inside)}, out, codes, 1),
              kVisibilityInside);
    // (0.5, 0.5) → (400 + 200, 300 − 150).
    EXPECT_NEAR(out[0].x, 600, kPipelineTolerance);
    EXPECT_NEAR(out[0].y, 150, kPipelineTolerance);
    EXPECT_NEAR(out[0].z, 0.25f, kPipelineTolerance);
    EXPECT_NEAR(out[0].w, 1, kPipelineTolerance);
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, 0, 0, 0}));

    ASSERT_EQ(pipeline.TransformClipBlocks(identity, std::vector{BlockOf(crossing)}, out, codes, 1),
              kVisibilityCrossing);
    // One vertex outside is enough to leave the whole mesh unprojected; projected, this x would be
    // 400 · 2 + 400 = 1200. ClipPolygons needs the clip-space values to find its cuts.
    EXPECT_FLOAT_EQ(out[1].x, 2); // clip space kept
    EXPECT_EQ(codes, (std::vector<uint8_t>{0, kClipRight, kClipNear, 0}));

    // The 16-byte and block-point forms leave even an inside mesh in clip space.
    std::vector<STLPosition> points{{0.5f, 0.5f, 0.25f, 1}};
    ASSERT_EQ(pipeline.TransformClip16(identity, points, out, codes, 1), kVisibilityInside);
    EXPECT_FLOAT_EQ(out[0].x, 0.5f);
}

TEST_F(TLPipelineMeshes, ScreenTransformMeetsTheClipPath) {
    // Viewport · flip for 800 × 600, as the renderer builds stack 1 around the projection.
    CMatrix4 screen;
    // Rows follow one another: x' = 400x + 400 and y' = 300y + 300. The y term is positive because
    // the viewport's own flip is already multiplied in.
    screen.m = {400, 0, 0, 400, 0, 300, 0, 300, 0, 0, 1, 0, 0, 0, 0, 1};
    CMatrix4 flip;
    // The clip path turns y over when it projects, so its matrix must negate y first to meet the
    // screen matrix: 0.5 becomes -0.5, then 300 + 150 = 450.
    flip.At(1, 1) = -1;
    const std::vector<SPositionBlock> blocks{BlockOf(inside)};
    std::vector<STLPosition> viaScreen(4), viaClip(4);
    std::vector<uint8_t> codes(4);
    EXPECT_EQ(pipeline.TransformBlocks(screen, blocks, viaScreen, 1), kVisibilityInside);
    ASSERT_EQ(pipeline.TransformClipBlocks(flip, blocks, viaClip, codes, 1), kVisibilityInside);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(viaScreen[i].x, viaClip[i].x, kPipelineTolerance);
        EXPECT_NEAR(viaScreen[i].y, viaClip[i].y, kPipelineTolerance);
        EXPECT_NEAR(viaScreen[i].z, viaClip[i].z, kPipelineTolerance);
        EXPECT_NEAR(viaScreen[i].w, viaClip[i].w, kPipelineTolerance);
    }
    EXPECT_NEAR(viaScreen[0].y, 450, kPipelineTolerance);
    // This form gives no clip codes, yet it still classifies the mesh, now in pixels: the x values
    // run from 1000 to 4000, all right of the 800 wide viewport.
    EXPECT_EQ(pipeline.TransformBlocks(screen, std::vector{BlockOf(outside)}, viaScreen, 1),
              kVisibilityOutside);
}

TEST_F(TLPipelineMeshes, CountsNeverPassTheSpans) {
    const CMatrix4 identity;
    const std::vector<SPositionBlock> blocks{BlockOf(inside), BlockOf(inside)};
    std::vector<STLPosition> out(6, STLPosition{-9, -9, -9, -9});
    std::vector<uint8_t> codes(6, 0xEE);
    // Room for one block only: the fifth and sixth outputs stay untouched.
    pipeline.TransformClipBlocks(identity, blocks, std::span(out).first(5), codes, 2);
    EXPECT_EQ(out[4].x, -9);
    EXPECT_EQ(codes[4], 0xEE);
    EXPECT_NE(out[3].x, -9);
}

class TLPipelineProjection : public ::testing::Test {
protected:
    void SetUp() override {
        pipeline.SetViewportSize(800, 600);
        // Setting w to half the depth keeps w and depth apart, so a fog calculation that confused
        // the two would fail.
        CMatrix4 projection; // w = 0.5 · view depth
        projection.At(3, 2) = 0.5f;
        projection.At(3, 3) = 0;
        pipeline.SetProjection(projection, false);
        pipeline.SetFogRange(10, 20);
    }

    CTLPipeline pipeline;
};

TEST_F(TLPipelineProjection, ProjectGivesPixelRhwAndFog) {
    std::vector<STLVertex> vertices(1);
    // Before Project the rhw member holds the clip-space w, here 8; afterwards it holds the
    // reciprocal, 0.125. Calling Project twice on a vertex would therefore corrupt it.
    vertices[0] = {2, -3, 6, 8, 0xFF112233, 0x00445566, 0.25f, 0.75f};
    pipeline.Project(vertices, 1);
    const STLVertex& v = vertices[0];
    EXPECT_NEAR(v.x, 500, kPipelineTolerance);    // 400 · 2 / 8 + 400
    EXPECT_NEAR(v.y, 412.5f, kPipelineTolerance); // 300 + 300 · 3 / 8
    EXPECT_NEAR(v.z, 0.75f, kPipelineTolerance);
    EXPECT_NEAR(v.rhw, 0.125f, kPipelineTolerance);
    // View depth 8 / 0.5 = 16: (20 − 16) / 10 · 255 = 102.
    EXPECT_EQ(v.specular, 0x66445566u);
    EXPECT_EQ(v.diffuse, 0xFF112233u);
    EXPECT_EQ(v.u, 0.25f);
}

TEST_F(TLPipelineProjection, FogFactorOverTheRangeAndPostProcessAgrees) {
    struct SCase {
        float depth;
        uint8_t fog;
    };
    // Between the two ends fog falls linearly from 255 to 0: depth 12 gives (20 - 12) / 10 · 255 =
    // 204. Depths outside the range are clamped, so 5 acts like 10 and 40 like 20.
    const SCase cases[] = {{5, 0xFF}, {10, 0xFF}, {12, 204}, {16, 102}, {20, 0}, {40, 0}};
    for (const SCase& c : cases) {
        EXPECT_EQ(pipeline.FogByte(c.depth), c.fog) << c.depth;
        std::vector<STLVertex> vertex(1);
        // PostProcess works on projected vertices and has to recover the depth from rhw: depth 12
        // has w = 6 and rhw = 1/6, which leads back to 12.
        vertex[0].rhw = 1 / (c.depth * 0.5f);
        vertex[0].specular = 0x00ABCDEF;
        pipeline.PostProcess(vertex, 1);
        EXPECT_EQ(vertex[0].specular, (static_cast<uint32_t>(c.fog) << 24) | 0xABCDEF) << c.depth;
    }
    EXPECT_EQ(pipeline.FogByte(15), 128); // 127.5 rounds to even
    // A range of zero length would divide by zero; it means no fog at all, even at depth 1000.
    pipeline.SetFogRange(0, 0);
    EXPECT_EQ(pipeline.FogByte(1000), 0xFF);
}

TEST_F(TLPipelineProjection, SpritesFaceTheCamera) {
    CMatrix4 unit; // projection scales 1 so corners are size apart in clip space
    pipeline.SetProjection(unit, true);
    const std::vector<SSpriteCentre> sprites{
        {0, 0, 0.5f, 0.25f}, {0.9f, 0, 0.5f, 0.25f}, {0, 0, -0.5f, 0.25f}};
    // Every sprite produces four vertices, so three sprites need twelve outputs and twelve codes.
    std::vector<STLVertex> out(12);
    std::vector<uint8_t> codes(12);
    EXPECT_EQ(pipeline.TransformSprites(unit, false, std::span(sprites).first(1), out, codes, 1),
              kVisibilityInside);
    // The size is added to and subtracted from the centre: x = 400 ± 0.25 · 400 and y = 300 ± 0.25
    // · 300. Corners run left-top, right-top, right-bottom, left-bottom.
    const float expected[4][2] = {{300, 225}, {500, 225}, {500, 375}, {300, 375}};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(out[k].x, expected[k][0], kPipelineTolerance) << k;
        EXPECT_NEAR(out[k].y, expected[k][1], kPipelineTolerance) << k;
        EXPECT_NEAR(out[k].z, 0.5f, kPipelineTolerance);
        EXPECT_EQ(codes[k], 0);
    }
    // The answer covers the batch as a whole. The first sprite is inside and the third is entirely
    // before the near plane, yet together they are crossing and all stay in clip space.
    EXPECT_EQ(pipeline.TransformSprites(unit, false, sprites, out, codes, 3), kVisibilityCrossing);
    // The second sprite's right edge is at 0.9 + 0.25 = 1.15, beyond w = 1, while its left edge at
    // 0.65 is inside.
    EXPECT_EQ(codes[5], kClipRight); // right-top corner of the second sprite
    EXPECT_EQ(codes[4], 0);
    for (size_t k = 8; k < 12; ++k) {
        EXPECT_EQ(codes[k], kClipNear);
        EXPECT_LT(out[k].z, 0);
    }
}

TEST(TLPipelineClip, TriangleAcrossTheRightPlane) {
    CTLPipeline pipeline;
    // Three vertices are in use; the rest is room for the vertices that clipping appends.
    std::vector<STLVertex> vertices(10);
    vertices[0] = {0, 0, 0.5f, 1, 0xFF000000, 0xFF000000, 0, 0};
    vertices[1] = {2, 0, 0.5f, 1, 0xFFFF0000, 0xFF000000, 1, 0};
    vertices[2] = {0, 1, 0.5f, 1, 0xFF0000FF, 0xFF000000, 0, 1};
    std::vector<uint8_t> codes(10, 0);
    codes[1] = kClipRight;
    const std::vector<uint16_t> in{0, 1, 2};
    std::vector<uint16_t> out(30, 0xBEEF);
    // Both counts go in as the amounts in use and come back as the new totals.
    size_t vertexCount = 3, indexCount = 3;

    EXPECT_EQ(pipeline.ClipPolygons(vertices, codes, in, out, vertexCount, indexCount), 0u);
    ASSERT_EQ(vertexCount, 5u);
    ASSERT_EQ(indexCount, 6u);
    // Cutting off vertex 1 leaves the polygon 0, 3, 4, 2, which is written as a fan around its
    // first vertex: 0 3 4 and 0 4 2.
    EXPECT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + 6), (std::vector<uint16_t>{0, 3, 4, 0, 4, 2}));
    EXPECT_EQ(out[6], 0xBEEF);
    // Halfway along 0→1 and 1→2; colours per channel, 127.5 rounding to even.
    const STLVertex& a = vertices[3];
    EXPECT_FLOAT_EQ(a.x, 1);
    EXPECT_FLOAT_EQ(a.y, 0);
    EXPECT_FLOAT_EQ(a.rhw, 1);
    EXPECT_EQ(a.diffuse, 0xFF800000u);
    EXPECT_FLOAT_EQ(a.u, 0.5f);
    const STLVertex& b = vertices[4];
    EXPECT_FLOAT_EQ(b.x, 1);
    EXPECT_FLOAT_EQ(b.y, 0.5f);
    // Red falls from 255 and blue rises from 0, but they do not meet at the same value: 0x7F
    // against 0x80. That fits rounding the change before adding it: 255 + (-128) = 127 and 0 + 128
    // = 128.
    EXPECT_EQ(b.diffuse, 0xFF7F0080u);
    EXPECT_FLOAT_EQ(b.u, 0.5f);
    EXPECT_FLOAT_EQ(b.v, 0.5f);
    // Appended vertices get code 0, as they lie on the plane and count as inside.
    EXPECT_EQ(codes[3], 0);
    EXPECT_EQ(codes[4], 0);
}

TEST(TLPipelineClip, TriangleAcrossTheNearPlaneInterpolatesInClipSpace) {
    CTLPipeline pipeline;
    std::vector<STLVertex> vertices(5);
    vertices[0] = {0, 0, -1, 1};
    vertices[1] = {0.5f, 0, 1, 2};
    vertices[2] = {0, 0.5f, 1, 2};
    std::vector<uint8_t> codes{kClipNear, 0, 0, 0, 0};
    const std::vector<uint16_t> in{0, 1, 2};
    // Room for exactly five vertices and six indices: a result that fills its space to the last
    // place must not be dropped.
    std::vector<uint16_t> out(6);
    size_t vertexCount = 3, indexCount = 3;
    EXPECT_EQ(pipeline.ClipPolygons(vertices, codes, in, out, vertexCount, indexCount), 0u);
    ASSERT_EQ(vertexCount, 5u);
    ASSERT_EQ(indexCount, 6u);
    // The polygon runs cut 0→1, vertex 1, vertex 2, cut 2→0.
    EXPECT_EQ(out, (std::vector<uint16_t>{3, 1, 2, 3, 2, 4}));
    // Both edges run from z = -1 to z = 1 and meet the near plane z = 0 halfway. The w kept in rhw
    // is interpolated linearly, (1 + 2) / 2 = 1.5; no reciprocal is involved yet.
    const float cuts[2][4] = {{0.25f, 0, 0, 1.5f}, {0, 0.25f, 0, 1.5f}};
    for (size_t k = 0; k < 2; ++k) {
        const STLVertex& v = vertices[3 + k];
        EXPECT_FLOAT_EQ(v.x, cuts[k][0]);
        EXPECT_FLOAT_EQ(v.y, cuts[k][1]);
        EXPECT_FLOAT_EQ(v.z, cuts[k][2]);
        EXPECT_FLOAT_EQ(v.rhw, cuts[k][3]);
    }
}

TEST(TLPipelineClip, KeepsInsideDropsOutsideAndNeverPassesItsCapacity) {
    CTLPipeline pipeline;
    std::vector<STLVertex> vertices(8);
    vertices[0] = {0, 0, 0.5f, 1};
    vertices[1] = {2, 0, 0.5f, 1};
    vertices[2] = {0, 1, 0.5f, 1};
    vertices[3] = {0.5f, 0, 0.5f, 1};
    vertices[4] = {3, 0, 0.5f, 1};
    vertices[5] = {3, 1, 0.5f, 1};
    std::vector<uint8_t> codes{0, kClipRight, 0, 0, kClipRight, kClipRight, 0, 0};
    // Inside, crossing, outside, and one naming vertex 7 (past the six in use).
    const std::vector<uint16_t> in{0, 2, 3, 0, 1, 2, 1, 4, 5, 0, 2, 7};
    std::vector<uint16_t> out(12, 0xBEEF);

    struct SCase {
        size_t vertexRoom, indexRoom;
        size_t vertices, indices;
        uint32_t dropped;
    };
    // Dropped counts triangles lost to a bad index or to lack of room, not those that are simply
    // outside. With 7 vertices or 5 indices of room the crossing triangle goes as a whole, and the
    // vertex count is still 6, with no half-finished cut left in it.
    const SCase cases[] = {
        {8, 12, 8, 9, 1}, // everything fits; the bad index is dropped
        {7, 12, 6, 3, 2}, // no room for the two cut vertices
        {8, 5, 6, 3, 2},  // no room for the fan's six indices
    };
    for (const SCase& c : cases) {
        // ClipPolygons writes into the vertices, codes and counts, so every case starts from fresh
        // copies.
        std::vector<STLVertex> v = vertices;
        std::vector<uint8_t> k = codes;
        std::fill(out.begin(), out.end(), 0xBEEF);
        size_t vertexCount = 6, indexCount = in.size();
        const uint32_t dropped =
            pipeline.ClipPolygons(std::span(v).first(c.vertexRoom), std::span(k).first(c.vertexRoom), in,
                                  std::span(out).first(c.indexRoom), vertexCount, indexCount);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(vertexCount, c.vertices);
        EXPECT_EQ(indexCount, c.indices);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[2], 3);
        for (size_t i = c.indexRoom; i < out.size(); ++i) EXPECT_EQ(out[i], 0xBEEF);
    }
}

TEST(TLPipelineMesh, BoundsOfFourPositions) {
    CTLPipeline pipeline;
    const std::vector<SPositionBlock> blocks{BlockOf({{{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, -2}}}),
                                             BlockOf({{{100, 100, 100}, {}, {}, {}}})};
    CBoundingRecord record;
    // Only the first block counts; the 100s in the second would show at once if it were read.
    pipeline.Bounds(record, blocks, 1);
    EXPECT_EQ(record.flags, CBoundingRecord::kSphere | CBoundingRecord::kBox);
    EXPECT_EQ(record.centre, (CVector{1, 2, -1}));
    // The box is stored relative to the centre. The x values 0 to 2, y 0 to 4 and z -2 to 0 give
    // the centre (1, 2, -1) and half sizes 1, 2, 1; the radius is the distance to the farthest
    // point, √(1 + 4 + 1).
    EXPECT_EQ(record.boxMinimum, (CVector{-1, -2, -1}));
    EXPECT_EQ(record.boxMaximum, (CVector{1, 2, 1}));
    EXPECT_NEAR(record.radius, std::sqrt(6.0f), kPipelineTolerance);

    CBoundingRecord untouched;
    untouched.radius = 7;
    // With no blocks there are no extremes to take, so the record keeps its values and no flag is
    // set.
    pipeline.Bounds(untouched, blocks, 0);
    EXPECT_EQ(untouched.flags, 0u);
    EXPECT_EQ(untouched.radius, 7);
}

TEST(TLPipelineMesh, PointTransformTakesRowsZeroAndOne) {
    CTLPipeline pipeline;
    CMatrix4 m;
    // Rows two and three hold 5s and a 7 that would spoil the results if they were used; in
    // particular there is no division by w.
    m.m = {1, 0, 2, 3, 0, -1, 0, 1, 5, 5, 5, 5, 0, 0, 0, 7};
    const std::vector<SPositionBlock> blocks{BlockOf({{{1, 2, 3}, {0, 0, 0}, {}, {}}})};
    std::vector<STLPoint2> out(4);
    pipeline.TransformBlockPoints(m, blocks, out, 1, 2);
    EXPECT_FLOAT_EQ(out[0].x, 20); // 2 · (1 + 6 + 3)
    EXPECT_FLOAT_EQ(out[0].y, -2); // 2 · (−2 + 1)
    // For the zero point only the translation remains, 3 and 1, and the factor 2 scales that as
    // well.
    EXPECT_FLOAT_EQ(out[1].x, 6);
    EXPECT_FLOAT_EQ(out[1].y, 2);
}

TEST(TLPipelineMesh, LightingOfNormals) {
    CTLPipeline pipeline;
    const STLDirectionalLight sun{{0, 0, 2}, 0.4f, 0.32f, 0.36f}; // direction need not be unit
    pipeline.SetLight(&sun);
    pipeline.SetAmbient(0.2f, 0.4f, 0.6f);
    const std::vector<SPositionBlock> positions{BlockOf({{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}}})};
    // Facing the light, facing away, 60° off, and sideways toward a point light at (5, 2, 0).
    const std::vector<SPositionBlock> normals{
        BlockOf({{{0, 0, 1}, {0, 0, -1}, {0, 0.8660254f, 0.5f}, {0, 1, 0}}})};
    std::vector<uint32_t> diffuse(5, 0xDEADBEEF);
    // Each word names a position lane and a normal lane, and word i writes diffuse i. The fifth
    // asks for a normal that does not exist; the sixth names a missing position and has no diffuse
    // entry either.
    const std::vector<SLightingWord> words{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0, 4}, {9, 0}};
    // The second light has a falloff of 0 and would shine at full strength on the fourth vertex,
    // 20 away, if its reach of 9 did not exclude it.
    const std::vector<STLPointLight> lights{{{5, 2, 0}, 1, 1, 1, 9, 0.1f}, {{5, 20, 0}, 1, 1, 1, 9, 0}};
    STLLightingFactors factors;
    factors.point[1] = 0.25f;
    factors.point[2] = 0;
    pipeline.VertexLighting(positions, normals, diffuse, words, lights, factors);

    EXPECT_EQ(diffuse[0], 0xFF99B8F5u); // 0.6, 0.72, 0.96 → 153, 184 (183.6), 245 (244.8)
    EXPECT_EQ(diffuse[1], 0xFF336699u); // ambient only: 51, 102, 153
    // The first point light is also on the lit side of this normal, but at a squared distance of
    // 29 its formula would give 1 - 2.9, below zero. It must add nothing rather than darken the
    // vertex.
    EXPECT_EQ(diffuse[2], 0xFF668FC7u); // ambient + half: 0.4, 0.56, 0.78 → 102, 143, 199
    // Point light 2 away: intensity 1 − 4 · 0.1 = 0.6; red full, green a quarter, blue
    // off: 0.8, 0.55, 0.6 → 204, 140, 153. The second light is beyond its reach.
    EXPECT_EQ(diffuse[3], 0xFFCC8C99u);
    EXPECT_EQ(diffuse[4], 0xDEADBEEF); // no normal lane 4: skipped

    const STLDirectionalLight glare{{0, 0, 1}, 4, 4, 4};
    pipeline.SetLight(&glare);
    pipeline.VertexLighting(positions, normals, diffuse, std::span(words).first(1), {}, factors);
    // 0.2 + 4 is far above 1 and is clamped to 255; without the clamp a channel would spill into
    // its neighbour.
    EXPECT_EQ(diffuse[0], 0xFFFFFFFFu);
    // A null light switches the directional part off, leaving the ambient colour, the same value
    // as for the normal that faces away.
    pipeline.SetLight(nullptr);
    pipeline.VertexLighting(positions, normals, diffuse, std::span(words).first(1), {}, factors);
    EXPECT_EQ(diffuse[0], 0xFF336699u);
}

} // namespace
