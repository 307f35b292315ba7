/*
 * Checks the script compiler from text to stored result: error codes, messages and lines, the
 * tables of globals, scripts and command lists, and loading from files. CompileText returns 1 or 0
 * and leaves the details in GetLastError. An engine keeps its contents from one text to the next,
 * so order counts: names in later texts get a prefix made from CompileCount, a declared script can
 * get its body later, and a WorldScript goes to the head of the running queue. Clear starts
 * afresh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "script/Script.h"
#include "support/TempDir.h"
#include "support/TestText.h"

namespace {

// A text that must fail, with the code, message and line expected; name only labels the case in
// the test output.
struct SErrorCase {
    const char* name;
    std::string text;
    int32_t code;
    std::string message;
    int32_t line;
};

// googletest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const SErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Some cases pin down scope: inside a For body the script's parameters are out of reach, so
// KillUnit(u) fails there with code 7 although u is an object, and u = 1 fails with code 3. Loop
// variables have to be globals, or code 8 follows.
class ScriptCompileErrorTest : public testing::TestWithParam<SErrorCase> {};

// Each case gets a new engine. After the error nothing may be left running: Active and
// CompileCount stay 0 and no command list is queued.
TEST_P(ScriptCompileErrorTest, FirstErrorGivesCodeMessageAndLine) {
    const SErrorCase& c = GetParam();
    CScript engine;
    EXPECT_EQ(engine.CompileText(c.text, 1), 0);
    EXPECT_EQ(engine.GetLastError().Code, c.code);
    EXPECT_EQ(engine.GetLastError().Text, c.message);
    EXPECT_EQ(engine.GetLastError().Line, c.line);
    EXPECT_EQ(engine.Active, 0);
    EXPECT_EQ(engine.CompileCount, 0);
    EXPECT_TRUE(engine.RunningCommands.empty());
}

const std::string kLoopGlobals = "GlobalVars(it:object, all:group)\n";

INSTANTIATE_TEST_SUITE_P(
    Codes, ScriptCompileErrorTest,
    testing::Values(
        SErrorCase{"text ends in declarations", "GlobalVars(\n a : float", 1, "Unexpected end of file", 2},
        SErrorCase{"text ends after a parameter", "WorldScript(Sleep(1\n\n", 1, "Unexpected end of file", 1},
        SErrorCase{"unclosed block comment", "WorldScript()\n/* x\n", 1, "End of file before '*/'", 3},
        SErrorCase{"section word without (", "WorldScript Sleep", 2, "Wrong lexeme Sleep", 1},
        SErrorCase{"undeclared script without its list", "Script S(\nif(\n) then ( ) )", 2, "Wrong lexeme (",
                   2},
        SErrorCase{"declared name without :", "GlobalVars(a float)", 2, "Wrong lexeme float", 1},
        SErrorCase{"assignment without =", "GlobalVars(a:float)\nWorldScript(a 1)", 2, "Wrong lexeme 1", 2},
        SErrorCase{"For head without its block", kLoopGlobals + "WorldScript(For(it, all) Sleep(1))", 2,
                   "Wrong lexeme Sleep", 2},
        SErrorCase{"command at the top", "Sleep(1)", 3, "Unexpected 'Sleep'", 1},
        SErrorCase{"unknown command", "WorldScript(\n foo(1) )", 3, "Unexpected token 'foo'", 2},
        SErrorCase{"function used as a command", "WorldScript(HP(x))", 3, "Unexpected token 'HP'", 1},
        SErrorCase{"KillScript without parentheses", "WorldScript(KillScript)", 4, "Expected '('", 1},
        SErrorCase{"call cut off before (", "WorldScript(\nKillScript", 4, "Expected '('", 2},
        SErrorCase{"parameters without a comma", "WorldScript(GodMode(1 2))", 4, "Expected ','", 1},
        SErrorCase{"if without (", "Script S()(if then", 4, "If section, ( expected", 1},
        SErrorCase{"conditions without then", "Script S()(if() Sleep", 4, "then expected after if", 1},
        SErrorCase{"then without (", "Script S()(if() then Sleep", 4, "Expected ( after then", 1},
        SErrorCase{"declarations without a comma", "GlobalVars(a:float b:float)", 4,
                   "Expected , or ) after variable", 1},
        SErrorCase{"one parameter too few", "WorldScript(\nGodMode(1\n))", 5, "Not enough parameters", 3},
        SErrorCase{"empty call of a function with parameters", "WorldScript(Sleep())", 5,
                   "Not enough parameters", 1},
        SErrorCase{"one parameter too many", "WorldScript(Sleep(1,\n2))", 6, "Too much parameters", 2},
        SErrorCase{"argument to a function without parameters", "WorldScript(ConsoleFloat(IsNight(1)))", 6,
                   "Too much parameters", 1},
        SErrorCase{"string in a float slot", "WorldScript(Sleep(\"x\"))", 7,
                   "Parameter of type float expected", 1},
        SErrorCase{"number in an object slot", "WorldScript(KillUnit(5))", 7,
                   "Parameter of type object expected", 1},
        SErrorCase{"script parameter inside For",
                   kLoopGlobals + "Script S(u:object)(if() then(\nFor(it, all)(\nKillUnit(u)\n)))", 7,
                   "Parameter of type object expected", 4},
        SErrorCase{"script parameter as a command inside For",
                   kLoopGlobals + "Script S(u:float)(if() then(For(it, all)(\nu = 1)))", 3,
                   "Unexpected token 'u'", 3},
        SErrorCase{"loop variable not global", "GlobalVars(all:group)\nWorldScript(For(x, all)())", 8,
                   "Only global variables are allowed to be loop counters", 2},
        SErrorCase{"script parameter as loop variable",
                   "GlobalVars(all:group)\nScript S(u:object)(if(Any(u, all, 1)) then())", 8,
                   "Only global variables are allowed to be loop counters", 2},
        SErrorCase{"command as condition", "Script S()(if(KillUnit(x)) then())", 9,
                   "Function returning float expected", 1},
        SErrorCase{"object function as condition", "Script S()(if(GetLeader()) then())", 9,
                   "Function returning float expected", 1},
        SErrorCase{"body without if", "Script S()(Sleep", 10, "expected if section", 1},
        SErrorCase{"empty body", "Script S()(\n)", 11, "In script S should be at least one condtion", 2},
        SErrorCase{"type names are exact", "GlobalVars(a:Float)", 12, "Unknown parameter type", 1},
        SErrorCase{"same name and kind twice", "GlobalVars(a:float, a:float)", 13,
                   "Duplicate variable name a", 1},
        SErrorCase{"second WorldScript", "WorldScript()\nWorldScript()", 14,
                   "Only one WorldScript() per file allowed", 2},
        SErrorCase{"script declared twice", "DeclareScript S()\nDeclareScript S()", 15, "Duplicate script S",
                   2},
        SErrorCase{"second body", "Script S()(if() then())\nScript S(if() then())", 16,
                   "Multiple declaration of script S", 2},
        SErrorCase{"empty define name", "#define\nWorldScript()", 18, "Wrong #define ", 1},
        SErrorCase{"define holding its own name", "\n#define X (X)", 18, "Wrong #define X", 2}));

