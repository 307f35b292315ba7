// The sample's start zone as a newcomer meets it, in a new game on the sample data set:
// the lever that stands by the water and completes the guard captain's quest when pulled,
// the satchel on the ground and what it holds, the bandit who waits in the first view until
// the hero is sent at him and whose defeat pays for a skill level in the camp, and the
// fisher who tells the way to a hero who comes to him.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "app/PathSet.h"
#include "app/Settings.h"
#include "audio/AcksDatabase.h"
#include "figures/Figure.h"
#include "game/GameFlow.h"
#include "game/HeroRecord.h"
#include "game/Party.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "items/ItemManager.h"
#include "net/Player.h"
#include "objects/MapObjectKinds.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "support/GameFlowZones.h"
#include "support/ModelWriter.h"
#include "support/SampleGameWindow.h"
#include "support/UnitDatabases.h"
#include "ui/BattleScreen.h"
#include "ui/BattleStatusPanels.h"
#include "ui/Interface3D.h"
#include "ui/TextManager.h"
#include "units/DamageModel.h"
#include "units/UnitDatabase.h"
#include "units/UnitServer.h"
#include "units/UnitStats.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int kStartMaxFrames = 80;

class SampleStartZoneTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (m_game.ToolMissing()) GTEST_SKIP() << m_game.Error();
        ASSERT_EQ(m_game.Error(), "");
        GetSettings().showTutorial = 0;
        ASSERT_TRUE(m_game.StartNewGame()) << "the battle screen was not set";
        ASSERT_EQ(GetWorldServer().GetZoneName(), "gz1g");
        for (int frame = 0; frame < 20; ++frame) m_game.Frame();
        m_player = GetWorldServer().FindPlayer(0);
        ASSERT_NE(m_player, nullptr);
        m_hero = GetWorldServer().GetUnit(NameToObjectId("Hero"));
        ASSERT_NE(m_hero, nullptr);
        ASSERT_NE(Record(), nullptr);
    }

    // Frames until the condition holds; whether it did.
    template <class Condition> bool FrameUntil(Condition holds, int frames = kStartMaxFrames) {
        for (int frame = 0; frame < frames && !holds(); ++frame) m_game.Frame();
        return holds();
    }
    // Ticks of the worlds without drawing until the condition holds; whether it did.
    template <class Condition> bool TickUntil(Condition holds, int ticks) {
        for (int tick = 0; tick < ticks && !holds(); ++tick) m_game.Tick();
        return holds();
    }
    static float Apart(const CVector& a, const CVector& b) { return std::hypot(a.x - b.x, a.y - b.y); }
    // Whether the client's unit was drawn in the last frame within the world's part of the
    // screen: below the top strip and above the bottom panels.
    static bool InFirstView(const CUnit& unit) {
        const platform::SRect rect = unit.GetScreenRect();
        return (unit.GetFlags() & ObjectFlag::kDrawn) && rect.Height() > 10 && rect.left >= 0 &&
               rect.right <= CSampleGameWindow::kWidth && rect.top >= 100 && rect.bottom <= 500;
    }
    float Variable(const std::string& name) const { return m_player->GetVariables().Get(name); }
    CHeroRecord* Record() const { return m_player->GetParty().FindHero(m_hero->GetKey()); }

    CSampleGameWindow m_game{false};
    CPlayer* m_player = nullptr;
    CUnit* m_hero = nullptr;
};

