// Arbitrary bytes as formatted interface text: the first byte picks the text area's
// width (-32..223) and the line-alignment mode, the rest is split at zero bytes into
// texts appended one after another, as a message area receives them. Each is parsed,
// the whole is laid out and the words of a redraw are placed at the top, the middle
// and the end. Nothing in a text may end the program, and the layout must hold.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ui/ScrollText.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// A fixed measure: each byte is 3..9 units wide, scaled by the font; fonts are 10, 13
// and 16 high.
platform::SSize Measure(std::string_view text, int32_t font) {
    int32_t width = 0;
    for (char c : text) width += (static_cast<uint8_t>(c) % 7 + 3) * (font + 1);
    return {width, 10 + 3 * font};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const int32_t areaWidth = static_cast<int32_t>(bytes[0] & 0xFF) - 32;
    const int32_t mode = bytes[0] & 1 ? CScrollTextLayout::kLeftAligned : CScrollTextLayout::kJustified;
    const std::string_view rest(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    CScrollTextLayout layout(Measure);
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\0', start);
        if (end == std::string_view::npos) end = rest.size();
        layout.ParseText(rest.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 0; i < layout.GetItemCount(); ++i) {
        const ScrollTextItem& item = layout.GetItem(i);
        if (item.type == ScrollTextItem::kWord) {
            const auto& word = static_cast<const ScrollTextWordItem&>(item);
            Check(!word.text.empty() && word.width >= 0);
            Check(word.text.find_first_of(std::string_view(" \t\n\x07\0", 5)) == std::string::npos);
        } else {
            Check(item.type == ScrollTextItem::kFormat);
            const int32_t font = static_cast<const ScrollTextFormatItem&>(item).font;
            Check(font >= 0 && font <= 2);
        }
    }

    const int32_t total = layout.Layout(areaWidth);
    const auto& lines = layout.GetLines();
    Check(lines.empty() == (layout.GetItemCount() == 0));
    int64_t sum = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        Check(l == 0 ? lines[l].firstItem == 0 : lines[l].firstItem > lines[l - 1].firstItem);
        Check(static_cast<size_t>(lines[l].firstItem) < layout.GetItemCount());
        Check(lines[l].height >= 10 && lines[l].height <= 16);
        sum += lines[l].height;
    }
    Check(sum == total);

    // The word items in text order, and the index among them of each line's first word.
    std::vector<const ScrollTextWordItem*> wordItems;
    std::vector<size_t> firstWordOfLine;
    for (size_t i = 0, l = 0; i < layout.GetItemCount(); ++i) {
        while (l < lines.size() && static_cast<size_t>(lines[l].firstItem) <= i) {
            firstWordOfLine.push_back(wordItems.size());
            ++l;
        }
        if (layout.GetItem(i).type == ScrollTextItem::kWord)
            wordItems.push_back(&static_cast<const ScrollTextWordItem&>(layout.GetItem(i)));
    }

    const int32_t visible = 60;
    const int32_t range = std::max(total - visible, 0);
    std::vector<SScrollTextWord> words;
    for (int32_t position : {0, range / 2, range}) {
        layout.Place(position, areaWidth, visible, mode, words);
        // The words drawn are the ones that follow in the text from the first line whose
        // bottom reaches the position.
        size_t line = 0;
        for (int64_t bottom = 0; line < lines.size(); ++line) {
            bottom += lines[line].height;
            if (bottom >= position) break;
        }
        const size_t first = line < lines.size() ? firstWordOfLine[line] : wordItems.size();
        Check(first + words.size() <= wordItems.size());
        for (size_t w = 0; w < words.size(); ++w) {
            const SScrollTextWord& word = words[w];
            Check(word.text == wordItems[first + w]->text);
            Check(word.rect.left >= 0 && word.rect.right == areaWidth);
            Check(word.rect.bottom > word.rect.top && word.rect.top < visible);
            Check(word.font >= 0 && word.font <= 2);
        }
    }
    return 0;
}
