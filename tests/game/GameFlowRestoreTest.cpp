// Zones restored by the game flow: a saved game loaded through the local login keeps its
// heroes where and as they were; a zone left and entered again reads back every row its
// leaving wrote; a zone save that cannot be restored is told and the game leaves it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "GameFlowFixture.h"
#include "core/BaseObject.h"
#include "game/SaveChunkFile.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/Unit.h"
#include "platform/Dialog.h"
#include "units/DamageModel.h"
#include "world/MapList.h"
#include "world/WorldServerPlayers.h"

namespace fs = std::filesystem;

namespace {

float YawOf(const CQuaternion& q) {
    return std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.y * q.y + q.z * q.z));
}

class GameFlowRestoreTest : public CGameFlowFixture {
protected:
    void TearDown() override {
        platform::SetMessageBoxBackend(nullptr);
        CGameFlowFixture::TearDown();
    }
    static int32_t HeroKey() { return CampaignParty().GetHero(0).key; }
    CUnit* Hero() { return server.GetUnit(HeroKey()); }
    // The server's one player, the local one.
    CPlayer* LocalPlayer() {
        CInstantIterator it;
        return static_cast<CPlayer*>(it.First(server.GetPlayerManager()));
    }
    // Moves the hero, filed in the grid, to the place.
    void MoveHero(const CVector& to) {
        CUnit* hero = Hero();
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(server.GetAIMap().GetObjectGrid().Move(hero, to));
    }
    // The system boxes shown from now on.
    void RecordBoxes() {
        platform::SetMessageBoxBackend([this](std::string_view text, std::string_view, unsigned) {
            m_boxes.emplace_back(text);
            return platform::IDOK;
        });
    }
    std::vector<std::string> m_boxes;
};

// What a loaded hero must keep.
struct SHeroState {
    CVector position;
    float yaw = 0;
    float life = 0;
    float mana = 0;
    int32_t stance = 0;
    int32_t weapon = 0;
};

SHeroState StateOf(CUnit& hero) {
    const CObjectParams& params = hero.GetMapObjectPart()->objectParams;
    return {hero.GetPosition(), YawOf(hero.m_worldOrientation), params.life,
            params.mana,        hero.GetSecondGait(),           hero.GetSelectedWeapon()};
}

// A game saved with the hero away from the zone's entrance, turned, hurt, with mana
// spent, another stance and weapon slot: loaded, and the local login run to its ready,
// the same unit stands where it was, as it was.
TEST_F(GameFlowRestoreTest, ALoadKeepsTheHeroesWhereAndAsTheyWereSaved) {
    StartNewGame();
    CUnit* hero = Hero();
    ASSERT_NE(hero, nullptr);
    const CVector entry = hero->GetPosition();
    ASSERT_NO_FATAL_FAILURE(MoveHero({entry.x - 7, entry.y - 3, entry.z}));
    hero->SetOrientation(CQuaternion::AxisAngle({0, 0, 1}, 1.0f));
    CObjectParams& params = hero->GetMapObjectPart()->objectParams;
    params.life = params.maxLife * 0.5f;
    params.mana = params.maxMana * 0.25f;
    hero->SetGaits(hero->GetGait(), 2);
    hero->SetSelectedWeapon(1);
    const SHeroState saved = StateOf(*hero);
    ASSERT_TRUE(flow.SaveGame("a"));

    // Back at the entrance, healed, before the load.
    ASSERT_NO_FATAL_FAILURE(MoveHero(entry));
    params.life = params.maxLife;
    flow.RequestLoadGame("a", 0);
    flow.RunPendingAction();
    Tick();

    CPlayer* player = LocalPlayer();
    ASSERT_NE(player, nullptr);
    ASSERT_NE(ServerHalf(*player), nullptr);
    EXPECT_EQ(ServerHalf(*player)->GetState(), CPlayerServer::kInWorld) << "the login reached its ready";
    EXPECT_TRUE(ServerHalf(*player)->IsInWorld());
    CUnit* loaded = Hero();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetOwnerPlayer(), player);
    const SHeroState now = StateOf(*loaded);
    EXPECT_NEAR(now.position.x, saved.position.x, 0.01f);
    EXPECT_NEAR(now.position.y, saved.position.y, 0.01f);
    EXPECT_NEAR(now.yaw, saved.yaw, 0.01f);
    EXPECT_NEAR(now.life, saved.life, 1.0f);
    EXPECT_NEAR(now.mana, saved.mana, 1.0f);
    EXPECT_EQ(now.stance, saved.stance);
    EXPECT_EQ(now.weapon, saved.weapon);
}

