// World, player and party commands of compiled scripts run against a small server
// world: a player with its server half, two units, a lever, the campaign roster.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptWorldFixture.h"
#include "app/PathSet.h"
#include "game/Campaign.h"
#include "game/GameFlow.h"
#include "game/QuestDatabase.h"
#include "items/Item.h"
#include "net/GameClientLink.h"
#include "net/GameServerLink.h"
#include "net/Player.h"
#include "net/PlayerServer.h"
#include "objects/MapObjectKinds.h"
#include "platform/MovieDecoder.h"
#include "render/Visualizator.h"
#include "support/LinkNetwork.h"
#include "support/MobWriter.h"
#include "support/SampleDatabases.h"

namespace {

const CNetAddress kHostAddress = CNetAddress::FromOctets(10, 0, 0, 1, 8888);

// Units 11 (side 1, at 0,0) and 12 (at 3,4), lever 40 with three states in state 2,
// player 0 whose party's hero "Ann" is unit 11, and a fresh campaign roster.
class ScriptWorldCommandTest : public CScriptWorldTest {
protected:
    // The base SetUp comes first because the steps below need its world. A failed ASSERT ends
    // SetUp early; the test body is then skipped, but TearDown still runs.
    void SetUp() override {
        CScriptWorldTest::SetUp();
        FillSampleDatabasesOnce();
        GetCampaignState().ResetSinglePlayer();
        AddUnit(11, 0, 0, 1);
        AddUnit(12, 3, 4);
        lever = static_cast<CLeverObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, 40));
        SetLever(false, 2);
        world.RegisterObject(lever);

        player = world.GetPlayerManager()->CreatePlayer();
        // The hero's key equals the unit's key, which is what ties the record "Ann" to unit 11.
        player->GetParty().AddHero("Ann", "", "")->key = 11;
        half = dynamic_cast<CPlayerServer*>(player->GetHalf());
        ASSERT_NE(half, nullptr);
        // Declares g once. Each later Do compiles new source text, and g keeps its members from
        // one Do to the next.
        Compile("GlobalVars(g:group)");
    }
    // The host link sits in two places, the process and the world, so both are cleared, and before
    // the base fixture is torn down. The quest database and the roster are process-wide too and
    // would otherwise carry over into the next test.
    void TearDown() override {
        SetGameClientLink(nullptr);
        SetGameServerLink(nullptr);
        world.SetServerLink(nullptr);
        GetQuestDatabase().Clear();
        player->Release();
        GetCampaignState().ResetSinglePlayer();
        CScriptWorldTest::TearDown();
    }

    // Three states, 0 to 2. Calling it again puts the lever back to a known state between cases.
    void SetLever(bool cyclic, int32_t state) {
        CLeverSetup setup;
        setup.stateCount = 3;
        setup.state = state;
        setup.cyclic = cyclic ? 1 : 0;
        lever->Setup(setup);
    }
    // Runs the commands as one WorldScript.
    void Do(const std::string& commands) {
        Compile("WorldScript(" + commands + ")");
        Run();
    }
    CUnit* Unit(int32_t key) { return world.GetUnit(key); }
    // Copies the waiting bytes and then empties the buffer, so each call returns what was queued
    // since the one before. Tests also call it just to drop earlier messages.
    std::vector<uint8_t> TakeOutgoing() {
        std::vector<uint8_t> bytes = half->GetOutgoing().ToVector();
        half->GetOutgoing().Reset();
        return bytes;
    }
    // The party of the roster record of exactly that name.
    static CParty* Roster(const std::string& name) {
        // The name is compared again, so a record found under another name gives null just as a
        // missing one does.
        CPlayerRecord* record = GetCampaignState().FindPlayer(name);
        return record && record->name == name ? &record->party : nullptr;
    }
    // Process-wide links that make a networked game hosted here, the host link also
    // the world's.
    CGameServerLink* StartNetworkGame() {
        auto* host = new CGameServerLink(0, network.CreateEndpoint(kHostAddress));
        SetGameServerLink(host);
        SetGameClientLink(
            new CGameClientLink(network.CreateEndpoint(CNetAddress::FromOctets(10, 0, 0, 2, 5000))));
        world.SetServerLink(host);
        // EXPECT, not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(GetGameFlow().IsNetworkGame());
        return host;
    }

    CLeverObject* lever = nullptr;
    CPlayer* player = nullptr;
    CPlayerServer* half = nullptr;
    CLinkNetwork network;
};

