/*
 * Converts doubles to saturated integers and does the vector, quaternion, matrix, plane and spline
 * arithmetic for positioned objects. Quaternions carry the rotations: an object is turned by
 * multiplying its local orientation, its world values are then composed from those of its parent,
 * and a matrix is built from the world values. World values are not refreshed by turning or
 * loading, so composing must come after either. Most rotation formulas here assume unit
 * quaternions, and nothing in these functions renormalises them.
 */
#include "core/Math.h"

#include <algorithm>
#include <cmath>

#include "core/Stream.h"

namespace {

// Casting a double outside the int32_t range is undefined, so NaN and both ends are handled before
// the cast.
int32_t Saturate(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace

int32_t RoundToInt(double value) {
    return Saturate(std::nearbyint(value));
}

int32_t TruncToInt(double value) {
    return Saturate(std::trunc(value));
}

namespace {
constexpr float kTurnEpsilon = 0.00001f;

// Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN.
float ClampUnit(float value) {
    return std::clamp(value, -1.0f, 1.0f);
}
} // namespace

// A zero vector comes back as CVector{} instead of being divided by zero; the turning functions
// rely on this to do nothing for a zero direction.
CVector CVector::Normalized() const {
    float length = Length();
    return length > 0 ? *this * (1.0f / length) : CVector{};
}

void CVector::WriteTriple(CStream& stream, const CVector* vectors) {
    for (int i = 0; i < 3; ++i) {
        stream.WriteFloat(vectors[i].x);
        stream.WriteFloat(vectors[i].y);
        stream.WriteFloat(vectors[i].z);
    }
}

void CVector::ReadTriple(CStream& stream, CVector* vectors) {
    for (int i = 0; i < 3; ++i) {
        vectors[i].x = stream.ReadFloat();
        vectors[i].y = stream.ReadFloat();
        vectors[i].z = stream.ReadFloat();
    }
}

void SubtractVectors(CVector& out, const CVector& a, const CVector& b) {
    out = {a.x - b.x, a.y - b.y, a.z - b.z};
}

void CrossProduct(CVector& out, const CVector& a, const CVector& b) {
    out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void ScaleVector(CVector& out, float s, const CVector& v) {
    out = {v.x * s, v.y * s, v.z * s};
}

CMatrix4 CMatrix4::operator*(const CMatrix4& other) const {
    CMatrix4 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += At(r, k) * other.At(k, c);
            out.At(r, c) = sum;
        }
    }
    return out;
}

// The axis may have any length except zero, since the sine is divided by it. A quarter turn about
// z gives w and z of about 0.707.
void CQuaternion::SetAxisAngle(const CVector& axis, float angle) {
    float s = std::sin(angle * 0.5f) / axis.Length();
    w = std::cos(angle * 0.5f);
    x = axis.x * s;
    y = axis.y * s;
    z = axis.z * s;
}

// The product applies b first, then a; swapping the arguments gives a different rotation.
CQuaternion CQuaternion::Product(const CQuaternion& a, const CQuaternion& b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z, a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x};
}

void CQuaternion::Slerp(float t, const CQuaternion& a, const CQuaternion& b) {
    CQuaternion to = b;
    float d = a.Dot(b);
    // A quaternion and its negation are the same rotation, so flipping b when the dot product is
    // negative takes the shorter arc.
    if (d < 0) {
        to = {-b.w, -b.x, -b.y, -b.z};
        d = -d;
    }
    float s0, s1;
    // Near-equal inputs would divide by a sine close to zero, so they are blended linearly. This
    // branch also keeps acos from seeing a d rounded above 1.
    if (1 - d > 0.0001f) {
        float theta = std::acos(d);
        float sinTheta = std::sin(theta);
        s0 = std::sin((1 - t) * theta) / sinTheta;
        s1 = std::sin(t * theta) / sinTheta;
    } else {
        s0 = 1 - t;
        s1 = t;
    }
    *this = {s0 * a.w + s1 * to.w, s0 * a.x + s1 * to.x, s0 * a.y + s1 * to.y, s0 * a.z + s1 * to.z};
}

