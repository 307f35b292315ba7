/*
 * Runs scripts in a test world, saves the whole engine to bytes and loads them into a second
 * engine on the same world. Objects are stored by key, so both engines find the same lights and
 * units there. The tests compare console lines, saved bytes or single fields of the two engines.
 * The refusal cases spoil either the engine before the save or the bytes after it, and expect the
 * load to leave a cleared engine behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptTestObjects.h"
#include "ScriptWorldFixture.h"
#include "core/Stream.h"
#include "effects/Effect.h"

namespace {

using TextLines = std::vector<std::string>;

class ScriptSaveTest : public CScriptWorldTest {
protected:
    std::vector<uint8_t> SaveOf(const CScript& engine) {
        CMemoryStream stream;
        engine.Save(stream);
        return stream.ToVector();
    }
    // Loads the bytes into a fresh engine on the test's world.
    bool LoadInto(CScript& engine, const std::vector<uint8_t>& bytes,
                  int32_t version = CStream::kNewestVersion) {
        CMemoryStream stream(bytes);
        // The version has to be set before the load, because it decides which parts the engine
        // expects in the stream.
        stream.SetVersion(version);
        const bool loaded = engine.Load(stream);
        EXPECT_EQ(stream.IsOk(), loaded);
        if (loaded) {
            // A successful load must use up the bytes exactly; after a refusal the position is
            // left unchecked.
            EXPECT_EQ(stream.GetPosition(), bytes.size());
        }
        return loaded;
    }
};

TEST_F(ScriptSaveTest, EngineSavedMidSleepContinuesIdenticallyAfterLoading) {
    AddUnit(50, 0, 0, 1);
    AddUnit(51, 2, 0, 1);
    Compile("GlobalVars(all:group, it:object, n:float)\n"
            "Script Watch(u:object, t:string)( if(IsGreater(HP(u), 0)) then( n = Add(n, 1) Sleep(3) "
            "ConsoleFloat(n)"
            " ConsoleString(t) ) )\n"
            "WorldScript(all = GetPlayerUnits(1) it = GetObject(50) Watch(it, \"seen\")\n"
            " CreatePointLight(1, 0, 0, 0, 5, 1, 1, 1) MovePointLight(1, 10, 0, 0, 8, 0)\n"
            " CreateParticleSource(-1, 0, 0, 0, 1, \"Sparks\") CreateLightning(4, 0, 0, 0, 1, 1, 1, 2)\n"
            " CreateFXSource(-1, 0, 0, 0, 1, 2, \"hum\") AddRectToArea(3, 0, 0, 5, 5)\n"
            " Sleep(4) ConsoleString(\"woke\") Sleep(2) ConsoleString(\"end\"))");
    Run(3);
    // This is the common starting point: the first engine goes on for six runs as the reference,
    // and the copy later does the same from these bytes.
    const std::vector<uint8_t> saved = SaveOf(Engine());

    // The lines printed before the save are dropped, since the copy will not print them again.
    GetConsoleStream().Clear();
    Run(6);
    const TextLines linesA = Lines();
    const std::vector<uint8_t> savedA = SaveOf(Engine());
    // Two empty outputs would be equal too, so the reference must have printed something.
    ASSERT_FALSE(linesA.empty());

    CScript copy;
    copy.SetWorld(&world);
    ASSERT_TRUE(LoadInto(copy, saved));
    // Saving right after the load, before any run, must give the same bytes; this catches state
    // that is lost without showing in the console.
    EXPECT_EQ(SaveOf(copy), saved);
    EXPECT_EQ(copy.Areas.size(), 1u);
    EXPECT_EQ(copy.LightSlots[0].Object.Get(), Engine().LightSlots[0].Object.Get());
    EXPECT_EQ(copy.RunningCommands.back().Owner, nullptr);
    GetConsoleStream().Clear();
    for (int i = 0; i < 6; ++i) copy.Run();
    EXPECT_EQ(Lines(), linesA);
    EXPECT_EQ(SaveOf(copy), savedA);
}

TEST_F(ScriptSaveTest, OneLightSlotAndOneRunningCommandMatchTheirBytes) {
    Compile("WorldScript(Sleep(5))");
    Run(2);
    Engine().CreatePointLight(7, {1, 2, 3}, 4, 0, 0, 0);
    // The movement is set by hand after the last run, so no step uses it up before the save.
    Engine().LightSlots[0].StepsLeft = 3;
    Engine().LightSlots[0].Step = {0.5f, 0, -1};
    const int32_t key = Engine().LightSlots[0].Object->GetKey();

    CBytes expected;
    // The table starts with its 256 slots. A slot takes 32 bytes, five integers and three floats,
    // and begins with the key of its light.
    expected.I32(256).I32(key).I32(7).I32(0).I32(0).I32(3).F32(0.5f).F32(0).F32(-1);
    // An empty slot has key -1 and zeros elsewhere. All 255 of them are written, so the table has
    // a fixed size.
    for (int slot = 1; slot < 256; ++slot) expected.I32(-1).I32(0).I32(0).I32(0).I32(0).F32(0).F32(0).F32(0);
    expected.I32(0).I32(0).I32(0).I32(-2).I32(-2).I32(0).I32(1);
    CMemoryStream list;
    Engine().WorldLists[0]->Save(list);
    // The list's bytes come from its own Save, whose form the record tests check by hand.
    for (uint8_t byte : list.Bytes()) expected.U8(byte);
    expected.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0);
    // The running command: list id, next index, run counter, sleep start, owner, empty frame.
    expected.I32(1)
        .I32(static_cast<int32_t>(0x80000001u))
        .I32(0)
        .I32(2)
        .I32(1)
        .I32(-1)
        .I32(0)
        .I32(0)
        .I32(0)
        .I32(0);
    // The last value is the number of areas, none here.
    expected.I32(1).I32(1).I32(0);
    const std::vector<uint8_t> saved = SaveOf(Engine());
    ASSERT_EQ(saved.size(), expected.Get().size());
    // The bytes are compared one by one so that a failure names the first offset that differs; the
    // size check above keeps the index in range.
    for (size_t i = 0; i < saved.size(); ++i) ASSERT_EQ(saved[i], expected.Get()[i]) << "byte " << i;
}

TEST_F(ScriptSaveTest, VersionBeforeAreasReadsWithoutThem) {
    Compile("WorldScript(AddRoundToArea(2, 0, 0, 1))");
    Run();
    std::vector<uint8_t> bytes = SaveOf(Engine());
    // The areas are the last part of the stream. One round area takes 4 bytes for the count and 8
    // + 20 for itself, so cutting 32 bytes leaves the form from before areas existed.
    bytes.resize(bytes.size() - (4 + 8 + 20));
    CScript copy;
    copy.SetWorld(&world);
    ASSERT_TRUE(LoadInto(copy, bytes, CScript::kAreasVersion - 1));
    EXPECT_TRUE(copy.Areas.empty());
    EXPECT_EQ(copy.Active, 1);
}

TEST_F(ScriptSaveTest, MissingGroupMemberLoadsNullAndGoesInTheNextRun) {
    AddUnit(60, 0, 0, 1);
    AddUnit(61, 0, 0, 1);
    Compile("GlobalVars(all:group)\nWorldScript(all = GetPlayerUnits(1))");
    Run();
    const std::vector<uint8_t> bytes = SaveOf(Engine());
    // The unit goes after the save, so the bytes still hold key 60 but the world has no object for
    // it.
    world.RemoveObject(60);
    CScript copy;
    copy.SetWorld(&world);
    ASSERT_TRUE(LoadInto(copy, bytes));
    CObjectGroup& all = *copy.FindGroup("all");
    ASSERT_EQ(all.GetCount(), 2u);
    // The missing member keeps its place as null, so the count is still 2 until a run drops it and
    // unit 61 moves to the front.
    EXPECT_EQ(all.GetAt(0), nullptr);
    copy.Run();
    ASSERT_EQ(all.GetCount(), 1u);
    EXPECT_EQ(all.GetAt(0)->GetKey(), 61);
}

TEST_F(ScriptSaveTest, ListsThatMatchNothingDropTheirCommandAndBlock) {
    Compile("GlobalVars(n:float)\nScript S()( if(IsEqual(1, 1)) then( n = Add(n, 1) ) )\nWorldScript(S() "
            "Sleep(9))");
    Run();
    SSCCmdList stray;
    // No list of the engine has this id, so the load finds nothing for the block's commands or for
    // the running command.
    stray.Id = 777;
    Engine().Instances.front().Blocks[0].Commands = &stray;
    for (CRunningCommand& command : Engine().RunningCommands) command.List = &stray;
    const std::vector<uint8_t> bytes = SaveOf(Engine());
    CScript copy;
    copy.SetWorld(&world);
    ASSERT_TRUE(LoadInto(copy, bytes));
    EXPECT_TRUE(copy.RunningCommands.empty());
    ASSERT_EQ(copy.Instances.size(), 1u);
    EXPECT_EQ(copy.Instances.front().Blocks[0].Commands, nullptr);
    copy.Run();
    // The first run before the save raised n to 1. The loaded block has lost its commands, so
    // another run leaves n as it was.
    EXPECT_EQ(copy.Globals.FloatValues[0], 1.0f);
}

TEST_F(ScriptSaveTest, LoadedOwnerOfAKeptCommandIsForgottenWhenItsInstanceEnds) {
    Compile("GlobalVars(n:float)\nScript S()( if(IsEqual(n, 1)) then( KillScript() ) )\n"
            "WorldScript(S() Sleep(1) n = 1 Sleep(1) KillScript() ConsoleString(\"x\"))");
    Run();
    ASSERT_EQ(Engine().Instances.size(), 1u);
    // The owner is set by hand to tie the world command to the instance of S.
    Engine().RunningCommands.front().Owner = &Engine().Instances.front().Killed;
    const std::vector<uint8_t> bytes = SaveOf(Engine());
    CScript copy;
    copy.SetWorld(&world);
    ASSERT_TRUE(LoadInto(copy, bytes));
    // The loaded owner must point into the copy's own instance, not into that of the first engine.
    EXPECT_EQ(copy.RunningCommands.front().Owner, &copy.Instances.front().Killed);
    // In this run n becomes 1, S kills itself and its instance goes. The owner pointed at that
    // instance's flag and has to be reset with it.
    copy.Run();
    EXPECT_TRUE(copy.Instances.empty());
    EXPECT_EQ(copy.RunningCommands.front().Owner, nullptr);
    copy.Run();
    EXPECT_EQ(Lines(), TextLines{"x"});
}

// One way to spoil a save: damage changes the engine before saving, patch changes the finished
// bytes. Either may be null and is then skipped.
struct SRefusal {
    const char* name;
    std::function<void(CScript&)> damage;
    std::function<void(std::vector<uint8_t>&)> patch;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const SRefusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class ScriptLoadRefusalTest : public ScriptSaveTest, public testing::WithParamInterface<SRefusal> {};

// The assignment n = 2 in the world script of the test below; calls 1 and 2 are S(1) and
// ConsoleFloat.
SSCCmd& FirstCommand(CScript& engine) {
    return engine.WorldLists[0]->Calls[0];
}

SSCCmd& Condition(CScript& engine) {
    return engine.Scripts[0].Blocks[0].Conditions->Calls[0];
}

TEST_P(ScriptLoadRefusalTest, DamagedStateLeavesAClearedEngine) {
    Compile(
        "GlobalVars(n:float, g:group, it2:object)\n"
        "Script S(x:float)( if(IsLess(x, n)) then( ConsoleFloat(x) For(it2, g)( ConsoleString(\"m\") ) ) )\n"
        "WorldScript(n = 2 S(1) ConsoleFloat(Add(n, 1)))");
    Run();
    if (GetParam().damage) GetParam().damage(Engine());
    std::vector<uint8_t> bytes = SaveOf(Engine());
    if (GetParam().patch) GetParam().patch(bytes);
    CScript copy;
    copy.SetWorld(&world);
    CMemoryStream stream(bytes);
    EXPECT_FALSE(copy.Load(stream));
    EXPECT_FALSE(stream.IsOk());
    EXPECT_EQ(copy.Active, 0);
    EXPECT_TRUE(copy.Scripts.empty());
    EXPECT_TRUE(copy.Instances.empty());
    EXPECT_TRUE(copy.RunningCommands.empty());
    EXPECT_FALSE(copy.LightSlots[0].Object);
    // Running the cleared engine must simply return.
    copy.Run();
}

// The particle count follows the light table, 4 + 256 * 32 bytes into the stream; setting its top
// byte to 0x7F makes it far larger than the data. In the script call S(1), the first float is the
// script's index, so 3 names no script.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptLoadRefusalTest,
    testing::Values(
        SRefusal{"light table of 255 slots", nullptr, [](std::vector<uint8_t>& b) { b[0] = 255; }},
        SRefusal{"particle count beyond the data", nullptr,
                 [](std::vector<uint8_t>& b) { b[4 + 256 * 32 + 3] = 0x7F; }},
        SRefusal{"stream cut short", nullptr, [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        SRefusal{"local variable index outside the frame",
                 [](CScript& e) { Condition(e).LocalBindings[0].VarIndex = 1; }, nullptr},
        SRefusal{"global variable index outside the globals",
                 [](CScript& e) { Condition(e).GlobalBindings[0].VarIndex = 5; }, nullptr},
        SRefusal{"script call of a script that does not exist",
                 [](CScript& e) { e.WorldLists[0]->Calls[1].FloatArgs[0] = 3; }, nullptr},
        SRefusal{"script call with a parameter too many",
                 [](CScript& e) { e.WorldLists[0]->Calls[1].FloatArgs.push_back(0); }, nullptr},
        SRefusal{"assignment to a global that does not exist",
                 [](CScript& e) { FirstCommand(e).FloatArgs[0] = 4; }, nullptr},
        SRefusal{"assignment whose value slot is missing",
                 [](CScript& e) { FirstCommand(e).FloatArgs.resize(2); }, nullptr},
        SRefusal{"condition that is a command", [](CScript& e) { Condition(e).Id = 7; }, nullptr},
        SRefusal{"command whose slots do not fit its signature",
                 [](CScript& e) { e.WorldLists[0]->Calls[2].FloatArgs.push_back(0); }, nullptr},
        SRefusal{"nested call that returns no such kind",
                 [](CScript& e) { e.WorldLists[0]->Calls[2].NestedCalls[0].Call->Id = 78; }, nullptr},
        SRefusal{"loop block that contains itself",
                 [](CScript& e) {
                     SSCCmd& loop = e.Scripts[0].Blocks[0].Commands->Calls[1];
                     // The copy keeps the same Body pointer, so the For call now stands in its own
                     // body. Saving still ends, because a body is written as an id.
                     loop.Body->Calls.push_back(loop);
                 },
                 nullptr}));

} // namespace
