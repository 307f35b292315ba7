#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ZoneFixture.h"
#include "audio/SoundManager.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "effects/PrintsDatabase.h"
#include "figures/Figure.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "items/ItemManager.h"
#include "net/GameMessage.h"
#include "net/Player.h"
#include "net/PlayerClient.h"
#include "net/PlayerServer.h"
#include "net/SubPackets.h"
#include "objects/MapObjectKinds.h"
#include "objects/ObjectParts.h"
#include "objects/Unit.h"
#include "objects/UnitClient.h"
#include "platform/DebugOutput.h"
#include "platform/GfxDevice.h"
#include "platform/Window.h"
#include "render/Camera.h"
#include "render/Direct3DDevice.h"
#include "render/Terrain.h"
#include "render/TextureManager.h"
#include "support/RecordingScreen.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TerrainWriter.h"
#include "support/TestText.h"
#include "support/UnitDatabases.h"
#include "ui/Interface3D.h"
#include "ui/MessageBox.h"
#include "units/UnitDatabase.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

using namespace SubPackets;

namespace {

// The sample zone served by a server world to a client world in the same process,
// as the command-line start runs it.
class ClientLoopTest : public CZoneFixture {
protected:
    void SetUp() override {
        CZoneFixture::SetUp();
        CResWriter textures;
        AddSampleZoneTextures(textures);
        textures.WriteTo(m_dir / "textures.res");
        ASSERT_EQ(client.Create(), 1);
        client.SetServerWorld(&world);
        m_backend.Drivers() = {platform::CHeadlessGfxBackend::DefaultDriver()};
        m_device = CRefCountedPtr<CDXDirect3DDevice>(
            new CDXDirect3DDevice(m_window.get(), nullptr, false, 640, 480, 16, 0, 1, 16, 0));
        client.GetTextureManager()->SetDevice(m_device.Get());
    }
    void TearDown() override {
        client.GetTextureManager()->SetDevice(nullptr);
        client.Destroy();
        CZoneFixture::TearDown();
    }

    // Loads the zone with a static tree and a unit, then connects the client.
    void StartZone() {
        ASSERT_EQ(LoadSample(), 1);
        CMobObjectRecord tree = ObjectRecord(1, CMapObjectManager::kTree, 700, {20, 20, 0});
        world.SetCreateFlags(false, true);
        ASSERT_NE(Create(tree), nullptr);
        world.SetCreateFlags(true, true);
        world.BuildStaticObjectsMessage();
        CMobUnitRecord unit = UnitRecord(701, {30, 30, 0});
        ASSERT_NE(Create(unit), nullptr);
        CMobObjectRecord lever = ObjectRecord(8, CMapObjectManager::kLever, 702, {30, 34, 0});
        ASSERT_NE(Create(lever), nullptr);
        CZoneExitRecord exit;
        exit.removeArea = {1, 2, 3, 4};
        exit.angle = 0.5f;
        exit.targetZone = "forest";
        exit.targetEntrance = 2;
        world.SetZoneExits({exit});
        world.SetCaveFlag(1);
        world.SetGameKind(1);
        client.AttachConnection(world.GetLocalHost());
        client.GetPlayerClient()->SetUploadParty(false);
        world.SetWorldMode(7);
    }
    // The zone started in world mode 1 with an entrance whose deploy area is
    // (40, 20)-(44, 24), and the campaign party brought in by login and ready.
    void StartZoneAtEntrance() {
        StartZone();
        CZoneExitRecord entrance;
        entrance.targetZone = "forest";
        entrance.deployArea = {40, 20, 44, 24};
        world.SetZoneExits({entrance});
        world.SetWorldMode(1);
        ASSERT_TRUE(Run(6) && Drain());
    }
    // Server and client ticks in turn; false as soon as the client tick fails.
    bool Run(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            world.Segment();
            if (!client.Segment()) return false;
        }
        return true;
    }
    // The client reads one message a tick: it reads every waiting one. False when a
    // tick fails.
    bool Drain() {
        while (client.HasServerData())
            if (!client.Segment()) return false;
        return true;
    }
    CPlayerServer* ServerHalf() {
        CInstantIterator it;
        CBaseObject* player = it.First(world.GetPlayerManager());
        return player ? dynamic_cast<CPlayerServer*>(static_cast<CPlayer*>(player)->GetHalf()) : nullptr;
    }
    // Sends a message of sub-packets from the server's half.
    template <class... Payloads> void ServerSends(const Payloads&... payloads) {
        CPlayerServer* half = ServerHalf();
        ASSERT_NE(half, nullptr);
        (WritePacket(half->GetOutgoing(), payloads), ...);
        half->Flush();
    }
    // Every state block as a full pack codes it afresh: the client's copy holds what the
    // server's does. The place is left out: a client stands its copy on its own ground.
    static void ExpectSameBlocks(CMapObject& served, CMapObject& shown) {
        const auto blocks = [](CMapObject& object) {
            std::vector<std::vector<uint8_t>> coded;
            object.GetReplication().Reset();
            object.PackFullState();
            for (int32_t n = 0; n < object.GetReplication().GetSlotCount(); ++n) {
                const auto bytes = object.GetReplication().GetSlot(n).GetBitsA().Bytes();
                coded.emplace_back(bytes.begin(), bytes.end());
            }
            return coded;
        };
        const auto servedBlocks = blocks(served), shownBlocks = blocks(shown);
        ASSERT_EQ(servedBlocks.size(), shownBlocks.size());
        for (size_t n = 0; n < servedBlocks.size(); ++n)
            if (n != CMapObject::kPositionBlock) EXPECT_EQ(servedBlocks[n], shownBlocks[n]) << "block " << n;
    }
    // After a move order: the unit's client part holds green dots from the unit to
    // the goal, where the path bends round what stands between, and a green ring there.
    void ExpectPathShownTo(int32_t key, const CVector& goal);
    bool InGrid(int32_t key) {
        std::vector<CObject3D*> near;
        client.GetObjectsNear({32, 32, 0}, 64, near);
        return std::ranges::any_of(near, [key](CObject3D* object) { return object->GetKey() == key; });
    }

