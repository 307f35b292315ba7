#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "core/Strings.h"

// Private-profile functions: INI files of "[section]" headers and "key=value" lines.
// Section and key names ignore case and the white space around them; lines whose
// first character is ';' are comments. Every call reads the file anew; writes keep
// every other line as it was and replace the file through a temporary file, so a
// failed write never leaves half a file. A missing file reads as an empty one.
// File names may use backslashes and any case (see platform/Files.h).

// Copies the value (white space and one pair of enclosing quotes removed), or the
// default without its trailing blanks, into the buffer with a terminating zero,
// cut to buffer.size() - 1 characters. Answers the number of characters copied.
uint32_t GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultText,
                                 std::span<char> buffer, std::string_view fileName);
// Every section name, each with a terminating zero, the list ended by one more zero.
// A list that does not fit is cut and the answer is buffer.size() - 2.
uint32_t GetPrivateProfileSectionNames(std::span<char> buffer, std::string_view fileName);
// Every line of the section (blank and comment lines left out), as GetPrivateProfileSectionNames.
uint32_t GetPrivateProfileSection(std::string_view section, std::span<char> buffer,
                                  std::string_view fileName);
// The value's leading decimal number; the default when the key is absent or empty.
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                              std::string_view fileName);
// Sets the key, creating the file, the section and the key as needed. Names and values
// that would break the line structure (line ends; ']' in a section, '=' in a key) are refused.
[[nodiscard]] bool WritePrivateProfileString(std::string_view section, std::string_view key,
                                             std::string_view value, std::string_view fileName);
bool DeletePrivateProfileKey(std::string_view section, std::string_view key, std::string_view fileName);
bool DeletePrivateProfileSection(std::string_view section, std::string_view fileName);

// A typed view of one INI file; remembers only the file name.
class CIniFile {
public:
    // Size of the buffer that section and key lists are read into.
    static constexpr size_t kListBufferSize = 20480;
    // Size of the buffer a string value is read into (one byte is the terminator).
    static constexpr size_t kStringBufferSize = 1023;

    CIniFile() = default;
    explicit CIniFile(std::string_view fileName) : m_fileName(fileName) {}

    int SetFileName(std::string_view fileName) {
        m_fileName = std::string(fileName);
        return 1;
    }
    void ClearFileName() { m_fileName.clear(); }
    const std::string& GetFileName() const { return m_fileName; }

    // 1 when the whole list was read; 0 when the file has none or it does not fit.
    int GetSections(CStringArray& sections) const;
    int GetEntries(std::string_view section, CStringArray& keys) const;

    int32_t GetInt(std::string_view section, std::string_view key, int32_t defaultValue) const;
    int32_t GetInt(std::string_view section, std::string_view key, uint32_t defaultValue) const;
    int32_t GetInt(std::string_view section, std::string_view key, int16_t defaultValue) const;
    int32_t GetInt(std::string_view section, std::string_view key, uint16_t defaultValue) const;
    int32_t GetInt(std::string_view section, std::string_view key, int8_t defaultValue) const;
    int32_t GetInt(std::string_view section, std::string_view key, uint8_t defaultValue) const;
    double GetFloat(std::string_view section, std::string_view key, double defaultValue) const;
    double GetFloat(std::string_view section, std::string_view key, float defaultValue) const;
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultText) const;

    // Splits the value at the separator, trimming each element; empty elements are
    // kept. False (array untouched) when the value is empty or absent.
    bool GetStringArray(std::string_view section, std::string_view key, CStringArray& values,
                        char separator) const;
    // The comma list converted with the leading-digits rule and cut to the element
    // width; 1 when found, else 0 with the destination unchanged.
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint8_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint16_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<int32_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint32_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, CAlignedArray<uint8_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, CAlignedArray<uint16_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, CAlignedArray<uint32_t>& values) const;

    [[nodiscard]] int WriteString(std::string_view section, std::string_view key,
                                  std::string_view value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, int32_t value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, uint32_t value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, int16_t value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, uint16_t value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, int8_t value) const;
    [[nodiscard]] int WriteInt(std::string_view section, std::string_view key, uint8_t value) const;
    [[nodiscard]] int WriteFloat(std::string_view section, std::string_view key, float value) const;
    [[nodiscard]] int WriteDouble(std::string_view section, std::string_view key, double value) const;
    // An empty array writes nothing and answers 0.
    [[nodiscard]] int WriteStringArray(std::string_view section, std::string_view key,
                                       const CStringArray& values, char separator) const;

private:
    std::string m_fileName;
};

// The decimal number at the start of the text as the C library's atof reads it
// (0 when there is none); locale-independent.
double ParseLeadingDouble(std::string_view text);
// The decimal integer at the start of the text as atoi reads it, wrapping at 32 bits.
int32_t ParseLeadingInt(std::string_view text);
