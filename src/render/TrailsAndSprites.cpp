// Ribbons along point lists and depth-sorted sprite batches of the renderer.
#include "render/TrailsAndSprites.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "render/ScreenClip.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

using namespace platform;

namespace {

// Screen half-width of a ribbon per unit of width and rhw.
constexpr float kRibbonScale = 15.0f;
// Ribbon vertices beyond the pairs of the points.
constexpr size_t kRibbonSpare = 100;
// Indices are 16-bit, so they reach vertices 0 to 65535.
constexpr size_t kMaxIndexedVertices = 65536;
// Room one clipped sprite triangle may need.
constexpr size_t kClipVertexRoom = 12;
constexpr size_t kClipIndexRoom = 21;

} // namespace

// Merges interleaved sequences instead of neighbouring runs: a pass with distance len leaves every
// len-th record in order, and len halves until the pass with len 1 orders the whole span. The two
// buffers swap roles after each pass, so the number of passes decides which one holds the result.
std::span<SSpriteSortRecord> MergeSortSprites(std::span<SSpriteSortRecord> records,
                                              std::span<SSpriteSortRecord> scratch) {
    const size_t n = std::min(records.size(), scratch.size());
    if (n < 2) return records.first(n);
    // The largest power of two below n, so the first pass merges single records: n = 5 gives len
    // 4, then 2, then 1.
    size_t len = std::bit_floor(n - 1);
    std::span<SSpriteSortRecord> source = records.first(n);
    std::span<SSpriteSortRecord> target = scratch.first(n);
    for (;;) {
        // Possible only in the first pass, when some records have no partner len places on. With n
        // = 5 and len 4 only records 0 and 4 are merged; 1 to 3 must be copied or the target would
        // keep stale records there. The copy also covers record 4, which the merge then
        // overwrites.
        if (n < 2 * len)
            std::copy(source.begin() + static_cast<ptrdiff_t>(n - len), source.end(),
                      target.begin() + static_cast<ptrdiff_t>(n - len));
        const size_t stride = 2 * len;
        for (size_t i = 0; i < std::min(len, n - len); ++i) {
            // Merge the sequences from i and from i + len, both with the stride, into
            // i, i + len, i + 2·len, ...
            size_t a = i, b = i + len, out = i;
            while (a < n || b < n) {
                // The range tests come first so that a used-up sequence is not read. Equal keys
                // take from a, which does not keep the arrival order overall: four equal records
                // 0, 1, 2, 3 come out as 0, 2, 1, 3.
                const bool takeA = b >= n || (a < n && source[a].key >= source[b].key);
                target[out] = takeA ? source[a] : source[b];
                (takeA ? a : b) += stride;
                out += len;
            }
        }
        std::swap(source, target);
        // After the swap, source is the buffer just written.
        if (len == 1) return source;
        len /= 2;
    }
}

// Sorts by one byte per pass, lowest byte first. Each pass reverses the order of records with
// equal digits, so the passes alternate between ascending and descending to end up descending.
// Keys 1, 2, 257 become 257, 1, 2 after the first pass, 257, 2, 1 after the second, 1, 2, 257
// after the third and 257, 2, 1 after the last. The even number of reversals keeps equal keys in
// arrival order.
std::span<SSpriteSortRecord> RadixSortSprites(std::span<SSpriteSortRecord> records,
                                              std::span<SSpriteSortRecord> scratch) {
    const size_t n = std::min(records.size(), scratch.size());
    std::span<SSpriteSortRecord> source = records.first(n);
    std::span<SSpriteSortRecord> target = scratch.first(n);
    for (int pass = 0; pass < 4; ++pass) {
        const int shift = 8 * pass;
        const bool ascending = pass % 2 == 0;
        std::array<size_t, 256> counts{};
        for (const SSpriteSortRecord& record : source)
            ++counts[(static_cast<uint32_t>(record.key) >> shift) & 0xFF];
        // Turns the counts into the first target place of each digit, summed from digit 0 upwards
        // in ascending passes and from 255 downwards in descending ones.
        std::array<size_t, 256> start{};
        size_t position = 0;
        for (int k = 0; k < 256; ++k) {
            const size_t digit = static_cast<size_t>(ascending ? k : 255 - k);
            start[digit] = position;
            position += counts[digit];
        }
        // Each list holds its elements in reverse arrival order.
        for (size_t k = n; k-- > 0;) {
            const size_t digit = (static_cast<uint32_t>(source[k].key) >> shift) & 0xFF;
            // The source is read from its end while the places count upwards; this causes the
            // reversal that the next pass relies on.
            target[start[digit]++] = source[k];
        }
        std::swap(source, target);
    }
    // Four swaps bring source back to the caller's records, so the result lies there and not in
    // scratch.
    return source;
}