    platform::CHeadlessGfxBackend m_backend;
    platform::CScopedGfxBackend m_scopedBackend{m_backend};
    std::unique_ptr<platform::CWindow> m_window =
        platform::CWindow::CreateHeadless({"t", 640, 480, false, false}, nullptr);
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    CWorldClient client;
};

TEST_F(ClientLoopTest, ClientLogsInLoadsTheZoneAndKeepsTheServersObjects) {
    StartZone();
    ASSERT_TRUE(Run(6));
    EXPECT_TRUE(client.IsLoggedIn());
    // The full resend: exits, cave flag and the ready answer.
    ASSERT_EQ(client.GetExits().size(), 1u);
    const CZoneExit& exit = client.GetExits()[0];
    EXPECT_EQ(exit.target, "forest");
    EXPECT_EQ(exit.entrance, 2);
    EXPECT_EQ(exit.x1, 1);
    EXPECT_EQ(exit.y2, 4);
    EXPECT_EQ(exit.angle, 0.5f);
    EXPECT_EQ(client.GetZoneMode(), 1);
    EXPECT_NE(ServerHalf()->GetState(), CPlayerServer::kResendSent)
        << "the client answered with sub-packet 9";
    // The static tree from the prebuilt message, the unit from the updates.
    ASSERT_NE(client.FindRegistered(700), nullptr);
    ASSERT_NE(client.FindRegistered(701), nullptr);
    EXPECT_TRUE(InGrid(700));
    EXPECT_TRUE(InGrid(701));
    EXPECT_TRUE(client.IsInTickList(701));
    EXPECT_EQ(client.FindRegistered(701)->GetPosition().x, world.GetUnit(701)->GetPosition().x);
    EXPECT_NEAR(client.FindRegistered(701)->GetPosition().x, 30, 0.01f);

    // A move reaches the client on the change tick.
    auto* lever = dynamic_cast<CMapObject*>(world.FindObject(702));
    ASSERT_NE(client.FindRegistered(702), nullptr);
    lever->SetPosition({36, 34, 0});
    // Objects stamp their changes with the process's server world's tick count.
    GetWorldServer().SetServerTickCount(world.GetServerTickCount());
    world.MarkChanged(lever);
    ASSERT_TRUE(Run(2) && Drain());
    EXPECT_NEAR(client.FindRegistered(702)->GetPosition().x, 36, 0.01);

    world.DestroyMapObject(701);
    ASSERT_TRUE(Run(2) && Drain());
    EXPECT_EQ(client.FindRegistered(701), nullptr);
    EXPECT_FALSE(client.IsInTickList(701));
    EXPECT_NE(client.FindRegistered(700), nullptr);
}

// The selected campaign player's party for one test: the given party goes in, and the
// party the campaign held comes back when the swap ends.
class CCampaignPartySwap {
public:
    explicit CCampaignPartySwap(const CParty& party) : m_campaign(GetCampaignState()) {
        m_added = m_campaign.FindPlayer(m_campaign.selectedPlayerName) == nullptr;
        if (m_added) m_campaign.AddPlayer(m_campaign.selectedPlayerName);
        m_kept.Create();
        m_campaign.RestorePlayerParty(m_kept);
        m_campaign.StorePlayerParty(party);
    }
    ~CCampaignPartySwap() {
        m_campaign.StorePlayerParty(m_kept);
        if (m_added) m_campaign.RemovePlayer(m_campaign.selectedPlayerName);
        m_kept.Destroy();
    }

private:
    CCampaignState& m_campaign;
    CParty m_kept;
    bool m_added = false;
};

// A play zone whose campaign party has two heroes, the first with a sword: login
// and ready bring them in at the zone's entrance, withdraw and redeploy take them
// out and back, and a zone save and restore keeps them in.
TEST_F(ClientLoopTest, PartyHeroesEnterAtTheEntranceAndStayThroughWithdrawAndRestore) {
    FillSampleDatabasesOnce();
    CParty party;
    party.Create();
    party.AddHero("Ann", "Hero", "Ann")->AddWeapon(party.GetItemManager()->CreateItemByName("sword.iron"));
    party.AddHero("Bob", "Hero", "Bob");
    const int32_t ann = party.GetHero(0).key, bob = party.GetHero(1).key;
    CCampaignPartySwap swap(party);
    StartZoneAtEntrance();
    CPlayerServer* half = ServerHalf();
    ASSERT_NE(half, nullptr);
    CPlayer* player = half->GetPlayer();
    for (int32_t key : {ann, bob}) {
        CUnit* unit = world.GetUnit(key);
        ASSERT_NE(unit, nullptr) << key;
        EXPECT_EQ(unit->GetOwnerPlayer(), player);
        EXPECT_NE(client.FindRegistered(key), nullptr) << "the hero shows on the client";
        // Block 11 names the local player as owner: the copy is the local player's.
        auto* copy = AsUnit(client.FindRegistered(key));
        ASSERT_NE(copy, nullptr);
        CPlayer* local = client.GetPlayerClient()->GetPlayer();
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->GetKey(), player->GetKey());
        EXPECT_EQ(copy->GetOwnerPlayer(), local);
        EXPECT_TRUE(local->HasUnit(key));
    }
    EXPECT_NEAR(world.GetUnit(ann)->GetPosition().x, 42, 0.01);
    EXPECT_NEAR(world.GetUnit(ann)->GetPosition().y, 22, 0.01);
    ASSERT_NE(world.GetUnit(ann)->GetWeapon(0), nullptr);

    // Withdraw: the heroes leave the world into their records, items and all.
    world.GetUnit(bob)->SetPosition({46, 26, 0});
    client.GetPlayerClient()->SendWithdrawParty(4);
    client.GetPlayerClient()->Flush();
    ASSERT_TRUE(Run(2) && Drain());
    EXPECT_EQ(half->GetState(), CPlayerServer::kPartyWithdrawn);
    EXPECT_EQ(world.GetUnit(ann), nullptr);
    EXPECT_EQ(player->GetParty().GetHeroCount(), 2u);
    EXPECT_EQ(player->GetParty().FindHero(ann)->Weapons().size(), 1u);
    EXPECT_EQ(half->GetHeroPlacements().size(), 2u);

    // Redeploy: back where they left.
    client.GetPlayerClient()->SendRedeploy();
    client.GetPlayerClient()->Flush();
    ASSERT_TRUE(Run(2) && Drain());
    ASSERT_NE(world.GetUnit(bob), nullptr);
    EXPECT_NEAR(world.GetUnit(bob)->GetPosition().x, 46, 0.01);
    EXPECT_NE(world.GetUnit(ann)->GetWeapon(0), nullptr);
    EXPECT_TRUE(half->GetHeroPlacements().empty());

    // A zone save and restore keeps them in the zone and in the party.
    CMemoryStream saved;
    ASSERT_TRUE(world.WriteSave(saved));
    CMemoryStream restore(saved.ToVector());
    ASSERT_EQ(world.LoadSave(restore, nullptr), 1);
    for (int32_t key : {ann, bob}) {
        ASSERT_NE(world.GetUnit(key), nullptr) << key;
        EXPECT_EQ(world.GetUnit(key)->GetOwnerPlayer(), player);
        EXPECT_TRUE(player->HasUnit(key));
    }
    ASSERT_TRUE(Run(3) && Drain());
    EXPECT_NE(client.FindRegistered(ann), nullptr);

    party.Destroy();
}

