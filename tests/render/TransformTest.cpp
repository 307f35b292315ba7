/*
 * Checks the matrix builders, the matrix stacks and the box test of the transform library, and how
 * the box test steers the transforms of mesh blocks. Matrices act on column vectors: the
 * translation sits in column 3, and the matrix pushed last applies first. The classify tests share
 * a fixture that pushes a projection on the clip stack, whose top ClassifyBox reads. A reference
 * classifier that codes the eight corners gives the expected answers for a large set of generated
 * boxes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "PositionedTestSupport.h"
#include "platform/GfxDevice.h"
#include "render/TransformLibrary.h"

namespace {

constexpr float kTolerance = 1e-4f;

// Relies on a new CMatrix4 being the identity: only the translation column is written.
CMatrix4 Translation(float x, float y, float z) {
    CMatrix4 m;
    m.At(0, 3) = x;
    m.At(1, 3) = y;
    m.At(2, 3) = z;
    return m;
}

CMatrix4 Scale(float s) {
    CMatrix4 m;
    m.At(0, 0) = m.At(1, 1) = m.At(2, 2) = s;
    return m;
}

void ExpectMatrixNear(const CMatrix4& actual, const CMatrix4& expected) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], kTolerance) << "element " << i;
}

// Uses rows 0 to 2 with an implied w of 1. Row 3 is left out and nothing is divided, so with a
// projection the result is in clip space and the caller has to work out w.
CVector Apply(const CMatrix4& m, const CVector& p) {
    return {m.At(0, 0) * p.x + m.At(0, 1) * p.y + m.At(0, 2) * p.z + m.At(0, 3),
            m.At(1, 0) * p.x + m.At(1, 1) * p.y + m.At(1, 2) * p.z + m.At(1, 3),
            m.At(2, 0) * p.x + m.At(2, 1) * p.y + m.At(2, 2) * p.z + m.At(2, 3)};
}

TEST(TransformLibraryStacks, PushComposesWithTheTopAndPopRestoresIt) {
    CTransformLibrary library;
    EXPECT_EQ(library.GetTop(3), nullptr);
    ASSERT_TRUE(library.PushMatrix(Translation(1, 2, 3), 3));
    ASSERT_TRUE(library.PushMatrix(Scale(2), 3));
    // top = translation · scale: the scale applies first.
    const CVector moved = Apply(*library.GetTop(3), {1, 1, 1});
    // (1, 1, 1) doubles to (2, 2, 2) and then moves to (3, 4, 5); the other order would give (4,
    // 6, 8).
    EXPECT_EQ(moved, (CVector{3, 4, 5}));
    EXPECT_EQ(library.GetDepth(3), 2u);
    EXPECT_EQ(library.GetDepth(4), 0u);

    library.PopMatrix(3);
    ExpectMatrixNear(*library.GetTop(3), Translation(1, 2, 3));
    library.PopMatrix(3);
    // One pop more than there were pushes: the depth stays at 0 and does not wrap.
    library.PopMatrix(3);
    EXPECT_EQ(library.GetDepth(3), 0u);
    EXPECT_EQ(library.GetTop(3), nullptr);
}

TEST(TransformLibraryStacks, SeventeenthPushAndUnknownStacksAreRefused) {
    CTransformLibrary library;
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(library.PushMatrix(Translation(1, 0, 0), 15));
    // The refused push must leave the top as it was, a move of 16 and not 116.
    EXPECT_FALSE(library.PushMatrix(Translation(100, 0, 0), 15));
    EXPECT_EQ(library.GetDepth(15), 16u);
    ExpectMatrixNear(*library.GetTop(15), Translation(16, 0, 0));

    EXPECT_FALSE(library.PushMatrix(Translation(1, 0, 0), 16));
    EXPECT_EQ(library.GetTop(16), nullptr);
    library.PopMatrix(16);

    library.ClearStacks();
    EXPECT_EQ(library.GetDepth(15), 0u);
}

TEST(TransformLibraryMatrices, ProjectionOfAQuarterTurnFieldOfView) {
    CMatrix4 p;
    // Half the angle is 45 degrees, whose sine and cosine are both 0.7071; (1,1) is that times
    // 4/3. So w = 0.7071 · z. The mapped z is 0 at the near depth 1, and at the far depth 101 it
    // is 0.71417785 · 100 = 71.42, equal to w there.
    CTransformLibrary::MakeProjection(p, 3.14159265f / 2, 4.0f / 3, 1, 101);
    CMatrix4 expected;
    expected.m.fill(0);
    expected.At(0, 0) = 0.70710678f;
    expected.At(1, 1) = 0.94280904f;
    expected.At(2, 2) = 0.71417785f; // 0.7071 · 101 / 100
    expected.At(2, 3) = -0.71417785f;
    expected.At(3, 2) = 0.70710678f;
    ExpectMatrixNear(p, expected);
}

TEST(TransformLibraryMatrices, ViewportUsesIntegerHalvesOfTheSizeOnly) {
    CMatrix4 expected;
    expected.m.fill(0);
    expected.At(0, 0) = expected.At(0, 3) = 400;
    // y is negated because screen rows grow downwards: y = 1 lands at -300 + 300 = 0, the top row.
    expected.At(1, 1) = -300;
    expected.At(1, 3) = 300;
    expected.At(2, 2) = expected.At(3, 3) = 1;
    // 801 / 2 and 601 / 2 drop their halves and give 400 and 300. The second rectangle has the
    // same size at another origin and must give the same matrix.
    for (const platform::SRect& rect :
         {platform::SRect{0, 0, 801, 601}, platform::SRect{100, 50, 901, 651}}) {
        CMatrix4 v;
        CTransformLibrary::MakeViewportMatrix(v, rect);
        ExpectMatrixNear(v, expected);
    }
}

TEST(TransformLibraryMatrices, ViewMatrixMovesTheEyeToTheOriginAndRowTwoGivesDepth) {
    CPlainPositioned eye;
    eye.m_localPosition = {1, 2, 3};
    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, eye);
    ExpectMatrixNear(view, Translation(-1, -2, -3));

    // A quarter turn about x: the view's z axis is the world's −y.
    eye.m_localOrientation = {0.70710678f, 0.70710678f, 0, 0};
    CTransformLibrary::MakeViewMatrix(view, eye);
    // The storage goes row by row, so elements 8 to 11 are row 2. The last one, 2, is minus the
    // dot product of the axis (0, -1, 0) and the eye (1, 2, 3).
    const float row2[4] = {view.m[8], view.m[9], view.m[10], view.m[11]};
    EXPECT_NEAR(row2[0], 0, kTolerance);
    EXPECT_NEAR(row2[1], -1, kTolerance);
    EXPECT_NEAR(row2[2], 0, kTolerance);
    EXPECT_NEAR(row2[3], 2, kTolerance);
    // Depth of (0, −5, 0): five units beyond the eye's y of 2 along −y.
    EXPECT_NEAR(row2[1] * -5 + row2[3], 7, kTolerance);
    EXPECT_NEAR(Apply(view, eye.m_localPosition).Length(), 0, kTolerance);
}

TEST(TransformLibraryMatrices, ShadowProjectionFlattensAlongTheTurnedDirection) {
    struct SCase {
        CVector direction;
        float along; // expected (0,2)
    };
    // (1, 1, −1) turns onto (√2, 0, −1); (−1, 0, −2) onto (1, 0, −2); straight down needs no turn.
    const SCase cases[] = {{{1, 1, -1}, 1.41421356f}, {{-1, 0, -2}, 0.5f}, {{0, 0, -1}, 0}};
    for (const SCase& c : cases) {
        CMatrix4 m;
        CTransformLibrary::MakeShadowProjection(m, c.direction);
        CMatrix4 expected;
        // Row 2 is cleared, so points end at z = 0, and a point at height z moves along x by along
        // · z. That factor is the direction's horizontal length over its drop: √2 / 1, 1 / 2 and 0
        // / 1.
        expected.At(2, 2) = 0;
        expected.At(0, 2) = c.along;
        ExpectMatrixNear(m, expected);
    }
}

// Holds one projection on the clip stack: a right angle of view, aspect 1, depths 1 to 101. x, y
// and w carry the same factor 0.7071, so at depth z the view reaches z to each side, 50 at depth
// 50.
class TransformLibraryClassify : public ::testing::Test {
protected:
    void SetUp() override {
        CMatrix4 projection;
        CTransformLibrary::MakeProjection(projection, 3.14159265f / 2, 1, 1, 101);
        library.PushMatrix(projection, CTransformLibrary::kStackClip);
    }

    // The record is flagged as a sphere, yet it is classified as an axis-aligned cube with the
    // radius as half its edge.
    static CBoundingRecord Cube(CVector centre, float radius) {
        CBoundingRecord record;
        record.flags = CBoundingRecord::kSphere;
        record.centre = centre;
        record.radius = radius;
        return record;
    }
    // low and high are offsets from the centre, not positions.
    static CBoundingRecord Box(CVector centre, CVector low, CVector high) {
        CBoundingRecord record;
        record.flags = CBoundingRecord::kBox;
        record.centre = centre;
        record.boxMinimum = low;
        record.boxMaximum = high;
        return record;
    }

    CTransformLibrary library;
};

TEST_F(TransformLibraryClassify, BoxesAgainstTheViewVolume) {
    CBoundingRecord insideCubeOutsideBox = Cube({0, 0, 50}, 1);
    insideCubeOutsideBox.flags |= CBoundingRecord::kBox;
    insideCubeOutsideBox.boxMinimum = {1000, 1000, 1000};
    insideCubeOutsideBox.boxMaximum = {1001, 1001, 1001};

    // The cube spans depths -30 to 130 and crosses the near and far planes, which leaves the
    // decision to the small box.
    CBoundingRecord crossingCubeInsideBox = Cube({0, 0, 50}, 80);
    crossingCubeInsideBox.flags |= CBoundingRecord::kBox;
    crossingCubeInsideBox.boxMinimum = {-1, -1, -1};
    crossingCubeInsideBox.boxMaximum = {1, 1, 1};

    CBoundingRecord noForm = Cube({0, 0, 5000}, 1);
    noForm.flags = 0;

    struct SCase {
        const char* name;
        CBoundingRecord record;
        int expected;
    };
    // The near-plane box spans depths 0.5 to 1.5 about the plane at 1. In the case around the view
    // each corner is outside, but some to the left and others to the right, so no single plane
    // rejects the box. Without a flag even a centre at depth 5000 counts as crossing.
    const SCase cases[] = {
        {"beyond the far plane", Cube({0, 0, 200}, 1), kVisibilityOutside},
        {"across the near plane", Box({0, 0, 1}, {-0.1f, -0.1f, -0.5f}, {0.1f, 0.1f, 0.5f}),
         kVisibilityCrossing},
        {"left of the view", Cube({-200, 0, 50}, 1), kVisibilityOutside},
        {"wholly inside", Box({0, 0, 50}, {-1, -2, -3}, {1, 2, 3}), kVisibilityInside},
        {"around the view, no plane shared", Box({0, 0, 15}, {-500, -500, -5}, {500, 500, 5}),
         kVisibilityCrossing},
        {"no flag", noForm, kVisibilityCrossing},
        {"inside cube, second box not looked at", insideCubeOutsideBox, kVisibilityInside},
        {"crossing cube, inside box", crossingCubeInsideBox, kVisibilityInside},
    };
    for (const SCase& c : cases) EXPECT_EQ(library.ClassifyBox(c.record), c.expected) << c.name;
}

// The answer must equal the one of the eight corners' outcodes, form by form.
int ClassifyByCorners(const CMatrix4& m, const CBoundingRecord& record) {
    auto classify = [&m](const CVector& low, const CVector& high) {
        // all keeps the planes that every corner lies beyond, so it starts full; any gathers the
        // planes that at least one corner lies beyond, so it starts empty.
        uint8_t all = kClipAll, any = 0;
        // The bits of corner pick high or low per axis: corner 5 is high x, low y, high z.
        for (int corner = 0; corner < 8; ++corner) {
            const CVector p{corner & 1 ? high.x : low.x, corner & 2 ? high.y : low.y,
                            corner & 4 ? high.z : low.z};
            const CVector q = Apply(m, p);
            const float w = m.At(3, 0) * p.x + m.At(3, 1) * p.y + m.At(3, 2) * p.z + m.At(3, 3);
            const uint8_t code = ComputeClipCode(q.x, q.y, q.z, w);
            all &= code;
            any |= code;
        }
        return all ? kVisibilityOutside : any ? kVisibilityCrossing : kVisibilityInside;
    };
    if (record.flags & CBoundingRecord::kSphere) {
        const CVector half{record.radius, record.radius, record.radius};
        const int answer = classify(record.centre - half, record.centre + half);
        // Inside and outside are final; only a crossing cube goes on to the box, if the record has
        // one.
        if (answer != kVisibilityCrossing) return answer;
    }
    if (record.flags & CBoundingRecord::kBox) {
        const int answer = classify(record.centre + record.boxMinimum, record.centre + record.boxMaximum);
        if (answer != kVisibilityCrossing) return answer;
    }
    return kVisibilityCrossing;
}

TEST_F(TransformLibraryClassify, AgreesWithTheCornerOutcodesOfManyBoxes) {
    // A turned and moved camera, so every matrix element takes part.
    CPlainPositioned eye;
    eye.m_localPosition = {3, -4, 2};
    eye.m_localOrientation = CQuaternion::AxisAngle({1, 2, 3}, 0.7f);
    CMatrix4 view;
    CTransformLibrary::MakeViewMatrix(view, eye);
    // Goes on top of the fixture's projection, so the new top maps world positions straight to
    // clip space.
    library.PushMatrix(view, CTransformLibrary::kStackClip);
    const CMatrix4& clip = *library.GetTop(CTransformLibrary::kStackClip);

    // The fixed start gives the same boxes on each run. The 32-bit state wraps round; its upper 24
    // bits over 2^24 make a fraction from 0 to just under 1, which a float holds exactly.
    uint32_t state = 1;
    auto next = [&state](float low, float high) {
        state = state * 1664525u + 1013904223u;
        return low + (high - low) * static_cast<float>(state >> 8) / 16777216.0f;
    };
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < 2000; ++i) {
        CBoundingRecord record;
        record.flags = static_cast<uint32_t>(i % 4);
        // Braces fix the order of the three calls as left to right, so the boxes do not depend on
        // the compiler.
        record.centre = {next(-60, 60), next(-60, 60), next(-60, 60)};
        record.radius = next(0.1f, 10);
        record.boxMinimum = {next(-20, 0), next(-20, 0), next(-20, 0)};
        record.boxMaximum = {next(0, 20), next(0, 20), next(0, 20)};
        const int expected = ClassifyByCorners(clip, record);
        ASSERT_EQ(library.ClassifyBox(record), expected) << "box " << i;
        // Uses the answer as an index, so the visibility values have to be 0 to 2, in the order
        // the message below names them.
        ++seen[expected];
    }
    // The boxes cover all three answers.
    for (int answer : seen)
        EXPECT_GT(answer, 50) << seen[0] << " inside, " << seen[1] << " crossing, " << seen[2] << " outside";
}

TEST_F(TransformLibraryClassify, WithoutAClipMatrixEveryBoxCrosses) {
    library.ClearStacks();
    EXPECT_EQ(library.ClassifyBox(Cube({0, 0, 5000}, 1)), kVisibilityCrossing);
}

TEST_F(TransformLibraryClassify, MeshBlocksTakeThePathTheirBoxGives) {
    GetTLPipeline().SetViewportSize(800, 600);
    // Stack 1 doubles the position, so its output tells which path ran.
    library.PushMatrix(Scale(2), CTransformLibrary::kStackScreen);
    SPositionBlock block;
    for (int lane = 0; lane < 4; ++lane) {
        block.x[lane] = static_cast<float>(lane);
        block.z[lane] = 50;
    }
    const std::vector<SPositionBlock> blocks{block};
    // -7 and 0xEE are marks: an element that still holds them was not written.
    std::vector<STLPosition> out(4, STLPosition{-7, -7, -7, -7});
    std::vector<uint8_t> codes(4, 0xEE);

    const CBoundingRecord outside = Cube({0, 0, 500}, 1);
    EXPECT_EQ(library.TransformMeshBlocks(blocks, out, codes, 1, &outside), kVisibilityOutside);
    EXPECT_EQ(out[0].x, -7);
    EXPECT_EQ(codes[0], 0xEE);

    // The cube spans x -1 to 3 at depths 48 to 52, wholly in view, so the doubling screen matrix
    // is applied and no codes are written.
    const CBoundingRecord inside = Cube({1, 0, 50}, 2);
    EXPECT_EQ(library.TransformMeshBlocks(blocks, out, codes, 1, &inside), kVisibilityInside);
    EXPECT_FLOAT_EQ(out[3].x, 6); // 2 · 3, w stays 1
    EXPECT_FLOAT_EQ(out[3].z, 100);
    EXPECT_EQ(codes[0], 0xEE);

    // No box: the clip path with codes; lane 3 at x = 3 still inside (w = 0.7071 · 50).
    EXPECT_EQ(library.TransformMeshBlocks(blocks, out, codes, 1, nullptr), kVisibilityInside);
    // x = 0 falls in the middle of 800 columns. w now holds the reciprocal of the clip w, 1 /
    // 35.36 = 0.0283.
    EXPECT_NEAR(out[0].x, 400, kTolerance);
    EXPECT_NEAR(out[0].w, 1 / (0.70710678f * 50), kTolerance);

    // The far plane is at 101, so only the point at 500 gets a code. One coded and one uncoded
    // point together count as crossing.
    std::vector<STLPosition> terrainIn{{0, 0, 50, 1}, {0, 0, 500, 1}};
    std::vector<STLPosition> terrainOut(2);
    std::vector<uint8_t> terrainCodes(2);
    EXPECT_EQ(library.TransformTerrainPoints(terrainIn, terrainOut, terrainCodes, 2, nullptr),
              kVisibilityCrossing);
    EXPECT_EQ(terrainCodes[0], 0);
    EXPECT_EQ(terrainCodes[1], kClipFar);
    EXPECT_NEAR(terrainOut[1].w, 0.70710678f * 500, 1e-2f); // left in clip space
}

} // namespace
