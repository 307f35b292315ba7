#include "ui/RichEditWindow.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/ResourceArchive.h"
#include "platform/Clock.h"
#include "platform/Fonts.h"
#include "support/RendererWindow.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "ui/RtfLayout.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

constexpr uint32_t kRtfWhite = 0xFFFFFF; // GDI colour values
constexpr uint32_t kRtfRed = 0x0000FF;
constexpr uint32_t kRtfBlue = 0xFF0000;
constexpr uint32_t kRtfGreen = 0x00FF00;
constexpr uint32_t kMagenta = 0xFF00FF;
constexpr uint32_t kBlack = 0x000000;

// The colour table of the pages below: \cf1 red, \cf2 blue, \cf3 green, \cf4 magenta,
// \cf5 white.
constexpr std::string_view kColours =
    R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;\red0\green255\blue0;\red255\green0\blue255;)"
    R"(\red255\green255\blue255;})";

// A run as the layout rules should place it: its text in a font at a pen position
// (the cell's top-left) in pixels of the window.
struct SPlacedRun {
    std::string text;
    const CFont* font;
    int32_t x;
    int32_t y;
    uint32_t colour;
};

// The interface over a headless renderer of 800 x 600 (interface units are
// pixels), a rich-text window at (100, 100)-(500, 300) and a clock of client ticks the
// test moves by hand.
class RichEditWindowTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = dir.Path().string() + "/";
        std::string error;
        ASSERT_TRUE(window.Start(false, 800, 600, 32, nullptr, &error)) << error;
        manager.Create(window.renderer.GetDevice());
        started = true;
        edit = std::make_unique<CRichEditWindow>(manager, SRect{100, 100, 500, 300});
        edit->SetTimeSource([this] { return ticks; });
    }
    void TearDown() override {
        edit.reset();
        if (started) {
            manager.Destroy();
            window.Stop();
        }
        GetPathSet() = m_savedPaths;
    }

    // The window's pixels, row by row, as GDI colour values.
    std::vector<uint32_t> Pixels() {
        std::vector<uint32_t> pixels;
        CDeviceContext* dc = edit->GetDC();
        if (!dc) return pixels;
        for (int32_t y = 0; y < edit->GetHeight(); ++y)
            for (int32_t x = 0; x < edit->GetWidth(); ++x) pixels.push_back(dc->GetPixel(x, y));
        edit->ReleaseDC();
        return pixels;
    }
    // The same size of white with the runs drawn by the text layer itself.
    std::vector<uint32_t> Drawn(const std::vector<SPlacedRun>& runs) {
        const uint32_t width = static_cast<uint32_t>(edit->GetWidth());
        const uint32_t height = static_cast<uint32_t>(edit->GetHeight());
        std::vector<uint8_t> bits(size_t{width} * height * 4);
        SLockedRect target{bits, static_cast<int32_t>(width * 4), width, height, EPixelFormat::X8R8G8B8};
        CDeviceContext dc(target);
        dc.FillRect({0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)}, kRtfWhite);
        for (const SPlacedRun& run : runs)
            run.font->DrawTextAt(target, {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
                                 run.x, run.y, run.text, run.colour);
        std::vector<uint32_t> pixels;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                pixels.push_back(dc.GetPixel(static_cast<int32_t>(x), static_cast<int32_t>(y)));
        return pixels;
    }
    // Where the pixels of one colour are (a mask), for comparing one run at a time.
    static std::vector<bool> Mask(const std::vector<uint32_t>& pixels, uint32_t colour) {
        std::vector<bool> mask;
        for (uint32_t pixel : pixels) mask.push_back(pixel == colour);
        return mask;
    }
    static size_t Count(const std::vector<bool>& mask) {
        return static_cast<size_t>(std::count(mask.begin(), mask.end(), true));
    }
    // Rows of the window that hold a pixel other than the background.
    std::vector<int32_t> InkedRows() {
        const std::vector<uint32_t> pixels = Pixels();
        std::vector<int32_t> rows;
        const int32_t width = edit->GetWidth();
        for (int32_t y = 0; y < edit->GetHeight(); ++y)
            for (int32_t x = 0; x < width; ++x)
                if (pixels[static_cast<size_t>(y * width + x)] != kRtfWhite) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
    std::unique_ptr<CFont> Font(std::string_view face, int32_t halfPoints, bool bold = false) {
        std::unique_ptr<CFont> font = CFont::CreateStyledPointFont(face, halfPoints * 5, bold, false);
        EXPECT_NE(font, nullptr);
        return font;
    }
    // Client ticks pass: the scroll steps once per tick, as a frame of each tick would.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            ticks += 1.0f;
            edit->AdvanceScroll();
        }
    }

    CTempDir dir;
    CPathSet m_savedPaths;
    CManualClock clock{5000};
    CScopedClock scopedClock{clock};
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CRendererWindow window;
    CInterface3D manager;
    bool started = false;
    std::unique_ptr<CRichEditWindow> edit;
    float ticks = 100.0f;
};