// Hands the current blend factors to the caller and switches to adding the source, weighted by its
// alpha, to the target. The caller must pass the same two values to RestoreBlend after drawing.
void CD3DVisualizator::RememberBlend(uint32_t& source, uint32_t& destination) {
    m_device->GetRenderState(kRsSrcBlend, source);
    m_device->GetRenderState(kRsDestBlend, destination);
    m_device->SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    m_device->SetRenderState(kRsDestBlend, kBlendOne);
}

void CD3DVisualizator::RestoreBlend(uint32_t source, uint32_t destination) {
    m_device->SetRenderState(kRsSrcBlend, source);
    m_device->SetRenderState(kRsDestBlend, destination);
}

// Appends two vertices on opposite sides of the point, at right angles to (dx, dy). Dividing by
// the length makes only the direction count: dx = 3, dy = 4, width 1 and rhw 0.5 give h = 1.5 and
// offsets of (6, -4.5) and (-6, 4.5), each 7.5 long, which is width * rhw * 15.
void CD3DVisualizator::AddRibbonPair(const STLVertex& point, float dx, float dy, float width, float u,
                                     float vNear, float vFar) {
    const float length = std::sqrt(dx * dx + dy * dy);
    // Two points on one screen spot give no direction: the pair closes to the point.
    const float h = length > 0 ? width * point.rhw * kRibbonScale / length : 0.0f;
    std::vector<STLVertex>& ribbon = m_scratch.ribbon;
    GrowTo(ribbon, m_ribbonCount + 2);
    STLVertex first = point;
    first.x += h * dy;
    first.y -= h * dx;
    first.u = u;
    first.v = vNear;
    STLVertex second = point;
    second.x -= h * dy;
    second.y += h * dx;
    second.u = u;
    second.v = vFar;
    ribbon[m_ribbonCount++] = first;
    ribbon[m_ribbonCount++] = second;
}