TEST_F(ScriptWorldCommandTest, FlagBitsLocksAndScienceOfObjects) {
    // Any non-zero number sets the bit and 0 clears it, so 2 arms as well as 1 would. 0x10000 is
    // bit 16, hidden; 0x80000 is bit 19, armed.
    Do("HideObject(GetObject(12), 1) ActivateTrap(GetObject(11), 2)");
    EXPECT_NE(Unit(12)->GetFlags() & 0x10000u, 0u);
    EXPECT_NE(Unit(11)->GetFlags() & 0x80000u, 0u) << "any object takes the armed bit";
    Do("HideObject(GetObject(12), 0) ActivateTrap(GetObject(11), 0)");
    EXPECT_EQ(Unit(12)->GetFlags() & 0x10000u, 0u);
    EXPECT_EQ(Unit(11)->GetFlags() & 0x80000u, 0u);

    Do("EnableLever(GetObject(40), 0)");
    EXPECT_TRUE(lever->IsUnlocked()) << "a disabled lever has bit 19 set";
    // 0.5 counts as on, so the argument is not cut to a whole number first. Bit 19 means armed on
    // other objects but disabled on a lever, which IsUnlocked reports as true.
    Do("EnableLever(GetObject(40), 0.5)");
    EXPECT_FALSE(lever->IsUnlocked());
    // Bit 19 of unit 11 was cleared above, so a command that ignored the object's kind would show
    // here.
    Do("EnableLever(GetObject(11), 0)");
    EXPECT_EQ(Unit(11)->GetFlags() & 0x80000u, 0u) << "a unit is no lever";

    // The two numbers are cut towards zero, 7.9 to 7 and -3.2 to -3. The four switches fill bits 0
    // to 3 in order: 1, 0, 2, 0 gives 0b0101. The second call replaces all three values instead of
    // adding bits.
    Do("SetScience(GetObject(40), 7.9, -3.2, 1, 0, 2, 0)");
    EXPECT_EQ(lever->GetLock(), (std::array<int32_t, 3>{0b0101, 7, -3}));
    Do("SetScience(GetObject(40), 1, 2, 0, 1, 0, 1)");
    EXPECT_EQ(lever->GetLock(), (std::array<int32_t, 3>{0b1010, 1, 2}));
}

TEST_F(ScriptWorldCommandTest, LeverStatesStepClampAndWrap) {
    // State -1 asks for the next state: from 2 a cyclic lever wraps to 0 and a plain one stays at
    // 2. Other numbers name the state itself, cut to a whole number and limited to 2, so 1.9 gives
    // 1 and 7 gives 2. Naming a unit leaves the lever alone.
    struct SCase {
        bool cyclic;
        int32_t before;
        const char* command;
        int32_t after;
    } const cases[] = {
        {true, 2, "SwitchLeverState(GetObject(40), -1)", 0},
        {false, 2, "SwitchLeverState(GetObject(40), -1)", 2},
        {false, 0, "SwitchLeverState(GetObject(40), -1)", 1},
        {false, 0, "SwitchLeverState(GetObject(40), 7)", 2},
        {true, 2, "SwitchLeverState(GetObject(40), 1.9)", 1},
        {false, 1, "SwitchLeverStateEx(GetObject(40), 0, 4)", 0},
        {false, 1, "SwitchLeverState(GetObject(12), 0)", 1},
    };
    for (const SCase& c : cases) {
        SetLever(c.cyclic, c.before);
        Do(c.command);
        EXPECT_EQ(lever->GetState(), c.after) << c.command << (c.cyclic ? " cyclic" : "");
    }
    // The switching time: 10 ticks without a levers-table record, else as given.
    SetLever(false, 0);
    Do("SwitchLeverState(GetObject(40), 2)");
    // Entry 3 holds one over the number of ticks: 1 / 10 = 0.1 by default and 1 / 4 = 0.25 below.
    EXPECT_FLOAT_EQ(lever->GetAnimation()[3], 0.1f);
    Do("SwitchLeverStateEx(GetObject(40), 0, 4)");
    EXPECT_FLOAT_EQ(lever->GetAnimation()[3], 0.25f);
}

