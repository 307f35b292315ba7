// Feeds arbitrary bytes to the .reg reader and asks every listed section and key
// through every typed getter.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/FileRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFileRegistry registry;
    if (!registry.Attach(std::span<const uint8_t>(data, size))) return 0;
    std::vector<std::string> sections;
    registry.GetSections(sections);
    sections.push_back("missing");
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        registry.GetEntries(section, keys);
        keys.push_back("missing");
        for (const std::string& key : keys) {
            registry.GetInt<int8_t>(section, key, 0);
            registry.GetInt<uint16_t>(section, key, 0);
            registry.GetInt<int32_t>(section, key, 0);
            registry.GetFloat(section, key, 0.0f);
            registry.GetFloat(section, key, 0.0);
            registry.GetString(section, key, "");
            char buffer[8];
            uint32_t capacity = sizeof buffer;
            registry.GetString(section, key, buffer, capacity, "default");
            registry.GetCPoint(section, key, 0, 0);
            registry.GetCSize(section, key, 0, 0);
            registry.GetCRect(section, key, 0, 0, 0, 0);
            std::vector<uint8_t> bytes;
            registry.GetIntArray(section, key, bytes);
            std::vector<int32_t> ints;
            registry.GetIntArray(section, key, ints);
            CAlignedArray<uint16_t> words;
            registry.GetIntAlignedArray(section, key, words);
            CAlignedArray<double> doubles;
            registry.GetFloatAlignedArray(section, key, doubles);
            std::vector<std::string> strings;
            registry.GetStringArray(section, key, strings);
            bool single = false;
            registry.FindData(section, key.c_str(), CFileRegistry::kStringArray, &single);
        }
    }
    return 0;
}
