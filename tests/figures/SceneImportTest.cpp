// The scene import into an imported unit: material names, registry paths, the
// mapping into main textures, welding, blocks, wedges, skeleton keys and pose, and the
// scenes it refuses or reports.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "figures/SceneImport.h"
#include "objects/FakeUnit.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "platform/DebugOutput.h"
#include "platform/Dialog.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/TextureManager.h"
#include "support/AmfWriter.h"
#include "support/RegWriter.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

using SFace = SAmfObject::SFace;

// Four positions, texture coordinates (0, 0), (1, 0), (1, 1); faces (0, 1, 2) and (0, 2, 3),
// the second giving position 0 texture coordinate 1 and so a vertex of its own.
SAmfObject Quad(std::string name, std::string parent, uint16_t frames, std::string group = "skin.tm.sk") {
    // The frame count must match the writer's frameCount, since the import refuses a mesh with
    // fewer position or rotation keys than frames.
    SAmfObject mesh = SAmfObject::Still(std::move(name), std::move(parent), frames);
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    mesh.textures = {{0, 0}, {1, 0}, {1, 1}};
    mesh.faces = {SFace{{0, 1, 2}, {0, 1, 2}}, SFace{{0, 2, 3}, {1, 2, 1}}};
    // The group name is what ties the faces to a material, so a test that changes it needs a
    // material of the same name.
    mesh.groups = {{std::move(group), {0, 1}}};
    return mesh;
}

// Sets just the two names that the import tests depend on; colours and the second texture keep
// their defaults.
SAmfMaterial Material(std::string name, std::string texture) {
    SAmfMaterial material;
    material.name = std::move(name);
    material.texture = std::move(texture);
    return material;
}

SSceneContents ReadScene(const CAmfWriter& writer) {
    SSceneContents contents;
    std::string error;
    // The temporary string from Bytes lives until the end of this full expression, which covers
    // the read that uses the span.
    EXPECT_TRUE(ReadSceneFile(AsSpan(writer.Bytes()), contents, error)) << error;
    return contents;
}

// Runs in a fresh folder as the working folder, where scene paths are relative.
class SceneImportTest : public ::testing::Test {
protected:
    // The old working folder is remembered before the switch. Members are initialised in the order
    // of their declaration, so the temporary folder already exists when the body runs.
    SceneImportTest() : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(m_dir.Path());
    }
    // The sink set by Listen holds a pointer to this fixture, so it must be taken away here. The
    // working folder is put back in the body, before the member m_dir is destroyed, so the process
    // no longer stands in the temporary folder by then.
    ~SceneImportTest() override {
        platform::SetDebugSink(nullptr);
        std::filesystem::current_path(m_previous);
    }
    // Scene paths are written with backslashes, which are ordinary characters in a file name on
    // some systems. Turning them into slashes puts the file into a real subfolder; the import
    // itself is still given the path with backslashes.
    static std::string Native(std::string path) {
        std::ranges::replace(path, '\\', '/');
        return path;
    }
    void Write(const std::string& path, const CAmfWriter& writer) { writer.WriteTo(m_dir / Native(path)); }
    void Write(const std::string& path, const CRegWriter& writer) { writer.WriteTo(m_dir / Native(path)); }
    // A registry placing "skin.bmp" at x in a main texture of 256 x 256.
    static CRegWriter Placing(int32_t x, const char* mainTexture = "Main.bmp") {
        // The section is named after the texture of the material, not after the material, since
        // that is how a rectangle is looked up.
        CRegWriter reg;
        reg.Section("skin.bmp")
            .String("Main Texture Name", mainTexture)
            .Int("X", x)
            .Int("Y", 0)
            .Int("Width", 64)
            .Int("Height", 64);
        return reg;
    }
    // The frame count goes to both the writer and the mesh, so the key counts agree with the
    // scene. The group and the material share the name "skin.tm.sk".
    static CAmfWriter OneQuad(uint16_t frames = 1) {
        CAmfWriter writer;
        writer.frameCount = frames;
        writer.meshes = {Quad("Body", "", frames)};
        writer.materials = {Material("skin.tm.sk", "skin.bmp")};
        return writer;
    }
    std::string Said() const { return m_said; }
    void Listen() {
        // Text is appended, so a test that checks several runs has to clear m_said between them.
        platform::SetDebugSink([this](std::string_view text) { m_said += text; });
    }

    CTempDir m_dir;
    std::filesystem::path m_previous;
    std::string m_said;
};

} // namespace