// Also checks that a failure comes with a code other than 0; whether the text ought to compile is
// left to the caller. The default flag 1 queues a WorldScript, while 0 only stores it.
int Compile(CScript& engine, std::string text, int flag = 1) {
    const int result = engine.CompileText(text, flag);
    EXPECT_TRUE(result || engine.GetLastError().Code != 0);
    return result;
}

TEST(ScriptCompilerTest, EdgeFormsThatCompile) {
    // The smallest forms are valid: no text, comments alone, empty if and then lists. One name may
    // serve twice if the kinds differ, here a float and a group. Section and command words ignore
    // case, as wORLDsCRIPT and sleep show, while type names do not: a:Float is an error above.
    const char* texts[] = {
        "",
        "// comment only\n/* block\ncomment */\n\n",
        "WorldScript(KillScript())",
        "Script S()(if() then())",
        "DeclareScript S(a:float)\nScript S(if() then(KillScript()))",
        "GlobalVars(a:float, a:group)",
        "WorldScript( ConsoleString( \"typed words\" ))",
        "WorldScript( ConsoleFloat( Add(1, Mul(2, 3)) ))",
        ("GlobalVars(it:object, all:group)\nWorldScript(For(it, all)(KillUnit(it)) ForIf(it, all, "
         "IsAlive(it))())"),
        "#define TIME 5\nwORLDsCRIPT(sleep(TIME))",
        "Script S(u:object)(if(IsAlive(u) Not(IsDead(u))) then(KillUnit(u)) if() then())",
    };
    for (const char* text : texts) {
        // A new engine for each text, because an earlier success would put a prefix on the names
        // that follow.
        CScript engine;
        EXPECT_EQ(Compile(engine, text), 1) << text << ": " << engine.GetLastError().Text;
        EXPECT_EQ(engine.GetLastError().Code, 0);
        EXPECT_EQ(engine.GetLastError().Text, "No errors found");
        EXPECT_EQ(engine.Active, 1);
    }
}

