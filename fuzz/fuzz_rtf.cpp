// Arbitrary bytes as a rich-text page: the first byte picks the window's width in
// pixels (0..510), the rest is read as RTF, laid out and drawn into a small memory
// surface at three scroll offsets. Nothing in the text may crash the reader or the
// layout, and what they make must hold together.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ui/RtfLayout.h"
#include "ui/RtfReader.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) return 0;
    const int32_t width = bytes[0] * 2;
    const CRtfDocument document = ReadRtf(std::span<const uint8_t>(bytes + 1, size - 1));

    // Runs and marks account for every character, in order.
    int64_t counted = 0;
    for (const SRtfParagraph& paragraph : document.paragraphs) {
        Check(paragraph.firstChar == counted);
        for (const SRtfRun& run : paragraph.runs) {
            Check(!run.text.empty() && run.firstChar == counted);
            Check(run.format.halfPoints >= kRtfMinHalfPoints && run.format.halfPoints <= kRtfMaxHalfPoints);
            Check(run.format.colour <= 0xFFFFFF);
            counted += static_cast<int64_t>(run.text.size());
        }
        if (paragraph.hasMark) ++counted;
        Check(paragraph.markFormat.halfPoints >= kRtfMinHalfPoints &&
              paragraph.markFormat.halfPoints <= kRtfMaxHalfPoints);
    }
    Check(counted == document.characters);
    Check(document.fonts.size() <= 256 && document.colours.size() <= 256);

    static CRtfFontCache fonts;
    CRtfLayout layout;
    layout.Build(document, fonts, width);
    Check(fonts.GetCount() <= CRtfFontCache::kMaxFonts);
    int64_t top = 0;
    int32_t lastChar = 0;
    for (const SRtfLine& line : layout.GetLines()) {
        Check(line.top == top && line.height >= 0);
        Check(line.baseline >= 0 && line.baseline <= line.height);
        Check(line.firstChar >= lastChar && line.endChar >= line.firstChar);
        Check(line.endChar <= document.characters);
        for (const SRtfPiece& piece : line.pieces) {
            Check(!piece.text.empty() && piece.width >= 0 && piece.x >= 0);
            Check(piece.firstChar >= line.firstChar && piece.firstChar < line.endChar);
        }
        lastChar = line.firstChar;
        top += line.height;
    }
    Check(layout.GetLines().empty() == document.paragraphs.empty());

    // A 5-6-5 surface of the width, 64 pixels high.
    const uint32_t surfaceWidth = static_cast<uint32_t>(std::max(width, 1));
    std::vector<uint8_t> bits(size_t{surfaceWidth} * 64 * 2);
    const platform::SLockedRect target{bits, static_cast<int32_t>(surfaceWidth * 2), surfaceWidth, 64,
                                       platform::EPixelFormat::R5G6B5};
    const int32_t height = layout.GetHeight() * CRtfLayout::kTwipsPerPixel;
    for (const int32_t offset : {-64 * 15, 0, height / 2}) {
        const int32_t unfit = layout.Draw(target, 0, -offset, 64 * 15 + 1000);
        Check(unfit == layout.FirstUnfit(-offset, 64 * 15 + 1000));
        Check(unfit >= 0 && unfit <= document.characters);
    }
    return 0;
}
