/*
 * Checks how script text becomes classified lexemes. The text goes through two passes in a fixed
 * order: PreprocessDefines rewrites it in place, then TokenizeScript cuts it, giving each lexeme a
 * class and a line. The class is a keyword's id from the table, 122 for a number, 123 for a string
 * and 0 for a plain name, so the keyword tests guard values the lexer tests rely on. Line numbers
 * have to survive both passes, because errors report them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/ScriptKeyword.h"
#include "script/ScriptLexer.h"

namespace {

struct SLexed {
    std::string text;
    int32_t line;
    int32_t cls;
};

// Preprocesses and cuts the text as a compile does; failure answers the error.
std::vector<SLexed> Lex(std::string text, CScriptError* failure = nullptr) {
    CScriptError error;
    std::vector<CScriptLexeme> lexemes;
    // The second pass is skipped when the first fails, so the error kept is the one from the pass
    // that stopped.
    const bool ok = PreprocessDefines(text, error) && TokenizeScript(text, lexemes, error);
    if (failure) *failure = error;
    // Passing a failure pointer means that an error is expected: the call then has to fail, and
    // without the pointer it has to succeed.
    EXPECT_EQ(ok, failure == nullptr) << error.Text;
    std::vector<SLexed> out;
    for (const CScriptLexeme& lexeme : lexemes) out.push_back({lexeme.Text, lexeme.Line, lexeme.Class});
    return out;
}

std::vector<std::string> Texts(const std::string& text) {
    std::vector<std::string> out;
    for (const SLexed& lexeme : Lex(text)) out.push_back(lexeme.text);
    return out;
}

using Strings = std::vector<std::string>;

TEST(ScriptKeywordTest, TableKeepsRowsIdsAndSignatures) {
    const auto rows = GetScriptKeywords();
    ASSERT_EQ(rows.size(), 225u);
    // Spot rows at each boundary: ids go into saves, so order and ids are fixed.
    struct SRow {
        size_t row;
        const char* name;
        uint32_t id;
        // In a function signature the first letter is the result and the rest are parameters:
        // "FOgf" gives a float. Null means the row cannot be used in that role, while an empty
        // command signature, as for FixItems, means a command without parameters.
        const char* function;
        const char* command;
    };
    const SRow expected[] = {
        {0, "(", 109, nullptr, nullptr},
        {10, "then", 112, nullptr, nullptr},
        {11, "ActivateTrap", 149, nullptr, "of"},
        {45, "Follow", 59, nullptr, "oo"},
        {48, "FixItems", 223, nullptr, ""},
        {68, "KillScript", 121, nullptr, ""},
        {81, "SetPlayerAggression", 164, nullptr, "ff"},
        {122, "SetSunLight", 1, nullptr, "fffffffff"},
        {154, "For", 107, nullptr, "Og"},
        {155, "ForIf", 108, nullptr, "Ogf"},
        {156, "Every", 104, "FOgf", nullptr},
        {203, "IsCameraPlaying", 162, "F", nullptr},
        {223, "GetLeader", 228, "O", nullptr},
        {224, "IsUnitBlocked", 230, "Fo", nullptr},
    };
    for (const SRow& row : expected) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(rows[row.row].name, row.name);
        EXPECT_EQ(rows[row.row].id, row.id);
        if (row.function)
            EXPECT_STREQ(rows[row.row].functionSignature, row.function);
        else
            EXPECT_EQ(rows[row.row].functionSignature, nullptr);
        if (row.command)
            EXPECT_STREQ(rows[row.row].commandSignature, row.command);
        else
            EXPECT_EQ(rows[row.row].commandSignature, nullptr);
    }
    // Ids are unique and the compiler-only and unused ids have no row.
    std::vector<int> seen(256, 0);
    for (const CScriptKeyword& keyword : rows) ++seen[keyword.id];
    for (int id = 0; id < 256; ++id) EXPECT_LE(seen[id], 1) << id;
    for (int id : {0, 8, 21, 32, 120, 122, 123, 129, 233}) EXPECT_EQ(seen[id], 0) << id;
}

TEST(ScriptKeywordTest, IndexedLookupAnswersAsTheScan) {
    // Every row name, its case variants, prefixes and names with a tail must match
    // exactly as the literal scan of the table does.
    std::vector<std::string> probes = {
        "",       "x", "any", "ANY", "gssetvarmax", "GSSetVarMaxx", "UMAggressionX",
        "Runner", "r", "(x",  "==",  "\x80Run"};
    for (const CScriptKeyword& keyword : GetScriptKeywords()) {
        std::string name = keyword.name;
        probes.push_back(name);
        probes.push_back(name + "Tail");
        probes.push_back(name.substr(0, name.size() - 1));
        // Flipping bit 0x20 swaps the case of an ASCII letter; other characters are combined with
        // 0 and stay as they are.
        for (char& c : name)
            c = static_cast<char>(c ^ ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? 0x20 : 0));
        probes.push_back(name);
    }
    // The comparison is of row pointers, so both lookups must pick the very same row, not just
    // rows with equal names.
    for (const std::string& probe : probes)
        EXPECT_EQ(MatchKeyword(probe), MatchKeywordByScan(probe)) << probe;
    // Matching ignores case and takes the longest keyword that begins the text: "GSSetVarMin" is
    // no keyword itself, so its beginning "GSSetVar" matches.
    EXPECT_STREQ(MatchKeyword("gssetvarmax")->name, "GSSetVarMax");
    EXPECT_STREQ(MatchKeyword("GSSetVarMin")->name, "GSSetVar");
}

TEST(ScriptKeywordTest, SignatureQueriesByIdAndKind) {
    // The answer holds the parameters only, without the result letter, so GetLeader with its table
    // entry "O" gives an empty string. Null means that no function of this id has the asked result
    // kind.
    EXPECT_STREQ(FindFunctionSignature(73, ScriptKind::kFloat), "ff");  // Add
    EXPECT_EQ(FindFunctionSignature(73, ScriptKind::kObject), nullptr); // Add gives a float
    EXPECT_STREQ(FindFunctionSignature(228, ScriptKind::kObject), "");  // GetLeader
    EXPECT_STREQ(FindFunctionSignature(89, ScriptKind::kGroup), "gg");  // GroupAdd
    EXPECT_EQ(FindFunctionSignature(89, ScriptKind::kString), nullptr); // no function gives a string
    EXPECT_EQ(FindFunctionSignature(121, ScriptKind::kFloat), nullptr); // KillScript is a command
    EXPECT_STREQ(GetKeywordName(105), "Any");
    EXPECT_STREQ(GetKeywordName(8), "Unknown command");
}

TEST(ScriptLexerTest, ClassifiesTheLexemeThatBeginsTheText) {
    struct SCase {
        const char* text;
        int32_t cls;
        // Counts the characters left after the first lexeme: "1.2.3" yields "1.2" and leaves 2,
        // "RunFast" yields "Run" and leaves 4. A lone minus already counts as a number, and an
        // unclosed quote makes the whole text a plain name.
        size_t rest;
    } cases[] = {
        {"1.2.3", 122, 2}, {"5-3", 122, 2},      {"-", 122, 0},         {"-x", 122, 1},
        {".5", 122, 0},    {"\"a b\"x", 123, 1}, {"\"open", 0, 0},      {"GSSetVarMax(", 152, 1},
        {"any", 105, 0},   {"RunFast", 65, 4},   {"#OnBriefing", 0, 0}, {"(abc", 109, 3},
        {"then", 112, 0},  {"\x80name", 0, 0},
    };
    for (const SCase& c : cases) {
        // No case leaves 99 characters, so a value that was not written shows up as a mismatch.
        size_t rest = 99;
        EXPECT_EQ(ClassifyLexeme(c.text, &rest), c.cls) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(ScriptLexerTest, CutsTextsAsTheLanguageReadsThem) {
    struct SCase {
        const char* name;
        std::string text;
        Strings lexemes;
    } cases[] = {
        {"define after a space stays a name", " #define X 1\nX", {"#define", "X", "1", "X"}},
        {"longer define first", "#define A 1\n#define AB 2\nAB A", {"2", "1"}},
        {"define rewrites inside words", "#define HP Mana\nMaxHP(x)", {"MaxMana", "(", "x", ")"}},
        {"define applies to later lines only", "X\n#define X Y\nX", {"X", "Y"}},
        {"defines reach strings and comments", "#define a b\n\"a a\" // a", {"\"b b\""}},
        {"comments only", "// one\n/* two\n three */\n\n", {}},
        {"string with a space is one lexeme",
         "ConsoleString(\"a b\")",
         {"ConsoleString", "(", "\"a b\"", ")"}},
        {"string with a tab splits", "\"a\tb\"", {"\"a", "b\""}},
        {"line comment inside a run is a name", "a//b c //d", {"a//b", "c"}},
        {"two points", "1.2.3", {"1.2", ".3"}},
        {"minus after a digit", "5-3", {"5", "-3"}},
        {"longest keyword", "GSSetVarMax(1)", {"GSSetVarMax", "(", "1", ")"}},
        {"keyword splits a word", "RunFast", {"Run", "Fast"}},
        {"delimiters need no spaces", "a:float,b:group)", {"a", ":", "float", ",", "b", ":", "group", ")"}},
        {"carriage returns are white space", "if\r\nthen", {"if", "then"}},
        {"comment opener touching text runs to the next closer", "/*x*/ y */ z", {"z"}},
        {"quoted closer does not end a comment", "/* \"*/\" */ z", {"z"}},
    };
    for (const SCase& c : cases) EXPECT_EQ(Texts(c.text), c.lexemes) << c.name;
}

