/*
 * Checks the math library's vectors, quaternions, matrices, matrix stack, positioned objects,
 * triangle planes and spline coefficients against values worked out by hand. Orientations are
 * mostly judged through their effect, by rotating a vector or reading an object's facing, because
 * q and -q describe the same rotation. The tests also pin down conventions that calling code
 * depends on: zero rotation faces -Y, up is +Z, and translation sits in row 3 of a matrix. Objects
 * are built locally inside the tests, so no state passes between them, but steps within one test
 * often build on the previous result.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Math.h"
#include "core/Stream.h"

namespace {

constexpr float kEps = 1e-5f;
constexpr float kDegree = 3.14159265358979f / 180;

// Gives the base class trivial overrides so that its own heading, turning and transform code can
// be exercised directly.
class CTestPositioned : public CPositionedObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CTestPositioned"; }
    int GetClassId() const override { return 1; }
};

// Compares per component, not by distance. A failure is reported at these lines rather than at the
// caller's.
void ExpectNear(const CVector& a, const CVector& b, float eps = kEps) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

float AngleBetween(const CVector& a, const CVector& b) {
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN, hence the clamp. The result is unsigned, from 0 to pi.
    return std::acos(std::clamp(a.Normalized().Dot(b.Normalized()), -1.0f, 1.0f));
}

} // namespace

TEST(Math, HeadingsAndFacing) {
    struct Case {
        float x, y;
        CQuaternion orientation;
        CVector facing;
    };
    // Cosine and sine of 45 degrees, the half angle that a quaternion stores for a quarter turn.
    const float h = std::sqrt(0.5f);
    const Case cases[] = {
        {0, -1, {1, 0, 0, 0}, {0, -1, 0}},
        {1, 0, {h, 0, 0, h}, {1, 0, 0}},
        {0, 1, {0, 0, 0, 1}, {0, 1, 0}},
        {-1, 0, {h, 0, 0, -h}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        CTestPositioned object;
        object.SetHeading(c.x, c.y);
        // The loop and the helper report the same lines for every case, so the trace identifies
        // which heading failed.
        SCOPED_TRACE(testing::Message() << "heading " << c.x << "," << c.y);
        // Orientation equal up to sign (q and -q are one rotation).
        float sign = object.m_localOrientation.Dot(c.orientation) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(object.m_localOrientation.w * sign, c.orientation.w, kEps);
        EXPECT_NEAR(object.m_localOrientation.z * sign, c.orientation.z, kEps);
        ExpectNear(object.GetFacing(), c.facing);
    }
}

TEST(Math, TurnTowardStepTurnsOneTenthOfWhatRemains) {
    CTestPositioned object;
    object.SetHeading(0, -1);
    const CVector target{1, 0, 0};
    float before = AngleBetween(object.GetFacing(), target);
    EXPECT_NEAR(before, 90 * kDegree, 1e-4f);
    object.TurnTowardStep(target);
    float after1 = AngleBetween(object.GetFacing(), target);
    // A step covers a tenth of the remaining angle: 90 degrees loses 9, then the remaining 81
    // loses 8.1. The approach slows down and does not land on the target in a fixed number of
    // steps.
    EXPECT_NEAR(before - after1, 9 * kDegree, 1e-4f);
    object.TurnTowardStep(target);
    float after2 = AngleBetween(object.GetFacing(), target);
    EXPECT_NEAR(after1 - after2, 8.1f * kDegree, 1e-4f);
}

TEST(Math, FaceDirectionTurnsAboutUpOnly) {
    CTestPositioned object;
    object.SetHeading(0, -1);
    // The height of 5 must be ignored and the length of 3 must not matter: only the horizontal
    // part sets the facing, and the object stays upright.
    object.FaceDirection({3, 0, 5});
    ExpectNear(object.GetFacing(), {1, 0, 0});
    ExpectNear(object.m_localOrientation.GetAxisZ(), {0, 0, 1});

    object.TurnToward({0, 1, 0}, true); // 90 degrees, smoothed to 36
    EXPECT_NEAR(AngleBetween(object.GetFacing(), {1, 0, 0}), 36 * kDegree, 1e-4f);

    // A zero direction turns nothing.
    CQuaternion kept = object.m_localOrientation;
    object.TurnTowardStep({0, 0, 0});
    object.FaceDirection({0, 0, 0});
    // Exact equality, since a zero direction must leave the orientation untouched rather than
    // normalize it into NaN.
    EXPECT_EQ(object.m_localOrientation, kept);

    object.FaceAxisZ({1, 0, 0});
    ExpectNear(object.m_localOrientation.GetAxisZ(), {1, 0, 0});
}

TEST(Math, QuaternionMatrixAndRotationAgree) {
    CQuaternion q = CQuaternion::AxisAngle({1, 2, 3}, 0.7f);
    CMatrix4 m;
    q.ToMatrix(m);
    const CVector v{0.3f, -2, 5};
    // Rotating v equals the matrix columns applied to v.
    CVector byMatrix{m.At(0, 0) * v.x + m.At(0, 1) * v.y + m.At(0, 2) * v.z,
                     m.At(1, 0) * v.x + m.At(1, 1) * v.y + m.At(1, 2) * v.z,
                     m.At(2, 0) * v.x + m.At(2, 1) * v.y + m.At(2, 2) * v.z};
    ExpectNear(Rotate(q, v), byMatrix);
    // The rotated axes are the columns of the 3x3 part, which is what makes the product above
    // match Rotate.
    ExpectNear(q.GetAxisX(), {m.At(0, 0), m.At(1, 0), m.At(2, 0)});
    ExpectNear(q.GetAxisZ(), {m.At(0, 2), m.At(1, 2), m.At(2, 2)});

    float m3[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m3[3 * r + c] = m.At(r, c);
    // FromMatrix reads the transposed convention: it recovers the conjugate rotation's inverse.
    CQuaternion back;
    back.FromMatrix(m3);
    // The result is the conjugate of q, so ToMatrix followed by FromMatrix reverses the rotation.
    // The absolute value accepts either sign.
    EXPECT_NEAR(std::fabs(back.Dot(q.Conjugate())), 1.0f, 1e-5f);

    // A half turn about X takes the trace <= 0 branch.
    CQuaternion half = CQuaternion::AxisAngle({1, 0, 0}, 3.14159265f);
    half.ToMatrix(m);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m3[3 * r + c] = m.At(r, c);
    back.FromMatrix(m3);
    // The diagonal here is about 1, -1, -1, giving a trace of -1. As w is nearly 0, the sign of
    // the recovered quaternion is arbitrary.
    EXPECT_NEAR(std::fabs(back.Dot(half.Conjugate())), 1.0f, 1e-5f);
}

TEST(Math, ProductsAndRelativeOrientation) {
    CQuaternion a = CQuaternion::AxisAngle({0, 0, 1}, 0.5f);
    CQuaternion b = CQuaternion::AxisAngle({0, 1, 0}, 0.25f);
    CQuaternion q = a;
    q.MultiplyBy(b); // b applied after a
    ExpectNear(Rotate(q, {1, 2, 3}), Rotate(b, Rotate(a, {1, 2, 3})));
    // Multiplies by the conjugate of b on the left, which cancels the b applied last and leaves a.
    q.ConjugateTimes(b);
    EXPECT_NEAR(q.Dot(a), 1.0f, kEps);
    CQuaternion relative;
    CQuaternion::RelativeTo(relative, CQuaternion::Product(b, a), b);
    EXPECT_NEAR(relative.Dot(a), 1.0f, kEps);
}

TEST(Math, SlerpTakesShorterArcAndFallsBackToLinear) {
    CQuaternion a;
    CQuaternion b = CQuaternion::AxisAngle({0, 0, 1}, 1.0f);
    CQuaternion negated{-b.w, -b.x, -b.y, -b.z};
    CQuaternion mid;
    // The negated b has a negative dot product with a, so Slerp must flip one sign first. Half of
    // the 1 radian turn is then 0.5; without the flip it would go the long way round.
    mid.Slerp(0.5f, a, negated);
    CQuaternion expected = CQuaternion::AxisAngle({0, 0, 1}, 0.5f);
    EXPECT_NEAR(mid.Dot(expected), 1.0f, 1e-5f);

    CQuaternion near = CQuaternion::AxisAngle({0, 0, 1}, 0.001f);
    mid.Slerp(0.25f, a, near);
    // For nearly equal inputs the weights are plainly 1 - t and t, here 0.75 and 0.25, which
    // avoids dividing by the sine of a tiny angle.
    EXPECT_FLOAT_EQ(mid.w, 0.75f * a.w + 0.25f * near.w);
    EXPECT_FLOAT_EQ(mid.z, 0.25f * near.z);
}

TEST(Math, ExpAndLogAreInverse) {
    CVector v{0.1f, 0.2f, -0.3f};
    CQuaternion q;
    q.Exp(v);
    CQuaternion log = q.Log();
    EXPECT_NEAR(log.x, v.x, kEps);
    EXPECT_NEAR(log.y, v.y, kEps);
    EXPECT_NEAR(log.z, v.z, kEps);
    // A zero vector has no axis to normalize, so Exp must give the identity instead of 0/0.
    q.Exp({0, 0, 0});
    EXPECT_EQ(q, CQuaternion{});
}

TEST(Math, MatrixStackMultipliesOntoTop) {
    CMatrixStack stack(2);
    CMatrix4 scale;
    scale.At(0, 0) = 2;
    CMatrix4 move;
    move.At(3, 0) = 5;
    ASSERT_TRUE(stack.Push(scale));
    EXPECT_EQ(stack.Top().m, scale.m);
    ASSERT_TRUE(stack.Push(move));
    // The previous top is the left operand. Matrix products do not commute, so swapping the order
    // would change the result.
    EXPECT_EQ(stack.Top().m, (scale * move).m);
    // With a capacity of 2, a third push is refused and the depth stays put.
    EXPECT_FALSE(stack.Push(move));
    EXPECT_EQ(stack.GetDepth(), 2u);
}

TEST(Math, WorldTransformComposesFromParent) {
    CTestPositioned child;
    child.m_localPosition = {1, 0, 0};
    child.SetHeading(0, -1);
    CQuaternion parent = CQuaternion::AxisAngle({0, 0, 1}, kHalfPi);
    child.ComposeWorldPosition(parent, {10, 0, 0});
    // The parent's quarter turn takes the local offset (1, 0, 0) to (0, 1, 0), and adding the
    // parent position (10, 0, 0) gives (10, 1, 0).
    ExpectNear(child.m_worldPosition, {10, 1, 0});
    CMatrix4 world;
    child.GetWorldMatrix(world);
    EXPECT_FLOAT_EQ(world.At(3, 0), child.m_worldPosition.x);
    EXPECT_FLOAT_EQ(world.At(3, 3), 1.0f);
    EXPECT_FLOAT_EQ(world.At(0, 3), 0.0f);

    CMemoryStream stream;
    child.SaveTransform(stream);
    // Three position floats and four orientation floats, 7 * 4 = 28 bytes.
    EXPECT_EQ(stream.GetSize(), 28u);
    CTestPositioned copy;
    stream.Seek(0);
    copy.LoadTransform(stream);
    EXPECT_EQ(copy.m_localPosition, child.m_localPosition);
    EXPECT_EQ(copy.m_localOrientation, child.m_localOrientation);
}

TEST(Math, TrianglePlane) {
    const CVector vertices[] = {{0, 0, 1}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    CTrianglePlane plane;
    // Vertex order decides the normal's sign. The edges from (0, 1, 1) are (0, -1, 0) and (1, 0,
    // 0), whose cross product is (0, 0, 1). The plane distance is the normal dotted with a vertex,
    // here 1.
    plane.i0 = 3, plane.i1 = 0, plane.i2 = 2;
    plane.FromVertices(vertices);
    ExpectNear(plane.normal, {0, 0, 1});
    EXPECT_NEAR(plane.distance, 1, kEps);
    CTrianglePlane degenerate;
    // Vertices 0 and 1 coincide, so the edges and their cross product are zero and there is no
    // length to divide by.
    degenerate.i0 = 0, degenerate.i1 = 1, degenerate.i2 = 1;
    degenerate.FromVertices(vertices);
    EXPECT_EQ(degenerate.normal, CVector{});
}

TEST(Math, BSplineCoefficients) {
    CVector c[4];
    // Coefficients come in ascending powers of t. For x, the constant is (0 + 4*6 + 12) / 6 = 6
    // and the linear term (12 - 0) / 2 = 6. Even spacing makes the higher x terms vanish, while
    // the last point's y of 6 gives a cubic term of 6 / 6 = 1.
    BSplineCoefficients(c, {0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 6, 0});
    EXPECT_FLOAT_EQ(c[0].x, 6);
    EXPECT_FLOAT_EQ(c[1].x, 6);
    EXPECT_FLOAT_EQ(c[2].x, 0);
    EXPECT_FLOAT_EQ(c[3].x, 0);
    EXPECT_FLOAT_EQ(c[3].y, 1);
}
