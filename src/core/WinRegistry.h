#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Registry.h"

// Plain geometry records as stored in binary registry values.
struct CRegistryPoint {
    int32_t x = 0;
    int32_t y = 0;
};
struct CRegistrySize {
    int32_t cx = 0;
    int32_t cy = 0;
};
struct CRegistryRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Typed access to the values below one held registry key. Every value operation
// names a subkey and a value; the subkey is opened (setters: created) for that one
// call. Reads never fail visibly: a missing subkey or value, or a value of another
// registry type, gives the caller's default.
class CWinRegistry {
public:
    CWinRegistry() = default;
    CWinRegistry(const CWinRegistry&) = delete;
    CWinRegistry& operator=(const CWinRegistry&) = delete;
    ~CWinRegistry() { Close(); }

    // Closes the held key, then creates or opens the subkey under the parent and holds it.
    [[nodiscard]] int Create(std::string_view subKey, platform::HKEY parent = platform::HKEY_CURRENT_USER);
    // The system's result; 0 when no key was held.
    long Close();
    bool IsOpen() const { return m_key != 0; }

    [[nodiscard]] static int CreateSubKey(platform::HKEY parent, std::string_view subKey,
                                          platform::HKEY* result);
    [[nodiscard]] static int OpenSubKey(platform::HKEY parent, std::string_view subKey,
                                        platform::HKEY* result);
    int GetSubKeys(std::vector<std::string>& names);
    int GetValueNames(std::string_view subKey, std::vector<std::string>& names);
    int DeleteSubKey(std::string_view subKey);
    int DeleteValue(std::string_view subKey, std::string_view valueName);

    // DWORD values: narrower integers are widened (signed ones sign-extended).
    int SetDWordInt(std::string_view subKey, std::string_view valueName, uint32_t value);
    int SetDWordInt(std::string_view subKey, std::string_view valueName, int32_t value);
    int SetDWordInt(std::string_view subKey, std::string_view valueName, int16_t value);
    int SetDWordInt(std::string_view subKey, std::string_view valueName, uint16_t value);
    int SetDWordInt(std::string_view subKey, std::string_view valueName, int8_t value);
    int SetDWordInt(std::string_view subKey, std::string_view valueName, uint8_t value);
    int SetDWordIntNumber(std::string_view subKey, std::string_view valueName, int32_t value);
    int SetDWordIntFlag(std::string_view subKey, std::string_view valueName, bool value);

    // Narrower getters answer the low bits of the stored value.
    uint32_t GetDWordInt(std::string_view subKey, std::string_view valueName, uint32_t defaultValue);
    int32_t GetDWordInt(std::string_view subKey, std::string_view valueName, int32_t defaultValue);
    int16_t GetDWordInt(std::string_view subKey, std::string_view valueName, int16_t defaultValue);
    uint16_t GetDWordInt(std::string_view subKey, std::string_view valueName, uint16_t defaultValue);
    int8_t GetDWordInt(std::string_view subKey, std::string_view valueName, int8_t defaultValue);
    uint8_t GetDWordInt(std::string_view subKey, std::string_view valueName, uint8_t defaultValue);
    int32_t GetDWordIntNumber(std::string_view subKey, std::string_view valueName, int32_t defaultValue);
    bool GetDWordIntFlag(std::string_view subKey, std::string_view valueName, bool defaultValue);

    // String values are stored with their terminating zero.
    int SetStringInt(std::string_view subKey, std::string_view valueName, std::string_view text);
    std::string GetStringInt(std::string_view subKey, std::string_view valueName,
                             std::string_view defaultText);

    // Binary values. The getter reads at most destination.size() bytes; without a
    // readable value it copies the default bytes.
    int SetBinInt(std::string_view subKey, std::string_view valueName, std::span<const uint8_t> bytes);
    void GetBinInt(std::string_view subKey, std::string_view valueName, std::span<const uint8_t> defaultBytes,
                   std::span<uint8_t> destination);

    int SetBinInt(std::string_view subKey, std::string_view valueName, float value);
    int SetBinInt(std::string_view subKey, std::string_view valueName, double value);
    int SetBinInt(std::string_view subKey, std::string_view valueName, const CRegistryPoint& value);
    int SetBinInt(std::string_view subKey, std::string_view valueName, const CRegistrySize& value);
    int SetBinInt(std::string_view subKey, std::string_view valueName, const CRegistryRect& value);
    int SetBinIntFloat(std::string_view subKey, std::string_view valueName, float value) {
        return SetBinInt(subKey, valueName, value);
    }
    // A stored value shorter than the type leaves the default's remaining bytes.
    float GetBinInt(std::string_view subKey, std::string_view valueName, float defaultValue);
    double GetBinInt(std::string_view subKey, std::string_view valueName, double defaultValue);
    CRegistryPoint GetBinInt(std::string_view subKey, std::string_view valueName,
                             const CRegistryPoint& defaultValue);
    CRegistrySize GetBinInt(std::string_view subKey, std::string_view valueName,
                            const CRegistrySize& defaultValue);
    CRegistryRect GetBinInt(std::string_view subKey, std::string_view valueName,
                            const CRegistryRect& defaultValue);
    float GetBinIntFloat(std::string_view subKey, std::string_view valueName, float defaultValue) {
        return GetBinInt(subKey, valueName, defaultValue);
    }

private:
    platform::HKEY m_key = 0;
};