TEST(ScriptLexerTest, LexemesCarryTheirClassAndStartLine) {
    const auto lexed = Lex("any\n\n/* 3\n4\n5 */ Sleep\n\"s\"");
    ASSERT_EQ(lexed.size(), 3u);
    EXPECT_EQ(lexed[0].cls, 105);
    EXPECT_EQ(lexed[0].line, 1);
    EXPECT_EQ(lexed[1].text, "Sleep");
    EXPECT_EQ(lexed[1].line, 5);
    EXPECT_EQ(lexed[2].cls, 123);
    EXPECT_EQ(lexed[2].line, 6);
    // A block comment over lines 3 to 5 puts the next lexeme on line 6.
    EXPECT_EQ(Lex("a\nb\n/*\n\n*/\nc")[2].line, 6);
}

TEST(ScriptLexerTest, LongRunsAreCutTo255Characters) {
    const std::string name(300, 'q');
    auto lexed = Lex(name + " next");
    ASSERT_EQ(lexed.size(), 2u);
    EXPECT_EQ(lexed[0].text, std::string(255, 'q'));
    EXPECT_EQ(lexed[1].text, "next");
    // A long run that starts with a number loses nothing after its first lexeme.
    lexed = Lex("1" + name);
    ASSERT_EQ(lexed.size(), 2u);
    EXPECT_EQ(lexed[0].text, "1");
    // The limit holds for each lexeme rather than for the whole run: after the "1" there are still
    // 300 letters, of which 255 are kept. Cutting the run first would have left 254.
    EXPECT_EQ(lexed[1].text, std::string(255, 'q'));
}

