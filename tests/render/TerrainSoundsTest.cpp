// The ground's ambient sounds, as the sound manager's voices play them: looping
// channels for the strongest surfaces around the listener with volume and pan,
// one-shots of a surface nearby, and the part of the day their names take.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "audio/SoundManager.h"
#include "core/IsaacRandom.h"
#include "core/ResourceArchive.h"
#include "render/Terrain.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "support/TerrainWriter.h"
#include "support/WaveWriter.h"

namespace {

using SVoice = CSoundManager::SSoundVoice;

constexpr int32_t kGrass = 0, kWater = 6;

class TerrainSoundsTest : public testing::Test {
protected:
    void SetUp() override {
        std::array<uint32_t, CIsaacRandom::kSize> material{};
        for (size_t i = 0; i < material.size(); ++i) material[i] = static_cast<uint32_t>(i * 40503u + 7);
        CIsaacRandom::Global().Clear();
        CIsaacRandom::Global().SeedWithResults(material);
        sounds.AddRef();
        sounds.Create();
        ASSERT_EQ(sounds.Init(nullptr, 1, -1, 44100, 16), 1);
        // Two day sounds of grass in the region "Ridov"; none of water.
        const std::string wave = MakePcmWave(22050, 1, 16, ToneSamples(22050, 440, 8000, 2205));
        CResWriter archive;
        archive.Add("ambient\\Ridov\\Grass\\day\\1.wav", wave);
        archive.Add("ambient\\Ridov\\Grass\\day\\2.wav", wave);
        archive.Add("ambient\\Ridov\\Grass\\circle.wav", wave);
        archive.Add("ambient\\Ridov\\water\\circle.wav", wave);
        archive.WriteTo(dir / "sfx.res");
        ASSERT_EQ(sounds.AddSampleArchive((dir / "sfx.res").string()), 1);
        terrain.Create();
    }
    void TearDown() override {
        terrain.Destroy();
        sounds.Destroy();
    }
    // Sectors of grass (tile 0) or water (tile 1) by cell.
    void Load(int columns, int rows, const std::function<int32_t(int, int)>& kind) {
        CTerrainMapWriter map;
        map.layerCount = 0;
        map.columns = columns;
        map.rows = rows;
        map.tileKinds = {kGrass, kWater};
        const std::string path = (dir / "zone.mpr").string();
        MakeTerrainZone("zone", map, [&](int column, int row) {
            CTerrainSectorWriter sector;
            sector.LowerTiles(kind(column, row) == kWater ? 1 : 0);
            return sector;
        }).WriteTo(path);
        ASSERT_EQ(terrain.LoadMap(path.c_str(), "", false), 1);
    }
    // The busy voices, looped or not.
    std::vector<SVoice> Voices(bool looped) const {
        std::vector<SVoice> voices;
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i)
            if (sounds.GetVoice(i).busy && sounds.GetVoice(i).looped == looped)
                voices.push_back(sounds.GetVoice(i));
        return voices;
    }
    const SVoice* Loop(std::string_view name) const {
        for (int i = 0; i < CSoundManager::kVoiceCount; ++i)
            if (sounds.GetVoice(i).busy && sounds.GetVoice(i).looped && sounds.GetVoice(i).name == name)
                return &sounds.GetVoice(i);
        return nullptr;
    }

    CTempDir dir;
    CSoundManager sounds;
    CTerrain terrain;
};

TEST(TerrainSounds, TheHourGivesThePartOfTheDay) {
    struct SCase {
        double hour;
        const char* part;
    } cases[] = {{18, "day"},      {18.5, "evening"}, {22, "night"}, {2, "night"},
                 {2.5, "morning"}, {6, "day"},        {12, "day"},   {5.9, "morning"}};
    for (const SCase& c : cases) EXPECT_STREQ(GetAmbientDayPart(c.hour), c.part) << c.hour;
}

TEST_F(TerrainSoundsTest, DaySoundsAreCountedAtLoad) {
    Load(1, 1, [](int, int) { return kGrass; });
    EXPECT_EQ(terrain.GetDaySoundCount(kGrass), 2);
    EXPECT_EQ(terrain.GetDaySoundCount(kWater), 0);
    EXPECT_NE(terrain.GetTerrainFlags() & CTerrain::kFlagAmbientSounds, 0u);
}

TEST_F(TerrainSoundsTest, CountingTheDaySoundsHoldsNoneOfThem) {
    // Every map load counts again; a held sample would stay in memory for good.
    Load(1, 1, [](int, int) { return kGrass; });
    Load(1, 1, [](int, int) { return kGrass; });
    for (const char* name : {"ambient\\Ridov\\Grass\\day\\1.wav", "ambient\\Ridov\\Grass\\day\\2.wav"}) {
        uint32_t size = 0;
        CMappedResource* archive = nullptr;
        const uint8_t* data = sounds.FindSampleData(name, &size, &archive);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_TRUE(archive->CloseFile(data)) << name;
        // The block this test took was the only hold on it, so it is gone now.
        EXPECT_FALSE(archive->CloseFile(data)) << name;
    }
    EXPECT_EQ(sounds.FindSample("ambient\\Ridov\\Grass\\day\\3.wav"), 0);
}

