/*
 * Checks the off-screen surfaces that the interface draws on and then copies to the screen:
 * clipping, stretching and colour keying, storing and restoring pixels, text output, greying,
 * scaled capture and loading from picture archives. A test first calls Start, which opens a
 * headless renderer and creates the interface manager on its device; it then makes surfaces,
 * paints them and compares pixels. Colours go in as GDI values, so comparisons with raw surface
 * pixels first convert them to the surface's format. The path set and the surface byte counters
 * are shared by the whole process, so the first is saved and restored and the second are compared
 * as differences.
 */
#include "ui/InterfaceSurface.h"
#include "app/PathSet.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/Fatal.h"
#include "platform/Clock.h"
#include "platform/PixelPacking.h"
#include "render/DirectDraw.h"
#include "render/MmpPicture.h"
#include "render/TextureManager.h"
#include "support/RendererWindow.h"
#include "support/ResWriter.h"
#include "support/TempDir.h"
#include "ui/Interface3D.h"
#include "world/BaseWorld.h"

using namespace platform;

namespace {

// The lowest byte is red and the third one blue, the reverse of ARGB order, which is why Packed
// has to swap them.
constexpr uint32_t kRed = 0x0000FF; // GDI colour values
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;
// Red 0xE4, green 0xD7, blue 0xA7.
constexpr uint32_t kStandardText = 0xA7D7E4;

// The interface manager over a headless renderer of 800 x 600 at the given depth, its
// work folder a temporary one.
class InterfaceSurfaceTest : public testing::Test {
protected:
    // The path set is global, so it is copied before the change and written back in TearDown.
    // Paths are joined by plain concatenation, hence the slash at the end.
    void SetUp() override {
        m_savedPaths = GetPathSet();
        GetPathSet().workPath = dir.Path().string() + "/";
    }
    // Runs after the test body, so the surfaces a test holds in local pointers are gone before
    // their manager is destroyed. The manager in turn goes before the window whose device it was
    // given.
    void TearDown() override {
        if (started) {
            manager.Destroy();
            window.Stop();
        }
        GetPathSet() = m_savedPaths;
    }
    // Called by each test and not from SetUp, because a test may first have to change the backend
    // or choose another depth. The started flag is set last, and TearDown takes down the manager
    // and window only when it is set.
    void Start(int32_t depth = 16, CTextureManager* textures = nullptr) {
        std::string error;
        ASSERT_TRUE(window.Start(false, 800, 600, depth, textures, &error)) << error;
        manager.Create(window.renderer.GetDevice());
        ASSERT_NE(manager.GetDirectDraw(), nullptr);
        started = true;
    }
    // The render surface that BlitToScreen writes to, so tests can clear it and read the result
    // directly.
    CGfxSurface& Screen() { return *manager.GetDirectDraw()->GetRenderSurface()->GetSurface(); }
    // Swaps red and blue, sets full alpha and packs for the render surface's current format. kRed
    // 0x0000FF becomes 0xFFFF0000 and then, at 5-6-5 bits, 0xF800.
    uint32_t Packed(uint32_t colour) const {
        const uint32_t argb =
            0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
        return PackArgb(
            DescribePixelFormat(manager.GetDirectDraw()->GetRenderSurface()->GetSurface()->Format()), argb);
    }
    // A surface of screen pixels.
    std::unique_ptr<CInterfaceSurface> Make(const SRect& pixels, uint32_t flags) {
        return std::make_unique<CInterfaceSurface>(manager, pixels.left, pixels.top, pixels.right,
                                                   pixels.bottom, flags, false);
    }
    // Fills a rectangle of the surface (pixels) with a colour.
    static void Paint(CInterfaceSurface& surface, const SRect& rect, uint32_t colour) {
        surface.GetDC()->FillRect(rect, colour);
        surface.ReleaseDC();
    }

