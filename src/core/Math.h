#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/BaseObject.h"

class CStream;

constexpr float kHalfPi = 1.57079632679489661923f;
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kQuarterPi = 0.78539816339744830962f;
constexpr float kInversePi = 0.31830988618379067154f;

// Float to integer as the FPU does it (nearest, halves to even), or truncated;
// values beyond the 32-bit range saturate and NaN gives 0, so records read from
// outside bytes never convert out of range.
int32_t RoundToInt(double value);
int32_t TruncToInt(double value);

struct CVector {
    float x = 0, y = 0, z = 0;

    void Set(float ax, float ay, float az) { x = ax, y = ay, z = az; }
    float Dot(const CVector& v) const { return x * v.x + y * v.y + z * v.z; }
    float Length() const { return std::sqrt(x * x + y * y + z * z); }
    float LengthSquared() const { return x * x + y * y + z * z; }
    void Negate(CVector& out) const { out = {-x, -y, -z}; }
    void Add(const CVector& v) { x += v.x, y += v.y, z += v.z; }
    static void Sum(CVector& out, const CVector& a, const CVector& b) {
        out = {a.x + b.x, a.y + b.y, a.z + b.z};
    }
    void Scale(float s) { x *= s, y *= s, z *= s; }
    // Unit vector in the same direction; the zero vector stays zero.
    CVector Normalized() const;

    CVector operator+(const CVector& v) const { return {x + v.x, y + v.y, z + v.z}; }
    CVector operator-(const CVector& v) const { return {x - v.x, y - v.y, z - v.z}; }
    CVector operator-() const { return {-x, -y, -z}; }
    CVector operator*(float s) const { return {x * s, y * s, z * s}; }
    bool operator==(const CVector&) const = default;

    // Three vectors (36 bytes) to or from a stream.
    static void WriteTriple(CStream& stream, const CVector* vectors);
    static void ReadTriple(CStream& stream, CVector* vectors);
};

inline const CVector kZeroVector{0, 0, 0};

// The distance of two points seen from above (x and y only), and its square.
inline float DistanceXY(const CVector& a, const CVector& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}
inline float DistanceSquaredXY(const CVector& a, const CVector& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

void SubtractVectors(CVector& out, const CVector& a, const CVector& b);
void CrossProduct(CVector& out, const CVector& a, const CVector& b);
void ScaleVector(CVector& out, float s, const CVector& v);
inline CVector Cross(const CVector& a, const CVector& b) {
    CVector out;
    CrossProduct(out, a, b);
    return out;
}

// 4x4 float matrix, row-major (element [r][c] at index 4r + c); a transform holds
// its rotation in rows 0..2 and its translation in row 3.
struct CMatrix4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    float& At(int r, int c) { return m[static_cast<size_t>(4 * r + c)]; }
    float At(int r, int c) const { return m[static_cast<size_t>(4 * r + c)]; }
    static CMatrix4 Identity() { return {}; }
    CMatrix4 operator*(const CMatrix4& other) const;
};

// Orientation w, x, y, z; identity (1, 0, 0, 0).
struct CQuaternion {
    float w = 1, x = 0, y = 0, z = 0;

    void SetIdentity() { *this = {}; }
    // The axis need not be unit length but must not be zero.
    void FromAxisAngle(const CVector& axis, float angle) { SetAxisAngle(axis, angle); }
    void FromAngleAxis(float angle, const CVector& axis) { SetAxisAngle(axis, angle); }
    void SetAxisAngle(const CVector& axis, float angle);
    static CQuaternion AxisAngle(const CVector& axis, float angle) {
        CQuaternion q;
        q.SetAxisAngle(axis, angle);
        return q;
    }

    // Hamilton product a * b.
    static CQuaternion Product(const CQuaternion& a, const CQuaternion& b);
    CQuaternion Conjugate() const { return {w, -x, -y, -z}; }
    // q = r * q (r applied after q).
    void MultiplyBy(const CQuaternion& r) { *this = Product(r, *this); }
    // q = conjugate(r) * q.
    void ConjugateTimes(const CQuaternion& r) { *this = Product(r.Conjugate(), *this); }
    // out = conjugate(b) * a.
    static void RelativeTo(CQuaternion& out, const CQuaternion& a, const CQuaternion& b) {
        out = Product(b.Conjugate(), a);
    }
    float Dot(const CQuaternion& q) const { return w * q.w + x * q.x + y * q.y + z * q.z; }
    void Slerp(float t, const CQuaternion& a, const CQuaternion& b);

