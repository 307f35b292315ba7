/*
 * Turns the bytes of a scene file into mesh nodes, animated objects and materials, giving up at
 * the first count or index that cannot be honoured. ReadSceneFile walks the bytes front to back
 * with one CSceneCursor: header, mesh objects, dummy objects, then materials. The cursor carries
 * the read position and the caller's error text, and a false result travels straight up through
 * the helpers. Counts are held against the bytes left before storage is sized by them. A mesh is
 * first read in the file's layout, with its keys, and ConvertGeometry then rebuilds it around
 * shared vertices.
 */
#include "figures/SceneFile.h"

#include <unordered_map>

#include "core/BoundedReader.h"
#include "core/Fatal.h"

namespace {

// These are sizes in the file, not of the structs being filled, and must agree with the reads and
// skips below. A face is six 32-bit indices and 4 skipped bytes, 28 in all; a rotation key is 2 +
// 6 skipped + 12 + 4 = 24.
constexpr uint64_t kPositionBytes = 12;
constexpr uint64_t kTextureBytes = 12;
constexpr uint64_t kFaceBytes = 28;
constexpr uint64_t kGroupHeadBytes = 6;
constexpr uint64_t kPositionKeyBytes = 20;
constexpr uint64_t kRotationKeyBytes = 24;
constexpr uint64_t kScaleKeyBytes = 20;
constexpr uint64_t kMorphHeadBytes = 8;
constexpr uint64_t kMaterialBytes = 62;
// Positions and texture coordinates end in 16-bit wedge fields.
constexpr uint32_t kIndexLimit = 65536;

// The fixed head of a mesh or dummy object: two 16-bit lengths, four counts, the pivot and three
// more counts, 4 + 16 + 12 + 12 = 44 bytes. The two name texts follow it, so their lengths are
// kept here until they are read.
struct SObjectRecord {
    uint16_t nameLength = 0, parentLength = 0;
    uint32_t positions = 0, textures = 0, faces = 0, groups = 0;
    CVector pivot;
    uint32_t positionKeys = 0, rotationKeys = 0, morphFrames = 0;
};

// Holds the file's own indices apart from the node's faces, which ConvertGeometry overwrites with
// vertex indices while it still needs these.
struct SFileFace {
    uint32_t positions[3];
    uint32_t textures[3];
};

// Reads with the failure reason kept: the first one stays.
class CSceneCursor {
public:
    // The error text belongs to the caller and must outlive the cursor. Empty means no failure
    // yet, so it has to be empty at the start or a later reason would be dropped.
    CSceneCursor(std::span<const uint8_t> bytes, std::string& error) : m_reader(bytes), m_error(error) {}

