/*
 * Turns a scene that has been read into what the renderer's structures need: remapped texture
 * coordinates, welded meshes, a skeleton with parent-relative keys, four-lane blocks, normals,
 * wedges and bounds. The steps work in place on the same nodes and objects. CheckSceneContents has
 * to come first, because the later steps index keys, vertices and hierarchy without checking.
 * ResolveNodesAMF links the objects, moves vertices into their object's space and builds the
 * skeleton, so blocks and bounds must be made after it. ComputeVertexNormals sets the normal
 * indices that BuildWedges reads.
 */
#include "figures/SceneImport.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <unordered_set>

#include "core/Fatal.h"
#include "core/FileRegistry.h"
#include "core/RefCounting.h"
#include "figures/Skeleton.h"
#include "platform/Dialog.h"
#include "platform/Files.h"

namespace {

// Used by Weld for positions in scene units and for texture coordinates alike.
constexpr float kWeldDistance = 0.00001f;
constexpr float kNormalMinimum = 0.00001f;
constexpr float kFloatMax = 3.4028235e38f;
// Hierarchies deeper than this are refused rather than walked by recursion.
constexpr size_t kDeepestHierarchy = 512;
// Morph offsets one node may hold over all its frames.
constexpr uint64_t kMostMorphOffsets = uint64_t{1} << 24;

// Ties a lower-case abbreviation from a material name to its type number.
struct SNamedType {
    const char* text;
    int32_t type;
};
// The numbers are not table positions: 11 is left out, so "sps" at index 11 has type 12. Texture
// types end at 16 and material types start at 17, so the two ranges never overlap.
constexpr std::array<SNamedType, 16> kTextureTypes{{{"nn", 0},
                                                    {"um", 1},
                                                    {"uw", 2},
                                                    {"tm", 3},
                                                    {"hm", 4},
                                                    {"hs", 5},
                                                    {"spm", 6},
                                                    {"sm", 7},
                                                    {"om", 8},
                                                    {"wtm", 9},
                                                    {"wts", 10},
                                                    {"sps", 12},
                                                    {"at1", 13},
                                                    {"at2", 14},
                                                    {"at3", 15},
                                                    {"at4", 16}}};
constexpr std::array<SNamedType, 9> kMaterialTypes{{{"le", 17},
                                                    {"wo", 18},
                                                    {"me", 19},
                                                    {"cl", 20},
                                                    {"sk", 21},
                                                    {"st", 22},
                                                    {"mg", 23},
                                                    {"wt", 24},
                                                    {"cr", 25}}};

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// The comparison is exact, so callers lower the text first. The result points into a constant
// table and stays valid; null means the text is unknown.
template <size_t N>
const SNamedType* FindType(const std::array<SNamedType, N>& table, const std::string& text) {
    for (const SNamedType& entry : table)
        if (text == entry.text) return &entry;
    return nullptr;
}

// The axis and angle of a turn quaternion; no turn about x for a turn too small to tell.
void AxisAngleOf(const CQuaternion& r, CVector& axis, float& angle) {
    // This is the squared sine of half the angle, so the 1e-8 limit treats turns under about
    // 0.0002 radians as none and avoids dividing by almost zero. For w = z = 0.7071 it is 0.5,
    // which gives an angle of 1.5708 about (0, 0, 1).
    const float s = r.x * r.x + r.y * r.y + r.z * r.z;
    if (s > 1e-8f) {
        // Rounding can push w slightly past 1, where acos would return NaN.
        angle = 2 * std::acos(std::clamp(r.w, -1.0f, 1.0f));
        axis = CVector{r.x, r.y, r.z} * (1 / std::sqrt(s));
    } else {
        axis = {1, 0, 0};
        angle = 0;
    }
}

// Maps each entry to the first kept entry nearer than the weld distance, else keeps it.
template <class T, class Distance> std::vector<uint32_t> Weld(std::vector<T>& entries, Distance distance) {
    // Entries are compared with kept ones only, so a chain of close points cannot drift together,
    // and a kept entry is never averaged. If the third of A, B, A' lies near A, the result is {A,
    // B} with the map {0, 1, 0}. The negated test makes a NaN distance count as far, so such an
    // entry is kept. The time grows with the square of the entry count.
    std::vector<T> kept;
    std::vector<uint32_t> map(entries.size());
    for (size_t j = 0; j < entries.size(); ++j) {
        size_t k = 0;
        while (k < kept.size() && !(distance(entries[j], kept[k]) < kWeldDistance)) ++k;
        if (k == kept.size()) kept.push_back(entries[j]);
        map[j] = static_cast<uint32_t>(k);
    }
    entries = std::move(kept);
    return map;
}

void FillBlockLane(SPositionBlock& block, size_t lane, const CVector& v) {
    block.x[lane] = v.x;
    block.y[lane] = v.y;
    block.z[lane] = v.z;
    block.w[lane] = 1;
}

// The result has as many entries as the first list, and t is not clamped; callers keep it in
// range.
std::vector<CVector> Lerp(const std::vector<CVector>& from, const std::vector<CVector>& to, float t) {
    std::vector<CVector> out(from.size());
    for (size_t k = 0; k < out.size() && k < to.size(); ++k) out[k] = from[k] + (to[k] - from[k]) * t;
    return out;
}

// True when the objects below the top-level one form a tree: no object reached twice
// (a loop or a name shared by two parents) and no branch too deep to walk.
bool HierarchyIsTree(const std::vector<CSceneObject>& objects) {
    // The last object without a parent counts as the top, the same choice LinkSceneObjects makes.
    // With none there is nothing to walk, and ResolveNodesAMF reports that case.
    size_t top = objects.size();
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].parentName.empty()) top = i;
    if (top == objects.size()) return true;
    std::vector<bool> reached(objects.size(), false);
    // An explicit stack of index and depth lets the check itself survive a hierarchy of any depth.
    // The top has depth 1, so 512 levels pass and a 513th is refused.
    std::vector<std::pair<size_t, size_t>> pending{{top, 1}};
    reached[top] = true;
    while (!pending.empty()) {
        const auto [index, depth] = pending.back();
        pending.pop_back();
        if (depth > kDeepestHierarchy) return false;
        for (size_t child = 0; child < objects.size(); ++child) {
            if (objects[child].parentName != objects[index].name) continue;
            // Also catches an object with an empty name: the top's empty parent name matches it,
            // so the top would be reached again. Loops that do not hang below the top are not
            // seen, but the later recursion does not enter them either.
            if (reached[child]) return false;
            reached[child] = true;
            pending.emplace_back(child, depth + 1);
        }
    }
    return true;
}

} // namespace

