#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "ui/RtfReader.h"

// The fonts of rich text: one text-layer font per face, size and style, made on first
// use and kept. At most kMaxFonts are made; past that a request answers a font already
// made of the same face and style, or the first one made (a hostile text cannot make
// the cache grow without end).
class CRtfFontCache {
public:
    static constexpr size_t kMaxFonts = 48;

    // Null when no font can be made (FreeType or the font files missing).
    const platform::CFont* Get(std::string_view face, int32_t halfPoints, bool bold, bool italic);
    size_t GetCount() const { return m_fonts.size(); }

private:
    using Key = std::tuple<std::string, int32_t, bool, bool>;
    std::map<Key, std::unique_ptr<platform::CFont>> m_fonts;
    const platform::CFont* m_first = nullptr;
};

// A piece of a line drawn in one font and colour, x in pixels from the layout's left.
struct SRtfPiece {
    int32_t x = 0;
    int32_t width = 0;
    int32_t top = 0; // pixels from the line's top to the font's cell top
    std::string text;
    const platform::CFont* font = nullptr;
    uint32_t colour = 0;
    bool underline = false;
    int32_t firstChar = 0;
};

// A line: its top and height in pixels from the text's top, its baseline from its top,
// and the characters [firstChar, endChar) it holds.
struct SRtfLine {
    int32_t top = 0;
    int32_t height = 0;
    int32_t baseline = 0;
    int32_t firstChar = 0;
    int32_t endChar = 0;
    std::vector<SRtfPiece> pieces;
};

// The lines of a document broken to a width in pixels. Words break after blanks and
// tabs; a word wider than the line is broken between characters; blanks at a line's end
// hang past it and do not count in its alignment. A line is as high as the highest
// font's ascent plus the deepest descent on it; an empty paragraph is one line in the
// font of its mark. Tab stops are every 720 twips (48 pixels).
class CRtfLayout {
public:
    static constexpr int32_t kTwipsPerPixel = 15; // 1440 twips to the inch at 96 dpi
    static constexpr int32_t kTabPixels = 48;

    void Build(const CRtfDocument& document, CRtfFontCache& fonts, int32_t widthPixels);
    const std::vector<SRtfLine>& GetLines() const { return m_lines; }
    int32_t GetWidth() const { return m_width; }
    // Height of all lines in pixels.
    int32_t GetHeight() const;
    int32_t GetCharacters() const { return m_characters; }

    // The index of the first character of the first line whose bottom falls below
    // bottomTwips when the text's top is at topTwips (twips of the target surface); the
    // document's character count when every line fits.
    int32_t FirstUnfit(int32_t topTwips, int32_t bottomTwips) const;
    // Draws the lines that fit (as FirstUnfit) from topTwips, clipped to the target, and
    // answers FirstUnfit. leftTwips moves the text right.
    int32_t Draw(const platform::SLockedRect& target, int32_t leftTwips, int32_t topTwips,
                 int32_t bottomTwips) const;

    // Pixels of a twips position on the surface (rounded toward minus infinity).
    static int32_t TwipsToPixels(int64_t twips);

private:
    std::vector<SRtfLine> m_lines;
    int32_t m_width = 0;
    int32_t m_characters = 0;
};