TEST(ScriptCompilerTest, ScriptAfterDeclareScriptTakesNoDeclarations) {
    CScript engine;
    ASSERT_EQ(
        Compile(engine, "DeclareScript S(a:float, b:object)\nScript S(if(IsEqual(a, 1)) then(KillUnit(b)))"),
        1);
    // The body goes into the entry that DeclareScript made, so there is still one script.
    ASSERT_EQ(engine.Scripts.size(), 1u);
    // One letter for each declared parameter, in order: f for float, o for object.
    EXPECT_EQ(engine.Scripts[0].Signature, "fo");
    ASSERT_EQ(engine.Scripts[0].Blocks.size(), 1u);
    const SSCCmd& condition = engine.Scripts[0].Blocks[0].Conditions->Calls.at(0);
    // IsEqual(a, 1) has two arguments, but only a is a parameter of the script; the literal 1
    // needs no binding.
    ASSERT_EQ(condition.LocalBindings.size(), 1u);
    EXPECT_EQ(condition.LocalBindings[0], (SSCBinding{1, 0, 0}));
}

TEST(ScriptCompilerTest, LaterTextsPrefixTheirNamesAndFindBareNamesFirst) {
    CScript engine;
    ASSERT_EQ(Compile(engine, "GlobalVars(n:float)\nDeclareScript Later()"), 1);
    // One text has compiled before, so the names this one creates get the prefix !1!. Lookup tries
    // the bare name first: n means the first text's global, although this text has just declared
    // its own, and Later means the script declared there.
    ASSERT_EQ(Compile(engine, "GlobalVars(n:float, m:float)\nScript Later(if() then(n = 2 m = 3))\n"
                              "Script Own()(if() then(Later()))"),
              1)
        << engine.GetLastError().Text;
    EXPECT_EQ(engine.Globals.FloatNames, (std::vector<std::string>{"n", "!1!n", "!1!m"}));
    ASSERT_EQ(engine.Scripts.size(), 2u);
    EXPECT_EQ(engine.Scripts[0].Name, "Later"); // the first text's declaration got the body
    EXPECT_EQ(engine.Scripts[1].Name, "!1!Own");
    const auto& assignments = engine.Scripts[0].Blocks[0].Commands->Calls;
    ASSERT_EQ(assignments.size(), 2u);
    // The first number is the index in Globals.FloatNames and the last is the value assigned.
    EXPECT_EQ(assignments[0].FloatArgs, (std::vector<float>{0, 0, 2})); // bare n, index 0
    EXPECT_EQ(assignments[1].FloatArgs, (std::vector<float>{2, 0, 3})); // !1!m, index 2
    const SSCCmd& call = engine.Scripts[1].Blocks[0].Commands->Calls.at(0);
    // A script call is stored as a command with id 8 that carries the script's stored name as its
    // string argument.
    EXPECT_EQ(call.Id, 8);
    EXPECT_EQ(call.StringArgs, (std::vector<std::string>{"Later"}));
    EXPECT_EQ(call.FloatArgs, (std::vector<float>{0}));
    EXPECT_EQ(engine.CompileCount, 2);

    // A third text's empty body names the script as stored.
    EXPECT_EQ(Compile(engine, "Script Empty()()"), 0);
    EXPECT_EQ(engine.GetLastError().Text, "In script !2!Empty should be at least one condtion");

    // Clear sets the count back to 0, so n is stored bare again below. The error text becomes
    // "Unknown error", not the "No errors found" of a success.
    engine.Clear();
    EXPECT_EQ(engine.CompileCount, 0);
    EXPECT_EQ(engine.Active, 0);
    EXPECT_EQ(engine.GetLastError().Text, "Unknown error");
    ASSERT_EQ(Compile(engine, "GlobalVars(n:float)"), 1);
    EXPECT_EQ(engine.Globals.FloatNames, (std::vector<std::string>{"n"}));
}

