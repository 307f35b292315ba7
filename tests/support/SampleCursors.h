#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CResWriter;

// The sample cursor pictures: drawn shapes, light with a dark outline on black (the
// transparent colour). Each is one square frame of the cursor size (32, or 16 for the
// small set), but the wait cursor, a strip of three hourglass frames.
struct SSampleCursor {
    std::string name; // "cursor_default", "sm_cursor_default", ...
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb; // rows top to bottom, 0 where transparent
};

// Cursor index (0..24) of the set, normal or small.
SSampleCursor MakeSampleCursor(int index, bool small);
// Adds the 25 pictures of both sets, "<name>.mmp" in the 0x8888 format.
void AddSampleCursors(CResWriter& textures);
