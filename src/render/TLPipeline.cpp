/*
 * Turns vertex arrays into lit, clipped and fogged screen vertices on the CPU. Setters store the
 * viewport halves, light, ambient, projection and fog range that later calls read, so they have to
 * run first. Clip-space transforms give a code per point and fold the codes into one visibility
 * answer. When points cross the volume, ClipPolygons cuts the triangles while the vertices still
 * hold clip space, and Project then divides by w and stores fog in the specular alpha. Screen
 * transforms divide at once and leave fog to PostProcess, while lighting and bounds work directly
 * on position blocks.
 */
#include "render/TLPipeline.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Largest polygon a triangle can become: each of the six planes adds at most one corner.
constexpr size_t kMaxClipCorners = 9;
// A count, not an index: with 65536 vertices the last index is 65535, so the casts to uint16_t in
// ClipPolygons lose nothing.
constexpr size_t kMaxVertexIndex = 0x10000;

CMatrix4 Transposed(const CMatrix4& matrix) {
    CMatrix4 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.At(r, c) = matrix.At(c, r);
    }
    return out;
}

// Elements are stored row by row, so e[3], e[7] and e[11] hold the translation. The coordinates
// come by value, which lets callers overwrite the source point with the result.
STLPosition Apply(const CMatrix4& m, float x, float y, float z, float w) {
    const auto& e = m.m;
    return {e[0] * x + e[1] * y + e[2] * z + e[3] * w, e[4] * x + e[5] * y + e[6] * z + e[7] * w,
            e[8] * x + e[9] * y + e[10] * z + e[11] * w, e[12] * x + e[13] * y + e[14] * z + e[15] * w};
}

// A w of 0 gives 0 instead of infinity: ToScreen then puts a finite point at the screen centre,
// and PostProcess recognises the 0 as a point at infinity.
float Reciprocal(float w) {
    return w != 0 ? 1.0f / w : 0.0f;
}

// Running AND and OR of clip codes.
struct SCodeSummary {
    // Starts with all bits set so that the first AND yields the first code. With no points added
    // it stays set, so an empty batch answers kVisibilityOutside.
    uint8_t all = kClipAll;
    uint8_t any = 0;

    void Add(uint8_t code) {
        all &= code;
        any |= code;
    }
    // Codes 0x01 and 0x03 share bit 0x01, so everything lies left of the volume: outside. Codes
    // 0x01 and 0x02 share nothing and answer crossing, although neither point is inside, because
    // the edge between them may pass through.
    int Visibility() const {
        if (all) return kVisibilityOutside;
        return any ? kVisibilityCrossing : kVisibilityInside;
    }
};

size_t Fit(size_t count, size_t available) {
    return std::min(count, available);
}

uint8_t Channel(uint32_t colour, int shift) {
    return static_cast<uint8_t>(colour >> shift);
}

// a + t·(b − a) per byte of two ARGB colours, the difference rounded half to even.
uint32_t LerpColour(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = Channel(a, shift);
        const int cb = Channel(b, shift);
        // From 10 to 13 at t = 0.5 the difference 1.5 rounds to 2, giving 12; from 10 to 11 the
        // 0.5 rounds to 0, giving 10.
        const long value = ca + std::lrint(t * static_cast<float>(cb - ca));
        // For t within 0..1 the value already lies between the two channels; the clamp keeps a t
        // beyond that range from spilling into the neighbouring channels.
        out |= static_cast<uint32_t>(std::clamp(value, 0L, 255L)) << shift;
    }
    return out;
}

// Signed distance of a clip-space vertex (w in the rhw field) to plane `bit`:
// non-negative inside, matching ComputeClipCode.
float PlaneDistance(const STLVertex& v, uint8_t bit) {
    switch (bit) {
    case kClipLeft:
        return v.rhw + v.x;
    case kClipRight:
        return v.rhw - v.x;
    case kClipBottom:
        return v.rhw + v.y;
    case kClipTop:
        return v.rhw - v.y;
    case kClipNear:
        return v.z;
    default:
        return v.rhw - v.z;
    }
}

// A corner of the polygon being clipped: the vertex and its index among the caller's
// vertices, or -1 for a vertex the clip made.
struct SClipCorner {
    STLVertex vertex;
    int32_t source = -1;
};

using CClipPolygon = std::array<SClipCorner, kMaxClipCorners + 1>;

