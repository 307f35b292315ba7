#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "figures/SceneFile.h"

class CSkeleton;
class CSkeletonNode;

// The steps of importing a scene into an imported unit, in the order the import runs them.

// The 16-bit wedge and pair fields of a figure count positions, normals and wedges.
inline constexpr size_t kMost16BitEntries = 65535;

// The checks a scene passes before it is imported: every object has a position and a
// rotation key for every frame (at least one), no node has more than 65535 positions,
// every face names vertices of its node, the hierarchy below the top-level object is a
// tree of bounded depth and the morph frames stay within bounds. False after a warning
// naming the file and the reason.
bool CheckSceneContents(const std::string& scenePath, const SSceneContents& scene);

// Texture type (0..16) and material type (17..25) of a material name "name.tt.mm".
struct SMaterialTypes {
    int32_t textureType = 1;
    int32_t materialType = 21;
    bool operator==(const SMaterialTypes&) const = default;
};
// Names that do not split into exactly three parts give 1 and 21; an unknown type
// text in a three-part name is a fatal report.
SMaterialTypes ParseMaterialName(std::string_view name);

// The section name equal to the name ignoring case, as the list spells it; else the name.
std::string FindSectionName(const std::vector<std::string>& sections, const std::string& name);

// The registry file a scene path reads, none when the path holds no ".amf": the given
// one, else "scenes\" at the start becomes "Ini's\" and ".amf" onwards becomes ".reg".
std::optional<std::string> SceneRegistryPath(const std::string& scenePath,
                                             const std::optional<std::string>& given);

struct STypePair {
    int32_t textureType = 0;
    int32_t materialType = 0;
    bool operator==(const STypePair&) const = default;
};
struct SMainTexture {
    int32_t textureType = 0;
    std::string name;
    bool operator==(const SMainTexture&) const = default;
};

// Moves every node's texture coordinates into the main texture its material's section
// places it in, parses each group's material name into the node's types and collects
// the type pairs and main textures. 0 when the registry file cannot be used (a fatal
// report when it cannot be opened). showBoxes also puts mapping errors in a box.
int CorrectMappings(std::vector<std::unique_ptr<CFakeFigure>>& nodes,
                    const std::vector<CSceneMaterial>& materials, const std::string& registryPath,
                    bool showBoxes, std::vector<STypePair>& typePairs, std::vector<SMainTexture>& textures);

// Merges positions and texture coordinates closer than 0.00001 into the first kept one;
// node i goes with object i, whose morph keys follow the positions.
void WeldSceneMesh(std::vector<std::unique_ptr<CFakeFigure>>& nodes, std::vector<CSceneObject>& objects);

// Index of the top-level object (the last without a parent) after linking children; -1
// when there is none.
int LinkSceneObjects(std::vector<CSceneObject>& objects);
// The first keys become each object's transform, the nodes' positions move into their
// objects' frames, the skeleton is built and every object gets n frame keys. 0 after a
// fatal report.
int ResolveNodesAMF(std::vector<std::unique_ptr<CFakeFigure>>& nodes, std::vector<CSceneObject>& objects,
                    int16_t n, CSkeleton& skeleton);
void BuildSkeleton(CSkeleton& skeleton, CSceneObject& object, int16_t n);
void BuildSkeletonNode(CSkeleton& skeleton, CSkeletonNode& node, CSceneObject& object, int16_t n);
void ConvertSkeletonKeys(CSkeletonNode* parent, CSkeletonNode& node, int32_t frame);

void BuildPositionBlocks(std::vector<std::unique_ptr<CFakeFigure>>& nodes);
void ComputeVertexNormals(std::vector<std::unique_ptr<CFakeFigure>>& nodes);
void BuildWedges(std::vector<std::unique_ptr<CFakeFigure>>& nodes);
void ComputeNodeBounds(CFakeFigure& node);

// FromAxisAngle, the identity for a zero axis (which has no direction to turn about).
CQuaternion SceneAxisAngle(const CVector& axis, float angle);
