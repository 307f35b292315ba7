/*
 * Checks font creation, glyph caching, text layout and the drawing primitives against small
 * surfaces in memory. A canvas owns the surface, a device context draws through a locked view of
 * it, and the tests read the pixels back from the surface. The layout tests compare either the set
 * of lit pixels or the rectangle that DrawText calculates. Their expected positions are built from
 * the font's own measurements, so they do not depend on exact glyph widths.
 */
#include "platform/Fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/PixelPacking.h"

using namespace platform;

namespace {

// A device context over a whole memory surface.
class CCanvas {
public:
    CCanvas(uint32_t width, uint32_t height, EPixelFormat format = EPixelFormat::X8R8G8B8)
        : surface(width, height, format) {}

    // The result refers to the surface's own bits and holds no copy, so the canvas must outlive
    // each device context made from it.
    SLockedRect Locked() {
        return {surface.Bits(), static_cast<int32_t>(surface.Pitch()), surface.Width(), surface.Height(),
                surface.Format()};
    }
    // The positions of the pixels that are not 0.
    std::set<std::pair<int32_t, int32_t>> Lit() const {
        std::set<std::pair<int32_t, int32_t>> lit;
        for (uint32_t y = 0; y < surface.Height(); ++y)
            for (uint32_t x = 0; x < surface.Width(); ++x)
                if (surface.GetPixel(x, y) != 0) lit.emplace(x, y);
        return lit;
    }

    CGfxSurface surface;
};

// Moves a whole pixel set by one offset, so that text drawn at two places can be compared exactly,
// ink for ink.
std::set<std::pair<int32_t, int32_t>> Shifted(const std::set<std::pair<int32_t, int32_t>>& points, int32_t dx,
                                              int32_t dy) {
    std::set<std::pair<int32_t, int32_t>> moved;
    for (auto [x, y] : points) moved.emplace(x + dx, y + dy);
    return moved;
}

class FontsTest : public testing::Test {
protected:
    // 144 tenths of a point are 14.4 points, which gives a character height of 19 pixels. A failed
    // assertion here keeps the test body from running, so the tests may use the font without a
    // null check.
    void SetUp() override {
        std::string error;
        font = CFont::CreatePointFont("Times New Roman", 144, &error);
        ASSERT_NE(font, nullptr) << error << " (fonts-liberation is needed)";
    }

    // The pixels drawn by DrawText of the text into a fresh 200 x 40 canvas.
    std::set<std::pair<int32_t, int32_t>> Drawn(std::string_view text, const SRect& rect, uint32_t format,
                                                int32_t* result = nullptr) {
        CCanvas canvas(200, 40);
        CDeviceContext dc(canvas.Locked());
        dc.SelectFont(font.get());
        // With an opaque background the filled cells would be lit too; transparent mode with a
        // colour other than 0 leaves only the glyphs' ink in Lit().
        dc.SetBkMode(kBkTransparent);
        dc.SetTextColor(0xFFFFFF);
        const int32_t height = dc.DrawText(text, rect, format);
        if (result) *result = height;
        return canvas.Lit();
    }
    // One pixel of canvas is enough, because kDtCalcRect only measures. The rectangle comes back
    // through the last argument of DrawText.
    SRect Calculated(std::string_view text, const SRect& rect, uint32_t format) {
        CCanvas canvas(1, 1);
        CDeviceContext dc(canvas.Locked());
        dc.SelectFont(font.get());
        SRect calculated;
        dc.DrawText(text, rect, format | kDtCalcRect, &calculated);
        return calculated;
    }

