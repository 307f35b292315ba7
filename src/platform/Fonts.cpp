/*
 * Draws text and simple shapes in the manner of GDI straight into locked pixel memory, with
 * FreeType supplying the glyphs. A face name is mapped to a Liberation file, CFont loads it at a
 * pixel size worked out for 96 dpi, and Glyph renders a character when it is first needed and
 * keeps its one-bit mask. CDeviceContext::DrawText splits text into lines, measures them with
 * those cached advances and hands each to CFont::DrawTextAt. CPixelWriter packs a colour once for
 * the target's format and writes the pixels. Colours enter as 0x00BBGGRR and are converted on the
 * way in and out.
 */
#include "platform/Fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/PixelPacking.h"

namespace platform {

// Owns the FreeType objects of one font. Creation can fail between the two steps, so either
// pointer may still be null; the face goes first because it belongs to the library.
struct CFont::SLibrary {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~SLibrary() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

namespace {

constexpr int kDotsPerInch = 96;

// The Liberation file of a face name.
std::string_view TwinFile(std::string_view faceName) {
    if (EqualsNoCaseAZ(faceName, "Courier New")) return "LiberationMono-Regular.ttf";
    if (EqualsNoCaseAZ(faceName, "Times New Roman")) return "LiberationSerif-Regular.ttf";
    // Any other face name gets the sans-serif file, so an unknown name is not an error.
    return "LiberationSans-Regular.ttf";
}

// The file of the twin's regular, bold, italic or bold italic face.
std::string StyledTwinFile(std::string_view faceName, bool bold, bool italic) {
    std::string file(TwinFile(faceName));
    if (bold || italic)
        file.replace(file.find("Regular"), 7, std::string(bold ? "Bold" : "") + (italic ? "Italic" : ""));
    return file;
}

// Swaps the outer bytes and adds full alpha: 0x00112233 (blue 11, green 22, red 33) becomes
// 0xFF332211.
uint32_t ColourRefToArgb(uint32_t colour) {
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// The reverse of ColourRefToArgb; alpha is dropped.
uint32_t ArgbToColourRef(uint32_t argb) {
    return ((argb & 0xFF) << 16) | (argb & 0xFF00) | ((argb >> 16) & 0xFF);
}

// Block and depth formats hold no plain colour per pixel, and CPixelWriter needs at least two
// whole bytes each. The drawing functions test this before they build a writer.
bool Drawable(const SLockedRect& target) {
    return !IsBlockFormat(target.format) && !IsDepthFormat(target.format) &&
           DescribePixelFormat(target.format).bitsPerPixel >= 16;
}

// A packed colour written into locked memory, every write checked against the row.
class CPixelWriter {
public:
    // Keeps a reference to the target, which must outlive the writer. The colour is packed once
    // here, so each write only copies bytes.
    CPixelWriter(const SLockedRect& target, uint32_t colour)
        : m_target(target), m_bytes(DescribePixelFormat(target.format).bitsPerPixel / 8),
          m_packed(PackArgb(DescribePixelFormat(target.format), ColourRefToArgb(colour))) {}

    void Put(int32_t x, int32_t y) const {
        if (x < 0 || y < 0) return;
        const std::span<uint8_t> row = m_target.Row(static_cast<uint32_t>(y));
        const size_t at = static_cast<size_t>(x) * m_bytes;
        if (at + m_bytes > row.size()) return;
        // Lowest byte first: a 16-bit value of 0xF800 is stored as 00 F8.
        for (uint32_t i = 0; i < m_bytes; ++i) row[at + i] = static_cast<uint8_t>(m_packed >> (8 * i));
    }
    // A run of pixels of one row, clipped to it.
    void Run(int32_t y, int32_t left, int32_t right) const {
        if (y < 0) return;
        const std::span<uint8_t> row = m_target.Row(static_cast<uint32_t>(y));
        left = std::max(left, 0);
        // Compared in 64 bits and then limited to the pixels that fit the row, so the loop needs
        // no test of its own. An end left of the start simply draws nothing.
        right = std::min<int64_t>(right, static_cast<int64_t>(row.size() / m_bytes));
        for (int32_t x = left; x < right; ++x)
            for (uint32_t i = 0; i < m_bytes; ++i)
                row[static_cast<size_t>(x) * m_bytes + i] = static_cast<uint8_t>(m_packed >> (8 * i));
    }

private:
    const SLockedRect& m_target;
    uint32_t m_bytes;
    uint32_t m_packed;
};

// Width and height are unsigned; capping them at INT32_MAX keeps the rectangle from turning
// negative.
SRect TargetBounds(const SLockedRect& target) {
    return {0, 0, static_cast<int32_t>(std::min<uint32_t>(target.width, INT32_MAX)),
            static_cast<int32_t>(std::min<uint32_t>(target.height, INT32_MAX))};
}

// One line of DrawText after prefix processing: the bytes to draw and, per byte,
// whether it is underlined.
struct SLine {
    std::string text;
    // Runs parallel to text, one entry per byte; code that cuts or extends one must do the same to
    // the other.
    std::vector<bool> underline;
    // Filled in by DrawText after wrapping, since the parts are not known earlier.
    int32_t width = 0;
};

// Removes the '&' prefixes of a run: "&&" is one '&', '&' underlines the next byte,
// a final lone '&' is dropped.
SLine TakePrefixes(std::string_view run, bool prefixes) {
    // With prefixes on, "&Save && E&xit" gives "Save & Exit" with 'S' and 'x' underlined. With
    // prefixes off each '&' is copied as it is.
    SLine line;
    for (size_t i = 0; i < run.size(); ++i) {
        bool underline = false;
        if (prefixes && run[i] == '&') {
            if (i + 1 >= run.size()) break;
            ++i;
            underline = run[i] != '&';
        }
        line.text.push_back(run[i]);
        line.underline.push_back(underline);
    }
    return line;
}

int32_t Width(const CFont& font, std::string_view text) {
    return font.GetTextExtent(text).cx;
}

SLine Slice(const SLine& line, size_t from, size_t to) {
    SLine part;
    part.text = line.text.substr(from, to - from);
    part.underline.assign(line.underline.begin() + static_cast<ptrdiff_t>(from),
                          line.underline.begin() + static_cast<ptrdiff_t>(to));
    return part;
}

// Breaks one line between words so that each part fits the width where it can; the
// blanks at a break are dropped and a word is never split.
void WrapLine(const CFont& font, const SLine& line, int32_t width, std::vector<SLine>& out) {
    // Each pass of the outer loop emits one part, so an empty line still yields one empty part and
    // keeps its height in the text.
    size_t start = 0;
    const size_t size = line.text.size();
    while (true) {
        size_t end = start;      // end of the part that fits so far
        size_t position = start; // scanning position
        while (position < size) {
            size_t wordEnd = position;
            while (wordEnd < size && line.text[wordEnd] == ' ') ++wordEnd;
            while (wordEnd < size && line.text[wordEnd] != ' ') ++wordEnd;
            // Measures from the start of the part, with the blanks before the new word included.
            // Leading blanks of the line therefore count as part of its first word.
            const bool fits =
                Width(font, std::string_view(line.text).substr(start, wordEnd - start)) <= width;
            // The word does not fit but earlier ones do: the part ends before it and the word
            // opens the next one.
            if (!fits && end > start) break;
            end = wordEnd;
            position = wordEnd;
            if (!fits) break; // a single word wider than the line stands alone
        }
        out.push_back(Slice(line, start, end));
        start = end;
        while (start < size && line.text[start] == ' ') ++start;
        // Blanks at the end of the line are used up here and give no extra empty part.
        if (start >= size) break;
    }
}

} // namespace

std::string FindFontFile(std::string_view faceName) {
    return FindFontFile(faceName, false, false);
}

// Returns the first folder's copy that exists, or an empty string when none does.
std::string FindFontFile(std::string_view faceName, bool bold, bool italic) {
    const std::string file = StyledTwinFile(faceName, bold, italic);
    for (const char* folder : {"/usr/share/fonts/truetype/liberation/",
                               "/usr/share/fonts/truetype/liberation2/", "/usr/share/fonts/liberation/"}) {
        std::string path = std::string(folder) + std::string(file);
        // The overload with an error code reports an unreadable folder as "no file" instead of
        // throwing.
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return {};
}

std::unique_ptr<CFont> CFont::CreatePointFont(std::string_view faceName, int tenthsOfPoint,
                                              std::string* error) {
    return CreateStyledPointFont(faceName, tenthsOfPoint, false, false, error);
}

// Finds the file, starts FreeType, opens the face and sets its size, in that order. Any failure
// returns null with the reason in *error, if given, and the half-built font frees what it already
// holds.
std::unique_ptr<CFont> CFont::CreateStyledPointFont(std::string_view faceName, int tenthsOfPoint, bool bold,
                                                    bool italic, std::string* error) {
    auto fail = [error](std::string reason) -> std::unique_ptr<CFont> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    std::unique_ptr<CFont> font(new CFont);
    font->m_path = FindFontFile(faceName, bold, italic);
    if (font->m_path.empty())
        return fail("no font file for \"" + std::string(faceName) + "\" (" +
                    StyledTwinFile(faceName, bold, italic) + " of fonts-liberation is not installed)");
    font->m_library = std::make_unique<SLibrary>();
    if (FT_Init_FreeType(&font->m_library->library) != 0) return fail("FreeType cannot start");
    if (FT_New_Face(font->m_library->library, font->m_path.c_str(), 0, &font->m_library->face) != 0)
        return fail("FreeType cannot read \"" + font->m_path + "\"");
    // The character height GDI gives a point font: tenths × dpi / 720, rounded.
    const int64_t tenths = std::clamp(tenthsOfPoint, 1, 100000);
    // Adding 360, half of 720, rounds to nearest: 10 points are 100 tenths, (9600 + 360) / 720 =
    // 13 pixels. The smallest input, 1 tenth, would give 0 and is raised to 1.
    font->m_pixelSize = std::max<int>(1, static_cast<int>((tenths * kDotsPerInch + 360) / 720));
    FT_Face face = font->m_library->face;
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->m_pixelSize)) != 0)
        return fail("\"" + font->m_path + "\" has no size of " + std::to_string(font->m_pixelSize) +
                    " pixels");
    // FreeType metrics are in 1/64 pixel; adding 63 rounds up so that no row is cut off. The
    // descender is negative below the baseline, hence the sign change.
    font->m_ascent = static_cast<int>((face->size->metrics.ascender + 63) / 64);
    font->m_descent = static_cast<int>((-face->size->metrics.descender + 63) / 64);
    // At least ascent plus descent, so that neighbouring lines do not overlap even if the font
    // states a smaller height.
    font->m_lineHeight =
        std::max(static_cast<int>((face->size->metrics.height + 63) / 64), font->m_ascent + font->m_descent);
    return font;
}

std::unique_ptr<CFont> CFont::Create(std::string_view faceName, int pointSize, std::string* error) {
    // Clamped before the multiplication so that a huge size cannot overflow.
    return CreatePointFont(faceName, std::clamp(pointSize, 0, 10000) * 10, error);
}

// Stands here, where SLibrary is complete, so that the font's FreeType objects can be released.
CFont::~CFont() = default;

// Renders on first use and answers from m_glyphs afterwards. The reference points into that cache,
// so it stays usable while further glyphs are loaded.
const CFont::SGlyph& CFont::Glyph(uint8_t byte) const {
    SGlyph& glyph = m_glyphs[byte];
    if (glyph.loaded) return glyph;
    // Set before the work starts, so a glyph that cannot be loaded is not tried again for each
    // character drawn.
    glyph.loaded = true;
    FT_Face face = m_library->face;
    // A character the font lacks gets index 0, which is the font's own "missing" glyph.
    const FT_UInt index = FT_Get_Char_Index(face, Cp1252ToUnicode(byte));
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return glyph;
    ++m_glyphsRendered;
    const FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0)
        return glyph;
    // The advance is in 1/64 pixel and is rounded to nearest, so text moves by whole pixels. It is
    // stored before the bitmap is checked.
    glyph.advance = static_cast<int>((slot->advance.x + 32) / 64);
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO) return glyph;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.mask.assign(static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.rows), 0);
    for (int row = 0; row < glyph.rows; ++row) {
        // Rows are pitch bytes apart, which can be more than the width needs because of padding.
        const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        // Unpacks eight pixels per byte, leftmost in the highest bit: column 10 is in byte 1,
        // shifted down by 7 - 2 = 5. The mask then holds one byte of 0 or 1 per pixel.
        for (int column = 0; column < glyph.width; ++column)
            glyph.mask[static_cast<size_t>(row * glyph.width + column)] =
                (line[column >> 3] >> (7 - (column & 7))) & 1;
    }
    return glyph;
}