    // Writes the rotation part (rows and columns 0..2) only.
    void ToMatrix(CMatrix4& matrix) const;
    CVector GetAxisX() const;
    CVector GetAxisY() const;
    CVector GetAxisZ() const;

    void Exp(const CVector& v);
    CQuaternion Log() const;
    // From a 3x3 row-major rotation.
    void FromMatrix(const float* m3x3);

    bool operator==(const CQuaternion&) const = default;
};

inline const CQuaternion kIdentityQuaternion{};

// The matrix that turns by the orientation and then moves to the position.
inline CMatrix4 PlacementMatrix(const CQuaternion& orientation, const CVector& position) {
    CMatrix4 matrix;
    orientation.ToMatrix(matrix);
    matrix.At(0, 3) = position.x;
    matrix.At(1, 3) = position.y;
    matrix.At(2, 3) = position.z;
    return matrix;
}

// (w² − |u|²)·v + 2w·(u × v) + 2(u·v)·u with u = (x, y, z).
void RotateVectorByQuaternion(CVector& out, const CQuaternion& q, const CVector& v);
inline CVector Rotate(const CQuaternion& q, const CVector& v) {
    CVector out;
    RotateVectorByQuaternion(out, q, v);
    return out;
}

// A stack of matrices: each push stores the previous top times the new matrix.
class CMatrixStack {
public:
    explicit CMatrixStack(size_t capacity) : m_matrices(capacity) {}
    // False when the stack is full.
    bool Push(const CMatrix4& matrix);
    void Pop() {
        if (m_depth) --m_depth;
    }
    const CMatrix4& Top() const { return m_matrices[m_depth - 1]; }
    size_t GetDepth() const { return m_depth; }
    size_t GetCapacity() const { return m_matrices.size(); }
    void Clear() { m_depth = 0; }

private:
    std::vector<CMatrix4> m_matrices;
    size_t m_depth = 0;
};

// A game object with a local and a world transform. It faces along its negative
// local Y axis with its up axis along local Z; headings count from the X axis.
// A vector in streams: x, y, z as floats.
void WriteVector(CStream& stream, const CVector& v);
CVector ReadVector(CStream& stream);

class CPositionedObject : public CBaseObject {
public:
    virtual void CopyTransform(const CPositionedObject& other);
    virtual void ComposeWorldRotation(const CQuaternion& parentOrientation);
    virtual void ComposeWorldPosition(const CQuaternion& parentOrientation, const CVector& parentPosition);
    virtual void SaveTransform(CStream& file);
    virtual void LoadTransform(CStream& file);

    void Rotate(const CVector& axis, float angle);
    // Turns one tenth of the way toward the direction.
    void TurnTowardStep(const CVector& direction);
    // Turns about the up axis only until facing the direction.
    void FaceDirection(const CVector& direction);
    void TurnToward(const CVector& direction, bool smooth);
    // Brings the local Z axis onto the direction.
    void FaceAxisZ(const CVector& direction);
    void SetHeading(float x, float y);
    void GetWorldMatrix(CMatrix4& matrix) const;
    CVector GetFacing() const { return -m_localOrientation.GetAxisY(); }

    CVector m_localPosition;
    CVector m_worldPosition;
    CQuaternion m_localOrientation;
    CQuaternion m_worldOrientation;

private:
    void TurnBy(const CVector& from, const CVector& to, float fraction);
};

// Plane of a triangle given by three vertex indices.
struct CTrianglePlane {
    uint32_t i0 = 0, i1 = 0, i2 = 0;
    CVector normal;
    float distance = 0;

    void FromVertices(std::span<const CVector> vertices);
};

// The bounds of a mesh part (14 words): a sphere (flag 1) and a box relative to the
// centre (flag 2); culling and picking read it, figure readers and the pipeline fill it.
struct CBoundingRecord {
    enum : uint32_t { kSphere = 1, kBox = 2 };

    uint32_t flags = 0;
    CVector centre;
    float radius = 0;
    CVector boxMinimum;
    CVector boxMaximum;
    float spare[3] = {0, 0, 0};
};
static_assert(sizeof(CBoundingRecord) == 56);

// Cubic B-spline coefficients c0..c3 of four control points.
void BSplineCoefficients(CVector out[4], const CVector& p0, const CVector& p1, const CVector& p2,
                         const CVector& p3);
void BSplineCoefficients2(float out[4][2], const float p0[2], const float p1[2], const float p2[2],
                          const float p3[2]);