// One Sutherland–Hodgman pass; answers the new corner count.
size_t ClipAgainstPlane(const CClipPolygon& in, size_t count, CClipPolygon& out, uint8_t bit) {
    // `in` and `out` must be different arrays, since corners are still being read while results
    // are written.
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const SClipCorner& a = in[i];
        // The modulo closes the polygon: the last corner is paired with the first.
        const SClipCorner& b = in[(i + 1) % count];
        const float da = PlaneDistance(a.vertex, bit);
        const float db = PlaneDistance(b.vertex, bit);
        const bool aInside = da >= 0;
        const bool bInside = db >= 0;
        // The kept corner goes out before the crossing point of its edge, which preserves the
        // winding. It also keeps its source index, so an uncut vertex is reused and not appended
        // again.
        if (aInside && written < out.size()) out[written++] = a;
        if (aInside != bInside && written < out.size()) {
            // The distances lie on different sides, so finite values cannot make the divisor 0.
            // With da = 3 and db = −1, t is 0.75. A corner exactly on the plane counts as inside;
            // its edge to an outside corner gives t = 0 and a second corner at the same place.
            const float t = std::clamp(da / (da - db), 0.0f, 1.0f);
            out[written++] = {LerpVertex(a.vertex, b.vertex, t), -1};
        }
    }
    return written;
}

// Both vectors must have unit length for the dot product to be the cosine. Surfaces turned away
// get 0 and do not subtract light.
float Lambert(const CVector& normal, const CVector& towardLight) {
    return std::max(0.0f, normal.Dot(towardLight));
}

// Channels come in as red, green, blue and land at bits 16, 8 and 0: {1, 0.5, 0} gives 255, 128
// and 0, packed as 0xFFFF8000.
uint32_t PackOpaque(const float channels[3]) {
    uint32_t colour = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        // The comparison fails for NaN too, so a NaN channel becomes 0 before lrint sees it.
        const float channel = channels[c] > 0 ? std::min(channels[c], 1.0f) : 0.0f;
        const long value = std::lrint(channel * 255.0f);
        colour |= static_cast<uint32_t>(value) << (16 - 8 * c);
    }
    return colour;
}

CVector BlockLane(const SPositionBlock& block, size_t lane) {
    return {block.x[lane], block.y[lane], block.z[lane]};
}

} // namespace

STLVertex LerpVertex(const STLVertex& a, const STLVertex& b, float t) {
    STLVertex out;
    out.x = a.x + t * (b.x - a.x);
    out.y = a.y + t * (b.y - a.y);
    out.z = a.z + t * (b.z - a.z);
    // During clipping this field holds w, which varies linearly along an edge in clip space
    // together with the texture coordinates. Cutting before the division is what keeps the texture
    // at the new vertex correct in perspective.
    out.rhw = a.rhw + t * (b.rhw - a.rhw);
    out.diffuse = LerpColour(a.diffuse, b.diffuse, t);
    out.specular = LerpColour(a.specular, b.specular, t);
    out.u = a.u + t * (b.u - a.u);
    out.v = a.v + t * (b.v - a.v);
    return out;
}

void CTLPipeline::SetViewportSize(float width, float height) {
    m_viewportWidth = width;
    m_viewportHeight = height;
    // A width of 641 gives a half of 320, so ToScreen maps the volume to 0..640, and ScreenCode
    // tests against the same doubled half.
    m_halfWidth = std::floor(width * 0.5f);
    m_halfHeight = std::floor(height * 0.5f);
}

// The light is copied, so the caller's object need not outlive the call. Null only clears the
// flag; the old colour stays in m_light but VertexLighting multiplies it by 0.
void CTLPipeline::SetLight(const STLDirectionalLight* light) {
    m_hasLight = light != nullptr;
    if (!light) return;
    m_light = *light;
    m_light.direction = light->direction.Normalized();
}

void CTLPipeline::SetAmbient(float red, float green, float blue) {
    m_ambient[0] = red;
    m_ambient[1] = green;
    m_ambient[2] = blue;
}

void CTLPipeline::SetProjection(const CMatrix4& matrix, bool transposed) {
    m_projection = transposed ? Transposed(matrix) : matrix;
    // Clip w is view depth times this element, so its inverse recovers depth: 0.5 and w = 10 give
    // depth 20. An element of 0, as in a parallel projection, falls back to taking w itself as the
    // depth.
    const float wPerDepth = m_projection.At(3, 2);
    m_depthPerW = wPerDepth != 0 ? 1.0f / wPerDepth : 1.0f;
}

