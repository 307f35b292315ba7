/*
 * Checks how the renderer turns camera-space trails into ribbons and sprites into sorted, batched
 * quads. The fixture tests start in an open frame, call DrawTrail or DrawSprites and then read
 * back the recorded draws: indices, vertices and the render state in force at that moment.
 * Comparing the record with the live device state shows what a draw changes only for itself. The
 * two sort functions are tested directly on records, without a renderer.
 */
#include "render/TrailsAndSprites.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "RendererTestSupport.h"

using namespace platform;

namespace {

class TrailsAndSpritesTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        // Runs after the base SetUp, so a test body can draw at once without beginning a frame
        // itself.
        BeginFrame();
    }
};

// Points in camera space (the view looks along +z).
std::vector<STLPosition> Trail(std::initializer_list<CVector> points) {
    std::vector<STLPosition> trail;
    for (const CVector& p : points) trail.push_back({p.x, p.y, p.z, 1});
    return trail;
}

// The group field holds the arrival index, so a sorted result shows the permutation as well as the
// key order.
std::vector<SSpriteSortRecord> Records(const std::vector<int32_t>& keys) {
    std::vector<SSpriteSortRecord> records;
    for (size_t k = 0; k < keys.size(); ++k) records.push_back({keys[k], static_cast<uint32_t>(k)});
    return records;
}

} // namespace

TEST_F(TrailsAndSpritesTest, ShortOrOutsideTrailsDrawNothing) {
    const auto one = Trail({{0, 0, 10}});
    const auto two = Trail({{0, 0, 10}, {1, 0, 10}});
    EXPECT_EQ(renderer.DrawTrail(one, 1, 0, 1, 0, 0.25f), 1);
    // This trail has a segment, but the mode is 2, while the drawing tests pass 0 or 1. The call
    // returns 1 just as a drawing one does, so only the empty draw list tells the difference.
    EXPECT_EQ(renderer.DrawTrail(two, 1, 2, 1, 0, 0.25f), 1);
    EXPECT_TRUE(Draws().empty());
}

TEST_F(TrailsAndSpritesTest, TrailsAreAdditiveRibbonsFadingAtBothEnds) {
    const auto trail = Trail({{-2, 0, 10}, {-1, 0.5f, 10}, {0, 0, 10}, {1, 0.5f, 10}});
    for (int mode : {0, 1}) {
        device3D->ClearRecords();
        // The blend starts as one and zero, so the record must show the draw's own factors and the
        // device check below must find the old value back.
        Device().SetRenderState(kRsSrcBlend, kBlendOne);
        Device().SetRenderState(kRsDestBlend, kBlendZero);
        ASSERT_EQ(renderer.DrawTrail(trail, 0.5f, mode, 0.0f, 0.25f, 0.25f), 1);
        const std::vector<const SGfx3DRecord*> draws = Draws();
        ASSERT_EQ(draws.size(), 1u) << mode;
        EXPECT_EQ(RenderStateOf(*draws[0], kRsSrcBlend), kBlendSrcAlpha);
        EXPECT_EQ(RenderStateOf(*draws[0], kRsDestBlend), kBlendOne);
        EXPECT_EQ(device3D->RenderState(kRsDestBlend), kBlendZero);
        // The whole ribbon array is named: two per point and a spare hundred.
        EXPECT_EQ(draws[0]->args[2], 2 * 4 + 100);
        // Four points make three segments of two triangles each: 3 · 6 = 18.
        EXPECT_EQ(draws[0]->indices.size(), 18u);
        const auto ribbon = VerticesOf<STLVertex>(*draws[0]);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_FLOAT_EQ(ribbon[k].u, 0.875f) << k; // a length of 0
            EXPECT_FLOAT_EQ(ribbon[k].v, k % 2 ? 0.5f : 0.25f) << k;
            // Pairs 0-1 and 6-7 belong to the first and last point, whose alpha is 0.
            const bool end = k < 2 || k >= 6;
            EXPECT_EQ(ribbon[k].diffuse >> 24, end ? 0u : 255u) << mode << " " << k;
        }
    }
}

