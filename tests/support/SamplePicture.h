#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CResWriter;

// A picture of the sample data drawn plainly: flat fills, framed buttons and words in
// the project's own fonts. It is drawn in figure texture pixels (rows counted up from
// the picture's last row, as the figures and interface quads read them; the quads show
// the lower row number at their top) and stored the right way for them.
class CSamplePicture {
public:
    CSamplePicture(uint32_t width, uint32_t height, uint32_t background);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    // Fills x0 <= x < x1, y0 <= y < y1 (clipped to the picture) with the ARGB colour.
    void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour);
    // A framed button: a dark rim of three pixels around the face.
    void Button(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t face);
    void Set(uint32_t x, uint32_t y, uint32_t colour);
    uint32_t At(uint32_t x, uint32_t y) const;
    // Words in a bold sans face of the pixel height, centred in the box line by line
    // ('\n' breaks), the first line nearest row y0. Throws when no font is installed:
    // a sample with blank labels would look broken.
    void Text(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, std::string_view text, uint32_t colour,
              int pixelHeight);

    // The pixels in stored order (the last figure row first).
    std::vector<uint32_t> Stored() const;
    // Adds "<name>.mmp" of the MMP format to the archive.
    void AddTo(CResWriter& textures, const std::string& name, uint32_t format) const;

private:
    uint32_t m_width, m_height;
    std::vector<uint32_t> m_pixels; // row y is figure row y
};