TEST_F(ScriptWorldCommandTest, GroupsChangeThroughTheirVariable) {
    Do("AddObject(g, GetObject(12)) AddObject(g, GetObject(11)) AddObject(g, GetObject(12)) "
       "AddObject(g, GetObject(99))");
    EXPECT_EQ(GlobalGroup("g").GetCount(), 2u) << "no duplicates, no missing objects";
    Do("RemoveObject(g, GetObject(12)) RemoveObject(g, GetObject(40))");
    ASSERT_EQ(GlobalGroup("g").GetCount(), 1u);
    EXPECT_EQ(GlobalGroup("g").GetAt(0), Unit(11));
}

TEST_F(ScriptWorldCommandTest, WindClockAndWater) {
    Do("SetWind(0, 1, 0, 3)");
    EXPECT_EQ(world.GetWindForce(), 1.0f) << "the force is clamped";
    EXPECT_EQ(world.GetWindDirection().y, 1.0f);

    Do("FixWorldTime(22)");
    for (int i = 0; i < 200; ++i) world.StepWorld(false);
    EXPECT_NEAR(world.GetHour(), 22.0, 1e-4) << "the clock stands";
    // Both commands set the hour to 22, so after equal numbers of steps the difference is whether
    // the clock moved.
    Do("RunWorldTime(22)");
    for (int i = 0; i < 200; ++i) world.StepWorld(false);
    EXPECT_GT(world.GetHour(), 22.0) << "the clock runs from 22";
    Do("FixWorldTime(6.5)");
    EXPECT_NEAR(world.GetHour(), 6.5, 1e-4);

    // Ticks 0 arrive in one step; four ticks take a quarter each step.
    Do("SetWaterLevel(3, 5, 0) SetWaterLevel(4.4, 8, 4)");
    world.StepWorld(false);
    ASSERT_NE(world.GetValueFader().Find(3), nullptr);
    EXPECT_FLOAT_EQ(world.GetValueFader().Find(3)->value, 5.0f);
    ASSERT_NE(world.GetValueFader().Find(4), nullptr);
    // The id 4.4 was cut to 4, and after one of four steps the level is 8 / 4 = 2, counted from 0.
    EXPECT_FLOAT_EQ(world.GetValueFader().Find(4)->value, 2.0f);
}

TEST_F(ScriptWorldCommandTest, BackgroundColourPacksClampedComponents) {
    // Red, green and blue are limited to 0..255 and packed below a full alpha byte, red highest.
    // 300 becomes FF, -5 becomes 00, and 12.7 is rounded to 13, which is 0D.
    struct SCase {
        const char* arguments;
        uint32_t colour;
    } const cases[] = {
        {"255, 128, 0", 0xFFFF8000u},
        {"300, -5, 0", 0xFFFF0000u},
        {"0, 12.7, 1000000", 0xFF000DFFu},
        {"0, 0, 0", 0xFF000000u},
    };
    CVisualizator* renderer = GetVisualizator();
    const uint32_t saved = renderer->GetBackgroundColour();
    for (const SCase& c : cases) {
        Do(std::string("SetBackGroundColor(") + c.arguments + ")");
        EXPECT_EQ(renderer->GetBackgroundColour(), c.colour) << c.arguments;
    }
    renderer->SetBackgroundColour(saved);
}

TEST_F(ScriptWorldCommandTest, FixItemsRestoresEveryItemsCondition) {
    CItem* worn = world.CreateItemByName("sword.iron");
    ASSERT_NE(worn, nullptr);
    CObjectRef hold(worn);
    worn->maxDurability = 30;
    worn->durability = 2;
    Do("FixItems()");
    EXPECT_EQ(worn->durability, 30.0f);
}

TEST_F(ScriptWorldCommandTest, PlayersMoneyItemsControlAndGodMode) {
    // 2.9 is cut to 2. Player 5 does not exist; had that call fallen through to player 0, the
    // value would be 1.
    Do("GodMode(0, 2.9) GodMode(5, 1)");
    EXPECT_EQ(player->GetInvulnerability(), 2);

    player->SetMoney(100);
    Do("GiveMoney(0, 10.7) GiveMoney(3, 50)");
    EXPECT_EQ(player->GetMoney(), 110);

    Do("GiveItem(0, \"gold ring\") GiveQuestItem(0, \"gold ring\") GiveItem(0, \"no such thing\")");
    ASSERT_EQ(player->GetItems().GetCount(), 2u);
    const int32_t key = player->GetItems().begin()->Get()->GetKey();
    Do("EraseQuestItem(0, " + std::to_string(key) + ")");
    EXPECT_EQ(player->GetItems().GetCount(), 1u);

    Do("AddUnitUnderControl(0, GetObject(12)) AddUnitUnderControl(4, GetObject(11))");
    EXPECT_EQ(Unit(12)->GetOwnerPlayer(), player);
    EXPECT_EQ(Unit(11)->GetOwnerPlayer(), nullptr) << "no player 4";
    EXPECT_TRUE(player->HasUnit(12));
    // The player named is not looked at: the unit leaves whichever player had it.
    Do("RemoveUnitFromControl(7, GetObject(12))");
    EXPECT_EQ(Unit(12)->GetOwnerPlayer(), nullptr);
    EXPECT_FALSE(player->HasUnit(12));
}

