// The ".amf" reader: how file geometry becomes per-vertex geometry, what the two
// layouts hold, and every malformed file refused with its reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "figures/SceneFile.h"
#include "support/AmfWriter.h"
#include "support/ResWriter.h"
#include "support/TestText.h"

namespace {

using SFace = SAmfObject::SFace;

// A mesh of four positions and three texture coordinates: face 0 (0, 1, 2) with texture
// coordinates (0, 1, 2), face 1 (0, 2, 3) with (1, 2, 1), both in group "skin.tm.sk".
SAmfObject Quad(std::string name = "Body") {
    // The quad belongs to no parent and has one frame. Tests that need more keys, a parent or
    // other groups change the returned mesh instead of building their own.
    SAmfObject mesh = SAmfObject::Still(std::move(name), "", 1);
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.textures = {{0, 0}, {1, 0}, {1, 1}};
    // Position 0 carries texture coordinate 0 in face 0 and 1 in face 1, while position 2 carries
    // 2 in both. Read as one group, the corners therefore form five distinct pairs: (0, 0), (1,
    // 1), (2, 2), (0, 1) and (3, 1). The expected vertex lists below rest on this, so a changed
    // index here changes them too.
    mesh.faces = {SFace{{0, 1, 2}, {0, 1, 2}}, SFace{{0, 2, 3}, {1, 2, 1}}};
    mesh.groups = {{"skin.tm.sk", {0, 1}}};
    return mesh;
}

// A material whose numbers all differ, so that two swapped fields or a wrong float order show up
// in the checks. Its name equals the group name used by Quad.
SAmfMaterial Material() {
    SAmfMaterial material;
    material.ambient = {0.1f, 0.2f, 0.3f};
    material.diffuse = {0.4f, 0.5f, 0.6f};
    material.specular = {0.7f, 0.8f, 0.9f};
    material.power = 12;
    material.alpha = 0.5f;
    material.name = "skin.tm.sk";
    material.texture = "skin.bmp";
    material.secondTexture = "glow.bmp";
    return material;
}

SSceneContents Read(const CAmfWriter& writer) {
    SSceneContents contents;
    std::string error;
    // The span refers to this string, so the bytes need a name that lasts through the read and the
    // evaluation of the message.
    const std::string bytes = writer.Bytes();
    // A function that returns a value can't use ASSERT, so a failed read is recorded and the
    // contents are still returned. The caller has to look for the failure before it indexes into
    // them.
    EXPECT_TRUE(ReadSceneFile(AsSpan(bytes), contents, error)) << error;
    return contents;
}

// The vertex list of a node as (position x, texture u) pairs, enough to tell the cases apart.
std::vector<std::pair<float, float>> Vertices(const CFakeFigure& node) {
    // Index k picks the position and the texture coordinate of the same vertex. The loop is
    // bounded by the positions, so the node must hold at least as many texture coordinates, as it
    // also does when the file had none.
    std::vector<std::pair<float, float>> out;
    for (size_t k = 0; k < node.positions.size(); ++k)
        out.emplace_back(node.positions[k].x, node.textures[k].u);
    return out;
}

} // namespace