// The start zone left for gz2g is written while its player is still there; entered again,
// no player is, and the zone reads back what was written: its paused flag, item owners,
// object files, loot and hour. The party arriving is placed at its entrance, as on any
// zone entry.
TEST_F(GameFlowRestoreTest, AZoneLeftAndEnteredAgainReadsBackEveryRowItsLeavingWrote) {
    FillSampleDatabasesOnce();
    StartNewGame();
    CMobFileWriter extra;
    extra.withAmbient = false;
    extra.content.relationFlag = false;
    extra.WriteTo(m_dir / "maps" / "extra.mob");
    ASSERT_EQ(server.LoadMapObjectsFile("extra.mob"), 1);
    CItem* ring = server.GetItemManager()->CreateItemByName("gold ring");
    ASSERT_NE(ring, nullptr);
    const int32_t ringKey = ring->GetKey();
    CLootRecord& loot = server.GetLootRecords().emplace_back();
    loot.objectKey = kSampleSatchelKey;
    loot.money = 55;
    loot.items.emplace_back(ring);
    server.SetItemOwner(ring, 4242);
    server.SetTimeOfDay(15.25f);
    server.SetPaused(true);
    const CVector entry = Hero()->GetPosition();
    ASSERT_NO_FATAL_FAILURE(MoveHero({entry.x - 7, entry.y - 3, entry.z}));
    TravelTo("gz2g");
    Tick();
    ASSERT_EQ(server.GetZoneName(), "gz2g");

    // The arrival's own steps: the zone unloaded, every player gone, the zone opened.
    server.UnloadZone();
    server.SetPaused(false);
    CParty party = CampaignParty();
    party.zoneName = "gz1g";
    party.entrance = 0;
    RecordBoxes();
    testing::internal::CaptureStderr();
    const bool opened = flow.OpenZone(party);
    const std::string told = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << told;
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(server.IsPaused());
    const COwnerHolder* owner = server.GetItemOwner(ringKey);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner->GetOwnerKey(), 4242);
    EXPECT_EQ(server.GetLoadedObjectFiles(), std::vector<std::string>{"extra.mob"});
    ASSERT_EQ(server.GetLootRecords().size(), 1u);
    EXPECT_EQ(server.GetLootRecords()[0].objectKey, kSampleSatchelKey);
    EXPECT_EQ(server.GetLootRecords()[0].money, 55);
    ASSERT_EQ(server.GetLootRecords()[0].items.size(), 1u);
    EXPECT_EQ(server.GetLootRecords()[0].items[0].Get()->GetKey(), ringKey);
    EXPECT_NEAR(server.GetHour(), 15.25f, 0.01f);

    // Entered as the game enters it: the party stands at its entrance, not where it left.
    server.SetPaused(false);
    TravelTo("gz1g");
    Tick();
    EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeGameZone);
    ASSERT_NE(Hero(), nullptr);
    EXPECT_NEAR(Hero()->GetPosition().x, entry.x, 2.0f);
    EXPECT_NEAR(Hero()->GetPosition().y, entry.y, 2.0f);
}