TEST_F(ScriptWorldCommandTest, MessagesToClients) {
    TakeOutgoing();
    Do("PlayMusic(0, \"war\") PlayMusic(2, \"peace\")");
    EXPECT_EQ(TakeOutgoing(), (std::vector<uint8_t>{13, 'w', 'a', 'r', 0}));
    Do("SendEvent(5, 258) SendStringEvent(1, \"open\")");
    // 258 is 0x102, written low byte first as 2, 1, 0, 0. The first arguments, 5 and 1, neither
    // keep the messages from player 0 nor appear in them.
    EXPECT_EQ(TakeOutgoing(), (std::vector<uint8_t>{18, 0, 2, 1, 0, 0, 19, 'o', 'p', 'e', 'n', 0}));

    half->SetState(CPlayerServer::kInWorld);
    Do("LeaveToZone(0, \"harbour\", 3.8)");
    EXPECT_EQ(player->GetParty().zoneName, "harbour");
    EXPECT_EQ(player->GetParty().entrance, 3u);
    EXPECT_EQ(half->GetState(), CPlayerServer::kDisconnecting);
}

TEST_F(ScriptWorldCommandTest, VariablesPerPlayerAndThroughTheHostLink) {
    TakeOutgoing();
    const size_t count = player->GetVariables().GetCount();
    Do("GSSetVar(0, \"v\", 3) GSSetVar(6, \"w\", 1)");
    EXPECT_EQ(player->GetVariables().Get("v"), 3.0f);
    EXPECT_EQ(player->GetVariables().GetCount(), count + 1) << "no player 6";
    std::vector<uint8_t> sent = TakeOutgoing();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], 129);

    Do("GSSetVarMax(0, \"v\", 2)");
    EXPECT_EQ(player->GetVariables().Get("v"), 3.0f) << "only raises";
    EXPECT_TRUE(TakeOutgoing().empty());
    Do("GSSetVarMax(0, \"v\", 5)");
    EXPECT_EQ(player->GetVariables().Get("v"), 5.0f);
    TakeOutgoing();
    Do("GSDelVar(0, \"v\")");
    EXPECT_EQ(player->GetVariables().GetCount(), count);
    sent = TakeOutgoing();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0], 130);

    // A networked game keeps game-wide variables in the host link; the player is ignored.
    CGameServerLink* host = StartNetworkGame();
    // Player 9 does not exist, yet the host link takes the value: 4 is stored, and the maximum
    // with 1 keeps 4.
    Do("GSSetVar(9, \"g\", 4) GSSetVarMax(9, \"g\", 1)");
    EXPECT_EQ(host->GetVariable("g"), 4.0f);
    EXPECT_EQ(player->GetVariables().GetCount(), count);
    Do("GSSetVarMax(0, \"g\", 6)");
    EXPECT_EQ(host->GetVariable("g"), 6.0f);
    Do("GSDelVar(0, \"g\")");
    EXPECT_EQ(host->GetVariable("g"), 0.0f);
    EXPECT_TRUE(TakeOutgoing().empty()) << "nothing goes to the player";
}

