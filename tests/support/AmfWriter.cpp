/*
 * Serialises a scene held in memory into the bytes of an ".amf" file. Bytes() writes a header of
 * counts, then meshes, dummies and materials in that order, and AppendObject() lays out both kinds
 * of object. The output has no offsets or terminators, so a reader finds each part only from the
 * counts and name lengths before it, and a change of order or size here shifts everything after
 * it.
 */
#include "support/AmfWriter.h"

#include <algorithm>
#include <cstring>

#include "support/ResWriter.h"
#include "support/TempDir.h"

namespace {

// A dummy goes through the same record as a mesh, with zero texture, face and group counts and no
// geometry after the names; its keys are still written.
void AppendObject(std::string& out, const SAmfObject& object, bool dummy, bool scaleTag) {
    const auto count = [](size_t n) { return static_cast<uint32_t>(n); };
    const uint32_t positions = dummy ? object.dummyPositions : count(object.positions.size());
    AppendU16(out, static_cast<uint16_t>(object.name.size()));
    AppendU16(out, static_cast<uint16_t>(object.parent.size()));
    AppendU32(out, positions);
    AppendU32(out, dummy ? 0 : count(object.textures.size()));
    AppendU32(out, dummy ? 0 : count(object.faces.size()));
    AppendU32(out, dummy ? 0 : count(object.groups.size()));
    AppendVector(out, object.pivot);
    AppendU32(out, count(object.positionKeys.size()));
    AppendU32(out, count(object.rotationKeys.size()));
    // One more than the stored morph keys, so two keys give 3 and none gives 1. An explicit
    // morphFrames replaces just this number, and the keys written below stay as they are.
    AppendU32(out, object.morphFrames.value_or(count(object.morphKeys.size() + 1)));
    out += object.name;
    out += object.parent;
    if (!dummy) {
        for (const CVector& position : object.positions) AppendVector(out, position);
        for (const auto& texture : object.textures) AppendVector(out, {texture[0], texture[1], 0});
        for (const SAmfObject::SFace& face : object.faces) {
            for (uint32_t p : face.positions) AppendU32(out, p);
            for (uint32_t t : face.textures) AppendU32(out, t);
            AppendU32(out, 0);
        }
        for (const SAmfObject::SGroup& group : object.groups) {
            AppendU16(out, static_cast<uint16_t>(group.name.size()));
            AppendU32(out, count(group.faces.size()));
            out += group.name;
            for (uint32_t f : group.faces) AppendU32(out, f);
        }
    }
    for (const SAmfObject::SPositionKey& key : object.positionKeys) {
        AppendU16(out, key.frame);
        out.append(6, '\0');
        AppendVector(out, key.position);
    }
    for (const SAmfObject::SRotationKey& key : object.rotationKeys) {
        AppendU16(out, key.frame);
        out.append(6, '\0');
        AppendVector(out, key.axis);
        AppendF32(out, key.angle);
    }
    // Scale entries have no count of their own: one follows for each rotation key. With three
    // rotation keys and one scale key the last two entries are zero vectors, and surplus scale
    // keys are dropped.
    if (scaleTag)
        for (size_t k = 0; k < object.rotationKeys.size(); ++k) {
            out.append(8, '\0');
            AppendVector(out, k < object.scaleKeys.size() ? object.scaleKeys[k] : CVector{});
        }
    for (const SAmfObject::SMorphKey& key : object.morphKeys) {
        AppendU32(out, key.frame);
        AppendU32(out, 0);
        // Each morph key carries exactly as many vectors as the record's vertex count
        // (dummyPositions for a dummy), so short value lists are padded and longer ones cut.
        for (uint32_t k = 0; k < positions; ++k)
            AppendVector(out, k < key.values.size() ? key.values[k] : CVector{});
    }
}

} // namespace

SAmfObject SAmfObject::Still(std::string name, std::string parent, uint16_t frames, const CVector& place) {
    SAmfObject object;
    object.name = std::move(name);
    object.parent = std::move(parent);
    // Zero frames still yields one key of each kind, at frame 0.
    for (uint16_t frame = 0; frame < std::max<uint16_t>(frames, 1); ++frame) {
        object.positionKeys.push_back({frame, place});
        object.rotationKeys.push_back({frame, {0, 0, 1}, 0});
    }
    return object;
}

std::string CAmfWriter::Bytes() const {
    std::string out;
    AppendU32(out, scaleTag ? kScaleTag : 0);
    AppendU32(out, static_cast<uint32_t>(meshes.size()));
    AppendU32(out, static_cast<uint32_t>(dummies.size()));
    AppendU32(out, static_cast<uint32_t>(materials.size()));
    AppendU16(out, frameCount);
    AppendU16(out, 0);
    for (const SAmfObject& mesh : meshes) AppendObject(out, mesh, false, scaleTag);
    for (const SAmfObject& dummy : dummies) AppendObject(out, dummy, true, scaleTag);
    for (const SAmfMaterial& material : materials) {
        AppendVector(out, material.ambient);
        AppendVector(out, material.diffuse);
        AppendVector(out, material.specular);
        AppendF32(out, material.power);
        out.append(8, '\0');
        AppendF32(out, material.alpha);
        out.append(4, '\0');
        AppendU16(out, static_cast<uint16_t>(material.name.size()));
        AppendU16(out, static_cast<uint16_t>(material.texture.size()));
        AppendU16(out, static_cast<uint16_t>(material.secondTexture.size()));
        out += material.name + material.texture + material.secondTexture;
    }
    return out;
}

void CAmfWriter::WriteTo(const std::filesystem::path& path) const {
    WriteFileBytes(path, Bytes());
}