TEST_F(TrailsAndSpritesTest, BothTransformsPutAVisibleTrailInTheSamePlace) {
    const auto trail = Trail({{-2, 0, 10}, {-1, 0.5f, 12}, {0, 0, 14}});
    std::vector<std::vector<STLVertex>> ribbons;
    for (int mode : {0, 1}) {
        device3D->ClearRecords();
        ASSERT_EQ(renderer.DrawTrail(trail, 0.5f, mode, 1.0f, 0, 1), 1);
        ASSERT_EQ(Draws().size(), 1u);
        ribbons.push_back(VerticesOf<STLVertex>(*Draws()[0]));
    }
    // Three points give six vertices; the array is longer than that, so the loop stops at the used
    // part. rhw is a reciprocal and small at these depths, hence its tighter tolerance.
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_NEAR(ribbons[0][k].x, ribbons[1][k].x, 1e-3f) << k;
        EXPECT_NEAR(ribbons[0][k].y, ribbons[1][k].y, 1e-3f) << k;
        EXPECT_NEAR(ribbons[0][k].rhw, ribbons[1][k].rhw, 1e-5f) << k;
        EXPECT_EQ(ribbons[1][k].specular, 0xFF000000u);
        EXPECT_GT(ribbons[0][k].x, 0);
        EXPECT_LT(ribbons[0][k].x, kWidth);
    }
}

TEST_F(TrailsAndSpritesTest, TrailSegmentsOutsideTheViewRestartTheStrip) {
    // Points 2 and 3 lie far to the left: the segment between them is skipped.
    const auto trail = Trail({{-1, 0, 10}, {0, 0, 10}, {-300, 0, 10}, {-300, 1, 10}, {0, 1, 10}, {1, 1, 10}});
    ASSERT_EQ(renderer.DrawTrail(trail, 0.5f, 1, 5.0f, 0, 1), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    // Four quads over six pairs: 0-1, 1-2 joined; 3-4 begins again with a pair of its own; 4-5.
    const std::vector<uint16_t> expected{0, 1, 2, 2, 1, 3, 2, 3, 4,  4,  3, 5,
                                         6, 7, 8, 8, 7, 9, 8, 9, 10, 10, 9, 11};
    // A point's vertices are numbered twice its index and one more, so point 3 restarts at 6 and 7
    // and no triangle joins them to 4 and 5.
    EXPECT_EQ(draws[0]->indices, expected);
    const auto ribbon = VerticesOf<STLVertex>(*draws[0]);
    // u follows the point number, not the drawn segments: a length of 5 over five segments adds 1
    // per point.
    EXPECT_FLOAT_EQ(ribbon[4].u, 2.0f);  // point 2
    EXPECT_FLOAT_EQ(ribbon[6].u, 3.0f);  // point 3: the skipped segment still moved u
    EXPECT_FLOAT_EQ(ribbon[10].u, 5.0f); // the last point
}

TEST(SpriteSorts, MergeAndRadixSortsAgreeAndKeepEqualKeysInOrder) {
    std::mt19937 random(7);
    for (size_t n : {1, 2, 3, 5, 64, 100, 128, 129, 300, 511}) {
        std::vector<int32_t> keys(n);
        // The mask clears the sign bit, so the keys are never negative. The fixed seed gives the
        // same keys on each run.
        for (int32_t& key : keys) key = static_cast<int32_t>(random() & 0x7FFFFFFF);
        std::vector<SSpriteSortRecord> a = Records(keys), b = a, scratchA(n), scratchB(n);
        const auto merged = MergeSortSprites(a, scratchA);
        const auto radix = RadixSortSprites(b, scratchB);
        ASSERT_EQ(merged.size(), n);
        ASSERT_EQ(radix.size(), n);
        for (size_t k = 0; k < n; ++k) {
            EXPECT_EQ(merged[k].group, radix[k].group) << n << " " << k;
            if (k) {
                EXPECT_GE(merged[k - 1].key, merged[k].key) << n;
            }
        }
    }
    // Equal keys: the radix sort keeps arrival order.
    std::vector<SSpriteSortRecord> ties = Records({5, 9, 5, 9, 1}), scratch(5);
    const auto sorted = RadixSortSprites(ties, scratch);
    // The nines arrived as 1 and 3, the fives as 0 and 2, the one as 4: large keys lead and ties
    // stay in arrival order.
    const uint32_t order[] = {1, 3, 0, 2, 4};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(sorted[k].group, order[k]);
}

TEST_F(TrailsAndSpritesTest, SpritesDrawFarthestFirstAndDropThoseBehind) {
    const SSpriteTextureRect rect{0.25f, 0.5f, 0.75f, 1.0f};
    // The depths are 10, 30, -10 and 20, the third behind the camera. The low digit of each colour
    // numbers its sprite, so the vertices must show 2, 4, 1.
    const SSpriteCentre centres[] = {
        {0, 0, 10, 0.5f}, {1, 0, 30, 0.5f}, {0, 0, -10, 0.5f}, {-1, 0, 20, 0.5f}};
    const SSpriteLook looks[] = {
        {0xFF000001u, &rect}, {0xFF000002u, &rect}, {0xFF000003u, &rect}, {0xFF000004u, &rect}};
    ASSERT_EQ(renderer.DrawSprites(false, centres, looks), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*draws[0]);
    ASSERT_GE(vertices.size(), 12u);
    EXPECT_EQ(vertices[0].diffuse, 0xFF000002u);
    EXPECT_EQ(vertices[4].diffuse, 0xFF000004u);
    EXPECT_EQ(vertices[8].diffuse, 0xFF000001u);
    for (const STLVertex& v : vertices) EXPECT_NE(v.diffuse, 0xFF000003u);
    const float uv[4][2] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1.0f}, {0.25f, 1.0f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(vertices[k].u, uv[k][0]);
        EXPECT_EQ(vertices[k].v, uv[k][1]);
    }
}

