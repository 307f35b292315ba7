/*
 * Reads and edits INI text by loading the whole file into a list of lines and searching that list
 * for section headers and keys. No parsed state is kept between calls: a lookup loads the file
 * again, and a change loads it, edits the lines and saves them all, so untouched comments and
 * blank lines survive. The CIniFile methods are thin layers over free functions that fill
 * caller-supplied character buffers, and those functions share one loader and one set of line
 * rules. Numbers are parsed leniently from the leading part of the text, so malformed values give
 * a number instead of an error.
 */
#include "core/IniFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/ReportOnce.h"
#include "core/Strings.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"

namespace {

// Larger files are not read (and never rewritten, so nothing in them is lost).
constexpr uint64_t kMaxIniFileSize = 16 * 1024 * 1024;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Strips blanks and line-end characters from both ends. The result is a view into the argument, so
// the text behind it must outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// One INI file split into lines. Lines keep their text without the line end; the
// file's line-end style is kept for writing.
class CProfileText {
public:
    // Missing and Failed both read as absent values, but they differ for writers: a missing file
    // may be created, while a file that failed to load must not be overwritten.
    enum class ELoad { Ok, Missing, Failed };

    // The lines and line end are reset before the file is opened, so a Missing result leaves an
    // empty text with CRLF ends that ModifyProfile can fill and save as a new file.
    ELoad Load(const std::string& path) {
        m_lines.clear();
        m_lineEnd = "\r\n";
        platform::CFile file;
        if (!file.Open(path, platform::EFileMode::Read)) {
            // ENOTDIR means that a parent in the path is not a directory, so the file cannot exist
            // there; this counts as missing, not as unreadable.
            if (file.LastError() == ENOENT || file.LastError() == ENOTDIR) return ELoad::Missing;
            return Refuse(path, std::strerror(file.LastError()));
        }
        std::optional<uint64_t> size = file.Size();
        if (!size) return Refuse(path, "its size cannot be read");
        if (*size > kMaxIniFileSize) return Refuse(path, "it is larger than 16 MiB");
        std::string text(static_cast<size_t>(*size), '\0');
        int64_t got = file.Read({reinterpret_cast<uint8_t*>(text.data()), text.size()});
        if (got < 0) return Refuse(path, std::strerror(file.LastError()));
        // The read may deliver fewer bytes than the size reported, and the unread tail would
        // otherwise stay in the text as zero characters.
        text.resize(static_cast<size_t>(got));
        // The first newline alone decides the style for the whole file: "a\r\nb\n" is saved with
        // CRLF on both lines. A file with no newline keeps the CRLF default. The test for position
        // 0 keeps the look at the preceding character inside the text.
        size_t newline = text.find('\n');
        if (newline != std::string::npos && (newline == 0 || text[newline - 1] != '\r'))
            m_lineEnd.assign(1, '\n');
        std::string_view rest = text;
        // A final newline does not produce an extra empty line: "a\nb" and "a\nb\n" both give two
        // lines. Save ends every line, so the first form gains a final newline when it is
        // rewritten.
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            m_lines.emplace_back(line);
        }
        return ELoad::Ok;
    }

    // A file that is there but cannot be read is told once per run: its values read as
    // absent and it is never rewritten, which its author would not otherwise learn.
    static ELoad Refuse(const std::string& path, const std::string& why) {
        if (FirstReportOf("ini file " + path))
            platform::WriteWarningText("The INI file \"" + path + "\" cannot be read: " + why +
                                       ". Its values are taken as absent and it is not rewritten.\n");
        return ELoad::Failed;
    }

    // Writes all lines with the one line end chosen by Load, so a file with mixed ends becomes
    // uniform.
    bool Save(const std::string& path) const {
        std::string text;
        for (const std::string& line : m_lines) {
            text += line;
            text += m_lineEnd;
        }
        return platform::ReplaceFileAtomically(path, text);
    }

