#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/GfxDevice.h"

// The software text layer: point fonts drawn by FreeType from Debian's Liberation fonts
// (the metric twins of the Windows faces the game names) and a device context that
// draws text, fills, frames, lines and pixels onto a locked surface with the GDI
// meanings the interface relies on. Glyphs are rendered once per font into one cache
// as 1-bit masks, so text has no fringes on colour-keyed surfaces and draws exactly
// the same pixels every time.
namespace platform {

// Width and height in pixels.
struct SSize {
    int32_t cx = 0;
    int32_t cy = 0;
    bool operator==(const SSize&) const = default;
};

class CFont {
public:
    // A point font as GDI makes one for a screen of 96 dots per inch: the character
    // height is tenths × 96 / 720 pixels, rounded. "Courier New", "Times New Roman" and
    // "Arial" resolve to Liberation Mono, Serif and Sans (any other name to Sans). Null,
    // with the reason in *error, when FreeType or the font file is missing.
    [[nodiscard]] static std::unique_ptr<CFont> CreatePointFont(std::string_view faceName, int tenthsOfPoint,
                                                                std::string* error = nullptr);
    // The same with the twin's bold and/or italic face.
    [[nodiscard]] static std::unique_ptr<CFont> CreateStyledPointFont(std::string_view faceName,
                                                                      int tenthsOfPoint, bool bold,
                                                                      bool italic,
                                                                      std::string* error = nullptr);
    // The same in whole points.
    [[nodiscard]] static std::unique_ptr<CFont> Create(std::string_view faceName, int pointSize,
                                                       std::string* error = nullptr);
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // The logical font's height as GDI reports it: minus the character height in pixels.
    int LogicalHeight() const { return -m_pixelSize; }
    // Pixels from a line's top to its baseline, below the baseline, and their sum (the
    // cell height, also the step from one line of DrawText to the next).
    int Ascent() const { return m_ascent; }
    int Descent() const { return m_descent; }
    int Height() const { return m_ascent + m_descent; }
    // The font's recommended line distance (at least Height).
    int LineHeight() const { return m_lineHeight; }
    const std::string& FilePath() const { return m_path; }

    // Advance of one code-page 1252 byte in pixels.
    int CharWidth(uint8_t byte) const;
    // Width (sum of the advances of every byte) and Height of the text; no prefix or
    // line-break handling.
    SSize GetTextExtent(std::string_view text) const;

    // Draws code-page 1252 text left-aligned from the cell's top-left corner in the
    // colour (0x00BBGGRR), clipped to the cell and the locked rectangle. Every byte is
    // drawn as it is ('&' included). Block and depth formats are left alone.
    void DrawText(const SLockedRect& target, const SRect& cell, std::string_view text, uint32_t colour) const;
    // Draws with the pen's top-left at (x, y), clipped to clip and the locked rectangle;
    // answers the pen's x after the text.
    int DrawTextAt(const SLockedRect& target, const SRect& clip, int x, int y, std::string_view text,
                   uint32_t colour) const;

    // Glyphs rendered by FreeType so far (each byte once per font).
    uint32_t GlyphsRendered() const { return m_glyphsRendered; }

private:
    struct SLibrary;
    // One cached glyph: a 1-bit mask, one byte per pixel (0 or 1), and its placement.
    struct SGlyph {
        bool loaded = false;
        int advance = 0;
        int left = 0; // from the pen to the mask's first column
        int top = 0;  // from the baseline up to the mask's first row
        int width = 0;
        int rows = 0;
        std::basic_string<uint8_t> mask;
    };
    CFont() = default;
    const SGlyph& Glyph(uint8_t byte) const;

