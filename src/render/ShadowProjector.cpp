/*
 * Maps triangles into the u, v space of a parallelogram seen along the light, cuts them to the
 * unit square and to the far side of a plane across the light, and appends the pieces to the
 * caller's arrays. Begin sets up the axes and borrows the arrays, AddTriangle clips and stores,
 * and Finish pads the last block and lets the arrays go, so the calls must come in that order.
 * Reserve is optional, as storing a vertex grows the arrays. ShareVertices works only on the
 * arrays passed to it and merges vertices that are identical bit for bit.
 */
#include "render/ShadowProjector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace {

// The component of the side vector across the light, scaled so that its dot product with
// the side vector itself is 1.
CVector ProjectionAxis(const CVector& side, const CVector& light) {
    // The light must have unit length. Without its part along the light, the axis gives all points
    // of one light ray the same coordinate. For side (4, 0, 0) and light (0, 0, -1) the axis is
    // (0.25, 0, 0), so a point halfway along the side measures 0.5.
    const CVector across = side - light * side.Dot(light);
    const float lengthSquared = across.LengthSquared();
    // A side parallel to the light leaves nothing across it; the zero vector avoids the division
    // by zero.
    return lengthSquared > 0.0f ? across * (1.0f / lengthSquared) : CVector{};
}

CVector Lane(const SPositionBlock& block, int lane) {
    return {block.x[lane], block.y[lane], block.z[lane]};
}

// Where the edge from a to b crosses distance zero, on all five floats.
CShadowProjector::CTexVertex Crossing(const CShadowProjector::CTexVertex& a, float da,
                                      const CShadowProjector::CTexVertex& b, float db) {
    CShadowProjector::CTexVertex out;
    // Callers pass ends on different sides, one distance at least 0 and the other below, so this
    // is not zero. With da = 1 and db = -3 the result is 0.75 a + 0.25 b.
    const float denominator = db - da;
    for (size_t i = 0; i < out.size(); ++i) out[i] = (db * a[i] - da * b[i]) / denominator;
    return out;
}

} // namespace

void CShadowProjector::Begin(CAlignedArray<SPositionBlock>* positions, CAlignedArray<STexCoord>* texCoords,
                             CAlignedArray<uint16_t>* indices, const SPositionBlock& corners,
                             const CVector& lightDirection, const CVector& centre, float size) {
    // The arrays are borrowed until Finish and must outlive the calls in between; their former
    // contents are dropped.
    m_positions = positions;
    m_texCoords = texCoords;
    m_indices = indices;
    m_positions->SetSize(0);
    m_texCoords->SetSize(0);
    m_indices->SetSize(0);

    m_lightDirection = lightDirection.Normalized();
    m_planeNormal = m_lightDirection;
    // The light scaled to one unit of z with its sign kept: (0.6, 0, -0.8) becomes (0.75, 0, -1).
    m_verticalStep = m_lightDirection * (1.0f / std::fabs(m_lightDirection.z));

    // Lane 3 is the origin, where u and v are 0; lane 2 is the corner with u = 1 and lane 0 the
    // one with v = 1. Lane 1 is not read.
    const CVector a = Lane(corners, 0);
    const CVector b = Lane(corners, 2);
    const CVector o = Lane(corners, 3);
    m_uAxis = ProjectionAxis(b - o, m_lightDirection);
    m_vAxis = ProjectionAxis(a - o, m_lightDirection);
    m_origin = o;
    m_centre = centre;
    // Cancels the origin's own product with the axis, which puts u = 0 at o.
    m_uOffset = -o.Dot(m_uAxis);
    m_vOffset = -o.Dot(m_vAxis);
    // The most u can change per unit of distance. SphereInside uses it to turn a radius into u: at
    // 0.25, a radius of 2 reaches 0.5 to either side.
    m_uScale = m_uAxis.Length();
    m_vScale = m_vAxis.Length();
    // The front plane lies a third of the size past the centre along the light.
    m_planeOffset = -(centre + m_lightDirection * (size * 0.33f)).Dot(m_planeNormal);
    m_vertexCount = 0;
    m_indexCount = 0;
}

