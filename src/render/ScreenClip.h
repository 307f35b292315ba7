#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "render/TLPipeline.h"

// Answers of ClipScreenTriangle.
enum : int {
    kScreenClipRejected = -1, // outside one plane: no indices
    kScreenClipInside = 0,    // unchanged: its three indices
    kScreenClipClipped = 1,   // the visible part as a fan written over the indices
};

// Clips the triangle of indices[0..2] (screen vertices with their clip codes) against
// x in (0, width], y in (0, height] and z in (0, 1]. New vertices are written at
// vertexCount, which grows; the fan's indices replace the triangle's from indices[0].
// The arrays bound everything: a triangle naming a vertex past vertexCount or the codes,
// or whose clipping would not fit the vertices (up to 12 new) or the indices (up to 21),
// is rejected.
int ClipScreenTriangle(std::span<STLVertex> vertices, std::span<const uint8_t> codes,
                       std::span<uint16_t> indices, size_t& vertexCount, size_t& indexCount, float width,
                       float height);
