// The terrain's lighting: the sun with shadows over the height grid, the ambient colour
// darkened under water, relighting spread over the period, and dynamic lights linked
// to the vertices in their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/Settings.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"

namespace {

class TerrainLightingTest : public testing::Test {
protected:
    void SetUp() override { terrain.Create(); }
    void TearDown() override { terrain.Destroy(); }

    // A map whose stored heights are world heights and whose materials are black, so
    // only the lights colour the ground.
    void Load(
        int columns, int rows,
        const std::function<CTerrainSectorWriter(int, int)>& sector =
            [](int, int) { return CTerrainSectorWriter(); },
        float waterOpacity = 0.5f) {
        CTerrainMapWriter map;
        map.layerCount = 0;
        map.heightScale = 65535;
        map.columns = columns;
        map.rows = rows;
        STerrainMapMaterial water;
        water.opacity = waterOpacity; // 0.5: 1 / (1 − opacity) = 2
        water.waveFactor = 1;
        map.materials = {water};
        const std::string path = (dir / "zone.mpr").string();
        MakeTerrainZone("zone", map, sector).WriteTo(path);
        ASSERT_EQ(terrain.LoadMap(path.c_str(), "", false), 1);
    }
    CTerrainSector* Lit(int column, int row) {
        return terrain.GetSector(column, row, CTerrainSector::kLevelLit, true);
    }
    static const STerrainVertexRecord& Record(CTerrainSector* sector, int column, int row, int layer = 0) {
        return sector->GetRecords()[static_cast<size_t>(layer * 1089 + row * 33 + column)];
    }
    static CLight* PointLight(CLight& light, int32_t key, const SColourValue& colour, const CVector& position,
                              float range, uint32_t flags = 0) {
        light.AddRef(); // the test owns it; the terrain's references come on top
        light.SetKey(key);
        light.SetPointLight(colour, position);
        light.SetRange(range);
        light.SetFlags(light.GetFlags() | flags);
        return &light;
    }
    static uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }

    CTempDir dir;
    CTerrain terrain;
};

TEST_F(TerrainLightingTest, RelightingIsSpreadOverThePeriodInRowOrder) {
    Load(2, 2);
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) ASSERT_NE(Lit(column, row), nullptr);
    terrain.SetRelightPeriod(15);
    EXPECT_EQ(terrain.GetRelightCountdown(), 15);
    terrain.SetSun(nullptr, {0.1f, 0.1f, 0.1f, 1});
    // Sums 0, 3.5, 7 and 10.5 round to 0, 4, 7 and 10; the first relights at once.
    CTerrainSector* sectors[] = {terrain.GetSector(0, 0, 1, false), terrain.GetSector(1, 0, 1, false),
                                 terrain.GetSector(0, 1, 1, false), terrain.GetSector(1, 1, 1, false)};
    EXPECT_EQ(sectors[0]->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);
    EXPECT_EQ(sectors[1]->GetRelightDelay(), 4);
    EXPECT_EQ(sectors[2]->GetRelightDelay(), 7);
    EXPECT_EQ(sectors[3]->GetRelightDelay(), 10);
    for (int tick = 0; tick < 3; ++tick) terrain.Segment();
    EXPECT_NE(sectors[1]->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);
    terrain.Segment();
    EXPECT_EQ(sectors[1]->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);
    EXPECT_NE(sectors[2]->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);
    // A lighting request relights with the new ambient colour.
    EXPECT_FLOAT_EQ(Record(Lit(0, 0), 3, 3).staticLight[0], 0.1f);
    // When the countdown runs out it restarts and the sun is set again.
    EXPECT_EQ(terrain.GetRelightCountdown(), 11);
    for (int tick = 0; tick < 11; ++tick) terrain.Segment();
    EXPECT_EQ(terrain.GetRelightCountdown(), 15);
    EXPECT_EQ(sectors[0]->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);

    // A negative period switches the countdown off; then a sun change drops every
    // lighting at once.
    terrain.SetRelightPeriod(-1);
    EXPECT_EQ(terrain.GetRelightCountdown(), -1);
    terrain.SetSun(nullptr, {0.2f, 0.2f, 0.2f, 1});
    for (CTerrainSector* sector : sectors) EXPECT_EQ(sector->GetLevelFlags() & CTerrainSector::kLevelLit, 0u);
}

