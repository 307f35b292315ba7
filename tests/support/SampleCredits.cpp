/*
 * Writes a small credits set under the given root: an archive with a page list and two rich-text
 * pages, and two movies whose colour is a function of the frame number. The list refers to pages
 * by their archive entry names, so both must change together.
 */
#include "support/SampleCredits.h"

#include <cstdint>

#include "support/MediaWriter.h"
#include "support/ResWriter.h"

namespace {

// Large centred gold lines on the still page, green lines on the scrolling one.
constexpr const char* kStillPage =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Times New Roman;}}{\\colortbl;\\red255\\green208\\blue64;}"
    "\\pard\\qc\\f0\\fs72\\cf1\\b Zembrith\\b0\\par\\fs40 A small world made by its own tools\\par}";
constexpr const char* kScrollPage =
    "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red96\\green255\\blue128;}"
    "\\pard\\qc\\f0\\fs40\\cf1 The hero\\par The guards\\par The lever\\par The torch\\par"
    "\\fs32\\i and the trees by the lake\\i0\\par}";

// Each frame adds 1 to green and 2 to blue, and frame 25 starts over; the peak at frame 24 is
// 0x2858A0, so no channel carries into its neighbour.
uint32_t TitlesColour(int frame) {
    return kSampleCreditsMovieColour + static_cast<uint32_t>(frame % 25) * 0x000102u;
}

// A grey that brightens by 24 a frame; it fits a byte up to frame 10 (240).
uint32_t OpeningColour(int frame) {
    return static_cast<uint32_t>(frame * 24) * 0x010101u;
}

} // namespace

std::string SampleCreditsScript() {
    return "still 40 team\r\n#scroll 80 roll Cast";
}

void WriteSampleCredits(const std::filesystem::path& root) {
    CResWriter outro;
    outro.Add("credits.scr", SampleCreditsScript());
    outro.Add("team", kStillPage);
    outro.Add("roll", kScrollPage);
    std::filesystem::create_directories(root / "res");
    outro.WriteTo(root / "res" / "outro.res");

    std::filesystem::create_directories(root / "Movies");
    WriteMovieFile((root / "Movies" / "Titles.bik").string(), 320, 240, 50, 10, TitlesColour);
    WriteMovieFile((root / "Movies" / "TitlesIn.bik").string(), 64, 48, 8, 15, OpeningColour);
}
