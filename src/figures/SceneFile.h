#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/Math.h"
#include "render/TLPipeline.h"

class CStream;

// One face of a scene mesh: its corners' position and texture-coordinate indices, the
// normal indices (the reader leaves the file's position indices there; the normals
// pass makes them equal to the position indices) and the face's plane.
struct SSceneFace {
    uint32_t positions[3] = {0, 0, 0};
    uint32_t textures[3] = {0, 0, 0};
    uint32_t normals[3] = {0, 0, 0};
    CVector planeNormal;
    float planeDistance = 0;
};

// The faces that use one material, by index.
struct SSceneMaterialGroup {
    std::string name;
    std::vector<uint32_t> faces;
};

// One mesh part of a scene: what the file gives, then the blocks, normals, wedges and
// bounds the import builds from it. A plain record, never registered or drawn.
class CFakeFigure : public CPositionedObject {
public:
    static constexpr int kClassId = 71;

    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetName() const override { return name.c_str(); }
    const char* GetClassName() const override { return "CFakeFigure"; }
    int GetClassId() const override { return kClassId; }
    void SaveTransform(CStream&) override {}
    void LoadTransform(CStream&) override {}

    std::string name;
    std::vector<SPositionBlock> positionBlocks;
    std::vector<SPositionBlock> normalBlocks;
    std::vector<CVector> positions;
    std::vector<STexturePair> textures;
    std::vector<CVector> vertexNormals;
    std::vector<SWedge> wedges;
    std::vector<SLightingWord> positionNormalPairs;
    std::vector<uint16_t> corners;
    std::vector<SSceneFace> faces;
    std::vector<SSceneMaterialGroup> groups;
    CVector centre, boxMinimum, boxMaximum;
    float radius = 0;
    int32_t materialType = 0;
    int32_t textureType = 0;
};

// A material of a scene: its name, its two texture names and its colours.
struct CSceneMaterial {
    std::string name;
    std::string textureName;
    std::string secondTextureName;
    CVector ambient, diffuse, specular;
    float alpha = 1;
    float power = 0;
};

struct SScenePositionKey {
    int16_t frame = 0;
    CVector position;
};
// As the file holds it: the turn's axis, then its angle.
struct SSceneRotationKey {
    int16_t frame = 0;
    CVector axis;
    float angle = 0;
};
struct SSceneMorphKey {
    int16_t frame = 0;
    std::vector<CVector> values;
};
// One frame of an object's pose; every field zero but in the first key.
struct SFrameKey {
    uint32_t reserved[3] = {0, 0, 0};
    CVector position;
    CQuaternion rotation{0, 0, 0, 0};
};

// One object of the scene's animated hierarchy, named like the mesh part it moves.
struct CSceneObject {
    std::string name;
    std::string parentName;
    CVector pivot;
    CVector rotationAxis;
    float rotationAngle = 0;
    CVector position;
    CQuaternion rotation;
    CVector restPosition;
    CQuaternion restRotation;
    std::vector<SScenePositionKey> positionKeys;
    std::vector<SSceneRotationKey> rotationKeys;
    std::vector<CVector> scaleKeys;
    std::vector<SSceneMorphKey> morphKeys;
    std::vector<SFrameKey> frameKeys;
    std::vector<CSceneObject*> children;
};

// What a scene file holds once read.
struct SSceneContents {
    std::vector<std::unique_ptr<CFakeFigure>> nodes;
    std::vector<CSceneMaterial> materials;
    std::vector<CSceneObject> objects;
    uint16_t frameCount = 0;
};

// The tag of files whose objects carry scale keys after their rotation keys.
constexpr uint32_t kSceneScaleTag = 0x1468fcca;

// Reads a whole ".amf" image: one node and one object per mesh object (dummy objects
// are read and dropped), one material per material record, and the frame count. Every
// face corner becomes a vertex of one position and one texture coordinate, shared only
// within its material group. False, with the reason in error, when a count or length
// reaches past the bytes, an index is out of range or 65536 or more, or an object has
// no base shape; the output is then incomplete.
[[nodiscard]] bool ReadSceneFile(std::span<const uint8_t> bytes, SSceneContents& out, std::string& error);