void CTLPipeline::SetFogRange(float start, float end) {
    m_fogStart = start;
    m_fogEnd = end;
    // The scale 0 doubles as the "no fog" mark that FogByte tests, and the condition also prevents
    // a division by zero.
    m_fogScale = end > start ? 1.0f / (end - start) : 0.0f;
}

// With fog from 100 to 300 the scale is 0.005: depth 150 gives 0.75 and byte 191, depth 300 or
// more gives 0, and depth 100 or less gives 255.
uint8_t CTLPipeline::FogByte(float viewDepth) const {
    if (m_fogScale == 0) return 0xFF;
    // Written so that a NaN depth counts as full fog.
    const float distance = (m_fogEnd - viewDepth) * m_fogScale;
    const float factor = distance > 0 ? std::min(distance, 1.0f) : 0.0f;
    // Adding and taking away 1.5 · 2^23 rounds to the nearest integer, ties to even, in
    // the FPU's mode as lrint does, without a library call per vertex.
    constexpr float kRounder = 12582912.0f;
    // Floats of this size are spaced 1 apart, so the addition drops the fraction. The sum must be
    // rounded to float before the subtraction; a compiler mode that reassociates floating-point
    // maths would cancel the constants and leave plain truncation.
    return static_cast<uint8_t>((factor * 255.0f + kRounder) - kRounder);
}

void CTLPipeline::ToScreen(float x, float y, float z, float w, STLPosition& out) const {
    const float rhw = Reciprocal(w);
    out = {m_halfWidth * x * rhw + m_halfWidth, m_halfHeight - m_halfHeight * y * rhw, z * rhw, rhw};
}

// Codes of a point in homogeneous screen space (after the viewport matrix): the screen
// spans 0..2·half in x and y. Without a viewport only the depth planes count.
uint8_t CTLPipeline::ScreenCode(const STLPosition& p) const {
    // Here y already grows downward, so a negative y is the top, opposite to ComputeClipCode. The
    // negated comparisons make NaN count as outside.
    uint8_t code = 0;
    if (m_halfWidth > 0) {
        if (p.x < 0) code |= kClipLeft;
        if (!(2 * m_halfWidth * p.w >= p.x)) code |= kClipRight;
    }
    if (m_halfHeight > 0) {
        if (p.y < 0) code |= kClipTop;
        if (!(2 * m_halfHeight * p.w >= p.y)) code |= kClipBottom;
    }
    if (p.z < 0) code |= kClipNear;
    if (!(p.w >= p.z)) code |= kClipFar;
    return code;
}

int CTLPipeline::TransformClip(const CMatrix4& matrix, std::span<const CVector> positions,
                               std::span<STLPosition> out, std::span<uint8_t> codes, size_t count) const {
    // The smallest span limits the count, so the loops below need no further checks.
    count = Fit(count, std::min({positions.size(), out.size(), codes.size()}));
    SCodeSummary summary;
    for (size_t i = 0; i < count; ++i) {
        const CVector& p = positions[i];
        out[i] = Apply(matrix, p.x, p.y, p.z, 1);
        codes[i] = ComputeClipCode(out[i].x, out[i].y, out[i].z, out[i].w);
        summary.Add(codes[i]);
    }
    const int visibility = summary.Visibility();
    // Projection waits until all codes are known, because ClipPolygons needs undivided coordinates
    // if any point crosses. The caller must look at the answer to know which space `out` holds.
    if (visibility == kVisibilityInside) {
        for (size_t i = 0; i < count; ++i) ToScreen(out[i].x, out[i].y, out[i].z, out[i].w, out[i]);
    }
    return visibility;
}