// Writes only the upper 3x3 part; the caller must have set the rest. The second index selects the
// rotated axis, the opposite of the layout FromMatrix reads.
void CQuaternion::ToMatrix(CMatrix4& matrix) const {
    matrix.At(0, 0) = 1 - 2 * (y * y + z * z);
    matrix.At(0, 1) = 2 * (x * y - w * z);
    matrix.At(0, 2) = 2 * (x * z + w * y);
    matrix.At(1, 0) = 2 * (x * y + w * z);
    matrix.At(1, 1) = 1 - 2 * (x * x + z * z);
    matrix.At(1, 2) = 2 * (y * z - w * x);
    matrix.At(2, 0) = 2 * (x * z - w * y);
    matrix.At(2, 1) = 2 * (y * z + w * x);
    matrix.At(2, 2) = 1 - 2 * (x * x + y * y);
}

CVector CQuaternion::GetAxisX() const {
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)};
}
CVector CQuaternion::GetAxisY() const {
    return {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)};
}
CVector CQuaternion::GetAxisZ() const {
    return {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)};
}

// The length of v is half the rotation angle, so (0, 0, pi/4) gives a quarter turn about z.
void CQuaternion::Exp(const CVector& v) {
    float theta = v.Length();
    float s = std::sin(theta);
    w = std::cos(theta);
    // At zero length s / theta would be 0 / 0; its limit there is 1.
    float f = std::fabs(s) >= 0.00001f ? s / theta : 1.0f;
    x = v.x * f;
    y = v.y * f;
    z = v.z * f;
}

// Undoes Exp for unit input, returning the half-angle vector with w set to 0. When w reaches 1 in
// size the vector part is returned unscaled.
CQuaternion CQuaternion::Log() const {
    if (std::fabs(w) < 1) {
        float theta = std::acos(w);
        float s = std::sin(theta);
        if (std::fabs(s) >= 0.00001f) {
            float f = theta / s;
            return {0, x * f, y * f, z * f};
        }
    }
    return {0, x, y, z};
}

// Reads nine floats whose rows are the rotated x, y and z axes.
void CQuaternion::FromMatrix(const float* m) {
    auto at = [m](int r, int c) { return m[3 * r + c]; };
    float trace = at(0, 0) + at(1, 1) + at(2, 2);
    // For a rotation, trace + 1 is 4w², so s is 2w; the identity has trace 3, giving s = 2 and w =
    // 1.
    if (trace > 0) {
        float s = std::sqrt(trace + 1);
        w = s / 2;
        x = (at(1, 2) - at(2, 1)) / (2 * s);
        y = (at(2, 0) - at(0, 2)) / (2 * s);
        z = (at(0, 1) - at(1, 0)) / (2 * s);
        return;
    }
    // With w small, the largest diagonal entry picks the largest of x, y and z, which keeps the
    // divisor s well away from zero. A half turn about x has diagonal 1, -1, -1, so i = 0, s = 2
    // and x = 1.
    int i = 0;
    if (at(1, 1) > at(0, 0)) i = 1;
    if (at(2, 2) > at(i, i)) i = 2;
    // Cyclic order keeps the sign of the w difference right for each i.
    int j = (i + 1) % 3, k = (j + 1) % 3;
    float s = std::sqrt(at(i, i) - at(j, j) - at(k, k) + 1);
    float component[3];
    component[i] = s / 2;
    w = (at(j, k) - at(k, j)) / (2 * s);
    component[j] = (at(i, j) + at(j, i)) / (2 * s);
    component[k] = (at(i, k) + at(k, i)) / (2 * s);
    x = component[0];
    y = component[1];
    z = component[2];
}