int CFont::CharWidth(uint8_t byte) const {
    return Glyph(byte).advance;
}

SSize CFont::GetTextExtent(std::string_view text) const {
    int64_t width = 0;
    // A plain sum of advances without kerning, which matches how DrawTextAt moves its pen. The
    // cast keeps bytes above 127 from becoming negative indexes.
    for (char byte : text) width += Glyph(static_cast<uint8_t>(byte)).advance;
    return {static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)), Height()};
}

void CFont::DrawText(const SLockedRect& target, const SRect& cell, std::string_view text,
                     uint32_t colour) const {
    DrawTextAt(target, cell, cell.left, cell.top, text, colour);
}

// y is the top of the text line, not the baseline. Only set mask pixels are written, so the
// background shows through. Returns the pen position after the text, also when nothing could be
// drawn.
int CFont::DrawTextAt(const SLockedRect& target, const SRect& clip, int x, int y, std::string_view text,
                      uint32_t colour) const {
    int penX = x;
    const SRect area = clip.Intersect(TargetBounds(target));
    const bool drawable = Drawable(target) && !area.IsEmpty();
    if (!drawable) return penX + GetTextExtent(text).cx;
    const CPixelWriter writer(target, colour);
    const int baseline = y + m_ascent;
    for (char byte : text) {
        const SGlyph& glyph = Glyph(static_cast<uint8_t>(byte));
        const int left = penX + glyph.left;
        // glyph.top counts upwards from the baseline: with y = 10, an ascent of 12 and a top of 9,
        // the baseline is 22 and the first row is 13.
        const int top = baseline - glyph.top;
        if (left < area.right && left + glyph.width > area.left && top < area.bottom &&
            top + glyph.rows > area.top) {
            const int firstRow = std::max(0, area.top - top);
            const int lastRow = std::min(glyph.rows, area.bottom - top);
            // Clips inside the glyph: at left = -3 with the area starting at 0, drawing begins at
            // column 3.
            const int firstColumn = std::max(0, area.left - left);
            const int lastColumn = std::min(glyph.width, area.right - left);
            for (int row = firstRow; row < lastRow; ++row) {
                const uint8_t* mask = glyph.mask.data() + static_cast<size_t>(row * glyph.width);
                for (int column = firstColumn; column < lastColumn; ++column)
                    if (mask[column]) writer.Put(left + column, top + row);
            }
        }
        // Moves on for glyphs outside the clip too, or the following ones would be misplaced.
        penX += glyph.advance;
    }
    return penX;
}