int CTLPipeline::TransformClipBlocks(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                                     std::span<STLPosition> out, std::span<uint8_t> codes,
                                     size_t blockCount) const {
    // Only whole blocks are handled: room for 10 positions takes two blocks, 8 positions.
    blockCount = Fit(blockCount, std::min({blocks.size(), out.size() / 4, codes.size() / 4}));
    const auto& e = matrix.m;
    SCodeSummary summary;
    for (size_t b = 0; b < blockCount; ++b) {
        const SPositionBlock& block = blocks[b];
        // Lane-wise over the block's rows, which the compiler keeps in vector registers.
        float p[4][4];
        for (size_t r = 0; r < 4; ++r) {
            for (size_t lane = 0; lane < 4; ++lane) {
                p[r][lane] = e[4 * r] * block.x[lane] + e[4 * r + 1] * block.y[lane] +
                             e[4 * r + 2] * block.z[lane] + e[4 * r + 3] * block.w[lane];
            }
        }
        // The rows hold one coordinate for four vertices; this turns them back into one position
        // per vertex.
        for (size_t lane = 0; lane < 4; ++lane) {
            out[4 * b + lane] = {p[0][lane], p[1][lane], p[2][lane], p[3][lane]};
            const uint8_t code = ComputeClipCode(p[0][lane], p[1][lane], p[2][lane], p[3][lane]);
            codes[4 * b + lane] = code;
            summary.Add(code);
        }
    }
    const int visibility = summary.Visibility();
    if (visibility == kVisibilityInside) {
        for (size_t i = 0; i < 4 * blockCount; ++i) ToScreen(out[i].x, out[i].y, out[i].z, out[i].w, out[i]);
    }
    return visibility;
}

int CTLPipeline::Transform(const CMatrix4& matrix, std::span<const CVector> positions,
                           std::span<STLPosition> out, size_t count) const {
    count = Fit(count, std::min(positions.size(), out.size()));
    SCodeSummary summary;
    for (size_t i = 0; i < count; ++i) {
        const CVector& p = positions[i];
        const STLPosition h = Apply(matrix, p.x, p.y, p.z, 1);
        // The code must come from the undivided point, as division hides the sign of w: x = −10
        // with w = −2 would become 5 and look on screen, while here it is coded as left.
        summary.Add(ScreenCode(h));
        const float rhw = Reciprocal(h.w);
        out[i] = {h.x * rhw, h.y * rhw, h.z * rhw, rhw};
    }
    // Mixed points also answer kVisibilityInside, so this result does not promise that nothing
    // needs clipping.
    return summary.all ? kVisibilityOutside : kVisibilityInside;
}

int CTLPipeline::TransformBlocks(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                                 std::span<STLPosition> out, size_t blockCount) const {
    blockCount = Fit(blockCount, std::min(blocks.size(), out.size() / 4));
    SCodeSummary summary;
    for (size_t b = 0; b < blockCount; ++b) {
        const SPositionBlock& block = blocks[b];
        for (size_t lane = 0; lane < 4; ++lane) {
            const STLPosition h = Apply(matrix, block.x[lane], block.y[lane], block.z[lane], block.w[lane]);
            summary.Add(ScreenCode(h));
            const float rhw = Reciprocal(h.w);
            out[4 * b + lane] = {h.x * rhw, h.y * rhw, h.z * rhw, rhw};
        }
    }
    return summary.all ? kVisibilityOutside : kVisibilityInside;
}

void CTLPipeline::Transform16(const CMatrix4& matrix, std::span<const STLPosition> points,
                              std::span<STLPosition> out, size_t count) const {
    // A point is read completely before its slot is written, so `out` may be the very same array
    // as `points`, though not a shifted overlap of it.
    count = Fit(count, std::min(points.size(), out.size()));
    for (size_t i = 0; i < count; ++i)
        out[i] = Apply(matrix, points[i].x, points[i].y, points[i].z, points[i].w);
}

int CTLPipeline::TransformClip16(const CMatrix4& matrix, std::span<const STLPosition> points,
                                 std::span<STLPosition> out, std::span<uint8_t> codes, size_t count) const {
    count = Fit(count, std::min({points.size(), out.size(), codes.size()}));
    SCodeSummary summary;
    for (size_t i = 0; i < count; ++i) {
        out[i] = Apply(matrix, points[i].x, points[i].y, points[i].z, points[i].w);
        codes[i] = ComputeClipCode(out[i].x, out[i].y, out[i].z, out[i].w);
        summary.Add(codes[i]);
    }
    return summary.Visibility();
}

