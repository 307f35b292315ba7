// The terrain's moving parts: the wave the wind drives over the upper layer, animated
// tiles stepping through their frames, and the levels of upper materials.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "core/IsaacRandom.h"
#include "render/Terrain.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

// Each test gets its own terrain, created in SetUp and destroyed in TearDown, so wind, material
// levels and flags set by one test do not reach the next.
class TerrainWaterTest : public testing::Test {
protected:
    void SetUp() override { terrain.Create(); }
    void TearDown() override { terrain.Destroy(); }

    // L = 1 with 2 × 2 tiles per texture; tile kinds 0, 14, 0, 0; one water material.
    void Load(const std::vector<STerrainFileAnimatedTile>& animated,
              const std::function<CTerrainSectorWriter(int, int)>& sector) {
        CTerrainMapWriter map;
        map.layerCount = 1;
        map.atlasSize = 64;
        map.tileSize = 32;
        // With this scale the heights given to the sector writer come back as the same world z:
        // the tests below read 2 for the lower layer and about 5 for the upper.
        map.heightScale = 65535;
        map.tileKinds = {0, 14, 0, 0};
        map.animatedTiles = animated;
        STerrainMapMaterial water;
        water.r = water.g = water.b = 1;
        water.opacity = 0.5f;
        water.colourScale = 1;
        water.waveFactor = 1;
        map.materials = {water};
        const std::string path = (dir / "zone.mpr").string();
        MakeTerrainZone("zone", map, sector).WriteTo(path);
        // A fatal assertion in a helper leaves the helper but not the test, so the tests check the
        // sector pointer again before they use it.
        ASSERT_EQ(terrain.LoadMap(path.c_str(), "", false), 1);
    }
    // Puts the upper layer 3 above the lower one and covers all 256 of its tiles.
    static CTerrainSectorWriter Water(int, int) {
        CTerrainSectorWriter sector(1);
        sector.Heights(0, 2);
        sector.Heights(1, 5);
        for (int tile = 0; tile < 256; ++tile) sector.UpperTile(tile, 2, 0);
        return sector;
    }

    CTempDir dir;
    CTerrain terrain;
};

// Forces 1 and 4 must give the same wave, so the force has stopped counting by 1. With no force
// the amplitude and the step are zero, yet the wave vector keeps a length of its own.
TEST_F(TerrainWaterTest, TheWindSetsAmplitudePhaseStepAndWaveVector) {
    constexpr float kPi = std::numbers::pi_v<float>;
    struct SCase {
        float force;
        float amplitude;
        float step;
        float m;
    } cases[] = {{0, 0, 0, 1.5715823f}, {1, 0.3f, -kPi / 21, 3.1423786f}, {4, 0.3f, -kPi / 21, 3.1423786f}};
    for (const SCase& c : cases) {
        terrain.SetWind({2, 0, 0}, c.force);
        EXPECT_FLOAT_EQ(terrain.GetWaveAmplitude(), c.amplitude) << c.force;
        EXPECT_FLOAT_EQ(terrain.GetPhaseStep(), c.step) << c.force;
        EXPECT_NEAR(terrain.GetWaveVector().x, c.m * kPi / 7, 1e-5f) << c.force;
        EXPECT_FLOAT_EQ(terrain.GetWaveVector().y, 0);
        EXPECT_FLOAT_EQ(terrain.GetWaveVector().z, 0);
        // The phase runs on from case to case, so the check is on what one tick adds and not on an
        // absolute value.
        const float phase = terrain.GetWavePhase();
        terrain.Segment();
        EXPECT_FLOAT_EQ(terrain.GetWavePhase(), phase + c.step);
    }
    // Checks the table itself: 1.5715823 × π / 7 is about 0.70532, within 1e-4 of the rounded
    // length.
    EXPECT_NEAR(0.7053f, 1.5715823f * kPi / 7, 1e-4f);
}

