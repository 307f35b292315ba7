// The terrain's drawing on the headless device: the view square, levels of detail and
// their index tables, seams, and one texture change per texture number.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "RendererTestSupport.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "platform/Files.h"
#include "platform/GfxDevice.h"
#include "platform/GfxDevice3D.h"
#include "platform/Window.h"
#include "render/Light.h"
#include "render/Material.h"
#include "render/MmpPicture.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

class TerrainDrawingTest : public RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        BeginFrame();
        terrain.Create();
    }
    void TearDown() override {
        terrain.Destroy();
        RendererFixture::TearDown();
    }

    // A one-column map of rows sectors, tile index given per sector (L = 0, so index
    // k is strip k mod 8 of texture number k / 8).
    void Load(
        int rows, const std::function<int32_t(int row)>& tile = [](int) { return 0; }) {
        CTerrainMapWriter map;
        map.layerCount = 0;
        map.heightScale = 65535;
        map.columns = 1;
        map.rows = rows;
        const std::string path = (dir / "zone.mpr").string();
        MakeTerrainZone("zone", map, [&](int, int row) {
            CTerrainSectorWriter sector;
            sector.LowerTiles(tile(row));
            return sector;
        }).WriteTo(path);
        ASSERT_EQ(terrain.LoadMap(path.c_str(), "", false), 1);
    }
    // Looks straight down from the height over the point, and draws the ground.
    int DrawFrom(const CVector& eye) {
        renderer.SetView(renderer.GetDevice()->GetViewRect(), 0);
        CLight viewer;
        viewer.m_localPosition = eye;
        viewer.m_localOrientation = {0, 1, 0, 0}; // half a turn about x: looking down
        CMatrix4 view;
        CTransformLibrary::MakeViewMatrix(view, viewer);
        CTransformLibrary& library = *renderer.GetTransformLibrary();
        library.PushMatrix(view, CTransformLibrary::kStackScreen);
        library.PushMatrix(view, CTransformLibrary::kStackClip);
        device3D->ClearRecords();
        terrain.SetViewSquare(eye.x, eye.y, 100);
        return terrain.DrawGround(renderer);
    }
    size_t TextureSets() const {
        size_t count = 0;
        for (const SGfx3DRecord& record : device3D->Records()) count += record.call == EGfx3DCall::SetTexture;
        return count;
    }
    static std::vector<uint16_t> FirstTile(const SGfx3DRecord& draw, size_t indexCount) {
        return {draw.indices.begin(), draw.indices.begin() + static_cast<std::ptrdiff_t>(indexCount)};
    }

    CTempDir dir;
    CTerrain terrain;
};

TEST_F(TerrainDrawingTest, EachLevelTakesItsVerticesAndTriangles) {
    Load(1);
    terrain.SetEye({16, 16, 0});
    struct SCase {
        int32_t forced;
        size_t vertices;
        std::vector<uint16_t> firstTile;
    } cases[] = {
        {0, 9, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7}},
        {1, 6, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
        {2, 4, {0, 1, 3, 0, 3, 2}},
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(terrain.SetForcedLod(c.forced), 2);
        ASSERT_EQ(DrawFrom({16, 16, 80}), 1);
        const std::vector<const SGfx3DRecord*> draws = Draws();
        // One draw per quadrant, every quadrant inside the view and drawn unclipped.
        ASSERT_EQ(draws.size(), 4u) << c.forced;
        for (const SGfx3DRecord* draw : draws) {
            EXPECT_EQ(draw->vertices.size(), 64 * c.vertices * sizeof(STLVertex)) << c.forced;
            EXPECT_EQ(draw->indices.size(), 64 * c.firstTile.size()) << c.forced;
            // The second tile starts at the next run of vertices.
            EXPECT_EQ(draw->indices[c.firstTile.size()], c.vertices + c.firstTile[0]);
        }
        EXPECT_EQ(FirstTile(*draws[0], c.firstTile.size()), c.firstTile) << c.forced;
        EXPECT_EQ(terrain.GetSector(0, 0, 1, false)->GetLod(), c.forced);
    }
    // Forced 3 clamps to 2.
    terrain.SetForcedLod(3);
    ASSERT_EQ(DrawFrom({16, 16, 80}), 1);
    EXPECT_EQ(terrain.GetSector(0, 0, 1, false)->GetLod(), 2);
}

TEST_F(TerrainDrawingTest, SeamsOnlyTowardANeighbourOneLevelCoarser) {
    Load(3);
    const std::vector<uint16_t> level0{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4,
                                       3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7};
    const std::vector<uint16_t> lowSeam{0, 2, 4, 0, 4, 3, 2, 5, 4, 3, 4, 7, 3, 7, 6, 4, 5, 8, 4, 8, 7};
    const std::vector<uint16_t> highSeam{0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 3, 4, 6, 4, 8, 6, 4, 5, 8};
    struct SCase {
        float lod2;
        int32_t neighbourLevel;
        bool seams;
    } cases[] = {{75, 1, true}, {30, 2, false}};
    for (const SCase& c : cases) {
        // The middle sector is near the eye, its neighbours 32 units away.
        terrain.SetLodDistances(20, c.lod2);
        terrain.SetEye({16, 48, 0});
        ASSERT_EQ(DrawFrom({16, 48, 160}), 1);
        const CTerrainSector* middle = terrain.GetSector(0, 1, 1, false);
        ASSERT_EQ(middle->GetLod(), 0);
        EXPECT_EQ(terrain.GetSector(0, 0, 1, false)->GetLod(), c.neighbourLevel);
        EXPECT_EQ(middle->GetLowSeam(), c.seams);
        EXPECT_EQ(middle->GetHighSeam(), c.seams);
        const std::vector<const SGfx3DRecord*> draws = Draws();
        ASSERT_EQ(draws.size(), 12u);
        // The middle sector's quadrants 0 and 2: tiles of row 0 and row 15 take the seam
        // lists, columns 0 and 15 are drawn whole.
        const SGfx3DRecord& top = *draws[4];
        const SGfx3DRecord& bottom = *draws[6];
        EXPECT_EQ(FirstTile(top, 21),
                  c.seams ? lowSeam : std::vector<uint16_t>(level0.begin(), level0.begin() + 21));
        EXPECT_EQ(top.indices.size(), 3 * (c.seams ? 8 * 7 + 56 * 8 : 64 * 8));
        EXPECT_EQ(bottom.indices.size(), 3 * (c.seams ? 8 * 7 + 56 * 8 : 64 * 8));
        // The last tile of quadrant 2 lies in row 15.
        const std::vector<uint16_t> last(bottom.indices.end() - (c.seams ? 21 : 24), bottom.indices.end());
        std::vector<uint16_t> expected = c.seams ? highSeam : level0;
        for (uint16_t& index : expected) index = static_cast<uint16_t>(index + 63 * 9);
        EXPECT_EQ(last, expected);
    }
}