    std::unique_ptr<CFont> font;
};

// A worked case: 104 tenths × 96 / 720 is 13.87, which rounds to 14 and is stored as -14. The line
// height may be larger than the character height, never smaller, and an empty text still has the
// height of one line.
TEST_F(FontsTest, PointFontsHaveTheCharacterHeightOfAScreenOf96Dpi) {
    // tenths of a point -> minus the character height in pixels (tenths × 96 / 720, rounded)
    const std::pair<int, int> cases[] = {{750, -100}, {104, -14}, {112, -15},
                                         {144, -19},  {90, -12},  {128, -17}};
    for (auto [tenths, height] : cases) {
        std::unique_ptr<CFont> made = CFont::CreatePointFont("Times New Roman", tenths);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->LogicalHeight(), height) << tenths;
        EXPECT_GE(made->Height(), -height) << tenths;
        EXPECT_EQ(made->GetTextExtent("").cy, made->Height());
    }
    // The requested face is served by a substitute with another file name.
    EXPECT_NE(FindFontFile("Times New Roman").find("LiberationSerif"), std::string::npos);
    // Create takes whole points, not tenths: 9 × 96 / 72 = 12 pixels.
    EXPECT_EQ(CFont::Create("Courier New", 9)->LogicalHeight(), -12);
}

TEST_F(FontsTest, GlyphsAreRenderedOnceAndDrawnInOneColourOnly) {
    CCanvas canvas(200, 40, EPixelFormat::R5G6B5);
    CDeviceContext dc(canvas.Locked());
    dc.SelectFont(font.get());
    dc.SetBkMode(kBkTransparent);
    // Colours here are 0x00BBGGRR: blue A7, green D7, red E4. The packing call below takes the red
    // byte first, so the same colour is written there as 0xFFE4D7A7.
    dc.SetTextColor(0xA7D7E4);
    // Only the growth of the count is compared, so glyphs rendered earlier do not matter. "Hello"
    // has five letters but adds four glyphs, since the second 'l' reuses the first.
    const uint32_t rendered = font->GlyphsRendered();
    dc.DrawText("Hello", {0, 0, 200, 40}, 0);
    EXPECT_EQ(font->GlyphsRendered(), rendered + 4); // H, e, l, o
    dc.DrawText("Hello hello", {0, 0, 200, 40}, 0);
    EXPECT_EQ(font->GlyphsRendered(), rendered + 6); // ' ' and 'h' are new
    // 1-bit glyphs: every pixel is the background or exactly the text colour.
    const uint32_t packed = PackArgb(DescribePixelFormat(EPixelFormat::R5G6B5), 0xFFE4D7A7u);
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 200; ++x) colours.insert(canvas.surface.GetPixel(x, y));
    EXPECT_EQ(colours, (std::set<uint32_t>{0, packed}));
}

TEST_F(FontsTest, AlignmentsPlaceTheSameGlyphs) {
    // Glyphs may reach past their advance; without clipping that ink is compared too.
    const SRect whole{0, 0, 190, 40};
    // Drawn at the top left, this is the reference; each case below must give the same pixels
    // moved by its offset.
    const auto left = Drawn("Hi", whole, kDtSingleLine | kDtNoClip);
    ASSERT_FALSE(left.empty());
    const SSize extent = font->GetTextExtent("Hi");
    struct SCase {
        uint32_t format;
        int32_t dx, dy;
        int32_t result; // DrawText's answer
    };
    // The answer is the distance from the rectangle's top to the bottom of the text. Centring
    // vertically therefore adds the offset above the text to its height, and bottom alignment in a
    // rectangle 40 high always gives 40.
    const SCase cases[] = {
        {kDtSingleLine | kDtCenter, (190 - extent.cx) / 2, 0, extent.cy},
        {kDtSingleLine | kDtRight, 190 - extent.cx, 0, extent.cy},
        {kDtSingleLine | kDtVCenter, 0, (40 - extent.cy) / 2, (40 - extent.cy) / 2 + extent.cy},
        {kDtSingleLine | kDtBottom | kDtRight, 190 - extent.cx, 40 - extent.cy, 40},
        {kDtCenter | kDtVCenter, (190 - extent.cx) / 2, 0, extent.cy}, // vertical centring needs single-line
    };
    for (const SCase& c : cases) {
        int32_t result = 0;
        EXPECT_EQ(Drawn("Hi", whole, c.format | kDtNoClip, &result), Shifted(left, c.dx, c.dy))
            << std::hex << c.format;
        EXPECT_EQ(result, c.result) << std::hex << c.format;
    }
}