// Turns the points into screen vertices, widens each used point into a pair across the path and
// joins successive pairs with two triangles. The mode picks the transform: outside draws nothing,
// crossing computes clip codes and may leave gaps, and other values go straight to the screen. The
// answer is 1 even when nothing is drawn.
int CD3DVisualizator::DrawTrail(std::span<const STLPosition> points, float width, int mode, float length,
                                float vStart, float vSpan) {
    // A ribbon's vertices stay within 16-bit indices.
    const size_t t = std::min(points.size(), (kMaxIndexedVertices - kRibbonSpare) / 2);
    // The cap on t is (65536 - 100) / 2 = 32718, so 2 * t + 100 vertices come to 65536 at most.
    GrowTo(m_scratch.points, t);
    GrowTo(m_scratch.pointVertices, t);
    GrowTo(m_scratch.pointCodes, t);
    GrowTo(m_scratch.ribbon, 2 * t + kRibbonSpare);
    m_scratch.ribbonIndices.clear();
    m_ribbonCount = 0;
    // At least two points are needed for a segment, and t - 1 divides the length below.
    if (mode == kVisibilityOutside || t < 2 || !m_device || !m_transformLibrary) return 1;

    const CTLPipeline& pipeline = m_transformLibrary->GetPipeline();
    const float step = length / static_cast<float>(t - 1);
    // With length 0 the step is 0 as well, so the whole ribbon samples the single column u =
    // 0.875. Otherwise u runs from 0 to length: length 1 over five points advances by 0.25 per
    // point.
    float u = length == 0.0f ? 0.875f : 0.0f;
    const float vNear = vStart, vFar = vStart + vSpan;
    const std::span<const STLPosition> source = points.first(t);
    std::span<STLPosition> transformed(m_scratch.points.data(), t);
    std::span<uint8_t> codes(m_scratch.pointCodes.data(), t);

    int visibility = kVisibilityInside;
    if (mode == kVisibilityCrossing) {
        const CMatrix4* matrix = m_transformLibrary->GetTop(CTransformLibrary::kStackClip);
        if (!matrix) return 1;
        visibility = pipeline.TransformClip16(*matrix, source, transformed, codes, t);
        if (visibility == kVisibilityOutside) return 1;
    } else {
        const CMatrix4* matrix = m_transformLibrary->GetTop(CTransformLibrary::kStackScreen);
        if (!matrix) return 1;
        pipeline.Transform16(*matrix, source, transformed, t);
        for (STLPosition& p : transformed) {
            const float rhw = 1.0f / p.w;
            // The right side is built from the old values before p changes, and w then holds rhw,
            // which AddRibbonPair uses for the width: (200, 100, 1, 2) becomes (100, 50, 0.5,
            // 0.5).
            p = {p.x * rhw, p.y * rhw, p.z * rhw, rhw};
        }
    }

    std::span<STLVertex> vertices(m_scratch.pointVertices.data(), t);
    for (size_t j = 0; j < t; ++j)
        vertices[j] = {transformed[j].x,
                       transformed[j].y,
                       transformed[j].z,
                       transformed[j].w,
                       0xFFFFFFFFu,
                       0xFF000000u,
                       0,
                       0};
    // Both end points get alpha 0 while the points between stay opaque white, so the vertex alpha
    // falls off towards the ends of the ribbon.
    vertices[0].diffuse = vertices[t - 1].diffuse = 0x00FFFFFFu;
    if (mode == kVisibilityCrossing && visibility == kVisibilityInside) {
        // The clip-code transform leaves every point in clip space: all inside, they go
        // to the screen here, without fog as the screen transform gives them.
        pipeline.Project(vertices, t);
        for (STLVertex& vertex : vertices) vertex.specular = 0xFF000000u;
    }

    // Direction of the segment that ends at j; j must be at least 1.
    const auto backward = [&](size_t j, float& dx, float& dy) {
        dx = vertices[j].x - vertices[j - 1].x;
        dy = vertices[j].y - vertices[j - 1].y;
    };
    // Takes the direction from the previous to the next point, so the two segments meeting at j
    // share one pair and the ribbon bends without a gap. The last point has no next one and uses
    // its own segment.
    const auto central = [&](size_t j, float& dx, float& dy) {
        if (j + 1 == t) return backward(j, dx, dy);
        dx = vertices[j + 1].x - vertices[j - 1].x;
        dy = vertices[j + 1].y - vertices[j - 1].y;
    };
    // Joins the last two pairs, so it must run after the second of them is added. A count of 4
    // gives triangles 0, 1, 2 and 2, 1, 3. At a count of 65536 p wraps to 0, and the casts still
    // give 65532 to 65535.
    const auto appendQuad = [&] {
        const auto p = static_cast<uint16_t>(m_ribbonCount);
        const uint16_t quad[6] = {static_cast<uint16_t>(p - 4), static_cast<uint16_t>(p - 3),
                                  static_cast<uint16_t>(p - 2), static_cast<uint16_t>(p - 2),
                                  static_cast<uint16_t>(p - 3), static_cast<uint16_t>(p - 1)};
        m_scratch.ribbonIndices.insert(m_scratch.ribbonIndices.end(), quad, quad + 6);
    };

    float dx = 0, dy = 0;
    if (visibility == kVisibilityCrossing) {
        pipeline.Project(vertices, t);
        // Starts as true so that the first drawn segment also emits the pair of its starting
        // point.
        bool broken = true;
        for (size_t j = 1; j < t; ++j) {
            // A segment is skipped only when both its ends have clip codes; with one end inside it
            // is drawn whole. Codes 0, 1, 1, 0 give two separate quads, on vertices 0 to 3 and 4
            // to 7. Advancing u here keeps the texture in place along the path after a gap.
            if (codes[j - 1] != 0 && codes[j] != 0) {
                u += step;
                broken = true;
                continue;
            }
            // A restart adds a pair of its own; stop before the indices would overflow.
            if (m_ribbonCount + 4 > kMaxIndexedVertices) break;
            // Must come before u advances, because this pair belongs to point j - 1. Its direction
            // is that of the new segment alone, since the one before it was skipped.
            if (broken) {
                backward(j, dx, dy);
                AddRibbonPair(vertices[j - 1], dx, dy, width, u, vNear, vFar);
            }
            u += step;
            central(j, dx, dy);
            AddRibbonPair(vertices[j], dx, dy, width, u, vNear, vFar);
            appendQuad();
            broken = false;
        }
    } else {
        // Without gaps, t points give 2 * t vertices and 6 * (t - 1) indices: three points make 6
        // vertices and 12 indices.
        for (size_t j = 1; j < t; ++j) {
            if (j == 1) {
                backward(1, dx, dy);
                AddRibbonPair(vertices[0], dx, dy, width, u, vNear, vFar);
            }
            u += step;
            central(j, dx, dy);
            AddRibbonPair(vertices[j], dx, dy, width, u, vNear, vFar);
            appendQuad();
        }
    }

    // Leaves before the blend states are touched, so there is nothing to restore.
    if (m_scratch.ribbonIndices.empty()) return 1;
    uint32_t source0 = 0, destination0 = 0;
    RememberBlend(source0, destination0);
    // The draw names the whole ribbon array of the call; only the emitted vertices are indexed.
    const size_t drawn = std::max(2 * t + kRibbonSpare, m_ribbonCount);
    GrowTo(m_scratch.ribbon, drawn);
    std::span<STLVertex> ribbon(m_scratch.ribbon.data(), drawn);
    if (m_device->GetPostProcess()) pipeline.PostProcess(ribbon, ribbon.size());
    m_device->DrawVertices(EPrimitive::TriangleList, kFvfTextured, VertexBytes(ribbon),
                           static_cast<uint32_t>(ribbon.size()), m_scratch.ribbonIndices,
                           static_cast<uint32_t>(m_scratch.ribbonIndices.size() / 3));
    RestoreBlend(source0, destination0);
    return 1;
}