// The types count only when the name has exactly three parts: "door.TM.St" gives 3 and 22, while
// "door.tm" and "door.tm.st.old" both fall back to 1 and 21, as does an empty name.
TEST(MaterialNameTest, TypesComeFromTheSecondAndThirdPartsInAnyCase) {
    const struct {
        const char* name;
        SMaterialTypes types;
    } cases[] = {
        {"door.TM.St", {3, 22}}, {"door.tm", {1, 21}},   {"door.tm.st.old", {1, 21}},
        {"plain", {1, 21}},      {"a.nn.le", {0, 17}},   {"a.AT4.cr", {16, 25}},
        {"a.sps.wt", {12, 24}},  {"a.wts.mg", {10, 23}}, {"", {1, 21}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseMaterialName(c.name), c.types) << c.name;
}

TEST(MaterialNameTest, UnknownTypeTextsAreFatal) {
    // The name "x..st" has three parts with an empty middle one. That is an unknown type and not a
    // reason for the default. The expected text is a regular expression, hence the escaped dots.
    EXPECT_EXIT(ParseMaterialName("x..st"), testing::ExitedWithCode(255),
                "Unknown texture type \"\" in material \"x\\.\\.st\"");
    EXPECT_EXIT(ParseMaterialName("x.tm.gold"), testing::ExitedWithCode(255),
                "Unknown material type \"gold\" in material \"x\\.tm\\.gold\"");
}

TEST(MaterialNameTest, SectionNamesMatchIgnoringCase) {
    // A match returns the spelling held in the registry file, "Skin.BMP" for "skin.bmp"; without a
    // match the name asked for comes back unchanged. "Dimentions" is a literal key and must keep
    // this spelling.
    const std::vector<std::string> sections{"Dimentions", "Skin.BMP"};
    EXPECT_EQ(FindSectionName(sections, "skin.bmp"), "Skin.BMP");
    EXPECT_EQ(FindSectionName(sections, "other.bmp"), "other.bmp");
    EXPECT_EQ(FindSectionName(sections, ""), "");
}

TEST(SceneRegistryPathTest, DerivedFromTheRawTextCaseSensitively) {
    // Lower-case "scenes" becomes "Ini's" and lower-case ".amf" becomes ".reg", with whatever
    // follows it dropped; "Scenes" is left as it is. A path without ".amf" in lower case has no
    // registry, not even when one is given, so "knight.AMF" with "given.reg" yields nothing.
    const struct {
        const char* scene;
        std::optional<std::string> given;
        std::optional<std::string> expected;
    } cases[] = {
        {"scenes\\knight.amf", {}, "Ini's\\knight.reg"},
        {"Scenes\\knight.amf", {}, "Scenes\\knight.reg"},
        {"knight.AMF", {}, std::nullopt},
        {"knight.AMF", "given.reg", std::nullopt},
        {"scenes\\knight.amf", "given.reg", "given.reg"},
        {"scenes\\knight.amf.old", {}, "Ini's\\knight.reg"},
    };
    for (const auto& c : cases) EXPECT_EQ(SceneRegistryPath(c.scene, c.given), c.expected) << c.scene;
}

TEST_F(SceneImportTest, TheScenePathDecidesWhichRegistryIsReadAndWhetherToWeld) {
    // With a registry at x 64 and width 64 the u of 1 becomes (64 + 64) / 256 = 0.5. The mesh has
    // five vertices; two of them fall onto vertex 0 when welded, which leaves three. Without a
    // registry u stays 1 and all five remain.
    const struct {
        const char* scene;
        const char* registry; // where the registry file lies, or null
        float u;              // of the vertex with texture coordinate (1, 1)
        size_t positions;     // after welding
    } cases[] = {
        {"scenes\\knight.amf", "Ini's\\knight.reg", 0.5f, 3},
        {"Scenes\\squire.amf", "Scenes\\squire.reg", 0.5f, 3},
        {"page.AMF", nullptr, 1.0f, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        CAmfWriter writer = OneQuad();
        // Position 3 lies within the welding distance of position 0: welded, the vertex
        // repeating position 0 and position 3 both fall onto vertex 0.
        writer.meshes[0].positions[3] = {0.000005f, 0, 0};
        Write(c.scene, writer);
        // The registry is written just where the case expects it, so a path derived wrongly would
        // end in the fatal error for a missing file.
        if (c.registry) Write(c.registry, Placing(64));
        CFakeUnit unit;
        unit.Create();
        ASSERT_EQ(unit.ImportScene(c.scene, std::nullopt), 1);
        const CFakeFigure& node = *unit.GetNodes()[0];
        EXPECT_EQ(node.positions.size(), c.positions);
        EXPECT_FLOAT_EQ(unit.GetImportedFigures()[0]->m_textures[2].u, c.u);
        // The "tm" of the material name gives type 3, and it reaches the node through the mapping
        // step, so the scene without a registry stays at 0.
        EXPECT_EQ(node.textureType, c.registry ? 3 : 0);
    }
}

TEST_F(SceneImportTest, AMissingRegistryFileIsFatal) {
    Write("Scenes\\knight.amf", OneQuad());
    // A registry exists, but in the folder that belongs to lower-case "scenes". The import must
    // not fall back to it, so the fatal message names the path under "Scenes".
    Write("Ini's\\knight.reg", Placing(0));
    CFakeUnit unit;
    unit.Create();
    EXPECT_EXIT(unit.ImportScene("Scenes\\knight.amf", std::nullopt), testing::ExitedWithCode(255),
                "Can't open \\.reg file \"Scenes\\\\knight\\.reg\"");
}

TEST_F(SceneImportTest, MappingMovesCoordinatesIntoTheMainTextureOnce) {
    // The rectangle starts at x 64, y 0 and measures 64 x 64, and v runs upwards while y runs
    // downwards. In 256 x 256, u goes from 64 / 256 = 0.25 to 128 / 256 = 0.5 and v from 1 - 64 /
    // 256 = 0.75 to 1. In 128 x 512 the same pixels give u from 0.5 to 1 and v from 0.875 to 1.
    const struct {
        const char* name;
        std::function<void(CRegWriter&)> registry;
        std::array<float, 2> zero, one; // where (0, 0) and (1, 1) go
        bool reported;
    } cases[] = {
        {"256 x 256 without \"Dimentions\"", [](CRegWriter&) {}, {0.25f, 0.75f}, {0.5f, 1}, false},
        {"the main texture's own size",
         [](CRegWriter& reg) { reg.Section("Dimentions").Int("Width", 128).Int("Height", 512); },
         {0.5f, 0.875f},
         {1, 1},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRegWriter reg = Placing(64);
        c.registry(reg);
        Write("mapping.reg", reg);
        // The mapping changes the texture coordinates in place, so each case needs a scene freshly
        // read.
        SSceneContents scene = ReadScene(OneQuad());
        std::vector<STypePair> pairs;
        std::vector<SMainTexture> textures;
        ASSERT_EQ(CorrectMappings(scene.nodes, scene.materials, "mapping.reg", false, pairs, textures), 1);
        const std::vector<STexturePair>& uv = scene.nodes[0]->textures;
        EXPECT_FLOAT_EQ(uv[0].u, c.zero[0]);
        EXPECT_FLOAT_EQ(uv[0].v, c.zero[1]);
        // Vertex 2 is a corner of both faces. Moved once per face, its u would go from 1 to 0.5
        // and then to (64 + 32) / 256 = 0.375, so 0.5 shows that it was moved a single time.
        EXPECT_FLOAT_EQ(uv[2].u, c.one[0]);
        EXPECT_FLOAT_EQ(uv[2].v, c.one[1]);
        EXPECT_EQ(pairs, (std::vector<STypePair>{{3, 21}}));
        EXPECT_EQ(textures, (std::vector<SMainTexture>{{3, "Main.bmp"}}));
    }
}

TEST_F(SceneImportTest, ACoordinateOfTwoGroupsIsRemappedByTheFirst) {
    CAmfWriter writer = OneQuad();
    // Face 0 in both groups: it keeps the vertices of the later group, which the first
    // group remaps and the second then leaves.
    writer.meshes[0].groups = {{"left.tm.sk", {0}}, {"right.uw.me", {0, 1}}};
    writer.materials = {Material("left.tm.sk", "left.bmp"), Material("right.uw.me", "right.bmp")};
    // The two textures fill the left and right halves of their main textures, so u tells which
    // group moved a coordinate: the left one maps 1 to 0.5, the right one maps 1 to 1.
    CRegWriter reg;
    reg.Section("left.bmp")
        .String("Main Texture Name", "A.bmp")
        .Int("X", 0)
        .Int("Y", 0)
        .Int("Width", 128)
        .Int("Height", 256);
    reg.Section("right.bmp")
        .String("Main Texture Name", "B.bmp")
        .Int("X", 128)
        .Int("Y", 0)
        .Int("Width", 128)
        .Int("Height", 256);
    Write("two.reg", reg);
    SSceneContents scene = ReadScene(writer);
    std::vector<STypePair> pairs;
    std::vector<SMainTexture> textures;
    ASSERT_EQ(CorrectMappings(scene.nodes, scene.materials, "two.reg", false, pairs, textures), 1);
    const CFakeFigure& node = *scene.nodes[0];
    // This vertex is also corner 1 of face 1, so both groups reach it. Moved again by the right
    // group, it would end at (128 + 64) / 256 = 0.75.
    const uint32_t corner = node.faces[0].textures[2]; // texture coordinate (1, 1)
    EXPECT_FLOAT_EQ(node.textures[corner].u, 0.5f) << "by the left group alone";
    const uint32_t other = node.faces[1].textures[2]; // (1, 0) of face 1, the right group's own
    EXPECT_FLOAT_EQ(node.textures[other].u, 1.0f);
    EXPECT_EQ(node.textureType, 2) << "the node's types come from its last group";
    // One entry is kept per node, not per group, so "A.bmp" does not appear although its rectangle
    // was used.
    EXPECT_EQ(textures, (std::vector<SMainTexture>{{2, "B.bmp"}}));
}

TEST_F(SceneImportTest, IncompleteMappingValuesAreToldAndGiveZeroOne) {
    CRegWriter reg;
    // The value "Y" is left out on purpose; the other values are there, so a single gap is enough
    // to make the mapping incomplete.
    reg.Section("skin.bmp")
        .String("Main Texture Name", "Main.bmp")
        .Int("X", 4)
        .Int("Width", 64)
        .Int("Height", 64);
    Write("partial.reg", reg);
    SSceneContents scene = ReadScene(OneQuad());
    std::vector<STypePair> pairs;
    std::vector<SMainTexture> textures;
    {
        // Standard error names the registry file, the section and the material.
        SSceneContents first = ReadScene(OneQuad());
        // This first run has its own scene and lists, so the run checked below starts from
        // coordinates nobody has moved.
        std::vector<STypePair> firstPairs;
        std::vector<SMainTexture> firstTextures;
        testing::internal::CaptureStderr();
        CorrectMappings(first.nodes, first.materials, "partial.reg", false, firstPairs, firstTextures);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find("\"partial.reg\": the section \"skin.bmp\" of material \"skin.tm.sk\" lacks"),
                  std::string::npos)
            << told;
    }
    // The sink is set after the first run, so what it hears comes from the second one.
    Listen();
    ASSERT_EQ(CorrectMappings(scene.nodes, scene.materials, "partial.reg", false, pairs, textures), 1);
    EXPECT_NE(Said().find("CorrectMappings.\n Incorrect mapping values\n Material \"skin.tm.sk\"\n Texture "
                          "\"skin.bmp\"\n"),
              std::string::npos)
        << Said();
    // Every coordinate becomes (0, 1), the result a rectangle of zeros would give: u = 0 and v = 1
    // - 0. The import goes on with these values, as the return value of 1 shows.
    for (const STexturePair& uv : scene.nodes[0]->textures) {
        EXPECT_EQ(uv.u, 0);
        EXPECT_EQ(uv.v, 1);
    }

    // With the client world's flag the same text also comes in a box with the exclamation icon.
    std::string shown;
    unsigned style = 0;
    // The backend captures local variables by reference, so it has to be removed before the test
    // ends.
    platform::SetMessageBoxBackend([&](std::string_view text, std::string_view, unsigned s) {
        shown = text;
        style = s;
        return platform::IDOK;
    });
    SSceneContents again = ReadScene(OneQuad());
    CorrectMappings(again.nodes, again.materials, "partial.reg", true, pairs, textures);
    platform::SetMessageBoxBackend(nullptr);
    // Position 0 is asked for, so the box text must start with this message. The debug text above
    // may hold it anywhere.
    EXPECT_EQ(shown.find("CorrectMappings.\n Incorrect mapping values\n"), 0u) << shown;
    // Masking with the icon flag leaves other style bits, such as the buttons, free to change.
    EXPECT_EQ(style & platform::MB_ICONWARNING, platform::MB_ICONWARNING);
}

TEST_F(SceneImportTest, TheMainTextureNamesTheSlotAndItsMaterials) {
    CTextureManager textureManager;
    CMaterialManager materialManager;
    CLightManager lights;
    textureManager.AddRef();
    textureManager.Create();
    materialManager.AddRef();
    materialManager.Create();
    lights.AddRef();
    CMapObjectManager objects;
    objects.Create();
    {
        // The reference lives in an inner block so that it is let go before the object manager is
        // destroyed.
        CObjectRef held(objects.NewInstant(CMapObjectManager::kFakeUnit));
        auto* unit = dynamic_cast<CFakeUnit*>(held.Get());
        ASSERT_NE(unit, nullptr);
        CObject3DClientSpecific part;
        part.AddRef();
        part.Create();
        // The managers are handed over before the import, since that is when the texture slot and
        // the materials are made.
        part.SetManagers(&textureManager, &materialManager, &lights);
        unit->SetSpecificPart(&part);
        Write("scenes\\atlas.amf", OneQuad());
        // The main texture is "Atlas.BMP" while the mesh names "skin.bmp", so the checks can tell
        // which of the two named the slot.
        Write("Ini's\\atlas.reg", Placing(0, "Atlas.BMP"));
        ASSERT_EQ(unit->ImportScene("scenes\\atlas.amf", std::nullopt), 1);
        ASSERT_NE(part.GetTextureSetAt(0), nullptr);
        // The texture name loses its extension, whereas the material below keeps the full
        // "Atlas.BMP".
        EXPECT_EQ(part.GetTextureSetAt(0)->texture->GetTextureName(), "Atlas");
        ASSERT_EQ(part.GetMaterials().size(), 1u);
        EXPECT_EQ(std::string(part.GetMaterials()[0]->GetName()), "Atlas.BMP");
        // The key 21 is the material type that "sk" stands for in the name "skin.tm.sk".
        EXPECT_EQ(part.GetMaterials()[0]->GetCreationKey(), 21);
        EXPECT_EQ(part.GetTextureSetAt(0)->groups[0].figures.size(), 1u)
            << "the figure joined the slot's group";
        // The unit goes first, then the part it uses, while the managers behind both still exist.
        unit->Destroy();
        part.Destroy();
    }
    objects.Destroy();
}

TEST(SceneWeldTest, PositionsAndCoordinatesMergeIntoTheFirstNearOne) {
    std::vector<std::unique_ptr<CFakeFigure>> nodes;
    nodes.push_back(std::make_unique<CFakeFigure>());
    CFakeFigure& node = *nodes[0];
    // The second entry lies 0.000005 from the first and merges; the third lies 0.00002 away and
    // stays. The welding distance is therefore pinned between these two values, and the texture
    // coordinates use the same gaps in v.
    node.positions = {{0, 0, 0}, {0.000005f, 0, 0}, {0.00002f, 0, 0}};
    node.textures = {{0.5f, 0.5f}, {0.5f, 0.500005f}, {0.5f, 0.50002f}};
    SSceneFace face;
    // The corners are 2, 1, 0 for positions and textures alike. After welding, old index 2 becomes
    // 1, while 1 and 0 both become 0, so each list reads 1, 0, 0.
    for (uint32_t c = 0; c < 3; ++c) face.positions[c] = face.textures[c] = 2 - c;
    node.faces = {face};
    std::vector<CSceneObject> objects(1);
    // Morph values run parallel to the positions, so the weld has to shorten them as well or they
    // would belong to the wrong vertices.
    objects[0].morphKeys = {{0, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}}};
    WeldSceneMesh(nodes, objects);
    EXPECT_EQ(node.positions, (std::vector<CVector>{{0, 0, 0}, {0.00002f, 0, 0}}));
    ASSERT_EQ(node.textures.size(), 2u);
    EXPECT_EQ(node.textures[1].v, 0.50002f);
    EXPECT_EQ(std::vector<uint32_t>(node.faces[0].positions, node.faces[0].positions + 3),
              (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(std::vector<uint32_t>(node.faces[0].textures, node.faces[0].textures + 3),
              (std::vector<uint32_t>{1, 0, 0}));
    // Kept entry 0 takes the last of the entries that merged into it.
    EXPECT_EQ(objects[0].morphKeys[0].values, (std::vector<CVector>{{2, 0, 0}, {3, 0, 0}}));
}

TEST(SceneBlocksTest, SixPositionsMakeTwoPaddedBlocksOfPositionsAndNormals) {
    std::vector<std::unique_ptr<CFakeFigure>> nodes;
    nodes.push_back(std::make_unique<CFakeFigure>());
    CFakeFigure& node = *nodes[0];
    // The first triangle lies in the plane z = 0 and turns towards +z; the second lies in x = 0
    // and turns towards +x. They share no position, so each vertex normal equals the normal of its
    // own face.
    node.positions = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 0, 5}, {0, 1, 5}, {0, 0, 6}};
    SSceneFace low, side;
    const uint32_t lowCorners[3] = {0, 1, 2}, sideCorners[3] = {3, 4, 5};
    std::copy(lowCorners, lowCorners + 3, low.positions);
    std::copy(sideCorners, sideCorners + 3, side.positions);
    node.faces = {low, side};
    BuildPositionBlocks(nodes);
    ComputeVertexNormals(nodes);
    // A block has four lanes, so six positions need two blocks: positions 4 and 5 fill lanes 0 and
    // 1 of the second, and lanes 2 and 3 are padding.
    ASSERT_EQ(node.positionBlocks.size(), 2u);
    const SPositionBlock& last = node.positionBlocks[1];
    EXPECT_EQ((CVector{last.x[1], last.y[1], last.z[1]}), node.positions[5]);
    // The spare lanes repeat position 0, so all four lanes hold real points of the mesh.
    for (int lane = 2; lane < 4; ++lane) {
        EXPECT_EQ((CVector{last.x[lane], last.y[lane], last.z[lane]}), node.positions[0]) << lane;
        EXPECT_EQ(last.w[lane], 1);
    }
    ASSERT_EQ(node.vertexNormals.size(), 6u);
    EXPECT_NEAR(node.vertexNormals[0].z, 1, 1e-6f);
    EXPECT_NEAR(node.vertexNormals[5].x, 1, 1e-6f);
    ASSERT_EQ(node.normalBlocks.size(), 2u);
    // Normals are padded differently from positions: the last one is repeated. Lane 1 is normal 5
    // itself and lanes 2 and 3 are its copies.
    for (int lane = 1; lane < 4; ++lane) {
        const SPositionBlock& normals = node.normalBlocks[1];
        EXPECT_EQ((CVector{normals.x[lane], normals.y[lane], normals.z[lane]}), node.vertexNormals[5])
            << lane;
    }
    EXPECT_EQ(node.faces[1].normals[2], 5u) << "normal indices follow the positions";
}

TEST(SceneBlocksTest, WedgesAreSortedAndPairsGrowToAMultipleOfFour) {
    std::vector<std::unique_ptr<CFakeFigure>> nodes;
    nodes.push_back(std::make_unique<CFakeFigure>());
    CFakeFigure& node = *nodes[0];
    SSceneFace first, second;
    // Read by column, each corner is a position, normal and texture index. The first face gives
    // (0, 0, 4), (1, 1, 1) and (2, 2, 2); the second gives (7, 2, 0), (7, 3, 0) and (2, 2, 2)
    // again.
    const uint32_t p0[3] = {0, 1, 2}, n0[3] = {0, 1, 2}, t0[3] = {4, 1, 2};
    const uint32_t p1[3] = {7, 7, 2}, n1[3] = {2, 3, 2}, t1[3] = {0, 0, 2};
    std::copy(p0, p0 + 3, first.positions);
    std::copy(n0, n0 + 3, first.normals);
    std::copy(t0, t0 + 3, first.textures);
    std::copy(p1, p1 + 3, second.positions);
    std::copy(n1, n1 + 3, second.normals);
    std::copy(t1, t1 + 3, second.textures);
    node.faces = {first, second};
    BuildWedges(nodes);
    std::vector<std::array<uint16_t, 3>> wedges;
    // The wedges are turned into arrays so that whole lists can be compared, which checks their
    // order too.
    for (const SWedge& w : node.wedges) wedges.push_back({w.position, w.normal, w.texture});
    EXPECT_EQ(wedges,
              (std::vector<std::array<uint16_t, 3>>{{0, 0, 4}, {1, 1, 1}, {2, 2, 2}, {7, 2, 0}, {7, 3, 0}}));
    // Six corners refer to five wedges. The last corner of the second face points back at wedge 2,
    // which it shares with the first face.
    EXPECT_EQ(node.corners, (std::vector<uint16_t>{0, 1, 2, 3, 4, 2}));
    std::vector<std::array<uint16_t, 2>> pairs;
    // Five distinct pairs are filled up to eight. The added ones keep the last position, 7, and
    // count its normal onwards from 3: 4, 5 and 6.
    for (const SLightingWord& p : node.positionNormalPairs) pairs.push_back({p.position, p.normal});
    EXPECT_EQ(pairs, (std::vector<std::array<uint16_t, 2>>{
                         {0, 0}, {1, 1}, {2, 2}, {7, 2}, {7, 3}, {7, 4}, {7, 5}, {7, 6}}));
}

TEST(SceneSkeletonTest, MorphKeysAreInterpolatedPerFrameAndHoldAfterTheLast) {
    CSceneObject object;
    object.name = "Face";
    // Position and rotation keys are given for frames 0 to 5, which matches the last frame number
    // 5 passed to BuildSkeletonNode.
    for (int16_t frame = 0; frame < 6; ++frame) {
        object.positionKeys.push_back({frame, {}});
        object.rotationKeys.push_back({frame, {0, 0, 1}, 0});
    }
    // Keys at frames 0 and 4 leave three frames to interpolate. Frame 2 gets half of (4, 8, 0),
    // which is (2, 4, 0); frame 5 lies after the last key and repeats frame 4.
    object.morphKeys = {{0, {{0, 0, 0}}}, {4, {{4, 8, 0}}}};
    CSkeleton skeleton;
    CSkeletonNode* root = skeleton.NewRoot();
    BuildSkeletonNode(skeleton, *root, object, 5);
    ASSERT_EQ(root->morphFrames.size(), 6u);
    const float xs[6] = {0, 1, 2, 3, 4, 4};
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(root->morphFrames[k].startFrame, static_cast<int32_t>(k));
        EXPECT_EQ(root->morphFrames[k].offsets, (std::vector<CVector>{{xs[k], 2 * xs[k], 0}})) << k;
    }
    // The base vertices are those of the first morph key.
    EXPECT_EQ(root->baseVertices, (std::vector<CVector>{{0, 0, 0}}));
    EXPECT_EQ(skeleton.GetNodes(), (std::vector<CSkeletonNode*>{root}));
}