    CTempDir dir;
    CPathSet m_savedPaths;
    // Members are destroyed in reverse order, so each scoped override ends before the clock or
    // backend it points to, and the manager and window go before the backend.
    CManualClock clock{5000};
    CScopedClock scopedClock{clock};
    CHeadlessGfxBackend backend;
    CScopedGfxBackend scopedBackend{backend};
    CRendererWindow window;
    CInterface3D manager;
    bool started = false;
};

TEST_F(InterfaceSurfaceTest, BlitsClipToTheScreenStretchAndKeyOutTheBackground) {
    Start();
    CGfxSurface& screen = Screen();
    // A surface hanging over the right edge shows only its left 100 columns.
    auto over = Make({700, 0, 900, 100}, 0);
    Paint(*over, {0, 0, 100, 100}, kRed);
    Paint(*over, {100, 0, 200, 100}, kGreen);
    screen.Fill(screen.Bounds(), 0);
    over->BlitToScreen();
    size_t red = 0, other = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 800; ++x) {
            const uint32_t pixel = screen.GetPixel(x, y);
            // Red outside the expected area falls through to the second count, so misplaced pixels
            // are caught as well as green ones.
            if (pixel == Packed(kRed) && x >= 700 && y < 100)
                ++red;
            else if (pixel != 0)
                ++other;
        }
    EXPECT_EQ(red, 100u * 100u);
    EXPECT_EQ(other, 0u);

    // A stretched 400 x 300 surface drawn over (0, 0)-(800, 600) fills the screen,
    // each quarter doubled.
    auto stretched = Make({0, 0, 400, 300}, CInterfaceSurface::kStretched);
    Paint(*stretched, {0, 0, 200, 150}, kRed);
    Paint(*stretched, {200, 0, 400, 150}, kGreen);
    Paint(*stretched, {0, 150, 200, 300}, kBlue);
    Paint(*stretched, {200, 150, 400, 300}, kWhite);
    stretched->SetDrawRect(0, 0, 800, 600);
    stretched->BlitToScreen();
    size_t wrong = 0;
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 800; ++x) {
            const uint32_t expected = y < 300 ? (x < 400 ? kRed : kGreen) : (x < 400 ? kBlue : kWhite);
            wrong += screen.GetPixel(x, y) != Packed(expected);
        }
    EXPECT_EQ(wrong, 0u);

    // Transparent: the background colour (black) leaves the screen as it was; a hidden
    // surface is not drawn at all.
    auto keyed = Make({10, 10, 30, 30}, CInterfaceSurface::kTransparent);
    // The surface starts at (10, 10), so the red square covers (15, 15) to (25, 25) on the screen.
    // Screen point (12, 12) is surface point (2, 2), left unpainted, and (20, 20) is (10, 10),
    // inside the red.
    Paint(*keyed, {5, 5, 15, 15}, kRed);
    // Blue and not black, because a background wrongly copied over a black screen would go
    // unnoticed.
    screen.Fill(screen.Bounds(), Packed(kBlue));
    keyed->BlitToScreen();
    EXPECT_EQ(screen.GetPixel(12, 12), Packed(kBlue));
    EXPECT_EQ(screen.GetPixel(20, 20), Packed(kRed));
    // The second argument is false, so the surface is hidden without being stored.
    keyed->SetVisible(false, false);
    screen.Fill(screen.Bounds(), Packed(kBlue));
    keyed->BlitToScreen();
    EXPECT_EQ(screen.GetPixel(20, 20), Packed(kBlue));
}