TEST(ScriptCompilerTest, FailedTextKeepsWhatItAddedBeforeTheError) {
    CScript engine;
    ASSERT_EQ(Compile(engine, "GlobalVars(a:float)\nDeclareScript D(x:float)\nWorldScript(Sleep(1))\nbroken"),
              0);
    EXPECT_EQ(engine.GetLastError().Code, 3);
    EXPECT_EQ(engine.Globals.FloatNames, (std::vector<std::string>{"a"}));
    ASSERT_EQ(engine.Scripts.size(), 1u);
    EXPECT_EQ(engine.Scripts[0].Name, "D");
    EXPECT_EQ(engine.WorldLists.size(), 1u);
    EXPECT_TRUE(engine.RunningCommands.empty()); // a failed text never starts its WorldScript
    EXPECT_EQ(engine.CompileCount, 0);
    // The next text is still the first successful one: no prefix.
    ASSERT_EQ(Compile(engine, "Script D(if() then())"), 1);
    EXPECT_EQ(engine.Scripts[0].Blocks.size(), 1u);
}

TEST(ScriptCompilerTest, WorldScriptSectionsQueueAtTheHead) {
    CScript engine;
    ASSERT_EQ(Compile(engine, "WorldScript(Sleep(1))"), 1);
    // Flag 0 stores the list but does not queue it, so it is missing from RunningCommands below.
    ASSERT_EQ(Compile(engine, "WorldScript(Sleep(2) Sleep(3))", 0), 1);
    ASSERT_EQ(Compile(engine, "WorldScript(Sleep(4))"), 1);
    ASSERT_EQ(engine.WorldLists.size(), 3u);
    // The high bit is set, so as int32_t these ids are negative and stay apart from those of
    // script lists, which count up from 1.
    EXPECT_EQ(engine.WorldLists[0]->Id, static_cast<int32_t>(0x80000001u));
    EXPECT_EQ(engine.WorldLists[2]->Id, static_cast<int32_t>(0x80000003u));
    ASSERT_EQ(engine.RunningCommands.size(), 2u);
    // A newly queued section goes in front of the earlier ones: Sleep(4) leads and Sleep(1) is
    // last.
    EXPECT_EQ(engine.RunningCommands.front().List, engine.WorldLists[2].get());
    EXPECT_EQ(engine.RunningCommands.back().List, engine.WorldLists[0].get());
    EXPECT_EQ(engine.RunningCommands.front().SleepStart, -1);
    // Lookup by id covers the stored lists, queued or not.
    EXPECT_EQ(engine.FindList(engine.WorldLists[1]->Id), engine.WorldLists[1].get());
}

