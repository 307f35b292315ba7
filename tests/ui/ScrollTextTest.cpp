/*
 * Checks how a scrolled text control cuts its text into tokens, gathers them into word and format
 * items, breaks the items into lines and draws them. Tests add a control to the fixture's screen
 * and read its layout at once; drawn words and text pixels are read after Frame has made the
 * screen draw. Expected heights and widths come from the interface's own text measuring, so no
 * font metric is written down here. Controls added in a loop stay on the same screen, each with
 * its own surface to look at.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestScreens.h"
#include "figures/I3DFigure.h"
#include "support/InterfaceHarness.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/ScrollText.h"

namespace {

using namespace std::string_literals;

// Inline escapes of formatted texts.
std::string Colour(uint8_t r, uint8_t g, uint8_t b) {
    // Built from a list of bytes, not from a C string, so a zero component stays in the text: the
    // two zeros of Colour(255, 0, 0) would otherwise end it after the red byte.
    return std::string{'\x07', 'C', static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
}
// Takes the digit as a character, '2' for font 2, which lets tests pass digits of no known font
// and bytes that are no digit, such as '\xFF'.
std::string Font(char digit) {
    return std::string{'\x07', 'F', digit};
}

// An item as text, for comparing item sequences: "w:word", "f:font:colour" with "+nl".
std::vector<std::string> Describe(const CScrollTextLayout& layout) {
    std::vector<std::string> out;
    for (size_t i = 0; i < layout.GetItemCount(); ++i) {
        const ScrollTextItem& item = layout.GetItem(i);
        if (item.type == ScrollTextItem::kWord) {
            out.push_back("w:" + static_cast<const ScrollTextWordItem&>(item).text);
        } else {
            const auto& format = static_cast<const ScrollTextFormatItem&>(item);
            // A format item carries both font and colour, also when its run changed just one or
            // neither: the line feed ending a red text reads "f:1:255+nl".
            out.push_back("f:" + std::to_string(format.font) + ":" + std::to_string(format.colour) +
                          (format.newline ? "+nl" : ""));
        }
    }
    return out;
}

// The words of the latest draw, not of the whole text: when the control is scrolled past its first
// two lines, the list begins with a word of the third.
std::vector<std::string> DrawnTexts(const ScrollText& text) {
    std::vector<std::string> out;
    for (const SScrollTextWord& word : text.GetDrawnWords()) out.push_back(word.text);
    return out;
}

// The first item of each line.
std::vector<int32_t> LineStarts(const ScrollText& text) {
    // These are item indices, not word numbers, so format items count too: in "a\nb" the word b is
    // item 2.
    std::vector<int32_t> out;
    for (const ScrollTextLine& line : text.GetLayout().GetLines()) out.push_back(line.firstItem);
    return out;
}

class ScrollTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto owned = std::make_unique<CLoggingScreen>(&ui, "screen", log);
        // The plain pointer is taken before the move, because owned is null once the interface has
        // the screen.
        screen = owned.get();
        ui.ActivateScreen(std::move(owned));
    }
    // A control at (100, 100) whose text area is width x height, on the shown screen.
    ScrollText& Add(std::string_view text, int32_t width = 300, int32_t height = 200) {
        // The right edge gets kBarRoom on top of the width, so the width a test asks for is
        // exactly the text area's, as GetTextArea reports it. The screen takes over the control,
        // and the cast back holds because the element was made as a ScrollText right here.
        return static_cast<ScrollText&>(*screen->AddElement(std::make_unique<ScrollText>(
            &ui, text, 100, 100, 100 + width + ScrollText::kBarRoom, 100 + height, 10.0f)));
    }
    // One frame: the screen draws its controls.
    void Frame() { harness.Frame(); }
    int32_t Height(int32_t font) const { return ui.GetTextExtent("W", font).cy; }
    int32_t Width(std::string_view word, int32_t font = 1) const { return ui.GetTextExtent(word, font).cx; }

    // The harness runs at 800 x 600: screen pixels and interface units coincide.
    std::vector<std::string> log;
    // Declared after log and before ui: the harness must exist when ui is bound to its manager,
    // and it is destroyed before the log its screen was given.
    CInterfaceHarness harness;
    CInterface3D& ui = harness.Manager();
    CLoggingScreen* screen = nullptr;
};

TEST_F(ScrollTextTest, TokensAreWordsLineFeedsAndEscapes) {
    struct SCase {
        std::string text;
        std::vector<std::string> tokens;
    };
    // A line feed is a token of its own, while a carriage return stays inside its word. A colour
    // escape takes five bytes, a font escape three, an unknown one two, and one cut short takes
    // what is left. The literals are split before C and F because both are hex digits and would
    // otherwise be read as part of \x07.
    const SCase cases[] = {
        {"", {}},
        {" \t ", {}},
        {"one  two\tthree", {"one", "two", "three"}},
        {"a\n\nb", {"a", "\n", "\n", "b"}},
        {"ab\rc d", {"ab\rc", "d"}},
        {"x" + Colour(1, 2, 3) + "y", {"x", Colour(1, 2, 3), "y"}},
        {Colour(' ', '\n', 7) + "z", {Colour(' ', '\n', 7), "z"}}, // colour bytes are not separators
        {Font('2') + "w", {Font('2'), "w"}},
        {"a\x07Qb", {"a", "\x07Q", "b"}},
        {"a\x07", {"a", "\x07"}},
        {"a\x07"
         "C\x01\x02",
         {"a", "\x07"
               "C\x01\x02"}},
        {"a\x07"
         "F",
         {"a", "\x07"
               "F"}},
    };
    for (const SCase& c : cases) {
        std::vector<std::string> tokens;
        size_t position = 0;
        while (const auto token = CScrollTextLayout::NextToken(c.text, position)) tokens.emplace_back(*token);
        EXPECT_EQ(tokens, c.tokens) << c.text;
        // The scan must also use up trailing blanks: " \t " gives no token, yet the position ends
        // at 3.
        EXPECT_EQ(position, c.text.size()) << c.text;
    }
}

// A run of line feeds and escapes makes one format item; a font escape breaks the line
// unless nothing came before it.
TEST_F(ScrollTextTest, FormatRunsBecomeOneItem) {
    const std::string standard = std::to_string(kScrollTextColour);
    // Colours are packed with red in the lowest byte, so Colour(255, 0, 0) is compared with
    // 0x0000FF, not 0xFF0000.
    const std::string red = std::to_string(0x0000FF);
    struct SCase {
        std::string text;
        std::vector<std::string> items;
    };
    // In the last case the line feed, the colour, the blank and the font escape between a and b
    // all fall into one run, and its single item holds their joint result: font 0, red, with a
    // line break.
    const SCase cases[] = {
        {"", {}},
        {"one\n\ntwo", {"w:one", "f:1:" + standard + "+nl", "w:two"}},
        {"one\n \n two", {"w:one", "f:1:" + standard + "+nl", "w:two"}},
        {"one " + Font('2') + "two", {"w:one", "f:2:" + standard + "+nl", "w:two"}},
        {Font('2') + "one", {"f:2:" + standard, "w:one"}},
        {Colour(255, 0, 0) + "one\n", {"f:1:" + red, "w:one", "f:1:" + red + "+nl"}},
        {"a\n" + Colour(255, 0, 0) + " " + Font('0') + "b", {"w:a", "f:0:" + red + "+nl", "w:b"}},
    };
    for (const SCase& c : cases) {
        ScrollText& text = Add(c.text);
        EXPECT_EQ(Describe(text.GetLayout()), c.items) << c.text;
    }
}

// Nothing in a text ends the program: unknown and cut-short escapes are dropped and the
// text around them is drawn as if they were a blank; an unknown font digit is font 1.
TEST_F(ScrollTextTest, BadEscapesAreDroppedAndTheTextAroundIsDrawn) {
    struct SCase {
        std::string text;
        std::string same; // the text that draws the same
    };
    const SCase cases[] = {
        {"one \x07Qtwo", "one two"},
        {"one\x07"
         "Ztwo three",
         "one two three"},
        {"\x07"
         "xone",
         "one"},
        {"one two\x07", "one two"},
        {"one two \x07"
         "C\x05\x06",
         "one two"},
        {"one two \x07"
         "F",
         "one two"},
        {"one " + Font('9') + "two", "one " + Font('1') + "two"},
        {Font('\xFF') + "one", Font('1') + "one"},
    };
    // Each pair is compared at three depths: the items laid out, the words drawn and the pixels on
    // the surface. An unknown font digit differs from an unknown escape: its match is a text with
    // Font('1'), not one with a blank.
    for (const SCase& c : cases) {
        ScrollText& odd = Add(c.text);
        ScrollText& plain = Add(c.same);
        EXPECT_EQ(Describe(odd.GetLayout()), Describe(plain.GetLayout())) << c.same;
        Frame();
        EXPECT_EQ(DrawnTexts(odd), DrawnTexts(plain)) << c.same;
        EXPECT_EQ(odd.GetSurface(0)->CaptureScaled(314, 200), plain.GetSurface(0)->CaptureScaled(314, 200))
            << c.same;
    }
}

TEST_F(ScrollTextTest, ABadEscapeIsToldWithTheTextItStandsIn) {
    struct SCase {
        std::string text;
        const char* told; // empty: nothing is told
    };
    const SCase cases[] = {
        {"one \x07Qtwo", "is followed by 'Q', neither a colour nor a font change"},
        {"one \x07\x01two", "is followed by 0x01, neither a colour nor a font change"},
        {"one two \x07"
         "C\x05\x06",
         "is cut short by the end of the text"},
        {"one two\x07", "is cut short by the end of the text"},
        {"one " + Colour(1, 2, 3) + "two" + Font('2') + "three\n", ""},
    };
    for (const SCase& c : cases) {
        // The capture has to be running before Add, since the message is written while the control
        // is being built. It is ended in each round, because the test library allows one stderr
        // capture at a time.
        testing::internal::CaptureStderr();
        Add(c.text);
        const std::string told = testing::internal::GetCapturedStderr();
        // Silence needs its own check: searching for an empty string succeeds in any output, so
        // the find below would prove nothing.
        if (*c.told == '\0') {
            EXPECT_EQ(told, "");
            continue;
        }
        EXPECT_NE(told.find(c.told), std::string::npos) << told;
        // The text is named by its beginning, control bytes shown as '?'.
        EXPECT_NE(told.find("\"one "), std::string::npos) << told;
        EXPECT_EQ(told.find('\x07'), std::string::npos) << told;
    }
}

TEST_F(ScrollTextTest, AnEmptyTextOnlyClearsTheSurface) {
    ScrollText& text = Add("");
    EXPECT_EQ(text.GetLayout().GetItemCount(), 0u);
    EXPECT_TRUE(text.GetLayout().GetLines().empty());
    EXPECT_EQ(text.GetRange(), 0);
    for (size_t i = 0; i < text.GetFigureCount(); ++i) EXPECT_EQ(text.GetFigure(i)->m_visible, 0);
    CInterfaceSurface& surface = *text.GetSurface(0);
    // Filled with another colour first, so that finding the background afterwards shows that the
    // frame cleared the surface and did not merely leave it alone.
    surface.Fill(0x00FF00);
    Frame();
    EXPECT_EQ(surface.GetPixel(10, 10), surface.GetBackground());
    EXPECT_TRUE(text.GetDrawnWords().empty());
}

TEST_F(ScrollTextTest, LineHeightsFollowTheFontOfTheBreak) {
    struct SCase {
        std::string text;
        std::vector<int32_t> fonts; // the font whose height each line has
    };
    // In the last case the first line begins with no break and gets font 1's height although font
    // 0 is in force. The line feed then starts a line in font 0, and the font escape starts one in
    // font 2, giving {1, 0, 2}. Two line feeds in a row make one break, so the first case has no
    // empty line between its words.
    const SCase cases[] = {
        {"one\n\ntwo", {1, 1}},
        {"one " + Font('2') + "two", {1, 2}},
        {Font('2') + "one two", {1}}, // at the start no break, font 1's height
        {Font('0') + "one\ntwo " + Font('2') + "x", {1, 0, 2}},
    };
    for (const SCase& c : cases) {
        ScrollText& text = Add(c.text);
        std::vector<int32_t> heights;
        int32_t total = 0;
        for (const ScrollTextLine& line : text.GetLayout().GetLines()) {
            heights.push_back(line.height);
            total += line.height;
        }
        std::vector<int32_t> expected;
        for (int32_t font : c.fonts) expected.push_back(Height(font));
        EXPECT_EQ(heights, expected) << c.text;
        EXPECT_EQ(text.GetLayout().GetTotalHeight(), total);
    }
    // A font escape at the start still draws the first line in its font.
    ScrollText& text = Add(Font('2') + "one two");
    Frame();
    ASSERT_EQ(text.GetDrawnWords().size(), 2u);
    EXPECT_EQ(text.GetDrawnWords()[0].font, 2);
    EXPECT_EQ(text.GetDrawnWords()[1].font, 2);
}

TEST_F(ScrollTextTest, AWordWiderThanTheAreaStandsAloneAndIsCut) {
    const std::string wide = "Wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww";
    ASSERT_GT(Width(wide), 100);
    ScrollText& text = Add("a " + wide + " b", 100);
    EXPECT_EQ(LineStarts(text), (std::vector<int32_t>{0, 1, 2}));
    Frame();
    ASSERT_EQ(DrawnTexts(text), (std::vector<std::string>{"a", wide, "b"}));
    const SScrollTextWord& cut = text.GetDrawnWords()[1];
    EXPECT_EQ(cut.rect.left, 0);
    EXPECT_EQ(cut.rect.right, 100) << "drawing stops at the area's right edge";
    EXPECT_EQ(text.GetSurface(0)->GetPixel(105, cut.rect.top + Height(1) / 2), 0u)
        << "nothing right of the area";
}

TEST_F(ScrollTextTest, AnAreaWithoutWidthPutsEveryItemOnItsOwnLine) {
    // A negative width is kept as it is, not raised to 0. The six items are a, b, the colour, c,
    // the line feed and d, and with no room at all even the format items start lines.
    for (int32_t width : {0, -6}) {
        ScrollText& text = Add("a b " + Colour(9, 9, 9) + "c\nd", width);
        EXPECT_EQ(text.GetTextArea().Width(), width);
        EXPECT_EQ(Describe(text.GetLayout()).size(), 6u);
        EXPECT_EQ(LineStarts(text), (std::vector<int32_t>{0, 1, 2, 3, 4, 5})) << width;
        Frame(); // words without room are not drawn over the whole surface
        EXPECT_EQ(text.GetSurface(0)->GetPixel(4, 4), 0u);
    }
}

// Mode 2 spreads a paragraph's lines to the full width, except the line before a line
// feed, a line of one item and the text's last line; mode 1 never spreads.
TEST_F(ScrollTextTest, JustifiedLinesFillTheWidthExceptTheLastOfAParagraph) {
    std::string paragraph;
    for (int i = 0; i < 30; ++i) paragraph += (i % 3 ? "word " : "longer ");
    const std::string source = paragraph + "\n" + paragraph;
    const int32_t area = 200;
    for (int32_t mode : {CScrollTextLayout::kJustified, CScrollTextLayout::kLeftAligned}) {
        // The height of 480 leaves room for every line. The walk below pairs the layout's word
        // items with the drawn words by count alone, which works only if no word is left undrawn.
        ScrollText& text = Add(source, area, 480);
        text.SetAlignment(mode);
        text.Refresh();
        Frame();
        const CScrollTextLayout& layout = text.GetLayout();
        const auto& lines = layout.GetLines();
        ASSERT_GE(lines.size(), 6u);
        // The gap between words of a line that is not spread is a third of font 1's height in
        // whole units, so a height of 16 would give 5.
        const int32_t plainGap = Height(1) / 3;
        size_t drawn = 0;
        int32_t spread = 0;
        for (size_t l = 0; l < lines.size(); ++l) {
            // One past the line's last item: the next line's first item or, for the last line, the
            // item count. A line feed's format item closes the line before it, which is why item
            // end - 1 tells whether a break follows.
            const size_t end =
                l + 1 < lines.size() ? static_cast<size_t>(lines[l + 1].firstItem) : layout.GetItemCount();
            const auto& last = layout.GetItem(end - 1);
            const bool beforeBreak = last.type == ScrollTextItem::kFormat &&
                                     static_cast<const ScrollTextFormatItem&>(last).newline;
            std::vector<const SScrollTextWord*> words;
            for (size_t i = static_cast<size_t>(lines[l].firstItem); i < end; ++i)
                if (layout.GetItem(i).type == ScrollTextItem::kWord)
                    words.push_back(&text.GetDrawnWords()[drawn++]);
            ASSERT_FALSE(words.empty());
            const SScrollTextWord& final = *words.back();
            // The word's end is worked out from its measured width, because rect.right tells where
            // drawing may stop and can differ from where the word ends.
            const int32_t right = final.rect.left + Width(final.text);
            const bool justified = mode == CScrollTextLayout::kJustified && !beforeBreak &&
                                   l + 1 < lines.size() && end - static_cast<size_t>(lines[l].firstItem) >= 2;
            if (justified) {
                ++spread;
                EXPECT_LE(right, area) << "line " << l;
                // Leaves room for the rounding of gaps to whole units, less than one unit per
                // word: with five words in an area of 200 the last one must end at 196 to 200.
                EXPECT_GT(right, area - static_cast<int32_t>(words.size())) << "line " << l;
            } else {
                for (size_t w = 1; w < words.size(); ++w)
                    EXPECT_EQ(words[w]->rect.left,
                              words[w - 1]->rect.left + Width(words[w - 1]->text) + plainGap)
                        << "line " << l;
            }
        }
        EXPECT_EQ(drawn, text.GetDrawnWords().size());
        if (mode == CScrollTextLayout::kJustified) {
            // Guards against an empty proof: if no line met the conditions for spreading, the
            // checks above would pass without testing one.
            EXPECT_GE(spread, 4);
        }
    }
}

TEST_F(ScrollTextTest, AScrolledTextStartsInTheColourInForce) {
    std::string words;
    for (int i = 0; i < 60; ++i) words += "green ";
    ScrollText& text = Add(Colour(0x20, 0xF0, 0x20) + words, 150, 40);
    const auto& lines = text.GetLayout().GetLines();
    ASSERT_GE(lines.size(), 4u);
    ASSERT_GT(text.GetRange(), 0);
    // Past the first two lines' bottom: the third line is the first drawn.
    const int32_t position = lines[0].height + lines[1].height + 1;
    text.SetPosition(position);
    Frame();
    ASSERT_FALSE(text.GetDrawnWords().empty());
    const SScrollTextWord& first = text.GetDrawnWords().front();
    EXPECT_EQ(first.colour, 0x20F020u);
    EXPECT_EQ(first.rect.top, lines[0].height + lines[1].height - position);
    CInterfaceSurface& surface = *text.GetSurface(0);
    bool green = false;
    for (int32_t y = 0; y < 40 && !green; ++y)
        for (int32_t x = 0; x < 150 && !green; ++x) {
            // Green is read from the second byte and red from the lowest. Asking for little red
            // rules out words drawn in white, and the loose bounds allow for smoothed letter
            // edges.
            const uint32_t p = surface.GetPixel(x, y);
            green = ((p >> 8) & 0xFF) >= 0xE0 && (p & 0xFF) < 0x40;
        }
    EXPECT_TRUE(green) << "the words are drawn in the escape's colour";
}

TEST_F(ScrollTextTest, AddTextShowsTheEndAndSetTextTheTop) {
    std::string lines;
    for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
    ScrollText& text = Add(lines, 200, 60);
    EXPECT_EQ(text.GetPosition(), 0);
    ASSERT_GT(text.GetRange(), 0);
    // The range is read once, before any text is added, so the starts are the top, a place near it
    // and the old end. From each of them AddText must go to the new end.
    for (int32_t start : {0, 5, text.GetRange()}) {
        text.SetPosition(start);
        text.AddText("more\n");
        EXPECT_EQ(text.GetPosition(), text.GetRange()) << start;
        Frame();
        EXPECT_EQ(DrawnTexts(text).back(), "more") << "the last word is in view";
    }
    text.SetText(lines);
    EXPECT_EQ(text.GetPosition(), 0);
    Frame();
    EXPECT_EQ(DrawnTexts(text).front(), "line");
}

TEST_F(ScrollTextTest, TheSurfaceIsRedrawnOnlyAfterAChange) {
    ScrollText& text = Add("some words");
    CInterfaceSurface& surface = *text.GetSurface(0);
    Frame();
    ASSERT_FALSE(text.GetDrawnWords().empty());
    surface.Fill(0x00FF00);
    // Read back instead of compared with the fill value, so the check doesn't depend on how the
    // surface stores a colour. The point lies far from the two words at the top left, where a
    // redraw leaves nothing.
    const uint32_t marked = surface.GetPixel(250, 150);
    Frame();
    EXPECT_EQ(surface.GetPixel(250, 150), marked) << "no change, no redraw";
    // Setting a position asks for a redraw even when it is the one the short text already has.
    text.SetPosition(0);
    Frame();
    EXPECT_EQ(surface.GetPixel(250, 150), 0u);

    // After Clear a redraw draws nothing and reads nothing deleted.
    text.Clear();
    text.Refresh();
    Frame();
    EXPECT_TRUE(text.GetDrawnWords().empty());
}

TEST_F(ScrollTextTest, ANewRectangleLaysTheTextOutAgain) {
    std::string words;
    for (int i = 0; i < 20; ++i) words += "word ";
    ScrollText& text = Add(words, 400, 300);
    const size_t wide = text.GetLayout().GetLines().size();
    text.SetRect({50, 60, 50 + 100 + ScrollText::kBarRoom, 360});
    // The text area is measured from the control's own corner, so it starts at 0, 0 although the
    // control moved to 50, 60. The new lines are there without a frame between.
    EXPECT_EQ(text.GetTextArea(), (platform::SRect{0, 0, 100, 300}));
    EXPECT_GT(text.GetLayout().GetLines().size(), wide);
    EXPECT_EQ(text.GetSurface(0)->GetScreenRect().left, 50);
    EXPECT_EQ(text.GetSurface(0)->GetScreenRect().top, 60);
}

} // namespace