TEST_F(InterfaceSurfaceTest, StoringAndRestoringKeepsPixelsAndCountsBytes) {
    Start();
    // The counters are static and cover all surfaces, so the test remembers their starting values
    // and checks only what it adds.
    const int32_t allocated = CInterfaceSurface::GetAllocatedBytes();
    const int32_t stored = CInterfaceSurface::GetStoredBytes();
    // 101 pixels of 16 bits: rows of 202 bytes in a pitch of at least 204.
    auto surface = Make({0, 0, 101, 7}, 0);
    // The count goes by pitch and not by visible width: at a pitch of 204 the 7 rows take 1428
    // bytes, not 7 * 202 = 1414.
    const int32_t size = static_cast<int32_t>(surface->GetSurface()->Pitch() * 7);
    EXPECT_GE(size, 204 * 7);
    EXPECT_EQ(CInterfaceSurface::GetAllocatedBytes(), allocated + size);
    Paint(*surface, {3, 2, 60, 5}, kGreen);
    surface->DrawText("Hi", {}, 0, kWhite, 0, false);
    // Keeps a copy of the memory itself, because the surface is released when stored and a fresh
    // one is filled when it comes back.
    const std::vector<uint8_t> before(surface->GetSurface()->Bits().begin(),
                                      surface->GetSurface()->Bits().end());

    // Storing moves the bytes from one counter to the other: allocated falls by size and stored
    // grows by size, so their sum stays the same.
    surface->SetResident(false);
    EXPECT_FALSE(surface->IsResident());
    EXPECT_EQ(surface->GetSurface(), nullptr);
    EXPECT_EQ(surface->GetStoredSize(), static_cast<size_t>(size));
    EXPECT_EQ(CInterfaceSurface::GetAllocatedBytes(), allocated);
    EXPECT_EQ(CInterfaceSurface::GetStoredBytes(), stored + size);
    // Drawing on a stored surface does nothing.
    EXPECT_EQ(surface->GetDC(), nullptr);
    EXPECT_EQ(surface->DrawText("Hi", {}, 0, kWhite, 0, false), 0);
    EXPECT_EQ(surface->WrapText("Hi there", {0, 0, 10, 10}, 3, 0, kWhite, 0, false), 0);
    EXPECT_TRUE(surface->CaptureScaled(4, 4).empty());
    surface->Desaturate();
    surface->BlitToScreen();

    // The comparison after this also proves that the Desaturate call made in between did not touch
    // the stored pixels.
    surface->SetResident(true);
    EXPECT_EQ(
        std::vector<uint8_t>(surface->GetSurface()->Bits().begin(), surface->GetSurface()->Bits().end()),
        before);
    EXPECT_EQ(CInterfaceSurface::GetAllocatedBytes(), allocated + size);
    EXPECT_EQ(CInterfaceSurface::GetStoredBytes(), stored);

    // Hiding with store and showing again does the same through the visibility.
    surface->SetVisible(false, true);
    EXPECT_FALSE(surface->IsResident());
    EXPECT_FALSE(surface->IsVisible());
    // Showing brings the pixels back by itself; no separate SetResident call is needed.
    surface->SetVisible(true, false);
    EXPECT_TRUE(surface->IsResident());
    EXPECT_EQ(
        std::vector<uint8_t>(surface->GetSurface()->Bits().begin(), surface->GetSurface()->Bits().end()),
        before);

    surface->SetResident(false);
    surface.reset(); // a stored surface gives its stored bytes back
    EXPECT_EQ(CInterfaceSurface::GetAllocatedBytes(), allocated);
    EXPECT_EQ(CInterfaceSurface::GetStoredBytes(), stored);
}

TEST_F(InterfaceSurfaceTest, GetPixelAnswersZeroOutsideAndWhenStored) {
    Start();
    auto surface = Make({0, 0, 20, 10}, 0);
    surface->Fill(kRed);
    // Paints only the last pixel, so the case (19, 9) checks the exact corner while (20, 0) and
    // (0, 10) are the first points outside.
    Paint(*surface, {19, 9, 20, 10}, kBlue);
    const std::pair<std::pair<int32_t, int32_t>, uint32_t> cases[] = {
        {{0, 0}, kRed}, {{19, 9}, kBlue}, {{-1, 0}, 0}, {{0, -1}, 0}, {{20, 0}, 0}, {{0, 10}, 0},
    };
    // GetPixel answers GDI colours and not packed pixels, so the constants are compared directly.
    // Since 0 is also black, a caller can't tell a black pixel from a point outside.
    for (auto [point, colour] : cases)
        EXPECT_EQ(surface->GetPixel(point.first, point.second), colour) << point.first << "," << point.second;
    surface->SetResident(false);
    EXPECT_EQ(surface->GetPixel(0, 0), 0u);
}

TEST_F(InterfaceSurfaceTest, WrapTextBreaksBetweenWordsAndNeverSplitsOne) {
    Start();
    auto surface = Make({0, 0, 300, 100}, 0);
    // The width is measured with the same font the wrapping uses, so the test does not depend on
    // the font's actual size.
    const int32_t word = manager.GetTextExtent("word", 0).cx;
    ASSERT_GT(word, 0);
    const SRect oneWord{0, 0, word + 5, 20}; // "word word" does not fit, "word " does
    EXPECT_EQ(surface->WrapText("word word", oneWord, 5, 0, kWhite, 0, false), 2);
    // A word too wide for the 20-pixel rectangle still gives a count of 2, so the result is a line
    // count and can exceed the number of words.
    EXPECT_EQ(surface->WrapText("Unbreakableword", {0, 0, 20, 20}, 5, 0, kWhite, 0, false), 2);
    // The whole text would fit in 300 pixels, so the second line comes from the line feed alone.
    EXPECT_EQ(surface->WrapText("a b\nc", {0, 0, 300, 20}, 5, 0, kWhite, 0, false), 2);

    // Lines are drawn one rectangle height apart; maxLines limits the drawing, not the count.
    surface->Clear();
    EXPECT_EQ(surface->WrapText("word word word", oneWord, 2, 0, kWhite, 0, false), 3);
    // Counts lit pixels, not rows, between two heights. It relies on black being the cleared
    // background and on text drawn without a shadow.
    auto litRows = [&](int32_t top, int32_t bottom) {
        size_t lit = 0;
        for (int32_t y = top; y < bottom; ++y)
            for (int32_t x = 0; x < 300; ++x) lit += surface->GetPixel(x, y) != 0;
        return lit;
    };
    EXPECT_GT(litRows(0, 20), 0u);
    EXPECT_GT(litRows(20, 40), 0u);
    EXPECT_EQ(litRows(40, 100), 0u);
    surface->Clear();
    // A limit of 0 draws nothing but still counts, so the same call can measure a text before it
    // is drawn.
    EXPECT_EQ(surface->WrapText("word word", oneWord, 0, 0, kWhite, 0, false), 2);
    EXPECT_EQ(litRows(0, 100), 0u);
}