TEST_F(TerrainLightingTest, ARidgeShadesTheGroundBehindItFromALowSun) {
    Load(1, 1, [](int, int) {
        CTerrainSectorWriter sector;
        sector.Heights(0, [](int column, int) { return static_cast<uint16_t>(column == 10 ? 20 : 0); });
        return sector;
    });
    CLight sun;
    sun.AddRef();
    sun.SetDirectionalLight({1, 1, 1, 1}, CVector{-0.97f, 0, -0.243f}.Normalized());
    terrain.SetSun(&sun, {0.2f, 0.2f, 0.2f, 1});
    ASSERT_NE(terrain.GetTerrainFlags() & CTerrain::kFlagSunShadows, 0u);
    CTerrainSector* sector = Lit(0, 0);
    ASSERT_NE(sector, nullptr);
    // Behind the ridge: ambient plus the black material, nothing of the sun.
    for (int column : {2, 5, 9}) {
        const STerrainVertexRecord& shaded = Record(sector, column, 16);
        EXPECT_FLOAT_EQ(shaded.staticLight[0], 0.2f) << column;
        EXPECT_EQ(Channel(shaded.diffuse, 16), 51u) << column;
    }
    // On the sun's side the low sun lights the flat ground by its cosine.
    const float lit = Record(sector, 15, 16).staticLight[0];
    EXPECT_NEAR(lit, 0.243f, 0.01f);
    // Without sun shadows the ground behind the ridge is lit the same.
    terrain.SetTerrainFlags(terrain.GetTerrainFlags() & ~CTerrain::kFlagSunShadows);
    terrain.SetSun(&sun, {0.2f, 0.2f, 0.2f, 1});
    EXPECT_NEAR(Record(Lit(0, 0), 5, 16).staticLight[0], lit, 1e-6f);
    terrain.Destroy();
    EXPECT_EQ(sun.GetRefCount(), 1);
}

TEST_F(TerrainLightingTest, OnlyGroundUnderWaterIsDarkened) {
    // Ground at 10; water at 12 over the left half (depth 2) and at 4 over the right
    // half (depth −6, dry ground).
    Load(1, 1, [](int, int) {
        CTerrainSectorWriter sector(1);
        sector.Heights(0, 10);
        sector.Heights(1, [](int column, int) { return static_cast<uint16_t>(column <= 16 ? 12 : 4); });
        for (int tile = 0; tile < 256; ++tile) sector.UpperTile(tile, 0, 0);
        return sector;
    });
    terrain.SetSun(nullptr, {0.6f, 0.6f, 0.6f, 1});
    CTerrainSector* sector = Lit(0, 0);
    ASSERT_NE(sector, nullptr);
    struct SCase {
        int column;
        float expected;
    } cases[] = {
        {4, 0.6f * (1 - 1.0f / 15 * 2 * 2 * 2)}, // f = K · 2 · d², ambient × (1 − f)
        {28, 0.6f},                              // depth < 0: no darkening
    };
    for (const SCase& c : cases)
        EXPECT_NEAR(Record(sector, c.column, 8).staticLight[1], c.expected, 1e-5f) << c.column;
}