bool CheckSceneContents(const std::string& scenePath, const SSceneContents& scene) {
    // Always returns false, so each check can warn and leave in one statement.
    auto refuse = [&](const std::string& reason) {
        WarningPrint("Scene \"%s\" refused: %s.\n", scenePath.c_str(), reason.c_str());
        return false;
    };
    // At least one key of each kind is demanded even for a frame count of 0, because
    // ResolveNodesAMF takes the front key of both lists.
    const size_t frames = std::max<size_t>(1, scene.frameCount);
    for (const CSceneObject& object : scene.objects) {
        if (object.positionKeys.size() < frames || object.rotationKeys.size() < frames)
            return refuse(FormatLimitedF(
                "object \"%s\" has %zu position and %zu rotation keys for %zu frames", object.name.c_str(),
                object.positionKeys.size(), object.rotationKeys.size(), frames));
        // BuildSkeletonNode makes one full set of offsets for each rotation key. 20000 vertices
        // with 1000 rotation keys would need 20000000 offsets, above the limit of 16777216. The
        // product is taken in 64 bits so that it cannot wrap.
        const size_t offsets = object.morphKeys.empty() ? 0 : object.morphKeys[0].values.size();
        if (uint64_t{offsets} * object.rotationKeys.size() > kMostMorphOffsets)
            return refuse(FormatLimitedF("object \"%s\" has too many morphing offsets", object.name.c_str()));
    }
    for (const auto& node : scene.nodes) {
        // BuildWedges narrows position indices to 16 bits, so a larger node would have its indices
        // cut off.
        if (node->positions.size() > kMost16BitEntries)
            return refuse(
                FormatLimitedF("node \"%s\" has %zu positions", node->name.c_str(), node->positions.size()));
        for (const SSceneFace& face : node->faces)
            for (int c = 0; c < 3; ++c)
                if (face.positions[c] >= node->positions.size() || face.textures[c] >= node->textures.size())
                    return refuse(FormatLimitedF("a face of node \"%s\" names a vertex it does not have",
                                                 node->name.c_str()));
    }
    if (!HierarchyIsTree(scene.objects)) return refuse("its hierarchy is not a tree");
    return true;
}

