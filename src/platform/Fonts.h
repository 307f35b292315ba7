#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/GfxDevice.h"

// Text on surfaces: point fonts drawn by FreeType from Debian's Liberation fonts (the
// metric twins of the Windows faces the game names), and the least of a device
// context that draws them onto a locked surface.
namespace platform {

class CFont {
public:
    // "Courier New", "Times New Roman" and "Arial" resolve to Liberation Mono, Serif and
    // Sans (any other name to Sans); the size is in points at 96 dots per inch. Null,
    // with the reason in *error, when FreeType or the font file is missing.
    static std::unique_ptr<CFont> Create(std::string_view faceName, int pointSize,
                                         std::string* error = nullptr);
    ~CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // Pixels from a line's top to its baseline, and from one line to the next.
    int Ascent() const { return m_ascent; }
    int LineHeight() const { return m_lineHeight; }
    const std::string& FilePath() const { return m_path; }
    // Draws code-page 1252 text left-aligned from the cell's top-left corner in the
    // colour (0x00BBGGRR, as device contexts give it), blended by glyph coverage over
    // what the surface holds, clipped to the cell and the locked rectangle. Every byte
    // is drawn as it is ('&' included). Block formats are left alone.
    void DrawText(const SLockedRect& target, const SRect& cell, std::string_view text, uint32_t colour) const;

private:
    struct SLibrary;
    CFont() = default;

    std::unique_ptr<SLibrary> m_library;
    std::string m_path;
    int m_ascent = 0;
    int m_lineHeight = 0;
};

// The path of the Liberation twin of a face name, or empty when none is installed.
std::string FindFontFile(std::string_view faceName);

inline constexpr uint32_t kDtNoPrefix = 0x800;
inline constexpr int kBkTransparent = 1;
inline constexpr int kBkOpaque = 2;

// A device context over a locked surface: a selected font, a text colour and a
// background mode, filling rectangles and drawing text into cells.
class CDeviceContext {
public:
    explicit CDeviceContext(const SLockedRect& target) : m_target(target) {}

    // Selects the font (may be null) and answers the previous one.
    const CFont* SelectFont(const CFont* font) { return std::exchange(m_font, font); }
    // Answers the previous colour; colours are 0x00BBGGRR.
    uint32_t SetTextColor(uint32_t colour) { return std::exchange(m_textColour, colour); }
    int SetBkMode(int mode) { return std::exchange(m_bkMode, mode); }
    // Fills the rectangle, clipped to the surface, with the colour.
    void FillRect(const SRect& rect, uint32_t colour);
    // Left-aligned text from the cell's corner, clipped to it; without a font nothing is drawn.
    void DrawText(std::string_view text, const SRect& cell, uint32_t flags);
    const SLockedRect& Target() const { return m_target; }

private:
    SLockedRect m_target;
    const CFont* m_font = nullptr;
    uint32_t m_textColour = 0;
    int m_bkMode = kBkOpaque;
};

} // namespace platform