// A party that goes on by an exit and comes back by the next zone's way back arrives beside
// the exit it left by, as the zone list's entrances place it: back from the hills, by the
// start zone's west exit, not where a new game begins.
TEST_F(GameFlowRestoreTest, APartyComingBackArrivesByTheExitItLeftBy) {
    FillSampleDatabasesOnce();
    StartNewGame();
    ASSERT_NE(Hero(), nullptr);
    const CVector start = Hero()->GetPosition();
    const auto travelBy = [&](int32_t exit, const char* zone) {
        flow.UseExit(exit);
        Tick();
        ASSERT_EQ(flow.GetPendingAction(), CGameFlow::kActionZoneChange) << zone;
        flow.RunPendingAction();
        Tick();
        ASSERT_EQ(server.GetZoneName(), zone);
    };
    ASSERT_NO_FATAL_FAILURE(travelBy(0, "gz2g"));
    ASSERT_NO_FATAL_FAILURE(travelBy(0, "gz1g"));

    const CZoneInfo* zone = GetMapList().FindByName("gz1g");
    ASSERT_TRUE(zone && !zone->exits.empty());
    const std::array<float, 4>& west = zone->exits[0].removeArea;
    ASSERT_EQ(zone->exits[0].targetZone, "gz2g");
    const CVector exitMiddle{(west[0] + west[2]) / 2, (west[1] + west[3]) / 2, 0};
    ASSERT_NE(Hero(), nullptr);
    const CVector at = Hero()->GetPosition();
    const auto apart = [](const CVector& a, const CVector& b) { return std::hypot(a.x - b.x, a.y - b.y); };
    EXPECT_LT(apart(at, exitMiddle), apart(at, start))
        << "the hero stands at (" << at.x << ", " << at.y << "), the new game began at (" << start.x << ", "
        << start.y << ")";
    EXPECT_FALSE(at.x >= west[0] && at.x <= west[2] && at.y >= west[1] && at.y <= west[3])
        << "beside the exit, not in it";
}

// The failures of entering a zone left before, by what became of its save: a file that
// reads as a save chunk file but holds a zone cut short, a file damaged or cut, a file
// gone. Each is told with the file and why on standard error and in a box, and the game
// goes to the main menu instead of playing in a half-restored zone or ending.
TEST_F(GameFlowRestoreTest, AZoneThatCannotBeRestoredIsToldAndLeft) {
    struct SCase {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* told;
        const char* reason;
    };
    const SCase cases[] = {
        {"zone cut short",
         [](const fs::path& path) {
             CMemoryStream payload;
             ASSERT_TRUE(ReadSaveChunkFileFromPath(path.string(), SaveChunk::kZoneSaveSignature, payload));
             const std::vector<uint8_t> bytes = payload.ToVector();
             CMemoryStream cut(std::span<const uint8_t>(bytes.data(), bytes.size() - 3));
             cut.SetVersion(payload.GetVersion());
             ASSERT_TRUE(WriteSaveChunkFileToPath(path.string(), SaveChunk::kZoneSaveSignature, cut));
         },
         "could not be restored", "cut short"},
        {"bytes flipped",
         [](const fs::path& path) {
             std::string bytes = ReadFileBytes(path);
             ASSERT_GT(bytes.size(), 64u);
             for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
                 bytes[i] = static_cast<char>(~bytes[i]);
             WriteFileBytes(path, bytes);
         },
         "is refused", "damaged"},
        {"file cut",
         [](const fs::path& path) {
             const std::string bytes = ReadFileBytes(path);
             WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
         },
         "is refused", "damaged"},
        {"file gone", [](const fs::path& path) { fs::remove(path); }, "cannot be read", "No such file"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        StartNewGame();
        TravelTo("gz2g");
        Tick();
        ASSERT_EQ(server.GetZoneName(), "gz2g");
        const fs::path path = Current() / "gz1g.sav";
        ASSERT_TRUE(fs::exists(path));
        c.damage(path);

        m_boxes.clear();
        RecordBoxes();
        testing::internal::CaptureStderr();
        TravelTo("gz1g");
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.GetWorldMode(), CGameFlow::kModeMainMenu);
        EXPECT_NE(told.find("saves/current/gz1g.sav"), std::string::npos) << told;
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        ASSERT_EQ(m_boxes.size(), 1u) << told;
        EXPECT_NE(m_boxes[0].find("saves/current/gz1g.sav"), std::string::npos) << m_boxes[0];
        EXPECT_NE(m_boxes[0].find(c.reason), std::string::npos) << m_boxes[0];
    }
}

} // namespace