CQuaternion SceneAxisAngle(const CVector& axis, float angle) {
    // A zero axis gives no direction to turn about, so the default quaternion stands in and
    // AxisAngle never sees it.
    if (axis.x == 0 && axis.y == 0 && axis.z == 0) return {};
    return CQuaternion::AxisAngle(axis, angle);
}

// Splits the name at its dots and looks up the second and third parts, ignoring case: "Body.TM.SK"
// gives texture type 3 and material type 21. Names without exactly three parts keep the default
// types and raise no error.
SMaterialTypes ParseMaterialName(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', start)) {
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
    parts.push_back(name.substr(start));
    SMaterialTypes types;
    if (parts.size() != 3) return types;
    // A string_view need not end in a zero byte, so the messages below need a real string.
    const std::string full(name);
    const std::string texture = Lower(parts[1]);
    if (const SNamedType* found = FindType(kTextureTypes, texture))
        types.textureType = found->type;
    else
        ReportFatalError("ParseMaterialName.\n Unknown texture type \"%s\" in material \"%s\"\n",
                         texture.c_str(), full.c_str());
    const std::string material = Lower(parts[2]);
    if (const SNamedType* found = FindType(kMaterialTypes, material))
        types.materialType = found->type;
    else
        ReportFatalError("ParseMaterialName.\n Unknown material type \"%s\" in material \"%s\"\n",
                         material.c_str(), full.c_str());
    return types;
}

// Finds the registry's own spelling of a section while ignoring case. The first match wins; with
// no match the name comes back unchanged, and its lookups then fall back to their defaults.
std::string FindSectionName(const std::vector<std::string>& sections, const std::string& name) {
    for (const std::string& section : sections)
        if (SameIgnoringCase(section, name)) return section;
    return name;
}

std::optional<std::string> SceneRegistryPath(const std::string& scenePath,
                                             const std::optional<std::string>& given) {
    // A path without ".amf" gives no registry, even when one was given. The search is
    // case-sensitive and takes the first match, dropping everything from there on.
    const size_t extension = scenePath.find(".amf");
    if (extension == std::string::npos) return std::nullopt;
    if (given) return given;
    std::string path = scenePath.substr(0, extension);
    // The prefix is seven characters long: "scenes\hall.amf" becomes "Ini's\hall.reg".
    if (path.starts_with("scenes\\")) path = "Ini's\\" + path.substr(7);
    return path + ".reg";
}