void CDeviceContext::FillRect(const SRect& rect, uint32_t colour) {
    if (!Drawable(m_target)) return;
    const SRect area = rect.Intersect(TargetBounds(m_target));
    if (area.IsEmpty()) return;
    const CPixelWriter writer(m_target, colour);
    for (int32_t y = area.top; y < area.bottom; ++y) writer.Run(y, area.left, area.right);
}

// Draws the four edges inside the rectangle, one pixel thick; right and bottom are exclusive,
// hence the - 1. FillRect does the clipping, so a frame partly outside shows only its visible
// edges.
void CDeviceContext::FrameRect(const SRect& rect, uint32_t colour) {
    if (rect.IsEmpty()) return;
    FillRect({rect.left, rect.top, rect.right, rect.top + 1}, colour);
    FillRect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, colour);
    FillRect({rect.left, rect.top, rect.left + 1, rect.bottom}, colour);
    FillRect({rect.right - 1, rect.top, rect.right, rect.bottom}, colour);
}

// Returns 0 for a point outside the target or a format that cannot be drawn to, which is also the
// value of black.
uint32_t CDeviceContext::GetPixel(int32_t x, int32_t y) const {
    if (!Drawable(m_target) || x < 0 || y < 0) return 0;
    const SPixelFormatInfo format = DescribePixelFormat(m_target.format);
    const uint32_t bytes = format.bitsPerPixel / 8;
    const std::span<uint8_t> row = m_target.Row(static_cast<uint32_t>(y));
    const size_t at = static_cast<size_t>(x) * bytes;
    if (at + bytes > row.size()) return 0;
    uint32_t packed = 0;
    for (uint32_t i = 0; i < bytes; ++i) packed |= uint32_t{row[at + i]} << (8 * i);
    return ArgbToColourRef(UnpackArgb(format, packed));
}