// Every case starts from a writer with one quad and one material; build changes it, the file is
// read back, and check looks at the result. Several checks end on a material name: the materials
// follow the objects, so a wrong length read for an object would spoil that name.
TEST(SceneFileTest, ReaderEdgeCases) {
    struct SCase {
        const char* name;
        std::function<void(CAmfWriter&)> build;
        std::function<void(const SSceneContents&)> check;
    };
    const SCase cases[] = {
        {"the tag gives scale keys, read before the morph keys",
         [](CAmfWriter& w) {
             SAmfObject mesh = Quad();
             mesh.scaleKeys = {{2, 3, 4}};
             // Morph values are written per file position, here four of them. Their x values 9, 8,
             // 7 and 6 show which position each vertex value was taken from.
             mesh.morphKeys = {{5, {{9, 0, 0}, {8, 0, 0}, {7, 0, 0}, {6, 0, 0}}}};
             w.meshes = {mesh};
         },
         [](const SSceneContents& s) {
             ASSERT_EQ(s.objects[0].scaleKeys.size(), 1u);
             EXPECT_EQ(s.objects[0].scaleKeys[0], (CVector{2, 3, 4}));
             ASSERT_EQ(s.objects[0].morphKeys.size(), 1u);
             EXPECT_EQ(s.objects[0].morphKeys[0].frame, 5);
             // Vertices in order of first use: positions 0, 1, 2, 0 (again: other texture), 3.
             std::vector<float> xs;
             for (const CVector& v : s.objects[0].morphKeys[0].values) xs.push_back(v.x);
             EXPECT_EQ(xs, (std::vector<float>{9, 8, 7, 9, 6}));
         }},
        {"without the tag the bytes after the rotation keys are the morph keys",
         [](CAmfWriter& w) {
             // The morph frame number is the proof here: a reader that still looked for scale keys
             // would take these bytes for them, and frame 3 would not come back.
             w.scaleTag = false;
             SAmfObject mesh = Quad();
             mesh.morphKeys = {{3, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}};
             w.meshes = {mesh};
         },
         [](const SSceneContents& s) {
             EXPECT_TRUE(s.objects[0].scaleKeys.empty());
             ASSERT_EQ(s.objects[0].morphKeys.size(), 1u);
             EXPECT_EQ(s.objects[0].morphKeys[0].frame, 3);
             EXPECT_EQ(s.objects[0].morphKeys[0].values[0], (CVector{1, 0, 0}));
         }},
        {"morph count 1 holds no morph keys", [](CAmfWriter& w) { w.meshes = {Quad()}; },
         [](const SSceneContents& s) {
             EXPECT_TRUE(s.objects[0].morphKeys.empty());
             EXPECT_EQ(s.materials[0].name, "skin.tm.sk");
         }},
        {"V = 0 makes every morph key 8 bytes",
         [](CAmfWriter& w) {
             // With no positions a morph key carries no values, yet both keys must be stepped
             // over. The material name read afterwards shows that the reader stopped at the right
             // byte.
             SAmfObject empty = SAmfObject::Still("Empty", "", 1);
             empty.morphKeys = {{1, {}}, {2, {}}};
             w.meshes = {empty};
         },
         [](const SSceneContents& s) {
             EXPECT_TRUE(s.nodes[0]->positions.empty());
             EXPECT_EQ(s.objects[0].morphKeys.size(), 2u);
             EXPECT_EQ(s.materials[0].name, "skin.tm.sk");
         }},
        {"T = 0 keys on the position alone and gives (0, 0)",
         [](CAmfWriter& w) {
             SAmfObject mesh = Quad();
             mesh.textures.clear();
             mesh.faces[1].textures[0] = 7; // ignored without texture coordinates
             w.meshes = {mesh};
         },
         [](const SSceneContents& s) {
             // Without texture coordinates, position 0 no longer splits. The four positions give
             // four vertices with x of 0, 1, 1 and 0, each with u of 0.
             EXPECT_EQ(Vertices(*s.nodes[0]),
                       (std::vector<std::pair<float, float>>{{0, 0}, {1, 0}, {1, 0}, {0, 0}}));
             EXPECT_EQ(s.nodes[0]->textures[2].v, 0);
         }},
        {"a position with two texture coordinates is two vertices in one group and in two",
         [](CAmfWriter& w) {
             SAmfObject oneGroup = Quad("One");
             SAmfObject twoGroups = Quad("Two");
             // With this change the two faces agree about position 0, so any copy of it in the
             // second mesh comes from the group border and not from a differing texture
             // coordinate.
             twoGroups.faces[1].textures[0] = 0; // the same pair (0, 0) in both faces
             twoGroups.groups = {{"a.tm.sk", {0}}, {"b.tm.sk", {1}}};
             w.meshes = {oneGroup, twoGroups};
         },
         [](const SSceneContents& s) {
             // Face 0 gives the vertices (0, 0), (1, 1) and (2, 2) as position and texture
             // coordinate. Face 1 then adds (0, 1), finds (2, 2) again and adds (3, 1), which
             // makes five.
             EXPECT_EQ(Vertices(*s.nodes[0]),
                       (std::vector<std::pair<float, float>>{{0, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 1}}));
             const SSceneFace& face = s.nodes[0]->faces[1];
             EXPECT_EQ(face.positions[0], 3u) << "position 0 with its second texture coordinate";
             EXPECT_EQ(face.textures[0], 3u);
             EXPECT_EQ(face.normals[0], 0u) << "the file's position index stays";
             // Group b repeats position 0 with the same texture coordinate: a copy of its own.
             EXPECT_EQ(Vertices(*s.nodes[1]), (std::vector<std::pair<float, float>>{
                                                  {0, 0}, {1, 1}, {1, 1}, {0, 0}, {1, 1}, {0, 1}}));
             // Group a takes vertices 0 to 2, so the numbering of group b starts at 3, with its
             // own copy of position 0.
             EXPECT_EQ(s.nodes[1]->faces[1].positions[0], 3u);
         }},
        {"a face in no group keeps the file's indices",
         [](CAmfWriter& w) {
             SAmfObject mesh = Quad();
             // Face 1 is left out of the group, so its corners create no vertices.
             mesh.groups = {{"skin.tm.sk", {0}}};
             w.meshes = {mesh};
         },
         [](const SSceneContents& s) {
             const SSceneFace& loose = s.nodes[0]->faces[1];
             EXPECT_EQ(std::vector<uint32_t>(loose.positions, loose.positions + 3),
                       (std::vector<uint32_t>{0, 2, 3}));
             EXPECT_EQ(std::vector<uint32_t>(loose.textures, loose.textures + 3),
                       (std::vector<uint32_t>{1, 2, 1}));
             // Face 0 alone makes three vertices, so index 3 of the loose face lies beyond the
             // list. The reader accepts that; the scene import is the step that refuses such a
             // face.
             EXPECT_EQ(s.nodes[0]->positions.size(), 3u);
         }},
        {"a dummy object is read whole and kept nowhere",
         [](CAmfWriter& w) {
             SAmfObject dummy = SAmfObject::Still("Helper", "Body", 2);
             // The number of dummy positions must agree with the two values in the morph key
             // below, since it tells how long each key is.
             dummy.dummyPositions = 2;
             dummy.scaleKeys = {{1, 1, 1}};
             dummy.morphKeys = {{1, {{5, 5, 5}, {6, 6, 6}}}};
             w.meshes = {Quad()};
             // Two dummies in a row: a wrong length for the first would shift the second and then
             // the materials.
             w.dummies = {dummy, dummy};
         },
         [](const SSceneContents& s) {
             EXPECT_EQ(s.nodes.size(), 1u);
             EXPECT_EQ(s.objects.size(), 1u);
             EXPECT_EQ(s.materials[0].secondTextureName, "glow.bmp");
         }},
        {"material names come as name, first texture, second texture",
         [](CAmfWriter& w) {
             SAmfMaterial bare = Material();
             bare.name = "plain";
             bare.texture.clear();
             bare.secondTexture.clear();
             // This goes after the default material, so the empty names of the second entry are
             // read behind a full one.
             w.materials.push_back(bare);
         },
         [](const SSceneContents& s) {
             ASSERT_EQ(s.materials.size(), 2u);
             const CSceneMaterial& m = s.materials[0];
             EXPECT_EQ(m.name, "skin.tm.sk");
             EXPECT_EQ(m.textureName, "skin.bmp");
             EXPECT_EQ(m.secondTextureName, "glow.bmp");
             EXPECT_EQ(m.ambient, (CVector{0.1f, 0.2f, 0.3f}));
             EXPECT_EQ(m.specular, (CVector{0.7f, 0.8f, 0.9f}));
             EXPECT_EQ(m.alpha, 0.5f);
             EXPECT_EQ(m.power, 12);
             EXPECT_EQ(s.materials[1].name, "plain");
             EXPECT_EQ(s.materials[1].textureName, "");
             EXPECT_EQ(s.materials[1].secondTextureName, "");
         }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAmfWriter writer;
        // The defaults are set before build runs, so a case may replace the mesh, extend the
        // materials or leave both alone.
        writer.meshes = {Quad()};
        writer.materials = {Material()};
        c.build(writer);
        const SSceneContents contents = Read(writer);
        // The checks index objects[0] and nodes[0] directly, so they must not run on a failed
        // read. HasFailure also sees failures of earlier cases, so the table ends at the next case
        // after one that failed.
        if (::testing::Test::HasFailure()) return;
        // Nodes are compared with the meshes alone; dummies add nothing to the count.
        ASSERT_EQ(contents.nodes.size(), writer.meshes.size());
        c.check(contents);
    }
}

TEST(SceneFileTest, NodesAndObjectsTakeNamesKeysAndPivot) {
    CAmfWriter writer;
    // The frame count goes with the two position keys and two rotation keys set below.
    writer.frameCount = 2;
    SAmfObject mesh = Quad();
    mesh.parent = "Root";
    mesh.pivot = {1, 2, 3};
    mesh.positionKeys = {{0, {4, 5, 6}}, {1, {7, 8, 9}}};
    mesh.rotationKeys = {{0, {0, 0, 1}, 0.5f}, {1, {1, 0, 0}, 0.25f}};
    writer.meshes = {mesh};
    const SSceneContents s = Read(writer);
    EXPECT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.nodes[0]->name, "Body");
    EXPECT_EQ(std::string(s.nodes[0]->GetName()), "Body");
    const CSceneObject& object = s.objects[0];
    EXPECT_EQ(object.parentName, "Root");
    EXPECT_EQ(object.pivot, (CVector{1, 2, 3}));
    ASSERT_EQ(object.positionKeys.size(), 2u);
    // The second key is the one examined, because a wrong key size would first show there.
    EXPECT_EQ(object.positionKeys[1].frame, 1);
    EXPECT_EQ(object.positionKeys[1].position, (CVector{7, 8, 9}));
    ASSERT_EQ(object.rotationKeys.size(), 2u);
    EXPECT_EQ(object.rotationKeys[1].axis, (CVector{1, 0, 0}));
    EXPECT_EQ(object.rotationKeys[1].angle, 0.25f) << "the fourth float is the angle";
}