// Moves each node's texture coordinates from its own picture into that picture's rectangle on a
// larger texture, as the registry lays it out, and notes the types and main textures in use.
// Returns 0, with the nodes untouched, when the sections cannot be read. The two output lists are
// appended to, not cleared, and gain no duplicates.
int CorrectMappings(std::vector<std::unique_ptr<CFakeFigure>>& nodes,
                    const std::vector<CSceneMaterial>& materials, const std::string& registryPath,
                    bool showBoxes, std::vector<STypePair>& typePairs, std::vector<SMainTexture>& textures) {
    CFileRegistry registry;
    if (!registry.Open(registryPath.c_str()))
        ReportFatalError("Can't open .reg file \"%s\".\n", registryPath.c_str());
    std::vector<std::string> sections;
    if (!registry.GetSections(sections)) return 0;
    std::string materialName, mainTexture;
    for (auto& node : nodes) {
        // Texture coordinates are shared between corners, and the mapping gives a different result
        // if applied twice. The set makes sure each is mapped once; it is made anew for each node
        // because the indices are the node's own.
        std::unordered_set<uint32_t> remapped;
        for (const SSceneMaterialGroup& group : node->groups) {
            materialName = group.name;
            auto material = std::ranges::find_if(
                materials, [&](const CSceneMaterial& m) { return m.name == materialName; });
            if (material == materials.end()) continue;
            const std::string section = FindSectionName(sections, material->textureName);
            mainTexture = registry.GetString(section, "Main Texture Name", "none");
            // These keys are read with the spelling "Dimentions", which must match the registry's
            // text. The values are the size by which the rectangle is divided below.
            const auto width = static_cast<float>(registry.GetInt<int32_t>("Dimentions", "Width", 256));
            const auto height = static_cast<float>(registry.GetInt<int32_t>("Dimentions", "Height", 256));
            int32_t place[4] = {0, 0, 0, 0};
            if (!section.empty()) {
                // -1 marks a missing value, so a stored -1 is treated as missing too. An empty
                // section name skips the lookups and leaves the zeros, without a warning.
                place[0] = registry.GetInt<int32_t>(section, "X", -1);
                place[1] = registry.GetInt<int32_t>(section, "Y", -1);
                place[2] = registry.GetInt<int32_t>(section, "Width", -1);
                place[3] = registry.GetInt<int32_t>(section, "Height", -1);
            }
            if (std::ranges::find(place, -1) != std::end(place)) {
                const std::string text = FormatLimitedF(
                    "CorrectMappings.\n Incorrect mapping values\n Material \"%s\"\n Texture \"%s\"\n",
                    materialName.c_str(), section.c_str());
                DebugPrint("%s", text.c_str());
                // The registry's author fixes the section: it is told with its file.
                WarningPrint("\"%s\": the section \"%s\" of material \"%s\" lacks its X, Y, Width or "
                             "Height; the material's texture coordinates become (0, 1).\n",
                             platform::ToNativePath(registryPath).c_str(), section.c_str(),
                             materialName.c_str());
                if (showBoxes) ShowMessageBox(text, platform::MB_OK | platform::MB_ICONWARNING);
                // With a zero rectangle the formulas below give u = 0 and v = 1 for every
                // coordinate.
                std::ranges::fill(place, 0);
            }
            const auto x = static_cast<float>(place[0]), y = static_cast<float>(place[1]);
            const auto w = static_cast<float>(place[2]), h = static_cast<float>(place[3]);
            for (uint32_t f : group.faces)
                for (uint32_t t : node->faces[f].textures) {
                    if (!remapped.insert(t).second) continue;
                    STexturePair& pair = node->textures[t];
                    // For X = 64, Width = 64 and a full width of 256, u = 0.5 becomes (64 + 32) /
                    // 256 = 0.375.
                    pair.u = (x + w * pair.u) / width;
                    // The rectangle's Y runs opposite to v, so v is flipped before the mapping and
                    // flipped back after. With Y = 0, Height = 128 and a full height of 256, v =
                    // 0.25 becomes 1 - 96 / 256 = 0.625.
                    pair.v = 1 - (y + h * (1 - pair.v)) / height;
                }
        }
        // A node has a single pair of types even when it has several groups: the name of its last
        // group decides.
        const SMaterialTypes types = ParseMaterialName(materialName);
        node->textureType = types.textureType;
        node->materialType = types.materialType;
        const STypePair pair{types.textureType, types.materialType};
        if (std::ranges::find(typePairs, pair) == typePairs.end()) typePairs.push_back(pair);
        const SMainTexture entry{types.textureType, mainTexture};
        if (std::ranges::find(textures, entry) == textures.end()) textures.push_back(entry);
    }
    return 1;
}

// Joins vertices that ConvertGeometry split by texture coordinate or group, so that positions and
// texture coordinates get separate, shorter lists. Normals summed afterwards then run smoothly
// across texture seams. Face indices are used unchecked, so they must already be in range.
void WeldSceneMesh(std::vector<std::unique_ptr<CFakeFigure>>& nodes, std::vector<CSceneObject>& objects) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        CFakeFigure& node = *nodes[i];
        const std::vector<uint32_t> positionMap =
            Weld(node.positions, [](const CVector& a, const CVector& b) { return (a - b).Length(); });
        if (i < objects.size())
            for (SSceneMorphKey& key : objects[i].morphKeys) {
                // Morph values must follow the welded order, one per kept position. Where several
                // vertices were joined, the value of the last one stays.
                std::vector<CVector> values(node.positions.size());
                for (size_t j = 0; j < key.values.size() && j < positionMap.size(); ++j)
                    values[positionMap[j]] = key.values[j];
                key.values = std::move(values);
            }
        const std::vector<uint32_t> textureMap =
            Weld(node.textures, [](const STexturePair& a, const STexturePair& b) {
                const float du = a.u - b.u, dv = a.v - b.v;
                return std::sqrt(du * du + dv * dv);
            });
        for (SSceneFace& face : node.faces)
            for (int c = 0; c < 3; ++c) {
                // The faces still hold indices into the old lists, so each goes through its own
                // map exactly once.
                face.positions[c] = positionMap[face.positions[c]];
                face.textures[c] = textureMap[face.textures[c]];
            }
    }
}

