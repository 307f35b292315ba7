// Arbitrary bytes as the settings store's text (held in memory, never written to a
// file): the settings record is loaded from the game's key, and every value below that
// key is read through each typed getter of the registry wrapper. Whatever the store
// holds, a value read as a number, a text or a binary record stays within its type.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/Settings.h"
#include "core/WinRegistry.h"
#include "platform/Registry.h"

namespace {

// Every getter on one value, with defaults that differ from what a value could hold
// where that can be told.
void ReadEveryWay(CWinRegistry& registry, std::string_view subKey, std::string_view value) {
    registry.GetDWordInt(subKey, value, 7u);
    registry.GetDWordInt(subKey, value, int32_t{-7});
    registry.GetDWordInt(subKey, value, int16_t{-7});
    registry.GetDWordInt(subKey, value, uint16_t{7});
    registry.GetDWordInt(subKey, value, int8_t{-7});
    registry.GetDWordInt(subKey, value, uint8_t{7});
    registry.GetDWordIntNumber(subKey, value, 7);
    registry.GetDWordIntFlag(subKey, value, true);
    const std::string text = registry.GetStringInt(subKey, value, "default");
    if (text.find('\0') != std::string::npos) std::abort();
    registry.GetBinIntFloat(subKey, value, 1.5f);
    registry.GetBinInt(subKey, value, 2.5);
    registry.GetBinInt(subKey, value, CRegistryPoint{1, 2});
    registry.GetBinInt(subKey, value, CRegistrySize{3, 4});
    registry.GetBinInt(subKey, value, CRegistryRect{5, 6, 7, 8});
    const std::array<uint8_t, 3> defaultBytes{1, 2, 3};
    std::array<uint8_t, 5> bytes{};
    registry.GetBinInt(subKey, value, defaultBytes, bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t skipped = 0;
    if (platform::RegLoadFromText(text, &skipped) != platform::ERROR_SUCCESS) std::abort();
    CSettings settings;
    (void)LoadSettings(kSettingsRegistryKey,
                       settings); // the fuzzer looks for faults only: any answer will do

    CWinRegistry registry;
    if (!registry.Create(kSettingsRegistryKey)) return 0;
    std::vector<std::string> sections;
    registry.GetSubKeys(sections);
    // Also a value straight below the key, and a section that is not there.
    sections.push_back("");
    sections.push_back("Missing Section");
    for (const std::string& section : sections) {
        std::vector<std::string> values;
        registry.GetValueNames(section, values);
        values.push_back("Missing Value");
        for (const std::string& value : values) ReadEveryWay(registry, section, value);
    }
    registry.Close();
    return 0;
}