TEST_F(InterfaceSurfaceTest, DrawTextUsesTheWholeSurfaceOrTheScaledRectangleWidenedByTwo) {
    Start();
    const CFont* font = manager.GetFont(0);
    ASSERT_NE(font, nullptr);
    // Right- and bottom-aligned text shows where the drawing area ends.
    const uint32_t format = kDtRight | kDtBottom | kDtSingleLine;
    // Draws the same text straight through a device context into zeroed memory of the same size
    // and format, so both results can be compared byte by byte.
    auto reference = [&](const SRect& area) {
        CGfxSurface memory(120, 40, Screen().Format());
        CDeviceContext dc({memory.Bits(), static_cast<int32_t>(memory.Pitch()), 120, 40, memory.Format()});
        dc.SelectFont(font);
        dc.SetBkMode(kBkTransparent);
        dc.SetTextColor(kWhite);
        dc.DrawText("Hi", area, format);
        return std::vector<uint8_t>(memory.Bits().begin(), memory.Bits().end());
    };
    auto drawn = [&](const SRect& rect) {
        auto surface = Make({0, 0, 120, 40}, 0);
        const int32_t height = surface->DrawText("Hi", rect, 0, kWhite, format, false);
        // For bottom-aligned text the returned height is the distance from the top of the area to
        // the text's bottom: 30 + 2 - 5 = 27 for the rectangle, and the full 40 when an empty
        // rectangle selects the whole surface.
        EXPECT_EQ(height, rect.Width() > 0 ? rect.bottom + 2 - rect.top : 40) << rect.right;
        return std::vector<uint8_t>(surface->GetSurface()->Bits().begin(),
                                    surface->GetSurface()->Bits().end());
    };
    EXPECT_EQ(drawn({}), reference({0, 0, 120, 40}));
    EXPECT_EQ(drawn({10, 5, 60, 30}), reference({10, 5, 62, 32}));
    // Makes sure the two extra pixels really change the image; otherwise the match above would
    // prove nothing about the widening.
    EXPECT_NE(drawn({10, 5, 60, 30}), reference({10, 5, 60, 30}));
}