// The lever stands; the guard captain's briefing gives its quest, whose sub-objective
// "pull" the zone opens; the hero walks to the lever and pulls it into its second state, which
// the client's lever takes on in its shape, and which completes the quest with its experience.
TEST_F(SampleStartZoneTest, TheLeverStandsAndItsPullCompletesTheCaptainsQuest) {
    auto* lever = dynamic_cast<CLeverObject*>(GetWorldClient().GetObject(kSampleLeverKey));
    auto* leverServer = dynamic_cast<CLeverObject*>(GetWorldServer().FindObject(kSampleLeverKey));
    ASSERT_NE(lever, nullptr);
    ASSERT_NE(leverServer, nullptr);
    EXPECT_EQ(lever->GetModelName(), "lever");
    EXPECT_FALSE(lever->GetFigures().empty()) << "the lever has no figures to draw";
    EXPECT_EQ(leverServer->GetState(), 0);
    EXPECT_EQ(lever->m_morph[1], 0.0f);
    ASSERT_TRUE(lever->GetFlags() & ObjectFlag::kDrawn) << "the lever was not drawn";
    EXPECT_GT(lever->GetScreenRect().Height(), 30) << "the lever does not stand up";
    // Where the handle's figure leans, read off its vertices: west (-x) in the first state.
    const auto handleLean = [&] {
        for (const CFigure* figure : lever->GetFigures())
            if (figure->GetPartName() == "Handle") {
                float sum = 0;
                size_t count = 0;
                for (const SPositionBlock& block : figure->GetMesh().positions)
                    for (float x : block.x) sum += x, ++count;
                return count ? sum / static_cast<float>(count) : 0.0f;
            }
        return 0.0f;
    };
    EXPECT_LT(handleLean(), -0.2f) << "the handle does not lean west";

    GetWorldServer().CompleteBriefing(0, "b.guard_captain.sample_lever_1");
    EXPECT_EQ(Variable("q.gz1g.sample_lever"), 1.0f) << "the briefing gives no quest";
    ASSERT_TRUE(FrameUntil([&] { return Variable("q.gz1g.sample_lever.pull") == 1.0f; }))
        << "the zone opens no sub-objective to pull the lever";
    EXPECT_EQ(Variable("q.gz1g.sample_lever.reach"), 2.0f);
    EXPECT_EQ(Variable("q.gz1g.sample_lever"), 1.0f) << "the quest is done before the pull";

    const float experience = Record()->stats.experience;
    EXPECT_EQ(lever->CanBeUsed(), 1) << "a click could not pull it";
    // What a click on it orders: the hero walks to it and pulls it.
    CPlayerMotivation* player = m_hero->GetLogic().FindPlayerMotivation();
    ASSERT_NE(player, nullptr);
    player->OrderSkill(m_hero->GetLogic(), leverServer, CUnitServer::kSkillScience, -1, 0);
    ASSERT_TRUE(FrameUntil([&] { return leverServer->GetState() == 1; }, 600)) << "the hero does not pull it";
    ASSERT_TRUE(FrameUntil([&] { return lever->m_morph[1] == 1.0f; })) << "the handle does not move";
    EXPECT_GT(handleLean(), 0.2f) << "the handle's figure still leans west";
    EXPECT_EQ(lever->CanBeUsed(), 0) << "it could be pulled again";
    m_game.Frame();
    EXPECT_GT(lever->GetScreenRect().Height(), 30) << "the pulled lever does not stand";
    ASSERT_TRUE(FrameUntil([&] { return Variable("q.gz1g.sample_lever") == 2.0f; }))
        << "pulling the lever does not complete the quest";
    EXPECT_EQ(Variable("q.gz1g.sample_lever.pull"), 2.0f);
    const CQuestRecord* record = GetQuestDatabase().FindQuest("sample_lever");
    ASSERT_NE(record, nullptr);
    EXPECT_GE(Record()->stats.experience - experience, record->exp)
        << "the quest gives less than its experience";
}