int CTLPipeline::TransformPoints(const CMatrix4& matrix, bool transposed,
                                 std::span<const SPositionBlock> blocks, std::span<STLPosition> out,
                                 std::span<uint8_t> codes, size_t blockCount) const {
    const CMatrix4 m = transposed ? Transposed(matrix) : matrix;
    blockCount = Fit(blockCount, std::min({blocks.size(), out.size() / 4, codes.size() / 4}));
    SCodeSummary summary;
    for (size_t b = 0; b < blockCount; ++b) {
        const SPositionBlock& block = blocks[b];
        for (size_t lane = 0; lane < 4; ++lane) {
            STLPosition& p = out[4 * b + lane];
            p = Apply(m, block.x[lane], block.y[lane], block.z[lane], block.w[lane]);
            codes[4 * b + lane] = ComputeClipCode(p.x, p.y, p.z, p.w);
            summary.Add(codes[4 * b + lane]);
        }
    }
    return summary.Visibility();
}

int CTLPipeline::TransformSprites(const CMatrix4& matrix, bool transposed,
                                  std::span<const SSpriteCentre> sprites, std::span<STLVertex> out,
                                  std::span<uint8_t> codes, size_t count) const {
    const CMatrix4 m = transposed ? Transposed(matrix) : matrix;
    count = Fit(count, std::min({sprites.size(), out.size() / 4, codes.size() / 4}));
    // Corner offsets in clip units, in the order left-top, right-top, right-bottom,
    // left-bottom; clip y grows toward the top of the screen.
    static constexpr float kCornerX[4] = {-1, 1, 1, -1};
    static constexpr float kCornerY[4] = {1, 1, -1, -1};
    // The offsets are added after the transform, which keeps the square facing the camera. They
    // use the stored projection, so SetProjection must match the matrix passed in. With size 2,
    // scale 1.5 and centre x = 10, the corners lie at x = 7 and 13.
    const float scaleX = m_projection.At(0, 0);
    const float scaleY = m_projection.At(1, 1);
    SCodeSummary summary;
    for (size_t s = 0; s < count; ++s) {
        const SSpriteCentre& sprite = sprites[s];
        const STLPosition c = Apply(m, sprite.x, sprite.y, sprite.z, 1);
        // Such a centre cannot be divided by w sensibly. Written with negations so that a NaN
        // depth or w is treated as behind as well.
        const bool behind = !(c.z >= 0) || !(c.w > 0);
        for (size_t k = 0; k < 4; ++k) {
            STLVertex& v = out[4 * s + k];
            uint8_t& code = codes[4 * s + k];
            if (behind) {
                v.x = v.y = 0;
                v.z = -1;
                v.rhw = 0;
                // The same near code on all four corners makes a batch made up entirely of such
                // sprites answer kVisibilityOutside.
                code = kClipNear;
            } else {
                const float x = c.x + kCornerX[k] * sprite.size * scaleX;
                const float y = c.y + kCornerY[k] * sprite.size * scaleY;
                // The code is taken in clip space, but the corner is projected whatever the code
                // says. Unlike crossing output of TransformClip, these vertices therefore cannot
                // go through ClipPolygons or Project.
                code = ComputeClipCode(x, y, c.z, c.w);
                STLPosition screen;
                ToScreen(x, y, c.z, c.w, screen);
                v.x = screen.x;
                v.y = screen.y;
                v.z = screen.z;
                v.rhw = screen.w;
            }
            summary.Add(code);
        }
    }
    return summary.Visibility();
}

void CTLPipeline::Project(std::span<STLVertex> vertices, size_t count) const {
    count = Fit(count, vertices.size());
    for (size_t i = 0; i < count; ++i) {
        STLVertex& v = vertices[i];
        // Saved first, because the field is overwritten with 1 / w below while fog still needs w.
        // For the same reason a second Project over the same vertices would give wrong positions.
        const float w = v.rhw;
        STLPosition screen;
        ToScreen(v.x, v.y, v.z, w, screen);
        v.x = screen.x;
        v.y = screen.y;
        v.z = screen.z;
        v.rhw = screen.w;
        v.specular = (v.specular & 0x00FFFFFFu) | static_cast<uint32_t>(FogByte(w * m_depthPerW)) << 24;
    }
}

void CTLPipeline::PostProcess(std::span<STLVertex> vertices, size_t count) const {
    count = Fit(count, vertices.size());
    for (size_t i = 0; i < count; ++i) {
        STLVertex& v = vertices[i];
        // rhw 0 stands for a point at infinity: fully fogged when fog is on.
        const float depth = v.rhw != 0 ? m_depthPerW / v.rhw : HUGE_VALF;
        // An infinite depth makes the fog distance negative and the byte 0; without a fog range
        // FogByte returns 0xFF before looking at the depth.
        v.specular = (v.specular & 0x00FFFFFFu) | static_cast<uint32_t>(FogByte(depth)) << 24;
    }
}