TEST_F(TerrainSoundsTest, LoopsFollowTheListenerAndStopBeyondReach) {
    Load(2, 1, [](int column, int) { return column == 0 ? kGrass : kWater; });
    sounds.SetListener({16, 16, 0}, {0, 1, 0});
    terrain.UpdateAmbientSounds();
    // Grass at the listener (loudness 100), water 32 units to the right.
    ASSERT_EQ(Voices(true).size(), 2u);
    const SVoice* grass = Loop("ambient\\Ridov\\Grass\\circle.wav");
    ASSERT_NE(grass, nullptr);
    EXPECT_EQ(grass->volume, 100);
    EXPECT_EQ(grass->priority, 1000);
    EXPECT_TRUE(grass->heightFade);
    const SVoice* water = Loop("ambient\\Ridov\\water\\circle.wav");
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->volume, 56); // (2304 − 32²) / 2304 × 100
    EXPECT_EQ(water->pan, 100);
    EXPECT_EQ(terrain.GetAmbientKind(0), kGrass);
    EXPECT_EQ(terrain.GetAmbientKind(1), kWater);
    EXPECT_EQ(terrain.GetAmbientKind(2), -1);
    const int32_t waterId = terrain.GetAmbientSoundId(1);
    EXPECT_EQ(water->soundId, waterId);

    // Still playing: the same sound takes the new pan.
    sounds.SetListener({16, 16, 0}, {0, -1, 0});
    terrain.UpdateAmbientSounds();
    EXPECT_EQ(terrain.GetAmbientSoundId(1), waterId);
    const int voice = sounds.GetPlayingVoice(waterId);
    ASSERT_GE(voice, 0);
    EXPECT_EQ(sounds.GetVoice(voice).pan, -100);
    EXPECT_EQ(Voices(true).size(), 2u);

    // Beyond 48 units of every centre all three channels stop.
    sounds.SetListener({-200, -200, 0}, {0, 1, 0});
    terrain.UpdateAmbientSounds();
    EXPECT_TRUE(Voices(true).empty());
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(terrain.GetAmbientSoundId(channel), -1);
        EXPECT_EQ(terrain.GetAmbientKind(channel), -1);
    }
}

TEST_F(TerrainSoundsTest, PanIsCutToTheKindsLimit) {
    struct SCase {
        CVector facing;
        int grassPan;
    } cases[] = {{{0, 1, 0}, 30}, {{0, -1, 0}, -30}, {{1, 0, 0}, 0}};
    for (const SCase& c : cases) {
        terrain.Destroy();
        terrain.Create();
        // Water under the listener, grass 32 units along +x.
        Load(2, 1, [](int column, int) { return column == 0 ? kWater : kGrass; });
        sounds.StopAllSounds(0);
        sounds.SetListener({16, 16, 0}, c.facing);
        terrain.UpdateAmbientSounds();
        const SVoice* grass = Loop("ambient\\Ridov\\Grass\\circle.wav");
        const bool found = grass != nullptr;
        if (grass) {
            EXPECT_EQ(grass->pan, c.grassPan) << c.facing.x << " " << c.facing.y;
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(TerrainSoundsTest, OneShotsOnlyOfCountedKindsAndOnlyOnExistingSectors) {
    // The listener in the corner sector: five of its nine neighbours are missing.
    Load(2, 2, [](int column, int row) { return column == 1 && row == 1 ? kWater : kGrass; });
    sounds.SetListener({16, 16, 0}, {0, 1, 0});
    for (int tick = 0; tick < 300; ++tick) terrain.UpdateAmbientSounds();
    const std::vector<SVoice> shots = Voices(false);
    ASSERT_FALSE(shots.empty());
    for (const SVoice& shot : shots) {
        EXPECT_TRUE(shot.name == "ambient\\Ridov\\Grass\\day\\1.wav" ||
                    shot.name == "ambient\\Ridov\\Grass\\day\\2.wav")
            << shot.name;
        EXPECT_EQ(shot.priority, 1);
        EXPECT_FALSE(shot.nonPositional);
        EXPECT_EQ(shot.nearDistance, 32.0f);
        EXPECT_EQ(shot.farDistance, 48.0f);
        // Around the centre of a grass sector of the map.
        EXPECT_GE(shot.position.x, 0.0f);
        EXPECT_GE(shot.position.y, 0.0f);
        EXPECT_LT(shot.position.x, 64.0f);
        EXPECT_LT(shot.position.y, 64.0f);
        EXPECT_FALSE(shot.position.x >= 32 && shot.position.y >= 32);
    }
    // Water still loops.
    EXPECT_EQ(terrain.GetAmbientKind(1), kWater);

    // The game flow's stop clears the flag and the channels.
    terrain.StopAmbientSounds();
    EXPECT_EQ(terrain.GetTerrainFlags() & CTerrain::kFlagAmbientSounds, 0u);
    EXPECT_EQ(terrain.GetAmbientSoundId(0), -1);
}

} // namespace