    // The section name of a header line, or nothing.
    static std::optional<std::string_view> SectionName(std::string_view line) {
        // Text after the closing bracket is ignored, and a missing bracket is tolerated: "[ Video
        // ] x" and "[Video" both give "Video". "[]" gives an empty name, which still counts as a
        // header and ends the section before it.
        line = Trim(line);
        if (line.empty() || line[0] != '[') return std::nullopt;
        line.remove_prefix(1);
        size_t close = line.find(']');
        return Trim(line.substr(0, close));
    }
    // A semicolon starts a comment only as the first character that is not blank; in "a=1 ; x" the
    // value is "1 ; x".
    static bool IsComment(std::string_view line) {
        line = Trim(line);
        return !line.empty() && line[0] == ';';
    }
    // A line without '=' is a key as a whole, because substr takes everything when find returns
    // npos.
    static std::string_view KeyOf(std::string_view line) { return Trim(line.substr(0, line.find('='))); }

    // Index of the header of the first section with that name.
    std::optional<size_t> FindSection(std::string_view section) const {
        // With duplicate sections the first one wins, for reading and for changes alike; keys in
        // later sections of the same name are not reached.
        section = Trim(section);
        for (size_t i = 0; i < m_lines.size(); ++i) {
            std::optional<std::string_view> name = SectionName(m_lines[i]);
            if (name && EqualsNoCaseAZ(*name, section)) return i;
        }
        return std::nullopt;
    }
    // One past the last line of the section whose header is at `header`.
    size_t SectionEnd(size_t header) const {
        // Comments and blank lines above the next header still belong to this section, which
        // matters when a section is deleted.
        size_t i = header + 1;
        while (i < m_lines.size() && !SectionName(m_lines[i])) ++i;
        return i;
    }
    // Searches just the section's own lines and returns the first match, so a duplicate key
    // further down is neither read nor changed. The header index must come from FindSection on the
    // same, unmodified lines.
    std::optional<size_t> FindKey(size_t header, std::string_view key) const {
        key = Trim(key);
        for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
            const std::string& line = m_lines[i];
            if (IsComment(line) || Trim(line).empty()) continue;
            if (EqualsNoCaseAZ(KeyOf(line), key)) return i;
        }
        return std::nullopt;
    }

    // Line indexes and views into these strings are good only until lines are inserted, erased or
    // replaced.
    std::vector<std::string> m_lines;
    std::string m_lineEnd;
};

// Readers and writers both resolve the name here, so the same name leads them to the same file.
std::string ResolveIniPath(std::string_view fileName) {
    return platform::ResolvePath(fileName);
}

// Puts the strings into the buffer as a zero-terminated list ended by one more zero.
uint32_t CopyList(const std::vector<std::string_view>& items, std::span<char> buffer) {
    // The closing double zero needs two bytes; a smaller buffer can hold at most a single
    // terminator and reports an empty list.
    if (buffer.size() < 2) {
        if (!buffer.empty()) buffer[0] = '\0';
        return 0;
    }
    size_t pos = 0;
    // With "ab" and "cd" in 8 bytes, the result is a b 0 c d 0 0 and the return value is 6, which
    // leaves out the closing zero. In 6 bytes, "ab" takes pos to 3, "cd" would need 7, so one
    // character fits: a b 0 c 0 0, returning 4. A return of size - 2 is therefore the sign of a
    // cut list that callers test for.
    for (std::string_view item : items) {
        // Room is needed for the item, its zero and the closing zero.
        if (pos + item.size() + 2 > buffer.size()) {
            // The previous item may already have filled the buffer up to its last byte.
            size_t room = pos + 2 <= buffer.size() ? buffer.size() - 2 - pos : 0;
            std::copy_n(item.begin(), room, buffer.begin() + static_cast<ptrdiff_t>(pos));
            buffer[buffer.size() - 2] = '\0';
            buffer[buffer.size() - 1] = '\0';
            return static_cast<uint32_t>(buffer.size() - 2);
        }
        std::copy(item.begin(), item.end(), buffer.begin() + static_cast<ptrdiff_t>(pos));
        pos += item.size();
        buffer[pos++] = '\0';
    }
    // The room check above leaves pos at most at the last byte, so the closing zero fits.
    buffer[pos] = '\0';
    if (pos == 0 && buffer.size() > 1) buffer[1] = '\0';
    return static_cast<uint32_t>(pos);
}