TEST_F(TrailsAndSpritesTest, FiveHundredTwelveSpritesDrawAsBatchesOf511And1) {
    std::vector<SSpriteCentre> centres;
    // Depths run from 10 to 521, nearest first, so the sort has to reverse the order. x stays
    // below 0.1, close to the view axis.
    for (int k = 0; k < 512; ++k)
        centres.push_back({0.001f * static_cast<float>(k % 100), 0, 10.0f + k, 0.1f});
    const std::vector<SSpriteLook> looks(512);
    Device().SetRenderState(kRsDestBlend, kBlendZero);
    ASSERT_EQ(renderer.DrawSprites(true, centres, looks), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0]->args[2], 4 * 511);
    EXPECT_EQ(draws[0]->indices.size(), 6u * 511);
    EXPECT_EQ(draws[1]->args[2], 4);
    EXPECT_EQ(RenderStateOf(*draws[1], kRsDestBlend), kBlendOne);
    EXPECT_EQ(device3D->RenderState(kRsDestBlend), kBlendZero);
    // Within a batch, depth falls from the first sprite to the last.
    const auto vertices = VerticesOf<STLVertex>(*draws[0]);
    // Steps of four compare the first vertex of each quad with that of the quad before it.
    for (size_t k = 4; k < vertices.size(); k += 4) EXPECT_GE(vertices[k - 4].z, vertices[k].z);
}

TEST_F(TrailsAndSpritesTest, SpritesCrossingTheScreenEdgeAreClipped) {
    const SSpriteCentre centres[] = {{0, 0, 10, 0.5f}, {4.3f, 0, 10, 1.0f}};
    const SSpriteLook looks[2];
    ASSERT_EQ(renderer.DrawSprites(false, centres, looks), 1);
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    const auto vertices = VerticesOf<STLVertex>(*draws[0]);
    // Two whole quads have 8 vertices; cutting the second sprite at the edge adds more.
    EXPECT_GT(vertices.size(), 8u);
    // Goes through the indices because only the vertices they name are drawn. The 0.01 leaves room
    // for rounding.
    for (uint16_t index : draws[0]->indices) EXPECT_LE(vertices[index].x, kWidth + 0.01f);
}