TEST(SceneSkeletonTest, ThePoseTakesTheParentAsTheLeftFactorAndFiguresBindByName) {
    CSkeleton skeleton;
    CSkeletonNode* root = skeleton.NewRoot();
    root->name = "Body";
    // Two quarter turns about different axes, because their product depends on the order. Turns
    // about the same axis would hide swapped factors.
    const CQuaternion turnZ = CQuaternion::AxisAngle({0, 0, 1}, kHalfPi);
    const CQuaternion turnX = CQuaternion::AxisAngle({1, 0, 0}, kHalfPi);
    root->rotationFrames.push_back({0, 1, turnZ, {}, 0});
    // This is a reference to the pointer inside the children list. It stays valid because nothing
    // else is added to root->children.
    auto& arm = root->children.emplace_back(std::make_unique<CSkeletonNode>());
    arm->name = "Arm";
    arm->parent = root;
    arm->pivot = {1, 0, 0};
    arm->rotationFrames.push_back({0, 1, turnX, {}, 0});
    arm->baseVertices = {{0, 0, 1}};
    auto& hand = arm->children.emplace_back(std::make_unique<CSkeletonNode>());
    hand->name = "Hand";
    hand->parent = arm.get();
    hand->pivot = {0, 2, 0};

    // The test owns the figures and the skeleton merely refers to them. They are declared after it
    // and so destroyed before it, which is why the skeleton has to be cleared before the test
    // ends.
    std::vector<std::unique_ptr<CBufferedFigure>> owned;
    std::vector<CFigure*> figures;
    // The order differs from the tree and "Arm" occurs twice, so binding by index or by the last
    // match would be found out.
    for (const char* name : {"Hand", "Arm", "Arm"}) {
        owned.push_back(std::make_unique<CBufferedFigure>());
        owned.back()->SetPartName(name);
        figures.push_back(owned.back().get());
    }
    skeleton.BindFigures(figures);
    skeleton.ResetPose();
    // No figure is called "Body". The root stays without one, and the search still has to go on to
    // its children.
    EXPECT_EQ(root->GetFigure(), nullptr);
    EXPECT_EQ(arm->GetFigure(), figures[1]) << "the first figure of the name";
    EXPECT_EQ(hand->GetFigure(), figures[0]) << "found below a node without a figure";

    const CQuaternion expected = CQuaternion::Product(turnZ, turnX);
    EXPECT_EQ(arm->objectRotation, expected);
    // Guards the test itself: if both orders gave the same rotation, the check above would say
    // nothing.
    EXPECT_FALSE(arm->objectRotation == CQuaternion::Product(turnX, turnZ));
    EXPECT_EQ(figures[1]->m_localOrientation, expected);
    // The arm's pivot (1, 0, 0), turned a quarter about z by the root, becomes (0, 1, 0).
    EXPECT_NEAR(arm->objectPosition.y, 1, 1e-6f) << "the pivot turned by the parent";
    EXPECT_EQ(figures[1]->GetVertexOffsets(), (std::vector<CVector>{{0, 0, 1}}));
    // Without rotation key frames the hand keeps its parent's rotation.
    EXPECT_EQ(hand->objectRotation, expected);
    // The hand's pivot is turned by the rotation of the arm and added to the arm's position, so
    // each level builds on the finished result of the level above.
    const CVector handAt = arm->objectPosition + RotateByMatrixOf(expected, {0, 2, 0});
    EXPECT_EQ(figures[0]->m_localPosition, handAt);
    skeleton.Clear();
    EXPECT_TRUE(skeleton.GetNodes().empty());
    EXPECT_EQ(figures[1]->GetRefCount(), 0) << "the node's reference went with it";
}