void CDeviceContext::SetPixel(int32_t x, int32_t y, uint32_t colour) {
    if (!Drawable(m_target)) return;
    CPixelWriter(m_target, colour).Put(x, y);
}

// Draws from the pen position and leaves the pen at the given point, even if the target cannot be
// drawn to, so that connected lines stay in step.
void CDeviceContext::LineTo(int32_t x, int32_t y, uint32_t colour) {
    if (Drawable(m_target)) {
        const CPixelWriter writer(m_target, colour);
        // Bresenham from the current position, the end point left out (as GDI's pens do).
        int64_t x0 = m_penX, y0 = m_penY;
        // 64-bit values, because the difference of two 32-bit coordinates can exceed 32 bits.
        const int64_t dx = std::abs(int64_t{x} - x0), dy = -std::abs(int64_t{y} - y0);
        const int64_t sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
        int64_t error = dx + dy;
        const SRect bounds = TargetBounds(m_target);
        while (x0 != x || y0 != y) {
            // Points outside are skipped but still stepped through, so clipping does not change
            // the slope.
            if (x0 >= bounds.left && x0 < bounds.right && y0 >= bounds.top && y0 < bounds.bottom)
                writer.Put(static_cast<int32_t>(x0), static_cast<int32_t>(y0));
            // Taken once so that both tests see the same error. From (0,0) to (3,1) the error
            // starts at 2 and the points drawn are (0,0), (1,0) and (2,1).
            const int64_t twice = 2 * error;
            if (twice >= dy) error += dy, x0 += sx;
            if (twice <= dx) error += dx, y0 += sy;
        }
    }
    m_penX = x;
    m_penY = y;
}