// After a zone is restored and the login's ready runs again, the client holds every
// restored object with the state it was saved with: the hero away from the entrance and
// hurt, the pulled lever, the unit and the static tree.
TEST_F(ClientLoopTest, ARestoreShowsEveryRestoredObjectWithItsStateOnTheClient) {
    FillSampleDatabasesOnce();
    CParty party;
    party.Create();
    party.AddHero("Ann", "Hero", "Ann");
    const int32_t ann = party.GetHero(0).key;
    CCampaignPartySwap swap(party);
    StartZoneAtEntrance();
    CUnit* hero = world.GetUnit(ann);
    ASSERT_NE(hero, nullptr);
    GetWorldServer().SetServerTickCount(world.GetServerTickCount());
    hero->SetPosition({36, 28, 0});
    ASSERT_NE(hero->GetServer(), nullptr);
    hero->GetServer()->StopInPlace();
    hero->GetParams().life = static_cast<int16_t>(hero->GetParams().life - 7);
    auto* lever = dynamic_cast<CLeverObject*>(world.FindObject(702));
    ASSERT_NE(lever, nullptr);
    lever->Setup(CLeverSetup{});
    lever->SetState(1, 0);
    world.MarkChanged(hero);
    ASSERT_TRUE(Run(3) && Drain());

    CMemoryStream saved;
    ASSERT_TRUE(world.WriteSave(saved));
    CMemoryStream restore(saved.ToVector());
    ASSERT_EQ(world.LoadSave(restore, nullptr), 1);
    ASSERT_TRUE(Run(6) && Drain());

    std::vector<int32_t> keys;
    for (const auto& [key, object] : world.GetMapObjects()) keys.push_back(key);
    for (int32_t key : {701, 702, ann}) EXPECT_NE(std::ranges::find(keys, key), keys.end()) << key;
    EXPECT_NE(client.FindRegistered(700), nullptr) << "the static tree";
    EXPECT_EQ(dynamic_cast<CLeverObject*>(world.FindObject(702))->GetState(), 1);
    for (int32_t key : keys) {
        SCOPED_TRACE(key);
        auto* served = dynamic_cast<CMapObject*>(world.FindObject(key));
        CMapObject* shown = client.FindRegistered(key);
        ASSERT_NE(shown, nullptr) << "the client holds the restored object";
        EXPECT_TRUE(InGrid(key));
        const CVector at = served->GetPosition(), seen = shown->GetPosition();
        EXPECT_NEAR(seen.x, at.x, 0.01f);
        EXPECT_NEAR(seen.y, at.y, 0.01f);
        ExpectSameBlocks(*served, *shown);
    }
    EXPECT_NEAR(client.FindRegistered(ann)->GetPosition().x, 36, 0.01f);
    EXPECT_NE(world.GetUnit(ann)->GetPackedStats().bytes, CPackedUnitStats{}.bytes)
        << "the hero has stats to show";
    EXPECT_EQ(client.FindRegistered(702)->m_morph[1], 1.0f) << "the lever shows pulled";
    party.Destroy();
}

// A client decodes a new object against a baseline that holds its prototype's values, as
// the server's creation state does both on a fresh zone and on a restored one: either way
// the client's unit of a type, plain unit and lever hold what the server's do.
TEST_F(ClientLoopTest, ACreatedObjectShowsTheServersStateOnAFreshAndOnARestoredZone) {
    FillSampleDatabasesOnce();
    FillSampleUnits(GetUnitDatabase());
    StartZone();
    CMobUnitRecord guard = UnitRecord(720, {36, 30, 0});
    guard.unitTypeName = "Guard";
    ASSERT_NE(Create(guard), nullptr);
    for (const char* way : {"fresh", "restored"}) {
        SCOPED_TRACE(way);
        if (std::string_view(way) == "restored") {
            CMemoryStream saved;
            ASSERT_TRUE(world.WriteSave(saved));
            CMemoryStream restore(saved.ToVector());
            ASSERT_EQ(world.LoadSave(restore, nullptr), 1);
        }
        ASSERT_TRUE(Run(6) && Drain());
        for (int32_t key : {701, 702, 720}) {
            SCOPED_TRACE(key);
            auto* served = dynamic_cast<CMapObject*>(world.FindObject(key));
            CMapObject* shown = client.FindRegistered(key);
            ASSERT_NE(served, nullptr);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->GetParams().life, served->GetParams().life);
            EXPECT_EQ(shown->GetParams().maxLife, served->GetParams().maxLife);
            ExpectSameBlocks(*served, *shown);
        }
    }
}