    CBoundedReader& Reader() { return m_reader; }
    bool Failed() const { return !m_error.empty(); }
    // Returns false so that a reader can give its reason and leave in one statement.
    bool Fail(std::string reason) {
        if (m_error.empty()) m_error = std::move(reason);
        return false;
    }
    // A count of records of the given size must fit in the bytes left.
    bool Fits(uint64_t count, uint64_t recordBytes, const char* what) {
        // Dividing the bytes left, rather than multiplying the count, cannot overflow. With 100
        // bytes left and 12-byte records, 8 fit and 9 are refused.
        if (recordBytes != 0 && count > m_reader.Remaining() / recordBytes)
            return Fail(FormatLimitedF("%s count %llu reaches past the end of the file", what,
                                       static_cast<unsigned long long>(count)));
        return true;
    }
    bool Text(uint16_t length, std::string& out, const char* what) {
        if (!Fits(length, 1, what)) return false;
        out = m_reader.Text(length);
        return true;
    }
    CVector Vector() {
        // The components must be read in file order. Separate declarators and a braced list are
        // evaluated left to right, which function arguments would not guarantee.
        const float x = m_reader.F32(), y = m_reader.F32();
        return {x, y, m_reader.F32()};
    }
    bool Record(SObjectRecord& record) {
        if (!Fits(1, 44, "object record")) return false;
        record.nameLength = m_reader.U16();
        record.parentLength = m_reader.U16();
        record.positions = m_reader.U32();
        record.textures = m_reader.U32();
        record.faces = m_reader.U32();
        record.groups = m_reader.U32();
        record.pivot = Vector();
        record.positionKeys = m_reader.U32();
        record.rotationKeys = m_reader.U32();
        record.morphFrames = m_reader.U32();
        // The count includes the base shape, so 1 means no morph keys. A 0 would wrap round to
        // 4294967295 when Keys subtracts 1.
        if (record.morphFrames == 0) return Fail("an object has a morph frame count of 0");
        return true;
    }
    // The keys of an object after its geometry, into the node's object record.
    bool Keys(const SObjectRecord& record, bool scaled, uint32_t positionCount, CSceneObject& object) {
        if (!Fits(record.positionKeys, kPositionKeyBytes, "position key")) return false;
        object.positionKeys.resize(record.positionKeys);
        for (SScenePositionKey& key : object.positionKeys) {
            key.frame = static_cast<int16_t>(m_reader.U16());
            m_reader.Skip(6);
            key.position = Vector();
        }
        if (!Fits(record.rotationKeys, kRotationKeyBytes, "rotation key")) return false;
        object.rotationKeys.resize(record.rotationKeys);
        for (SSceneRotationKey& key : object.rotationKeys) {
            key.frame = static_cast<int16_t>(m_reader.U16());
            m_reader.Skip(6);
            key.axis = Vector();
            key.angle = m_reader.F32();
        }
        if (scaled) {
            // Scale keys have no count of their own: there is one for each rotation key.
            if (!Fits(record.rotationKeys, kScaleKeyBytes, "scale key")) return false;
            object.scaleKeys.resize(record.rotationKeys);
            for (CVector& scale : object.scaleKeys) {
                m_reader.Skip(8);
                scale = Vector();
            }
        }
        const uint64_t morphKeys = record.morphFrames - 1;
        // A dummy object has no geometry behind its position count, so the count is checked here
        // too before it sizes anything. Without morph keys it is not used at all and may be any
        // number.
        if (morphKeys != 0 &&
            (!Fits(positionCount, kPositionBytes, "morph position") ||
             !Fits(morphKeys, kMorphHeadBytes + positionCount * kPositionBytes, "morph key")))
            return false;
        object.morphKeys.resize(morphKeys);
        for (SSceneMorphKey& key : object.morphKeys) {
            // The file gives 32 bits for this frame number, of which the low 16 are kept as a
            // signed value.
            key.frame = static_cast<int16_t>(m_reader.U32() & 0xFFFF);
            m_reader.Skip(4);
            key.values.resize(positionCount);
            for (CVector& value : key.values) value = Vector();
        }
        return true;
    }

private:
    CBoundedReader m_reader;
    std::string& m_error;
};

// Splits every corner into a vertex of one position and one texture coordinate, shared
// by the corners of one material group only.
bool ConvertGeometry(CSceneCursor& cursor, const std::vector<CVector>& positions,
                     const std::vector<STexturePair>& textures, const std::vector<SFileFace>& fileFaces,
                     CFakeFigure& node, CSceneObject& object) {
    // Faces start with the file's indices; the groups below overwrite the position and texture
    // indices of the faces they list. A face in no group keeps the file's numbers, which
    // CheckSceneContents later holds against the new vertex count.
    node.faces.resize(fileFaces.size());
    for (size_t f = 0; f < fileFaces.size(); ++f)
        for (int c = 0; c < 3; ++c) {
            const uint32_t p = fileFaces[f].positions[c];
            node.faces[f].positions[c] = p;
            node.faces[f].textures[c] = textures.empty() ? 0 : fileFaces[f].textures[c];
            node.faces[f].normals[c] = p;
        }
    // Remembers for each new vertex the file position it came from, so that the morph keys can be
    // put in the same order at the end.
    std::vector<uint32_t> sources;
    std::unordered_map<uint32_t, uint32_t> groupVertices;
    for (const SSceneMaterialGroup& group : node.groups) {
        groupVertices.clear();
        for (uint32_t f : group.faces) {
            // The group's face numbers were stored unchecked when read, so they are checked here
            // before indexing.
            if (f >= fileFaces.size()) return cursor.Fail("a material group names a face out of range");
            for (int c = 0; c < 3; ++c) {
                const uint32_t p = fileFaces[f].positions[c];
                const uint32_t t = textures.empty() ? 0 : fileFaces[f].textures[c];
                // Both indices are below 65536, so the pair packs into 32 bits without clashes:
                // position 2 with texture coordinate 3 gives 131075.
                const uint32_t key = p * kIndexLimit + t;
                auto [entry, added] =
                    groupVertices.try_emplace(key, static_cast<uint32_t>(node.positions.size()));
                if (added) {
                    node.positions.push_back(positions[p]);
                    node.textures.push_back(textures.empty() ? STexturePair{} : textures[t]);
                    sources.push_back(p);
                }
                node.faces[f].positions[c] = entry->second;
                node.faces[f].textures[c] = entry->second;
            }
        }
    }
    // Gives every morph key one value per vertex instead of one per file position. With sources
    // {4, 0, 4} the new values are the old ones at 4, 0 and 4.
    for (SSceneMorphKey& key : object.morphKeys) {
        std::vector<CVector> ordered(sources.size());
        for (size_t k = 0; k < sources.size(); ++k) ordered[k] = key.values[sources[k]];
        key.values = std::move(ordered);
    }
    return true;
}

bool ReadMeshObject(CSceneCursor& cursor, bool scaled, CFakeFigure& node, CSceneObject& object) {
    SObjectRecord record;
    if (!cursor.Record(record) || !cursor.Text(record.nameLength, object.name, "name length") ||
        !cursor.Text(record.parentLength, object.parentName, "name length"))
        return false;
    // The node and its object share this name; ResolveNodesAMF pairs them by it.
    node.name = object.name;
    object.pivot = record.pivot;
    CBoundedReader& reader = cursor.Reader();

    if (!cursor.Fits(record.positions, kPositionBytes, "position")) return false;
    std::vector<CVector> positions(record.positions);
    for (CVector& position : positions) position = cursor.Vector();
    if (!cursor.Fits(record.textures, kTextureBytes, "texture coordinate")) return false;
    std::vector<STexturePair> textures(record.textures);
    for (STexturePair& pair : textures) {
        pair.u = reader.F32();
        pair.v = reader.F32();
        reader.Skip(4);
    }
    if (!cursor.Fits(record.faces, kFaceBytes, "face")) return false;
    std::vector<SFileFace> faces(record.faces);
    for (SFileFace& face : faces) {
        for (uint32_t& p : face.positions) p = reader.U32();
        for (uint32_t& t : face.textures) t = reader.U32();
        reader.Skip(4);
        for (int c = 0; c < 3; ++c) {
            // The first limit keeps ConvertGeometry inside the arrays, the second keeps its packed
            // vertex key unique. Texture indices are ignored when the mesh has no texture
            // coordinates.
            if (face.positions[c] >= record.positions || face.positions[c] >= kIndexLimit)
                return cursor.Fail("a face names a position out of range");
            if (!textures.empty() && (face.textures[c] >= record.textures || face.textures[c] >= kIndexLimit))
                return cursor.Fail("a face names a texture coordinate out of range");
        }
    }
    if (!cursor.Fits(record.groups, kGroupHeadBytes, "material group")) return false;
    node.groups.resize(record.groups);
    for (SSceneMaterialGroup& group : node.groups) {
        const uint16_t nameLength = reader.U16();
        const uint32_t count = reader.U32();
        if (!cursor.Text(nameLength, group.name, "group name length") || !cursor.Fits(count, 4, "group face"))
            return false;
        group.faces.resize(count);
        for (uint32_t& f : group.faces) f = reader.U32();
    }
    // The keys come last in the file, and must be loaded before ConvertGeometry, which reorders
    // their morph values.
    if (!cursor.Keys(record, scaled, record.positions, object)) return false;
    return ConvertGeometry(cursor, positions, textures, faces, node, object);
}

// A dummy object carries only animation: its bytes are read and dropped.
bool SkipDummyObject(CSceneCursor& cursor, bool scaled) {
    // The object has variable length, so it must be parsed in full to find where the next one
    // starts.
    SObjectRecord record;
    CSceneObject dropped;
    return cursor.Record(record) && cursor.Text(record.nameLength, dropped.name, "name length") &&
           cursor.Text(record.parentLength, dropped.parentName, "name length") &&
           cursor.Keys(record, scaled, record.positions, dropped);
}

bool ReadMaterial(CSceneCursor& cursor, CSceneMaterial& material) {
    if (!cursor.Fits(1, kMaterialBytes, "material record")) return false;
    CBoundedReader& reader = cursor.Reader();
    material.ambient = cursor.Vector();
    material.diffuse = cursor.Vector();
    material.specular = cursor.Vector();
    material.power = reader.F32();
    reader.Skip(8);
    material.alpha = reader.F32();
    reader.Skip(4);
    // The three lengths stand together before the three texts, so all are read before the first
    // text.
    const uint16_t nameLength = reader.U16(), firstLength = reader.U16(), secondLength = reader.U16();
    return cursor.Text(nameLength, material.name, "material name length") &&
           cursor.Text(firstLength, material.textureName, "texture name length") &&
           cursor.Text(secondLength, material.secondTextureName, "texture name length");
}

} // namespace

