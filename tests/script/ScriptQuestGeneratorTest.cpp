/*
 * Checks the quest generator from its script commands to a finished quest. QStart names a quest
 * and empties the objective list, the QObj commands add to the list, and QFinish turns it into
 * script text and compiles that into the zone engine. The text is a chain of scripts Su0, Su1 and
 * so on, in which each waits for one objective, ends itself and starts the next, and the last
 * completes the quest. The list is shared and outlives a single command text, so tests begin with
 * QStart. Generated scripts start one Run after the text that made them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Player.h"
#include "objects/MapObjectKinds.h"
#include "objects/MobFile.h"
#include "script/Script.h"
#include "script/ScriptQuestGenerator.h"
#include "support/CombatWorld.h"

namespace {

// Without objectives only the completing script is left, and it has an empty condition. The quest
// name is written twice into the variable, so quest "Q" becomes "q.Q.Q", and the value 2 marks it
// as complete.
const char kNoObjectives[] = "DeclareScript Su0()\n"
                             "Script Su0(if()then(KillScript()\n"
                             "QuestComplete(0,\"Q\")\n"
                             "GSSetVar(0,\"q.Q.Q\", 2)\n"
                             ")\n"
                             ")\n"
                             "WorldScript( Su0() )\n";

// One objective gives two scripts: Su0 waits for it, Su1 completes the quest. Objective numbers in
// variables start at 1 while script numbers start at 0, so Su0 sets "q.Camp.Camp.1".
const char kOneObjective[] = "DeclareScript Su0()\n"
                             "DeclareScript Su1()\n"
                             "Script Su0(if(\n"
                             "Not( any( i, band, IsAlive(i) ) )\n"
                             ")then(\n"
                             "KillScript()\n"
                             "Su1()\n"
                             "GSSetVar(0,\"q.Camp.Camp.1\",2)\n"
                             ")\n"
                             ")\n"
                             "Script Su1(if()then(KillScript()\n"
                             "QuestComplete(0,\"Camp\")\n"
                             "GSSetVar(0,\"q.Camp.Camp\", 2)\n"
                             ")\n"
                             ")\n"
                             "WorldScript( Su0() )\n";

// When an objective is met its variable becomes 2 and that of the next one becomes 1. Su2 watches
// the last objective, so it sets only its own variable before starting Su3. Numbers are written
// with six decimals, which turns area 3 into 3.000000.
const char kThreeObjectives[] = "DeclareScript Su0()\n"
                                "DeclareScript Su1()\n"
                                "DeclareScript Su2()\n"
                                "DeclareScript Su3()\n"
                                "Script Su0(if(\n"
                                "any( i, Heroes, IsInArea( 3.000000, GetX(i), GetY(i) ) )\n"
                                ")then(\n"
                                "KillScript()\n"
                                "Su1()\n"
                                "GSSetVar(0,\"q.Q.Q.1\",2)\n"
                                "GSSetVar(0,\"q.Q.Q.2\",1)\n"
                                ")\n"
                                ")\n"
                                "Script Su1(if(\n"
                                "Not( IsAlive( boss ) )\n"
                                ")then(\n"
                                "KillScript()\n"
                                "Su2()\n"
                                "GSSetVar(0,\"q.Q.Q.2\",2)\n"
                                "GSSetVar(0,\"q.Q.Q.3\",1)\n"
                                ")\n"
                                ")\n"
                                "Script Su2(if(\n"
                                "IsEqual( GetLeverState(gate), 2.000000 )\n"
                                ")then(\n"
                                "KillScript()\n"
                                "Su3()\n"
                                "GSSetVar(0,\"q.Q.Q.3\",2)\n"
                                ")\n"
                                ")\n"
                                "Script Su3(if()then(KillScript()\n"
                                "QuestComplete(0,\"Q\")\n"
                                "GSSetVar(0,\"q.Q.Q\", 2)\n"
                                ")\n"
                                ")\n"
                                "WorldScript( Su0() )\n";

// Heroes and i are names the generator writes into conditions by itself, so a zone has to declare
// them. The other names are passed to the commands by the tests.
const char kGlobals[] =
    "GlobalVars(Heroes:group, i:object, boss:object, gate:object, chest:object, band:group)";

// The zone engine of the combat world: a hero (10) and a boss (11), a lever (40) of
// three states, and the globals the generated chains use.
class QuestGeneratorTest : public CCombatWorldTest {
protected:
    void SetUp() override {
        CCombatWorldTest::SetUp();
        hero = AddUnit(10, 10, 10, 1);
        boss = AddUnit(11, 40, 40, 2);
        lever = static_cast<CLeverObject*>(
            world.GetMapObjectManager()->NewInstant(CMapObjectManager::kLever, 40));
        CLeverSetup setup;
        setup.stateCount = 3;
        lever->Setup(setup);
        world.RegisterObject(lever);
    }

    CScript& Engine() { return world.GetZoneScript(); }
    void Compile(const std::string& text) {
        // A failed ASSERT leaves only this method; the calling test goes on.
        ASSERT_EQ(Engine().CompileText(text, 1), 1)
            << Engine().GetLastError().Text << " at line " << Engine().GetLastError().Line;
    }
    // The globals declared (as the engine's first text, so under their bare names) and
    // bound to the hero, the boss and the lever.
    void DeclareGlobals() {
        // Later texts get a prefix on their names, so the lookups by bare name below work only if
        // nothing was compiled before.
        ASSERT_EQ(Engine().CompileCount, 0);
        Compile(kGlobals);
        Engine().FindGroup("Heroes")->Add(hero);
        Global("boss").Assign(boss);
        Global("gate").Assign(lever);
    }
    // Callers pass only names that kGlobals declares as objects, since the index found is used
    // directly.
    CObjectRef& Global(const char* name) {
        const int32_t index = Engine().Globals.FindOfKind(ScriptKind::kObject, name);
        return Engine().Globals.ObjectValues[static_cast<size_t>(index)];
    }
    // The names of the running script instances without their compile prefix.
    std::vector<std::string> Live() {
        std::vector<std::string> names;
        for (const CScriptDefinition& instance : Engine().Instances) {
            const std::string& name = instance.Name;
            // The prefix ends in an exclamation mark, so the bare name is what follows the last
            // one.
            const size_t mark = name.rfind('!');
            names.push_back(mark == std::string::npos ? name : name.substr(mark + 1));
        }
        return names;
    }
    // The objective list after running the commands, as its generated text.
    std::string Generated(const std::string& commands) {
        // Unless the commands include QFinish, this only fills the shared list and prints it, and
        // no chain is started. Commands that do not begin with QStart work on the list an earlier
        // call left.
        EXPECT_EQ(Engine().CompileText("WorldScript(" + commands + ")", 1), 1)
            << Engine().GetLastError().Text;
        Engine().Run();
        return GetQuestObjectives().GenerateText();
    }

    CUnit* hero = nullptr;
    CUnit* boss = nullptr;
    CLeverObject* lever = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(QuestGeneratorTest, GeneratedTextsMatchTheirFormatsByteForByte) {
    // No globals are declared in this test. The commands take names as strings and copy them into
    // the text, so an unknown name would matter only when that text is compiled.
    EXPECT_EQ(Generated("QStart(\"Q\")"), kNoObjectives);
    EXPECT_EQ(Generated("QStart(\"Camp\") QObjKillGroup(\"band\")"), kOneObjective);
    EXPECT_EQ(Generated("QStart(\"Q\") QObjArea(3) QObjKillUnit(\"boss\") QObjUse(\"gate\", 2)"),
              kThreeObjectives);
}

TEST_F(QuestGeneratorTest, EveryObjectiveWritesItsConditionAndTheChainCompiles) {
    struct SCase {
        const char* command;
        const char* condition;
    };
    const SCase cases[] = {
        {"QObjArea(3)", "any( i, Heroes, IsInArea( 3.000000, GetX(i), GetY(i) ) )"},
        {"QObjSeeObject(\"chest\")", "any( i, Heroes, IsLess( DistanceUnitUnit( i, chest ), 7 ) )"},
        {"QObjSeeUnit(\"boss\")", "IsUnitVisible( boss )"},
        {"QObjKillUnit(\"boss\")", "Not( IsAlive( boss ) )"},
        {"QObjKillGroup(\"band\")", "Not( any( i, band, IsAlive(i) ) )"},
        {"QObjUse(\"gate\", 1.5)", "IsEqual( GetLeverState(gate), 1.500000 )"},
        {"QObjGetItem(12)", "HaveItem( 0, 12.000000 )"},
    };
    Compile(kGlobals);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string text = Generated(std::string("QStart(\"Q\") ") + c.command);
        const std::string head = "Script Su0(if(\n";
        const size_t start = text.find(head);
        ASSERT_NE(start, std::string::npos);
        // Takes what lies between the head of Su0 and the first "then" on a line of its own, which
        // is exactly the condition of the single objective.
        EXPECT_EQ(text.substr(start + head.size(), text.find("\n)then(", start) - start - head.size()),
                  c.condition);
        EXPECT_EQ(Engine().CompileText(text, 0), 1) << Engine().GetLastError().Text;
    }
}

TEST_F(QuestGeneratorTest, QStartEmptiesTheListAndQFinishOnlyTheName) {
    DeclareGlobals();
    // The second QStart throws away both areas of quest A, so one objective remains, with
    // QObjGetItem's id 221 and the value 2.
    Generated("QStart(\"A\") QObjArea(1) QObjArea(5) QStart(\"B\") QObjGetItem(2)");
    const CQuestObjectives& objectives = GetQuestObjectives();
    EXPECT_EQ(objectives.QuestName, "B");
    ASSERT_EQ(objectives.Objectives.size(), 1u);
    EXPECT_EQ(objectives.Objectives[0].CommandId, 221);
    EXPECT_EQ(objectives.Objectives[0].Value, 2.0f);

    // Only the name is cleared. The objectives stay until the next QStart, which is what lets a
    // second QFinish build the chain again.
    Generated("QFinish()");
    EXPECT_EQ(objectives.QuestName, "");
    EXPECT_EQ(objectives.Objectives.size(), 1u);
}

TEST_F(QuestGeneratorTest, ChainWatchesEachObjectiveInTurnUntilTheQuestCompletes) {
    DeclareGlobals();
    // Player 0 keeps the objective variables the chain sets.
    CPlayer* player = world.GetPlayerManager()->CreatePlayer();
    const CVariableTable& vars = player->GetVariables();
    // Reads the variables of the three objectives and then that of the quest: 0 is untouched, 1 is
    // opened by the objective before it, 2 is done. The first objective has none before it and
    // goes straight from 0 to 2.
    const auto marks = [&] {
        return std::vector<float>{vars.Get("q.Q.Q.1"), vars.Get("q.Q.Q.2"), vars.Get("q.Q.Q.3"),
                                  vars.Get("q.Q.Q")};
    };
    Compile("WorldScript(AddRectToArea(3, 20, 20, 30, 30) QStart(\"Q\") QObjArea(3) QObjKillUnit(\"boss\") "
            "QObjUse(\"gate\", 2) QFinish())");
    ASSERT_EQ(Engine().GetLastError().Code, 0);
    // The first Run executes the zone script, whose QFinish compiles the chain; the second
    // executes the generated WorldScript, which starts Su0. The hero is still at (10, 10), outside
    // the area from 20 to 30, so Su0 stays.
    Engine().Run();
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su0"});

    EXPECT_EQ(marks(), (std::vector<float>{0, 0, 0, 0}));

    hero->SetPosition({25, 25, 0});
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su1"});
    EXPECT_EQ(marks(), (std::vector<float>{2, 1, 0, 0}));
    // The boss is still alive, so another Run changes nothing.
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su1"});

    Compile("WorldScript(KillUnit(boss))");
    Engine().Run();
    EXPECT_TRUE(boss->IsDead());
    EXPECT_EQ(Live(), Names{"Su2"});

    // State 1 is not the 2 the objective asks for, so Su2 goes on waiting.
    lever->SetState(1, 0);
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su2"});
    lever->SetState(2, 0);
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su3"});
    EXPECT_EQ(marks(), (std::vector<float>{2, 2, 2, 0}));
    // The final script has no condition: it completes at its first evaluation.
    Engine().Run();
    EXPECT_TRUE(Live().empty());
    EXPECT_EQ(marks(), (std::vector<float>{2, 2, 2, 2}));
    player->Release();
}

TEST_F(QuestGeneratorTest, WithoutHeroesAndTheLoopVariableNoChainStarts) {
    // The area condition names Heroes and i, which are not declared here. The generated text
    // therefore fails to compile, the engine keeps the error, and later runs find nothing to
    // start.
    Compile("WorldScript(QStart(\"Q\") QObjArea(3) QFinish())");
    Engine().Run();
    EXPECT_NE(Engine().GetLastError().Code, 0);
    for (int i = 0; i < 3; ++i) Engine().Run();
    EXPECT_TRUE(Live().empty());
}

TEST_F(QuestGeneratorTest, QFinishTwiceRunsTheSameChainAgainWithAnEmptyName) {
    DeclareGlobals();
    Compile("WorldScript(QStart(\"Q\") QObjKillUnit(\"boss\") QFinish() QFinish())");
    Engine().Run();
    ASSERT_EQ(Engine().GetLastError().Code, 0) << Engine().GetLastError().Text;
    Engine().Run();
    // Both chains use the same script names. They can live side by side because each compiled text
    // has its own prefix, which Live strips.
    EXPECT_EQ(Live(), (Names{"Su0", "Su0"}));
    std::string expected = GetQuestObjectives().GenerateText();
    // With the name empty, "q.", two empty names and their dots join up to "q...1".
    EXPECT_NE(expected.find("GSSetVar(0,\"q...1\",2)"), std::string::npos);
    EXPECT_NE(expected.find("QuestComplete(0,\"\")"), std::string::npos);

    // Both copies wait for the same boss, so one kill ends them both.
    Compile("WorldScript(KillUnit(boss))");
    Engine().Run();
    EXPECT_TRUE(Live().empty());
}

// A quest whose objectives do not compile (an objective names no global) is told on
// standard error with its name and why, and leaves no scripts, lists or name prefix
// behind: the next quest's chain, declaring the same script names, compiles and runs.
TEST_F(QuestGeneratorTest, AQuestThatDoesNotCompileIsToldAndTheNextOneRuns) {
    DeclareGlobals();
    CPlayer* player = world.GetPlayerManager()->CreatePlayer();
    Compile("WorldScript(QStart(\"Bad\") QObjKillUnit(\"nobody\") QFinish() "
            "QStart(\"Good\") QObjKillUnit(\"boss\") QFinish())");
    // The counts are taken before Run because the quests are compiled while the zone script runs,
    // not when it is itself compiled.
    const size_t scripts = Engine().Scripts.size();
    const size_t lists = Engine().ScriptLists.size();
    const int32_t compiled = Engine().CompileCount;
    testing::internal::CaptureStderr();
    Engine().Run();
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("The quest \"Bad\" of the zone"), std::string::npos) << told;
    // The name "nobody" is no declared global, so IsAlive( nobody ) has no object as its
    // parameter.
    EXPECT_NE(told.find("Parameter of type object expected"), std::string::npos) << told;
    EXPECT_EQ(told.find("Good"), std::string::npos) << told;
    // Only the good chain was added: its two scripts and their four lists.
    EXPECT_EQ(Engine().Scripts.size(), scripts + 2);
    EXPECT_EQ(Engine().ScriptLists.size(), lists + 4);
    // A text that fails to compile does not raise the count, so two QFinish commands add just one.
    EXPECT_EQ(Engine().CompileCount, compiled + 1);
    Engine().Run();
    EXPECT_EQ(Live(), Names{"Su0"});

    Compile("WorldScript(KillUnit(boss))");
    // The two runs give Su0 and then Su1 their turn; it is Su1 that sets the quest's variable to
    // 2.
    Engine().Run();
    Engine().Run();
    EXPECT_TRUE(Live().empty());
    EXPECT_EQ(player->GetVariables().Get("q.Good.Good"), 2.0f);
    player->Release();
}

// A zone script orders the hero to walk into the area of a generated quest; the
// world's ticks move the hero, and the chain completes once the hero is there.
TEST_F(QuestGeneratorTest, ZoneScriptWalksAUnitIntoAQuestAreaOverServerTicks) {
    SetRate(hero, 0.5f);
    DeclareGlobals();
    // The goal (20, 10.5) lies inside the area, which spans 18 to 22 by 8 to 12, while the hero
    // sets out from (10, 10).
    Compile("WorldScript(AddRectToArea(3, 18, 8, 22, 12) QStart(\"Walk\") QObjArea(3) QFinish() "
            "MoveToPoint(GetObject(10), 20, 10.5))");
    // The generated WorldScript is queued behind the one that compiled it.
    world.StepWorld(true);
    world.StepWorld(true);
    ASSERT_EQ(Live(), Names{"Su0"});
    int ticks = 0;
    // The limit ends the loop if the hero never arrives, so that the test fails with the position
    // reached instead of hanging.
    while (!Live().empty() && ticks < 200) {
        world.StepWorld(true);
        ++ticks;
    }
    EXPECT_TRUE(Live().empty()) << "hero at " << hero->GetPosition().x << ", " << hero->GetPosition().y;
    // More than one tick shows that the chain waited for the walk and was not complete from the
    // start.
    EXPECT_GT(ticks, 1);
    EXPECT_GE(hero->GetPosition().x, 18.0f);
}

} // namespace