TEST_F(FontsTest, PrefixesLineBreaksAndWordBreaksShapeTheText) {
    const int32_t h = font->Height();
    const SRect wide{10, 5, 1000, 500};
    const int32_t wFile = font->GetTextExtent("File").cx;
    const int32_t wAmpFile = font->GetTextExtent("&File").cx;
    const int32_t wAaa = font->GetTextExtent("aaa").cx;
    // Two lines of one letter each are as wide as the wider letter.
    const int32_t wAb = std::max(font->CharWidth('a'), font->CharWidth('b'));
    struct SCase {
        const char* text;
        uint32_t format;
        SRect rect;
        SRect expected;
    };
    // GetTextExtent measures '&' as a plain character, so its width for "&File" fits both the
    // no-prefix case and "&&File", where the pair draws one '&'. A line break at the end opens one
    // more empty line, hence 3 × h for "a\r\nb\n". Single-line mode drops the break, leaving the
    // width of "ab". The space at a word break adds nothing to the width, so "aaa aaa" measures as
    // wide as "aaa".
    const SCase cases[] = {
        {"&File", 0, wide, {10, 5, 10 + wFile, 5 + h}},
        {"&File", kDtNoPrefix, wide, {10, 5, 10 + wAmpFile, 5 + h}},
        {"&&File", 0, wide, {10, 5, 10 + wAmpFile, 5 + h}},
        {"a\nb", 0, wide, {10, 5, 10 + wAb, 5 + 2 * h}},
        {"a\r\nb\n", 0, wide, {10, 5, 10 + wAb, 5 + 3 * h}},
        {"a\nb", kDtSingleLine, wide, {10, 5, 10 + font->GetTextExtent("ab").cx, 5 + h}},
        // Room for one word per line; a word wider than the line is not split.
        {"aaa aaa", kDtWordBreak, {0, 0, wAaa + 2, 100}, {0, 0, wAaa, 2 * h}},
        {"aaaaaaaa", kDtWordBreak, {0, 0, wAaa, 100}, {0, 0, font->GetTextExtent("aaaaaaaa").cx, h}},
        {"aaa aaa\naaa", kDtWordBreak, {0, 0, wAaa + 2, 100}, {0, 0, wAaa, 3 * h}},
    };
    for (const SCase& c : cases) EXPECT_EQ(Calculated(c.text, c.rect, c.format), c.expected) << c.text;

    // An underlined first letter: the same glyphs as without the prefix, plus a line
    // under the 'F' only.
    const auto plain = Drawn("File", {0, 0, 200, 40}, 0);
    const auto prefixed = Drawn("&File", {0, 0, 200, 40}, 0);
    // What the prefix adds must be the underline alone: one row just below the ascent, no wider
    // than the 'F'.
    std::set<std::pair<int32_t, int32_t>> extra;
    for (const auto& point : prefixed)
        if (!plain.count(point)) extra.insert(point);
    ASSERT_FALSE(extra.empty());
    for (auto [x, y] : extra) {
        EXPECT_LT(x, font->CharWidth('F'));
        EXPECT_EQ(y, font->Ascent() + 1);
    }
    EXPECT_TRUE(Drawn("File", {0, 0, 200, 40}, kDtCalcRect).empty());
}