TEST_F(ClientLoopTest, SideStatusMarksKnownUnitsAndAParseFailureClosesTheConnection) {
    StartZone();
    ASSERT_TRUE(Run(6));
    CMapObject* unit = client.FindRegistered(701);
    ASSERT_NE(unit, nullptr);
    ToClient::SSideStatus status;
    status.knownUnits.keys = {701, 701};
    status.alarm = 2;
    ASSERT_TRUE(Drain());
    ServerSends(status);
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(unit->GetFlags() & ObjectFlag::kVisibleToPlayer);
    EXPECT_EQ(client.GetMusicState(), 2);
    ServerSends(ToClient::SSideStatus{});
    ASSERT_TRUE(Drain());
    EXPECT_FALSE(unit->GetFlags() & ObjectFlag::kVisibleToPlayer);

    // An update of a key the client never had fails the parse: the tick answers 0
    // and the connection is closed.
    CPlayerServer* half = ServerHalf();
    half->GetOutgoing().WriteUInt8(ToClient::SObjectChanged::kId);
    half->GetOutgoing().WriteInt32(123456);
    half->GetOutgoing().WriteUInt16(0);
    half->Flush();
    EXPECT_FALSE(Drain());
    EXPECT_TRUE(client.IsConnectionLost());
}

TEST_F(ClientLoopTest, RefusedVersionShowsItsTextAndCloses) {
    StartZone();
    ASSERT_TRUE(Run(6));
    ASSERT_TRUE(Drain());
    ServerSends(ToClient::SVersionRejected{"Old client"});
    CDebugCapture warnings;
    EXPECT_EQ(client.Segment(), 1);
    EXPECT_TRUE(client.IsConnectionLost());
    EXPECT_TRUE(warnings.Saw("The server refused this client's version: Old client\n")) << warnings.Text();
    const auto* box = dynamic_cast<const CMessageBoxScreen*>(GetInterface3D().GetTopScreen());
    ASSERT_NE(box, nullptr) << "the text is shown in a box";
    EXPECT_EQ(box->GetText(), "Old client");
    EXPECT_EQ(box->GetFlags(), CMessageBoxScreen::kOk);
    GetInterface3D().CloseAllScreens();
}

// The party's pick-up message gives the top screen the items it names (keys the client
// does not know are skipped), the money gained and the flag; a message that takes the
// items away gives an empty list.
TEST_F(ClientLoopTest, PickedUpItemsReachTheTopScreenWithTheItemsOfTheMessage) {
    FillSampleDatabasesOnce();
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CItem* sword = client.GetItemManager()->CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    const int32_t swordKey = sword->GetKey();
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    const int32_t money = player->GetMoney();
    CScopedRecordingScreen screen;
    ServerSends(ToClient::SItemsGiven{static_cast<uint32_t>(money + 25), 1, {{swordKey, 987654}}});
    ASSERT_TRUE(Drain());
    EXPECT_EQ(player->GetMoney(), money + 25);
    ServerSends(ToClient::SAllItemsTaken{});
    ASSERT_TRUE(Drain());
    EXPECT_EQ(screen.Starting("OnItemsPickedUp"),
              (std::vector<std::string>{"OnItemsPickedUp 1 25 1 " + std::to_string(swordKey),
                                        "OnItemsPickedUp 0 0 0"}));
}

TEST_F(ClientLoopTest, TickTableOfAutosaveMusicPauseAndTextureCache) {
    CMusicSystem* music = client.GetMusic();
    CTextureManager* textures = client.GetTextureManager();
    music->SetZoneMode("ridov", false);
    std::vector<int32_t> autosaves;
    CScopedRecordingScreen screen;
    for (int32_t tick = 1; tick <= 95; ++tick) {
        if (tick == 89) {
            EXPECT_TRUE(music->IsHeld());
        }
        ASSERT_EQ(client.Segment(), 1);
        // The request stays until the top screen reports the autosave done.
        if (GetInterface3D().IsAutosaveRequested()) {
            autosaves.push_back(tick);
            GetInterface3D().Update();
            EXPECT_FALSE(GetInterface3D().IsAutosaveRequested());
        }
        if (tick == 90) {
            EXPECT_FALSE(music->IsHeld());
        }
    }
    EXPECT_EQ(autosaves, std::vector<int32_t>{10});

    // Music state 2 releases the hold at once (but not on the autosave tick).
    client.SetSegmentCounter(0);
    client.SetMusicState(2);
    music->SetZoneMode("ridov", false);
    ASSERT_EQ(client.Segment(), 1);
    EXPECT_FALSE(music->IsHeld());

    // Paused: the world tick stands still, and the cache step runs every tick on a
    // multiple of 32.
    client.SetTickCounter(64);
    client.SetPaused(true);
    const uint32_t steps = textures->GetCacheStepCount();
    ASSERT_EQ(client.Segment(), 1);
    ASSERT_EQ(client.Segment(), 1);
    EXPECT_EQ(client.GetTickCounter(), 64);
    EXPECT_EQ(textures->GetCacheStepCount(), steps + 2);
    client.SetPaused(false);
    ASSERT_EQ(client.Segment(), 1);
    EXPECT_EQ(client.GetTickCounter(), 65);
    EXPECT_EQ(textures->GetCacheStepCount(), steps + 2);
}

TEST_F(ClientLoopTest, PauseRequestsAndValueFadesRoundTrip) {
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    client.RequestPause(true);
    ASSERT_TRUE(Run(2) && Drain());
    EXPECT_TRUE(world.IsPaused());
    client.RequestPause(false);
    ASSERT_TRUE(Run(2) && Drain());
    EXPECT_FALSE(world.IsPaused());

    // A server fade of material 0 reaches the client's terrain level.
    CTerrain* terrain = client.GetTerrain();
    ASSERT_NE(terrain, nullptr);
    ASSERT_FALSE(terrain->GetMaterials().empty());
    world.AddValueFade(0, 2.0f, 1);
    ASSERT_TRUE(Run(3) && Drain());
    EXPECT_FLOAT_EQ(terrain->GetMaterials()[0].level, 2.0f);
}