// Fills each object's child list, copies the current pose into the rest pose for all objects below
// the top, and returns the top's index or -1. The child pointers lead into the vector itself, so
// it must not grow or be reordered afterwards. The hierarchy must be a tree, or the recursion
// would not end.
int LinkSceneObjects(std::vector<CSceneObject>& objects) {
    for (CSceneObject& a : objects) {
        a.children.clear();
        for (CSceneObject& b : objects)
            if (b.parentName == a.name) a.children.push_back(&b);
    }
    int top = -1;
    for (size_t i = 0; i < objects.size(); ++i)
        if (objects[i].parentName.empty()) top = static_cast<int>(i);
    if (top < 0) return -1;
    // A lambda cannot name itself, so it receives itself as an argument in order to recurse.
    auto rest = [](auto& self, CSceneObject& object) -> void {
        object.restRotation = object.rotation;
        object.restPosition = object.position;
        for (CSceneObject* child : object.children) self(self, *child);
    };
    rest(rest, objects[static_cast<size_t>(top)]);
    return top;
}

// Sets each object's pose from its first keys, brings the vertices into object space, and builds
// the skeleton. Every object needs at least one position key and one rotation key, which
// CheckSceneContents ensures.
int ResolveNodesAMF(std::vector<std::unique_ptr<CFakeFigure>>& nodes, std::vector<CSceneObject>& objects,
                    int16_t n, CSkeleton& skeleton) {
    for (CSceneObject& object : objects) {
        const SScenePositionKey& position = object.positionKeys.front();
        if (position.frame != 0)
            ReportFatalError("ResolveNodesAMF.\n This version requires start from position 0 !\n");
        object.position = position.position;
        const SSceneRotationKey& rotation = object.rotationKeys.front();
        // A first rotation key on a later frame leaves the object's rotation as it was; only
        // position is required to start at frame 0.
        if (rotation.frame == 0) {
            object.rotationAxis = rotation.axis;
            object.rotationAngle = rotation.angle;
            if (!(rotation.axis == kZeroVector))
                object.rotation = SceneAxisAngle(rotation.axis, rotation.angle);
        }
    }
    // Must run before the loop below, which replaces rotations by their conjugates: the rest pose
    // needs the file's own rotation.
    const int top = LinkSceneObjects(objects);
    if (top < 0) ReportFatalError("Can't find top-level object in hierarchy\n");
    for (auto& node : nodes) {
        auto object =
            std::ranges::find_if(objects, [&](const CSceneObject& o) { return o.name == node->name; });
        if (object == objects.end()) continue;
        const CQuaternion q = object->rotation;
        // The position is subtracted before the turn, so the object's origin becomes zero. With
        // the object at (10, 0, 0), a vertex at (12, 0, 0) is turned as (2, 0, 0).
        for (CVector& v : node->positions) v = RotateByMatrixOf(q, v - object->position);
        object->rotation = q.Conjugate();
    }
    BuildSkeleton(skeleton, objects[static_cast<size_t>(top)], n);
    for (CSceneObject& object : objects) {
        // A negative n gives no frame keys at all. Only the first key gets a pose; the others stay
        // zero.
        object.frameKeys.assign(n > 0 ? static_cast<size_t>(n) : 0, SFrameKey{});
        if (object.frameKeys.empty()) continue;
        object.frameKeys[0].position = object.position;
        object.frameKeys[0].rotation = object.rotation;
    }
    return 1;
}

void BuildSkeleton(CSkeleton& skeleton, CSceneObject& object, int16_t n) {
    CSkeletonNode* root = skeleton.NewRoot();
    BuildSkeletonNode(skeleton, *root, object, n);
    // Runs over frames 0 to n inclusive, so each node must have more than n rotation keys, and
    // position keys as well where parent and child are compared. Ascending order matters, because
    // each frame rewrites the rotation data of the one before it.
    for (int32_t frame = 0; frame <= n; ++frame) ConvertSkeletonKeys(nullptr, *root, frame);
}