// The lever pulled after the game was paused for a while (as a conversation pauses it), or
// seen by a client whose tick lags the server's: in each frame of the pull and after it the
// handle's drawn corners stay within its length of the pivot atop the post, leaning west
// before and east after.
TEST_F(SampleStartZoneTest, ThePulledLeversHandleStaysWithinItsReachInEveryFrame) {
    auto* lever = dynamic_cast<CLeverObject*>(GetWorldClient().GetObject(kSampleLeverKey));
    auto* leverServer = dynamic_cast<CLeverObject*>(GetWorldServer().FindObject(kSampleLeverKey));
    ASSERT_NE(lever, nullptr);
    ASSERT_NE(leverServer, nullptr);
    const CVector pivot{0, 0, kSampleLeverPivot};
    // A part's corners as drawn.
    const auto corners = [&](const std::string& part) {
        std::vector<CVector> found;
        for (const CFigure* figure : lever->GetFigures())
            if (figure->GetPartName() == part)
                for (const SPositionBlock& block : figure->GetMesh().positions)
                    for (size_t lane = 0; lane < 4; ++lane)
                        found.push_back({block.x[lane], block.y[lane], block.z[lane]});
        return found;
    };
    // The corner farthest from the pivot, and the handle's mean x.
    const auto handle = [&] {
        float farthest = 0, sum = 0;
        const std::vector<CVector> all = corners("Handle");
        for (const CVector& corner : all) {
            farthest = std::max(farthest, (corner - pivot).Length());
            sum += corner.x;
        }
        return std::pair{farthest, all.empty() ? 0.0f : sum / static_cast<float>(all.size())};
    };
    // How far the drawn post and handle lie outside the boxes the server keeps for them (0
    // inside).
    const auto outsideServerBox = [&] {
        float outside = 0;
        for (const std::string part : {"Post", "Handle"}) {
            const std::vector<std::string>& names = leverServer->GetPartNames();
            const auto at = std::find(names.begin(), names.end(), part);
            if (at == names.end()) return 1e9f;
            const CPartBox& box = leverServer->GetPartBounds()[static_cast<size_t>(at - names.begin())];
            const CVector low = box.offset + box.centre + box.boxMin,
                          high = box.offset + box.centre + box.boxMax;
            for (const CVector& p : corners(part))
                outside = std::max({outside, low.x - p.x, low.y - p.y, low.z - p.z, p.x - high.x,
                                    p.y - high.y, p.z - high.z});
        }
        return outside;
    };
    const float reach = kSampleLeverHandleReach;
    struct SCase {
        const char* what;
        int pausedFrames;
        int32_t clientLag;
        int settleTicks; // the lever's ten ticks, and the client's lag
    };
    for (const SCase& c :
         {SCase{"after a pause", 60, 0, 15}, SCase{"on a client behind the server", 0, 100, 115}}) {
        SCOPED_TRACE(c.what);
        leverServer->SetState(0, 0);
        ASSERT_TRUE(FrameUntil([&] { return lever->m_morph[1] == 0.0f; }));
        EXPECT_LE(handle().first, reach);
        EXPECT_LT(handle().second, -0.2f) << "the handle does not lean west";
        EXPECT_LE(outsideServerBox(), 0.01f) << "the server's boxes miss the lever";
        GetWorldServer().SetPaused(true);
        GetWorldClient().SetPaused(true);
        for (int frame = 0; frame < c.pausedFrames; ++frame) m_game.Tick();
        GetWorldServer().SetPaused(false);
        GetWorldClient().SetPaused(false);
        GetWorldClient().SetTickCounter(GetWorldClient().GetTickCounter() - c.clientLag);
        leverServer->SetState(-1, -10.0f);
        ASSERT_EQ(leverServer->GetState(), 1);
        float farthest = 0;
        for (int frame = 0; frame < c.settleTicks && lever->m_morph[1] != 1.0f; ++frame) {
            m_game.Tick();
            farthest = std::max(farthest, handle().first);
        }
        EXPECT_EQ(lever->m_morph[1], 1.0f) << "the handle does not come to its second state in time";
        EXPECT_LE(farthest, reach) << "the moving handle reaches beyond its length";
        m_game.Frame();
        EXPECT_LE(handle().first, reach);
        EXPECT_GT(handle().second, 0.2f) << "the handle does not lean east";
        EXPECT_LE(outsideServerBox(), 0.01f) << "the server's boxes miss the lever";
        EXPECT_GT(lever->GetScreenRect().Height(), 30) << "the pulled lever does not stand";
    }
}

// The satchel lies on the ground from the start; searching it hands the party an iron
// helmet, once. Defeating the bandit gives the hero enough free experience to learn a level
// of his first skill in the camp.
TEST_F(SampleStartZoneTest, TheSatchelHoldsAHelmetAndTheBanditsDefeatPaysForASkillLevel) {
    CWorldServer& world = GetWorldServer();
    CUnit* satchel = world.GetUnit(kSampleSatchelKey);
    ASSERT_NE(satchel, nullptr);
    EXPECT_TRUE(satchel->IsDead());
    CUnit* shown = GetWorldClient().GetUnit(kSampleSatchelKey);
    ASSERT_NE(shown, nullptr) << "the satchel does not reach the client";
    EXPECT_TRUE(FrameUntil([&] { return shown->IsDead(); })) << "a click would not search it";
    const CVector at = shown->GetPosition();
    EXPECT_NEAR(at.z, GetWorldClient().GetGroundHeight(at.x, at.y), 0.5f);
    EXPECT_FALSE(shown->GetFigures().empty());
    EXPECT_TRUE(shown->GetFlags() & ObjectFlag::kDrawn) << "the satchel was not drawn";

    CObjectRef helmet(world.CreateItemByName("helmet.iron"));
    ASSERT_NE(helmet.Get(), nullptr);
    const auto helmets = [&] {
        int count = 0;
        for (const CObjectRef& item : m_player->GetItems())
            count += static_cast<const CItem*>(item.Get())->GetId() ==
                     static_cast<const CItem*>(helmet.Get())->GetId();
        return count;
    };
    const int before = helmets();
    EXPECT_TRUE(world.LootObject(satchel, m_player));
    EXPECT_EQ(helmets(), before + 1);
    EXPECT_FALSE(world.LootObject(satchel, m_player)) << "searched twice";
    EXPECT_EQ(helmets(), before + 1);

    // The bandit falls to this blow of the hero's.
    CUnit* bandit = world.GetUnit(300);
    ASSERT_NE(bandit, nullptr);
    EXPECT_EQ(GetUnitDatabase().GetPrototypeExperience(bandit->GetPrototypeIndex()), kSampleBanditExperience);
    auto* banditServer = dynamic_cast<CUnitServer*>(bandit->GetUnitPart());
    ASSERT_NE(banditServer, nullptr);
    CHitInfo fatal;
    ASSERT_FALSE(bandit->IsDead());
    EXPECT_EQ(banditServer->OnHit(fatal, m_hero, m_hero), 1);
    ASSERT_TRUE(bandit->IsDead());
    // A new hero has nothing to spend; his intelligence adds to what he gains.
    const CUnitStats& stats = Record()->stats;
    EXPECT_GE(stats.GetAvailableExperience(), kSampleBanditExperience)
        << "the kill gives less than it is worth";
    const int32_t level = stats.skills[0];
    EXPECT_GE(stats.GetAvailableExperience(),
              static_cast<float>(CUnitStats::GetSkillRaiseCost(level, level + 1)))
        << "the kill does not pay for a level of the first skill";
}