TEST_F(ClientLoopTest, PrintsFollowTheirSettingsAndTheBloodUnderAStep) {
    CPrintsDatabase& database = GetPrintsDatabase();
    const PrintTiming timing{1.0f, 100, 10};
    database.bloodRecords.assign(1, {"ground", timing, timing});
    database.footRecords.assign(1, {"ground", timing, timing, timing});
    GetSettings().footprints = 0;
    EXPECT_EQ(client.AddFootPrint(5, 5, 0.5f, 0.5f, 0, 0, 1, true, -1), -1);
    EXPECT_TRUE(client.GetFootPrints().empty());
    GetSettings().footprints = 1;
    GetSettings().bloodprints = 1;
    client.AddBloodPrint({5, 5, 0}, 1, 1, 3u << 16, 0);
    ASSERT_EQ(client.GetBloodPrints().size(), 1u);
    EXPECT_EQ(client.AddFootPrint(5.2f, 5, 0.5f, 0.5f, 0, 0, 1, true, -1), 3);
    EXPECT_EQ(client.GetFootPrints().back()->m_kind, 3);
    // Away from the blood, a trail still leaves bloody footprints, but none is stepped on.
    EXPECT_EQ(client.AddFootPrint(50, 50, 0.5f, 0.5f, 0, 0, 1, true, 7), -1);
    EXPECT_EQ(client.GetFootPrints().back()->m_kind, 7);
    EXPECT_EQ(client.AddFootPrint(60, 60, 0.5f, 0.5f, 0, 0, 1, true, -1), -1);
    EXPECT_EQ(client.GetFootPrints().back()->m_kind, -1);
    database.Clear();
}

TEST_F(ClientLoopTest, ExitsMarkersBriefingsAndAckMask) {
    auto makeExit = [](float x1, float y1, float x2, float y2, const char* target) {
        CZoneExit exit;
        exit.x1 = x1, exit.y1 = y1, exit.x2 = x2, exit.y2 = y2;
        exit.target = target;
        return exit;
    };
    client.SetExits({makeExit(0, 0, 10, 10, "none"), makeExit(0, 0, 10, 10, "a"), makeExit(5, 5, 20, 20, "b"),
                     makeExit(30, 30, 40, 40, "NONE")});
    int32_t index = -1;
    ASSERT_TRUE(client.FindExitAt({6, 6, 0}, &index));
    EXPECT_EQ(index, 1) << "a \"none\" exit does not count, the first of two overlapping ones wins";
    ASSERT_TRUE(client.FindExitAt({35, 35, 0}, &index));
    EXPECT_EQ(index, 3);
    client.BuildExitMarkers();
    const auto& markers = client.GetExitMarkers();
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_FALSE(markers[0]);
    EXPECT_TRUE(markers[1]);
    EXPECT_FALSE(markers[3]) << "the marker test ignores case";

    std::vector<int32_t> inside{5};
    EXPECT_FALSE(client.AreUnitsInExit({}, 1, inside)) << "no standing unit counted";
    EXPECT_TRUE(inside.empty());

    // Ack mask: gait, ostrel, day, open air, no rain.
    CUnit unit;
    unit.SetRequestedGait(1);
    const int32_t mask = client.GetAckSoundMask(unit);
    EXPECT_EQ(mask & 0xF, 0x4);
    EXPECT_EQ(mask & 0x70, 0) << client.GetOstrelName();
    EXPECT_EQ(mask & 0x600, 0x200);
    EXPECT_EQ(mask & 0x3800, 0x2000);
    client.GetWeather().SetPrecipitation(2, 40);
    EXPECT_EQ(client.GetAckSoundMask(unit) & 0x3800, 0x1000);

    // A name of one dot is kept whole and starts no flock; a zone variable set to 2 starts
    // it as a plain name does, at the party's first hero.
    ASSERT_NE(client.GetLocalPlayer(), nullptr);
    CParty& party = client.GetLocalPlayer()->GetParty();
    party.AddHero("Ann", "Hero", "Ann");
    client.ApplyBriefingVariable("q.guard", 2);
    EXPECT_FALSE(client.GetFlock() && client.GetFlock()->GetLeaderKey() != -1);
    client.ApplyBriefingVariable("q.zone.guard", 2);
    ASSERT_NE(client.GetFlock(), nullptr);
    EXPECT_EQ(client.GetFlock()->GetLeaderKey(), party.GetHero(0).key) << "started at the hero";
    client.GetFlock()->Reset();
    client.ApplyBriefingVariable("guard", 2);
    EXPECT_EQ(client.GetFlock()->GetLeaderKey(), party.GetHero(0).key);
}

} // namespace

// A hero of the campaign party takes its player's move order (sub-packet 48) through
// its Player motivation, which hands it to the hero's server half as a move order.
TEST_F(ClientLoopTest, AMoveOrderReachesTheHerosPlayerMotivationAndTheHeroWalksThere) {
    FillSampleDatabasesOnce();
    FillSampleUnits(GetUnitDatabase());
    CParty party;
    party.Create();
    party.AddHero("Ann", "Hero", "Ann");
    const int32_t ann = party.GetHero(0).key;
    CCampaignPartySwap swap(party);
    StartZoneAtEntrance();
    CUnit* hero = world.GetUnit(ann);
    ASSERT_NE(hero, nullptr);
    CPlayerMotivation* motivation = hero->GetLogic().FindPlayerMotivation();
    ASSERT_NE(motivation, nullptr);
    EXPECT_EQ(hero->GetLogic().GetCurrentMotivation(), motivation) << "the hero obeys its player";

    CMapObject* const units[] = {hero};
    client.GetPlayerClient()->SendMoveOrder(units, {48, 22, 0}, 1);
    client.GetPlayerClient()->Flush();
    ASSERT_TRUE(Run(1));
    EXPECT_EQ(motivation->GetOrderMode(), CPlayerMotivation::kMove);
    EXPECT_EQ(motivation->GetPoint(), (CVector{48, 22, 0}));
    EXPECT_TRUE(motivation->GetRun());
    EXPECT_EQ(hero->GetLogic().GetTaskState(), CUnitLogic::kTaskMove);
    ExpectPathShownTo(ann, {48, 22, 0});
    // The hero walks to the point and stands there.
    ASSERT_TRUE(Run(200));
    EXPECT_NEAR(hero->GetPosition().x, 48.0f, 0.2f);
    EXPECT_NEAR(hero->GetPosition().y, 22.0f, 0.2f);
    EXPECT_EQ(hero->GetLogic().GetTaskState(), CUnitLogic::kTaskNone);

    party.Destroy();
}