bool ReadSceneFile(std::span<const uint8_t> bytes, SSceneContents& out, std::string& error) {
    // Fail keeps the first reason it gets, so text left from an earlier read would hide the new
    // one.
    error.clear();
    CSceneCursor cursor(bytes, error);
    CBoundedReader& reader = cursor.Reader();
    if (!cursor.Fits(1, 20, "header")) return false;
    // Any other first word is accepted and read as a file without scale keys.
    const bool scaled = reader.U32() == kSceneScaleTag;
    const uint32_t meshes = reader.U32(), dummies = reader.U32(), materials = reader.U32();
    out.frameCount = reader.U16();
    reader.Skip(2);
    // Every object record takes 44 bytes, every material record 62.
    if (!cursor.Fits(meshes, 44, "mesh object") || !cursor.Fits(dummies, 44, "dummy object") ||
        !cursor.Fits(materials, kMaterialBytes, "material"))
        return false;
    out.nodes.clear();
    out.objects.clear();
    out.objects.resize(meshes);
    // Node i and object i describe the same mesh; WeldSceneMesh relies on this pairing.
    for (uint32_t i = 0; i < meshes; ++i) {
        auto& node = out.nodes.emplace_back(std::make_unique<CFakeFigure>());
        if (!ReadMeshObject(cursor, scaled, *node, out.objects[i])) return false;
    }
    for (uint32_t i = 0; i < dummies; ++i)
        if (!SkipDummyObject(cursor, scaled)) return false;
    out.materials.assign(materials, {});
    for (CSceneMaterial& material : out.materials)
        if (!ReadMaterial(cursor, material)) return false;
    // Group heads are checked as a block, but names and face lists lie between them, so a later
    // head may still be read past the end. This last check covers such reads.
    if (!reader.Ok()) return cursor.Fail("the file ends inside a record");
    return true;
}
