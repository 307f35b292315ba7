/*
 * Fills line sets with points, checks how they are packed into blocks of four lanes, and draws
 * them through the recording device of the renderer fixture. A set is drawn whole or not at all,
 * in one strip.
 */
#include "render/LineSet.h"

#include <gtest/gtest.h>

#include "RendererTestSupport.h"

using namespace platform;

TEST(LineSet, FivePointsMakeTwoBlocksWhoseLastLanesRepeatTheFifth) {
    CLineSet lines;
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(lines.Append({1.0f * k, 2.0f * k, 3.0f * k}), k);
    ASSERT_EQ(lines.GetBlocks().size(), 2u);
    // Point 5 goes into lane 0 of the second block; lanes 1 to 3 repeat it, so no lane is left
    // unset.
    const SPositionBlock& last = lines.GetBlocks()[1];
    for (int lane = 0; lane < 4; ++lane) {
        EXPECT_EQ(last.x[lane], 5);
        EXPECT_EQ(last.y[lane], 10);
        EXPECT_EQ(last.z[lane], 15);
        EXPECT_EQ(last.w[lane], 1);
    }
    EXPECT_EQ(lines.GetBlocks()[0].x[3], 4);
}

namespace {
class LineSetDrawTest : public RendererFixture {};
} // namespace

TEST_F(LineSetDrawTest, OnlyWhollyVisibleSetsAreDrawnAsOneFlatStrip) {
    BeginFrame();
    CLineSet lines;
    lines.SetColour(0x00203040);
    for (int k = 0; k < 8; ++k) lines.Append({0.1f * k, 0, 10});
    ASSERT_EQ(renderer.DrawLineSet(lines), 1);
    std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0]->args[0], static_cast<int64_t>(EPrimitive::LineStrip));
    EXPECT_EQ(draws[0]->args[1], kFvfColoured);
    EXPECT_EQ(draws[0]->args[2], 8);
    // The colour was given with alpha 0x00, yet the vertices carry 0xFF.
    EXPECT_EQ(VerticesOf<SColouredVertex>(*draws[0])[0].diffuse, 0xFF203040u);
    EXPECT_EQ(RenderStateOf(*draws[0], kRsShadeMode), kShadeFlat);
    EXPECT_EQ(StageStateOf(*draws[0], 0, kTssColorOp), kTopDisable);
    // Flat shading and the disabled stage last only for the draw.
    EXPECT_EQ(device3D->RenderState(kRsShadeMode), kShadeGouraud);
    EXPECT_EQ(device3D->StageState(0, kTssAlphaOp), kTopModulate);
    EXPECT_EQ(Device().GetStatistics().triangles, 2u); // 8 vertices count as 2 triangles

    lines.Append({-500, 0, 10}); // one point outside: nothing
    // Without this the strip drawn above would still be counted.
    device3D->ClearRecords();
    ASSERT_EQ(renderer.DrawLineSet(lines), 1);
    EXPECT_TRUE(Draws().empty());
}
