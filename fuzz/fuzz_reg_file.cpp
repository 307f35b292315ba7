// Feeds arbitrary bytes to the .reg reader, from memory and from a file, and asks
// every listed section and key through every typed getter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "core/FileRegistry.h"

namespace {

// Aborts rather than asserts, so a broken expectation stops the fuzzer on that input even in a
// build with NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

// The path is built on the first call and kept for the process, so each input overwrites the same
// file.
const std::string& ScratchPath() {
    static const std::string path = ScratchFile("reg.reg");
    return path;
}

template <class T>
void ReadArray(const CFileRegistry& registry, const std::string& section, const std::string& key) {
    std::vector<T> values;
    registry.GetIntArray(section, key, values);
}

// T picks the getter as well as the element type: float and double go to the float getter, integer
// types to the integer one.
template <class T>
void ReadAligned(const CFileRegistry& registry, const std::string& section, const std::string& key) {
    CAlignedArray<T> values;
    // Decided at compile time, so the getter that does not suit T is never instantiated for it.
    if constexpr (std::is_floating_point_v<T>)
        registry.GetFloatAlignedArray(section, key, values);
    else
        registry.GetIntAlignedArray(section, key, values);
}

void ReadAll(CFileRegistry& registry) {
    std::vector<std::string> sections;
    registry.GetSections(sections);
    // Added after the listing, so the loop runs at least once even when no section is listed, and
    // a name that is normally absent gets looked up too.
    sections.push_back("missing");
    for (const std::string& section : sections) {
        (void)registry.FindData(section, nullptr, 0); // the fuzzer looks for faults only: any answer will do
        std::vector<std::string> keys;
        registry.GetEntries(section, keys);
        // Gives a section without entries one pass through the getters, normally down their
        // default path.
        keys.push_back("missing");
        for (const std::string& key : keys) {
            registry.GetInt<int8_t>(section, key, 0);
            registry.GetInt<uint16_t>(section, key, 0);
            registry.GetInt<int32_t>(section, key, 0);
            registry.GetFloat(section, key, 0.0f);
            registry.GetFloat(section, key, 0.0);
            registry.GetString(section, key, "");
            char buffer[8];
            // The default's 7 characters and its terminator take exactly these 8 bytes; a longer
            // stored string has to be cut or refused.
            uint32_t capacity = sizeof buffer;
            registry.GetString(section, key, buffer, capacity, "default");
            Check(capacity <= sizeof buffer);
            // With no room at all the capacity must still be 0 afterwards, although the buffer
            // pointer is valid.
            uint32_t none = 0;
            registry.GetString(section, key, buffer, none, "default");
            Check(none == 0);
            registry.GetCPoint(section, key, 0, 0);
            registry.GetCSize(section, key, 0, 0);
            registry.GetCRect(section, key, 0, 0, 0, 0);
            ReadArray<uint8_t>(registry, section, key);
            ReadArray<uint16_t>(registry, section, key);
            ReadArray<int32_t>(registry, section, key);
            ReadArray<uint32_t>(registry, section, key);
            ReadAligned<uint8_t>(registry, section, key);
            ReadAligned<uint16_t>(registry, section, key);
            ReadAligned<int32_t>(registry, section, key);
            ReadAligned<uint32_t>(registry, section, key);
            ReadAligned<float>(registry, section, key);
            ReadAligned<double>(registry, section, key);
            std::vector<std::string> strings;
            registry.GetStringArray(section, key, strings);
            bool single = false;
            (void)registry.FindData(section, key.c_str(), CFileRegistry::kStringArray,
                                    &single); // the fuzzer looks for faults only: any answer will do
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    CFileRegistry registry;
    const bool attached = registry.Attach(std::span<const uint8_t>(data, size));
    if (attached) {
        Check(registry.IsOpen());
        ReadAll(registry);
    }
    registry.Close();

    // The same bytes as a file give the same answer.
    if (std::FILE* file = std::fopen(ScratchPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        // Closing flushes the buffered bytes. Opening the path before that could show a shorter
        // file and make the comparison below fail wrongly.
        std::fclose(file);
        CFileRegistry mapped;
        // Only acceptance is compared with the in-memory result; the entries are not walked again.
        Check(static_cast<bool>(mapped.Open(ScratchPath().c_str())) == attached);
        mapped.IsValid();
        mapped.Close();
        std::remove(ScratchPath().c_str());
    }
    return 0;
}
