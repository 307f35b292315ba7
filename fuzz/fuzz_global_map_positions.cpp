// Reads arbitrary bytes as the text entry "map.txt" and looks up the global map's zone
// and quest positions in it. The first byte picks the code page (1252 or one with
// two-byte characters); the names looked up are the words of the text's first line (at
// most four), the first zones the zone list reads from the same text, and fixed names
// with capitals. Every coordinate must be a finite number within the map's bounds, a
// key's single-byte capitals must be lowered, and the entry must be closed afterwards.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FirstLineWords.h"
#include "QuietOutput.h"
#include "ScratchFile.h"
#include "support/ResWriter.h"
#include "ui/GlobalMapScreen.h"
#include "ui/TextManager.h"
#include "world/MapList.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("mappositions.res");
    return path;
}

constexpr int kCodePages[] = {1252, 932, 936, 949, 950};
constexpr size_t kMostZones = 8;

void CheckPoint(const SMapPoint& point) {
    for (float value : point) Check(std::isfinite(value) && std::fabs(value) <= 1.0e6f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QuietEngineOutput();
    if (size == 0) return 0;
    const int codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string entry(reinterpret_cast<const char*>(data) + 1, size - 1);
    CResWriter writer;
    writer.Add("map.txt", entry);
    writer.WriteTo(ScratchPath());

    CTextManager texts;
    texts.SetCodePage(codePage);
    Check(texts.AddArchive(ScratchPath()));
    std::vector<std::string> names = FirstLineWords(entry);
    names.emplace_back("Wolves");
    names.emplace_back("GZ1G");
    CMapList zones;
    (void)zones.Load(texts, "map.txt"); // the fuzzer looks for faults only: any answer will do
    for (size_t i = 0; i < zones.GetZones().size() && i < kMostZones; ++i)
        names.push_back(zones.GetZones()[i].name);

    for (const std::string& name : names) {
        CheckPoint(ReadZoneMapPosition(texts, name));
        Check(texts.GetEntryText().empty());
        CheckPoint(ReadQuestMapPosition(texts, name));
        Check(texts.GetEntryText().empty());
        if (codePage == 1252) {
            const std::string key = MapSectionKey(texts, "#zone", name);
            for (size_t i = 6; i < key.size(); ++i) Check(key[i] < 'A' || key[i] > 'Z');
        }
    }
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
