/*
 * Checks the geometry helpers against values worked out by hand: the height of a plane at a point,
 * matrix products, the placing of a child under its parent, and squared length. Each test feeds
 * literal inputs to one helper and shares no state with the others. Results that pass through
 * division or trigonometry are compared with a tolerance, the rest exactly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PositionedTestSupport.h"
#include "render/Geometry.h"

namespace {

TEST(TrianglePlaneHeight, HeightOfThePlaneThroughThreePoints) {
    struct SCase {
        const char* name;
        CVector p0, p1, p2;
        float x, y;
        float height;
    };
    const SCase cases[] = {
        // z = 2x + 3y + 1
        {"tilted plane", {0, 0, 1}, {1, 0, 3}, {0, 1, 4}, 0.5f, 0.25f, 2.75f},
        {"tilted plane, other winding", {0, 1, 4}, {1, 0, 3}, {0, 0, 1}, -2, 1, 0},
        {"flat ground outside the triangle", {0, 0, 5}, {4, 0, 5}, {0, 4, 5}, 10, -3, 5},
        // All three in the vertical plane x = y: the mean height wherever asked.
        {"edge-on", {0, 0, 1}, {1, 1, 2}, {2, 2, 6}, 7, -1, 3},
    };
    for (const SCase& c : cases) {
        // The third point goes last, after x and y. For the first case, 2 * 0.5 + 3 * 0.25 + 1 =
        // 2.75.
        EXPECT_NEAR(TrianglePlaneHeight(c.p0, c.p1, c.x, c.y, c.p2), c.height, 1e-5f) << c.name;
    }
}

TEST(MultiplyMatrix4x4, ProductAppliesTheRightFactorFirst) {
    CMatrix4 translate;
    translate.At(0, 3) = 5;
    CMatrix4 scale;
    scale.At(0, 0) = 2;
    CMatrix4 out;
    // Elements are addressed as row, then column, with the translation in column 3. Scaling first
    // leaves the offset at 5; translating first, as below, lets the scale double it to 10.
    MultiplyMatrix4x4(out, translate, scale);
    EXPECT_EQ(out.At(0, 0), 2);
    EXPECT_EQ(out.At(0, 3), 5);
    MultiplyMatrix4x4(out, scale, translate);
    EXPECT_EQ(out.At(0, 3), 10);

    CMatrix4 any;
    // All sixteen values differ, so a swapped or transposed element would show.
    for (int i = 0; i < 16; ++i) any.m[i] = static_cast<float>(i * i - 7);
    MultiplyMatrix4x4(out, CMatrix4::Identity(), any);
    EXPECT_EQ(out.m, any.m);
    MultiplyMatrix4x4(out, any, CMatrix4::Identity());
    EXPECT_EQ(out.m, any.m);
    // The result may be written over a factor.
    CMatrix4 alias = translate;
    MultiplyMatrix4x4(alias, alias, scale);
    EXPECT_EQ(alias.At(0, 0), 2);
    EXPECT_EQ(alias.At(0, 3), 5);
}

TEST(ComposeWorldPosition, ParentRotatesAndMovesTheLocalTransform) {
    CPlainPositioned object;
    object.m_localPosition = {1, 2, 3};
    object.m_localOrientation = CQuaternion::AxisAngle({1, 0, 0}, 0.5f);
    object.ComposeWorldPosition(kIdentityQuaternion, kZeroVector);
    EXPECT_EQ(object.m_worldPosition, object.m_localPosition);
    EXPECT_EQ(object.m_worldOrientation, object.m_localOrientation);

    // A quarter turn about z carries local x onto y.
    const CQuaternion quarter = CQuaternion::AxisAngle({0, 0, 1}, 1.5707963f);
    object.m_localPosition = {1, 0, 0};
    object.m_localOrientation = {};
    // The turn takes (1, 0, 0) to (0, 1, 0), and the parent's position is added afterwards, giving
    // (10, 1, 0).
    object.ComposeWorldPosition(quarter, {10, 0, 0});
    EXPECT_NEAR(object.m_worldPosition.x, 10, 1e-5f);
    EXPECT_NEAR(object.m_worldPosition.y, 1, 1e-5f);
    EXPECT_NEAR(object.m_worldPosition.z, 0, 1e-5f);
    EXPECT_EQ(object.m_worldOrientation, quarter);
}

TEST(VectorLengthSquared, SumOfSquares) {
    EXPECT_EQ((CVector{3, 4, 12}).LengthSquared(), 169);
    EXPECT_EQ((CVector{-2, 0, 0}).LengthSquared(), 4);
}

} // namespace
