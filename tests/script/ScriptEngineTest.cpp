/*
 * Checks how compiled script text is carried out over time: WorldScripts, script instances,
 * waiting command lists, loops and the values they use. Most tests compile a text, step the engine
 * with Run and read the console lines, the globals or the engine's lists. A WorldScript list runs
 * once and can start instances, whose conditions are tested in each run and whose blocks may wait
 * and go on later. The last tests build command nodes by hand to reach the fatal reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptWorldFixture.h"

namespace {

using TextLines = std::vector<std::string>;

using ScriptEngineTest = CScriptWorldTest;

TEST_F(ScriptEngineTest, NothingRunsBeforeASuccessfulCompile) {
    // The text breaks off inside a bracket, so the compile returns 0 and the engine stays
    // inactive. The list queued by hand next is still there after three runs, which shows that Run
    // did not touch it.
    EXPECT_EQ(Engine().CompileText("WorldScript(ConsoleString(\"x\") Sleep(\n", 1), 0);
    Engine().QueueWorldList(Engine().NewWorldList());
    Run(3);
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(Engine().RunningCommands.size(), 1u);
}

TEST_F(ScriptEngineTest, WorldScriptRunsOnceAndGoesTheRunAfter) {
    Compile("WorldScript(ConsoleString(\"once\"))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"once"});
    // The list has printed its line but is still queued: a finished list is only noticed and
    // dropped in the following run.
    EXPECT_EQ(Engine().RunningCommands.size(), 1u);
    Run(3);
    EXPECT_EQ(Lines(), TextLines{"once"});
    EXPECT_TRUE(Engine().RunningCommands.empty());
}

TEST_F(ScriptEngineTest, TrueBlockRunsItsCommandsEveryTick) {
    Compile("GlobalVars(n:float)\n"
            "Script Count()( if(IsEqual(1, 1)) then( n = Add(n, 1) ) if(IsEqual(1, 0)) then( n = 100 ) )\n"
            "WorldScript(Count())");
    // The instance made by the WorldScript is evaluated in that same Run.
    Run();
    EXPECT_EQ(GlobalFloat("n"), 1.0f);
    Run(4);
    EXPECT_EQ(GlobalFloat("n"), 5.0f);
    EXPECT_EQ(Engine().Instances.size(), 1u);
}

TEST_F(ScriptEngineTest, WaitingThenPartResumesWithTheValuesCopiedAtItsStart) {
    // KillScript ends the instance in its first tick; the kept commands still hold x.
    Compile("Script Show(x:float)( if(IsEqual(1, 1)) then( ConsoleFloat(x) KillScript() Sleep(2) "
            "ConsoleFloat(x) ) )\n"
            "WorldScript(Show(7))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"7"});
    EXPECT_TRUE(Engine().Instances.empty());
    // Sleep(2) was reached in the first run. The second run only waits, and the third goes on to
    // the second ConsoleFloat.
    Run();
    EXPECT_EQ(Lines(), TextLines{"7"});
    Run();
    EXPECT_EQ(Lines(), (TextLines{"7", "7"}));
}

TEST_F(ScriptEngineTest, KillScriptInTheFirstBlockSkipsTheSecond) {
    Compile("Script S()( if(IsEqual(1, 1)) then( ConsoleString(\"a\") KillScript() )\n"
            "            if(IsEqual(1, 1)) then( ConsoleString(\"b\") ) )\n"
            "WorldScript(S())");
    Run();
    EXPECT_EQ(Lines(), TextLines{"a"});
    EXPECT_TRUE(Engine().Instances.empty());
}

TEST_F(ScriptEngineTest, KillScriptWithoutAnInstanceIsIgnored) {
    Compile("WorldScript(KillScript() ConsoleString(\"after\"))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"after"});
}

TEST_F(ScriptEngineTest, RemovedUnitReadsNullFromTheNextRun) {
    CUnit* unit = AddUnit(5, 1, 1);
    Compile("GlobalVars(u:object, all:group)\nWorldScript(u = GetObject(5) all = GetPlayerUnits(0))");
    Run();
    ASSERT_EQ(GlobalObject("u").Get(), unit);
    EXPECT_EQ(GlobalGroup("all").GetCount(), 1u);
    // The extra reference keeps the unit alive after the world lets it go. A count of 1 at the end
    // then proves that the global and the group have both given up theirs.
    unit->AddRef();
    world.RemoveObject(5);
    Run();
    EXPECT_FALSE(GlobalObject("u"));
    EXPECT_EQ(GlobalGroup("all").GetCount(), 0u);
    EXPECT_EQ(unit->GetRefCount(), 1);
    unit->Release();
}

TEST_F(ScriptEngineTest, DestroyingAMapObjectMakesTheScriptsForgetItAtOnce) {
    CUnit* unit = AddUnit(5, 1, 1);
    Compile("GlobalVars(u:object)\n"
            "Script Hold(w:object)( if(IsEqual(1, 1)) then( Sleep(50) ) )\n"
            "WorldScript(u = GetObject(5) Hold(u))");
    // The unit is now held in three places: the global u, the parameters of the Hold instance, and
    // the frame copied for its waiting block.
    Run(2);
    ASSERT_TRUE(GlobalObject("u"));
    ASSERT_EQ(Engine().Instances.front().Params.ObjectValues[0].Get(), unit);
    ASSERT_EQ(Engine().RunningCommands.front().Frame.ObjectValues[0].Get(), unit);
    // Unlike RemoveObject, which leaves script references until the next run, this clears all
    // three places with no Run in between.
    world.DestroyMapObject(5);
    EXPECT_FALSE(GlobalObject("u"));
    EXPECT_FALSE(Engine().Instances.front().Params.ObjectValues[0]);
    for (const CRunningCommand& command : Engine().RunningCommands)
        EXPECT_FALSE(command.Frame.ObjectValues[0]);
    EXPECT_EQ(world.FindObject(5), nullptr);
}

TEST_F(ScriptEngineTest, RestartKeepsScriptsAndAreasAndRunsWorldScriptsAgain) {
    Compile("GlobalVars(n:float)\n"
            "Script Keeper()( if(IsEqual(1, 1)) then( Sleep(100) ) )\n"
            "WorldScript(n = Add(n, 1) Keeper() CreatePointLight(1, 0, 0, 0, 5, 255, 255, 255)\n"
            "            AddRoundToArea(4, 0, 0, 2) ConsoleFloat(n))");
    Compile("WorldScript(ConsoleString(\"second\"))");
    Run(2);
    EXPECT_EQ(Lines(), (TextLines{"second", "1"}));
    ASSERT_TRUE(Engine().LightSlots[0].Object);
    EXPECT_EQ(world.GetEffects().GetCount(), 1u);

    // Instances, lights and global values go, while compiled scripts and areas stay and the
    // WorldScript lists are queued again. Since n is back at 0, the next run prints 1 once more
    // and not 2.
    Engine().Restart();
    EXPECT_TRUE(Engine().Instances.empty());
    EXPECT_FALSE(Engine().LightSlots[0].Object);
    EXPECT_EQ(world.GetEffects().GetCount(), 0u);
    EXPECT_EQ(GlobalFloat("n"), 0.0f);
    EXPECT_EQ(Engine().Scripts.size(), 1u);
    EXPECT_EQ(Engine().Areas.size(), 1u);
    GetConsoleStream().Clear();
    Run();
    // Each list went to the head: the last WorldScript runs first.
    EXPECT_EQ(Lines(), (TextLines{"second", "1"}));
    EXPECT_EQ(Engine().Instances.size(), 1u);
}

TEST_F(ScriptEngineTest, ClearRemovesEverythingIncludingEffects) {
    Compile(
        "WorldScript(CreateParticleSource(-1, 0, 0, 0, 1, \"Fire\") AddRectToArea(1, 0, 0, 1, 1) Sleep(5))");
    Run();
    // The one automatic id given out was -2, so the counter stands at -3 until Clear sets it back.
    EXPECT_EQ(Engine().NextEffectId, -3);
    Engine().Clear();
    EXPECT_EQ(Engine().Active, 0);
    EXPECT_TRUE(Engine().ParticleSources.empty());
    EXPECT_TRUE(Engine().Areas.empty());
    EXPECT_TRUE(Engine().RunningCommands.empty());
    EXPECT_EQ(Engine().NextEffectId, -2);
    EXPECT_EQ(world.GetEffects().GetCount(), 0u);
}

// The executor: on which call of Execute the text after the waiting command appears.
struct SWaitCase {
    const char* command;
    // Number of the Execute call, counted from 1, in which "go" is printed.
    int printsOnCall;
};

class ScriptWaitTest : public CScriptWorldTest, public testing::WithParamInterface<SWaitCase> {};

TEST_P(ScriptWaitTest, ListGoesOnAtTheExpectedCall) {
    Compile(std::string("WorldScript(") + GetParam().command + " ConsoleString(\"go\"))", 0);
    // The command is set up by hand, so each Execute call can be counted without going through
    // Run. It only points to the list, which the engine keeps.
    CRunningCommand command;
    command.List = Engine().WorldLists[0].get();
    for (int call = 1; call <= 8; ++call) {
        // The call that finishes the list still returns 1; only the call after it returns 0.
        EXPECT_EQ(command.Execute(Engine()), 1) << "call " << call;
        EXPECT_EQ(Lines().size(), call >= GetParam().printsOnCall ? 1u : 0u) << "call " << call;
        if (call == GetParam().printsOnCall) break;
    }
    EXPECT_EQ(command.Execute(Engine()), 0);
}

// Sleep(3) waits through calls 1 to 3 and prints on 4. Sleep(2.5) counts as 2, and zero or less
// does not wait. WaitSegment(5) prints on call 5, one earlier than a Sleep(5) would. Two Sleep(1)
// in a row cost one call each, so the text comes on call 3.
INSTANTIATE_TEST_SUITE_P(Waits, ScriptWaitTest,
                         testing::Values(SWaitCase{"Sleep(3)", 4}, SWaitCase{"Sleep(0)", 1},
                                         SWaitCase{"Sleep(-2)", 1}, SWaitCase{"Sleep(2.5)", 3},
                                         SWaitCase{"WaitSegment(5)", 5}, SWaitCase{"WaitSegment(1)", 1},
                                         SWaitCase{"Sleep(1) Sleep(1)", 3}));

TEST_F(ScriptEngineTest, SleepUntilIdleWaitsForTheUnitsTask) {
    CUnit* unit = AddUnit(3, 0, 0);
    unit->GetLogic().SetTaskState(CUnitLogic::kTaskMove);
    // The first wait holds the list as long as unit 3 has a task. The second gets no unit and does
    // not wait, so both lines appear in the same run.
    Compile("WorldScript(SleepUntilIdle(GetObject(3)) ConsoleString(\"idle\") SleepUntilIdle(GetObject(99))"
            " ConsoleString(\"no unit\"))");
    Run(3);
    EXPECT_TRUE(Lines().empty());
    unit->GetLogic().SetTaskState(CUnitLogic::kTaskNone);
    Run();
    EXPECT_EQ(Lines(), (TextLines{"idle", "no unit"}));
}

TEST_F(ScriptEngineTest, ForRunsItsBlockLastMemberFirstAndLeavesTheFirstMember) {
    AddUnit(21, 0, 0, 1);
    AddUnit(22, 0, 0, 1);
    AddUnit(23, 0, 0, 1);
    AddUnit(24, 0, 0, 2);
    Compile("GlobalVars(it:object, all:group)\n"
            "WorldScript(all = GetPlayerUnits(1) For(it, all)( ConsoleFloat(GetObjectID(it)) ) "
            "ConsoleString(\"end\"))");
    Run();
    const CObjectGroup& all = GlobalGroup("all");
    ASSERT_EQ(all.GetCount(), 3u);
    TextLines expected;
    // The order is read back from the group itself, so the test doesn't depend on how
    // GetPlayerUnits sorts its members. Testing before the decrement visits 2, 1, 0 and stops
    // without going below zero.
    for (size_t i = all.GetCount(); i-- > 0;) expected.push_back(std::to_string(all.GetAt(i)->GetKey()));
    expected.push_back("end");
    EXPECT_EQ(Lines(), expected);
    EXPECT_EQ(GlobalObject("it").Get(), all.GetAt(0));
}

TEST_F(ScriptEngineTest, ForWalksTheMembersItStartedWithWhileItsBlockChangesTheGroup) {
    CUnit* units[] = {AddUnit(21, 0, 0, 1), AddUnit(22, 0, 0, 1), AddUnit(23, 0, 0, 1)};
    AddUnit(31, 0, 0, 2);
    AddUnit(32, 0, 0, 2);
    struct SCase {
        const char* what;
        const char* block;
        // Group size after the loop, starting from three members. Adding unit 31 in every pass
        // counts once, giving 4. With n at 0 the first pass adds 31, and with n at 1 the other two
        // add 32, giving 5. The swap removes all three and adds 32 once, giving 1.
        size_t sizeAfter;
    };
    // Every member present at the start runs the block once, last member first; members
    // the block adds are not visited and members it removes are not visited twice.
    const SCase cases[] = {
        {"removes the member it visits", "RemoveObject(all, it)", 0},
        {"removes the first member", "RemoveObject(all, GetObject(first))", 2},
        {"adds a member", "AddObject(all, GetObject(31))", 4},
        {"adds one member per pass", "AddObject(all, GetObject(Add(31, n))) n = 1", 5},
        {"swaps the visited member for a new one", "RemoveObject(all, it) AddObject(all, GetObject(32))", 1},
        {"empties the group", "all = GetPlayerUnits(9)", 0},
    };
    for (const SCase& c : cases) {
        Compile(std::string("GlobalVars(it:object, all:group, first:float, n:float)\n"
                            "WorldScript(For(it, all)( ConsoleFloat(GetObjectID(it)) ") +
                c.block + " ) ConsoleFloat(GroupSize(all)))");
        CObjectGroup& all = GlobalGroup("all");
        all.Clear();
        for (CUnit* unit : units) all.Add(unit);
        // The block changes the group during the run, so the expected visits are taken from a copy
        // made before it.
        const CObjectGroup start(all);
        auto& floats = Engine().Globals.FloatValues;
        floats[static_cast<size_t>(GlobalIndex(ScriptKind::kFloat, "first"))] =
            static_cast<float>(start.GetAt(0)->GetKey());
        floats[static_cast<size_t>(GlobalIndex(ScriptKind::kFloat, "n"))] = 0;
        // Console lines pile up over the cases, so only those printed from here on are compared.
        const size_t before = Lines().size();
        Run();
        TextLines expected;
        for (size_t i = start.GetCount(); i-- > 0;)
            expected.push_back(std::to_string(start.GetAt(i)->GetKey()));
        expected.push_back(std::to_string(c.sizeAfter));
        EXPECT_EQ(TextLines(Lines().begin() + static_cast<std::ptrdiff_t>(before), Lines().end()), expected)
            << c.what;
        EXPECT_EQ(GlobalObject("it").Get(), start.GetAt(0)) << c.what;
        EXPECT_EQ(Engine().TempHold, 0) << c.what;
    }
}

TEST_F(ScriptEngineTest, SleepInsideForCutsEachPass) {
    AddUnit(21, 0, 0, 1);
    AddUnit(22, 0, 0, 1);
    // A Sleep inside the block ends the current pass instead of holding the list. Both units print
    // "a", no pass gets to "b", and "end" follows in the same run.
    Compile("GlobalVars(it:object)\n"
            "WorldScript(For(it, GetPlayerUnits(1))( ConsoleString(\"a\") Sleep(1) ConsoleString(\"b\") )"
            " ConsoleString(\"end\"))");
    Run();
    EXPECT_EQ(Lines(), (TextLines{"a", "a", "end"}));
    EXPECT_EQ(Engine().TempGroups.size(), 1u);
    EXPECT_EQ(Engine().TempObjects.size(), 1u);
}

TEST_F(ScriptEngineTest, ForIfRunsTheBlockOnlyWhereTheConditionHolds) {
    AddUnit(21, 0, 0, 1, 5);
    AddUnit(22, 0, 0, 1, 50);
    Compile(
        "GlobalVars(it:object)\n"
        "WorldScript(ForIf(it, GetPlayerUnits(1), IsGreater(HP(it), 10))( ConsoleFloat(GetObjectID(it)) ))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"22"});
}

TEST_F(ScriptEngineTest, GroupAssignmentCopiesTheGroup) {
    CUnit* a = AddUnit(21, 0, 0);
    CUnit* b = AddUnit(22, 0, 0);
    Compile("GlobalVars(src:group, dst:group)\nWorldScript(dst = src)");
    GlobalGroup("src").Add(a);
    Run();
    GlobalGroup("src").Add(b);
    EXPECT_EQ(GlobalGroup("dst").GetCount(), 1u);
    EXPECT_EQ(GlobalGroup("src").GetCount(), 2u);
}

TEST_F(ScriptEngineTest, LocalBindingsComeFirstAndGlobalsFillOnlyTheirSlots) {
    // The parameter v hides the global v, while w is found among the globals: Add(2, 6) prints 8,
    // and v alone prints 2 and not 100.
    Compile("GlobalVars(v:float, w:float)\n"
            "Script S(v:float)( if(IsEqual(1, 1)) then( ConsoleFloat(Add(v, w)) ConsoleFloat(v) KillScript() "
            ") )\n"
            "WorldScript(v = 100 w = 6 S(2))");
    Run();
    EXPECT_EQ(Lines(), (TextLines{"8", "2"}));
}

TEST_F(ScriptEngineTest, NestedCallsEvaluateInnermostFirst) {
    // From the inside out: Div gives 1, Sub 4, Mul 8 and Add 9.
    Compile("GlobalVars(n:float)\nWorldScript(n = Add(1, Mul(2, Sub(5, Div(8, 8)))) ConsoleFloat(n))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"9"});
}

TEST_F(ScriptEngineTest, TemporariesGoAfterEachCommandAndStayDuringLoops) {
    for (int32_t key = 30; key < 35; ++key) AddUnit(key, 0, 0, 3);
    // The group being walked is itself a temporary, so clearing temporaries after each command in
    // the block would take it away in mid-loop. They are held until the loop ends. Five passes
    // each add a group size of 5, which gives 25, and afterwards one empty group is left.
    Compile("GlobalVars(it:object, n:float)\n"
            "WorldScript(For(it, GetPlayerUnits(3))( n = Add(n, GroupSize(GroupAdd(GetPlayerUnits(3), "
            "UnitSee(it)))) )"
            " ConsoleFloat(n))");
    Run();
    EXPECT_EQ(Lines(), TextLines{"25"});
    EXPECT_EQ(Engine().TempGroups.size(), 1u);
    EXPECT_TRUE(Engine().TempGroups.front().IsEmpty());
    EXPECT_EQ(Engine().TempObjects.size(), 1u);
    EXPECT_EQ(Engine().TempHold, 0);
}

TEST_F(ScriptEngineTest, ScriptCallWithWrongCountsEndsInTheFatalReport) {
    Compile("Script S(x:float)( if(IsEqual(1, 1)) then( KillScript() ) )");
    SSCCmd call;
    call.Id = ScriptId::kScriptCall;
    call.FloatArgs = {0};
    call.StringArgs = {"S"};
    // The script has to be compiled first so that the call finds S and fails on the count. The
    // statement runs in a child process, so the fatal end does not stop the test program.
    EXPECT_DEATH(Engine().CreateInstance(call), "Wrong number of script S float parameters");
}

} // namespace

namespace {

TEST_F(ScriptEngineTest, InstancesThatStartThemselvesEndTheRunAfterABound) {
    // Each instance starts a successor and kills itself. As new instances are evaluated in the run
    // that made them, such a chain would never let Run return without a limit on starts. The upper
    // check leaves room for 64 started instances plus the first two; the lower one shows that the
    // chains are not lost when the limit is met.
    Compile("DeclareScript Again()\nScript Again( if(IsEqual(1, 1)) then( Again() KillScript() ) )\n"
            "WorldScript(Again() Again())");
    Engine().MaxInstancesStartedPerRun = 64;
    Run();
    EXPECT_LE(Engine().Instances.size(), 64u + 2);
    EXPECT_GE(Engine().Instances.size(), 2u);
}

} // namespace

namespace {

// Guards against damaged compiled data: each ends the program through the fatal report.
TEST(ScriptEvaluationDeathTest, DamagedNodesEndInTheFatalReport) {
    CScript engine;
    CScriptFrame frame;
    frame.Declare(ScriptKind::kFloat, "x");
    auto make = [](int32_t id, size_t floats) {
        SSCCmd call;
        call.Id = id;
        call.FloatArgs.assign(floats, 1.0f);
        return call;
    };
    float result = 0;
    CObjectRef* object = nullptr;
    CObjectGroup* group = nullptr;

    SSCCmd badKind = make(69, 2);
    // The first number is the kind of the binding, and 5 is none of the known kinds.
    badKind.LocalBindings.push_back({5, 0, 0});
    EXPECT_DEATH(badKind.CalcFunction(engine, frame, &result),
                 "SSCCmd::SetParameters, unknown parameter type");

    SSCCmd stringCall = make(69, 2);
    stringCall.StringArgs.resize(1);
    // A nested call may stand for a float, an object or a group, but not for a string, so the kind
    // given here is enough to end the program.
    stringCall.NestedCalls.emplace_back(ScriptKind::kString, 0, std::make_unique<SSCCmd>(make(69, 2)));
    EXPECT_DEATH(stringCall.Prepare(engine, frame),
                 "Function does not return string at SSCCmd::CalcFunction");

    SSCCmd command = make(7, 1);
    // The type of the result pointer selects the overload, and each one names its own type in the
    // report. The object and group pointers can stay null because they only make that choice.
    EXPECT_DEATH(command.CalcFunction(engine, frame, &result),
                 "Function does not return float at SSCCmd::CalcFunction");
    EXPECT_DEATH(command.CalcFunction(engine, frame, object),
                 "Function does not return object at SSCCmd::CalcFunction");
    EXPECT_DEATH(command.CalcFunction(engine, frame, group),
                 "Function does not return group at SSCCmd::CalcFunction");
}

} // namespace
