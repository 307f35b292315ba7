// Interface text drawn through the text layer's glyph cache against the plain
// baseline of rendering every glyph with FreeType at each call (the same face, size,
// 1-bit masks and pixel writes), measured in the same run. The ratio is printed at
// the end.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "FastestRuns.h"
#include "platform/CodePage.h"
#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "platform/PixelPacking.h"

namespace {

using namespace platform;

// A panel's worth of lines, as a character sheet or the statistics panel redraws them.
constexpr std::string_view kLines[] = {
    "Strength 15   Dexterity 12   Endurance 14",
    "Hit points 42 / 57",
    "Sword of the Western Marches",
    "Damage 7-12, speed 1.3",
    "Left click to select, right click to move",
    "FPS: 57.3",
};
constexpr int kTenths = 104; // font 0 at 800 pixels width
constexpr uint32_t kColour = 0xA7D7E4;

// Bundles the surface's bits, row pitch, size and format into the rectangle from which the device
// context is constructed.
SLockedRect Locked(CGfxSurface& surface) {
    return {surface.Bits(), static_cast<int32_t>(surface.Pitch()), surface.Width(), surface.Height(),
            surface.Format()};
}

// The baseline: FreeType renders each glyph of each call; the mask is written as the
// text layer writes it.
class CUncachedText {
public:
    // Meant to be called once per object, since a second call would overwrite the handles without
    // releasing them. A failure part way leaves what was already opened in the members for the
    // destructor.
    bool Open(const std::string& path, int pixelSize) {
        if (FT_Init_FreeType(&m_library) != 0 || FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0)
            return false;
        // A width of 0 tells FreeType to use the same value as the height.
        return FT_Set_Pixel_Sizes(m_face, 0, static_cast<FT_UInt>(pixelSize)) == 0;
    }
    ~CUncachedText() {
        // The face goes first because FT_Done_FreeType also destroys the faces of its library,
        // which would leave m_face dangling.
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }
    // Here y is the top of the line, not the baseline. FreeType gives the ascender in 1/64 pixel
    // and it is rounded up: 832 gives 13 pixels, 833 gives 14.
    void Draw(CGfxSurface& surface, int x, int y, std::string_view text, uint32_t packed) {
        const int baseline = y + static_cast<int>((m_face->size->metrics.ascender + 63) / 64);
        for (char byte : text) {
            const FT_UInt glyph = FT_Get_Char_Index(m_face, Cp1252ToUnicode(static_cast<uint8_t>(byte)));
            // A glyph that fails to load is skipped without moving the pen.
            if (FT_Load_Glyph(m_face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) continue;
            const FT_GlyphSlot slot = m_face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                // The cast keeps the product signed, as pitch is a signed int and row is unsigned.
                const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                // Mask bits run from the high bit down, eight to a byte: column 10 is bit 5 of
                // byte 1.
                for (unsigned column = 0; column < bitmap.width; ++column)
                    if ((line[column >> 3] >> (7 - (column & 7))) & 1)
                        Put(surface, x + slot->bitmap_left + static_cast<int>(column),
                            baseline - slot->bitmap_top + static_cast<int>(row), packed);
            }
            // The advance is in 1/64 pixel too, rounded to the nearest whole pixel: 480 (7.5
            // pixels) moves the pen by 8.
            x += static_cast<int>((slot->advance.x + 32) / 64);
        }
    }

private:
    // A 16-bit pixel written into the row, as the text layer writes it.
    static void Put(CGfxSurface& surface, int x, int y, uint32_t packed) {
        // Negative coordinates must be dropped before the casts below turn them into huge unsigned
        // values.
        if (x < 0 || y < 0) return;
        const std::span<uint8_t> row = surface.Row(static_cast<uint32_t>(y));
        const size_t at = static_cast<size_t>(x) * 2;
        // Clips at the right edge: both bytes of the pixel have to lie within the row.
        if (at + 2 > row.size()) return;
        row[at] = static_cast<uint8_t>(packed);
        row[at + 1] = static_cast<uint8_t>(packed >> 8);
    }

    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

void BM_CachedDrawText(benchmark::State& state) {
    std::unique_ptr<CFont> font = CFont::CreatePointFont("Times New Roman", kTenths);
    if (!font) {
        state.SkipWithError("no font (fonts-liberation)");
        return;
    }
    CGfxSurface surface(400, 120, EPixelFormat::R5G6B5);
    CDeviceContext dc(Locked(surface));
    dc.SelectFont(font.get());
    dc.SetBkMode(kBkTransparent);
    dc.SetTextColor(kColour);
    // The surface is not cleared between passes, here or in the baseline, so neither side's time
    // includes a clear.
    for (auto _ : state) {
        int32_t top = 0;
        for (std::string_view line : kLines) {
            dc.DrawText(line, {4, top, 400, top + 20}, kDtLeft | kDtSingleLine | kDtNoPrefix);
            top += 18;
        }
        benchmark::DoNotOptimize(surface.Bits().data());
        benchmark::ClobberMemory();
    }
    // Items are lines of text, so the reported rate is lines per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::size(kLines)));
}

void BM_FreeTypeEachCall(benchmark::State& state) {
    std::unique_ptr<CFont> font = CFont::CreatePointFont("Times New Roman", kTenths);
    CUncachedText text;
    // Opens the very file and pixel size the text layer's font uses; the height is negated because
    // Open needs a positive size.
    if (!font || !text.Open(font->FilePath(), -font->LogicalHeight())) {
        state.SkipWithError("no font (fonts-liberation)");
        return;
    }
    CGfxSurface surface(400, 120, EPixelFormat::R5G6B5);
    // kColour holds red in its low byte, so red and blue change places: 0xA7D7E4 becomes
    // 0xFFE4D7A7 before packing. This is done once, outside the timed loop.
    const uint32_t packed =
        PackArgb(DescribePixelFormat(surface.Format()),
                 0xFF000000u | (kColour & 0xFF) << 16 | (kColour & 0xFF00) | kColour >> 16);
    for (auto _ : state) {
        int top = 0;
        for (std::string_view line : kLines) {
            text.Draw(surface, 4, top, line, packed);
            top += 18;
        }
        benchmark::DoNotOptimize(surface.Bits().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(std::size(kLines)));
}

} // namespace

FASTEST_OF_SEVEN_US(BM_CachedDrawText);
FASTEST_OF_SEVEN_US(BM_FreeTypeEachCall);

int main(int argc, char** argv) {
    CFastestRunsReporter reporter;
    if (!RunFastestRuns(argc, argv, reporter)) return 1;
    // The names must match the registered functions; the slower baseline comes first so that a
    // speed-up prints above 1.
    std::printf("Cached DrawText speed-up over FreeType rendering at each call: %.1fx (goal >= 10)\n",
                reporter.Ratio("BM_FreeTypeEachCall", "BM_CachedDrawText"));
    return 0;
}
