#pragma once

#include "core/Math.h"

// out = a × b for row-major 4 × 4 matrices: out(i, j) = Σₖ a(i, k) · b(k, j). out may be
// a or b.
void MultiplyMatrix4x4(CMatrix4& out, const CMatrix4& a, const CMatrix4& b);

// The height at (x, y) of the plane through the three points. A triangle that is
// nearly vertical (twice its plan area below 0.01) answers the mean of the three heights.
float TrianglePlaneHeight(const CVector& p0, const CVector& p1, float x, float y, const CVector& p2);
