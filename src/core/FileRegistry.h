#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/RefCounting.h"
#include "core/ResourceArchive.h"

struct CPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const CPoint&) const = default;
};

struct CSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const CSize&) const = default;
};

struct CRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const CRect&) const = default;
};

// Read-only binary registry file (.reg): named sections of named, typed entries
// found through hash tables stored in the file. Lookups walk the image in place;
// the image is checked once when opened, and every read stays inside it.
class CFileRegistry {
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

    CFileRegistry() = default;
    ~CFileRegistry() { Close(); }
    CFileRegistry(const CFileRegistry&) = delete;
    CFileRegistry& operator=(const CFileRegistry&) = delete;

    // Maps the file read-only; 0 when it is missing, not a registry file or damaged.
    [[nodiscard]] int Open(const char* path);
    // Uses an image owned by the caller (it must outlive the registry's use); name only labels messages.
    int Attach(std::span<const uint8_t> image, std::string_view name = {});
    // The magic check alone; a wrong magic closes the registry.
    int IsValid();
    void Close();
    bool IsOpen() const { return m_open; }

    // The value bytes of an entry (the section record when key is null), or null.
    // single tells whether a single value stands where an array type was wanted.
    [[nodiscard]] const uint8_t* FindData(std::string_view section, const char* key, uint8_t type,
                                          bool* single = nullptr) const;

    int GetSections(std::vector<std::string>& names) const;
    int GetEntries(std::string_view section, std::vector<std::string>& names) const;

    // Low 8, 16 or 32 bits of an integer entry, or of a float entry truncated toward zero.
    template <class T>
    requires(std::is_integral_v<T> && sizeof(T) <= 4) T
        GetInt(std::string_view section, std::string_view key, T defaultValue)
    const {
        const std::optional<int64_t> value = ReadInteger(section, key);
        return value ? static_cast<T>(static_cast<uint64_t>(*value)) : defaultValue;
    }
    float GetFloat(std::string_view section, std::string_view key, float defaultValue) const;
    double GetFloat(std::string_view section, std::string_view key, double defaultValue) const;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view defaultValue) const;
    // Copies at most capacity - 1 characters and a terminator; capacity becomes the count copied.
    void GetString(std::string_view section, std::string_view key, char* buffer, uint32_t& capacity,
                   std::string_view defaultValue) const;
    CPoint GetCPoint(std::string_view section, std::string_view key, int32_t x, int32_t y) const;
    CSize GetCSize(std::string_view section, std::string_view key, int32_t cx, int32_t cy) const;
    CRect GetCRect(std::string_view section, std::string_view key, int32_t left, int32_t top, int32_t right,
                   int32_t bottom) const;

    // 1 when found (a single value counts as one element), else 0 with the destination emptied.
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint8_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint16_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<int32_t>& values) const;
    int GetIntArray(std::string_view section, std::string_view key, std::vector<uint32_t>& values) const;
    int GetIntAlignedArray(std::string_view section, std::string_view key,
                           CAlignedArray<uint8_t>& values) const;
    int GetIntAlignedArray(std::string_view section, std::string_view key,
                           CAlignedArray<uint16_t>& values) const;
    int GetIntAlignedArray(std::string_view section, std::string_view key,
                           CAlignedArray<int32_t>& values) const;
    int GetIntAlignedArray(std::string_view section, std::string_view key,
                           CAlignedArray<uint32_t>& values) const;
    int GetFloatAlignedArray(std::string_view section, std::string_view key,
                             CAlignedArray<float>& values) const;
    int GetFloatAlignedArray(std::string_view section, std::string_view key,
                             CAlignedArray<double>& values) const;
    int GetStringArray(std::string_view section, std::string_view key,
                       std::vector<std::string>& values) const;

    // Sum of the bytes taken as signed values ('A'..'Z' folded) modulo count.
    static uint32_t HashName(std::string_view name, uint32_t count);

private:
    struct SFound {
        size_t offset = 0; // value bytes within the image
        bool single = false;
    };

    int Take(std::span<const uint8_t> image, std::string_view name, bool borrowed);
    bool CheckImage(std::string& why) const;
    [[nodiscard]] std::optional<size_t> FindSection(std::string_view section) const;
    [[nodiscard]] std::optional<SFound> Find(std::string_view section, std::string_view key,
                                             uint8_t type) const;
    [[nodiscard]] std::optional<int64_t> ReadInteger(std::string_view section, std::string_view key) const;
    [[nodiscard]] std::optional<double> ReadFloat(std::string_view section, std::string_view key) const;
    // Elements of an integer or float array entry (or of a single value), read as 64-bit or double.
    [[nodiscard]] std::optional<std::vector<int64_t>> ReadInts(std::string_view section,
                                                               std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<double>> ReadFloats(std::string_view section,
                                                                std::string_view key) const;
    [[nodiscard]] std::optional<std::vector<int32_t>>
    ReadFixedInts(const char* method, std::string_view section, std::string_view key, size_t count) const;

    bool m_borrowed = false;
    CMappedFile m_mappedFile;
    std::span<const uint8_t> m_image;
    bool m_open = false;
    std::string m_name; // the file or label, for messages
};
