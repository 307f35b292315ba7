// Reads arbitrary bytes as a tutorial hint entry, straight and through a text archive
// as the hint screen reads it. Every "#screen" line after the first makes one page, the
// keys and names read stay within the text, the numbers within their limit, and each
// page's panel is at least 300 units wide and at most 600 high.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ScratchFile.h"
#include "support/ResWriter.h"
#include "ui/TextManager.h"
#include "ui/TutorialScreen.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = ScratchFile("tutorial.res");
    return path;
}

// The lines after the first whose first word is "#screen", counted on their own.
size_t CountScreenLines(std::string_view text) {
    size_t count = 0;
    size_t start = text.find('\n');
    while (start != std::string_view::npos) {
        ++start;
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        line = line.substr(0, line.find('\r'));
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            const std::string_view word = line.substr(first, line.find_first_of(" \t", first) - first);
            count += word == "#screen";
        }
        start = end;
    }
    return count;
}

bool SameEntry(const STutorialEntry& a, const STutorialEntry& b) {
    if (a.titleKey != b.titleKey || a.pages.size() != b.pages.size()) return false;
    for (size_t p = 0; p < a.pages.size(); ++p) {
        const STutorialPage& x = a.pages[p];
        const STutorialPage& y = b.pages[p];
        if (x.captionKey != y.captionKey || x.position != y.position || x.frames != y.frames ||
            x.paragraphs.size() != y.paragraphs.size())
            return false;
        for (size_t i = 0; i < x.paragraphs.size(); ++i)
            if (x.paragraphs[i].key != y.paragraphs[i].key ||
                x.paragraphs[i].picture != y.paragraphs[i].picture)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const STutorialEntry entry = ReadTutorialEntry(text);
    Check(entry.titleKey.size() <= size);
    Check(entry.pages.size() == CountScreenLines(text));
    for (const STutorialPage& page : entry.pages) {
        Check(page.captionKey.size() <= size);
        Check(page.position.size() <= 4);
        for (int32_t number : page.position) Check(number >= -100000 && number <= 100000);
        for (const auto& frame : page.frames)
            for (int32_t number : {frame.left, frame.top, frame.right, frame.bottom})
                Check(number >= -100000 && number <= 100000);
        for (const STutorialParagraph& paragraph : page.paragraphs)
            Check(paragraph.key.size() + paragraph.picture.size() <= size);
        const STutorialPanel panel = TutorialPanelRect(page.position);
        Check(panel.rect.right - panel.rect.left >= 300);
        Check(panel.rect.bottom - panel.rect.top <= 600);
        Check(panel.fixedHeight == (page.position.size() >= 4));
    }

    // Through an archive, as the screen opens "tutorial <name>": the same entry.
    CResWriter writer;
    writer.Add("tutorial fuzz", std::string(text));
    writer.WriteTo(ScratchPath());
    CTextManager texts;
    Check(texts.AddArchive(ScratchPath()));
    if (texts.OpenEntry("tutorial fuzz")) {
        Check(SameEntry(ReadTutorialEntry(texts.GetEntryText()), entry));
        texts.CloseEntry();
    } else {
        Check(text.empty());
    }
    texts.Destroy();
    std::remove(ScratchPath().c_str());
    return 0;
}