// The bandit stands where the first view shows him, beyond the few steps within which he
// or the hero would start a fight: for a minute of the game neither moves. Sent at him, as
// a click on him sends the hero, the hero walks up and fells him.
TEST_F(SampleStartZoneTest, TheBanditWaitsInTheFirstViewUntilTheHeroIsSentAtHim) {
    CUnit* bandit = GetWorldServer().GetUnit(300);
    CUnit* shown = GetWorldClient().GetUnit(300);
    ASSERT_NE(bandit, nullptr);
    ASSERT_NE(shown, nullptr);
    m_game.Frame();
    EXPECT_TRUE(InFirstView(*shown)) << "the bandit is not in the first view";
    const CVector banditPlace = bandit->GetPosition(), heroPlace = m_hero->GetPosition();
    constexpr int kMinute = 60 * 1000 / 55;
    EXPECT_FALSE(TickUntil(
        [&] {
            return Apart(bandit->GetPosition(), banditPlace) > 1.0f ||
                   Apart(m_hero->GetPosition(), heroPlace) > 1.0f;
        },
        kMinute))
        << "a fight began on its own: the bandit moved " << Apart(bandit->GetPosition(), banditPlace)
        << ", the hero " << Apart(m_hero->GetPosition(), heroPlace);
    ASSERT_FALSE(bandit->IsDead());

    CPlayerMotivation* player = m_hero->GetLogic().FindPlayerMotivation();
    ASSERT_NE(player, nullptr);
    player->OrderAttack(m_hero->GetLogic(), bandit, 6, false);
    EXPECT_TRUE(TickUntil([&] { return bandit->IsDead(); }, kMinute)) << "the hero does not fell the bandit";
    EXPECT_FALSE(m_hero->IsDead());
}

