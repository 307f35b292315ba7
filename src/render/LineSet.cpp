/*
 * Keeps 3-D points in blocks of four lanes and draws them as one flat line strip. Draw transforms
 * and classifies whole blocks into scratch buffers, then DrawScreenLineStrip turns the screen
 * points into coloured vertices and hands them to the device. The scratch is one instance shared
 * by every line set and has no lock of its own, so two draws must not overlap.
 */
#include "render/LineSet.h"

#include <algorithm>

#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

using namespace platform;

namespace {

// Scratch kept for the whole program: transformed points with their codes, and screen vertices.
struct SLineScratch {
    std::vector<STLPosition> points;
    std::vector<uint8_t> codes;
    std::vector<SColouredVertex> vertices;
};

SLineScratch& LineScratch() {
    static SLineScratch scratch;
    return scratch;
}

// A line strip's vertex count stays within what one draw takes.
constexpr size_t kMaxStripVertices = 65535;

} // namespace

int CLineSet::Append(const CVector& point) {
    const size_t lane = static_cast<size_t>(m_count) % 4;
    if (lane == 0) m_blocks.emplace_back();
    SPositionBlock& block = m_blocks.back();
    // Whole blocks are transformed and tested, so spare lanes must hold a real point. The fifth
    // point opens a block and fills lanes 0 to 3; the sixth overwrites lanes 1 to 3.
    for (size_t k = lane; k < 4; ++k) {
        block.x[k] = point.x;
        block.y[k] = point.y;
        block.z[k] = point.z;
        block.w[k] = 1.0f;
    }
    return ++m_count;
}

int CLineSet::Draw(CTransformLibrary& library, CDXDirect3DDevice& device) {
    const CMatrix4* matrix = library.GetTop(CTransformLibrary::kStackClip);
    if (!matrix || m_blocks.empty()) return 1;
    SLineScratch& scratch = LineScratch();
    // Counts the repeated lanes too: five points give eight vertices, the last three adding
    // segments of no length.
    const size_t count = 4 * m_blocks.size();
    if (scratch.points.size() < count) {
        scratch.points.resize(count);
        scratch.codes.resize(count);
    }
    const int visibility = library.GetPipeline().TransformClipBlocks(*matrix, m_blocks, scratch.points,
                                                                     scratch.codes, m_blocks.size());
    // A strip that is partly outside is left out whole, as lines are not clipped here.
    if (visibility == kVisibilityInside)
        DrawScreenLineStrip(device, std::span<const STLPosition>(scratch.points.data(), count), m_colour);
    return 1;
}

void DrawScreenLineStrip(CDXDirect3DDevice& device, std::span<const STLPosition> points, uint32_t colour) {
    const size_t count = std::min(points.size(), kMaxStripVertices);
    std::vector<SColouredVertex>& vertices = LineScratch().vertices;
    if (vertices.size() < count) vertices.resize(count);
    for (size_t k = 0; k < count; ++k)
        vertices[k] = {points[k].x, points[k].y, points[k].z, points[k].w, colour | 0xFF000000u, 0xFF000000u};
    device.SetRenderState(kRsShadeMode, kShadeFlat);
    device.SetTextureStageState(0, kTssColorOp, kTopDisable);
    device.SetTextureStageState(0, kTssAlphaOp, kTopDisable);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(vertices.data()),
                                         count * sizeof(SColouredVertex));
    device.DrawVertices(EPrimitive::LineStrip, kFvfColoured, bytes, static_cast<uint32_t>(count), {},
                        static_cast<uint32_t>(count / 3));
    // Sets fixed values, not the ones found on entry, so a caller that needs others must set them
    // again.
    device.SetTextureStageState(0, kTssColorOp, kTopModulate);
    device.SetTextureStageState(0, kTssAlphaOp, kTopModulate);
    device.SetRenderState(kRsShadeMode, kShadeGouraud);
}
