/*
 * Turns script text into classified lexemes in two passes. PreprocessDefines works line by line,
 * collecting definitions and applying those seen so far to the lines after them. TokenizeScript
 * cuts text into runs and has ClassifyLexeme decide where each lexeme ends, with the keyword table
 * supplying the longest matching word. The first pass writes one line for each line it reads, so
 * line numbers from the second still fit the source. Both report a failure by filling the
 * CScriptError and returning false.
 */
#include "script/ScriptLexer.h"

#include <cstdarg>

#include "core/Fatal.h"
#include "script/ScriptKeyword.h"

// The 0 turns into false in the functions here that return bool, so one return statement both
// records and reports the failure.
int CScriptError::Set(int32_t line, int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Text = FormatLimited(format, args);
    va_end(args);
    Code = code;
    Line = line;
    return 0;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsDelimiter(char c) {
    return c == '(' || c == ')' || c == ',' || c == ':' || c == '=';
}

// Rewrites one line with the defines in list order, longest names first.
bool ApplyDefines(std::string& line, const std::vector<CScriptDefine>& defines, int32_t lineNumber,
                  CScriptError& error) {
    // Counted over the whole line, so all definitions share one allowance.
    int rewrites = 0;
    // The list is walked once: a value that brings in a name from earlier in the list leaves it as
    // it is, while names further down are still replaced.
    for (const CScriptDefine& define : defines) {
        // The search starts again at the line's start; since nothing before the
        // replaced occurrence changed, no new occurrence can begin earlier than one
        // name length before it.
        size_t from = 0;
        size_t at;
        while ((at = line.find(define.Name, from)) != std::string::npos) {
            line.replace(at, define.Name.size(), define.Value);
            // With the name AB and the value B, the line AAB has its hit at 1 and becomes AB; from
            // goes back to 0, where the new AB is found. The comparison keeps the unsigned
            // subtraction from wrapping when the hit is near the start.
            from = at + 1 > define.Name.size() ? at + 1 - define.Name.size() : 0;
            if (++rewrites > kMaxDefineRewrites || line.size() > kMaxDefineLine)
                return error.Set(lineNumber, ScriptError::kWrongDefine, "Wrong #define %s",
                                 define.Name.c_str());
        }
    }
    return true;
}

} // namespace

// On failure the text keeps its old content, since the result replaces it only at the end. A last
// line without a newline gains one.
bool PreprocessDefines(std::string& text, CScriptError& error) {
    static constexpr std::string_view kDefine = "#define";
    std::vector<CScriptDefine> defines;
    std::string result;
    result.reserve(text.size() + 1);
    std::string line;
    size_t start = 0;
    int32_t lineNumber = 0;
    // The line number test lets empty text through once, which yields a single newline.
    while (start < text.size() || lineNumber == 0) {
        ++lineNumber;
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view source(text.data() + start, end - start);
        start = end + 1;
        if (source.substr(0, kDefine.size()) == kDefine) {
            size_t i = kDefine.size();
            while (i < source.size() && IsScriptSpace(source[i])) ++i;
            size_t nameEnd = i;
            while (nameEnd < source.size() && !IsScriptSpace(source[nameEnd])) ++nameEnd;
            CScriptDefine define{std::string(source.substr(i, nameEnd - i)), {}};
            i = nameEnd;
            while (i < source.size() && IsScriptSpace(source[i])) ++i;
            define.Value = source.substr(i);
            // An empty name would be found at every position, and a value holding its own name
            // would bring the name back with each replacement.
            if (define.Name.empty() || define.Value.find(define.Name) != std::string::npos)
                return error.Set(lineNumber, ScriptError::kWrongDefine, "Wrong #define %s",
                                 define.Name.c_str());
            // Longer names go first so that a shorter name inside them cannot break them up; names
            // of equal length keep the order in which they were defined.
            auto place = defines.begin();
            while (place != defines.end() && place->Name.size() >= define.Name.size()) ++place;
            defines.insert(place, std::move(define));
            result.push_back('\n');
            continue;
        }
        line.assign(source);
        if (!ApplyDefines(line, defines, lineNumber, error)) return false;
        result += line;
        result.push_back('\n');
    }
    text = std::move(result);
    return true;
}

