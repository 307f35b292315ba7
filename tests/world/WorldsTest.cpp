/*
 * Checks complete client and server worlds: which managers they create and in what order, the
 * values they start with, and their answers about players, heights, nearby objects and the camera.
 * The tests work in the fixture's temporary folder and build small maps and object sets whose
 * expected results can be worked out by hand. Creating or destroying a world a second time is
 * tested too, since either must leave nothing of the earlier state behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "audio/SoundManager.h"
#include "net/NetPipe.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "objects/MapObject.h"
#include "render/Terrain.h"
#include "support/TerrainWriter.h"
#include "ui/FlyingHitPoints.h"
#include "units/Hoover.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

// Keeps the order of the world's own list, so comparing the result with an expected list checks
// the order of creation as well as the presence of each manager.
std::vector<std::string> ManagerNames(const CBaseWorld& world) {
    std::vector<std::string> names;
    for (CBaseObject* manager : world.GetOwnedManagers()) names.emplace_back(manager->GetClassName());
    return names;
}

using CWorldsTest = CWorldFixture;

// A pipe that writes its closing and its end into a shared log.
class CLoggedPipe : public CNetPipe {
public:
    // The log is held by reference and written to even by the destructor, so it has to outlive the
    // pipe and its clones.
    CLoggedPipe(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    // A line of its own for the end of the object tells a pipe that was merely closed from one
    // whose last reference is gone.
    ~CLoggedPipe() override { m_log.push_back("freed " + m_name); }
    void Reset() override {}
    CLoggedPipe* Clone() const override { return new CLoggedPipe(m_log, m_name); }
    // Stays true after Close, so the log is the only place that shows the closing.
    bool IsOpen() override { return true; }
    bool IsConnected() override { return true; }
    bool HasMessage() override { return false; }
    void Close() override { m_log.push_back("closed " + m_name); }

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

TEST_F(CWorldsTest, ClientCreatesItsManagersInOrder) {
    CWorldClient world;
    ASSERT_EQ(world.Create(), 1);
    const std::vector<std::string> expected{"CPlayerManager",   "CMapObjectManager", "CFigureManager",
                                            "CEffectManager",   "CSpellConstructor", "CSpellManager",
                                            "CItemConstructor", "CItemManager",      "CClientSpecificManager",
                                            "CTextureManager",  "CMaterialManager",  "CLightManager",
                                            "CParticleManager"};
    EXPECT_EQ(ManagerNames(world), expected);
    // The world is the only holder, so releasing its list is enough to free the managers.
    for (CBaseObject* manager : world.GetOwnedManagers()) EXPECT_EQ(manager->GetRefCount(), 1);
    EXPECT_EQ(world.GetClassId(), 7);
    EXPECT_EQ(world.IsServer(), 0);
    EXPECT_NE(world.GetLocalHost(), nullptr);
    EXPECT_NE(world.GetPlayerClient(), nullptr);
    EXPECT_NE(world.GetLightningManager(), nullptr);
    EXPECT_NE(world.GetFogManager(), nullptr);
    EXPECT_EQ(world.GetOstrelName(), "rovire");
    EXPECT_EQ(world.GetGrid().GetColumns(), 4u);
    EXPECT_EQ(world.GetGrid2().GetRows(), 4u);
    EXPECT_GE(world.GetPickCapacity(), 400u);
    // Keys count down from -100000, one for each call.
    EXPECT_EQ(world.TakeClientKey(), -100000);
    EXPECT_EQ(world.TakeClientKey(), -100001);
    EXPECT_EQ(std::string(world.GetTexturesPath()), GetSettings().workPath + "textures\\");
}

TEST_F(CWorldsTest, ShadowFlagFollowsTheSetting) {
    for (int quality : {0, 1, 2}) {
        // Set before the world is made, since the flag is taken over at creation. Quality 0 leaves
        // shadows off; 1 and 2 both turn them on.
        GetSettings().shadowQuality = quality;
        CWorldClient world;
        world.Create();
        EXPECT_EQ((world.GetFlags() & CWorldClient::kRenderShadows) != 0, quality >= 1) << quality;
    }
}

TEST_F(CWorldsTest, ClientDestroyTwiceLeavesNothing) {
    CWorldClient world;
    world.Create();
    world.LoadClientResources(nullptr);
    EXPECT_NE(world.GetModelLoader(), nullptr);
    EXPECT_NE(world.GetSky(), nullptr);
    EXPECT_EQ(world.GetSky()->GetFigure(), nullptr); // no sky figure file
    // The flying numbers hold the "numbers" texture, marked as theirs, even when its
    // picture is missing.
    ASSERT_NE(world.GetFlyingNumbers(), nullptr);
    CTexture* numbers = world.GetFlyingNumbers()->GetTexture();
    ASSERT_NE(numbers, nullptr);
    EXPECT_EQ(numbers->GetTextureName(), "numbers");
    EXPECT_EQ(numbers->GetCreationKey(), 6);
    EXPECT_NE(numbers->GetFlags() & CTexture::kFlagFlyingNumbers, 0u);
    world.Destroy();
    EXPECT_TRUE(world.GetOwnedManagers().empty());
    EXPECT_EQ(world.GetPlayerManager(), nullptr);
    EXPECT_EQ(world.GetLocalPlayer(), nullptr);
    EXPECT_EQ(world.GetModelLoader(), nullptr);
    // With everything already released, the second call has to cope with null managers and an
    // empty list.
    world.Destroy();
}

TEST_F(CWorldsTest, ServerCreatesItsManagersInOrder) {
    CWorldServer world;
    ASSERT_EQ(world.Create(), 1);
    // The first eight managers are the same as the client's, in the same order; only the ninth is
    // the server's own.
    const std::vector<std::string> expected{
        "CPlayerManager", "CMapObjectManager", "CFigureManager", "CEffectManager",        "CSpellConstructor",
        "CSpellManager",  "CItemConstructor",  "CItemManager",   "CServerSpecificManager"};
    EXPECT_EQ(ManagerNames(world), expected);
    EXPECT_EQ(world.GetClassId(), 8);
    EXPECT_EQ(world.IsServer(), 1);
    EXPECT_TRUE(world.GetMessageBase().IsOpen());
    EXPECT_NE(world.GetLootCollector(), nullptr);
    EXPECT_EQ(world.GetWindForce(), 0.4f);
    EXPECT_EQ(world.GetZoneWeatherMode(), 1);
    EXPECT_TRUE(world.GetCreateDynamic());
    EXPECT_TRUE(world.GetCreateStatic());
    // Before any alliance a player is allied with itself alone: for player 3 the mask is 1 << 3,
    // which is 8.
    EXPECT_EQ(world.GetRelations().GetAlliedMask(3), 1u << 3);
}

TEST_F(CWorldsTest, ServerSecondCreateStartsClean) {
    CWorldServer world;
    world.Create();
    CPlayerManager* firstPlayers = world.GetPlayerManager();
    ASSERT_NE(firstPlayers, nullptr);
    // Declared after the world, so it ends before it. The pipes must be gone by then, and the
    // second Create sees to that.
    std::vector<std::string> log;
    for (const char* name : {"a", "b"})
        firstPlayers->CreatePlayer()->SetConnection(new CLoggedPipe(log, name));
    ASSERT_EQ(firstPlayers->GetInstanceCount(), 2u);
    ASSERT_EQ(world.GetLootCollector()->GetRefCount(), 1);
    // Moves the mode away from its starting value, so that the 0 found after the second Create
    // shows a real reset.
    world.SetWorldMode(1);
    ASSERT_EQ(world.Create(), 1);
    EXPECT_EQ(world.GetWorldMode(), 0);
    EXPECT_EQ(world.GetOwnedManagers().size(), 9u);
    // The earlier players were closed and let go of, with their pipes.
    EXPECT_EQ(log, (std::vector<std::string>{"closed a", "freed a", "closed b", "freed b"}));
    ASSERT_NE(world.GetPlayerManager(), nullptr);
    EXPECT_EQ(world.GetPlayerManager()->GetInstanceCount(), 0u);
    EXPECT_EQ(world.FindPlayer(0), nullptr);
    // A fresh loot collector holding only the world's reference.
    ASSERT_NE(world.GetLootCollector(), nullptr);
    EXPECT_EQ(world.GetLootCollector()->GetRefCount(), 1);
    world.Destroy();
    world.Destroy();
    EXPECT_TRUE(world.GetOwnedManagers().empty());
}

TEST_F(CWorldsTest, ServerFindsPlayersByTheirId) {
    CWorldServer world;
    EXPECT_EQ(world.FindPlayer(0), nullptr) << "no player manager before Create";
    world.Create();
    CPlayerManager* players = world.GetPlayerManager();
    std::vector<CPlayer*> made;
    // Holds an id twice, for the rule on equal ids, and a negative one, which must be found like
    // the others and not be taken for "none".
    for (int32_t id : {0, 5, 5, -1}) {
        made.push_back(players->CreatePlayer());
        made.back()->SetId(id);
    }
    struct Case {
        int32_t id;
        CPlayer* found;
    };
    // The player id, not the manager key, decides; equal ids give the earliest player.
    const Case cases[] = {{0, made[0]}, {5, made[1]}, {-1, made[3]},
                          {1, nullptr}, {2, nullptr}, {7, nullptr}};
    for (const Case& c : cases) EXPECT_EQ(world.FindPlayer(c.id), c.found) << c.id;

    // A released player is no longer found.
    players->ReleaseInstance(made[1]);
    // With the first holder of id 5 gone, the second one answers. made[1] may be freed by now, so
    // it is not touched again.
    EXPECT_EQ(world.FindPlayer(5), made[2]);
    world.Destroy();
    // The pointers in the list are stale after Destroy; the search itself has to answer null
    // without a player manager.
    EXPECT_EQ(world.FindPlayer(0), nullptr);
}

TEST_F(CWorldsTest, GameKindKeepsTheFirstValue) {
    CWorldServer world;
    world.Create();
    EXPECT_EQ(world.SetGameKind(2), 1); // network kinds answer the link host's answer
    // A network kind brings the link host into being as part of the call.
    EXPECT_NE(world.GetLinkHost(), nullptr);
    // The kind is already 2, so the request for 1 changes nothing and the call answers the kind
    // that was kept.
    EXPECT_EQ(world.SetGameKind(1), 2);
    EXPECT_EQ(world.GetGameKind(), 2);

    // Needs a world of its own, because the first one can no longer change its kind. Kind 1 makes
    // no link host.
    CWorldServer single;
    single.Create();
    EXPECT_EQ(single.SetGameKind(1), 1);
    EXPECT_EQ(single.GetLinkHost(), nullptr);
}

TEST_F(CWorldsTest, ServerGroundHeightReadsAIMapCells) {
    CWorldServer world;
    world.Create();
    // 4 × 2 cells of 0.5 units; heights are cell numbers times 10.
    world.GetAIMap().SetCells(4, 2, {0, 10, 20, 30, 40, 50, 60, 70}, 10.0f);
    struct Case {
        float x, y, height;
    };
    // (1.75, 0.75) falls in column 3 of row 1, cell 7, whose 70 divided by 10 gives 7. At x 2.25
    // the column would be 4, past the last one; the answer has to be 0 and not the 4 of the cell
    // that follows in memory. (0.75, 0.25) is cell 1 and gives 1.
    const Case cases[] = {
        {-0.2f, 0.25f, 0}, {0.25f, 0.25f, 0}, {1.75f, 0.75f, 7}, {2.25f, 0.25f, 0}, {0.75f, 0.25f, 1}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(world.GetGroundHeight(c.x, c.y), c.height) << c.x << "," << c.y;
    // The map has no bridges, so both questions must give the same answer.
    EXPECT_EQ(world.GetGroundHeightWithBridges(1.75f, 0.75f), world.GetGroundHeight(1.75f, 0.75f));
}

TEST_F(CWorldsTest, ClientHeightsComeFromTheTerrainWithThePointClampedIntoTheMap) {
    CWorldClient world;
    world.Create();
    // One sector whose ground rises one unit per column; water at 40 over tile 0.
    CTerrainMapWriter map;
    // The full 16-bit range as height scale makes one stored step one unit, so the column numbers
    // written below can be read as heights.
    map.layerCount = 0;
    map.heightScale = 65535;
    map.materials.push_back({});
    const std::string path = (m_dir / "zone.mpr").string();
    MakeTerrainZone("zone", map, [](int, int) {
        CTerrainSectorWriter sector(1);
        sector.Heights(0, [](int column, int) { return static_cast<uint16_t>(column); });
        sector.Heights(1, 40);
        sector.UpperTile(0, 0, 0);
        return sector;
    }).WriteTo(path);
    ASSERT_EQ(world.LoadTerrain(path, "rovire", false), 1);
    // Halfway between column 2 and column 3 the height is interpolated: 2.5.
    EXPECT_FLOAT_EQ(world.GetGroundHeight(2.5f, 7.25f), 2.5f);
    EXPECT_EQ(world.GetGroundHeight(-5, -5), world.GetGroundHeight(0, 0));
    // Far outside the map the point is moved to the edge, where the ground stands at 31.
    EXPECT_FLOAT_EQ(world.GetGroundHeight(100, 100), 31.0f);
    // Tile 0 carries water, so its level of 40 wins over the ground at 0.5. The next point lies on
    // a tile without water and gets the ground height.
    EXPECT_FLOAT_EQ(world.GetSurfaceHeight(0.5f, 0.5f), 40.0f);
    EXPECT_FLOAT_EQ(world.GetSurfaceHeight(10.5f, 10.5f), 10.5f);
    // Relighting is spread over "LightingFreq" / 66 ticks; the wave takes the default wind.
    EXPECT_EQ(world.GetTerrain()->GetRelightPeriod(), GetSettings().terrainLightingFrequency / 66);
    EXPECT_FLOAT_EQ(world.GetTerrain()->GetWaveStrength(),
                    std::clamp(GetSettings().defaultWindForce, 0.0f, 1.0f));
}

TEST_F(CWorldsTest, ClientServesItsCamera) {
    CWorldClient world;
    world.Create();
    CCamera camera;
    world.SetCamera(&camera);
    ASSERT_EQ(camera.GetWorld(), &world);
    EXPECT_FALSE(world.HasTerrain());
    EXPECT_EQ(world.GetTerrainWidth(), 0);

    // The listener reaches the sound manager with its facing made level.
    camera.SetFreeView(true);
    // The camera looks along y and equally far down. Dropping the z part and bringing the rest
    // back to length 1 turns that into (0, 1, 0).
    camera.SetEye({3, 4, 5});
    camera.LookAlong(0, 1, -1);
    camera.Update(1);
    EXPECT_EQ(world.GetSoundManager()->GetListenerPosition(), (CVector{3, 4, 5}));
    EXPECT_NEAR(world.GetSoundManager()->GetListenerFacing().y, 1, 1e-6f);
    EXPECT_EQ(world.GetSoundManager()->GetListenerFacing().z, 0);
    camera.m_localOrientation = {0, 1, 0, 0}; // a half turn about x: straight down
    camera.Update(1);
    // Looking straight down leaves nothing once z is dropped, and a vector of length 0 cannot be
    // scaled to 1, so the facing becomes (1, 0, 0).
    EXPECT_EQ(world.GetSoundManager()->GetListenerFacing(), (CVector{1, 0, 0})) << "no level part";

    // Objects near a point come from the grid cells the square overlaps.
    CTree near, far;
    near.SetKey(1);
    far.SetKey(2);
    near.SetPosition({20, 20, 0});
    far.SetPosition({60, 60, 0});
    world.GetGrid().Enter(&near);
    world.GetGrid().Enter(&far);
    std::vector<CObject3D*> found;
    world.GetObjectsNear({18, 18, 0}, 16, found);
    // The square reaches from 2 to 34 on both axes, which takes in the tree at 20 but not the one
    // at 60. The second search covers 10 to 70 and finds both.
    EXPECT_EQ(found, std::vector<CObject3D*>{&near});
    found.clear();
    world.GetObjectsNear({40, 40, 0}, 30, found);
    EXPECT_EQ(found.size(), 2u);

    world.SetPathRecording(true);
    EXPECT_TRUE(world.GetFlags() & CWorldClient::kFlagRecordingPath);
    world.SetPathRecording(false);
    EXPECT_FALSE(world.GetFlags() & CWorldClient::kFlagRecordingPath);
    // The trees are locals that end before the world, so the grid must let go of them first. The
    // camera is detached for the same reason.
    world.GetGrid().Clear();
    world.SetCamera(nullptr);
    EXPECT_EQ(camera.GetWorld(), nullptr);
}

} // namespace