// Copies an object and, by recursion, its children into skeleton nodes, with keys still in the
// file's absolute form; ConvertSkeletonKeys makes them relative to the parent later. A node is
// added before its children, so parents precede them in the skeleton.
void BuildSkeletonNode(CSkeleton& skeleton, CSkeletonNode& node, CSceneObject& object, int16_t n) {
    skeleton.AddNode(&node);
    node.name = object.name;
    node.frameCount = n;
    const size_t positions = object.positionKeys.size();
    node.positionFrames.resize(positions);
    for (size_t k = 0; k < positions; ++k) {
        CSkeletonNode::SPositionFrame& frame = node.positionFrames[k];
        frame.startFrame = object.positionKeys[k].frame;
        // Each key covers a single frame, and the step to the next key is its change per frame.
        // Keys at x = 0, 2 and 5 give changes of 2, 3 and 0, as the last has no successor.
        frame.endFrame = frame.startFrame + 1;
        frame.position = object.positionKeys[k].position;
        frame.changePerFrame =
            k + 1 < positions ? object.positionKeys[k + 1].position - frame.position : kZeroVector;
    }
    node.rotationFrames.resize(object.rotationKeys.size());
    for (size_t k = 0; k < object.rotationKeys.size(); ++k) {
        CSkeletonNode::SRotationFrame& frame = node.rotationFrames[k];
        frame.startFrame = object.rotationKeys[k].frame;
        frame.endFrame = frame.startFrame + 1;
        frame.axis = object.rotationKeys[k].axis;
        // For now this is the key's whole angle, not a step. ConvertSkeletonKeys reads it as such
        // and then overwrites it with the turn to the next frame.
        frame.anglePerFrame = object.rotationKeys[k].angle;
    }
    const std::vector<SSceneMorphKey>& keys = object.morphKeys;
    if (!keys.empty()) {
        // c is the next morph key to be reached and previous the frame of the last one passed.
        // With keys on frames 0 and 4, frame 0 takes the first key and moves c to 1, frame 1
        // blends at (1 - 0) / (4 - 0) = 0.25, frame 4 takes the second key, and later frames
        // repeat it.
        size_t c = 0;
        int32_t previous = 0;
        node.morphFrames.resize(object.rotationKeys.size());
        for (size_t k = 0; k < node.morphFrames.size(); ++k) {
            const auto frame = static_cast<int32_t>(k);
            CSkeletonNode::SMorphFrame& out = node.morphFrames[k];
            out.startFrame = frame;
            out.endFrame = frame + 1;
            if (c >= keys.size()) {
                out.offsets = keys.back().values;
                continue;
            }
            const int32_t current = keys[c].frame;
            // Before the first key its shape is held. Otherwise previous <= frame < current, so
            // the divisor is above zero and the blend stays below 1.
            if (frame < current) {
                out.offsets =
                    c == 0
                        ? keys[0].values
                        : Lerp(keys[c - 1].values, keys[c].values,
                               static_cast<float>(frame - previous) / static_cast<float>(current - previous));
                continue;
            }
            previous = current;
            out.offsets = c + 1 < keys.size() ? Lerp(keys[c].values, keys[c + 1].values,
                                                     static_cast<float>(frame - current) /
                                                         static_cast<float>(keys[c + 1].frame - current))
                                              : keys[c].values;
            ++c;
        }
    }
    node.restRotation = object.restRotation;
    node.restPosition = object.restPosition;
    if (!keys.empty()) {
        // Sized to the morph values so that there is one entry per vertex; both lists start at
        // zero.
        node.baseVertices.assign(keys[0].values.size(), kZeroVector);
        node.animatedVertices = node.baseVertices;
    }
    for (CSceneObject* child : object.children) {
        auto& childNode = node.children.emplace_back(std::make_unique<CSkeletonNode>());
        // Nodes are owned through pointers, so this address stays valid while child lists grow.
        childNode->parent = &node;
        BuildSkeletonNode(skeleton, *childNode, *child, n);
    }
    if (!(object.pivot == kZeroVector))
        ReportFatalError("node %s have NONULL pivot\nx = %g\ty = %g\tz = %g\n", node.name.c_str(),
                         static_cast<double>(object.pivot.x), static_cast<double>(object.pivot.y),
                         static_cast<double>(object.pivot.z));
}

