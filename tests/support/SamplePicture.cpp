/*
 * Keeps a picture as one row-major array of ARGB values and draws into it with clipped fills,
 * single pixels and masked words. Drawing works in figure rows throughout; the rows are turned
 * over once, in Stored, on the way to the archive through AddTo. Text borrows a device context to
 * rasterise the words, then copies them in through Set, so clipping holds there too.
 */
#include "support/SamplePicture.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "platform/Fonts.h"
#include "render/MmpPicture.h"
#include "support/ResWriter.h"

CSamplePicture::CSamplePicture(uint32_t width, uint32_t height, uint32_t background)
    : m_width(width), m_height(height), m_pixels(size_t{width} * height, background) {}

void CSamplePicture::Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour) {
    for (uint32_t y = y0; y < y1 && y < m_height; ++y)
        for (uint32_t x = x0; x < x1 && x < m_width; ++x) m_pixels[size_t{y} * m_width + x] = colour;
}

void CSamplePicture::Button(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t face) {
    Fill(x0, y0, x1, y1, 0xFF2A2218u);
    // The corners are unsigned, so x1 and y1 must be at least 3. Button(2, 2, 76, 50) leaves a
    // face over columns 5 to 72 and rows 5 to 46.
    Fill(x0 + 3, y0 + 3, x1 - 3, y1 - 3, face);
}

void CSamplePicture::Set(uint32_t x, uint32_t y, uint32_t colour) {
    // A coordinate that wrapped below zero is huge as unsigned, so this test drops it too.
    if (x < m_width && y < m_height) m_pixels[size_t{y} * m_width + x] = colour;
}

uint32_t CSamplePicture::At(uint32_t x, uint32_t y) const {
    // Outside the picture the result is 0, the same as a stored pixel of value 0.
    return x < m_width && y < m_height ? m_pixels[size_t{y} * m_width + x] : 0;
}

void CSamplePicture::Text(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, std::string_view text,
                          uint32_t colour, int pixelHeight) {
    // GDI's point fonts are 96 dots per inch: a height of h pixels is h * 7.5 tenths.
    std::string error;
    // Multiplying before halving keeps the precision: 14 pixels give 105 tenths, 11 give 82.
    const std::unique_ptr<platform::CFont> font =
        platform::CFont::CreateStyledPointFont("Arial", pixelHeight * 15 / 2, true, false, &error);
    if (!font) throw std::runtime_error("no font for the sample pictures' words: " + error);
    // Keeps the unsigned sizes below from wrapping. The font check comes first, so a missing font
    // throws even for an empty box.
    if (x1 <= x0 || y1 <= y0) return;
    const uint32_t width = x1 - x0, height = y1 - y0;
    // The words are drawn white on black into a box of their own, then laid on as a mask.
    std::vector<uint8_t> box(size_t{width} * height * 4, 0);
    platform::SLockedRect target{box, static_cast<int32_t>(width * 4), width, height,
                                 platform::EPixelFormat::X8R8G8B8};
    // The font and box are declared earlier and so outlive the context that uses them.
    platform::CDeviceContext dc(target);
    dc.SelectFont(font.get());
    dc.SetBkMode(platform::kBkTransparent);
    dc.SetTextColor(0xFFFFFF);
    const int32_t used = dc.DrawText(text, {0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)},
                                     platform::kDtCenter | platform::kDtNoPrefix | platform::kDtWordBreak);
    // Centred down the box too: the text's rows start half the spare height in.
    const auto spare = static_cast<uint32_t>(std::max<int32_t>(0, static_cast<int32_t>(height) - used));
    // With 40 rows and 16 used, the words move down 12; text taller than the box starts at y0. Any
    // nonzero green byte counts as ink, so soft edges take the full colour.
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t column = 0; column < width; ++column)
            if (box[(size_t{row} * width + column) * 4 + 1] != 0)
                Set(x0 + column, y0 + row + spare / 2, colour);
}

std::vector<uint32_t> CSamplePicture::Stored() const {
    std::vector<uint32_t> argb(m_pixels.size());
    // In a picture 4 rows high, stored row 0 is figure row 3.
    for (uint32_t y = 0; y < m_height; ++y)
        std::copy_n(m_pixels.begin() + static_cast<ptrdiff_t>(size_t{m_height - 1 - y} * m_width), m_width,
                    argb.begin() + static_cast<ptrdiff_t>(size_t{y} * m_width));
    return argb;
}

void CSamplePicture::AddTo(CResWriter& textures, const std::string& name, uint32_t format) const {
    const std::vector<uint8_t> picture = BuildMmpPictureFromArgb(format, m_width, m_height, 1, Stored());
    // Building the string from a range keeps the zero bytes of the binary data.
    textures.Add(name + ".mmp", std::string(picture.begin(), picture.end()));
}