uint32_t CTLPipeline::ClipPolygons(std::span<STLVertex> vertices, std::span<uint8_t> codes,
                                   std::span<const uint16_t> inIndices, std::span<uint16_t> outIndices,
                                   size_t& vertexCount, size_t& indexCount) const {
    const size_t capacity = std::min({vertices.size(), codes.size(), kMaxVertexIndex});
    vertexCount = std::min(vertexCount, capacity);
    // Fixed before anything is appended, so an input index cannot reach a vertex made by the clip.
    const size_t incoming = vertexCount;
    // A trailing incomplete triangle is ignored: 8 indices give 2 triangles.
    const size_t triangles = Fit(indexCount, inIndices.size()) / 3;
    size_t written = 0;
    uint32_t dropped = 0;

    CClipPolygon polygon{};
    CClipPolygon scratch{};
    for (size_t t = 0; t < triangles; ++t) {
        const uint16_t* corner = &inIndices[3 * t];
        if (corner[0] >= incoming || corner[1] >= incoming || corner[2] >= incoming) {
            ++dropped;
            continue;
        }
        const uint8_t c0 = codes[corner[0]] & kClipAll;
        const uint8_t c1 = codes[corner[1]] & kClipAll;
        const uint8_t c2 = codes[corner[2]] & kClipAll;
        // Lying outside one plane is a normal result and is not counted as dropped.
        if (c0 & c1 & c2) continue;
        const uint8_t crossed = c0 | c1 | c2;
        if (!crossed) {
            if (written + 3 > outIndices.size()) {
                // The loop goes on after a triangle that does not fit, since a later one may need
                // fewer indices or none.
                ++dropped;
                continue;
            }
            std::copy_n(corner, 3, &outIndices[written]);
            written += 3;
            continue;
        }

        size_t corners = 3;
        for (size_t k = 0; k < 3; ++k) polygon[k] = {vertices[corner[k]], corner[k]};
        for (uint8_t bit = kClipLeft; bit <= kClipFar && corners >= 3; bit <<= 1) {
            // Planes that no corner is outside of can be skipped: cut vertices lie between
            // existing corners and so stay on the inner side.
            if (!(crossed & bit)) continue;
            corners = ClipAgainstPlane(polygon, corners, scratch, bit);
            // After the swap `polygon` holds the latest result, ready for the next plane or for
            // output.
            std::swap(polygon, scratch);
        }
        // Happens when the corners are outside different planes and the triangle still misses the
        // volume. Nothing is left to draw, so it is not counted as dropped.
        if (corners < 3) continue;

        // Room is checked before anything is written, so a dropped triangle leaves no stray
        // vertices or indices. One corner cut off by one plane leaves 4 corners: 2 new vertices
        // and 6 indices.
        size_t added = 0;
        for (size_t k = 0; k < corners; ++k) added += polygon[k].source < 0;
        if (vertexCount + added > capacity || written + 3 * (corners - 2) > outIndices.size()) {
            ++dropped;
            continue;
        }
        for (size_t k = 0; k < corners; ++k) {
            if (polygon[k].source >= 0) continue;
            vertices[vertexCount] = polygon[k].vertex;
            codes[vertexCount] = 0;
            // Only corners that survived all planes take up a slot. New vertices are not shared:
            // two triangles cut along a common edge append their own copies.
            polygon[k].source = static_cast<int32_t>(vertexCount++);
        }
        // The clipped polygon is convex, so a fan from corner 0 covers it with the winding kept:
        // five corners give (0,1,2), (0,2,3), (0,3,4).
        for (size_t k = 2; k < corners; ++k) {
            outIndices[written++] = static_cast<uint16_t>(polygon[0].source);
            outIndices[written++] = static_cast<uint16_t>(polygon[k - 1].source);
            outIndices[written++] = static_cast<uint16_t>(polygon[k].source);
        }
    }
    indexCount = written;
    return dropped;
}