// Cuts the text to fit and terminates it; the count returned excludes the terminator. An empty
// buffer is left untouched and gives 0.
uint32_t CopyText(std::string_view text, std::span<char> buffer) {
    if (buffer.empty()) return 0;
    size_t n = std::min(text.size(), buffer.size() - 1);
    std::copy_n(text.begin(), n, buffer.begin());
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

// The value of a key as the reader sees it, or nothing when absent.
std::optional<std::string> ReadValue(std::string_view section, std::string_view key,
                                     std::string_view fileName) {
    // Nothing is returned when the file cannot be loaded or the section or key is not found. A key
    // that is there without a value gives an empty string, and callers rely on that difference
    // when they choose the default.
    CProfileText text;
    if (text.Load(ResolveIniPath(fileName)) != CProfileText::ELoad::Ok) return std::nullopt;
    std::optional<size_t> header = text.FindSection(section);
    if (!header) return std::nullopt;
    std::optional<size_t> line = text.FindKey(*header, key);
    if (!line) return std::nullopt;
    const std::string& whole = text.m_lines[*line];
    // The value starts after the first '=', so "a=b=c" gives "b=c".
    size_t equals = whole.find('=');
    if (equals == std::string::npos) return std::string();
    // One matching pair of quotes is removed after trimming, which lets a quoted value keep its
    // outer blanks. The length test stops a lone quote from being taken as both ends of a pair.
    std::string_view value = Trim(std::string_view(whole).substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// A line break inside a name or value would split into separate lines at the next load and could
// pass for another key or a header.
bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Applies a change to the file's lines and writes it back; a file that exists but
// cannot be read is left alone.
template <class Change> bool ModifyProfile(std::string_view fileName, Change change) {
    // The change receives the text and whether the file exists, and returns whether it altered
    // anything.
    std::string path = ResolveIniPath(fileName);
    CProfileText text;
    CProfileText::ELoad loaded = text.Load(path);
    if (loaded == CProfileText::ELoad::Failed) return false;
    // When nothing was altered the file is not rewritten. The result is then true if the file
    // exists and false if it is missing, so deleting an absent key from an existing file succeeds.
    if (!change(text, loaded == CProfileText::ELoad::Ok)) return loaded == CProfileText::ELoad::Ok;
    return text.Save(path);
}

std::string FormatWith(const char* format, double value) {
    std::array<char, 512> buffer{};
    int n = std::snprintf(buffer.data(), buffer.size(), format, value);
    // snprintf returns the length the full text would have had, which can exceed the buffer, so
    // the count is capped at what was stored.
    if (n < 0) return std::string();
    return std::string(buffer.data(), std::min(static_cast<size_t>(n), buffer.size() - 1));
}

// The elements are split as strings first and then converted. When the key is absent or empty, 0
// is returned and the destination keeps its old contents.
template <class Destination>
int ReadIntArray(const CIniFile& file, std::string_view section, std::string_view key, Destination& values) {
    CStringArray parts;
    if (!file.GetStringArray(section, key, parts, ',')) return 0;
    using T = std::remove_reference_t<decltype(values[0])>;
    // The container's resizing call is picked at compile time: SetSize where the type has it,
    // resize otherwise.
    if constexpr (requires { values.SetSize(size_t{}); }) {
        values.SetSize(parts.size());
    } else {
        values.resize(parts.size());
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        // Narrower element types keep the low bits: for uint8_t, "300" is stored as 44 and "-1" as
        // 255. Text without leading digits is stored as 0.
        values[i] = static_cast<T>(static_cast<uint32_t>(ParseLeadingInt(parts[i])));
    }
    return 1;
}

} // namespace

// Parses the number at the start of the text and ignores what follows, so "2.5abc" gives 2.5; text
// with no number gives 0. The sign is handled by hand because from_chars does not accept a leading
// plus.
double ParseLeadingDouble(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r')) ++i;
    text.remove_prefix(i);
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // A second sign after the first is not a number.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return 0.0;
    double value = 0.0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves the value unset when the number is out of range, so strtod supplies the
    // limit: "1e999" becomes infinity and "1e-999" becomes 0. The copy is needed because strtod
    // wants a terminated string.
    if (error == std::errc::result_out_of_range) {
        std::string copy(text.substr(0, static_cast<size_t>(end - text.data())));
        value = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

// Reads decimal digits up to the first other character: "12abc" gives 12, "0x10" gives 0 and empty
// text gives 0.
int32_t ParseLeadingInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // The sum is kept unsigned so that too many digits wrap modulo 2^32 instead of overflowing a
    // signed type. "4294967295" thus comes back as -1, which lets full-range unsigned values pass
    // through the signed result.
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// The default serves when the value cannot be found, not when it is empty: "key=" yields an empty
// string. Trailing blanks are dropped from the default.
uint32_t GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                                 std::span<char> buffer, std::string_view fileName) {
    std::optional<std::string> value = ReadValue(section, key, fileName);
    if (value) return CopyText(*value, buffer);
    while (!defaultText.empty() && IsBlank(defaultText.back())) defaultText.remove_suffix(1);
    return CopyText(defaultText, buffer);
}

// The names are views into the loaded lines, so the text has to stay alive until CopyList has
// copied them. Repeated sections are listed as often as they occur.
uint32_t GetPrivateProfileSectionNames(std::span<char> buffer, std::string_view fileName) {
    CProfileText text;
    std::vector<std::string_view> names;
    if (text.Load(ResolveIniPath(fileName)) == CProfileText::ELoad::Ok) {
        for (const std::string& line : text.m_lines) {
            if (std::optional<std::string_view> name = CProfileText::SectionName(line))
                names.push_back(*name);
        }
    }
    return CopyList(names, buffer);
}

// Lines are copied whole, keys and values together and with their indentation; comments and blank
// lines are left out. An absent section gives an empty list.
uint32_t GetPrivateProfileSection(std::string_view section, std::span<char> buffer,
                                  std::string_view fileName) {
    CProfileText text;
    std::vector<std::string_view> lines;
    if (text.Load(ResolveIniPath(fileName)) == CProfileText::ELoad::Ok) {
        if (std::optional<size_t> header = text.FindSection(section)) {
            for (size_t i = *header + 1, end = text.SectionEnd(*header); i < end; ++i) {
                const std::string& line = text.m_lines[i];
                if (Trim(line).empty() || CProfileText::IsComment(line)) continue;
                lines.push_back(line);
            }
        }
    }
    return CopyList(lines, buffer);
}

uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                              std::string_view fileName) {
    std::optional<std::string> value = ReadValue(section, key, fileName);
    // Unlike the string reader, an empty value also selects the default. A value that has text but
    // no leading digits still gives 0.
    if (!value || value->empty()) return static_cast<uint32_t>(defaultValue);
    return static_cast<uint32_t>(ParseLeadingInt(*value));
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               std::string_view fileName) {
    section = Trim(section);
    key = Trim(key);
    // Refuses names that would not read back as written: ']' ends a section name, '=' ends a key,
    // and a leading '[' or ';' turns the line into a header or a comment. The emptiness test comes
    // first so that key[0] exists.
    if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        key[0] == '[' || key[0] == ';') {
        return false;
    }
    return ModifyProfile(fileName, [&](CProfileText& text, bool) {
        std::optional<size_t> header = text.FindSection(section);
        if (!header) {
            // A blank line sets the new section apart, unless the file is empty or already ends
            // with one.
            if (!text.m_lines.empty() && !Trim(text.m_lines.back()).empty()) text.m_lines.emplace_back();
            text.m_lines.push_back(std::string(1, '[').append(section).append(1, ']'));
            text.m_lines.push_back(std::string(key) + "=" + std::string(value));
            return true;
        }
        if (std::optional<size_t> line = text.FindKey(*header, key)) {
            // The key keeps the spelling found in the file, while indentation and blanks around
            // '=' are dropped. The new line is built completely before the assignment, because
            // KeyOf returns a view into the line being replaced.
            text.m_lines[*line] =
                std::string(CProfileText::KeyOf(text.m_lines[*line])) + "=" + std::string(value);
            return true;
        }
        // New keys go after the section's last line that is not blank.
        size_t insert = text.SectionEnd(*header);
        while (insert > *header + 1 && Trim(text.m_lines[insert - 1]).empty()) --insert;
        // For "[A]", "x=1", a blank line and "[B]", the section end is index 3 and the step back
        // gives 2, so the blank line stays in front of "[B]". The search stops just below the
        // header, which also handles an empty section.
        text.m_lines.insert(text.m_lines.begin() + static_cast<ptrdiff_t>(insert),
                            std::string(key) + "=" + std::string(value));
        return true;
    });
}

bool DeletePrivateProfileKey(std::string_view section, std::string_view key, std::string_view fileName) {
    return ModifyProfile(fileName, [&](CProfileText& text, bool exists) {
        // Returning false here keeps a deletion from creating a missing file.
        if (!exists) return false;
        std::optional<size_t> header = text.FindSection(section);
        std::optional<size_t> line = header ? text.FindKey(*header, key) : std::nullopt;
        if (!line) return false;
        text.m_lines.erase(text.m_lines.begin() + static_cast<ptrdiff_t>(*line));
        return true;
    });
}

bool DeletePrivateProfileSection(std::string_view section, std::string_view fileName) {
    return ModifyProfile(fileName, [&](CProfileText& text, bool exists) {
        if (!exists) return false;
        std::optional<size_t> header = text.FindSection(section);
        if (!header) return false;
        // Everything up to the next header goes, including comments written directly above that
        // header. Just the first section of this name is removed.
        text.m_lines.erase(text.m_lines.begin() + static_cast<ptrdiff_t>(*header),
                           text.m_lines.begin() + static_cast<ptrdiff_t>(text.SectionEnd(*header)));
        return true;
    });
}

int CIniFile::GetSections(CStringArray& sections) const {
    sections.clear();
    std::vector<char> buffer(kListBufferSize);
    uint32_t length = GetPrivateProfileSectionNames(buffer, m_fileName);
    // The list ends at an empty string, so the walk advances past each name and its zero until it
    // meets the closing zero.
    for (const char* p = buffer.data(); *p; p += std::char_traits<char>::length(p) + 1)
        sections.emplace_back(p);
    // Returns 0 both for an empty list and for one at the length CopyList reports when it runs out
    // of room; in the second case the array still holds the names that fitted, the last one
    // possibly shortened.
    return length == 0 || length == kListBufferSize - 2 ? 0 : 1;
}

int CIniFile::GetEntries(std::string_view section, CStringArray& keys) const {
    keys.clear();
    std::vector<char> buffer(kListBufferSize);
    uint32_t length = GetPrivateProfileSection(section, buffer, m_fileName);
    for (const char* p = buffer.data(); *p; p += std::char_traits<char>::length(p) + 1) {
        std::string_view line(p);
        size_t equals = line.find('=');
        // A line without '=' is reported whole, as FindKey also treats it as a key.
        keys.emplace_back(equals == std::string_view::npos ? line : TrimWhiteSpace(line.substr(0, equals)));
    }
    return length == 0 || length == kListBufferSize - 2 ? 0 : 1;
}

int32_t CIniFile::GetInt(std::string_view section, std::string_view key, int32_t defaultValue) const {
    return static_cast<int32_t>(GetPrivateProfileInt(section, key, defaultValue, m_fileName));
}
// A default above the signed range comes back as the negative number with the same bits.
int32_t CIniFile::GetInt(std::string_view section, std::string_view key, uint32_t defaultValue) const {
    return GetInt(section, key, static_cast<int32_t>(defaultValue));
}
int32_t CIniFile::GetInt(std::string_view section, std::string_view key, int16_t defaultValue) const {
    return GetInt(section, key, static_cast<int32_t>(defaultValue));
}
int32_t CIniFile::GetInt(std::string_view section, std::string_view key, uint16_t defaultValue) const {
    return GetInt(section, key, static_cast<int32_t>(defaultValue));
}
int32_t CIniFile::GetInt(std::string_view section, std::string_view key, int8_t defaultValue) const {
    return GetInt(section, key, static_cast<int32_t>(defaultValue));
}
int32_t CIniFile::GetInt(std::string_view section, std::string_view key, uint8_t defaultValue) const {
    return GetInt(section, key, static_cast<int32_t>(defaultValue));
}

// The default travels as text through the same path as a stored value, so %g rounds it to six
// significant digits: 0.1234567 is returned as 0.123457. A key with an empty value gives 0, not
// the default.
double CIniFile::GetFloat(std::string_view section, std::string_view key, double defaultValue) const {
    return ParseLeadingDouble(GetString(section, key, FormatWith("%g", defaultValue)));
}
double CIniFile::GetFloat(std::string_view section, std::string_view key, float defaultValue) const {
    return GetFloat(section, key, static_cast<double>(defaultValue));
}

// Values of kStringBufferSize characters or more are cut to one less than that; the float and
// array readers get their text from here and share the limit.
std::string CIniFile::GetString(std::string_view section, std::string_view key,
                                std::string_view defaultText) const {
    std::array<char, kStringBufferSize> buffer{};
    uint32_t length = GetPrivateProfileString(section, key, defaultText, buffer, m_fileName);
    return std::string(buffer.data(), length);
}

// Returns false without touching the array when the key is absent or empty; otherwise the elements
// are appended to what the array already holds.
bool CIniFile::GetStringArray(std::string_view section, std::string_view key, CStringArray& values,
                              char separator) const {
    std::string value = GetString(section, key, "");
    if (value.empty()) return false;
    // The extra separator closes the last element, so the loop needs no special case after it: "1,
    // 2" becomes "1, 2," and gives "1" and "2". A value that already ends with a separator gives
    // an empty last element. Separators cannot be escaped.
    value += separator;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != separator) continue;
        values.emplace_back(TrimWhiteSpace(std::string_view(value).substr(start, i - start)));
        start = i + 1;
    }
    return true;
}