TEST(ScriptLexerTest, UnclosedBlockCommentIsCodeOne) {
    CScriptError error;
    Lex("a\n/* open\n\n", &error);
    EXPECT_EQ(error.Code, 1);
    EXPECT_EQ(error.Text, "End of file before '*/'");
    EXPECT_EQ(error.Line, 4);
}

TEST(ScriptLexerTest, EndlessDefinesAreRefused) {
    struct SCase {
        const char* name;
        std::string text;
        int32_t line;
        const char* message;
    } cases[] = {
        {"empty name", "x\n#define\n", 2, "Wrong #define "},
        {"empty name with blanks", "#define   \n", 1, "Wrong #define "},
        {"value holds its name", "\n\n#define A xAx\nA", 3, "Wrong #define A"},
        {"line grows past the limit", "#define A " + std::string(70000, 'B') + "\nA", 2, "Wrong #define A"},
        {"line rewritten too often", "#define AB BA\n" + std::string(5000, 'A') + "B", 2, "Wrong #define AB"},
    };
    for (const SCase& c : cases) {
        CScriptError error;
        Lex(c.text, &error);
        EXPECT_EQ(error.Code, 18) << c.name;
        EXPECT_EQ(error.Line, c.line) << c.name;
        EXPECT_EQ(error.Text, c.message) << c.name;
    }
}

TEST(ScriptLexerTest, DefinePassKeepsLineNumbers) {
    std::string text = "#define A 1\nA\r\n#define B 2\nB";
    CScriptError error;
    ASSERT_TRUE(PreprocessDefines(text, error));
    // A define line leaves its line end behind, so the lines after it keep their numbers. Carriage
    // returns stay, and the last line gains a line end it did not have.
    EXPECT_EQ(text, "\n1\r\n\n2\n");
}

} // namespace
