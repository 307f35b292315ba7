#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "ui/InterfaceElement.h"
#include "ui/ScrollBar.h"

// Formatted interface text carries its formatting inline after a 0x07 byte:
//   0x07 'C' r g b   the following text is drawn in that colour (bytes taken as they are);
//   0x07 'F' d       the following text is drawn in interface font d - '0' ('0'..'2',
//                    anything else counts as font 1); it also breaks the line, except at
//                    the very start of a control's text.
// Blanks and tabs separate words, a line feed breaks the line (several in a row break it
// once). Texts come from archives, saves and network hosts, so nothing in them is fatal:
// 0x07 before any other byte drops those two bytes (they separate words like a blank),
// and an escape cut short by the end of the text is dropped.
inline constexpr uint8_t kScrollTextEscape = 0x07;
// The interface's standard text colour (GDI colour value).
inline constexpr uint32_t kScrollTextColour = 0xA7D7E4;

class ScrollTextItem {
public:
    enum : int32_t { kFormat = 1, kWord = 2 };
    explicit ScrollTextItem(int32_t itemType) : type(itemType) {}
    virtual ~ScrollTextItem() = default;
    int32_t type;
};

// A change of format or a line break between words: the font and colour in force after it.
class ScrollTextFormatItem : public ScrollTextItem {
public:
    ScrollTextFormatItem(int32_t fontIndex, uint32_t colourValue)
        : ScrollTextItem(kFormat), font(fontIndex), colour(colourValue) {}
    bool newline = false;
    int32_t font;
    uint32_t colour;
};

// A word with its width in interface units in the font in force where it was read.
class ScrollTextWordItem : public ScrollTextItem {
public:
    ScrollTextWordItem(std::string_view word, int32_t wordWidth)
        : ScrollTextItem(kWord), text(word), width(wordWidth) {}
    std::string text;
    int32_t width;
};

// A line holds the items from firstItem up to the next line's first item.
struct ScrollTextLine {
    int32_t height = 0;
    int32_t firstItem = 0;
};

// One word as a redraw puts it: its rectangle in interface units relative to the text
// area (cut at the area's right edge), font and colour.
struct SScrollTextWord {
    std::string text;
    platform::SRect rect;
    int32_t font = 1;
    uint32_t colour = kScrollTextColour;
};

// The text measures a layout needs, in interface units: the size of a text in font 0..2.
using ScrollTextMeasure = std::function<platform::SSize(std::string_view text, int32_t font)>;

// The items and lines of a formatted text: parsing, line breaking and the placement of
// the words of a redraw. Separate from the control so that the same code runs over any
// bytes without an interface.
class CScrollTextLayout {
public:
    enum : int32_t { kLeftAligned = 1, kJustified = 2 };

    explicit CScrollTextLayout(ScrollTextMeasure measure) : m_measure(std::move(measure)) {}

    // The token at or after position (blanks and tabs skipped): a word, a line feed, an
    // escape (possibly cut short by the end); none at the end. position moves past it.
    static std::optional<std::string_view> NextToken(std::string_view text, size_t& position);
    // Appends the text's items; every call starts in font 1 and the standard colour.
    void ParseText(std::string_view text);
    // Deletes every item and line.
    void Clear();
    // Breaks the items into lines for the text area's width; answers the total height.
    int32_t Layout(int32_t areaWidth);
    // The words drawn with the text scrolled by position, for the text area and the
    // line-alignment mode, top to bottom.
    void Place(int32_t position, int32_t areaWidth, int32_t areaHeight, int32_t mode,
               std::vector<SScrollTextWord>& words) const;

    size_t GetItemCount() const { return m_items.Size(); }
    const ScrollTextItem& GetItem(size_t index) const { return *m_items[index]; }
    const std::vector<ScrollTextLine>& GetLines() const { return m_lines; }
    int32_t GetTotalHeight() const { return m_totalHeight; }

private:
    // The heights of "W" in the three fonts.
    void MeasureLineHeights(int32_t (&heights)[3]) const;
    int32_t LineEnd(size_t line) const;

    ScrollTextMeasure m_measure;
    CGrowArray<std::unique_ptr<ScrollTextItem>> m_items;
    std::vector<ScrollTextLine> m_lines;
    int32_t m_totalHeight = 0;
};

// The interface's control for longer formatted text: the text broken into lines in up
// to three fonts and any colours, with a scroll bar at its right edge whose position
// is the text's vertical offset in interface units. The text is parsed and laid out
// only when it or the rectangle changes, and drawn into the control's surface only
// when the position or the range has changed.
class ScrollText : public CScrollBar {
public:
    static constexpr int32_t kBarRoom = 14;
    static constexpr float kScrollSpeed = 20.0f;

    ScrollText(CInterface3D* owner, std::string_view text, int32_t left, int32_t top, int32_t right,
               int32_t bottom, float depth);
    ~ScrollText() override;

    // Redraws the surface after a change of position or range, then the bar's figures.
    bool Draw(CVisualizator* renderer) override;
    void SetRect(const platform::SRect& rect) override;

    // The text shown from its top.
    void SetText(std::string_view text);
    // Appends the text and shows the end.
    void AddText(std::string_view text);
    // Deletes the items; what is drawn stays until the next SetText or AddText, and a
    // redraw before then draws nothing.
    void Clear();
    // Clears the surface and draws the text scrolled by position.
    void Redraw(int32_t position);

    void SetAlignment(int32_t mode) { m_alignment = mode; }
    int32_t GetAlignment() const { return m_alignment; }
    const platform::SRect& GetTextArea() const { return m_area; }
    const CScrollTextLayout& GetLayout() const { return m_layout; }
    // The words of the last redraw.
    const std::vector<SScrollTextWord>& GetDrawnWords() const { return m_drawn; }

private:
    void SetTextArea(const platform::SRect& rect);
    void LayOut();

    CScrollTextLayout m_layout;
    platform::SRect m_area;
    int32_t m_alignment = CScrollTextLayout::kJustified;
    std::vector<SScrollTextWord> m_drawn;
};
