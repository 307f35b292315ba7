/*
 * Keeps the matrices of the current view and decides from them how a whole object is transformed.
 * The builders are static and write only to their output; a result takes effect once it is pushed
 * on a stack, where the push multiplies it with what lies below. ClassifyBox reads the top of the
 * clip stack and both whole-object transforms act on its answer, so the stacks must be filled
 * before objects are drawn. An unknown stack or a missing matrix ends in a refusal, a null or an
 * undrawn object.
 */
#include "render/TransformLibrary.h"

#include <algorithm>
#include <cmath>

#include "platform/GfxDevice.h"

namespace {

// Where the eight corners of the box centre ± half lie under the matrix. Each clip
// plane's distance is linear in the corner, so over the corners it runs between the
// centre's distance minus and plus Σ|coefficient| · half: the corners share an outcode
// bit exactly when some plane's largest distance is negative, and all have code 0
// exactly when every plane's smallest distance is not.
int ClassifyExtent(const CMatrix4& m, const CVector& centre, const CVector& half) {
    const auto& e = m.m;
    // Plane rows over (x, y, z, 1): w + x, w − x, w + y, w − y, z, w − z.
    static constexpr int kRow[6] = {0, 0, 1, 1, 2, 2};
    static constexpr float kSign[6] = {1, -1, 1, -1, 1, -1};
    static constexpr float kWeight[6] = {1, 1, 1, 1, 0, 1};
    bool inside = true;
    for (int p = 0; p < 6; ++p) {
        float a[4];
        // For p = 1 this is row 3 minus row 0, the plane w − x. For p = 4 the weight 0 drops the w
        // row and leaves row 2 alone, because clip depth starts at 0 and not at −w.
        for (int c = 0; c < 4; ++c) a[c] = kWeight[p] * e[12 + c] + kSign[p] * e[4 * kRow[p] + c];
        const float distance = a[0] * centre.x + a[1] * centre.y + a[2] * centre.z + a[3];
        const float reach = std::fabs(a[0]) * half.x + std::fabs(a[1]) * half.y + std::fabs(a[2]) * half.z;
        if (distance + reach < 0) return kVisibilityOutside;
        // The negated comparison also clears the flag for a NaN distance, so such a box cannot
        // count as inside.
        if (!(distance - reach >= 0)) inside = false;
    }
    return inside ? kVisibilityInside : kVisibilityCrossing;
}

} // namespace

CTransformLibrary::CTransformLibrary() : m_pipeline(&GetTLPipeline()) {
    m_stacks.reserve(kStackCount);
    for (size_t i = 0; i < kStackCount; ++i) m_stacks.emplace_back(kStackCapacity);
}

bool CTransformLibrary::PushMatrix(const CMatrix4& matrix, size_t stack) {
    if (stack >= kStackCount) {
        DebugPrint("CTransformLibrary::PushMatrix: no matrix stack %zu.\n", stack);
        return false;
    }
    if (!m_stacks[stack].Push(matrix)) {
        DebugPrint("CTransformLibrary::PushMatrix: matrix stack %zu is full (%zu matrices).\n", stack,
                   kStackCapacity);
        return false;
    }
    return true;
}

void CTransformLibrary::PopMatrix(size_t stack) {
    if (stack < kStackCount) m_stacks[stack].Pop();
}

const CMatrix4* CTransformLibrary::GetTop(size_t stack) const {
    if (stack >= kStackCount || m_stacks[stack].GetDepth() == 0) return nullptr;
    return &m_stacks[stack].Top();
}

size_t CTransformLibrary::GetDepth(size_t stack) const {
    return stack < kStackCount ? m_stacks[stack].GetDepth() : 0;
}

void CTransformLibrary::ClearStacks() {
    for (CMatrixStack& stack : m_stacks) stack.Clear();
}

void CTransformLibrary::MakeProjection(CMatrix4& out, float fieldOfView, float aspect, float nearPlane,
                                       float farPlane) {
    // The matrix is scaled by s, which spares dividing c by it, and the perspective divide removes
    // the scale: x / w = c · x / (s · z). At a 90° field s = c, so a point with x = z lands on the
    // edge x / w = 1.
    const float s = std::sin(fieldOfView * 0.5f);
    const float c = std::cos(fieldOfView * 0.5f);
    out.m.fill(0);
    out.At(0, 0) = c;
    out.At(1, 1) = c * aspect;
    out.At(2, 2) = s * farPlane / (farPlane - nearPlane);
    out.At(2, 3) = -nearPlane * out.At(2, 2);
    out.At(3, 2) = s;
}

void CTransformLibrary::MakeViewMatrix(CMatrix4& out, const CPositionedObject& object) {
    const CQuaternion& q = object.m_localOrientation;
    const CVector& p = object.m_localPosition;
    // These sums give a pure rotation only for a unit quaternion; another length would scale the
    // rows by its square.
    const float ww = q.w * q.w, xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const CVector axes[3] = {
        {ww + xx - yy - zz, 2 * (q.x * q.y + q.w * q.z), 2 * (q.x * q.z - q.w * q.y)},
        {2 * (q.x * q.y - q.w * q.z), ww - xx + yy - zz, 2 * (q.w * q.x + q.y * q.z)},
        {2 * (q.x * q.z + q.w * q.y), 2 * (q.y * q.z - q.w * q.x), ww - xx - yy + zz},
    };
    out = CMatrix4::Identity();
    for (int r = 0; r < 3; ++r) {
        out.At(r, 0) = axes[r].x;
        out.At(r, 1) = axes[r].y;
        out.At(r, 2) = axes[r].z;
        // Makes the object's own position come out as 0: with no rotation and a position of (0, 0,
        // 5), column 3 is (0, 0, −5).
        out.At(r, 3) = -axes[r].Dot(p);
    }
}