TEST_F(FontsTest, DrawingNeverLeavesTheRectangleOrTheLockedArea) {
    // Lock the middle of a larger surface: text, fills, frames and lines thrown far
    // outside stay within the rectangle drawn into and within the lock.
    CCanvas canvas(60, 30, EPixelFormat::R5G6B5);
    SLockedRect locked = canvas.Locked();
    // Ten rows down and 20 pixels of 2 bytes across: with a pitch of 120 the view starts at byte
    // 1240. The pitch stays that of the whole surface, so a write past the view's width would land
    // in real memory and show up in Lit().
    locked.bits = locked.bits.subspan(10 * locked.pitch + 2 * 20); // from (20, 10)
    locked.width = 20;
    locked.height = 10;
    CDeviceContext dc(locked);
    dc.SelectFont(font.get());
    dc.SetTextColor(0xFFFFFF);
    dc.SetBkMode(kBkOpaque);
    dc.SetBkColor(0x00FF00);
    dc.DrawText("Wide text", {-30, -10, 500, 400}, kDtNoClip);
    dc.DrawText("Wide", {5, 2, 8, 6}, 0);
    dc.FillRect({-100, -100, 100, 100}, 0x0000FF);
    dc.FrameRect({-5, -5, 30, 20}, 0xFF0000);
    dc.MoveTo(-50, -50);
    dc.LineTo(200, 120, 0xFFFFFF);
    dc.SetPixel(20, 0, 0xFFFFFF);
    dc.SetPixel(-1, 3, 0xFFFFFF);
    // Column 20 is the first one beyond the lock, yet it exists in the surface as column 40.
    // Reading it must give 0 instead of the neighbour's memory.
    EXPECT_EQ(dc.GetPixel(20, 0), 0u);
    for (auto [x, y] : canvas.Lit()) {
        EXPECT_GE(x, 20);
        EXPECT_LT(x, 40);
        EXPECT_GE(y, 10);
        EXPECT_LT(y, 20);
    }

    // Text clipped to its rectangle.
    CCanvas clipped(200, 40);
    CDeviceContext text(clipped.Locked());
    text.SelectFont(font.get());
    text.SetBkMode(kBkTransparent);
    text.SetTextColor(0xFFFFFF);
    text.DrawText("Hello world", {10, 5, 40, 15}, 0);
    // Without any ink the loop below would pass without checking anything.
    ASSERT_FALSE(clipped.Lit().empty());
    for (auto [x, y] : clipped.Lit()) {
        EXPECT_TRUE(x >= 10 && x < 40 && y >= 5 && y < 15) << x << "," << y;
    }
}

TEST_F(FontsTest, PrimitivesPackColoursInEachFormat) {
    struct SCase {
        EPixelFormat format;
        uint32_t red, green, blue; // packed
    };
    // The expected values are the channel masks, since each colour drawn has one channel at full
    // strength.
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, 0xF800, 0x07E0, 0x001F},
        {EPixelFormat::X1R5G5B5, 0x7C00, 0x03E0, 0x001F},
        {EPixelFormat::X8R8G8B8, 0xFF0000, 0x00FF00, 0x0000FF},
    };
    // The three shapes overlap in a fixed order: red fill, green frame, blue line. A pixel shows
    // the last shape that covers it, so (2, 3), inside the frame and below the line, stays red.
    for (const SCase& c : cases) {
        CCanvas canvas(8, 6, c.format);
        CDeviceContext dc(canvas.Locked());
        dc.FillRect({0, 0, 8, 6}, 0x0000FF); // colour values are 0x00BBGGRR
        dc.FrameRect({1, 1, 7, 5}, 0x00FF00);
        dc.MoveTo(2, 2);
        dc.LineTo(6, 2, 0xFF0000);
        const CGfxSurface& s = canvas.surface;
        EXPECT_EQ(s.GetPixel(0, 0), c.red);
        EXPECT_EQ(s.GetPixel(1, 1), c.green);
        EXPECT_EQ(s.GetPixel(6, 4), c.green); // the frame is inside the rectangle
        EXPECT_EQ(s.GetPixel(7, 5), c.red);
        EXPECT_EQ(s.GetPixel(2, 3), c.red);
        EXPECT_EQ(s.GetPixel(2, 2), c.blue);
        EXPECT_EQ(s.GetPixel(5, 2), c.blue);
        EXPECT_EQ(s.GetPixel(6, 2), c.green); // the line's end point is not drawn (the frame is)
        // Reading through the device context converts back to 0x00BBGGRR. Channels of 0 or 255
        // survive the trip through 5 or 6 bits exactly, so one expectation fits the three formats.
        EXPECT_EQ(dc.GetPixel(3, 2), 0xFF0000u);
        EXPECT_EQ(dc.GetPixel(0, 0), 0x0000FFu);
        dc.SetPixel(4, 3, 0xFFFFFF);
        EXPECT_EQ(dc.GetPixel(4, 3), 0xFFFFFFu);
    }
}

} // namespace