TEST(ScriptCompilerTest, ScriptListsAreNumberedInCreationOrder) {
    CScript engine;
    ASSERT_EQ(Compile(engine, "GlobalVars(it:object, all:group)\n"
                              "Script S()(if() then(For(it, all)(Sleep(1))) if(IsNight()) then())"),
              1);
    // Each if makes two lists, conditions and then commands, even when they are empty, and a For
    // makes one for its body. That gives 1 and 2 for the first if, 3 for the loop body, and 4 and
    // 5 for the second if.
    ASSERT_EQ(engine.ScriptLists.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(engine.ScriptLists[i]->Id, static_cast<int32_t>(i + 1));
    const CScriptDefinition& script = engine.Scripts.at(0);
    EXPECT_EQ(script.Blocks[0].Conditions->Id, 1);
    EXPECT_EQ(script.Blocks[0].Commands->Id, 2);
    EXPECT_EQ(script.Blocks[0].Commands->Calls.at(0).Body->Id, 3);
    EXPECT_EQ(script.Blocks[1].Conditions->Id, 4);
    EXPECT_EQ(engine.FindList(3), script.Blocks[0].Commands->Calls[0].Body);
    // The ids end at 5, and an unknown one gives null.
    EXPECT_EQ(engine.FindList(6), nullptr);
}

TEST(ScriptCompilerTest, LoadFileCompilesTextModeFilesAndReportsMissingOnes) {
    CTempDir dir;
    {
        // Binary mode keeps the line ends as written here on any platform. The block closes the
        // file, and so flushes it, before LoadFile opens it.
        std::ofstream file(dir / "zone.scr", std::ios::binary);
        file << "GlobalVars(a:float)\r\nWorldScript(\r\n\"\r\" a = 1)\r\n";
    }
    CScript engine;
    EXPECT_EQ(engine.LoadFile((dir / "zone.scr").string()), 0);
    // The lone carriage return inside the string split it: the line counts stay right.
    EXPECT_EQ(engine.GetLastError().Line, 3);
    {
        std::ofstream file(dir / "zone.scr", std::ios::binary);
        file << "GlobalVars(a:float)\r\nWorldScript(\r\na = 1)\r\n";
    }
    // The name differs from the file's in case and is still found. The engine that has just failed
    // loads this text without being cleared by the test.
    EXPECT_EQ(engine.LoadFile((dir / "ZONE.SCR").string()), 1) << engine.GetLastError().Text;
    EXPECT_EQ(engine.RunningCommands.size(), 1u);

    const std::string missing = (dir / "missing.scr").string();
    EXPECT_EQ(engine.LoadFile(missing), 0);
    // No text was read, so there is no line to report and the line is 0.
    EXPECT_EQ(engine.GetLastError().Code, 17);
    EXPECT_EQ(engine.GetLastError().Line, 0);
    EXPECT_EQ(engine.GetLastError().Text, "Unable to read file \"" + missing + "\"");
}

// A script file that does not compile is told with its file, as the file system
// names it (a game path's backslashes become '/'), and the error's line.
TEST(ScriptCompilerTest, LoadFileNamesTheFileOfACompileError) {
    CTempDir dir;
    std::filesystem::create_directories(dir / "Scripts");
    struct SCase {
        const char* text;
        std::string said;
    };
    const SCase cases[] = {
        {"WorldScript(", "Unexpected end of file, line 1"},
        {"GlobalVars(a:float)\nWorldScript(\n", "Unexpected end of file, line 2"},
        {"\n\nFoo", "Unexpected 'Foo', line 3"},
    };
    const std::string native = (dir / "Scripts" / "zone.scr").string();
    for (const SCase& c : cases) {
        {
            std::ofstream file(native, std::ios::binary);
            file << c.text;
        }
        CScript engine;
        // Has to exist before LoadFile runs, because the message is written during the load.
        CDebugCapture capture;
        // Asks for the file with backslashes and other letter cases than those on disk; the
        // message must show the name from disk.
        EXPECT_EQ(engine.LoadFile(dir.Path().string() + "\\scripts\\ZONE.scr"), 0) << c.text;
        EXPECT_TRUE(capture.Saw("Script file \"" + native + "\": " + c.said + "\n")) << capture.Text();
    }
}

TEST(ScriptCompilerTest, NumbersConvertAsAtofDoesWithinTheFloatRange) {
    CScript engine;
    // A number may start with its point or end with it, and a lone minus converts to 0. Sixty
    // nines exceed the largest float, about 3.4 · 10^38, and become infinity.
    ASSERT_EQ(Compile(engine, "WorldScript(GodMode(-.25, " + std::string(60, '9') + ") Sleep(-) Sleep(1.) )"),
              1);
    const auto& calls = engine.WorldLists.at(0)->Calls;
    EXPECT_EQ(calls.at(0).FloatArgs, (std::vector<float>{-0.25f, HUGE_VALF}));
    EXPECT_EQ(calls.at(1).FloatArgs, (std::vector<float>{0.0f}));
    EXPECT_EQ(calls.at(2).FloatArgs, (std::vector<float>{1.0f}));
}

TEST(ScriptCompilerTest, AreasAreFoundByIdInCreationOrder) {
    CScript engine;
    engine.FindOrAddArea(5).AddCircle(0, 0, 1);
    engine.FindOrAddArea(2);
    // Id 5 is known already, so this adds a second shape to the same area. Four calls therefore
    // leave three areas, in the order 5, 2, 7, and removing 2 keeps 5 before 7.
    engine.FindOrAddArea(5).AddRectangle(0, 0, 1, 1);
    engine.FindOrAddArea(7);
    ASSERT_EQ(engine.Areas.size(), 3u);
    EXPECT_EQ(engine.Areas[0].Shapes.size(), 2u);
    engine.DeleteArea(2);
    ASSERT_EQ(engine.Areas.size(), 2u);
    EXPECT_EQ(engine.Areas[0].Id, 5);
    EXPECT_EQ(engine.Areas[1].Id, 7);
    engine.Clear();
    EXPECT_TRUE(engine.Areas.empty());
}

TEST(ScriptCompilerTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string text = "WorldScript(ConsoleFloat(";
    // The text breaks off with thousands of calls still open. Read to its end it would give code
    // 1, like the texts cut short above; code 7 shows that the compiler stops at the depth before
    // it gets there.
    for (int i = 0; i < 5000; ++i) text += "Not(";
    text += "1";
    CScript engine;
    EXPECT_EQ(engine.CompileText(text, 1), 0);
    EXPECT_EQ(engine.GetLastError().Code, 7);
}

} // namespace