TEST_F(TerrainLightingTest, WaterOfOpacityOneOrMoreDarkensTheGroundUnderIt) {
    for (const float opacity : {1.0f, 1.5f, 4.0f}) {
        // Ground at 10, water at 12 everywhere: depth 2.
        Load(
            1, 1,
            [](int, int) {
                CTerrainSectorWriter sector(1);
                sector.Heights(0, 10);
                sector.Heights(1, 12);
                for (int tile = 0; tile < 256; ++tile) sector.UpperTile(tile, 0, 0);
                return sector;
            },
            opacity);
        terrain.SetSun(nullptr, {0.6f, 0.6f, 0.6f, 1});
        CTerrainSector* sector = Lit(0, 0);
        ASSERT_NE(sector, nullptr);
        const float light = Record(sector, 8, 8).staticLight[1];
        EXPECT_GE(light, 0.0f) << opacity;
        EXPECT_LT(light, 0.6f * (1 - 1.0f / 15 * 2 * 2 * 2))
            << opacity << ": darker than water of opacity 0.5";
    }
}

TEST_F(TerrainLightingTest, DynamicLightsCombineByTheBrighterChannel) {
    Load(1, 1);
    terrain.SetSun(nullptr, {0, 0, 0, 1});
    ASSERT_NE(Lit(0, 0), nullptr);
    // Three lights 5 units above vertex (16, 16), range 10: each gives colour × 0.75.
    CLight a, b, additive;
    terrain.AddLight(PointLight(a, 1, {1, 0.2f, 0, 1}, {16, 16, 5}, 10));
    terrain.AddLight(PointLight(b, 2, {0.2f, 0.8f, 0, 1}, {16, 16, 5}, 10));
    CTerrainSector* sector = Lit(0, 0);
    const STerrainVertexRecord& record = Record(sector, 16, 16);
    EXPECT_EQ(record.lights.size(), 2u);
    EXPECT_NEAR(Channel(record.diffuse, 16), 191, 1);
    EXPECT_NEAR(Channel(record.diffuse, 8), 153, 1);
    EXPECT_EQ(Channel(record.diffuse, 0), 0u);
    EXPECT_EQ(record.specular & 0xFFFFFF, 0u);
    EXPECT_FALSE(sector->HasSpecular());

    // A light flagged 0x40 raises only the specular colour and the final diffuse.
    terrain.AddLight(PointLight(additive, 3, {0, 0.1f, 1, 1}, {16, 16, 5}, 10, 0x40));
    EXPECT_TRUE(sector->HasSpecular());
    EXPECT_NEAR(Channel(record.specular, 0), 191, 1);
    EXPECT_NEAR(Channel(record.specular, 8), 19, 1);
    EXPECT_EQ(Channel(record.specular, 16), 0u);
    EXPECT_NEAR(Channel(record.diffuse, 0), 191, 1);
    EXPECT_NEAR(Channel(record.diffuse, 8), 153, 1);
    EXPECT_FLOAT_EQ(record.staticLight[2], 0); // the static colour stays unlit
    // Out of range a vertex carries no light.
    EXPECT_TRUE(Record(sector, 0, 0).lights.empty());

    terrain.RemoveLight(&a);
    terrain.RemoveLight(&b);
    terrain.RemoveLight(&additive);
    EXPECT_TRUE(record.lights.empty());
    EXPECT_EQ(record.diffuse & 0xFFFFFF, 0u);
    for (CLight* light : {&a, &b, &additive}) EXPECT_EQ(light->GetRefCount(), 1);
}

