/*
 * Cuts, joins, searches and edits text, and moves strings to and from streams, memory and files.
 * Most splitters share one loop that asks a callback at which index to cut, while the command line
 * has its own small state machine. Stored strings are written through a stream but read back
 * through a cursor over memory, which shrinks from the front as each one is taken. Functions that
 * fill a string or array clear or overwrite it, so their inputs must not be views into that same
 * output.
 */
#include "core/Strings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/Stream.h"
#include "platform/Files.h"

namespace {
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The callback is asked once per index in rising order, which lets SplitStringNested keep a
// running level in it. It is never asked at text.size(), so it may index the text directly.
template <class Splitter> int SplitPieces(std::string_view text, CStringArray& out, Splitter isSplit) {
    out.clear();
    size_t start = 0;
    // The extra step at the end emits the last piece, so "a,b," gives "a", "b" and an empty piece,
    // and an empty text gives one empty piece.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSplit(i)) {
            out.emplace_back(TrimWhiteSpace(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return 1;
}
} // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    while (end > begin && IsWhiteSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

int SplitString(std::string_view text, CStringArray& out, char separator) {
    return SplitPieces(text, out, [&](size_t i) { return text[i] == separator; });
}

int SplitStringSkipEmpty(std::string_view text, CStringArray& out, char separator) {
    out.clear();
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == separator) {
            // The length is tested before trimming: "a, ,,b" gives "a", an empty string from the
            // lone blank, and "b".
            if (i > start) out.emplace_back(TrimWhiteSpace(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return 1;
}

int SplitStringNested(std::string_view text, CStringArray& out, char separator, char open, char close) {
    int level = 0;
    return SplitPieces(text, out, [&](size_t i) {
        char c = text[i];
        // With comma and round brackets, "f(1,2),3" gives "f(1,2)" and "3". The opening character
        // is tested first, so the two must differ or the level would never fall. A closing
        // character without a partner is ignored, and an unclosed opening one keeps the rest in
        // one piece.
        if (c == open)
            ++level;
        else if (c == close && level > 0)
            --level;
        return c == separator && level == 0;
    });
}

int SplitCommandLine(std::string_view text, CStringArray& out) {
    // Between skips runs of blanks, so no empty words arise; InQuotes is the only state in which a
    // blank is kept.
    enum class Mode { Between, InWord, InQuotes } mode = Mode::Between;
    out.clear();
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (mode == Mode::InQuotes) {
                word.push_back(c);
            } else if (mode == Mode::InWord) {
                if (!word.empty()) out.push_back(word);
                word.clear();
                mode = Mode::Between;
            }
        } else if (c == '"') {
            // A closing quote returns to InWord, not Between, so text touching it joins the same
            // word: "a b"c stays one word. An unclosed quote takes in the rest of the line.
            mode = mode == Mode::InQuotes ? Mode::InWord : Mode::InQuotes;
            word.push_back(c);
        } else {
            if (mode == Mode::Between) mode = Mode::InWord;
            word.push_back(c);
        }
    }
    if (!word.empty()) out.push_back(word);
    return 1;
}

int JoinStrings(std::string& destination, const CStringArray& parts, char separator) {
    destination.clear();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) destination.push_back(separator);
        destination += parts[i];
    }
    return 1;
}

int ReplaceChar(std::string& text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    return 1;
}

void RemoveCarriageReturns(std::string& text) {
    std::erase(text, '\r');
}

void ReplaceString(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text would be found at every position and the loop would not end.
    if (from.empty()) return;
    size_t position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Stepping over the inserted text keeps it from being searched again, so replacing "a" by
        // "aa" ends and turns "aba" into "aabaa".
        position += to.size();
    }
}

void AppendFloat(std::string& text, float value) {
    // The largest float has 39 digits before the point; with sign, point, six decimals and the
    // zero it still fits in 64 bytes.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    text += buffer;
}

void AppendInt(std::string& text, int value) {
    text += std::to_string(value);
}

bool FindDelimitedRange(std::string_view text, std::string_view open, std::string_view close, size_t& begin,
                        size_t& end) {
    size_t start = text.find(open);
    if (start == std::string_view::npos) return false;
    start += open.size();
    // Searching behind the opening delimiter lets both be the same text, such as a quote. For
    // "x<ab>y" the range is 2 to 4, end excluded; begin and end are untouched on failure.
    size_t stop = text.find(close, start);
    if (stop == std::string_view::npos) return false;
    begin = start;
    end = stop;
    return true;
}

const std::string* CStringTokenizer::First() {
    m_position = 0;
    return Next();
}