    std::unique_ptr<SLibrary> m_library;
    std::string m_path;
    int m_pixelSize = 0;
    int m_ascent = 0;
    int m_descent = 0;
    int m_lineHeight = 0;
    mutable std::array<SGlyph, 256> m_glyphs;
    mutable uint32_t m_glyphsRendered = 0;
};

// The path of the Liberation twin of a face name, or empty when none is installed.
std::string FindFontFile(std::string_view faceName);
// The same for the twin's bold, italic or bold italic face.
std::string FindFontFile(std::string_view faceName, bool bold, bool italic);

// DrawText format bits (their GDI values).
inline constexpr uint32_t kDtTop = 0x0;
inline constexpr uint32_t kDtLeft = 0x0;
inline constexpr uint32_t kDtCenter = 0x1;
inline constexpr uint32_t kDtRight = 0x2;
inline constexpr uint32_t kDtVCenter = 0x4; // with kDtSingleLine only
inline constexpr uint32_t kDtBottom = 0x8;  // with kDtSingleLine only
inline constexpr uint32_t kDtWordBreak = 0x10;
inline constexpr uint32_t kDtSingleLine = 0x20;
inline constexpr uint32_t kDtNoClip = 0x100;
inline constexpr uint32_t kDtCalcRect = 0x400;
inline constexpr uint32_t kDtNoPrefix = 0x800;

inline constexpr int kBkTransparent = 1;
inline constexpr int kBkOpaque = 2;

// A device context over a locked surface: a selected font, text and background
// colours, a background mode and a current position; colours are GDI colour values
// 0x00BBGGRR. Every pixel access is clipped to the locked rectangle.
class CDeviceContext {
public:
    explicit CDeviceContext(const SLockedRect& target) : m_target(target) {}

    // Selects the font (may be null) and answers the previous one.
    const CFont* SelectFont(const CFont* font) { return std::exchange(m_font, font); }
    const CFont* GetFont() const { return m_font; }
    // Answers the previous colour.
    uint32_t SetTextColor(uint32_t colour) { return std::exchange(m_textColour, colour); }
    uint32_t SetBkColor(uint32_t colour) { return std::exchange(m_bkColour, colour); }
    int SetBkMode(int mode) { return std::exchange(m_bkMode, mode); }

    // Fills the rectangle (right and bottom exclusive) with the colour.
    void FillRect(const SRect& rect, uint32_t colour);
    // A one-pixel frame just inside the rectangle.
    void FrameRect(const SRect& rect, uint32_t colour);
    // The pixel's colour, or 0 outside; SetPixel drops writes outside.
    uint32_t GetPixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, uint32_t colour);
    // Lines from the current position to the point, the end point excluded, in the colour.
    void MoveTo(int32_t x, int32_t y) { m_penX = x, m_penY = y; }
    void LineTo(int32_t x, int32_t y, uint32_t colour);

    // Width and height in pixels of the text in the selected font (every byte counted,
    // no prefixes or line breaks); zero without a font.
    SSize GetTextExtent(std::string_view text) const;
    // Draws the text in the rectangle with the DT_ format bits: left, centre or right
    // alignment; top, vertical centre or bottom with kDtSingleLine; lines broken at line
    // feeds (a carriage return before one is dropped) unless single-line, and between
    // words with kDtWordBreak (a word is never split); '&' underlines the next
    // character and "&&" draws one '&' unless kDtNoPrefix; clipped to the rectangle
    // unless kDtNoClip. kDtCalcRect draws nothing and writes the text's rectangle
    // (the rectangle's top-left, the widest line's width, the lines' height) into
    // *calculated. Answers the text's height in pixels (with kDtVCenter or kDtBottom the
    // distance from the rectangle's top to the text's bottom); 0 without a font.
    int32_t DrawText(std::string_view text, const SRect& rect, uint32_t format, SRect* calculated = nullptr);
    const SLockedRect& Target() const { return m_target; }

private:
    SLockedRect m_target;
    const CFont* m_font = nullptr;
    uint32_t m_textColour = 0;
    uint32_t m_bkColour = 0xFFFFFF;
    int m_bkMode = kBkOpaque;
    int32_t m_penX = 0;
    int32_t m_penY = 0;
};

} // namespace platform