// Each hero's copy on the client is built from the parts its server unit names: its hair by
// its type's hair number, none for hair -1, a listed part the model lacks left out (and told)
// whether the model is packed or loose, and no figure at all for a hero whose unit type, and
// so model, the database lacks.
TEST_F(ClientLoopTest, AHerosCopyShowsThePartsItsServerUnitIsBuiltFrom) {
    FillSampleDatabasesOnce();
    CUnitDatabase& units = GetUnitDatabase();
    FillSampleUnits(units);
    ASSERT_NE(units.FindPrototype("Hero"), nullptr);
    ASSERT_NE(units.FindPrototype("Guard"), nullptr);
    // Types on the packed man "hero" and on the guard's loose model, bareheaded: a helmet
    // would hide the hair.
    const CUnitPrototype hero = *units.FindPrototype("Hero"), guard = *units.FindPrototype("Guard");
    const struct {
        const char* name;
        const CUnitPrototype& base;
        int32_t hair;
    } types[] = {{"Haired", hero, 0}, {"Bald", hero, -1}, {"Curly", hero, 1}, {"Curly guard", guard, 1}};
    for (const auto& t : types) {
        CUnitPrototype type = t.base;
        type.name = t.name;
        type.hair = t.hair;
        type.armour.clear();
        units.AddPrototype(std::move(type));
    }
    units.ResolveIndices();
    struct SCase {
        const char* hero;
        const char* type;
        const char* hair; // the hair part the copy shows, if any
        size_t figures;
    };
    // The sample man has every body part and the hair "hr.00" alone.
    const SCase cases[] = {{"Ann", "Haired", "hr.00", 16},
                           {"Bob", "Bald", nullptr, 15},
                           {"Cy", "Curly", nullptr, 15},
                           {"Eve", "Curly guard", nullptr, 15},
                           {"Dee", "no such type", nullptr, 0}};
    CParty party;
    party.Create();
    for (const SCase& c : cases) party.AddHero(c.hero, c.type, c.hero);
    CCampaignPartySwap swap(party);
    std::string told;
    platform::SetDebugSink([&told](std::string_view text) { told += text; });
    StartZoneAtEntrance();
    platform::SetDebugSink(nullptr);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const SCase& c = cases[i];
        SCOPED_TRACE(c.hero);
        const CUnit* served = world.GetUnit(party.GetHero(i).key);
        ASSERT_NE(served, nullptr);
        ASSERT_NE(served->GetMapObjectPart(), nullptr);
        const std::vector<std::string>& listed = served->GetMapObjectPart()->textList;
        const CMapObject* shown = client.FindRegistered(served->GetKey());
        ASSERT_NE(shown, nullptr);
        std::vector<std::string> names;
        for (const CFigure* figure : shown->GetFigures()) names.push_back(figure->GetPartName());
        EXPECT_EQ(names.size(), c.figures);
        for (const std::string& name : names)
            EXPECT_NE(std::ranges::find(listed, name), listed.end())
                << name << " is not a part of the server's";
        const bool hairShown =
            std::ranges::any_of(names, [](const std::string& n) { return n.starts_with("hr"); });
        EXPECT_EQ(hairShown, c.hair != nullptr);
        if (c.hair) EXPECT_NE(std::ranges::find(names, c.hair), names.end());
    }
    for (const char* model : {"hero", "guard"})
        EXPECT_NE(told.find("\"hr.01\" of the model \"" + std::string(model) + "\""), std::string::npos)
            << told;
    party.Destroy();
    FillSampleUnits(units);
}

namespace {

// The effects of the kind that the client's particle manager holds.
std::vector<CParticle*> EffectsOfKind(CWorldClient& client, int32_t kind) {
    std::vector<CParticle*> found;
    CInstantIterator it;
    for (CBaseObject* object = it.First(client.GetParticleManager()); object; object = it.Next())
        if (auto* particle = dynamic_cast<CParticle*>(object); particle && particle->GetKind() == kind)
            found.push_back(particle);
    return found;
}

CUnitClientSpecific* ClientPart(CMapObject* object) {
    CUnit* unit = AsUnit(object);
    return unit ? dynamic_cast<CUnitClientSpecific*>(unit->GetUnitPart()) : nullptr;
}

void ClientLoopTest::ExpectPathShownTo(int32_t key, const CVector& goal) {
    CMapObject* copy = client.FindRegistered(key);
    CUnitClientSpecific* part = ClientPart(copy);
    ASSERT_NE(part, nullptr);
    const CVector start = copy->GetPosition();
    ASSERT_TRUE(Run(1) && Drain());
    CParticle* dots = part->GetFirstMarker();
    CParticle* ring = part->GetSecondMarker();
    ASSERT_NE(dots, nullptr);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(dots->GetKind(), CParticle::kPathTrail);
    EXPECT_EQ(dots->GetCarrier(), nullptr) << "the dots lie where they were laid";
    ASSERT_GT(dots->GetLiveCount(), 10u);
    float farthest = start.x;
    for (const CParticleRecord* dot : dots->GetLive()) {
        EXPECT_EQ(dot->colour & 0xFFFFFFu, 0x40FF40u);
        EXPECT_GE(dot->position.x, std::min(start.x, goal.x) - 0.5f);
        EXPECT_NEAR(dot->position.y, goal.y, 3.0f);
        farthest = std::max(farthest, dot->position.x);
    }
    EXPECT_NEAR(farthest, goal.x, 0.5f) << "the dots run from the unit to the goal";
    EXPECT_EQ(ring->GetKind(), CParticle::kPathTarget);
    EXPECT_EQ(ring->m_localPosition, goal);
}

// The speed factors of a unit type's model record, by animation kind.
std::array<float, CUnit::kAnimationSpeeds> ModelSpeeds(const char* type) {
    const CUnitPrototype* prototype = GetUnitDatabase().FindPrototype(type);
    const CUnitModelRecord* model =
        prototype ? GetUnitDatabase().GetUnitModelRecord(prototype->modelIndex) : nullptr;
    return model ? model->animationSpeeds : std::array<float, CUnit::kAnimationSpeeds>{};
}

std::array<float, CUnit::kAnimationSpeeds> UnitSpeeds(const CUnit& unit) {
    std::array<float, CUnit::kAnimationSpeeds> speeds{};
    for (size_t kind = 0; kind < speeds.size(); ++kind) speeds[kind] = unit.GetAnimationSpeedFactor(kind);
    return speeds;
}

} // namespace