TEST_F(RichEditWindowTest, IsATransparentWhiteKeyedSurfaceOfTheRectangle) {
    EXPECT_EQ(edit->GetFlags(), CInterfaceSurface::kTransparent | CInterfaceSurface::kVisible);
    EXPECT_EQ(edit->GetBackground(), kRtfWhite);
    EXPECT_EQ(edit->GetWidthTwips(), 400 * 15);
    EXPECT_EQ(edit->GetHeightTwips(), 200 * 15);
    EXPECT_EQ(edit->GetScreenRect(), (SRect{100, 100, 500, 300}));
    EXPECT_EQ(edit->GetSpeed(), 0.0f);
    EXPECT_TRUE(InkedRows().empty());
}

// Two fonts, a colour per run, bold, a centred line and paragraph marks: every run is
// drawn where the rules put it, by the same text layer drawing that run alone.
TEST_F(RichEditWindowTest, PlacesRunsWhereTheRulesPutThem) {
    const std::string page =
        std::string(R"({\rtf1\ansi\deff0{\fonttbl{\f0\froman Times New Roman;}{\f1\fmodern Courier New;}})") +
        std::string(kColours) +
        R"(\fs32\cf1 iiii\f1\cf2 iiii\par)"
        R"(\pard\qc\f0\fs40\cf3 Centre\par)"
        R"(\pard\fs32\cf0 plain \b\cf4 bold\b0\par})";
    edit->LoadFromMemory(page);
    const std::unique_ptr<CFont> serif = Font("Times New Roman", 32);
    const std::unique_ptr<CFont> mono = Font("Courier New", 32);
    const std::unique_ptr<CFont> large = Font("Times New Roman", 40);
    const std::unique_ptr<CFont> bold = Font("Times New Roman", 32, true);
    ASSERT_TRUE(serif && mono && large && bold);

    // First line: both fonts on one baseline, as high as the higher ascent and descent.
    const int32_t ascent1 = std::max(serif->Ascent(), mono->Ascent());
    const int32_t height1 = ascent1 + std::max(serif->Descent(), mono->Descent());
    const int32_t serifWidth = serif->GetTextExtent("iiii").cx;
    // Second line: centred in the 400 pixels.
    const int32_t top2 = height1;
    const int32_t centreX = (400 - large->GetTextExtent("Centre").cx) / 2;
    // Third line: below the second, the bold run after the plain one.
    const int32_t top3 = top2 + large->Height();
    const int32_t ascent3 = std::max(serif->Ascent(), bold->Ascent());
    const std::vector<SPlacedRun> expected = {
        {"iiii", serif.get(), 0, ascent1 - serif->Ascent(), kRtfRed},
        {"iiii", mono.get(), serifWidth, ascent1 - mono->Ascent(), kRtfBlue},
        {"Centre", large.get(), centreX, top2, kRtfGreen},
        {"plain ", serif.get(), 0, top3 + ascent3 - serif->Ascent(), kBlack},
        {"bold", bold.get(), serif->GetTextExtent("plain ").cx, top3 + ascent3 - bold->Ascent(), kMagenta},
    };
    const std::vector<uint32_t> pixels = Pixels();
    const std::vector<uint32_t> drawn = Drawn(expected);
    for (const SPlacedRun& run : expected) {
        SCOPED_TRACE(run.text);
        const std::vector<bool> mask = Mask(pixels, run.colour);
        EXPECT_GT(Count(mask), 20u);
        EXPECT_EQ(mask, Mask(drawn, run.colour));
    }
    // The two fonts differ: the same four letters are far wider in the fixed-width one.
    EXPECT_GT(mono->GetTextExtent("iiii").cx, 2 * serifWidth);
    // The bold run is not the regular face.
    EXPECT_NE(Count(Mask(pixels, kMagenta)),
              Count(Mask(Drawn({{"bold", serif.get(), expected[4].x, expected[4].y, kMagenta}}), kMagenta)));

    const std::vector<SRtfLine>& lines = edit->GetLayout().GetLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].top, top2);
    EXPECT_EQ(lines[2].top, top3);
    EXPECT_EQ(edit->GetFirstUnfit(), edit->GetCharactersRead());
    EXPECT_EQ(edit->GetCharactersRead(), 8 + 1 + 6 + 1 + 10 + 1);
}