// Expands q * v * conjugate(q) without building a matrix; a non-unit q would also scale the result
// by its squared length.
void RotateVectorByQuaternion(CVector& out, const CQuaternion& q, const CVector& v) {
    CVector u{q.x, q.y, q.z};
    CVector uv = Cross(u, v);
    out = v * (q.w * q.w - u.Dot(u)) + uv * (2 * q.w) + u * (2 * u.Dot(v));
}

// Each entry stores the product of everything pushed so far, with the new matrix on the right. A
// full stack returns false and stays unchanged.
bool CMatrixStack::Push(const CMatrix4& matrix) {
    if (m_depth >= m_matrices.size()) return false;
    m_matrices[m_depth] = m_depth == 0 ? matrix : m_matrices[m_depth - 1] * matrix;
    ++m_depth;
    return true;
}

void CPositionedObject::CopyTransform(const CPositionedObject& other) {
    m_localPosition = other.m_localPosition;
    m_worldPosition = other.m_worldPosition;
    m_localOrientation = other.m_localOrientation;
    m_worldOrientation = other.m_worldOrientation;
}

void CPositionedObject::ComposeWorldRotation(const CQuaternion& parentOrientation) {
    m_worldOrientation = CQuaternion::Product(parentOrientation, m_localOrientation);
}

void CPositionedObject::ComposeWorldPosition(const CQuaternion& parentOrientation,
                                             const CVector& parentPosition) {
    ComposeWorldRotation(parentOrientation);
    // The local offset is expressed in the parent's axes, so it is rotated before being added. The
    // :: is needed because the member Rotate hides the free function.
    m_worldPosition = parentPosition + ::Rotate(parentOrientation, m_localPosition);
}

// Only the local transform is stored, as seven floats in the order LoadTransform reads them.
void CPositionedObject::SaveTransform(CStream& file) {
    file.WriteFloat(m_localPosition.x);
    file.WriteFloat(m_localPosition.y);
    file.WriteFloat(m_localPosition.z);
    file.WriteFloat(m_localOrientation.w);
    file.WriteFloat(m_localOrientation.x);
    file.WriteFloat(m_localOrientation.y);
    file.WriteFloat(m_localOrientation.z);
}

void CPositionedObject::LoadTransform(CStream& file) {
    m_localPosition.x = file.ReadFloat();
    m_localPosition.y = file.ReadFloat();
    m_localPosition.z = file.ReadFloat();
    m_localOrientation.w = file.ReadFloat();
    m_localOrientation.x = file.ReadFloat();
    m_localOrientation.y = file.ReadFloat();
    m_localOrientation.z = file.ReadFloat();
}

// Multiplying on the left makes the axis one of the parent's space, not of the object's own turned
// axes.
void CPositionedObject::Rotate(const CVector& axis, float angle) {
    m_localOrientation = CQuaternion::Product(CQuaternion::AxisAngle(axis, angle), m_localOrientation);
}

// Rotates `from` toward `to` (both unit length) by the given fraction of the angle
// between them. A zero or parallel pair has no axis and turns nothing.
void CPositionedObject::TurnBy(const CVector& from, const CVector& to, float fraction) {
    CVector axis = Cross(from, to);
    // For unit vectors this length is the sine of the angle, so exactly opposite vectors also
    // cause no turn.
    if (axis.Length() < kTurnEpsilon) return;
    Rotate(axis, fraction * std::acos(ClampUnit(from.Dot(to))));
}

// Covers a tenth of the remaining angle per call, so 90 degrees leaves 81, then 72.9.
void CPositionedObject::TurnTowardStep(const CVector& direction) {
    TurnBy(GetFacing(), direction.Normalized(), 0.1f);
}

void CPositionedObject::FaceDirection(const CVector& direction) {
    TurnToward(direction, false);
}

void CPositionedObject::TurnToward(const CVector& direction, bool smooth) {
    CVector up = m_localOrientation.GetAxisZ();
    // Removes the part of the direction along up, so the turn stays around the object's up axis. A
    // direction parallel to up projects to zero and turns nothing.
    CVector projected = Cross(Cross(up, direction), up).Normalized();
    TurnBy(GetFacing(), projected, smooth ? 0.4f : 1.0f);
}