// Returns a pointer to the one token buffer, so the next call overwrites it. Before First has been
// called the position is -1 and the answer is null. The source is only viewed and must outlive the
// tokenizer.
const std::string* CStringTokenizer::Next() {
    // Reaching the end exactly means finished, so "a,b," gives "a" and "b" without a trailing
    // empty token, and an empty source gives none.
    if (m_position == static_cast<int64_t>(m_source.size())) m_position = -1;
    if (m_position == -1) return nullptr;
    size_t position = static_cast<size_t>(m_position);
    // An empty separator makes the whole remaining text one token.
    size_t found = m_separator.empty() ? std::string_view::npos : m_source.find(m_separator, position);
    if (found == std::string_view::npos) {
        m_token = m_source.substr(position);
        m_position = static_cast<int64_t>(m_source.size());
    } else {
        m_token = m_source.substr(position, found - position);
        m_position = static_cast<int64_t>(found + m_separator.size());
    }
    return &m_token;
}

void WritePrefixedString(const std::string& text, CStream& out) {
    // The length counts the closing zero: "abc" is stored as 04 00 00 00 61 62 63 00.
    out.WriteUInt32(static_cast<uint32_t>(text.size() + 1));
    out.WriteCString(text);
}

namespace {
// Reads the length and the bytes behind it; null when they do not fit the cursor.
const char* TakePrefixed(std::span<const uint8_t>& cursor, uint32_t& length) {
    if (cursor.size() < 4) return nullptr;
    length = cursor[0] | cursor[1] << 8 | cursor[2] << 16 | static_cast<uint32_t>(cursor[3]) << 24;
    // Subtracting from the size, known to be at least 4, cannot wrap, whereas adding 4 to a huge
    // length could. The cursor moves only after this check.
    if (cursor.size() - 4 < length) return nullptr;
    const char* bytes = reinterpret_cast<const char*>(cursor.data() + 4);
    cursor = cursor.subspan(4 + static_cast<size_t>(length));
    return bytes;
}
} // namespace

bool ReadPrefixedString(std::string& text, std::span<const uint8_t>& cursor) {
    uint32_t length = 0;
    const char* bytes = TakePrefixed(cursor, length);
    if (!bytes) return false;
    // The text ends at its first zero, or after all the bytes when there is none.
    text.assign(bytes, strnlen(bytes, length));
    return true;
}

bool ReadPrefixedStdString(std::string& text, std::span<const uint8_t>& cursor) {
    uint32_t length = 0;
    const char* bytes = TakePrefixed(cursor, length);
    if (!bytes) return false;
    if (length) text.assign(bytes, strnlen(bytes, length));
    return true;
}

void WriteStringArray(const CStringArray& strings, CStream& out) {
    out.WriteUInt32(static_cast<uint32_t>(strings.size()));
    for (const std::string& text : strings) WritePrefixedString(text, out);
}

bool ReadStringArray(CStringArray& strings, std::span<const uint8_t>& cursor) {
    strings.clear();
    if (cursor.size() < 4) return false;
    uint32_t count = cursor[0] | cursor[1] << 8 | cursor[2] << 16 | static_cast<uint32_t>(cursor[3]) << 24;
    cursor = cursor.subspan(4);
    // The array grows with the strings really found instead of reserving room for count, which may
    // be damaged. On failure it holds the strings read so far, and the cursor stands before the
    // one that failed.
    for (uint32_t i = 0; i < count; ++i) {
        std::string text;
        if (!ReadPrefixedString(text, cursor)) return false;
        strings.push_back(std::move(text));
    }
    return true;
}

bool ReadFileToString(const std::string& path, std::string& out) {
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) return false;
    const std::optional<uint64_t> size = file.Size();
    if (!size || *size > out.max_size()) return false;
    out.assign(static_cast<size_t>(*size), '\0');
    const int64_t got = file.Read({reinterpret_cast<uint8_t*>(out.data()), out.size()});
    if (got < 0) return false;
    // Fewer bytes may arrive than the size promised, so the zeros left at the end are cut off.
    out.resize(static_cast<size_t>(got));
    return true;
}

bool WriteStringToFile(const std::string& path, std::string_view text) {
    return platform::ReplaceFileAtomically(platform::ResolvePath(path), text);
}

std::string ConcatString(std::string_view first, std::string_view second) {
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first);
    joined.append(second);
    return joined;
}

bool StringEquals(std::string_view a, std::string_view b) {
    return a == b;
}

bool StringEqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters where char is signed: tolower is undefined for negative values
               // other than EOF.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The source and destination may overlap. The returned end can serve as the destination of a
// following copy.
uint8_t* CopyByteRange(const uint8_t* first, const uint8_t* last, uint8_t* destination) {
    if (first == last) return destination;
    std::memmove(destination, first, static_cast<size_t>(last - first));
    return destination + (last - first);
}
