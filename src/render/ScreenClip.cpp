/*
 * Clips a screen triangle by passing a polygon of vertex indices through six planes, each pass
 * reading the corners the previous one left. The clip codes settle the triangles that lie wholly
 * inside or wholly beyond one plane before any arithmetic. New corners are appended to the vertex
 * array, and the final polygon is written back as a triangle fan.
 */
#include "render/ScreenClip.h"

#include <algorithm>
#include <array>

namespace {

// The working polygon: a clipped triangle has at most nine corners.
constexpr size_t kMaxCorners = 16;
// A pass can make two new vertices; six passes at most twelve.
constexpr size_t kMaxNewVertices = 12;
// Nine corners make a fan of seven triangles, 21 indices.
constexpr size_t kMaxFanIndices = 3 * (9 - 2);

// The six planes in clipping order: the coordinate a plane tests and whether a corner
// is inside it. The left, top and near planes are strict.
struct SPlane {
    int axis; // 0 x, 1 y, 2 z
    bool upper;
};
constexpr std::array<SPlane, 6> kPlanes{
    {{0, true}, {0, false}, {1, false}, {1, true}, {2, true}, {2, false}}};

float Coordinate(const STLVertex& v, int axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

} // namespace

int ClipScreenTriangle(std::span<STLVertex> vertices, std::span<const uint8_t> codes,
                       std::span<uint16_t> indices, size_t& vertexCount, size_t& indexCount, float width,
                       float height) {
    indexCount = 0;
    if (indices.size() < 3) return kScreenClipRejected;
    const size_t known = std::min(vertexCount, codes.size());
    for (size_t k = 0; k < 3; ++k)
        if (indices[k] >= known) return kScreenClipRejected;
    const uint8_t c0 = codes[indices[0]], c1 = codes[indices[1]], c2 = codes[indices[2]];
    // A bit common to all three codes puts every corner outside the same plane; no bit in any code
    // means nothing to cut.
    if ((c0 & c1 & c2) & 0x3F) return kScreenClipRejected;
    if (((c0 | c1 | c2) & 0x3F) == 0) {
        indexCount = 3;
        return kScreenClipInside;
    }
    // Room for the worst case is checked before the first write, so a rejection leaves vertices
    // and vertexCount untouched. The 65536 limit keeps each new index within uint16_t.
    if (vertices.size() < vertexCount + kMaxNewVertices || indices.size() < kMaxFanIndices ||
        vertexCount + kMaxNewVertices > 65536)
        return kScreenClipRejected;

    std::array<uint16_t, kMaxCorners> polygon{indices[0], indices[1], indices[2]};
    std::array<uint16_t, kMaxCorners> output{};
    size_t corners = 3;
    for (const SPlane& plane : kPlanes) {
        const float limit = plane.axis == 0 ? width : plane.axis == 1 ? height : 1.0f;
        const float bound = plane.upper ? limit : 0.0f;
        const auto inside = [&](const STLVertex& v) {
            const float c = Coordinate(v, plane.axis);
            return plane.upper ? c <= bound : c > bound;
        };
        size_t out = 0;
        // One edge writes at most two corners, hence the margin of 2.
        for (size_t i = 0; i < corners && out + 2 <= kMaxCorners; ++i) {
            const uint16_t from = polygon[i];
            const uint16_t to = polygon[(i + 1) % corners];
            const STLVertex& a = vertices[from];
            const STLVertex& b = vertices[to];
            const bool inA = inside(a);
            if (inA) output[out++] = from;
            if (inA == inside(b)) continue;
            const float ca = Coordinate(a, plane.axis);
            // The ends lie on different sides here. From x = -10 to x = 30 with bound 0, t is 10 /
            // 40 = 0.25.
            const float t = (bound - ca) / (Coordinate(b, plane.axis) - ca);
            if (t >= 0.0f && t <= 1.0f) {
                vertices[vertexCount] = LerpVertex(a, b, t);
                output[out++] = static_cast<uint16_t>(vertexCount++);
            } else {
                // Reached when t is NaN, as from a non-finite coordinate; the edge's end then
                // stands in for the crossing.
                output[out++] = to;
            }
        }
        polygon = output;
        corners = out;
    }
    // Four corners give 0 1 2 and 0 2 3. Fewer than three give no indices, though the answer is
    // still kScreenClipClipped.
    for (size_t k = 2; k < corners; ++k) {
        indices[indexCount++] = polygon[0];
        indices[indexCount++] = polygon[k - 1];
        indices[indexCount++] = polygon[k];
    }
    return kScreenClipClipped;
}
