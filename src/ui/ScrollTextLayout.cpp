/*
 * Turns a text with embedded escapes into positioned words in three steps. ParseText cuts the text
 * into word and format items, measuring each word as it goes; Layout groups the items into lines
 * for a given width and adds up the height; Place picks the lines that meet the visible area and
 * gives their words rectangles, fonts and colours. The steps share m_items and m_lines, and the
 * lines hold indices into the items, so Layout has to run again after ParseText has added items or
 * when the width changes.
 */
#include "ui/ScrollText.h"

#include <algorithm>
#include <limits>

#include "core/RefCounting.h"

namespace {

constexpr size_t kColourEscapeSize = 5;
constexpr size_t kFontEscapeSize = 3;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

// The escape byte ends a word too, so a colour change in the middle of a word splits it into two
// word items.
bool EndsWord(char c) {
    return IsSeparator(c) || c == '\n' || c == static_cast<char>(kScrollTextEscape);
}

// The exact size matters: NextToken shortens an escape at the end of the text, and such a token
// must fail here so that bytes 2 to 4 are never read past its end.
bool IsColourEscape(std::string_view token) {
    return token.size() == kColourEscapeSize && token[0] == static_cast<char>(kScrollTextEscape) &&
           token[1] == 'C';
}

bool IsFontEscape(std::string_view token) {
    return token.size() == kFontEscapeSize && token[0] == static_cast<char>(kScrollTextEscape) &&
           token[1] == 'F';
}

// A character outside '0' to '2' falls back to font 1, the font a text starts with.
int32_t FontOfDigit(char digit) {
    return digit >= '0' && digit <= '2' ? digit - '0' : 1;
}

// Keeps the font usable as an index into the three line heights.
int32_t ClampFont(int32_t font) {
    return std::clamp(font, 0, 2);
}

// A text's beginning as a terminal can show it, to let its author find it.
std::string Excerpt(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    // Control bytes become '?' so that a line feed or an escape inside the text cannot disturb the
    // warning's own line.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text.size() > kShown ? shown + "..." : shown;
}

// The escape is left out and the text around it drawn; its author is told.
void TellBadEscape(std::string_view token, std::string_view text) {
    std::string why = "is cut short by the end of the text";
    // NextToken gives 'C' and 'F' their full length when the text has it, so a token with either
    // letter gets here only if the text ended too early. The first wording therefore stays for
    // those and for a lone escape byte.
    if (token.size() >= 2 && token[1] != 'C' && token[1] != 'F') {
        const auto byte = static_cast<unsigned char>(token[1]);
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::string shown = byte >= 0x20 && byte < 0x7F
                                      ? std::string{'\'', static_cast<char>(byte), '\''}
                                      : std::string{'0', 'x', kHex[byte >> 4], kHex[byte & 15]};
        why = "is followed by " + shown + ", neither a colour nor a font change";
    }
    WarningPrint("A formatted text holds an escape byte 0x07 that %s; it is left out. The text begins "
                 "\"%s\".\n",
                 why.c_str(), Excerpt(text).c_str());
}

// Sums are kept in 64 bits and narrowed here: a height of 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int32_t Saturate(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

// Skips separators, returns one token and leaves the position just behind it, or returns nothing
// at the end. "ab cd\n" gives "ab", "cd" and "\n" in turn.
std::optional<std::string_view> CScrollTextLayout::NextToken(std::string_view text, size_t& position) {
    while (position < text.size() && IsSeparator(text[position])) ++position;
    if (position >= text.size()) return std::nullopt;
    const size_t start = position;
    size_t length = 1;
    if (text[start] == static_cast<char>(kScrollTextEscape)) {
        if (start + 1 < text.size()) {
            const char kind = text[start + 1];
            // An escape has a fixed length, so a colour byte that happens to equal a space or a
            // line feed is still read as colour. An unknown kind takes two bytes, the escape and
            // the byte after it.
            length = kind == 'C' ? kColourEscapeSize : kind == 'F' ? kFontEscapeSize : 2;
        }
    } else if (text[start] != '\n') {
        while (start + length < text.size() && !EndsWord(text[start + length])) ++length;
    }
    // Shortens an escape that would reach past the end; the parser then sees the wrong size and
    // reports it.
    length = std::min(length, text.size() - start);
    position = start + length;
    return text.substr(start, length);
}

// Appends to the items already held and does not clear them first. Neighbouring line feeds and
// escapes are gathered into one format item, the run, which is stored when a word or the end of
// the text follows.
void CScrollTextLayout::ParseText(std::string_view text) {
    int32_t font = 1;
    uint32_t colour = kScrollTextColour;
    std::unique_ptr<ScrollTextFormatItem> run;
    bool heldItemsBeforeRun = false;
    size_t position = 0;
    while (const std::optional<std::string_view> token = NextToken(text, position)) {
        const bool lineFeed = *token == "\n";
        const bool colourEscape = IsColourEscape(*token);
        const bool fontEscape = IsFontEscape(*token);
        if (lineFeed || colourEscape || fontEscape) {
            if (!run) {
                // Remembered when the run starts, because a font change breaks the line only if
                // something stands before the run.
                heldItemsBeforeRun = !m_items.Empty();
                // The run starts with the font and colour in force, so each format item carries
                // the full state. Place relies on this when it looks back for a single item.
                run = std::make_unique<ScrollTextFormatItem>(font, colour);
            }
            if (lineFeed) {
                run->newline = true;
            } else if (colourEscape) {
                const auto byte = [&](size_t i) {
                    return static_cast<uint32_t>(static_cast<uint8_t>((*token)[i]));
                };
                // The low byte comes first: bytes 0x10, 0x20, 0x30 give 0x302010. The cast to
                // uint8_t keeps a byte above 0x7F from spreading its sign into the higher bits.
                colour = byte(2) | byte(3) << 8 | byte(4) << 16;
                run->colour = colour;
            } else {
                font = FontOfDigit((*token)[2]);
                run->font = font;
                run->newline = heldItemsBeforeRun;
            }
            continue;
        }
        // An unknown or cut-short escape leaves nothing behind.
        if ((*token)[0] == static_cast<char>(kScrollTextEscape)) {
            TellBadEscape(*token, text);
            continue;
        }
        if (run) m_items.Append(std::move(run));
        // The width is fixed here in the font of the moment, so the measuring function must be set
        // before parsing. Without one, words have width 0.
        const int32_t width = m_measure ? m_measure(*token, font).cx : 0;
        m_items.Append(std::make_unique<ScrollTextWordItem>(*token, width));
    }
    if (run) m_items.Append(std::move(run));
}

void CScrollTextLayout::Clear() {
    m_items.Clear();
    m_lines.clear();
    m_totalHeight = 0;
}

void CScrollTextLayout::MeasureLineHeights(int32_t (&heights)[3]) const {
    for (int32_t font = 0; font < 3; ++font) heights[font] = m_measure ? m_measure("W", font).cy : 0;
}

// One past the line's last item: where the next line starts, or the end of the items for the last
// line.
int32_t CScrollTextLayout::LineEnd(size_t line) const {
    return line + 1 < m_lines.size() ? m_lines[line + 1].firstItem : static_cast<int32_t>(m_items.Size());
}

// Fills each line greedily and returns the total height. Each pass takes at least one item, so the
// loop ends even if the area is narrower than a word.
int32_t CScrollTextLayout::Layout(int32_t areaWidth) {
    int32_t heights[3];
    MeasureLineHeights(heights);
    int32_t font = 1;
    int64_t total = 0;
    m_lines.clear();
    const size_t count = m_items.Size();
    size_t first = 0;
    while (first < count) {
        // The height is taken before the line's items are read, so a break at its end changes the
        // font from the next line on.
        const int32_t height = heights[font];
        m_lines.push_back({height, static_cast<int32_t>(first)});
        int64_t width = 0;
        size_t next = first;
        while (true) {
            const ScrollTextItem& item = *m_items[next];
            bool ends = false;
            if (item.type == ScrollTextItem::kFormat) {
                const auto& format = static_cast<const ScrollTextFormatItem&>(item);
                if (format.newline) {
                    font = ClampFont(format.font);
                    ends = true;
                }
            } else {
                // A word takes its width and a third of the line's height after it.
                width += static_cast<const ScrollTextWordItem&>(item).width + height / 3;
                // With a height of 15 and words 40 wide, each takes 45; in an area of 90 the
                // second reaches the limit and opens the next line. A word that is too wide as the
                // line's first item gets a line to itself.
                if (width >= areaWidth) {
                    if (next != first) break;
                    ends = true;
                }
            }
            ++next;
            if (ends || next == count) break;
        }
        first = next;
        total += height;
    }
    m_totalHeight = Saturate(total);
    return m_totalHeight;
}

void CScrollTextLayout::Place(int32_t position, int32_t areaWidth, int32_t areaHeight, int32_t mode,
                              std::vector<SScrollTextWord>& words) const {
    words.clear();
    if (m_lines.empty()) return;
    // The first line drawn is the first whose bottom reaches the position.
    size_t line = 0;
    int64_t top = 0;
    while (line < m_lines.size() && top + m_lines[line].height < position) top += m_lines[line++].height;
    if (line == m_lines.size()) return;
    int64_t lineTop = top - position;

    int32_t heights[3];
    MeasureLineHeights(heights);
    int32_t font = 1;
    uint32_t colour = kScrollTextColour;
    // Walks back from the line's first item, that item included, to the nearest format item.
    // Without this, a text scrolled past its last colour or font change would be drawn in the
    // starting ones.
    for (size_t i = static_cast<size_t>(m_lines[line].firstItem) + 1; i-- > 0;) {
        if (m_items[i]->type != ScrollTextItem::kFormat) continue;
        const auto& format = static_cast<const ScrollTextFormatItem&>(*m_items[i]);
        font = ClampFont(format.font);
        colour = format.colour;
        break;
    }

    // Walks the lines downwards and stops once the next one would start at or below the area's
    // lower edge.
    for (; line < m_lines.size(); ++line) {
        const auto begin = static_cast<size_t>(m_lines[line].firstItem);
        const auto end = static_cast<size_t>(LineEnd(line));
        const int32_t lineHeight = m_lines[line].height;
        int64_t wordsWidth = 0;
        for (size_t i = begin; i < end; ++i)
            if (m_items[i]->type == ScrollTextItem::kWord)
                wordsWidth += static_cast<const ScrollTextWordItem&>(*m_items[i]).width;
        const int64_t n = static_cast<int64_t>(end - begin);
        const ScrollTextItem& last = *m_items[end - 1];
        // A line's last item is safe to read because Layout never stores an empty line. That item
        // tells whether the line ended at a break or because it was full.
        const bool breaks =
            last.type == ScrollTextItem::kFormat && static_cast<const ScrollTextFormatItem&>(last).newline;
        // Justified lines are spread over the width; the line before a break, a line of
        // one item and the text's last line keep the plain gap.
        const int64_t gap = mode == kLeftAligned || breaks || n < 2 || line + 1 == m_lines.size()
                                ? heights[font] / 3
                                : (areaWidth - wordsWidth) / (n - 1);
        int64_t x = 0;
        for (size_t i = begin; i < end; ++i) {
            const ScrollTextItem& item = *m_items[i];
            if (item.type == ScrollTextItem::kFormat) {
                const auto& format = static_cast<const ScrollTextFormatItem&>(item);
                font = ClampFont(format.font);
                colour = format.colour;
                continue;
            }
            const auto& word = static_cast<const ScrollTextWordItem&>(item);
            // The rectangle runs to the area's right edge, not to the word's own width; the left
            // edge alone sets the word's place. In an area of 200, three justified words of 50
            // leave a gap of 25 and start at 0, 75 and 150.
            words.push_back({word.text,
                             {Saturate(x), Saturate(lineTop), areaWidth, Saturate(lineTop + lineHeight)},
                             font,
                             colour});
            x += word.width + gap;
        }
        lineTop += lineHeight;
        if (lineTop >= areaHeight) break;
    }
}