// Every kind of path the server shows: the dots' colour by the kind of order, as many
// ticks ahead as the message says, none where no path was found, and the goal's ring
// green where the path reaches it, a red cross where it does not. Without "DrawPath"
// no effect is made and the path is still read.
TEST_F(ClientLoopTest, PathDisplaysFollowTheKindTheFlagAndTheSetting) {
    struct SCase {
        const char* name;
        uint32_t kind, flag;
        int drawPath;
        uint32_t colour;  // 0: no dots
        int32_t goalKind; // 0: no effects at all
    };
    const SCase cases[] = {
        {"a move that reaches its goal", 0, 0, 1, 0x40FF40u, CParticle::kPathTarget},
        {"an approach that falls short", 1, 1, 1, 0xB0B0B0u, CParticle::kPathTargetFlagged},
        {"an attack", 2, 0, 1, 0xFF8028u, CParticle::kPathTarget},
        {"no path found", 3, 1, 1, 0, CParticle::kPathTargetFlagged},
        {"paths not shown", 0, 0, 0, 0, 0},
    };
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CUnit* unit = world.GetUnit(701);
    ASSERT_NE(unit, nullptr);
    CUnitClientSpecific* part = ClientPart(client.FindRegistered(701));
    ASSERT_NE(part, nullptr);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        part->SetMarkerEffects(nullptr, nullptr);
        for (CParticle* effect : EffectsOfKind(client, CParticle::kPathTrail)) effect->StopAndClear();
        GetSettings().drawPath = c.drawPath;
        // From cell (60, 60) ten cells east, half a cell a tick: dots eight ticks ahead
        // cover two world units.
        CMoveCommand command;
        command.SetStand(unit->GetPosition(), {1, 0, 0}, client.GetTickCounter());
        for (int16_t x = 61; x <= 70; ++x) command.points.Append({x, 60, 512, 0});
        command.SetPath(70.5f, 60.5f);
        CPlayerServer* half = ServerHalf();
        ASSERT_NE(half, nullptr);
        half->SendUnitMovement(unit, command, 35, 30, c.kind, c.flag, 8);
        // The message reads on past the path: a sub-packet after it still arrives.
        WritePacket(half->GetOutgoing(), ToClient::SScriptValue{0, 77});
        half->Flush();
        ASSERT_TRUE(Drain());
        EXPECT_EQ(client.GetScriptValue(), 77u);
        client.SetScriptValue(0);

        CParticle* dots = part->GetFirstMarker();
        CParticle* goal = part->GetSecondMarker();
        if (!c.goalKind) {
            EXPECT_EQ(dots, nullptr);
            EXPECT_EQ(goal, nullptr);
            EXPECT_TRUE(EffectsOfKind(client, CParticle::kPathTrail).empty());
            continue;
        }
        ASSERT_NE(goal, nullptr);
        EXPECT_EQ(goal->GetKind(), c.goalKind);
        EXPECT_EQ(goal->m_localPosition, (CVector{35, 30, 0}));
        if (!c.colour) {
            EXPECT_EQ(dots, nullptr);
            continue;
        }
        ASSERT_NE(dots, nullptr);
        EXPECT_EQ(dots->GetKind(), CParticle::kPathTrail);
        ASSERT_GE(dots->GetLiveCount(), 5u);
        EXPECT_LE(dots->GetLiveCount(), 9u) << "ticks 0 to 8 ahead";
        for (const CParticleRecord* dot : dots->GetLive()) {
            EXPECT_EQ(dot->colour & 0xFFFFFFu, c.colour);
            EXPECT_NEAR(dot->position.y, 30.1f, 0.3f);
            EXPECT_GE(dot->position.x, 30.0f);
            EXPECT_LE(dot->position.x, 32.5f);
        }
    }
}

TEST_F(ClientLoopTest, UnitsActAtTheAnimationSpeedsOfTheirModelInBothWorlds) {
    FillSampleDatabasesOnce();
    FillSampleUnits(GetUnitDatabase());
    CParty party;
    party.Create();
    party.AddHero("Ann", "Hero", "Ann");
    const int32_t ann = party.GetHero(0).key;
    CCampaignPartySwap swap(party);
    StartZoneAtEntrance();
    CMobUnitRecord record = UnitRecord(720, {36, 30, 0});
    record.unitTypeName = "Guard";
    ASSERT_NE(Create(record), nullptr);
    ASSERT_TRUE(Run(4) && Drain());
    ASSERT_NE(ModelSpeeds("Hero"), (std::array<float, CUnit::kAnimationSpeeds>{1, 1, 1, 1, 1, 1}));
    struct SCase {
        const char* what;
        int32_t key;
        const char* type;
    };
    for (const SCase& c : {SCase{"hero", ann, "Hero"}, SCase{"unit of the map", 720, "Guard"}}) {
        SCOPED_TRACE(c.what);
        const CUnit* onServer = world.GetUnit(c.key);
        ASSERT_NE(onServer, nullptr);
        EXPECT_EQ(UnitSpeeds(*onServer), ModelSpeeds(c.type));
        const CUnit* onClient = AsUnit(client.FindRegistered(c.key));
        ASSERT_NE(onClient, nullptr);
        EXPECT_EQ(UnitSpeeds(*onClient), ModelSpeeds(c.type));
    }
    party.Destroy();
}

