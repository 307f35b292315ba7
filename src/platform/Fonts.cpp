#include "platform/Fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "platform/CodePage.h"
#include "platform/PixelPacking.h"

namespace platform {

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
    return "LiberationSans-Regular.ttf";
}

uint32_t ColourRefToArgb(uint32_t colour) {
    return 0xFF000000u | ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// Blends the colour over the pixel by coverage 0..255.
void BlendPixel(const SLockedRect& target, const SPixelFormatInfo& format, uint32_t x, uint32_t y,
                uint32_t argb, uint32_t coverage) {
    const std::span<uint8_t> row = target.Row(y);
    const uint32_t bytes = format.bitsPerPixel / 8;
    if (row.size() < size_t{x + 1} * bytes) return;
    uint8_t* p = row.data() + size_t{x} * bytes;
    uint32_t packed = 0;
    for (uint32_t i = 0; i < bytes; ++i) packed |= uint32_t{p[i]} << (8 * i);
    const uint32_t under = UnpackArgb(format, packed);
    uint32_t mixed = under & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t a = (argb >> shift) & 0xFF;
        const uint32_t b = (under >> shift) & 0xFF;
        mixed |= ((a * coverage + b * (255 - coverage) + 127) / 255) << shift;
    }
    if (coverage == 255) mixed = (mixed & 0x00FFFFFF) | 0xFF000000u;
    packed = PackArgb(format, mixed);
    for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(packed >> (8 * i));
}

bool Drawable(const SLockedRect& target) {
    return !IsBlockFormat(target.format) && !IsDepthFormat(target.format) &&
           DescribePixelFormat(target.format).bitsPerPixel >= 16;
}

} // namespace

std::string FindFontFile(std::string_view faceName) {
    const std::string_view file = TwinFile(faceName);
    for (const char* folder : {"/usr/share/fonts/truetype/liberation/",
                               "/usr/share/fonts/truetype/liberation2/", "/usr/share/fonts/liberation/"}) {
        std::string path = std::string(folder) + std::string(file);
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) return path;
    }
    return {};
}

std::unique_ptr<CFont> CFont::Create(std::string_view faceName, int pointSize, std::string* error) {
    auto fail = [error](std::string reason) -> std::unique_ptr<CFont> {
        if (error) *error = std::move(reason);
        return nullptr;
    };
    std::unique_ptr<CFont> font(new CFont);
    font->m_path = FindFontFile(faceName);
    if (font->m_path.empty())
        return fail("no font file for \"" + std::string(faceName) + "\" (" + std::string(TwinFile(faceName)) +
                    " of fonts-liberation is not installed)");
    font->m_library = std::make_unique<SLibrary>();
    if (FT_Init_FreeType(&font->m_library->library) != 0) return fail("FreeType cannot start");
    if (FT_New_Face(font->m_library->library, font->m_path.c_str(), 0, &font->m_library->face) != 0)
        return fail("FreeType cannot read \"" + font->m_path + "\"");
    FT_Face face = font->m_library->face;
    if (FT_Set_Char_Size(face, 0, std::max(pointSize, 1) * 64, kDotsPerInch, kDotsPerInch) != 0)
        return fail("\"" + font->m_path + "\" has no size " + std::to_string(pointSize));
    font->m_ascent = static_cast<int>((face->size->metrics.ascender + 63) / 64);
    font->m_lineHeight = static_cast<int>((face->size->metrics.height + 63) / 64);
    return font;
}

CFont::~CFont() = default;

void CFont::DrawText(const SLockedRect& target, const SRect& cell, std::string_view text,
                     uint32_t colour) const {
    if (!Drawable(target)) return;
    const SPixelFormatInfo format = DescribePixelFormat(target.format);
    const SRect clip{std::max(cell.left, 0), std::max(cell.top, 0),
                     std::min(cell.right, static_cast<int32_t>(target.width)),
                     std::min(cell.bottom, static_cast<int32_t>(target.height))};
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    const uint32_t argb = ColourRefToArgb(colour);
    FT_Face face = m_library->face;
    int penX = cell.left;
    const int baseline = cell.top + m_ascent;
    for (char byte : text) {
        if (penX >= clip.right) break;
        const FT_UInt glyph = FT_Get_Char_Index(face, Cp1252ToUnicode(static_cast<uint8_t>(byte)));
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) continue;
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int y = baseline - slot->bitmap_top + static_cast<int>(row);
                if (y < clip.top || y >= clip.bottom) continue;
                const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int x = penX + slot->bitmap_left + static_cast<int>(column);
                    if (x < clip.left || x >= clip.right || line[column] == 0) continue;
                    BlendPixel(target, format, static_cast<uint32_t>(x), static_cast<uint32_t>(y), argb,
                               line[column]);
                }
            }
        }
        penX += static_cast<int>((slot->advance.x + 32) / 64);
    }
}

void CDeviceContext::FillRect(const SRect& rect, uint32_t colour) {
    if (!Drawable(m_target)) return;
    const SPixelFormatInfo format = DescribePixelFormat(m_target.format);
    const uint32_t packed = PackArgb(format, ColourRefToArgb(colour));
    const uint32_t bytes = format.bitsPerPixel / 8;
    const int32_t right = std::min(rect.right, static_cast<int32_t>(m_target.width));
    const int32_t bottom = std::min(rect.bottom, static_cast<int32_t>(m_target.height));
    for (int32_t y = std::max(rect.top, 0); y < bottom; ++y) {
        const std::span<uint8_t> row = m_target.Row(static_cast<uint32_t>(y));
        for (int32_t x = std::max(rect.left, 0); x < right; ++x) {
            if (row.size() < static_cast<size_t>(x + 1) * bytes) break;
            for (uint32_t i = 0; i < bytes; ++i)
                row[static_cast<size_t>(x) * bytes + i] = static_cast<uint8_t>(packed >> (8 * i));
        }
    }
}

void CDeviceContext::DrawText(std::string_view text, const SRect& cell, uint32_t /*flags*/) {
    // Only left-aligned text without prefix processing is ever asked for.
    if (!m_font) return;
    if (m_bkMode == kBkOpaque) FillRect(cell, 0xFFFFFF);
    m_font->DrawText(m_target, cell, text, m_textColour);
}

} // namespace platform
