/*
 * Plain vector arithmetic: the plane height solves normal · (p − p0) = 0 for z, dividing by the
 * normal's z part.
 */
#include "render/Geometry.h"

#include <cmath>

void MultiplyMatrix4x4(CMatrix4& out, const CMatrix4& a, const CMatrix4& b) {
    out = a * b;
}

float TrianglePlaneHeight(const CVector& p0, const CVector& p1, float x, float y, const CVector& p2) {
    const CVector normal = Cross(p1 - p0, p2 - p0);
    if (std::fabs(normal.z) < 0.01f) return (p0.z + p1.z + p2.z) * 0.33333334f;
    return (normal.Dot(p0) - normal.x * x - normal.y * y) / normal.z;
}