int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          std::vector<uint8_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          std::vector<uint16_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          std::vector<int32_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          std::vector<uint32_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          CAlignedArray<uint8_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          CAlignedArray<uint16_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}
int CIniFile::GetIntArray(std::string_view section, std::string_view key,
                          CAlignedArray<uint32_t>& values) const {
    return ReadIntArray(*this, section, key, values);
}

// Returns 1 on success and 0 when the names are refused or the file cannot be changed. Each call
// loads and saves the whole file, so a long series of writes repeats that work.
int CIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) const {
    return WritePrivateProfileString(section, key, value, m_fileName) ? 1 : 0;
}
int CIniFile::WriteInt(std::string_view section, std::string_view key, int32_t value) const {
    return WriteString(section, key, std::to_string(value));
}
// Writes the unsigned decimal form; GetInt reads 4294967295 back as -1, and a cast to uint32_t
// restores it.
int CIniFile::WriteInt(std::string_view section, std::string_view key, uint32_t value) const {
    return WriteString(section, key, std::to_string(value));
}
int CIniFile::WriteInt(std::string_view section, std::string_view key, int16_t value) const {
    return WriteInt(section, key, static_cast<int32_t>(value));
}
int CIniFile::WriteInt(std::string_view section, std::string_view key, uint16_t value) const {
    return WriteInt(section, key, static_cast<uint32_t>(value));
}
int CIniFile::WriteInt(std::string_view section, std::string_view key, int8_t value) const {
    return WriteInt(section, key, static_cast<int32_t>(value));
}
int CIniFile::WriteInt(std::string_view section, std::string_view key, uint8_t value) const {
    return WriteInt(section, key, static_cast<uint32_t>(value));
}
// %f keeps six decimals, so a value such as 0.0000001 is stored as "0.000000" and reads back as 0.
int CIniFile::WriteFloat(std::string_view section, std::string_view key, float value) const {
    return WriteString(section, key, FormatWith("%f", static_cast<double>(value)));
}
int CIniFile::WriteDouble(std::string_view section, std::string_view key, double value) const {
    return WriteString(section, key, FormatWith("%lf", value));
}

int CIniFile::WriteStringArray(std::string_view section, std::string_view key, const CStringArray& values,
                               char separator) const {
    // An empty array writes nothing, so a value already stored under the key stays in the file.
    if (values.empty()) return 0;
    std::string joined;
    JoinStrings(joined, values, separator);
    return WriteString(section, key, joined);
}