// Tries a number, then a quoted string, then a keyword. "1.2.3" ends at its second point, giving
// "1.2" and a rest of 2. A minus counts only in first place, so "3-2" is cut after the 3. A quote
// without a partner is classed as a name.
int32_t ClassifyLexeme(std::string_view text, size_t* rest) {
    size_t length = 0;
    int32_t cls = ScriptId::kName;
    if (!text.empty() && (IsDigit(text[0]) || text[0] == '.' || text[0] == '-')) {
        bool point = text[0] == '.';
        length = 1;
        while (length < text.size() && (IsDigit(text[length]) || text[length] == '.')) {
            if (text[length] == '.') {
                if (point) break;
                point = true;
            }
            ++length;
        }
        cls = ScriptId::kNumber;
    } else if (!text.empty() && text[0] == '"') {
        const size_t close = text.find('"', 1);
        if (close != std::string_view::npos) {
            length = close + 1;
            cls = ScriptId::kString;
        }
    } else if (const CScriptKeyword* keyword = MatchKeyword(text)) {
        length = std::char_traits<char>::length(keyword->name);
        cls = static_cast<int32_t>(keyword->id);
    }
    if (rest) *rest = cls == ScriptId::kName ? 0 : text.size() - length;
    return cls;
}

bool TokenizeScript(std::string_view text, std::vector<CScriptLexeme>& lexemes, CScriptError& error) {
    lexemes.clear();
    const size_t n = text.size();
    size_t pos = 0;
    int32_t line = 1;
    for (;;) {
        while (pos < n && IsScriptSpace(text[pos])) {
            if (text[pos] == '\n') ++line;
            ++pos;
        }
        if (pos >= n) return true;
        const size_t start = pos;
        bool quote = false;
        // Collects a run up to whitespace or to a delimiter that is not its first character; a
        // plain space between quotes stays inside. A run can hold several lexemes: "(GetX" is
        // classed as the bracket with 4 characters left, and the scan resumes at the G.
        while (pos < n) {
            const char c = text[pos];
            if (IsScriptSpace(c) && !(c == ' ' && quote)) break;
            if (c == '"')
                quote = !quote;
            else if (IsDelimiter(c) && pos != start && !quote)
                break;
            ++pos;
        }
        const std::string_view buffer = text.substr(start, std::min(pos - start, kMaxLexeme));
        if (buffer.starts_with("/*")) {
            for (;;) {
                if (pos >= n)
                    return error.Set(line, ScriptError::kEndOfFile, "End of file before '%s'", "*/");
                const char c = text[pos];
                if (c == '\n') {
                    ++line;
                } else if (c == '"') {
                    quote = !quote;
                } else if (c == '*' && !quote && pos + 1 < n && text[pos + 1] == '/') {
                    pos += 2;
                    break;
                }
                ++pos;
            }
            continue;
        }
        // The newline itself is left to the whitespace loop above, which counts it.
        if (buffer.starts_with("//")) {
            while (pos < n && text[pos] != '\n') ++pos;
            continue;
        }
        size_t rest = 0;
        const int32_t cls = ClassifyLexeme(buffer, &rest);
        CScriptLexeme& lexeme = lexemes.emplace_back();
        lexeme.Text.assign(buffer.substr(0, buffer.size() - rest));
        lexeme.Line = line;
        lexeme.Class = cls;
        // A name keeps the scan after its run (characters past the 255th are skipped);
        // anything else rescans what follows it.
        if (cls != ScriptId::kName) pos = start + lexeme.Text.size();
    }
}