TEST(SceneFileTest, MalformedFilesAreRefusedWithTheirReason) {
    struct SCase {
        const char* name;
        std::function<void(CAmfWriter&)> damage;
        const char* reason;
    };
    // The range cases use the first index that is too large: 4 with four positions, 3 with three
    // texture coordinates, 2 with two faces. A check that is off by one would let them through.
    const SCase cases[] = {
        {"a face names a position beyond V", [](CAmfWriter& w) { w.meshes[0].faces[0].positions[2] = 4; },
         "position out of range"},
        {"a face names a texture coordinate beyond T",
         [](CAmfWriter& w) { w.meshes[0].faces[1].textures[1] = 3; }, "texture coordinate out of range"},
        {"a group names a face beyond the faces",
         [](CAmfWriter& w) { w.meshes[0].groups[0].faces.push_back(2); }, "face out of range"},
        {"a morph frame count of 0", [](CAmfWriter& w) { w.meshes[0].morphFrames = 0; },
         "morph frame count of 0"},
        {"a dummy's morph frame count of 0",
         [](CAmfWriter& w) {
             w.dummies = {SAmfObject::Still("Helper", "", 1)};
             w.dummies[0].morphFrames = 0;
         },
         "morph frame count of 0"},
        {"more morph keys than bytes", [](CAmfWriter& w) { w.meshes[0].morphFrames = 3; }, "reaches past"},
        {"more materials than bytes", [](CAmfWriter& w) { w.materials.clear(); }, "reaches past"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CAmfWriter writer;
        writer.meshes = {Quad()};
        writer.materials = {Material()};
        c.damage(writer);
        std::string bytes = writer.Bytes();
        // An emptied material list gives a file that ends after the objects. Setting the value at
        // byte 12 to 1 makes it claim one material for which there are no bytes.
        if (writer.materials.empty()) PatchU32(bytes, 12, 1);
        SSceneContents contents;
        std::string error;
        EXPECT_FALSE(ReadSceneFile(AsSpan(bytes), contents, error));
        // The reason is looked for as a part of the message, which may say more around it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(SceneFileTest, IndicesOf65536OrMoreAreRefusedEvenWithinTheCounts) {
    CAmfWriter writer;
    SAmfObject mesh = Quad();
    // With 65537 positions the index 65536 is within the count, so the refusal can come only from
    // the limit on the index itself.
    mesh.positions.resize(65537);
    mesh.faces[0].positions[1] = 65536;
    writer.meshes = {mesh};
    SSceneContents contents;
    std::string error;
    std::string bytes = writer.Bytes();
    EXPECT_FALSE(ReadSceneFile(AsSpan(bytes), contents, error));
    EXPECT_NE(error.find("position out of range"), std::string::npos) << error;

    // The position has to be made good again first, or its error would hide the one for the
    // texture coordinate.
    mesh.faces[0].positions[1] = 1;
    mesh.textures.resize(65537);
    mesh.faces[0].textures[1] = 65536;
    // The writer holds a copy of the mesh, so later changes reach the file only through a new
    // assignment and a new call of Bytes.
    writer.meshes = {mesh};
    bytes = writer.Bytes();
    EXPECT_FALSE(ReadSceneFile(AsSpan(bytes), contents, error));
    EXPECT_NE(error.find("texture coordinate out of range"), std::string::npos) << error;
}

TEST(SceneFileTest, EveryCutOfAGoodFileIsRefused) {
    CAmfWriter writer;
    SAmfObject mesh = Quad();
    mesh.morphKeys = {{1, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}}}};
    SAmfObject dummy = SAmfObject::Still("Helper", "Body", 1);
    // The dummy has one position and one morph value, so that cuts also fall inside an object that
    // the reader discards.
    dummy.dummyPositions = 1;
    dummy.morphKeys = {{1, {{5, 5, 5}}}};
    writer.meshes = {mesh};
    writer.dummies = {dummy};
    writer.materials = {Material()};
    const std::string bytes = writer.Bytes();
    SSceneContents contents;
    std::string error;
    // The whole file must be accepted first, or the refusals below would prove nothing about the
    // cuts.
    ASSERT_TRUE(ReadSceneFile(AsSpan(bytes), contents, error)) << error;
    // Lengths run from 0, the empty file, to one byte less than the whole, so even a missing last
    // byte has to be noticed.
    for (size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(ReadSceneFile(AsSpan(bytes).first(length), contents, error)) << length;
        EXPECT_FALSE(error.empty()) << length;
    }
}