TEST_F(TerrainLightingTest, ALightAcrossASectorBorderLinksBothCopiesOfTheBorder) {
    Load(2, 1);
    terrain.SetSun(nullptr, {0, 0, 0, 1});
    CTerrainSector* left = Lit(0, 0);
    CTerrainSector* right = Lit(1, 0);
    ASSERT_TRUE(left && right);
    CLight light;
    terrain.AddLight(PointLight(light, 7, {1, 1, 1, 1}, {31.5f, 16, 1}, 3));
    EXPECT_EQ(Record(left, 32, 16).lights.size(), 1u);
    EXPECT_EQ(Record(right, 0, 16).lights.size(), 1u);
    EXPECT_EQ(Record(left, 32, 16).diffuse, Record(right, 0, 16).diffuse);
    EXPECT_NE(Record(right, 0, 16).diffuse & 0xFFFFFF, 0u);
    EXPECT_TRUE(Record(right, 4, 16).lights.empty());

    // Moving the light four units on takes it off the left sector and relights both.
    terrain.MoveLight(&light, {4, 0, 0});
    EXPECT_TRUE(Record(left, 31, 16).lights.empty());
    EXPECT_EQ(Record(left, 31, 16).diffuse & 0xFFFFFF, 0u);
    EXPECT_EQ(Record(right, 4, 16).lights.size(), 1u);
    EXPECT_NE(Record(right, 4, 16).diffuse & 0xFFFFFF, 0u);
    EXPECT_EQ(light.m_localPosition, (CVector{31.5f, 16, 1})); // its owner moves it
    terrain.Destroy();
    EXPECT_EQ(light.GetRefCount(), 1);
}

TEST_F(TerrainLightingTest, RemovingALightNeverAddedChangesNothing) {
    Load(1, 1);
    terrain.SetSun(nullptr, {0, 0, 0, 1});
    CLight added, stranger;
    terrain.AddLight(PointLight(added, 5, {1, 1, 1, 1}, {8, 8, 1}, 4));
    PointLight(stranger, 6, {1, 1, 1, 1}, {8, 8, 1}, 4);
    const STerrainVertexRecord& record = Record(Lit(0, 0), 8, 8);
    const uint32_t diffuse = record.diffuse;
    terrain.RemoveLight(&stranger);
    EXPECT_EQ(stranger.GetRefCount(), 1);
    EXPECT_EQ(added.GetRefCount(), 2);
    EXPECT_EQ(record.lights.size(), 1u);
    EXPECT_EQ(record.diffuse, diffuse);
    // A second registration of the same light holds one reference.
    terrain.AddLight(&added);
    EXPECT_EQ(added.GetRefCount(), 2);
    EXPECT_EQ(record.lights.size(), 1u);
    // Registered lights survive a new map and link into its sectors.
    Load(1, 1);
    EXPECT_EQ(Record(Lit(0, 0), 8, 8).lights.size(), 1u);
    terrain.RemoveLight(&added);
    EXPECT_EQ(added.GetRefCount(), 1);

    // A light of endless range reaches every vertex of the grid and no further.
    CLight endless;
    endless.AddRef();
    endless.SetKey(8);
    endless.SetPointLight({1, 1, 1, 1}, {8, 8, 1});
    terrain.AddLight(&endless);
    EXPECT_EQ(Record(Lit(0, 0), 32, 32).lights.size(), 1u);
    terrain.RemoveLight(&endless);
    EXPECT_TRUE(Record(Lit(0, 0), 32, 32).lights.empty());
}

TEST_F(TerrainLightingTest, TheBorderFadeOfLitVerticesIsTruncated) {
    struct SRestore {
        CSettings saved = GetSettings();
        ~SRestore() { GetSettings() = saved; }
    } restore;
    GetSettings().borderFogDistance = 32;
    Load(3, 3);
    terrain.SetSun(nullptr, {0, 0, 0, 1});
    CTerrainSector* sector = Lit(0, 1);
    ASSERT_NE(sector, nullptr);
    // Vertex column c of row 16 stands at (c, 48), 33 − c units into the fade: the fade
    // is (33 − c) × 255 / 32, which the lighting truncates and other callers round.
    struct SCase {
        int column;
        uint32_t lit;
        int rounded;
    } cases[] = {{32, 248, 247}, {31, 240, 239}, {30, 232, 231}, {28, 216, 215}, {20, 152, 151}, {1, 0, 0}};
    for (const SCase& c : cases) {
        EXPECT_EQ(Record(sector, c.column, 16).specular >> 24, c.lit) << c.column;
        EXPECT_EQ(terrain.GetBorderAlpha({static_cast<float>(c.column), 48, 0}), c.rounded) << c.column;
    }
}

} // namespace
