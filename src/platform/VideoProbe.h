#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The graphics generation the renderer stands in for: what the start-up check asks
// for and what a working video backend answers.
inline constexpr uint32_t kRequiredGraphicsVersion = 0x700;

struct SVideoProbe {
    uint32_t version = 0; // kRequiredGraphicsVersion when usable, else 0
    std::string failure;  // why not, one line ending in "\r\n"; empty when usable
};

// Checks that the video backend can start: the headless backend always can; SDL2
// must start its video subsystem and find a display. Everything started is shut
// down again; nothing is shown.
SVideoProbe ProbeVideo(bool headless);

// The start-up check: the probe for the backend IsHeadless() selects; a failure
// text goes to the debug output. Answers the version.
uint32_t GetDirectXVersion();

} // namespace platform
