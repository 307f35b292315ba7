#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/Math.h"

// Writes ".amf" scene files: the header, the mesh objects, the dummy objects and the
// materials, each laid out as the scene reader takes them (unused words are zero).
struct SAmfObject {
    struct SFace {
        uint32_t positions[3] = {0, 0, 0};
        uint32_t textures[3] = {0, 0, 0};
    };
    struct SGroup {
        std::string name;
        std::vector<uint32_t> faces;
    };
    struct SPositionKey {
        uint16_t frame = 0;
        CVector position;
    };
    struct SRotationKey {
        uint16_t frame = 0;
        CVector axis;
        float angle = 0;
    };
    struct SMorphKey {
        uint16_t frame = 0;
        std::vector<CVector> values;
    };

    std::string name;
    std::string parent;
    std::vector<CVector> positions;
    std::vector<std::array<float, 2>> textures;
    std::vector<SFace> faces;
    std::vector<SGroup> groups;
    CVector pivot;
    std::vector<SPositionKey> positionKeys;
    std::vector<SRotationKey> rotationKeys;
    // Written only with the tag, one per rotation key (missing ones as zero).
    std::vector<CVector> scaleKeys;
    std::vector<SMorphKey> morphKeys;
    // The record's vertex count of a dummy object, whose positions are not written.
    uint32_t dummyPositions = 0;
    // The record's morph frame count, when not the morph keys plus one.
    std::optional<uint32_t> morphFrames;

    // An object at rest: frames position keys at the place and as many rotation keys of
    // no turn (axis (0, 0, 1), angle 0), frames 0, 1, 2, ...
    static SAmfObject Still(std::string name, std::string parent, uint16_t frames, const CVector& place = {});
};

struct SAmfMaterial {
    CVector ambient, diffuse, specular;
    float power = 0;
    float alpha = 1;
    std::string name, texture, secondTexture;
};

class CAmfWriter {
public:
    static constexpr uint32_t kScaleTag = 0x1468fcca;

    bool scaleTag = true;
    uint16_t frameCount = 1;
    std::vector<SAmfObject> meshes;
    std::vector<SAmfObject> dummies;
    std::vector<SAmfMaterial> materials;

    std::string Bytes() const;
    void WriteTo(const std::filesystem::path& path) const;
};
