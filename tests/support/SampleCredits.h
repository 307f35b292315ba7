#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The sample's credits: "res\outro.res" with its page list "credits.scr" (a still page
// of 40 ticks, then a page scrolling at 80 twips a tick under the title "Cast", slowly enough
// to read, and for a loaded test machine to see it) and
// the two rich-text pages; the background movie "Movies\Titles.bik" (five seconds of
// 320 x 240 in kSampleCreditsMovieColour, a little lighter frame by frame) and the
// short opening "Movies\TitlesIn.bik" of the "Titlesfin" set.
void WriteSampleCredits(const std::filesystem::path& root);

// The page list of the sample, and the colours its pages are written in (0xRRGGBB).
std::string SampleCreditsScript();
inline constexpr uint32_t kSampleStillPageColour = 0xFFD040;
inline constexpr uint32_t kSampleScrollPageColour = 0x60FF80;
inline constexpr uint32_t kSampleCreditsMovieColour = 0x284070;