// Right alignment, a tab stop and a line break inside a paragraph.
TEST_F(RichEditWindowTest, AlignsRightAndKeepsTabStops) {
    edit->LoadFromMemory(std::string(R"({\rtf1)") + std::string(kColours) +
                         R"(\qr\cf1 Right\par\pard\cf2 a\tab\cf3 b\line\cf4 c})");
    const std::unique_ptr<CFont> serif = Font("Times New Roman", 24);
    ASSERT_TRUE(serif);
    const int32_t line = serif->Height();
    const std::vector<SPlacedRun> expected = {
        {"Right", serif.get(), 400 - serif->GetTextExtent("Right").cx, 0, kRtfRed},
        {"a", serif.get(), 0, line, kRtfBlue},
        {"b", serif.get(), CRtfLayout::kTabPixels, line, kRtfGreen},
        {"c", serif.get(), 0, 2 * line, kMagenta},
    };
    const std::vector<uint32_t> pixels = Pixels();
    const std::vector<uint32_t> drawn = Drawn(expected);
    for (const SPlacedRun& run : expected) {
        SCOPED_TRACE(run.text);
        EXPECT_EQ(Mask(pixels, run.colour), Mask(drawn, run.colour));
        EXPECT_GT(Count(Mask(pixels, run.colour)), 5u);
    }
}

// Long paragraphs break after blanks; a word wider than the window is broken between
// its letters; the blanks at a break do not move a centred line.
TEST_F(RichEditWindowTest, BreaksLinesBetweenWords) {
    const std::unique_ptr<CFont> serif = Font("Times New Roman", 24);
    ASSERT_TRUE(serif);
    std::string words;
    while (serif->GetTextExtent(words + "word").cx <= 400) words += "word ";
    // words fits on one line; one more word does not.
    edit->LoadFromMemory(R"({\rtf1\qc )" + words + "word}");
    const std::vector<SRtfLine>& lines = edit->GetLayout().GetLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].firstChar, static_cast<int32_t>(words.size()));
    ASSERT_EQ(lines[0].pieces.size(), 1u);
    const int32_t inked = serif->GetTextExtent(words.substr(0, words.size() - 1)).cx;
    EXPECT_EQ(lines[0].pieces[0].x, (400 - inked) / 2);
    EXPECT_EQ(lines[1].pieces[0].x, (400 - serif->GetTextExtent("word").cx) / 2);

    const std::string longWord(200, 'm');
    edit->LoadFromMemory(R"({\rtf1 )" + longWord + "}");
    const std::vector<SRtfLine>& broken = edit->GetLayout().GetLines();
    ASSERT_GE(broken.size(), 2u);
    for (const SRtfLine& line : broken) {
        ASSERT_EQ(line.pieces.size(), 1u);
        EXPECT_LE(line.pieces[0].width, 400);
        if (&line != &broken.back()) {
            EXPECT_GT(line.pieces[0].width, 400 - serif->CharWidth('m'));
        }
    }
}

TEST_F(RichEditWindowTest, DrawsAHexEscapeAsItsCharacter) {
    edit->LoadFromMemory(R"({\rtf1\fs48 caf\'e9})");
    const std::unique_ptr<CFont> font = Font("Times New Roman", 48);
    ASSERT_TRUE(font);
    const std::vector<uint32_t> pixels = Pixels();
    EXPECT_EQ(Mask(pixels, kBlack), Mask(Drawn({{"caf\xE9", font.get(), 0, 0, kBlack}}), kBlack));
    // The accent is drawn: the plain letter would leave pixels out.
    EXPECT_NE(Mask(pixels, kBlack), Mask(Drawn({{"cafe", font.get(), 0, 0, kBlack}}), kBlack));
}

TEST_F(RichEditWindowTest, SkipsAnUnknownControlWordAndStarredGroups) {
    edit->LoadFromMemory(R"({\rtf1\fs36 AB\par C})");
    const std::vector<uint32_t> plain = Pixels();
    ASSERT_GT(Count(Mask(plain, kBlack)), 50u);
    for (const char* page :
         {R"({\rtf1\fs36 A\zork42 B\par C})", R"({\rtf1\fs36 A{\*\private hidden}B\par C})",
          R"({\rtf1\fs36\unknownword AB\par\frobnicate C})"}) {
        SCOPED_TRACE(page);
        edit->LoadFromMemory(page);
        EXPECT_EQ(Pixels(), plain);
    }
}

