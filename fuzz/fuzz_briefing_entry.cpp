// Reads arbitrary bytes as a briefing entry and plays its steps on a fake world of two
// persons and a picture list, as the conversation screen does. The first byte picks
// the code page. The steps must end, stay inside the entry, keep each person once
// among the participants and every picture name once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFile.h"
#include "core/Strings.h"
#include "support/ResWriter.h"
#include "ui/BriefingEntry.h"
#include "ui/TextManager.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The path is made once, so every input of a process reuses the same file, which is removed at the
// end of a full run.
const std::string& ScratchPath() {
    static const std::string path = ScratchFile("briefing.res");
    return path;
}

// 1252 is a single-byte page; 932 and 949 have double-byte characters, where a lead byte claims
// the byte after it.
constexpr int kCodePages[] = {1252, 932, 949};

// Persons of the fake zone; any other shown name is taken for a quest item.
struct SFakeBriefingWorld {
    std::vector<std::string> participants;
    std::vector<std::string> pictures;

    static bool IsPerson(std::string_view name) {
        return StringEqualsIgnoreCase(name, "dora") || StringEqualsIgnoreCase(name, "elder");
    }
    // A name shown again is removed and then appended, so it moves to the end and is held once. A
    // name that is no person and has a negative slot index changes nothing.
    void Show(const SBriefingHeader& header) {
        const std::string& name = header.words[1];
        if (IsPerson(name)) {
            std::erase_if(participants,
                          [&](const std::string& p) { return StringEqualsIgnoreCase(p, name); });
            participants.push_back(name);
        } else if (header.GetSlotIndex() >= 0) {
            Hide(name);
            pictures.push_back(name);
        }
    }
    void Hide(std::string_view name) {
        if (IsPerson(name)) {
            std::erase_if(participants,
                          [&](const std::string& p) { return StringEqualsIgnoreCase(p, name); });
            return;
        }
        // Erasing the first match is enough, because Show never leaves a picture name in the list
        // twice.
        const auto found = std::ranges::find_if(
            pictures, [&](const std::string& p) { return StringEqualsIgnoreCase(p, name); });
        if (found != pictures.end()) pictures.erase(found);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    CResWriter writer;
    writer.Add("briefing fuzz", text);
    writer.WriteTo(ScratchPath());

    CTextManager texts;
    texts.SetCodePage(kCodePages[data[0] % std::size(kCodePages)]);
    Check(texts.AddArchive(ScratchPath()));
    CBriefingEntry entry;
    const bool open = entry.Read(texts, "fuzz");
    // An empty entry, from a one-byte input, must count as not opened; any other text must open,
    // even if it yields no headers.
    Check(open == !text.empty());
    // Read must not leave the entry's text behind in the text manager.
    Check(texts.GetEntryText().empty());
    Check(entry.GetTitle().size() <= text.size());
    Check(entry.GetHeaders().size() <= text.size());
    for (const SBriefingHeader& header : entry.GetHeaders()) {
        BriefingHeader kind;
        // Classifying the stored words afresh must give the kind recorded when the entry was read.
        Check(CBriefingEntry::Classify(header.words, kind) && kind == header.kind);
        Check(header.text.size() <= text.size());
        Check(header.kind == BriefingHeader::Phrase || header.text.empty());
    }
    Check(entry.GetShownNames().size() <= entry.GetHeaders().size());

    SFakeBriefingWorld world;
    SBriefingStep step;
    size_t steps = 0;
    bool more = true;
    while (more) {
        // Each call that returns a phrase uses up a header, and one last call reports the end:
        // three headers allow at most four calls. This is also what stops a reader that makes no
        // progress.
        Check(++steps <= entry.GetHeaders().size() + 1);
        const size_t before = entry.GetPosition();
        more = entry.ReadStep(step);
        Check(step.phraseRead == more);
        Check(entry.GetPosition() >= before && entry.GetPosition() <= entry.GetHeaders().size());
        // Objects are applied even when no phrase was read, so shows and hides after the last
        // phrase still count.
        for (const SBriefingHeader* header : step.objects) {
            if (header->kind == BriefingHeader::Show)
                world.Show(*header);
            else
                world.Hide(header->words[1]);
        }
        // The world knows only two persons, so a third participant would have to be a duplicate.
        Check(world.participants.size() <= 2);
        for (size_t i = 0; i < world.pictures.size(); ++i)
            for (size_t j = i + 1; j < world.pictures.size(); ++j)
                Check(!StringEqualsIgnoreCase(world.pictures[i], world.pictures[j]));
        if (more) Check(!step.speaker.empty() && step.speaker.size() <= text.size());
    }
    Check(!entry.HasPhraseAhead());
    // The texts are destroyed before the file is removed, as Windows refuses to delete a file that
    // is still held open.
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