void CTransformLibrary::MakeFlipY(CMatrix4& out) {
    out = CMatrix4::Identity();
    out.At(1, 1) = -1;
}

void CTransformLibrary::MakeViewportMatrix(CMatrix4& out, const platform::SRect& rectangle) {
    // The shift drops an odd pixel: a width of 641 gives 320, so x / w from −1 to 1 covers 0 to
    // 640.
    const float halfWidth = static_cast<float>((rectangle.right - rectangle.left) >> 1);
    const float halfHeight = static_cast<float>((rectangle.bottom - rectangle.top) >> 1);
    out.m.fill(0);
    out.At(0, 0) = halfWidth;
    out.At(0, 3) = halfWidth;
    out.At(1, 1) = -halfHeight;
    out.At(1, 3) = halfHeight;
    out.At(2, 2) = 1;
    out.At(3, 3) = 1;
}

void CTransformLibrary::MakeShadowProjection(CMatrix4& out, const CVector& direction) {
    CQuaternion heading;
    const float horizontal = std::sqrt(direction.x * direction.x + direction.y * direction.y);
    if (horizontal > 0) {
        // Rounding can push the quotient just past 1, where acos answers NaN; hence the clamp.
        // acos yields only 0 to π, so the sign of y picks the side to turn to.
        const float angle = std::acos(std::clamp(direction.x / horizontal, -1.0f, 1.0f));
        const CVector axis = direction.y / horizontal > 0 ? CVector{0, 0, -1} : CVector{0, 0, 1};
        heading.SetAxisAngle(axis, angle);
    }
    const CVector turned = Rotate(heading, direction);
    out = CMatrix4::Identity();
    out.At(2, 2) = 0;
    // A horizontal direction never reaches the plane; leave the plain flattening.
    if (turned.z != 0) {
        // Slides each point along the direction until z is 0. A direction (0, 1, −1) turns to (1,
        // 0, −1), so this element is 1 and a point at height 2 lands 2 further along x.
        out.At(0, 2) = -turned.x / turned.z;
        out.At(1, 2) = -turned.y / turned.z;
    }
}

int CTransformLibrary::ClassifyBox(const CBoundingRecord& box) const {
    const CMatrix4* clip = GetTop(kStackClip);
    if (!clip) return kVisibilityCrossing;
    if (box.flags & CBoundingRecord::kSphere) {
        const float radius = std::fabs(box.radius);
        const int visibility = ClassifyExtent(*clip, box.centre, {radius, radius, radius});
        if (visibility != kVisibilityCrossing) return visibility;
    }
    if (box.flags & CBoundingRecord::kBox) {
        // The box bounds are offsets from the record's centre: centre x 10 with bounds −1 and 3
        // gives middle 11 and half 2.
        const CVector middle = box.centre + (box.boxMinimum + box.boxMaximum) * 0.5f;
        const CVector size = box.boxMaximum - box.boxMinimum;
        const CVector half{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
        const int visibility = ClassifyExtent(*clip, middle, half);
        if (visibility != kVisibilityCrossing) return visibility;
    }
    return kVisibilityCrossing;
}

int CTransformLibrary::TransformMeshBlocks(std::span<const SPositionBlock> source,
                                           std::span<STLPosition> output, std::span<uint8_t> codes,
                                           size_t blockCount, const CBoundingRecord* box) const {
    const int visibility = box ? ClassifyBox(*box) : kVisibilityCrossing;
    if (visibility == kVisibilityOutside) return kVisibilityOutside;
    if (visibility == kVisibilityInside) {
        const CMatrix4* screen = GetTop(kStackScreen);
        if (!screen) return kVisibilityOutside;
        // Nothing is written to codes here, nor for an outside box; it holds this object's values
        // only after the clip-code transform.
        m_pipeline->TransformBlocks(*screen, source, output, blockCount);
        return kVisibilityInside;
    }
    const CMatrix4* clip = GetTop(kStackClip);
    if (!clip) return kVisibilityOutside;
    return m_pipeline->TransformClipBlocks(*clip, source, output, codes, blockCount);
}

int CTransformLibrary::TransformTerrainPoints(std::span<const STLPosition> source,
                                              std::span<STLPosition> output, std::span<uint8_t> codes,
                                              size_t count, const CBoundingRecord* box) const {
    const int visibility = box ? ClassifyBox(*box) : kVisibilityCrossing;
    if (visibility == kVisibilityOutside) return kVisibilityOutside;
    // Both remaining paths use the clip matrix, so unlike the mesh blocks an inside box needs no
    // screen stack.
    const CMatrix4* clip = GetTop(kStackClip);
    if (!clip) return kVisibilityOutside;
    if (visibility == kVisibilityInside) {
        m_pipeline->Transform16(*clip, source, output, count);
        return kVisibilityInside;
    }
    return m_pipeline->TransformClip16(*clip, source, output, codes, count);
}