SSize CDeviceContext::GetTextExtent(std::string_view text) const {
    return m_font ? m_font->GetTextExtent(text) : SSize{};
}

// Works in three stages: split into lines, measure, then draw. Without a font it returns 0. With
// kDtCalcRect it stops after measuring and draws nothing.
int32_t CDeviceContext::DrawText(std::string_view text, const SRect& rect, uint32_t format,
                                 SRect* calculated) {
    if (!m_font) return 0;
    const CFont& font = *m_font;
    const bool prefixes = (format & kDtNoPrefix) == 0;
    const bool singleLine = (format & kDtSingleLine) != 0;

    // Lines at line feeds (a carriage return before one belongs to the break), then
    // words broken to the rectangle's width.
    std::vector<SLine> lines;
    auto addLine = [&](std::string_view run) {
        SLine line = TakePrefixes(run, prefixes);
        // Prefixes are removed before wrapping, so a dropped '&' takes up no width.
        if ((format & kDtWordBreak) && !singleLine)
            WrapLine(font, line, rect.Width(), lines);
        else
            lines.push_back(std::move(line));
    };
    if (singleLine) {
        std::string joined;
        for (char byte : text)
            if (byte != '\r' && byte != '\n') joined.push_back(byte);
        addLine(joined);
    } else {
        size_t start = 0;
        while (true) {
            const size_t feed = text.find('\n', start);
            std::string_view run =
                text.substr(start, feed == std::string_view::npos ? text.npos : feed - start);
            if (!run.empty() && run.back() == '\r') run.remove_suffix(1);
            addLine(run);
            // Text ending in a line feed adds an empty last line: "a\n" counts as two lines.
            if (feed == std::string_view::npos) break;
            start = feed + 1;
        }
    }
    int32_t widest = 0;
    for (SLine& line : lines) {
        line.width = Width(font, line.text);
        widest = std::max(widest, line.width);
    }
    const int32_t lineHeight = font.Height();
    const int32_t height = static_cast<int32_t>(
        std::min<int64_t>(int64_t{lineHeight} * static_cast<int64_t>(lines.size()), INT32_MAX));

    // Vertical alignment applies to single-line text only; with both flags set, kDtBottom wins.
    int32_t top = rect.top;
    if (singleLine && (format & kDtBottom))
        top = rect.bottom - height;
    else if (singleLine && (format & kDtVCenter))
        top = static_cast<int32_t>((int64_t{rect.top} + rect.bottom - height) / 2);
    // For bottom or centred text this is the distance from the rectangle's top to the text's
    // bottom: in a rectangle from 0 to 100 with a height of 16, centring gives top 42 and result
    // 58.
    const int32_t result =
        (singleLine && (format & (kDtBottom | kDtVCenter))) ? top + height - rect.top : height;

    if (format & kDtCalcRect) {
        if (calculated) *calculated = {rect.left, rect.top, rect.left + widest, rect.top + height};
        return height;
    }
    // kDtNoClip lifts the limit of the rectangle, but the target's own bounds still hold.
    const SRect clip = (format & kDtNoClip) ? TargetBounds(m_target) : rect.Intersect(TargetBounds(m_target));
    if (clip.IsEmpty() || !Drawable(m_target)) return result;
    const CPixelWriter textWriter(m_target, m_textColour);
    int32_t y = top;
    for (const SLine& line : lines) {
        int32_t x = rect.left;
        if (format & kDtRight)
            x = rect.right - line.width;
        else if (format & kDtCenter)
            x = static_cast<int32_t>((int64_t{rect.left} + rect.right - line.width) / 2);
        // The background is filled before the glyphs, which would otherwise be painted over.
        if (m_bkMode == kBkOpaque)
            FillRect(SRect{x, y, x + line.width, y + lineHeight}.Intersect(clip), m_bkColour);
        font.DrawTextAt(m_target, clip, x, y, line.text, m_textColour);
        // Underlined characters get a line one pixel below the baseline.
        const int32_t underlineY = y + font.Ascent() + 1;
        // Run clips to the row only, so the clip rectangle has to be checked here for the row and
        // below for both ends.
        if (underlineY >= clip.top && underlineY < clip.bottom) {
            int32_t penX = x;
            for (size_t i = 0; i < line.text.size(); ++i) {
                // The same advances as in DrawTextAt, so each underline sits exactly beneath its
                // character.
                const int32_t advance = font.CharWidth(static_cast<uint8_t>(line.text[i]));
                if (line.underline[i])
                    textWriter.Run(underlineY, std::max(penX, clip.left),
                                   std::min(penX + advance, clip.right));
                penX += advance;
            }
        }
        y += lineHeight;
    }
    return result;
}

} // namespace platform