// The server's camera flight puts the eye where it names, looking at the target. Mode 1
// keeps the view fixed there (a talk's speakers); mode 0, the end of a talk, gives the
// view back to the player: the camera's own update moves the eye again from there.
TEST_F(ClientLoopTest, ACameraFlightFixesTheViewInModeOneAndReleasesItInModeZero) {
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CCamera camera;
    client.SetCamera(&camera);
    const CVector eye{30, 20, 8}, target{30, 30, 1};
    for (const uint8_t mode : {1, 0, 1}) {
        SCOPED_TRACE(int{mode});
        ServerSends(ToClient::SCameraFlight{eye, target, mode});
        ASSERT_TRUE(Drain());
        EXPECT_EQ(camera.m_localPosition, eye);
        const bool fixed = mode == 1;
        EXPECT_EQ((camera.GetFlags() & CCamera::kFlagFreeView) != 0, fixed);
        camera.Update(0.1f);
        EXPECT_EQ(camera.m_localPosition == eye, fixed) << "the update places the eye only when released";
    }
    client.SetCamera(nullptr);
}

// The server's selection commands mark the unit as selected as a click would, and the
// clearing command takes the marks off every selected unit; an unknown kind is a fault.
TEST_F(ClientLoopTest, SelectionCommandsMarkAndUnmarkTheUnitsAnUnknownKindFails) {
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CMapObject* unit = client.FindRegistered(701);
    ASSERT_NE(unit, nullptr);
    ServerSends(ToClient::SHighlight{0, 701});
    ASSERT_TRUE(Drain());
    EXPECT_TRUE(unit->GetFlags() & ObjectFlag::kSelected);
    EXPECT_EQ(client.GetSelection(), (std::vector<int32_t>{701}));
    ServerSends(ToClient::SHighlight{3, -1});
    ASSERT_TRUE(Drain());
    EXPECT_FALSE(unit->GetFlags() & ObjectFlag::kSelected) << "the marks go with the list";
    EXPECT_TRUE(client.GetSelection().empty());
    ServerSends(ToClient::SHighlight{4, 701});
    EXPECT_FALSE(Drain());
    EXPECT_TRUE(client.IsConnectionLost());
}

// A weapon that broke on the server leaves the hero's record on the client at the index
// the server names; an index past the record's weapons changes nothing.
TEST_F(ClientLoopTest, ABrokenWeaponLeavesTheHerosRecord) {
    FillSampleDatabasesOnce();
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CPlayer* player = client.GetLocalPlayer();
    ASSERT_NE(player, nullptr);
    CParty& party = player->GetParty();
    party.AddHero("Kiran", "", "");
    CHeroRecord& hero = party.GetHero(party.GetHeroCount() - 1);
    hero.key = 701;
    std::vector<CItem*> weapons;
    for (const char* name : {"sword.iron", "sword.iron", "sword.iron"}) {
        CItem* item = client.GetItemManager()->CreateItemByName(name);
        ASSERT_NE(item, nullptr);
        CObjectRef hold(item);
        weapons.push_back(hero.AddWeapon(item));
    }
    ServerSends(ToClient::SWeaponRemoved{701, 1});
    ASSERT_TRUE(Drain());
    ASSERT_EQ(hero.Weapons().size(), 2u);
    EXPECT_EQ(hero.Weapons()[0].Get(), weapons[0]);
    EXPECT_EQ(hero.Weapons()[1].Get(), weapons[2]);
    ServerSends(ToClient::SWeaponRemoved{701, 2});
    ASSERT_TRUE(Drain());
    EXPECT_EQ(hero.Weapons().size(), 2u);
}

// The server's word that a known unit has fallen leaves the unit's blood print under it.
TEST_F(ClientLoopTest, AFallenUnitLeavesItsBloodPrint) {
    StartZone();
    ASSERT_TRUE(Run(6) && Drain());
    CUnitDatabase& units = GetUnitDatabase();
    CUnitModelRecord model;
    model.name = "bleeder";
    model.bloodKind = 2;
    units.AddModel(model);
    CUnitPrototype prototype;
    prototype.name = "Bleeder";
    prototype.modelName = "bleeder";
    units.AddPrototype(prototype);
    units.ResolveIndices();
    CPrintsDatabase& prints = GetPrintsDatabase();
    const PrintTiming timing{1.0f, 100, 10};
    // A record for every ground kind the zone has.
    prints.bloodRecords.assign(256, {"ground", timing, timing});
    GetSettings().bloodprints = 1;
    auto* unit = dynamic_cast<CUnit*>(client.FindRegistered(701));
    ASSERT_NE(unit, nullptr);
    unit->SetPrototypeIndex(units.FindPrototypeIndex("Bleeder"));
    const size_t before = client.GetBloodPrints().size();
    ServerSends(ToClient::SUnitEvent{701});
    ASSERT_TRUE(Drain());
    EXPECT_EQ(client.GetBloodPrints().size(), before + 1);
    prints.Clear();
}

// A wisp arriving on the client carries its glow wherever it goes, sized to a twentieth
// of a unit whatever the glow's own size; no other unit gets one.
TEST_F(ClientLoopTest, AWispCarriesItsGlowOnTheClient) {
    StartZone();
    CMobUnitRecord wisp = UnitRecord(730, {32, 30, 0});
    wisp.modelName = "unmowi";
    ASSERT_NE(Create(wisp), nullptr);
    ASSERT_TRUE(Run(6) && Drain());
    CMapObject* copy = client.FindRegistered(730);
    ASSERT_NE(copy, nullptr);
    std::vector<CParticle*> glows = EffectsOfKind(client, CParticle::kUnitGlow);
    ASSERT_EQ(glows.size(), 1u);
    EXPECT_EQ(glows[0]->GetCarrier(), copy);
    EXPECT_NEAR(glows[0]->GetSize(), 0.05f, 1e-6f);
}