void CPositionedObject::FaceAxisZ(const CVector& direction) {
    TurnBy(m_localOrientation.GetAxisZ(), direction.Normalized(), 1.0f);
}

// Replaces the whole orientation, dropping any tilt. The added quarter turn makes the local -y
// axis point along (x, y): for (1, 0) it swings from -y to +x.
void CPositionedObject::SetHeading(float x, float y) {
    m_localOrientation.SetAxisAngle({0, 0, 1}, std::atan2(y, x) + kHalfPi);
}

void CPositionedObject::GetWorldMatrix(CMatrix4& matrix) const {
    // ToMatrix leaves the fourth row and column alone, so they must start as identity.
    matrix = CMatrix4::Identity();
    m_worldOrientation.ToMatrix(matrix);
    matrix.At(3, 0) = m_worldPosition.x;
    matrix.At(3, 1) = m_worldPosition.y;
    matrix.At(3, 2) = m_worldPosition.z;
}

// The indices must lie within the span. Vertices (0,0,5), (1,0,5), (0,1,5) in order i0, i1, i2
// give normal (0,0,1) and distance 5; points p on the plane satisfy normal.Dot(p) == distance.
void CTrianglePlane::FromVertices(std::span<const CVector> vertices) {
    const CVector& v0 = vertices[i0];
    const CVector& v1 = vertices[i1];
    const CVector& v2 = vertices[i2];
    CVector a = v2 - v1;
    CVector b = v0 - v1;
    // Edges are scaled to unit length so that the cross product does not depend on triangle size;
    // nearly zero edges are left as they are.
    if (a.Dot(a) > 1e-10f) a = a.Normalized();
    if (b.Dot(b) > 1e-10f) b = b.Normalized();
    normal = Cross(a, b).Normalized();
    distance = normal.Dot(v1);
}

namespace {
// Power-basis coefficients of one uniform cubic B-spline segment, out[i] multiplying t to the i
// for t from 0 to 1. Control values 0, 1, 2, 3 give 1, 1, 0, 0, that is 1 + t. The curve generally
// passes near p1 and p2, not through them.
void Coefficients(float out[4], float p0, float p1, float p2, float p3) {
    out[0] = (p0 + 4 * p1 + p2) / 6;
    out[1] = (p2 - p0) / 2;
    out[2] = (p0 - 2 * p1 + p2) / 2;
    out[3] = (3 * (p1 - p2) - p0 + p3) / 6;
}
} // namespace

void BSplineCoefficients(CVector out[4], const CVector& p0, const CVector& p1, const CVector& p2,
                         const CVector& p3) {
    float c[4];
    Coefficients(c, p0.x, p1.x, p2.x, p3.x);
    for (int i = 0; i < 4; ++i) out[i].x = c[i];
    Coefficients(c, p0.y, p1.y, p2.y, p3.y);
    for (int i = 0; i < 4; ++i) out[i].y = c[i];
    Coefficients(c, p0.z, p1.z, p2.z, p3.z);
    for (int i = 0; i < 4; ++i) out[i].z = c[i];
}

void BSplineCoefficients2(float out[4][2], const float p0[2], const float p1[2], const float p2[2],
                          const float p3[2]) {
    for (int axis = 0; axis < 2; ++axis) {
        float c[4];
        Coefficients(c, p0[axis], p1[axis], p2[axis], p3[axis]);
        for (int i = 0; i < 4; ++i) out[i][axis] = c[i];
    }
}

void WriteVector(CStream& stream, const CVector& v) {
    stream.WriteFloat(v.x);
    stream.WriteFloat(v.y);
    stream.WriteFloat(v.z);
}

CVector ReadVector(CStream& stream) {
    CVector v;
    v.x = stream.ReadFloat();
    v.y = stream.ReadFloat();
    v.z = stream.ReadFloat();
    return v;
}