// Makes one frame's keys relative to the parent, stores the inverse turn, and rewrites the
// previous frame's axis and angle as the step between the two. Frame 0 also converts the rest
// pose.
void ConvertSkeletonKeys(CSkeletonNode* parent, CSkeletonNode& node, int32_t frame) {
    // Children go first because they need the parent's absolute position and rest pose, which the
    // parent's own pass replaces with relative ones.
    for (auto& child : node.children) ConvertSkeletonKeys(&node, *child, frame);
    const auto a = static_cast<size_t>(frame);
    CSkeletonNode::SRotationFrame& key = node.rotationFrames[a];
    if (parent) {
        if (frame == 0) {
            // With the parent resting at x = 1 and the child at x = 3, the difference is 2 along
            // x. The pivot is that same vector turned into the parent's space.
            const CVector d = node.restPosition - parent->restPosition;
            node.pivot = RotateByTransposeOf(parent->restRotation, d);
            node.restPosition = d;
            node.restRotation = CQuaternion::Product(parent->restRotation.Conjugate(), node.restRotation);
        }
        node.positionFrames[a].position =
            node.positionFrames[a].position - parent->positionFrames[a].position;
        // This frame's axis and angle are still the file's absolute turn, for parent and child
        // alike: they are replaced only when the following frame is converted.
        const CSkeletonNode::SRotationFrame& parentKey = parent->rotationFrames[a];
        const CQuaternion qN = SceneAxisAngle(key.axis, key.anglePerFrame);
        const CQuaternion qP = SceneAxisAngle(parentKey.axis, parentKey.anglePerFrame);
        CVector axis;
        float angle = 0;
        AxisAngleOf(CQuaternion::Product(qP.Conjugate(), qN), axis, angle);
        // The angle is negated, so the stored rotation is the inverse of the turn relative to the
        // parent. The branch below does the same for the root, with its absolute turn.
        key.rotation = SceneAxisAngle(axis, -angle);
    } else {
        key.rotation = SceneAxisAngle(key.axis, -key.anglePerFrame);
    }
    if (frame >= 1) {
        CSkeletonNode::SRotationFrame& before = node.rotationFrames[a - 1];
        CQuaternion r = CQuaternion::Product(before.rotation.Conjugate(), key.rotation);
        // A quaternion and its negative describe the same turn. Choosing w >= 0 takes the short
        // way round: w = -0.5 would mean 240 degrees, its negative 120 degrees about the opposite
        // axis.
        if (r.w < 0) r = {-r.w, -r.x, -r.y, -r.z};
        AxisAngleOf(r, before.axis, before.anglePerFrame);
    }
}

// Packs positions four to a block, rounding up. Spare lanes repeat the first position, so they add
// no new point: five positions give two blocks, and the last three lanes hold position 0.
void BuildPositionBlocks(std::vector<std::unique_ptr<CFakeFigure>>& nodes) {
    for (auto& node : nodes) {
        const std::vector<CVector>& positions = node->positions;
        node->positionBlocks.clear();
        if (positions.empty()) continue;
        SPositionBlock first;
        for (size_t lane = 0; lane < 4; ++lane) FillBlockLane(first, lane, positions[0]);
        node->positionBlocks.assign((positions.size() + 3) / 4, first);
        for (size_t k = 0; k < positions.size(); ++k)
            FillBlockLane(node->positionBlocks[k / 4], k % 4, positions[k]);
    }
}

// Gives each position the normalized sum of the plane normals of its faces, and stores the planes
// on the faces. It depends on the welded positions, since only faces that share an index are
// blended.
void ComputeVertexNormals(std::vector<std::unique_ptr<CFakeFigure>>& nodes) {
    for (auto& node : nodes) {
        std::vector<CVector> sums(node->positions.size());
        for (SSceneFace& face : node->faces) {
            CTrianglePlane plane;
            plane.i0 = face.positions[0];
            plane.i1 = face.positions[1];
            plane.i2 = face.positions[2];
            plane.FromVertices(node->positions);
            face.planeNormal = plane.normal;
            face.planeDistance = plane.distance;
            // A face counts once for each distinct position it names, in face order.
            for (int c = 0; c < 3; ++c) {
                const uint32_t e = face.positions[c];
                if ((c > 0 && e == face.positions[0]) || (c > 1 && e == face.positions[1])) continue;
                sums[e].Add(face.planeNormal);
            }
        }
        node->vertexNormals.clear();
        // Positions without faces, or whose normals cancel out, get a zero normal instead of a
        // division by almost zero.
        for (const CVector& sum : sums)
            node->vertexNormals.push_back(sum.Length() > kNormalMinimum ? sum.Normalized() : kZeroVector);
        // There is one normal per position, so the position index serves as the normal index too.
        for (SSceneFace& face : node->faces)
            std::copy(std::begin(face.positions), std::end(face.positions), face.normals);
        const std::vector<CVector>& normals = node->vertexNormals;
        node->normalBlocks.clear();
        if (normals.empty()) continue;
        SPositionBlock unitX;
        for (size_t lane = 0; lane < 4; ++lane) FillBlockLane(unitX, lane, {1, 0, 0});
        node->normalBlocks.assign((normals.size() + 3) / 4, unitX);
        for (size_t k = 0; k < normals.size(); ++k)
            FillBlockLane(node->normalBlocks[k / 4], k % 4, normals[k]);
        // Spare lanes end up repeating the last normal, not the unit x put there first. With five
        // normals, lanes 1 to 3 of the second block take normal 4; a multiple of four skips the
        // loop.
        for (size_t lane = normals.size() % 4; lane != 0 && lane < 4; ++lane)
            FillBlockLane(node->normalBlocks.back(), lane, normals.back());
    }
}

