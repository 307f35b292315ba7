// Reads arbitrary bytes as an INI file through every typed getter of CIniFile and the
// private-profile functions (small buffers included), then writes keys and sections
// into it and checks that they read back.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QuietOutput.h"
#include "ScratchFile.h"
#include "core/IniFile.h"
#include "core/RefCounting.h"
#include "core/Strings.h"

namespace {

// Sections, and keys of each, read through every getter (each call reads the file anew).
constexpr size_t kMaxSections = 4;
constexpr size_t kMaxKeys = 4;

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("inifile.ini");
    return path;
}

void ReadKey(const CIniFile& ini, const std::string& section, const std::string& key) {
    ini.GetInt(section, key, int32_t{-7});
    ini.GetInt(section, key, uint32_t{7});
    ini.GetInt(section, key, int16_t{-7});
    ini.GetInt(section, key, uint16_t{7});
    ini.GetInt(section, key, int8_t{-7});
    ini.GetInt(section, key, uint8_t{7});
    ini.GetFloat(section, key, 0.5);
    ini.GetFloat(section, key, 0.5f);
    ini.GetString(section, key, "default  ");
    CStringArray strings;
    ini.GetStringArray(section, key, strings, ' ');
    std::vector<uint8_t> bytes;
    ini.GetIntArray(section, key, bytes);
    std::vector<uint16_t> words;
    ini.GetIntArray(section, key, words);
    std::vector<int32_t> ints;
    ini.GetIntArray(section, key, ints);
    std::vector<uint32_t> unsignedInts;
    ini.GetIntArray(section, key, unsignedInts);
    CAlignedArray<uint8_t> alignedBytes;
    ini.GetIntArray(section, key, alignedBytes);
    CAlignedArray<uint16_t> alignedWords;
    ini.GetIntArray(section, key, alignedWords);
    CAlignedArray<uint32_t> alignedInts;
    ini.GetIntArray(section, key, alignedInts);

    // A comma list written back reads back the same, unless quotes would be taken off
    // or the value would not fit the read buffer.
    CStringArray values;
    if (!ini.GetStringArray(section, key, values, ',')) return;
    std::string joined;
    JoinStrings(joined, values, ',');
    if (!ini.WriteStringArray(section, key, values, ',')) return;
    if (joined.find_first_of("\"'") != std::string::npos || joined.size() >= CIniFile::kStringBufferSize - 1)
        return;
    CStringArray back;
    Check(ini.GetStringArray(section, key, back, ','));
    Check(back == values);
}

// Lists cut to buffers of every small size.
void ReadSmall(const std::string& section) {
    std::array<char, 8> small;
    for (size_t n = 0; n <= small.size(); ++n) {
        const std::span<char> buffer(small.data(), n);
        GetPrivateProfileSectionNames(buffer, ScratchPath());
        GetPrivateProfileSection(section, buffer, ScratchPath());
        GetPrivateProfileString(section, "a", "default", buffer, ScratchPath());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    if (std::FILE* file = std::fopen(ScratchPath().c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    const CIniFile ini(ScratchPath());
    CStringArray sections;
    ini.GetSections(sections);
    sections.push_back("missing");
    if (sections.size() > kMaxSections) sections.resize(kMaxSections);
    for (const std::string& section : sections) {
        CStringArray keys;
        ini.GetEntries(section, keys);
        keys.push_back("missing");
        if (keys.size() > kMaxKeys) keys.resize(kMaxKeys);
        for (const std::string& key : keys) ReadKey(ini, section, key);
    }
    ReadSmall(sections.front());

    // Writes into the first section, then into a new one, and reads them back.
    const std::string& section = sections.front();
    int32_t number = 0;
    std::memcpy(&number, data, std::min(size, sizeof number));
    if (ini.WriteString(section, "fuzz key", "fuzz value"))
        Check(ini.GetString(section, " FUZZ KEY ", "") == "fuzz value");
    if (ini.WriteInt(section, "fuzz int", number)) Check(ini.GetInt(section, "fuzz int", 0) == number);
    (void)ini.WriteInt(section, "i",
                       static_cast<uint32_t>(number)); // the fuzzer looks for faults only: any answer will do
    (void)ini.WriteInt(section, "i",
                       static_cast<int16_t>(number)); // the fuzzer looks for faults only: any answer will do
    (void)ini.WriteInt(section, "i",
                       static_cast<uint16_t>(number)); // the fuzzer looks for faults only: any answer will do
    (void)ini.WriteInt(section, "i",
                       static_cast<int8_t>(number)); // the fuzzer looks for faults only: any answer will do
    (void)ini.WriteInt(section, "i",
                       static_cast<uint8_t>(number)); // the fuzzer looks for faults only: any answer will do
    float real = 0.0f;
    std::memcpy(&real, &number, sizeof real);
    (void)ini.WriteFloat(section, "f", real);  // the fuzzer looks for faults only: any answer will do
    (void)ini.WriteDouble(section, "d", real); // the fuzzer looks for faults only: any answer will do
    ini.GetFloat(section, "f", 0.0);
    Check(!ini.WriteStringArray(section, "empty", {}, ','));
    if (ini.WriteString("fuzz new section", "k", "'quoted'"))
        Check(ini.GetString("Fuzz New Section", "k", "") == "quoted");
    CStringArray keys;
    ini.GetEntries(section, keys);
    DeletePrivateProfileKey(section, "fuzz key", ScratchPath());
    DeletePrivateProfileKey(section, "absent key", ScratchPath());
    DeletePrivateProfileKey("absent section", "k", ScratchPath());
    DeletePrivateProfileSection(section, ScratchPath());
    DeletePrivateProfileSection("absent section", ScratchPath());
    std::remove(ScratchPath().c_str());

    // Names that would break the line structure are refused; a missing file reads as
    // empty; a folder cannot be read, so it is never written.
    static constexpr std::array<std::array<const char*, 3>, 8> kRefused = {{{"", "k", "v"},
                                                                            {"s", " ", "v"},
                                                                            {"s]", "k", "v"},
                                                                            {"s", "k=", "v"},
                                                                            {"s", "[k", "v"},
                                                                            {"s", ";k", "v"},
                                                                            {"s", "k", "v\n"},
                                                                            {"s\rt", "k", "v"}}};
    for (const auto& [name, key, value] : kRefused)
        Check(!WritePrivateProfileString(name, key, value, ScratchPath()));
    Check(GetPrivateProfileInt("s", "k", 5, ScratchPath()) == 5);
    Check(!DeletePrivateProfileKey("s", "k", ScratchPath()));
    Check(!DeletePrivateProfileSection("s", ScratchPath()));
    Check(!WritePrivateProfileString("s", "k", "v", "/tmp"));
    return 0;
}
