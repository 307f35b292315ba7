#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The compile error record: message, code and line of the first error.
struct CScriptError {
    std::string Text = "Unknown error";
    int32_t Code = 0;
    int32_t Line = 0;

    // Formats the message (at most 1023 characters) and answers 0, so a failing step
    // can return through it.
    int Set(int32_t line, int32_t code, const char* format, ...) __attribute__((format(printf, 4, 5)));
};

// Error codes of the compiler.
namespace ScriptError {
constexpr int32_t kNone = 0;
constexpr int32_t kEndOfFile = 1;
constexpr int32_t kWrongLexeme = 2;
constexpr int32_t kUnexpected = 3;
constexpr int32_t kExpected = 4;
constexpr int32_t kNotEnoughParameters = 5;
constexpr int32_t kTooManyParameters = 6;
constexpr int32_t kParameterType = 7;
constexpr int32_t kLoopCounter = 8;
constexpr int32_t kFloatFunction = 9;
constexpr int32_t kIfSection = 10;
constexpr int32_t kNoCondition = 11;
constexpr int32_t kUnknownType = 12;
constexpr int32_t kDuplicateVariable = 13;
constexpr int32_t kSecondWorldScript = 14;
constexpr int32_t kDuplicateScript = 15;
constexpr int32_t kMultipleDeclaration = 16;
constexpr int32_t kUnreadableFile = 17;
constexpr int32_t kWrongDefine = 18;
} // namespace ScriptError

// One definition of the #define pass.
struct CScriptDefine {
    std::string Name;
    std::string Value;
};

// One lexeme with the line it starts on and its class (0 name, 122 number, 123 string
// literal, or a keyword id).
struct CScriptLexeme {
    std::string Text = "None";
    int32_t Line = -1;
    int32_t Class = 0;
};

// Limits that keep a #define from rewriting a line forever.
constexpr int kMaxDefineRewrites = 4096;
constexpr size_t kMaxDefineLine = 64 * 1024;
// The lexeme buffer holds 255 characters.
constexpr size_t kMaxLexeme = 255;

// The class of the lexeme that begins the text; rest receives how many characters
// of the text follow that lexeme.
int32_t ClassifyLexeme(std::string_view text, size_t* rest = nullptr);

// Runs the line-based #define pass over the text in place. Refuses an empty name, a
// value holding its own name, and a line rewritten too often or too long (code 18).
bool PreprocessDefines(std::string& text, CScriptError& error);

// Cuts the text into lexemes; the only failure is an unclosed block comment (code 1).
bool TokenizeScript(std::string_view text, std::vector<CScriptLexeme>& lexemes, CScriptError& error);

// Whitespace as the C locale's isspace sees it; bytes from 0x80 up are none.
inline bool IsScriptSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