// Centres and looks are matched by index, and the surplus of the longer list is ignored. Depth
// order holds within a batch only: 1200 sprites are drawn as 511, 511 and 178, each batch sorted
// by itself. Without additive the blend states in force are kept.
int CD3DVisualizator::DrawSprites(bool additive, std::span<const SSpriteCentre> centres,
                                  std::span<const SSpriteLook> looks) {
    if (!m_device || !m_transformLibrary) return 1;
    uint32_t source = 0, destination = 0;
    if (additive) RememberBlend(source, destination);
    const size_t count = std::min(centres.size(), looks.size());
    for (size_t start = 0; start < count; start += kSpriteBatch) {
        const size_t batch = std::min(kSpriteBatch, count - start);
        DrawSpriteBatch(centres.subspan(start, batch), looks.subspan(start, batch));
    }
    if (additive) RestoreBlend(source, destination);
    return 1;
}

// Builds four corners per sprite in sortCopy, transforms them there, sorts one record per sprite
// and gathers the corners into sprites in drawing order. Indices are then written directly when
// the whole batch is inside, or through the clipper when it crosses the screen edge.
void CD3DVisualizator::DrawSpriteBatch(std::span<const SSpriteCentre> centres,
                                       std::span<const SSpriteLook> looks) {
    const CMatrix4* matrix = m_transformLibrary->GetTop(CTransformLibrary::kStackClip);
    if (!matrix) return;
    const CTLPipeline& pipeline = m_transformLibrary->GetPipeline();
    const size_t batch = centres.size();
    const size_t vertexCount = 4 * batch;
    GrowTo(m_scratch.sprites, vertexCount);
    GrowTo(m_scratch.sortCopy, vertexCount);
    GrowTo(m_scratch.spriteCodes, vertexCount);
    GrowTo(m_scratch.sortCodes, vertexCount);
    GrowTo(m_scratch.sortRecords, batch);
    GrowTo(m_scratch.sortScratch, batch);

    static const SSpriteTextureRect kWhole;
    for (size_t k = 0; k < batch; ++k) {
        const SSpriteTextureRect& rect = looks[k].rect ? *looks[k].rect : kWhole;
        const uint32_t colour = looks[k].colour;
        STLVertex* corner = &m_scratch.sortCopy[4 * k];
        // Only colour and texture coordinates are set here; the positions stay zero until
        // TransformSprites receives the corners.
        corner[0] = {0, 0, 0, 0, colour, 0xFF000000u, rect.left, rect.top};
        corner[1] = {0, 0, 0, 0, colour, 0xFF000000u, rect.right, rect.top};
        corner[2] = {0, 0, 0, 0, colour, 0xFF000000u, rect.right, rect.bottom};
        corner[3] = {0, 0, 0, 0, colour, 0xFF000000u, rect.left, rect.bottom};
    }
    const int visibility =
        pipeline.TransformSprites(*matrix, false, centres, m_scratch.sortCopy, m_scratch.sortCodes, batch);
    if (visibility != kVisibilityInside && visibility != kVisibilityCrossing) return;

    // Farthest first; sprites in front of the near plane (negative depth) are dropped.
    size_t kept = 0;
    for (size_t k = 0; k < batch; ++k) {
        // Non-negative floats sort the same when their bits are read as integers: 1.0 is
        // 0x3F800000 and 2.0 is 0x40000000. A set sign bit makes the integer negative, so the test
        // below also drops -0.0.
        const auto key = std::bit_cast<int32_t>(m_scratch.sortCopy[4 * k].z);
        if (key < 0) continue;
        m_scratch.sortRecords[kept++] = {key, static_cast<uint32_t>(k)};
    }
    const std::span<SSpriteSortRecord> records(m_scratch.sortRecords.data(), kept);
    const std::span<SSpriteSortRecord> scratch(m_scratch.sortScratch.data(), kept);
    // 128 sprites still use the merge sort and 129 the radix sort. Read the result through sorted,
    // because it may lie in either buffer.
    const std::span<const SSpriteSortRecord> sorted = kept > kSpriteMergeSortLimit
                                                          ? RadixSortSprites(records, scratch)
                                                          : MergeSortSprites(records, scratch);
    // Corners and clip codes move together, so code i still belongs to vertex i when the clipper
    // reads them.
    for (size_t k = 0; k < sorted.size(); ++k) {
        const size_t from = 4 * sorted[k].group;
        std::copy_n(&m_scratch.sortCopy[from], 4, &m_scratch.sprites[4 * k]);
        std::copy_n(&m_scratch.sortCodes[from], 4, &m_scratch.spriteCodes[4 * k]);
    }
    if (kept == 0) return;

    std::vector<uint16_t>& indices = m_scratch.spriteIndices;
    size_t vertices = 4 * kept;
    size_t written = 0;
    if (visibility == kVisibilityInside) {
        GrowTo(indices, 6 * kept);
        for (size_t k = 0; k < kept; ++k) {
            // Sprite 1 starts at vertex 4 and gets the indices 4, 6, 5 and 4, 7, 6. A full batch
            // has 2044 corners, well within 16 bits.
            const auto b = static_cast<uint16_t>(4 * k);
            const uint16_t quad[6] = {b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 1),
                                      b, static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 2)};
            std::copy_n(quad, 6, &indices[written]);
            written += 6;
        }
    } else {
        const CDXDirectDrawSurface* back = m_device->GetRenderSurface();
        const float width = back ? static_cast<float>(back->GetWidth()) : 0.0f;
        const float height = back ? static_cast<float>(back->GetHeight()) : 0.0f;
        const std::span<const uint8_t> codes(m_scratch.spriteCodes.data(), 4 * kept);
        for (size_t k = 0; k < kept; ++k) {
            const auto b = static_cast<uint16_t>(4 * k);
            const uint16_t triangles[2][3] = {
                {b, static_cast<uint16_t>(b + 2), static_cast<uint16_t>(b + 1)},
                {b, static_cast<uint16_t>(b + 3), static_cast<uint16_t>(b + 2)}};
            for (const auto& triangle : triangles) {
                // Room is made before every triangle, as earlier ones may have used up the spare.
                // The index span is formed anew after this, because growing can move the vector's
                // storage.
                GrowTo(indices, written + kClipIndexRoom);
                GrowTo(m_scratch.sprites, vertices + kClipVertexRoom);
                // The triangle is written where its clipped result is expected. If the clipper
                // reports no indices, written stays put and the next triangle overwrites it.
                std::copy_n(triangle, 3, &indices[written]);
                size_t indexCount = 0;
                ClipScreenTriangle(m_scratch.sprites, codes, std::span<uint16_t>(indices).subspan(written),
                                   vertices, indexCount, width, height);
                written += indexCount;
            }
        }
    }
    if (written == 0) return;
    // The count starts at the 4 * kept corners and is handed to the clipper for each triangle, so
    // the span is formed only after the last one.
    std::span<STLVertex> drawn(m_scratch.sprites.data(), vertices);
    if (m_device->GetPostProcess()) pipeline.PostProcess(drawn, vertices);
    m_device->DrawVertices(
        EPrimitive::TriangleList, kFvfTextured, VertexBytes(drawn), static_cast<uint32_t>(vertices),
        std::span<const uint16_t>(indices.data(), written), static_cast<uint32_t>(written / 3));
}