TEST_F(InterfaceSurfaceTest, TextWithShadowMatchesItsGoldenImage) {
    Start();
    auto surface = Make({0, 0, 200, 40}, 0);
    const int32_t height =
        surface->DrawText("Hello", {}, 0, kStandardText, kDtCenter | kDtVCenter | kDtSingleLine, true);
    EXPECT_GT(height, 0);
    const CGfxSurface& pixels = *surface->GetSurface();
    ASSERT_EQ(pixels.Format(), EPixelFormat::R5G6B5);
    // Three colours only: black, the shadow 0x080808 and the text.
    std::map<uint32_t, size_t> counts;
    // Starts inside out, so the first lit pixel sets all four sides. Right and bottom are
    // exclusive, hence the + 1 on them.
    SRect box{200, 40, 0, 0};
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 200; ++x) {
            const uint32_t pixel = pixels.GetPixel(x, y);
            ++counts[pixel];
            if (pixel == 0) continue;
            box = {std::min<int32_t>(box.left, x), std::min<int32_t>(box.top, y),
                   std::max<int32_t>(box.right, x + 1), std::max<int32_t>(box.bottom, y + 1)};
        }
    // At 5-6-5 bits 0x08 becomes 1 in red and blue and 2 in green: 0x0800 + 0x0040 + 0x0001.
    const uint32_t shadow = 0x0841, text = Packed(kStandardText);
    // Checked before counts is indexed below, because indexing a map adds a missing key and would
    // change its size.
    EXPECT_EQ(counts.size(), 3u);
    EXPECT_TRUE(counts.count(shadow) && counts.count(text));
    // The golden image: the ink's box and its pixels ('#' text, 's' shadow); the rest is black.
    EXPECT_EQ(box, (SRect{86, 14, 114, 25}));
    const char* const golden = "###...###......##.##........\n"
                               ".#ss...#ss......#s.#s.......\n"
                               ".#s....#s.......#s.#s.......\n"
                               ".#s....#s..##...#s.#s..###..\n"
                               ".#######s.#.s#..#s.#s.#.ss#.\n"
                               ".#sssss#s.#s.#s.#s.#s.#s..#s\n"
                               ".#s....#s.####s.#s.#s.#s..#s\n"
                               ".#s....#s.#ssss.#s.#s.#s..#s\n"
                               ".#s....#s.#s....#s.#s.#s..#s\n"
                               "###...###..###.######..###.s\n"
                               ".sss...sss..sss.ssssss..sss.\n";
    std::string art;
    for (int32_t y = 14; y < 25; ++y) {
        for (int32_t x = 86; x < 114; ++x) {
            const uint32_t p = pixels.GetPixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            // An unexpected colour becomes a question mark, so the failure output shows where it
            // lies.
            art += p == 0 ? '.' : p == shadow ? 's' : p == text ? '#' : '?';
        }
        art += '\n';
    }
    EXPECT_EQ(art, golden);
    EXPECT_EQ(counts[text], 90u);
    // The shadow is the text's shape moved one pixel right and one down. The text covers 15 of its
    // 90 pixels, which leaves 75.
    EXPECT_EQ(counts[shadow], 75u);
}

TEST_F(InterfaceSurfaceTest, DesaturateFollowsEachFormatsFormula) {
    struct SCase {
        EPixelFormat format;
        uint32_t packed, grey;
    };
    // The grey is (2 * red + 4 * green + blue) >> 4 on the channel values; a six-bit green counts
    // twice, not four times. White at 5-6-5 gives (62 + 126 + 31) >> 4 = 13. Multiplying by 0x0841
    // puts the grey into red and blue and twice the grey into the wider green field, while 0x0421
    // and 0x010101 repeat it unchanged.
    const SCase cases[] = {
        {EPixelFormat::R5G6B5, 0xFFFF, 13 * 0x0841}, // the brightest grey is 13 of 31
        {EPixelFormat::R5G6B5, 0x07E0, 7 * 0x0841},  // (2 × 63) >> 4
        {EPixelFormat::R5G6B5, 0xF800, 3 * 0x0841},  // (2 × 31) >> 4
        {EPixelFormat::R5G6B5, 0x001F, 1 * 0x0841},
        {EPixelFormat::X1R5G5B5, 0xFFFF, 13 * 0x0421}, // the unused top bit goes
        {EPixelFormat::X1R5G5B5, 0x03E0, 7 * 0x0421},  // (4 × 31) >> 4
        {EPixelFormat::X1R5G5B5, 0x7C00, 3 * 0x0421},
        {EPixelFormat::X8R8G8B8, 0xFFFFFFFF, 111 * 0x010101u}, // 111 of 255
        {EPixelFormat::X8R8G8B8, 0x00FF0000, 31 * 0x010101u},
        {EPixelFormat::X8R8G8B8, 0x0000FF00, 63 * 0x010101u},
        {EPixelFormat::X8R8G8B8, 0x00102030, ((2 * 0x10 + 4 * 0x20 + 0x30) >> 4) * 0x010101u},
        // Other formats through 8-bit channels: alpha kept, the grey narrowed back.
        {EPixelFormat::A4R4G4B4, 0xFFFF, 0xF666},
        {EPixelFormat::R8G8B8, 0xFFFFFF, 0x6F6F6F},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(CInterfaceSurface::DesaturatePixel(DescribePixelFormat(c.format), c.packed), c.grey)
            << static_cast<int>(c.format) << " " << std::hex << c.packed;

    // A whole surface, every pixel of it.
    Start();
    // At 16 bits a row of 13 pixels takes 26 bytes, which is not a multiple of four, so the pixels
    // have to be reached by pitch. One green pixel among white ones shows that each is converted
    // from its own value.
    auto surface = Make({0, 0, 13, 5}, 0);
    surface->Fill(kWhite);
    Paint(*surface, {0, 0, 1, 1}, kGreen);
    surface->Desaturate();
    EXPECT_EQ(surface->GetSurface()->GetPixel(0, 0), 7u * 0x0841);
    size_t grey = 0;
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 13; ++x) grey += surface->GetSurface()->GetPixel(x, y) == 13 * 0x0841;
    EXPECT_EQ(grey, 13u * 5 - 1);
}

