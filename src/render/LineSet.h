#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/Math.h"
#include "render/TLPipeline.h"

class CDXDirect3DDevice;
class CTransformLibrary;

// 3-D points of one colour drawn as a single line strip, only when every point lies
// inside the view. Points are kept in four-lane blocks (w = 1); the lanes after the
// last point repeat it.
class CLineSet {
public:
    // Stores (x, y, z, 1) and fills the rest of its block with it; the new point count.
    int Append(const CVector& point);
    // Transforms with the top of the clip stack; draws only when all points are inside. 1.
    int Draw(CTransformLibrary& library, CDXDirect3DDevice& device);

    std::span<const SPositionBlock> GetBlocks() const { return m_blocks; }
    int32_t GetCount() const { return m_count; }
    uint32_t GetColour() const { return m_colour; }
    void SetColour(uint32_t colour) { m_colour = colour; }

private:
    std::vector<SPositionBlock> m_blocks;
    int32_t m_count = 0;
    uint32_t m_colour = 0;
};

// Draws transformed points (x, y, z, rhw) as one flat, untextured line strip in the
// colour (alpha forced opaque), counted with count / 3 triangles.
void DrawScreenLineStrip(CDXDirect3DDevice& device, std::span<const STLPosition> points, uint32_t colour);
