#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Writes binary .reg files: sections of typed keys behind hashed slot tables.
//   CRegWriter w;
//   w.Section("Unit").Int("Speed", 7).Float("Scale", 1.5f).IntArray("Rect", {0, 0, 8, 8});
//   w.WriteTo(path);   or   std::string bytes = w.Bytes();
class CRegWriter {
public:
    static constexpr uint32_t kMagic = 0x45AB3EFBu;
    enum EType : uint8_t {
        kInt = 0,
        kFloat = 1,
        kString = 2,
        kIntArray = 0x80,
        kFloatArray = 0x81,
        kStringArray = 0x82,
    };

    class CSection {
    public:
        CSection& Int(std::string key, int32_t value);
        CSection& Float(std::string key, float value);
        CSection& String(std::string key, std::string_view value);
        CSection& IntArray(std::string key, const std::vector<int32_t>& values);
        CSection& FloatArray(std::string key, const std::vector<float>& values);
        CSection& StringArray(std::string key, const std::vector<std::string>& values);
        // An entry of any type byte with the given value bytes.
        CSection& Raw(std::string key, uint8_t type, std::string value);

    private:
        friend class CRegWriter;
        struct SEntry {
            std::string key;
            uint8_t type;
            std::string value;
        };
        std::string m_name;
        std::vector<SEntry> m_entries;
    };

    // A new section (names are not merged; a repeated name makes a second section).
    CSection& Section(std::string name);
    CRegWriter& SetMagic(uint32_t magic) {
        m_magic = magic;
        return *this;
    }

    std::string Bytes() const;
    void WriteTo(const std::filesystem::path& path) const;

    // Offset of a section's record in Bytes(), sections counted in the order added.
    size_t SectionRecordOffset(size_t section) const;
    // Offset of section slot s in Bytes().
    static size_t SectionSlotOffset(size_t slot) { return 6 + 6 * slot; }

    // The registry name hash: signed bytes, 'A'..'Z' folded, modulo count.
    static uint32_t Hash(std::string_view name, uint32_t count);

private:
    std::string SectionRecord(const CSection& section) const;

    std::deque<CSection> m_sections;
    uint32_t m_magic = kMagic;
};