void CTLPipeline::Bounds(CBoundingRecord& record, std::span<const SPositionBlock> blocks,
                         size_t blockCount) const {
    blockCount = Fit(blockCount, blocks.size());
    if (blockCount == 0) return;
    // Starting from a real position, not zero, keeps the origin out of the box unless a vertex
    // lies there.
    CVector low = BlockLane(blocks[0], 0);
    CVector high = low;
    for (size_t b = 0; b < blockCount; ++b) {
        // All four lanes count, so spare lanes in the last block must repeat a real position; left
        // at zero they would stretch the box to the origin.
        for (size_t lane = 0; lane < 4; ++lane) {
            const CVector p = BlockLane(blocks[b], lane);
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
    }
    const CVector centre = (low + high) * 0.5f;
    // A second pass is needed because the centre is known only after the first. Squared lengths
    // are compared, leaving a single square root at the end.
    float farthest = 0;
    for (size_t b = 0; b < blockCount; ++b) {
        for (size_t lane = 0; lane < 4; ++lane) {
            farthest = std::max(farthest, (BlockLane(blocks[b], lane) - centre).LengthSquared());
        }
    }
    record.flags |= CBoundingRecord::kSphere | CBoundingRecord::kBox;
    record.centre = centre;
    record.radius = std::sqrt(farthest);
    // The box is stored relative to the centre: x from 2 to 10 gives centre 6 and extents −4 and
    // 4.
    record.boxMinimum = low - centre;
    record.boxMaximum = high - centre;
}

void CTLPipeline::TransformBlockPoints(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                                       std::span<STLPoint2> out, size_t blockCount, float scale) const {
    blockCount = Fit(blockCount, std::min(blocks.size(), out.size() / 4));
    for (size_t b = 0; b < blockCount; ++b) {
        const SPositionBlock& block = blocks[b];
        for (size_t lane = 0; lane < 4; ++lane) {
            const STLPosition p = Apply(matrix, block.x[lane], block.y[lane], block.z[lane], block.w[lane]);
            out[4 * b + lane] = {p.x * scale, p.y * scale};
        }
    }
}

void CTLPipeline::VertexLighting(std::span<const SPositionBlock> positions,
                                 std::span<const SPositionBlock> normals, std::span<uint32_t> diffuse,
                                 std::span<const SLightingWord> words, std::span<const STLPointLight> lights,
                                 const STLLightingFactors& factors) const {
    const float lightColour[3] = {m_light.red, m_light.green, m_light.blue};
    for (const SLightingWord& word : words) {
        // The diffuse array has its own check because it is indexed by lane: normal 9 is block 2,
        // lane 1, and writes diffuse[9].
        if (word.position / 4u >= positions.size() || word.normal / 4u >= normals.size() ||
            word.normal >= diffuse.size()) {
            continue;
        }
        const CVector position = BlockLane(positions[word.position / 4u], word.position % 4u);
        const CVector normal = BlockLane(normals[word.normal / 4u], word.normal % 4u).Normalized();

        const float sun = m_hasLight ? Lambert(normal, m_light.direction) : 0.0f;
        float points[3] = {0, 0, 0};
        for (const STLPointLight& light : lights) {
            const CVector toLight = light.position - position;
            const float distanceSquared = toLight.LengthSquared();
            // A light exactly at its reach is left out, and the negated form also skips a NaN
            // distance.
            if (!(distanceSquared < light.reachSquared)) continue;
            // A falloff of 0.01 at squared distance 25 gives 0.75. The maximum keeps a falloff
            // steeper than the reach from turning into negative light.
            const float intensity = std::max(0.0f, 1 - distanceSquared * light.falloff);
            const float amount = intensity * Lambert(normal, toLight.Normalized());
            points[0] += amount * light.red;
            points[1] += amount * light.green;
            points[2] += amount * light.blue;
        }
        // Sums stay unclamped until PackOpaque, after the material factors, so light above 1 can
        // still be scaled back into range.
        float channels[3];
        for (int c = 0; c < 3; ++c) {
            channels[c] =
                (m_ambient[c] + sun * lightColour[c]) * factors.directional[c] + points[c] * factors.point[c];
        }
        // Words naming the same normal overwrite each other and do not add up; the last one wins.
        diffuse[word.normal] = PackOpaque(channels);
    }
}

CTLPipeline& GetTLPipeline() {
    // Built on the first call and kept until the program ends, so viewport, light, ambient,
    // projection and fog set by one caller stay in force for the next.
    static CTLPipeline pipeline;
    return pipeline;
}