TEST_F(ScriptWorldCommandTest, HeroPathsFindTheirParty) {
    CCampaignState& campaign = GetCampaignState();
    // With this name active, the prefix "Main" means the player's own party and not a roster
    // record.
    campaign.activePlayerName = "Main";
    Do("CreateParty(0, \"Camp\") CreateParty(8, \"Ghost\")");
    ASSERT_NE(Roster("Camp"), nullptr);
    EXPECT_EQ(Roster("Ghost"), nullptr) << "no player 8";
    CParty* nameless = Roster("");
    ASSERT_NE(nameless, nullptr);
    // The nameless record may already hold heroes, so the later count is measured from here: Dan
    // and Eve add 2.
    const size_t namelessHeroes = nameless->GetHeroCount();

    // A prefix picks a roster record or the active player; no prefix, or one that matches nothing,
    // falls to the nameless record.
    struct SCase {
        const char* path;
        CParty* party;
    } const cases[] = {
        {"Camp::Bob", Roster("Camp")},
        {"Main::Cid", &player->GetParty()},
        {"Dan", nameless},
        {"Nobody::Eve", nameless},
    };
    for (const SCase& c : cases) {
        const std::string path = c.path;
        // Takes the part after "::". In "Camp::Bob" the first colon is at 4, so the name starts at
        // 6; "Dan" has none and is used whole.
        const std::string hero = path.substr(path.find(':') == std::string::npos ? 0 : path.find(':') + 2);
        Do("AddUnitToParty(0, \"" + path + "\", \"\")");
        CHeroRecord* record = c.party->FindHero(NameToObjectId(hero));
        ASSERT_NE(record, nullptr) << path;
        EXPECT_EQ(record->heroName, hero);
    }
    EXPECT_EQ(nameless->GetHeroCount(), namelessHeroes + 2);

    Do("RemoveUnitFromParty(0, \"Camp::Bob\") RemoveUnitFromParty(3, \"Main::Cid\")");
    EXPECT_EQ(Roster("Camp")->GetHeroCount(), 0u);
    EXPECT_NE(player->GetParty().FindHero(NameToObjectId("Cid")), nullptr) << "no player 3";

    Do("SetCurrentParty(0, \"Camp\")");
    EXPECT_EQ(campaign.selectedPlayerName, "Camp");
    Do("RemoveParty(0, \"Camp\")");
    EXPECT_EQ(Roster("Camp"), nullptr);
}

TEST_F(ScriptWorldCommandTest, StatsAndItemsCopyBetweenHeroRecords) {
    GetCampaignState().activePlayerName = "Main";
    Do("CreateParty(0, \"Camp\") AddUnitToParty(0, \"Camp::Bob\", \"\") AddUnitToParty(0, \"Main::Cid\", "
       "\"\")");
    CParty& own = player->GetParty();
    CHeroRecord* ann = own.FindHero(11);
    ASSERT_NE(ann, nullptr);
    // Set-up gave Ann key 11, but heroes named by a path are keyed by the id of their name, so she
    // is keyed again before "Main::Ann" is used.
    ann->key = NameToObjectId("Ann");
    ann->unitName = "ann's body";
    ann->stats.experience = 1234;
    CItem* sword = world.CreateItemByName("sword.iron");
    ASSERT_NE(sword, nullptr);
    CObjectRef hold(sword);
    ann->AddWeapon(sword);

    Do("CopyStats(0, \"Main::Ann\", \"Main::Cid\") CopyStats(0, \"Main::Ann\", \"Main::Nobody\")");
    CHeroRecord* cid = own.FindHero(NameToObjectId("Cid"));
    ASSERT_NE(cid, nullptr);
    EXPECT_EQ(cid->stats.experience, 1234.0f);
    // The body's name travels with the stats; the hero's own name stays.
    EXPECT_EQ(cid->unitName, "ann's body");
    EXPECT_EQ(cid->heroName, "Cid");

    Do("CopyItems(0, \"Main::Ann\", \"Camp::Bob\")");
    CParty* camp = Roster("Camp");
    CHeroRecord* bob = camp->FindHero(NameToObjectId("Bob"));
    ASSERT_NE(bob, nullptr);
    ASSERT_EQ(bob->Weapons().size(), 1u);
    // Copies are new items, so a later change to Bob's sword cannot reach Ann's.
    EXPECT_NE(bob->Weapons()[0].Get(), ann->Weapons()[0].Get());
    EXPECT_EQ(bob->Weapons()[0]->GetManager(), camp->GetItemManager()) << "made by the destination party";
    // Source and destination are one record here: clearing the destination first would lose the
    // sword, and appending would double it.
    Do("CopyItems(0, \"Main::Ann\", \"Main::Ann\")");
    EXPECT_EQ(ann->Weapons().size(), 1u);
}