// Pure white is the colour key: text in it cannot be told from the background.
TEST_F(RichEditWindowTest, WhiteTextIsInvisible) {
    edit->LoadFromMemory(std::string(R"({\rtf1)") + std::string(kColours) + R"(\fs48\cf5 Hidden})");
    EXPECT_TRUE(InkedRows().empty());
    EXPECT_GT(edit->GetLayout().GetHeight(), 0);
}

// Lines count as placed while their bottom is inside the window plus 1000 twips; the
// first character of the first line past that is reported.
TEST_F(RichEditWindowTest, ReportsTheFirstCharacterThatDidNotFit) {
    const std::unique_ptr<CFont> serif = Font("Times New Roman", 24);
    ASSERT_TRUE(serif);
    std::string page = R"({\rtf1 )";
    for (int i = 10; i < 50; ++i) page += "Line " + std::to_string(i) + R"(\par )";
    page += "}";
    edit->LoadFromMemory(page);
    const int32_t lineTwips = serif->Height() * 15;
    const int32_t fitting = (200 * 15 + 1000) / lineTwips;
    ASSERT_LT(fitting, 40);
    EXPECT_EQ(edit->GetCharactersRead(), 40 * 8);
    EXPECT_EQ(edit->GetFirstUnfit(), fitting * 8);
    EXPECT_FALSE(InkedRows().empty());

    // The same window scrolled up by three lines places three more.
    edit->StartScroll(static_cast<float>(3 * lineTwips), false);
    Tick();
    EXPECT_EQ(edit->GetVerticalOffset(), 3 * lineTwips);
    EXPECT_EQ(edit->GetFirstUnfit(), (fitting + 3) * 8);
}

TEST_F(RichEditWindowTest, LoadsAnArchiveEntry) {
    CResWriter writer;
    writer.Add("page1.rtf", R"({\rtf1\fs36 First})").Add("page2.rtf", R"({\rtf1\fs36 Second page})");
    const std::string bytes = writer.Bytes();
    CMappedResource archive;
    ASSERT_NE(archive.OpenFromMemory(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                                     "outro.res"),
              0);
    ASSERT_TRUE(edit->LoadEntry(archive, "page1.rtf"));
    EXPECT_EQ(edit->GetCharactersRead(), 5);
    const std::vector<uint32_t> first = Pixels();
    // A missing entry changes nothing.
    EXPECT_FALSE(edit->LoadEntry(archive, "page3.rtf"));
    EXPECT_EQ(edit->GetCharactersRead(), 5);
    EXPECT_EQ(Pixels(), first);
    ASSERT_TRUE(edit->LoadEntry(archive, "PAGE2.RTF"));
    EXPECT_EQ(edit->GetCharactersRead(), 11);
    EXPECT_NE(Pixels(), first);
}

// A page of several lines, long enough not to fit at the start of a scroll from below.
std::string TallPage(int lines) {
    std::string page = R"({\rtf1\fs28 )";
    for (int i = 0; i < lines; ++i) page += "Scrolled line " + std::to_string(i) + R"(\par )";
    return page + "}";
}

struct SScrollCase {
    const char* name;
    float speed;
    int lines;
};

// From below at speed s the text moves about s twips a tick, the end mark is the first
// offset of a twip or more at which the whole text fits, and the scroll stops by itself
// once the offset has passed the mark by the window's height and 1000 twips: the text
// has left the window. A text that fits from the start scrolls out all the same.
TEST_F(RichEditWindowTest, ScrollsFromBelowUntilTheTextHasPassed) {
    const std::vector<SScrollCase> cases = {
        {"tall page", 40.0f, 30},
        {"tall page, fractional speed", 27.5f, 30},
        {"fits from the start", 60.0f, 1},
        {"fast", 900.0f, 30},
    };
    for (const SScrollCase& c : cases) {
        SCOPED_TRACE(c.name);
        edit->LoadFromMemory(TallPage(c.lines));
        const int32_t height = 200 * 15;
        const int32_t textTwips = edit->GetLayout().GetHeight() * 15;
        edit->StartScroll(c.speed, true);
        EXPECT_EQ(edit->GetVerticalOffset(), -height);
        EXPECT_EQ(edit->GetEndMark(), 0);
        // The offset at which the whole text first fits (and at least 1).
        const int32_t fitsFrom = std::max(1, textTwips - height - CRichEditWindow::kBottomMargin);
        int32_t previous = edit->GetVerticalOffset();
        int32_t mark = 0;
        int steps = 0;
        bool seenOnTheWay = false;
        while (edit->IsScrolling() && steps < 100000) {
            Tick();
            ++steps;
            const int32_t offset = edit->GetVerticalOffset();
            if (!edit->IsScrolling()) break;
            EXPECT_NEAR(offset - previous, c.speed, 1.0);
            if (mark == 0 && edit->GetEndMark() > 0) {
                mark = edit->GetEndMark();
                EXPECT_EQ(mark, offset);
                EXPECT_GE(mark, fitsFrom);
                EXPECT_LT(previous, fitsFrom);
            }
            if ((steps % 25 == 0 || c.speed > 100) && !seenOnTheWay && !InkedRows().empty())
                seenOnTheWay = true;
            previous = offset;
        }
        EXPECT_FALSE(edit->IsScrolling());
        EXPECT_TRUE(seenOnTheWay);
        ASSERT_GT(mark, 0);
        const int32_t last = edit->GetVerticalOffset();
        EXPECT_GT(last, mark + height + CRichEditWindow::kBottomMargin);
        EXPECT_LE(previous, mark + height + CRichEditWindow::kBottomMargin);
        EXPECT_EQ(edit->GetEndMark(), 0);
        // Out of view: nothing drawn, and nothing moves any more.
        EXPECT_LE(textTwips - last, 0);
        EXPECT_TRUE(InkedRows().empty());
        Tick(5);
        EXPECT_EQ(edit->GetVerticalOffset(), last);
    }
}