TEST_F(TerrainDrawingTest, ATextureIsSetOncePerUsedTextureNumber) {
    // The two strip textures of a map with L = 0 from the texture manager.
    const CPathSet savedPaths = GetPathSet();
    GetPathSet().workPath = dir.Path().string() + "/";
    GetPathSet().resourcesPath = dir.Path().string() + "/";
    ASSERT_TRUE(CreateDirectory(GetPathSet().workPath + "textures"));
    CResWriter archive;
    for (const char* name : {"zoneL00.mmp", "zoneL01.mmp"}) {
        const std::vector<uint8_t> picture =
            BuildMmpPictureFromArgb(kMmpFormat565, 16, 16, 1, std::vector<uint32_t>(256, 0xFF808080u));
        archive.Add(name, std::string(picture.begin(), picture.end()));
    }
    archive.WriteTo(dir / "textures.res");
    auto textures = std::make_unique<CTextureManager>();
    textures->AddRef();
    textures->Create();
    textures->SetDevice(renderer.GetDevice());
    auto materials = std::make_unique<CMaterialManager>();
    materials->AddRef();
    materials->Create();
    terrain.SetResourceManagers(textures.get(), materials.get());
    // Rows 0 and 2 use texture number 0, row 1 texture number 1: drawn sector by
    // sector the texture would change three times.
    Load(3, [](int row) { return row == 1 ? 8 : 0; });
    ASSERT_EQ(terrain.GetLayerTextures().size(), 2u);
    terrain.SetEye({16, 48, 0});
    ASSERT_EQ(DrawFrom({16, 48, 160}), 1);
    EXPECT_EQ(TextureSets(), 2u);
    EXPECT_EQ(Draws().size(), 12u);
    // The water pass finds no upper tiles: no texture, no draw.
    device3D->ClearRecords();
    EXPECT_EQ(terrain.DrawWater(renderer), 1);
    EXPECT_EQ(TextureSets(), 0u);
    EXPECT_TRUE(Draws().empty());
    terrain.Destroy();
    textures->SetDevice(nullptr);
    GetPathSet() = savedPaths;
}

TEST_F(TerrainDrawingTest, AViewSquareOutsideTheGridDrawsNothing) {
    Load(1);
    struct SCase {
        CVector eye;
        size_t rows;
    } cases[] = {{{-500, -500, 80}, 0}, {{500, 16, 80}, 0}, {{16, 500, 80}, 0}, {{16, 16, 80}, 1}};
    for (const SCase& c : cases) {
        EXPECT_EQ(DrawFrom(c.eye), 1);
        EXPECT_EQ(terrain.GetViewColumns().size() == c.rows &&
                      (c.rows == 0 || !terrain.GetViewColumns()[0].empty()),
                  true);
        EXPECT_EQ(Draws().empty(), c.rows == 0) << c.eye.x;
    }
    // Without a map nothing is drawn and the pass answers 0.
    terrain.UnloadMap();
    EXPECT_EQ(DrawFrom({16, 16, 80}), 0);
}

TEST_F(TerrainDrawingTest, AQuadrantCrossingTheViewIsClippedToIt) {
    Load(1);
    terrain.SetEye({16, 16, 0});
    // Low over the sector's corner: every quadrant crosses the view's edges.
    ASSERT_EQ(DrawFrom({16, 16, 6}), 1);
    const CTerrainSector* sector = terrain.GetSector(0, 0, 1, false);
    for (int q = 0; q < 4; ++q) EXPECT_EQ(sector->GetQuadrantVisibility(q), 1) << q;
    const std::vector<const SGfx3DRecord*> draws = Draws();
    ASSERT_FALSE(draws.empty());
    for (const SGfx3DRecord* draw : draws) {
        std::vector<STLVertex> vertices(draw->vertices.size() / sizeof(STLVertex));
        std::memcpy(vertices.data(), draw->vertices.data(), draw->vertices.size());
        // Only used vertices remain, all on the screen.
        std::vector<bool> used(vertices.size());
        for (uint16_t index : draw->indices) {
            ASSERT_LT(index, vertices.size());
            used[index] = true;
        }
        for (size_t i = 0; i < vertices.size(); ++i) {
            EXPECT_TRUE(used[i]);
            EXPECT_GE(vertices[i].x, -0.5f);
            EXPECT_LE(vertices[i].x, 64.5f);
            EXPECT_GE(vertices[i].y, -0.5f);
            EXPECT_LE(vertices[i].y, 48.5f);
        }
    }
}

} // namespace