TEST_F(SceneImportTest, AOneFrameSceneGivesEmptyKeyListsAndNamesPickTheLastObject) {
    CAmfWriter writer = OneQuad();
    writer.meshes.push_back(Quad("Arm", "Body", 1));
    writer.meshes.push_back(Quad("Arm", "Body", 1));
    // The upper-case extension means that no registry is needed and nothing is welded.
    Write("trio.AMF", writer);
    CFakeUnit unit;
    unit.Create();
    ASSERT_EQ(unit.ImportScene("trio.AMF", std::nullopt), 1);
    ASSERT_EQ(unit.GetKeyLists().size(), 3u);
    // There is one key list per node. A list holds one entry less than the scene has frames, so a
    // single frame leaves it empty.
    for (const auto& keys : unit.GetKeyLists()) EXPECT_TRUE(keys.empty());

    writer.frameCount = 3;
    // All meshes are rebuilt with three frames to go with frameCount. Name and parent are passed
    // by value, so they are copied before the assignment replaces the mesh.
    for (SAmfObject& mesh : writer.meshes) mesh = Quad(mesh.name, mesh.parent, 3);
    // The second "Arm" alone gets the z of 7. Both arm nodes must then show it, since keys are
    // looked up by name and the last object of that name wins.
    writer.meshes[2].positionKeys[0].position = {0, 0, 7};
    Write("trio.AMF", writer);
    ASSERT_EQ(unit.ImportScene("trio.AMF", std::nullopt), 1);
    ASSERT_EQ(unit.GetKeyLists().size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        // Three frames give two entries.
        ASSERT_EQ(unit.GetKeyLists()[i].size(), 2u) << i;
        EXPECT_EQ(unit.GetKeyLists()[i][0].position, (CVector{0, 0, 7})) << "the last object named Arm";
        EXPECT_EQ(unit.GetKeyLists()[i][1].rotation, (CQuaternion{0, 0, 0, 0})) << "later keys stay zero";
    }
    // The same unit imported twice: six nodes here would mean that the second import had added to
    // the first.
    EXPECT_EQ(unit.GetSkeleton().GetNodes().size(), 3u) << "the first import's nodes are gone";
    EXPECT_EQ(unit.GetFigures().size(), 3u);
    EXPECT_EQ(unit.m_localPosition, (CVector{0, 0, 2000}));
}

