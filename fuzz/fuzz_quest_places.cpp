// Reads arbitrary bytes as the zone list text "map.txt" and looks up quest places in it
// the way the objectives screen does. The first byte picks the code page (1252 or one
// with two-byte characters); the words of the text's first line (at most four) and a
// fixed name with capitals are the quests looked up. Every place must be a finite pair,
// no more pairs than the text has words, and the entry must be closed afterwards.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FirstLineWords.h"
#include "ScratchFile.h"
#include "support/ResWriter.h"
#include "ui/ObjectivesScreen.h"
#include "ui/TextManager.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("questplaces.res");
    return path;
}

constexpr int kCodePages[] = {1252, 932, 936, 949, 950};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string entry(reinterpret_cast<const char*>(data) + 1, size - 1);
    CResWriter writer;
    writer.Add("map.txt", entry);
    writer.WriteTo(ScratchPath());

    CTextManager texts;
    texts.SetCodePage(codePage);
    Check(texts.AddArchive(ScratchPath()));
    std::vector<std::string> quests = FirstLineWords(entry);
    quests.emplace_back("Wolves");
    for (const std::string& quest : quests) {
        const std::vector<CObjectivesScreen::SPlace> places =
            CObjectivesScreen::ReadQuestPlaces(texts, quest);
        Check(places.size() <= entry.size() / 2);
        for (const CObjectivesScreen::SPlace& place : places)
            Check(std::isfinite(place[0]) && std::isfinite(place[1]));
        Check(texts.GetEntryText().empty());
    }
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