TEST_F(ScriptWorldCommandTest, LootCopiesAndAddsBetweenRosterRecords) {
    Do("CreateParty(0, \"Camp\") CreateParty(0, \"Cart\")");
    CParty* camp = Roster("Camp");
    CParty* cart = Roster("Cart");
    for (const char* name : {"sword.iron", "gold ring"}) {
        CObjectRef item(world.CreateItemByName(name));
        ASSERT_NE(item.Get(), nullptr) << name;
        camp->AddItem(static_cast<CItem*>(item.Get()), true, true);
    }
    camp->money = 50;
    CObjectRef old(world.CreateItemByName("bow.oak"));
    cart->AddItem(static_cast<CItem*>(old.Get()), true, true);
    cart->money = 7;

    // Emptying the destination before reading the source would wipe the stock here.
    Do("CopyLoot(0, \"Camp\", \"Camp\")");
    EXPECT_EQ(camp->GetItemCount(), 2u) << "a record copied onto itself keeps its stock";
    EXPECT_EQ(camp->money, 50u);

    Do("CopyLoot(0, \"Camp\", \"Cart\")");
    EXPECT_EQ(cart->GetItemCount(), 2u) << "the old stock went";
    EXPECT_EQ(cart->money, 50u);
    Do("AddLoot(0, \"Camp\", \"Cart\")");
    ASSERT_EQ(cart->GetItemCount(), 2u) << "equal items merge";
    // Two kinds with 1 + 1 of each make 4, and the money is 50 + 50; the source keeps its own.
    EXPECT_EQ(cart->GetItem(0)->count + cart->GetItem(1)->count, 4);
    EXPECT_EQ(cart->money, 100u);
    EXPECT_EQ(camp->GetItemCount(), 2u);
    Do("AddLoot(4, \"Camp\", \"Cart\") CopyLoot(0, \"Camp\", \"Missing\")");
    EXPECT_EQ(cart->money, 100u) << "no player 4";
}

TEST_F(ScriptWorldCommandTest, QuestCompleteLocallyAndInANetworkGame) {
    CQuestRecord quest;
    quest.name = "rescue";
    quest.exp = 30;
    GetQuestDatabase().AddQuest(quest);
    // Puts unit 11 in the player's party; the reward is then read from Ann's record, which has the
    // same key.
    Unit(11)->SetParty(player);
    CHeroRecord* ann = player->GetParty().FindHero(11);
    CCampaignState& campaign = GetCampaignState();
    const auto restocked = [&] {
        // An empty trader list counts as not restocked, or the check would pass without looking at
        // a trader.
        bool all = !campaign.GetTraders().empty();
        for (const auto& trader : campaign.GetTraders()) all = all && trader->restock != 0;
        return all;
    };
    for (const auto& trader : campaign.GetTraders()) trader->restock = 0;

    Do("QuestComplete(0, \"unknown\") QuestComplete(5, \"rescue\")");
    EXPECT_EQ(ann->stats.experience, 0.0f);
    EXPECT_FALSE(restocked());
    Do("QuestComplete(0, \"rescue\")");
    EXPECT_GT(ann->stats.experience, 0.0f);
    EXPECT_TRUE(restocked());

    // A network game asks the host link by name; only an accepted quest pays.
    for (const auto& trader : campaign.GetTraders()) trader->restock = 0;
    const float before = ann->stats.experience;
    CGameServerLink* host = StartNetworkGame();
    // The host is busy with another quest, so it refuses "rescue"; once "rescue" is its current
    // quest, it accepts and clears it.
    host->SetCurrentQuest("other");
    Do("QuestComplete(0, \"rescue\") QuestComplete(0, \"unknown\")");
    ASSERT_NE(host->GetCurrentQuest(), nullptr) << "a refused completion keeps the host's quest";
    EXPECT_EQ(host->GetCurrentQuest()->quest, "other");
    EXPECT_EQ(ann->stats.experience, before);
    EXPECT_FALSE(restocked());
    host->SetCurrentQuest("rescue");
    TakeOutgoing();
    Do("QuestComplete(0, \"rescue\")");
    EXPECT_EQ(host->GetCurrentQuest(), nullptr) << "the host accepted the completion";
    EXPECT_FALSE(restocked()) << "the traders belong to the campaign at home";
}