TEST_F(SceneImportTest, RefusedScenesAnswerZeroNamingTheFile) {
    // Each case is readable or cut in one place, and the import must answer with a reason instead
    // of ending the program. In the case of the loose face, face 0 makes three vertices while face
    // 1 still names index 3. In the loop case the added object is called "Body" and also names
    // "Body" as its parent.
    const struct {
        const char* name;
        std::function<void(CAmfWriter&)> damage;
        const char* reason;
        size_t cut = 0;
    } cases[] = {
        {"fewer position keys than frames", [](CAmfWriter& w) { w.frameCount = 2; },
         "1 position and 1 rotation keys"},
        {"no rotation key", [](CAmfWriter& w) { w.meshes[0].rotationKeys.clear(); },
         "0 rotation keys for 1 frames"},
        {"no keys in a scene of no frames",
         [](CAmfWriter& w) {
             // With zero frames a plain comparison of counts would accept an empty list, yet at
             // least one position key is still required.
             w.frameCount = 0;
             w.meshes[0].positionKeys.clear();
         },
         "0 position"},
        {"more than 65535 positions",
         [](CAmfWriter& w) {
             SAmfObject& mesh = w.meshes[0];
             mesh.positions.resize(65536);
             // Without texture coordinates each position makes exactly one vertex, so 65536
             // positions give 65536 vertices, one more than allowed.
             mesh.textures.clear();
             // Vertices arise from the corners of grouped faces, so every position must be used by
             // a face. The loop covers positions 0 to 65534 in threes, and the extra face after it
             // brings in 65535. That index is still within the reader's limit, so the refusal
             // comes from the import.
             for (uint32_t p = 0; p + 2 < 65536; p += 3) mesh.faces.push_back(SFace{{p, p + 1, p + 2}, {}});
             mesh.faces.push_back(SFace{{65533, 65534, 65535}, {}});
             mesh.groups[0].faces.clear();
             // The group lists all faces, the two of the quad included, since a face left out
             // would add no vertices.
             for (uint32_t f = 0; f < mesh.faces.size(); ++f) mesh.groups[0].faces.push_back(f);
         },
         "65536 positions"},
        {"a face of no group beyond the vertices", [](CAmfWriter& w) { w.meshes[0].groups[0].faces = {0}; },
         "names a vertex it does not have"},
        {"a loop below the top-level object",
         [](CAmfWriter& w) { w.meshes.push_back(Quad("Body", "Body", 1)); }, "not a tree"},
        {"a cut file", [](CAmfWriter&) {}, "reaches past", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAmfWriter writer = OneQuad();
        c.damage(writer);
        std::string bytes = writer.Bytes();
        // Cutting happens on the finished bytes, so the file is written directly and not through
        // the writer. For the cases without a cut the length stays the same.
        bytes.resize(bytes.size() - c.cut);
        WriteFileBytes(m_dir / "bad.AMF", bytes);
        // The sink appends, so text of the previous case would otherwise satisfy the checks of
        // this one.
        m_said.clear();
        Listen();
        CFakeUnit unit;
        unit.Create();
        EXPECT_EQ(unit.ImportScene("bad.AMF", std::nullopt), 0);
        EXPECT_NE(Said().find("Scene \"bad.AMF\" refused: "), std::string::npos) << Said();
        EXPECT_NE(Said().find(c.reason), std::string::npos) << Said();
        // A refusal must leave no figures in the unit.
        EXPECT_TRUE(unit.GetFigures().empty());
    }
}

TEST_F(SceneImportTest, AFileThatCannotBeOpenedIsShownInABox) {
    std::string shown;
    unsigned style = 0;
    platform::SetMessageBoxBackend([&](std::string_view text, std::string_view, unsigned s) {
        shown = text;
        style = s;
        return platform::IDOK;
    });
    CFakeUnit unit;
    unit.Create();
    // Neither the scene nor its registry exists. A missing registry is fatal, so the answer of 0
    // shows that the scene file is tried first.
    EXPECT_EQ(unit.ImportScene("scenes\\nowhere.amf", std::nullopt), 0);
    platform::SetMessageBoxBackend(nullptr);
    // The path was given with a backslash, but the box shows it with a slash.
    EXPECT_EQ(shown, "Can't open file scenes/nowhere.amf.\n");
    EXPECT_EQ(style & platform::MB_ICONSTOP, platform::MB_ICONSTOP);
}

TEST_F(SceneImportTest, FatalScenesEndWithTheirReport) {
    // These scenes can be read but end the program with exit code 255. A parent name that matches
    // no object, such as "Nobody", does not make the mesh a top-level object. The reports are
    // regular expressions, so dots are escaped.
    const struct {
        const char* name;
        std::function<void(CAmfWriter&)> damage;
        const char* report;
    } cases[] = {
        {"two top-level objects", [](CAmfWriter& w) { w.meshes.push_back(Quad("Cape", "", 1)); },
         "Scene \"scene\\.AMF\" have more then one top-level object!\nCheck links!\n "
         "TopLevelObjects:\nBody\nCape\n"},
        {"no top-level object", [](CAmfWriter& w) { w.meshes[0].parent = "Nobody"; },
         "Can't find top-level object in hierarchy"},
        {"a first key not at frame 0", [](CAmfWriter& w) { w.meshes[0].positionKeys[0].frame = 1; },
         "ResolveNodesAMF\\.\n This version requires start from position 0 !"},
        {"a pivot other than zero",
         [](CAmfWriter& w) {
             w.meshes[0].pivot = {0, 0.5f, 0};
         },
         "node Body have NONULL pivot\nx = 0\ty = 0\\.5\tz = 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAmfWriter writer = OneQuad();
        c.damage(writer);
        Write("scene.AMF", writer);
        CFakeUnit unit;
        unit.Create();
        // The import runs in a child process, so its exit does not end the test program and the
        // loop can go on.
        EXPECT_EXIT(unit.ImportScene("scene.AMF", std::nullopt), testing::ExitedWithCode(255), c.report);
    }
}

TEST(SceneSkeletonTest, KeysBecomeRelativeToTheParentAndTurnsRunBetweenFrames) {
    std::vector<CSceneObject> objects(2);
    CSceneObject& body = objects[0];
    body.name = "Body";
    // The body rests turned a quarter about z, so offsets in its own frame differ from those in
    // the scene, which the pivot check makes use of.
    body.rotation = CQuaternion::AxisAngle({0, 0, 1}, kHalfPi);
    body.positionKeys = {{0, {0, 0, 0}}, {1, {0, 0, 1}}};
    body.rotationKeys = {{0, {0, 0, 1}, 0.2f}, {1, {0, 0, 1}, 0.5f}};
    CSceneObject& arm = objects[1];
    arm.name = "Arm";
    arm.parentName = "Body";
    arm.position = {2, 0, 0};
    arm.positionKeys = {{0, {2, 0, 0}}, {1, {2, 0, 3}}};
    // The arm repeats the body's rotation keys, so its turn relative to the body must come out as
    // none at each key.
    arm.rotationKeys = body.rotationKeys;
    // Linking comes first, since BuildSkeleton is handed just the top object and still has to
    // reach the arm.
    ASSERT_EQ(LinkSceneObjects(objects), 0);
    CSkeleton skeleton;
    BuildSkeleton(skeleton, objects[0], 1);
    ASSERT_EQ(skeleton.GetNodes().size(), 2u);
    const CSkeletonNode& root = *skeleton.GetNodes()[0];
    const CSkeletonNode& child = *skeleton.GetNodes()[1];
    EXPECT_EQ(child.parent, &root);

    // The pivot is the offset in the parent's rest frame, turned a quarter back about z.
    EXPECT_NEAR(child.pivot.x, 0, 1e-6f);
    // The arm lies at (2, 0, 0) from the body. Taking back the body's quarter turn about z moves
    // this to (0, -2, 0).
    EXPECT_NEAR(child.pivot.y, -2, 1e-6f);
    EXPECT_EQ(child.restPosition, (CVector{2, 0, 0}));
    EXPECT_EQ(child.restRotation, CQuaternion::Product(body.rotation.Conjugate(), CQuaternion{}));
    EXPECT_EQ(child.positionFrames[0].position, (CVector{2, 0, 0}));
    // The key positions are plain differences, not turned into the parent's frame: (2, 0, 3) minus
    // (0, 0, 1) is (2, 0, 2).
    EXPECT_EQ(child.positionFrames[1].position, (CVector{2, 0, 2}));
    EXPECT_EQ(root.positionFrames[0].changePerFrame, (CVector{0, 0, 1}));
    // Turning with its parent, the child has no turn of its own.
    EXPECT_EQ(child.rotationFrames[1].rotation, CQuaternion{});

    // Key frame 0 now holds the turn to key frame 1; the last keeps the scene's.
    EXPECT_NEAR(root.rotationFrames[0].axis.z, -1, 1e-5f);
    // The rotations use the negated angles of the scene, -0.2 and -0.5 about z. The step between
    // them is -0.3 about +z, which is stored as 0.3 about -z.
    EXPECT_NEAR(root.rotationFrames[0].anglePerFrame, 0.3f, 1e-5f);
    EXPECT_EQ(root.rotationFrames[1].axis, (CVector{0, 0, 1}));
    EXPECT_EQ(root.rotationFrames[1].anglePerFrame, 0.5f);
    // The last key frame has no successor, so its axis and angle stay as the scene gave them,
    // while its rotation still uses the negated angle, -0.5.
    const CQuaternion last = CQuaternion::AxisAngle({0, 0, 1}, -0.5f);
    EXPECT_NEAR(root.rotationFrames[1].rotation.w, last.w, 1e-6f);
    EXPECT_NEAR(root.rotationFrames[1].rotation.z, last.z, 1e-6f);
}