TEST_F(TerrainWaterTest, AnimatedTilesStepEveryThirdTickAndSlotFourteenWaits) {
    std::array<uint32_t, CIsaacRandom::kSize> material{};
    for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 2654435761u);
    // The global generator and the mirror get the same seed before the sector exists, because the
    // starting frames are already drawn from it. From here on the mirror must draw in the same
    // order and number as the terrain, or every later frame comparison drifts.
    CIsaacRandom::Global().Clear();
    CIsaacRandom::Global().SeedWithResults(material);
    CIsaacRandom mirror;
    mirror.SeedWithResults(material);

    // Tile 0 (kind 0) has 3 frames; tile 1 (kind 14) has 2.
    Load({{0, 3}, {1, 2}}, [](int, int) {
        CTerrainSectorWriter sector;
        // The rest of the sector uses tile 2, which has no animation, so exactly two animated
        // tiles are found.
        sector.LowerTiles(2);
        sector.LowerTile(0, 0);
        sector.LowerTile(17, 1);
        return sector;
    });
    CTerrainSector* sector = terrain.GetSector(0, 0, CTerrainSector::kLevelMesh, true);
    ASSERT_NE(sector, nullptr);
    ASSERT_EQ(sector->GetAnimatedTiles().size(), 2u);
    std::array<int32_t, 2> frames{};
    const std::array<int32_t, 2> counts{3, 2};
    for (size_t i = 0; i < 2; ++i) {
        // The starting frame is a draw modulo the frame count: a draw of 7 starts a tile of three
        // frames at 1.
        frames[i] = static_cast<int32_t>(mirror.Next() % static_cast<uint32_t>(counts[i]));
        EXPECT_EQ(sector->GetAnimatedTiles()[i].frame, frames[i]);
    }
    int waited = 0;
    for (int32_t stamp = 2; stamp <= 90; ++stamp) {
        sector->Animate(terrain, stamp);
        // Stamps 3, 6 and so on up to 90 give 30 steps. The mirror may draw only while the second
        // tile shows frame 0, which the short circuit below ensures. A draw ending in 004 gives 5
        // and moves the tile, one ending in 005 gives 6 and leaves it waiting.
        if (stamp % 3 == 0) {
            frames[0] = (frames[0] + 1) % 3;
            // The swamp tile leaves frame 0 only on a draw of 1..1000 at or below 5.
            if (frames[1] != 0 || mirror.Next() % 1000 + 1 <= 5)
                frames[1] = (frames[1] + 1) % 2;
            else
                ++waited;
        }
        // Compared at every stamp, so a step on a stamp that is not a multiple of 3 would show as
        // well.
        for (size_t i = 0; i < 2; ++i) ASSERT_EQ(sector->GetAnimatedTiles()[i].frame, frames[i]) << stamp;
        // The entries show the tile of the current frame.
        const STerrainAnimatedTile& tile = sector->GetAnimatedTiles()[0];
        // The frames of an animation lie at consecutive tile positions, so the frame is simply
        // added. The entry stores v flipped against the tile's coordinates.
        const CTerrain::STileCoords* coords = terrain.LocateTile(tile.position + tile.frame, tile.rotation);
        const STerrainTileEntry& entry =
            sector->GetQuadrantLists(tile.quadrant)[static_cast<size_t>(tile.textureNumber)]
                .entries[tile.firstEntry];
        EXPECT_FLOAT_EQ(entry.u, coords->u[0]);
        EXPECT_FLOAT_EQ(entry.v, 1 - coords->v[0]);
    }
    EXPECT_GT(waited, 0);
    // Without the tile animation flag nothing steps.
    terrain.SetTerrainFlags(terrain.GetTerrainFlags() & ~CTerrain::kFlagTileAnimation);
    const int32_t frame = sector->GetAnimatedTiles()[0].frame;
    // Stamp 93 is a multiple of 3 and would be the next step, so only the cleared flag can hold
    // the frame.
    sector->Animate(terrain, 93);
    EXPECT_EQ(sector->GetAnimatedTiles()[0].frame, frame);
}

TEST_F(TerrainWaterTest, OnlyAnUpperLayerWaves) {
    Load({}, [](int column, int) {
        if (column == 0) return Water(0, 0);
        CTerrainSectorWriter sector;
        sector.Heights(0, 2);
        return sector;
    });
    terrain.SetWind({1, 1, 0}, 1);
    for (int tick = 0; tick < 5; ++tick) terrain.Segment();
    CTerrainSector* water = terrain.GetSector(0, 0, CTerrainSector::kLevelMesh, true);
    ASSERT_TRUE(water);
    water->Animate(terrain, 7);
    int moved = 0;
    for (int row = 0; row < 33; ++row)
        for (int column = 0; column < 33; ++column) {
            const CVector& point = water->GetPosition(1, column, row);
            // The records hold the 33 × 33 = 1089 vertices of the lower layer first, then those of
            // the upper one row by row.
            const STerrainVertexRecord& record =
                water->GetRecords()[static_cast<size_t>(1089 + row * 33 + column)];
            EXPECT_NEAR(point.z, 5, 0.25f * 0.3f + 1e-5f);
            moved += point.z != record.worldPosition.z;
            EXPECT_EQ(water->GetPosition(0, column, row).z, 2);
        }
    // Vertices near a zero of the wave may not move measurably, so fewer than half of the 1089 are
    // asked for.
    EXPECT_GT(moved, 500);
}

TEST_F(TerrainWaterTest, AnUpperMaterialLevelMovesItsPointsOnce) {
    Load({}, Water);
    CTerrainSector* sector = terrain.GetSector(0, 0, CTerrainSector::kLevelMesh, true);
    ASSERT_TRUE(sector);
    // The cases run in order on one sector whose upper layer rests at 5. Level 2 gives 7, and
    // setting it again must not give 9. Materials 1 and -1 do not exist in the map and change
    // nothing. Level -1 gives 4, counted from the resting height and not from 7.
    struct SCase {
        int32_t material;
        float level;
        float z;
    } cases[] = {{0, 2, 7}, {0, 2, 7}, {1, 9, 7}, {-1, 9, 7}, {0, -1, 4}};
    for (const SCase& c : cases) {
        terrain.SetMaterialLevel(c.material, c.level);
        sector->ApplyLevelOffsets();
        EXPECT_FLOAT_EQ(sector->GetPosition(1, 3, 3).z, c.z) << c.material << " " << c.level;
        EXPECT_FLOAT_EQ(sector->GetRecords()[1089 + 3 * 33 + 3].worldPosition.z, c.z);
    }
}

} // namespace
