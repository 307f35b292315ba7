#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

class CStream;

using CStringArray = std::vector<std::string>;

// Cuts the text at every separator; each piece is trimmed, empty pieces kept.
int SplitString(std::string_view text, CStringArray& out, char separator);
// As SplitString, but pieces of length 0 are skipped (before trimming).
int SplitStringSkipEmpty(std::string_view text, CStringArray& out, char separator);
// As SplitString, but separators between the opening and closing characters do not split.
int SplitStringNested(std::string_view text, CStringArray& out, char separator, char open, char close);
// Splits a console command line at blanks; double quotes group words and are kept.
int SplitCommandLine(std::string_view text, CStringArray& out);
int JoinStrings(std::string& destination, const CStringArray& parts, char separator);
int ReplaceChar(std::string& text, char from, char to);
void RemoveCarriageReturns(std::string& text);
// Replaces every occurrence, searching on after each inserted replacement.
void ReplaceString(std::string& text, std::string_view from, std::string_view to);
void AppendFloat(std::string& text, float value);
void AppendInt(std::string& text, int value);
// The text between the first opening delimiter and the next closing one; false when absent.
[[nodiscard]] bool FindDelimitedRange(std::string_view text, std::string_view open, std::string_view close,
                                      size_t& begin, size_t& end);
std::string_view TrimWhiteSpace(std::string_view text);
using platform::EqualsNoCaseAZ;
using platform::LowerAZ;
using platform::ToLowerAZ;

// Walks a source text token by token, cut at a separator text.
class CStringTokenizer {
public:
    CStringTokenizer(std::string_view source, std::string_view separator)
        : m_source(source), m_separator(separator) {}
    const std::string* First();
    const std::string* Next();

private:
    int64_t m_position = -1;
    std::string_view m_source;
    std::string_view m_separator;
    std::string m_token;
};

// Length-prefixed strings: a 4-byte length L (text length + 1), then L bytes of text
// and its zero. Readers take a bounded cursor over memory and fail (false) when the
// bytes run out; the cursor then stays where it was.
void WritePrefixedString(const std::string& text, CStream& out);
[[nodiscard]] bool ReadPrefixedString(std::string& text, std::span<const uint8_t>& cursor);
// As ReadPrefixedString, except that L = 0 leaves the string as it was.
[[nodiscard]] bool ReadPrefixedStdString(std::string& text, std::span<const uint8_t>& cursor);
void WriteStringArray(const CStringArray& strings, CStream& out);
[[nodiscard]] bool ReadStringArray(CStringArray& strings, std::span<const uint8_t>& cursor);

[[nodiscard]] bool ReadFileToString(const std::string& path, std::string& out);
[[nodiscard]] bool WriteStringToFile(const std::string& path, std::string_view text);

// The two texts one after the other (model name + ".lnk", folder + "figures.res").
std::string ConcatString(std::string_view first, std::string_view second);
// Same length and same bytes.
bool StringEquals(std::string_view a, std::string_view b);
// Same length and the same bytes but for the case of ASCII letters.
bool StringEqualsIgnoreCase(std::string_view a, std::string_view b);
// Copies the bytes of [first, last) to the destination and answers the end of the copy.
uint8_t* CopyByteRange(const uint8_t* first, const uint8_t* last, uint8_t* destination);
