// Feeds arbitrary bytes to the two text readers of settings: the settings store's
// file and INI files (sections, keys, section lists and a rewrite).
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/IniFile.h"
#include "platform/Registry.h"

namespace {
const std::string& ScratchFile() {
    static const std::string path = "/tmp/zembrith-fuzz-ini-" + std::to_string(getpid()) + ".ini";
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t skipped = 0;
    std::string normal = platform::NormaliseRegistryText(text, &skipped);
    // What the store writes it must read back unchanged.
    if (platform::NormaliseRegistryText(normal, &skipped) != normal) __builtin_trap();

    const std::string& path = ScratchFile();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    std::array<char, 256> buffer;
    GetPrivateProfileSectionNames(buffer, path);
    GetPrivateProfileSection("General Settings", buffer, path);
    GetPrivateProfileString("movies", "Start", "none", buffer, path);
    GetPrivateProfileInt("a", "b", 7, path);
    WritePrivateProfileString("a", "b", "c", path);
    GetPrivateProfileString("a", "b", "", buffer, path);
    std::remove(path.c_str());
    return 0;
}
