#pragma once

#include <cstdint>
#include <vector>

#include "core/Math.h"
#include "render/Direct3DDevice.h"

// A mesh for the device's mesh draws: the points in four-lane blocks (the last block's
// spare lanes repeat the last point), corner k on position k with colour k and texture
// pair k (diffuse 0xFF000000 + k, specular 0xFF000000, texture (0.1·k, 0.5)).
struct CMeshBuilder {
    std::vector<SPositionBlock> blocks;
    std::vector<uint32_t> diffuse;
    std::vector<uint32_t> specular;
    std::vector<STexturePair> textures;
    std::vector<SWedge> corners;
    std::vector<uint16_t> indices;

    CMeshBuilder(std::vector<CVector> points, std::vector<uint16_t> triangles)
        : indices(std::move(triangles)) {
        const size_t count = points.size();
        while (points.size() % 4) points.push_back(points.back());
        blocks.resize(points.size() / 4);
        for (size_t k = 0; k < points.size(); ++k) {
            blocks[k / 4].x[k % 4] = points[k].x;
            blocks[k / 4].y[k % 4] = points[k].y;
            blocks[k / 4].z[k % 4] = points[k].z;
        }
        for (size_t k = 0; k < count; ++k) {
            diffuse.push_back(0xFF000000u | static_cast<uint32_t>(k));
            specular.push_back(0xFF000000u);
            textures.push_back({0.1f * static_cast<float>(k), 0.5f});
            corners.push_back({static_cast<uint16_t>(k), static_cast<uint16_t>(k), static_cast<uint16_t>(k)});
        }
    }
    CMeshDrawRecord Record(uint32_t flags) {
        CMeshDrawRecord record;
        record.positions = blocks;
        record.normals = blocks;
        record.diffuse = diffuse;
        record.specular = specular;
        record.textures = textures;
        record.corners = corners;
        record.indices = indices;
        record.flags = flags;
        return record;
    }
};