TEST_F(InterfaceSurfaceTest, CaptureScaledPacks565RowsWithoutGaps) {
    // A desktop of 32 bits: the window's surfaces are X8R8G8B8.
    backend.Drivers()[0].desktop.bitsPerPixel = 32;
    Start(32);
    ASSERT_EQ(Screen().Format(), EPixelFormat::X8R8G8B8);
    auto surface = Make({0, 0, 40, 20}, 0);
    Paint(*surface, {0, 0, 20, 10}, 0x123456); // red 0x56, green 0x34, blue 0x12
    Paint(*surface, {20, 0, 40, 10}, kWhite);
    Paint(*surface, {0, 10, 20, 20}, kGreen);
    Paint(*surface, {20, 10, 40, 20}, 0x0F0F0F);
    // Each target pixel stands for a 10 x 10 block of a single colour, so the result does not
    // depend on how the scaling samples. Rows follow each other from the top with no padding.
    const std::vector<uint16_t> captured = surface->CaptureScaled(4, 2);
    // 10 << 11 | 13 << 5 | 2, which is 0x51A2.
    const uint16_t dark = static_cast<uint16_t>((0x56 >> 3) << 11 | (0x34 >> 2) << 5 | (0x12 >> 3));
    const uint16_t grey = (15 >> 3) << 11 | (15 >> 2) << 5 | (15 >> 3); // green keeps one more bit
    EXPECT_EQ(captured, (std::vector<uint16_t>{dark, dark, 0xFFFF, 0xFFFF, 0x07E0, 0x07E0, grey, grey}));
    // 256 * 192 pixels of two bytes each; a size with a zero side gives an empty result.
    EXPECT_EQ(surface->CaptureScaled(256, 192).size() * 2, 98304u);
    EXPECT_TRUE(surface->CaptureScaled(0, 5).empty());
}

TEST_F(InterfaceSurfaceTest, PicturesLoadFromTheTextureArchives) {
    // A 3 x 2 cut-out picture: a hole (alpha 0) is black, the key colour.
    // (BuildMmpPictureFromArgb packs it with the graphics processor's PackPicture.)
    const std::vector<uint32_t> argb = {0xFFFF0000, 0x00000000, 0xFF00FF00,
                                        0xFF0000FF, 0xFFFFFFFF, 0x80FF0000};
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(kMmpFormatPNT3, 3, 2, 1, argb);
    ASSERT_FALSE(picture.empty());
    // The archive must lie in this folder as textures.res before the texture manager is created,
    // and the folder name needs its slash at the end. TearDown puts the old path back.
    GetPathSet().resourcesPath = (dir / "res").string() + "/";
    CResWriter()
        .Add("panel.mmp", std::string(picture.begin(), picture.end()))
        .WriteTo(dir / "res" / "textures.res");
    CTextureManager textures;
    textures.AddRef();
    textures.Create();
    Start(16);

    // The name is given without its extension, and the surface takes its size from the picture and
    // starts at (0, 0).
    auto surface = CInterfaceSurface::ConstructFromPicture(manager, "panel", &textures);
    EXPECT_EQ(surface->GetWidth(), 3);
    EXPECT_EQ(surface->GetHeight(), 2);
    EXPECT_EQ(surface->GetScreenRect(), (SRect{0, 0, 3, 2}));
    EXPECT_EQ(surface->GetFlags(), CInterfaceSurface::kTransparent | CInterfaceSurface::kVisible);
    // Listed row by row, so index i is read at (i % 3, i / 3). The last pixel has alpha 0x80 and
    // still comes out full red; only the one with alpha 0 turns black.
    const uint32_t expected[] = {kRed, 0, kGreen, kBlue, kWhite, kRed};
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(surface->GetPixel(i % 3, i / 3), expected[i]) << i;

    // EXPECT_THROW checks just the type, so the inner handler compares the text and then rethrows
    // for the outer check to see.
    EXPECT_THROW(
        {
            try {
                CInterfaceSurface::ConstructFromPicture(manager, "missing", &textures);
            } catch (const CDXException& error) {
                EXPECT_EQ(error.GetText(), "Can't load picture to surface.\n");
                throw;
            }
        },
        CDXException);
}

} // namespace
