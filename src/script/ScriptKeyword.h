#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// One word of the script language: a syntax word, a command or a function.
// A command has a command signature (parameter letters, possibly empty); a
// function has a function signature (result letter, then parameter letters).
struct CScriptKeyword {
    const char* name;
    uint32_t id;
    const char* functionSignature;
    const char* commandSignature;
};

// Value kinds of the script language, in the order of a frame's tables.
namespace ScriptKind {
constexpr int32_t kFloat = 1;
constexpr int32_t kString = 2;
constexpr int32_t kObject = 3;
constexpr int32_t kGroup = 4;
} // namespace ScriptKind

// Keyword ids and lexeme classes the compiler and run time switch on.
namespace ScriptId {
constexpr int32_t kName = 0;
constexpr int32_t kScriptCall = 8;
constexpr int32_t kFor = 107;
constexpr int32_t kForIf = 108;
constexpr int32_t kOpen = 109;
constexpr int32_t kClose = 110;
constexpr int32_t kIf = 111;
constexpr int32_t kThen = 112;
constexpr int32_t kComma = 113;
constexpr int32_t kAssign = 114;
constexpr int32_t kColon = 115;
constexpr int32_t kWorldScript = 116;
constexpr int32_t kScript = 117;
constexpr int32_t kDeclareScript = 118;
constexpr int32_t kGlobalVars = 119;
constexpr int32_t kAssignment = 120;
constexpr int32_t kKillScript = 121;
constexpr int32_t kNumber = 122;
constexpr int32_t kString = 123;
constexpr int32_t kConsoleFloat = 125;
constexpr int32_t kConsoleString = 126;
} // namespace ScriptId

// The 225 rows of the language in their fixed order (ids go into saves).
std::span<const CScriptKeyword> GetScriptKeywords();

// The row whose name is the longest case-insensitive (ASCII) prefix of the text,
// the later row on a tie; null when no row matches.
const CScriptKeyword* MatchKeyword(std::string_view text);
// The same answer found by comparing every row in turn; kept as the reference the
// indexed lookup is checked and measured against.
const CScriptKeyword* MatchKeywordByScan(std::string_view text);

// The row with that id, or null.
[[nodiscard]] const CScriptKeyword* FindKeywordById(int32_t id);
// The parameter letters of the function with that id whose result has the kind
// (1 float "F", 2 string "S", 3 object "O", 4 group "G"); null when there is none.
[[nodiscard]] const char* FindFunctionSignature(int32_t id, int32_t kind);
// The row's name, or "Unknown command".
const char* GetKeywordName(int32_t id);