// Builds the sorted list of distinct position, normal and texture triples, the list of distinct
// position and normal pairs, and for each face corner the index of its triple. Indices are cut to
// 16 bits, so node sizes must have been checked.
void BuildWedges(std::vector<std::unique_ptr<CFakeFigure>>& nodes) {
    auto wedgeKey = [](const SWedge& w) { return std::array<uint16_t, 3>{w.position, w.normal, w.texture}; };
    auto pairKey = [](const SLightingWord& p) { return std::array<uint16_t, 2>{p.position, p.normal}; };
    for (auto& node : nodes) {
        std::vector<SWedge> wedges;
        std::vector<SLightingWord> pairs;
        for (const SSceneFace& face : node->faces)
            for (int c = 0; c < 3; ++c) {
                const auto p = static_cast<uint16_t>(face.positions[c]);
                const auto n = static_cast<uint16_t>(face.normals[c]);
                wedges.push_back({p, n, static_cast<uint16_t>(face.textures[c])});
                pairs.push_back({p, n});
            }
        auto byWedge = [&](const SWedge& a, const SWedge& b) { return wedgeKey(a) < wedgeKey(b); };
        auto sameWedge = [&](const SWedge& a, const SWedge& b) { return wedgeKey(a) == wedgeKey(b); };
        // Sorting brings equal triples together for std::unique, and the binary search for the
        // corners depends on the same order.
        std::ranges::sort(wedges, byWedge);
        wedges.erase(std::unique(wedges.begin(), wedges.end(), sameWedge), wedges.end());
        auto byPair = [&](const SLightingWord& a, const SLightingWord& b) { return pairKey(a) < pairKey(b); };
        auto samePair = [&](const SLightingWord& a, const SLightingWord& b) {
            return pairKey(a) == pairKey(b);
        };
        std::ranges::sort(pairs, byPair);
        pairs.erase(std::unique(pairs.begin(), pairs.end(), samePair), pairs.end());
        // Fills the list up to a multiple of four. Raising the normal by one keeps the added words
        // distinct and in order: after {7, 7} come {7, 8} and {7, 9}. An empty list never enters
        // the loop, so back() has an element.
        while (pairs.size() % 4 != 0)
            pairs.push_back({pairs.back().position, static_cast<uint16_t>(pairs.back().normal + 1)});
        node->corners.clear();
        for (const SSceneFace& face : node->faces)
            for (int c = 0; c < 3; ++c) {
                const SWedge corner{static_cast<uint16_t>(face.positions[c]),
                                    static_cast<uint16_t>(face.normals[c]),
                                    static_cast<uint16_t>(face.textures[c])};
                // Every corner was put into the list above, so the search finds it; 0xFFFF is only
                // a fallback.
                auto found = std::ranges::lower_bound(wedges, corner, byWedge);
                node->corners.push_back(found != wedges.end() && sameWedge(*found, corner)
                                            ? static_cast<uint16_t>(found - wedges.begin())
                                            : uint16_t{0xFFFF});
            }
        node->wedges = std::move(wedges);
        node->positionNormalPairs = std::move(pairs);
    }
}

// Computes the centre, the box relative to that centre, and a radius that is half the box's
// diagonal rather than the distance to the farthest vertex. Corners (0, 0, 0) and (2, 4, 4) give
// the centre (1, 2, 2) and the radius 3. The node needs at least one position, or the box stays
// inverted.
void ComputeNodeBounds(CFakeFigure& node) {
    CVector minimum{kFloatMax, kFloatMax, kFloatMax}, maximum{-kFloatMax, -kFloatMax, -kFloatMax};
    for (const CVector& p : node.positions) {
        minimum = {std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
        maximum = {std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
    }
    node.centre = (minimum + maximum) * 0.5f;
    node.boxMinimum = minimum - node.centre;
    node.boxMaximum = maximum - node.centre;
    const CVector h = (maximum - minimum) * 0.5f;
    node.radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
}