TEST_F(RichEditWindowTest, StartScrollWithoutSpeedShowsTheTopAndStays) {
    edit->LoadFromMemory(TallPage(30));
    edit->StartScroll(50.0f, true);
    Tick(20);
    edit->StartScroll(0.0f, false);
    EXPECT_EQ(edit->GetVerticalOffset(), 0);
    EXPECT_FALSE(edit->IsScrolling());
    edit->Render();
    const std::vector<uint32_t> top = Pixels();
    const std::vector<int32_t> rows = InkedRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.front(), 10); // the first line's letters, not a lower one
    Tick(50);
    edit->BlitToScreen();
    EXPECT_EQ(edit->GetVerticalOffset(), 0);
    EXPECT_EQ(Pixels(), top);
}

// A load puts the text at its top again but keeps the speed and the end mark.
TEST_F(RichEditWindowTest, ALoadResetsTheOffsetButNotTheSpeed) {
    edit->LoadFromMemory(TallPage(2));
    edit->StartScroll(100.0f, true);
    Tick(40);
    ASSERT_TRUE(edit->IsScrolling());
    const int32_t mark = edit->GetEndMark();
    ASSERT_GT(mark, 0);
    edit->LoadFromMemory(TallPage(3));
    EXPECT_EQ(edit->GetVerticalOffset(), 0);
    EXPECT_EQ(edit->GetSpeed(), 100.0f);
    EXPECT_EQ(edit->GetEndMark(), mark);
    const std::vector<int32_t> rows = InkedRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LT(rows.front(), 10); // the first line's letters, not a lower one
    // The scroll goes on from the top.
    Tick();
    EXPECT_EQ(edit->GetVerticalOffset(), 100);
}

// The blit advances the scroll by the time passed, whole twips at a time.
TEST_F(RichEditWindowTest, BlitAdvancesTheScrollByElapsedTime) {
    edit->LoadFromMemory(TallPage(3));
    edit->StartScroll(30.0f, true);
    ticks += 2.5f;
    edit->BlitToScreen();
    EXPECT_EQ(edit->GetVerticalOffset(), -200 * 15 + 75);
    ticks += 0.5f;
    edit->BlitToScreen();
    EXPECT_EQ(edit->GetVerticalOffset(), -200 * 15 + 90);
}

// Bold and italic runs are drawn with the Liberation twin's own styled faces.
TEST(RichTextFontsTest, FindsTheStyledFaceOfEachTwin) {
    struct SFaceCase {
        std::string_view face;
        bool bold;
        bool italic;
        std::string_view file;
    };
    for (const SFaceCase& c :
         std::vector<SFaceCase>{{"Times New Roman", false, false, "LiberationSerif-Regular.ttf"},
                                {"Times New Roman", true, false, "LiberationSerif-Bold.ttf"},
                                {"Arial", false, true, "LiberationSans-Italic.ttf"},
                                {"Courier New", true, true, "LiberationMono-BoldItalic.ttf"}}) {
        SCOPED_TRACE(c.file);
        const std::string path = FindFontFile(c.face, c.bold, c.italic);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(path.ends_with(c.file)) << path;
        const std::unique_ptr<CFont> font = CFont::CreateStyledPointFont(c.face, 120, c.bold, c.italic);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->FilePath(), path);
    }
}

} // namespace