// Rejects a sphere only when it lies wholly beyond one edge of the unit square. One near a corner
// can pass without touching the square, and the front plane is not tested, so true means that
// clipping is still needed.
bool CShadowProjector::SphereInside(const CVector& centre, float radius) const {
    const float v = GetV(centre);
    const float rv = radius * m_vScale;
    if (v - rv > 1.0f || v + rv < 0.0f) return false;
    const float u = GetU(centre);
    const float ru = radius * m_uScale;
    return !(u - ru > 1.0f || u + ru < 0.0f);
}

void CShadowProjector::Reserve(size_t n) {
    // Room for n unclipped triangles; a clipped one can need more. Positions are counted in blocks
    // of four, so 10 vertices take (10 + 3) / 4 = 3 blocks. The vertex and index counts do not
    // change.
    const size_t vertices = m_vertexCount + 3 * n;
    m_positions->SetSize((vertices + 3) / 4);
    m_texCoords->SetSize(vertices);
    m_indices->SetSize(m_indexCount + 3 * n);
}

void CShadowProjector::AddTriangle(const CVector& p0, const CVector& p1, const CVector& p2) {
    CTexTriangle triangle;
    const CVector* points[3] = {&p0, &p1, &p2};
    for (size_t i = 0; i < 3; ++i) {
        const CVector& p = *points[i];
        // u and v are linear in the position, so Crossing can interpolate them with it instead of
        // projecting each new corner again.
        triangle[i] = {p.x, p.y, p.z, GetU(p), GetV(p)};
    }
    ClipAndAdd(triangle);
}

void CShadowProjector::ClipAndAdd(const CTexTriangle& triangle) {
    ClipStage(triangle, 0);
}

// Stage 0 is the front plane, then u ≥ 0, v ≥ 0, 1 − u ≥ 0 and 1 − v ≥ 0.
float CShadowProjector::Distance(const CTexVertex& vertex, int stage) const {
    // A distance of 0 or more means keep. The values need no common unit, because Crossing uses
    // only the ratio of two distances from the same stage. At stage 0 the normal is the light
    // direction, so what lies farther along the light stays.
    switch (stage) {
    case 0:
        return m_planeNormal.x * vertex[0] + m_planeNormal.y * vertex[1] + m_planeNormal.z * vertex[2] +
               m_planeOffset;
    case 1:
        return vertex[3];
    case 2:
        return vertex[4];
    case 3:
        return 1.0f - vertex[3];
    default:
        return 1.0f - vertex[4];
    }
}

// The fragments of each stage live on the stack, so clipping allocates nothing.
void CShadowProjector::ClipStage(const CTexTriangle& triangle, int stage) {
    if (stage == kStageCount) {
        // Checked for the whole piece, so a full mesh drops complete triangles and never stores
        // part of one.
        if (m_vertexCount + 3 > kMaxVertices) return;
        for (const CTexVertex& v : triangle) {
            const uint16_t index = AddVertex(v[0], v[1], v[2], v[3], v[4]);
            if (m_indices->GetSize() <= m_indexCount) m_indices->SetSize(m_indexCount + 1);
            (*m_indices)[m_indexCount++] = index;
        }
        return;
    }
    // Worked out afresh for each fragment, since the corners made by the previous stage have no
    // distance to this plane yet.
    const std::array<float, 3> distances = {Distance(triangle[0], stage), Distance(triangle[1], stage),
                                            Distance(triangle[2], stage)};
    std::array<CTexTriangle, 2> fragments;
    const int count = ClipTriangle(triangle, distances, fragments);
    // A count of 0 ends this branch; two fragments go through the remaining stages independently.
    for (int i = 0; i < count; ++i) ClipStage(fragments[static_cast<size_t>(i)], stage + 1);
}

