/*
 * Breaks a rich text document into lines of positioned, single-format pieces and draws them into a
 * locked surface. Build must run first; drawing and the fit test only read the lines it stored.
 * Those lines hold plain pointers to fonts owned by the font cache, so the cache must outlive
 * their use. Positions inside the layout are pixels, while callers pass offsets in twips.
 */
#include "ui/RtfLayout.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// One character of a paragraph as the line breaking sees it.
struct SRtfCell {
    char byte = 0;
    int32_t width = 0; // 0 for tabs and line breaks: their width depends on the position
    // Index into both the paragraph's runs and the list of their fonts, which are filled in step.
    int32_t run = 0;
    // Counted over the whole document, not the paragraph, so it can be returned as the first unfit
    // character.
    int32_t charIndex = 0;
};

// The fonts of a paragraph's runs.
struct SRtfRunFont {
    const platform::CFont* font = nullptr;
};

// A position already on a stop moves on to the next one, so a tab always takes some width.
int32_t RtfNextTab(int32_t x) {
    return (x / CRtfLayout::kTabPixels + 1) * CRtfLayout::kTabPixels;
}

int32_t RtfClampToInt(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

// Once the cache is full, a new size gets a font of the same face and style in another size, or
// else the first font made. Such a substitute is not stored. The result can be null, and callers
// must allow for that.
const platform::CFont* CRtfFontCache::Get(std::string_view face, int32_t halfPoints, bool bold, bool italic) {
    Key key{std::string(face), halfPoints, bold, italic};
    if (auto found = m_fonts.find(key); found != m_fonts.end()) return found->second.get();
    if (m_fonts.size() >= kMaxFonts) {
        for (const auto& [made, font] : m_fonts)
            if (font && std::get<0>(made) == face && std::get<2>(made) == bold && std::get<3>(made) == italic)
                return font.get();
        return m_first;
    }
    // Half points to tenths of a point: 24 half points are 12 points, so 120 tenths.
    const int tenths = std::clamp(halfPoints, 1, 10000) * 5;
    std::string error;
    std::unique_ptr<platform::CFont> font =
        platform::CFont::CreateStyledPointFont(face, tenths, bold, italic, &error);
    // Without the bold or italic file the regular face stands in.
    if (!font && (bold || italic)) font = platform::CFont::CreateStyledPointFont(face, tenths, false, false);
    // Told once: the failed font stays in the cache as null.
    if (!font) std::fprintf(stderr, "Rich text: %s; its text is not drawn\n", error.c_str());
    // Taken before the move below, which leaves the local pointer empty.
    const platform::CFont* made = font.get();
    m_fonts.emplace(std::move(key), std::move(font));
    if (!m_first) m_first = made;
    return made;
}

// Rounds down, where plain division would round towards zero: -15 twips give -1 pixel and -16 give
// -2. Text scrolling past the top edge therefore moves in even steps.
int32_t CRtfLayout::TwipsToPixels(int64_t twips) {
    int64_t pixels = twips / kTwipsPerPixel;
    if (twips % kTwipsPerPixel != 0 && twips < 0) --pixels;
    return RtfClampToInt(pixels);
}

int32_t CRtfLayout::GetHeight() const {
    return m_lines.empty() ? 0 : RtfClampToInt(int64_t{m_lines.back().top} + m_lines.back().height);
}

// Each paragraph is flattened into cells, one per character; then each pass of the loop finds a
// line's end, measures its height and gathers its cells into pieces. Every paragraph yields at
// least one line, even when it is empty.
void CRtfLayout::Build(const CRtfDocument& document, CRtfFontCache& fonts, int32_t widthPixels) {
    m_lines.clear();
    m_width = widthPixels;
    m_characters = document.characters;
    int64_t top = 0;
    std::vector<SRtfCell> cells;
    std::vector<SRtfRunFont> runFonts;
    auto fontOf = [&](const SRtfCharFormat& format) {
        return fonts.Get(document.FaceName(format.font), format.halfPoints, format.bold, format.italic);
    };

    for (const SRtfParagraph& paragraph : document.paragraphs) {
        cells.clear();
        runFonts.clear();
        for (size_t r = 0; r < paragraph.runs.size(); ++r) {
            const SRtfRun& run = paragraph.runs[r];
            const platform::CFont* font = fontOf(run.format);
            runFonts.push_back({font});
            for (size_t i = 0; i < run.text.size(); ++i) {
                const char byte = run.text[i];
                const bool special = byte == kRtfTab || byte == kRtfLineBreak;
                // Text whose font is null gets width 0: it takes no room but keeps its character
                // indices.
                cells.push_back({byte, special || !font ? 0 : font->CharWidth(static_cast<uint8_t>(byte)),
                                 static_cast<int32_t>(r), run.firstChar + static_cast<int32_t>(i)});
            }
        }
        const platform::CFont* markFont = fontOf(paragraph.markFormat);
        const int32_t markChar =
            cells.empty() ? paragraph.firstChar : cells.back().charIndex + 1; // where the mark sits

        // Lines of [start, end) cells; a line break ending the paragraph leaves an empty
        // line after it.
        size_t start = 0;
        // Each pass takes at least one cell or is the last, so the loop ends.
        while (true) {
            int32_t x = 0;
            size_t breakAt = 0; // first cell after the last blank or tab of the line; 0 = none
            size_t end = start;
            bool forced = false;
            for (; end < cells.size(); ++end) {
                const SRtfCell& cell = cells[end];
                if (cell.byte == kRtfLineBreak) {
                    ++end;
                    forced = true;
                    break;
                }
                if (cell.byte == ' ' || cell.byte == kRtfTab) {
                    x = cell.byte == kRtfTab ? RtfNextTab(x) : x + cell.width;
                    breakAt = end + 1;
                    continue; // blanks hang past the edge
                }
                // The first cell is accepted whatever its width, so a very narrow window still
                // makes progress. With 10-pixel characters and a width of 50, "one two" overflows
                // at the "w" and goes back to cell 4: the line is "one " and the next starts at
                // "two".
                if (end > start && int64_t{x} + cell.width > widthPixels) {
                    if (breakAt > start) end = breakAt; // else the word is broken here
                    break;
                }
                x = RtfClampToInt(int64_t{x} + cell.width);
            }
            // When a line break is the final cell, this is not yet the last line: the next pass
            // starts at the end of the cells, finds nothing and adds the empty line.
            const bool last = end >= cells.size() && !(forced && end == cells.size() && end > start);

            SRtfLine line;
            line.top = RtfClampToInt(top);
            line.firstChar = end > start ? cells[start].charIndex : markChar;
            line.endChar = end > start ? cells[end - 1].charIndex + 1 : markChar;
            // The paragraph mark counts as a character of the last line, though it has no cell.
            if (last && paragraph.hasMark) line.endChar = markChar + 1;
            int32_t ascent = 0, descent = 0;
            auto measure = [&](const platform::CFont* font) {
                if (!font) return;
                ascent = std::max(ascent, font->Ascent());
                descent = std::max(descent, font->Descent());
            };
            for (size_t i = start; i < end; ++i) measure(runFonts[static_cast<size_t>(cells[i].run)].font);
            // An empty line has no cells to measure, so the mark's font gives it its height.
            if (end == start) measure(markFont);
            line.baseline = ascent;
            line.height = ascent + descent;

            // Pieces of one run between tabs and line breaks; the alignment ignores the
            // blanks at the line's end.
            int32_t pen = 0, alignedWidth = 0;
            for (size_t i = start; i < end; ++i) {
                const SRtfCell& cell = cells[i];
                if (cell.byte == kRtfLineBreak) continue;
                if (cell.byte == kRtfTab) {
                    // Must step exactly as the line breaking above did, or pieces would land away
                    // from where the line was measured.
                    pen = RtfNextTab(pen);
                    alignedWidth = pen;
                    continue;
                }
                const platform::CFont* font = runFonts[static_cast<size_t>(cell.run)].font;
                const SRtfRun& run = paragraph.runs[static_cast<size_t>(cell.run)];
                // A tab inside a run splits it, because a piece is drawn as one string from a
                // single x.
                const bool joins = !line.pieces.empty() && i > start && cells[i - 1].run == cell.run &&
                                   cells[i - 1].byte != kRtfTab && cells[i - 1].byte != kRtfLineBreak;
                if (!joins) {
                    SRtfPiece piece;
                    piece.x = pen;
                    piece.font = font;
                    // Puts fonts of different sizes on one baseline: with a line ascent of 20 and
                    // a font ascent of 12, the piece starts 8 pixels down.
                    piece.top = font ? ascent - font->Ascent() : 0;
                    piece.colour = run.format.colour;
                    piece.underline = run.format.underline;
                    piece.firstChar = cell.charIndex;
                    line.pieces.push_back(std::move(piece));
                }
                SRtfPiece& piece = line.pieces.back();
                piece.text.push_back(cell.byte);
                piece.width = RtfClampToInt(int64_t{piece.width} + cell.width);
                pen = RtfClampToInt(int64_t{pen} + cell.width);
                if (cell.byte != ' ') alignedWidth = pen;
            }
            // For a width of 200 and text 120 wide, centring shifts by 40 and right alignment by
            // 80. The shift is never negative, so an overlong line keeps its left edge.
            int32_t shift = 0;
            if (paragraph.align == ERtfAlign::kCenter)
                shift = static_cast<int32_t>(std::max<int64_t>(0, (int64_t{widthPixels} - alignedWidth) / 2));
            else if (paragraph.align == ERtfAlign::kRight)
                shift = static_cast<int32_t>(std::max<int64_t>(0, int64_t{widthPixels} - alignedWidth));
            for (SRtfPiece& piece : line.pieces) piece.x += shift;

            top += line.height;
            m_lines.push_back(std::move(line));
            start = end;
            if (last) break;
        }
    }
}

// A line fits only if its bottom edge does. The test is made in twips, before any rounding to
// pixels, and Draw uses the same one, so both give the same answer.
int32_t CRtfLayout::FirstUnfit(int32_t topTwips, int32_t bottomTwips) const {
    for (const SRtfLine& line : m_lines)
        if (int64_t{topTwips} + (int64_t{line.top} + line.height) * kTwipsPerPixel > bottomTwips)
            return line.firstChar;
    // Everything fitted: the document's character count, which Render compares with the number
    // read.
    return m_characters;
}

int32_t CRtfLayout::Draw(const platform::SLockedRect& target, int32_t leftTwips, int32_t topTwips,
                         int32_t bottomTwips) const {
    const int64_t left = TwipsToPixels(leftTwips);
    const int64_t top = TwipsToPixels(topTwips);
    const int64_t height = target.height;
    const platform::SRect clip{0, 0, static_cast<int32_t>(std::min<uint32_t>(target.width, INT32_MAX)),
                               static_cast<int32_t>(std::min<uint32_t>(target.height, INT32_MAX))};
    platform::CDeviceContext dc(target);
    for (const SRtfLine& line : m_lines) {
        if (int64_t{topTwips} + (int64_t{line.top} + line.height) * kTwipsPerPixel > bottomTwips)
            return line.firstChar;
        const int64_t y = top + line.top;
        // Lines below the surface may still fit within the bottom limit, which can lie past it, so
        // the count goes on without drawing.
        if (y >= height) return FirstUnfit(topTwips, bottomTwips);
        // Lines wholly above the surface are skipped only after the fit test.
        if (y + line.height <= 0) continue;
        for (const SRtfPiece& piece : line.pieces) {
            if (!piece.font) continue;
            const int64_t x = left + piece.x;
            if (x >= clip.right || x + piece.width <= 0) continue;
            piece.font->DrawTextAt(target, clip, static_cast<int32_t>(x), static_cast<int32_t>(y + piece.top),
                                   piece.text, piece.colour);
            if (piece.underline) {
                // One pixel row, just under the baseline shared by the line, so underlines of
                // mixed sizes meet. Its ends are cut to the surface's width here.
                const int32_t row = static_cast<int32_t>(y + line.baseline + 1);
                dc.FillRect({static_cast<int32_t>(std::max<int64_t>(x, 0)), row,
                             static_cast<int32_t>(std::min<int64_t>(x + piece.width, clip.right)), row + 1},
                            piece.colour);
            }
        }
    }
    return m_characters;
}