// The fisher is a person, named by his own name, who stands in the first view. A hero who
// walks up to him (as a click on him sends the hero) hears the way from him: his name and his
// line among the battle screen's messages, once while the hero stays, and again when the
// hero comes back after going away.
TEST_F(SampleStartZoneTest, TheFisherTellsTheWayToAHeroWhoComesToHim) {
    CUnit* fisher = GetWorldClient().GetUnit(NameToObjectId("fisher"));
    ASSERT_NE(fisher, nullptr);
    // The units' answers and sayings, as the start-up loads them.
    ASSERT_EQ(GetAcksDatabase().Load(GetPathSet().resourcesPath), 1);
    struct SAcksCleared {
        ~SAcksCleared() { GetAcksDatabase().Clear(); }
    } cleared;
    auto* battle = dynamic_cast<CBattleScreen*>(GetInterface3D().GetTopScreen());
    ASSERT_NE(battle, nullptr);
    std::string name;
    battle->GetUnitName(fisher, name);
    EXPECT_EQ(name, "Fisher");
    m_game.Frame();
    EXPECT_TRUE(InFirstView(*fisher)) << "the fisher is not in the first view";
    const auto told = [&] {
        const std::string& text = battle->GetNoticePanel()->GetMessageText();
        size_t count = 0;
        for (size_t at = text.find("Fisher:"); at != std::string::npos; at = text.find("Fisher:", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(told(), 0u) << "the fisher spoke before anyone came";

    CPlayerMotivation* player = m_hero->GetLogic().FindPlayerMotivation();
    ASSERT_NE(player, nullptr);
    player->OrderMove(m_hero->GetLogic(), fisher->GetPosition(), false, false, {});
    ASSERT_TRUE(TickUntil([&] { return told() > 0; }, 600)) << "the fisher says nothing";
    const std::string& text = battle->GetNoticePanel()->GetMessageText();
    EXPECT_NE(text.find("The way on to the hills is west along the shore"), std::string::npos) << text;
    for (int tick = 0; tick < 100; ++tick) m_game.Tick();
    EXPECT_EQ(told(), 1u) << "the fisher repeats himself while the hero stays";

    // Away from him and back again, the hero hears it once more.
    const CVector fisherPlace = fisher->GetPosition();
    player->OrderMove(m_hero->GetLogic(), {fisherPlace.x + 12, fisherPlace.y, fisherPlace.z}, false, false,
                      {});
    ASSERT_TRUE(TickUntil([&] { return Apart(m_hero->GetPosition(), fisherPlace) > 10.0f; }, 600));
    EXPECT_EQ(told(), 1u);
    player->OrderMove(m_hero->GetLogic(), fisherPlace, false, false, {});
    EXPECT_TRUE(TickUntil([&] { return told() == 2; }, 600))
        << "the fisher says nothing to a hero who comes back";
}

// The notices strip's stock page lists what the party holds in the zone: beside the gold
// the zone gives, the ring and the goods that come with it, and the helmet found in the
// satchel once the party has taken it.
TEST_F(SampleStartZoneTest, TheStockPageListsTheGoodsTheZoneGivesAndWhatIsFound) {
    auto* battle = dynamic_cast<CBattleScreen*>(GetInterface3D().GetTopScreen());
    ASSERT_NE(battle, nullptr);
    const CNoticePanel* strip = battle->GetNoticePanel();
    ASSERT_NE(strip, nullptr);
    CTextManager* texts = GetGameFlow().GetTextManager();
    ASSERT_NE(texts, nullptr);
    const auto nameOf = [&](const char* item) {
        CObjectRef made(GetWorldClient().GetItemManager()->CreateItemByName(item));
        std::string name;
        if (made.Get()) texts->FormatItemName(*static_cast<const CItem*>(made.Get()), name);
        return name;
    };
    const auto listed = [&](const std::string& name) {
        const std::string& stock = strip->GetStockText();
        return !name.empty() && stock.find(name + "\n") != std::string::npos;
    };
    const std::string ring = nameOf("gold ring"), instruction = nameOf("instruction weapon.sword");
    EXPECT_TRUE(FrameUntil([&] { return listed(ring) && listed(instruction); }))
        << "ring \"" << ring << "\", instruction \"" << instruction << "\"; the stock:\n"
        << strip->GetStockText();

    CUnit* satchel = GetWorldServer().GetUnit(kSampleSatchelKey);
    ASSERT_NE(satchel, nullptr);
    ASSERT_TRUE(GetWorldServer().LootObject(satchel, m_player));
    const std::string helmet = nameOf("helmet.iron");
    EXPECT_TRUE(FrameUntil([&] { return listed(helmet); })) << "helmet \"" << helmet << "\"; the stock:\n"
                                                            << strip->GetStockText();
}

// The people of the start zone show their hit points in the unit panel: a person (whose
// key comes from his name) has the hit points of his experience and strength, as a hero
// has, the bandit those of his type.
TEST_F(SampleStartZoneTest, ThePeopleOfTheStartZoneHaveTheirHitPoints) {
    struct SCase {
        const char* who;
        int32_t key;
    };
    const SCase cases[] = {{"the fisher", NameToObjectId("fisher")}, {"the bandit", 300}};
    for (const SCase& c : cases) {
        CUnit* unit = GetWorldClient().GetUnit(c.key);
        ASSERT_NE(unit, nullptr) << c.who;
        ASSERT_TRUE(FrameUntil([&] { return unit->GetParams().maxLife > 0; })) << c.who;
        EXPECT_GE(unit->GetParams().life, 20) << c.who;
        EXPECT_EQ(unit->GetParams().life, unit->GetParams().maxLife) << c.who;
    }
}

} // namespace