int CShadowProjector::ClipTriangle(const CTexTriangle& triangle, const std::array<float, 3>& distances,
                                   std::array<CTexTriangle, 2>& out) {
    const CTexVertex& v0 = triangle[0];
    const CTexVertex& v1 = triangle[1];
    const CTexVertex& v2 = triangle[2];
    const float d0 = distances[0];
    const float d1 = distances[1];
    const float d2 = distances[2];
    // Bit i is set when corner i is inside, and a corner exactly on the plane counts as inside.
    // Distances 2, -1 and 3 give 1 | 4 = 5: only v1 is cut off. Each case below lists its corners
    // in the order of the original triangle, so the winding is kept.
    const int inside = (d0 >= 0.0f ? 1 : 0) | (d1 >= 0.0f ? 2 : 0) | (d2 >= 0.0f ? 4 : 0);
    switch (inside) {
    case 0:
        return 0;
    case 7:
        out[0] = triangle;
        return 1;
    case 1:
        out[0] = {v0, Crossing(v0, d0, v1, d1), Crossing(v0, d0, v2, d2)};
        return 1;
    case 2:
        out[0] = {Crossing(v0, d0, v1, d1), v1, Crossing(v1, d1, v2, d2)};
        return 1;
    case 4:
        out[0] = {Crossing(v0, d0, v2, d2), Crossing(v1, d1, v2, d2), v2};
        return 1;
    // Two corners inside leave a quad, split into two triangles. The crossing on the diagonal is
    // computed once and used in both, so the halves meet in identical bits and ShareVertices can
    // merge them.
    case 3: {
        const CTexVertex i02 = Crossing(v0, d0, v2, d2);
        out[0] = {v0, v1, i02};
        out[1] = {v1, Crossing(v1, d1, v2, d2), i02};
        return 2;
    }
    case 5: {
        const CTexVertex i12 = Crossing(v1, d1, v2, d2);
        out[0] = {v0, i12, v2};
        out[1] = {v0, Crossing(v0, d0, v1, d1), i12};
        return 2;
    }
    // Only 6 is left: v1 and v2 inside, v0 cut off.
    default: {
        const CTexVertex i02 = Crossing(v0, d0, v2, d2);
        out[0] = {i02, v1, v2};
        out[1] = {v1, i02, Crossing(v0, d0, v1, d1)};
        return 2;
    }
    }
}

uint16_t CShadowProjector::AddVertex(float x, float y, float z, float u, float v) {
    // Four vertices share a block, one per lane: vertex 6 goes to block 1, lane 2. Only lane 0 may
    // reset the block, as the other lanes would wipe vertices already stored.
    const size_t block = m_vertexCount / 4;
    const size_t lane = m_vertexCount % 4;
    if (m_positions->GetSize() <= block) m_positions->SetSize(block + 1);
    // Storage grown or reserved is uninitialised; a new block starts with w = 1.
    if (lane == 0) (*m_positions)[block] = SPositionBlock{};
    SPositionBlock& target = (*m_positions)[block];
    target.x[lane] = x;
    target.y[lane] = y;
    target.z[lane] = z;
    if (m_texCoords->GetSize() <= m_vertexCount) m_texCoords->SetSize(m_vertexCount + 1);
    (*m_texCoords)[m_vertexCount] = {u, v};
    return static_cast<uint16_t>(m_vertexCount++);
}

void CShadowProjector::Finish() {
    const size_t blocks = (m_vertexCount + 3) / 4;
    m_positions->SetSize(blocks);
    m_indices->SetSize(m_indexCount);
    // The free lanes of the last block repeat vertex 0, so code that reads whole blocks meets only
    // real points; with 6 vertices these are lanes 2 and 3. An empty mesh skips this, having no
    // last block.
    if (m_vertexCount % 4 != 0) {
        const SPositionBlock& first = (*m_positions)[0];
        SPositionBlock& last = (*m_positions)[blocks - 1];
        for (size_t lane = m_vertexCount % 4; lane < 4; ++lane) {
            last.x[lane] = first.x[0];
            last.y[lane] = first.y[0];
            last.z[lane] = first.z[0];
        }
    }
    // From here on, adding a triangle needs a new Begin.
    m_positions = nullptr;
    m_texCoords = nullptr;
    m_indices = nullptr;
}

