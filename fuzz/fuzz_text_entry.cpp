// Reads arbitrary bytes as text-store entries. The first byte picks the code page
// (1252 or one with two-byte characters); the rest is stored under the names of a
// plain entry, a string, the item-name formats and an item entry. Every read must
// stay inside the entry, move forward and end; strings and item names must come out,
// and the entry read as UTF-16 text comes out whole or not at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ScratchFile.h"
#include "items/Item.h"
#include "items/ItemDatabase.h"
#include "platform/CodePage.h"
#include "support/ResWriter.h"
#include "support/SampleDatabases.h"
#include "support/TestManagerOwner.h"
#include "ui/TextManager.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("textentry.res");
    return path;
}

constexpr int kCodePages[] = {1252, 932, 936, 949, 950};

// The single-byte characters of the text (trail bytes left out).
bool HasSingleByte(int codePage, std::string_view text, std::string_view bytes) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = platform::CharLengthAt(codePage, text, i);
        if (length == 1 && bytes.find(text[i]) != std::string_view::npos) return true;
        i += length;
    }
    return false;
}

void ReadAll(CTextManager& texts, std::string_view entry) {
    const int codePage = texts.GetCodePage();
    const size_t limit = entry.size() + 2;
    std::string text;
    CStringArray words;

    Check(texts.OpenEntry("entry") == !entry.empty());
    size_t lines = 0;
    while (texts.ReadWords(words, true)) {
        Check(++lines <= limit);
        for (const std::string& word : words) {
            Check(!word.empty() && word.size() <= entry.size());
            Check(!HasSingleByte(codePage, word, " \t\r\n"));
        }
    }
    Check(words.empty());

    (void)texts.OpenEntry("entry"); // the fuzzer looks for faults only: any answer will do
    lines = 0;
    while (texts.ReadLine(text, true)) {
        Check(++lines <= limit);
        Check(!HasSingleByte(codePage, text, "\r\n"));
    }
    Check(text.empty());

    (void)texts.OpenEntry("entry"); // the fuzzer looks for faults only: any answer will do
    lines = 0;
    while (texts.ReadText(text, true)) {
        Check(++lines <= limit);
        Check(!HasSingleByte(codePage, text, "#"));
        // Past the '#' that ended the body.
        if (!texts.SkipLine()) break;
    }

    // Sections found by no key, by the first line's first word and by its first two words.
    (void)texts.OpenEntry("entry"); // the fuzzer looks for faults only: any answer will do
    texts.ReadWords(words, false);
    const CStringArray first = words;
    lines = 0;
    (void)texts.OpenEntry("entry"); // the fuzzer looks for faults only: any answer will do
    while (texts.FindSection()) {
        Check(++lines <= limit);
        std::string word;
        Check(texts.PeekWord(word) && word.starts_with('#'));
        texts.SkipToNextLine();
    }
    if (!first.empty()) {
        (void)texts.OpenEntry("entry");    // the fuzzer looks for faults only: any answer will do
        (void)texts.FindSection(first[0]); // the fuzzer looks for faults only: any answer will do
        if (first.size() >= 2) {
            (void)texts.OpenEntry("entry"); // the fuzzer looks for faults only: any answer will do
            (void)texts.FindSection(first[0] + " " +
                                    first[1]); // the fuzzer looks for faults only: any answer will do
        }
    }
    texts.CloseEntry();

    Check(texts.GetString("key", text) == !entry.empty());
    if (!entry.empty()) {
        Check(text.size() <= entry.size() && entry.starts_with(text));
        Check(text.empty() || (text.back() != '\r' && text.back() != '\n'));
    } else {
        Check(text == "key");
    }
    Check(texts.GetEntryText().empty());

    // At most two bytes for each UTF-16 unit after the byte-order mark.
    if (const CTextBuffer wide = texts.ReadWideEntry("entry"))
        Check(entry.size() >= 2 && std::strlen(wide.get()) <= entry.size() - 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FillSampleDatabasesOnce();
    // A wand of the type that adds its spell's name to its own.
    static const bool namedWand = [] {
        GetItemDatabase().QuickItems().Edit()[1].quickType = 5;
        GetItemDatabase().RebuildMaps();
        return true;
    }();
    Check(namedWand);
    static CTestManagerOwner owner;
    static CItem* sword = owner.items.CreateItemByName("sword.iron");
    static CItem* wand = owner.items.CreateItemByName("wand.oak");
    Check(sword && wand);

    const int codePage = kCodePages[data[0] % std::size(kCodePages)];
    const std::string entry(reinterpret_cast<const char*>(data) + 1, size - 1);
    CResWriter writer;
    for (const char* name : {"entry", "string key", "string format_item1", "string format_item2",
                             "weapon sword iron", "string item_weapon", "qitem wand oak", "spell lightning"})
        writer.Add(name, entry);
    writer.WriteTo(ScratchPath());

    CTextManager texts;
    texts.SetCodePage(codePage);
    Check(texts.AddArchive(ScratchPath()));
    ReadAll(texts, entry);

    std::string name, description, label, formatted;
    for (CItem* item : {sword, wand}) {
        for (int32_t count : {1, 3}) {
            item->count = count;
            Check(texts.DescribeItem(*item, name, description, label));
            Check(name.size() <= 2 * entry.size() + 2 && description.size() <= entry.size());
            Check(texts.FormatItemName(*item, formatted));
            Check(texts.GetEntryText().empty());
        }
    }
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