TEST_F(ScriptWorldCommandTest, DiplomacyBetweenSidesInsideTheTableOnly) {
    CRelationTable& relations = world.GetRelations();
    relations.Reset();
    struct SCase {
        const char* arguments;
        int a, b, relation;
    } const cases[] = {
        {"3, 4, 0.5", 3, 4, CRelationTable::kAlly},
        {"3, 5, -0.1", 3, 5, CRelationTable::kEnemy},
        {"3, 4, 0", 3, 4, CRelationTable::kNeutral},
        {"31.9, 0, -1", 31, 0, CRelationTable::kEnemy},
    };
    // The sign decides: above zero ally, below zero enemy, zero neutral. So 0.5 is not cut to 0
    // first, while side 31.9 becomes 31. The order matters, since the third case has to undo the
    // first.
    for (const SCase& c : cases) {
        Do(std::string("SetDiplomacy(") + c.arguments + ")");
        EXPECT_EQ(relations.GetRelation(c.a, c.b), c.relation) << c.arguments;
    }
    // Sides outside 0..31 change nothing: not a wrapped side, not another row.
    for (const char* arguments : {"3, 36, -1", "3, -29, -1", "32, 1, -1", "-1, 1, -1"})
        Do(std::string("SetDiplomacy(") + arguments + ")");
    // Wrapped to 0..31, side 36 would be 4 and -29 would be 3, so this relation and the next would
    // have turned hostile.
    EXPECT_EQ(relations.GetRelation(3, 4), CRelationTable::kNeutral);
    EXPECT_EQ(relations.GetRelation(3, 3), CRelationTable::kAlly);
    // Side 32 wrapped would be row 0. The mask is also empty because relations go one way: 31 is
    // hostile to 0, but 0 is not to 31.
    EXPECT_EQ(relations.GetHostileMask(0), 0u);
    EXPECT_EQ(relations.GetHostileMask(3), 1u << 5);
}

TEST_F(ScriptWorldCommandTest, MoviesAreBareNamesInTheMoviesFolder) {
    std::vector<std::string> opened;
    // The opener notes each path and returns no decoder, so nothing is played. It refers to the
    // local vector, so the previous opener must be back before the test returns.
    const platform::MovieOpener previous = platform::SetMovieOpener([&](std::string_view path) {
        opened.emplace_back(path);
        return std::unique_ptr<platform::IMovieDecoder>();
    });
    const std::string cd = GetPathSet().cdRomPath;
    GetPathSet().cdRomPath = "cd\\";
    const int32_t video = GetSettings().video;
    GetSettings().video = 1;
    // Just the bare file name gets through; a folder separator, a colon, an empty name or ".."
    // stops the call before the opener.
    Do("PlayMovie(\"intro.bik\") PlayMovie(\"..\\\\save.bik\") PlayMovie(\"a/b.bik\") "
       "PlayMovie(\"C:x.bik\") PlayMovie(\"http:x\") PlayMovie(\"\") PlayMovie(\"..\")");
    EXPECT_EQ(opened, (std::vector<std::string>{"cd\\Movies\\intro.bik"}));
    GetSettings().video = video;
    GetPathSet().cdRomPath = cd;
    platform::SetMovieOpener(previous);
}

TEST_F(ScriptWorldCommandTest, AddMobLoadsAFileOnceAndSkipsOneThatCannotLoad) {
    std::filesystem::create_directories(m_dir / "maps");
    CMobFileWriter more;
    more.withAmbient = false;
    CMobObjectRecord barrel(CMobRecord::kObject);
    barrel.creationKey = CMapObjectManager::kStuff;
    barrel.key = 70;
    barrel.position = {5, 5, 0};
    barrel.dynamic = 1;
    more.Add(barrel);
    more.WriteTo(m_dir / "maps" / "more.mob");
    WriteFileBytes(m_dir / "maps" / "broken.mob", std::string("not a map-object file"));
    world.SetCreateFlags(true, true);

    // The first two files fail, which must neither stop the third command nor leave entries in the
    // list of loaded files.
    Do("AddMob(\"missing.mob\") AddMob(\"broken.mob\") AddMob(\"more.mob\")");
    EXPECT_NE(world.FindObject(70), nullptr);
    EXPECT_EQ(world.GetLoadedObjectFiles(), (std::vector<std::string>{"more.mob"}));
    // With the barrel gone, a second load would bring key 70 back, so its absence shows that the
    // file was skipped.
    world.DestroyMapObject(70);
    Do("AddMob(\"more.mob\")");
    EXPECT_EQ(world.FindObject(70), nullptr) << "a file loads once";
}

} // namespace