void CShadowProjector::ShareVertices(CAlignedArray<SPositionBlock>& positions,
                                     CAlignedArray<STexCoord>& texCoords, CAlignedArray<uint16_t>& indices) {
    const size_t count = std::min(texCoords.GetSize(), 4 * positions.GetSize());
    if (count < 2) return;
    using CKey = std::array<uint32_t, 5>;
    const auto key = [&](size_t i) {
        const SPositionBlock& block = positions[i / 4];
        const size_t lane = i % 4;
        // Comparing bit patterns gives the sort a strict order even with NaN, but keeps 0 and -0
        // apart, as well as vertices that differ only by rounding.
        return CKey{std::bit_cast<uint32_t>(block.x[lane]), std::bit_cast<uint32_t>(block.y[lane]),
                    std::bit_cast<uint32_t>(block.z[lane]), std::bit_cast<uint32_t>(texCoords[i].u),
                    std::bit_cast<uint32_t>(texCoords[i].v)};
    };
    // Sorted by value then index, each run's first index stands for the run.
    static std::vector<std::pair<CKey, uint32_t>> sorted;
    static std::vector<uint32_t> first, remap;
    // The static vectors keep their storage between calls, so two calls must not overlap.
    sorted.clear();
    for (size_t i = 0; i < count; ++i) sorted.emplace_back(key(i), static_cast<uint32_t>(i));
    std::sort(sorted.begin(), sorted.end());
    first.assign(count, 0);
    // Ties sort by index, so a run starts with its lowest index and passes it on. Vertices A B A C
    // B sort as 0 2 1 4 3, giving first = 0 1 0 3 1, then remap = 0 1 0 2 1 with three kept.
    for (size_t k = 0; k < count; ++k)
        first[sorted[k].second] =
            k > 0 && sorted[k].first == sorted[k - 1].first ? first[sorted[k - 1].second] : sorted[k].second;
    remap.assign(count, 0);
    uint32_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (first[i] != i) {
            // first[i] is below i, so its remap entry is already final.
            remap[i] = remap[first[i]];
            continue;
        }
        // Kept vertices move down only, so nothing unread is overwritten.
        const SPositionBlock& from = positions[i / 4];
        SPositionBlock& to = positions[kept / 4];
        to.x[kept % 4] = from.x[i % 4];
        to.y[kept % 4] = from.y[i % 4];
        to.z[kept % 4] = from.z[i % 4];
        texCoords[kept] = texCoords[i];
        remap[i] = kept++;
    }
    // Only the numbers change: the triangles keep their count and order, and an index of count or
    // more is left alone.
    for (size_t k = 0; k < indices.GetSize(); ++k)
        if (indices[k] < count) indices[k] = static_cast<uint16_t>(remap[indices[k]]);
    // At least one vertex is kept, as count is 2 or more, so a last block exists.
    const size_t blocks = (kept + 3) / 4;
    positions.SetSize(blocks);
    texCoords.SetSize(kept);
    // The last block's unused lanes repeat vertex 0, as a finished mesh has them.
    SPositionBlock& last = positions[blocks - 1];
    // The test of kept % 4 matters when the last block is full: the loop would otherwise start at
    // lane 0 and overwrite four kept vertices.
    for (size_t lane = kept % 4; kept % 4 != 0 && lane < 4; ++lane) {
        last.x[lane] = positions[0].x[0];
        last.y[lane] = positions[0].y[0];
        last.z[lane] = positions[0].z[0];
    }
}
