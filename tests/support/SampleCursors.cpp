/*
 * Draws a set of mouse cursors in code and packs them into a texture archive. For each cursor a
 * frame is painted as flat shapes on a square canvas, given a dark outline, and copied into a
 * strip that becomes one picture. Shapes are given in 32-unit coordinates, so the same drawing
 * code serves both the normal and the small size. A pixel value of 0 means nothing was drawn
 * there, so every drawing colour needs a non-zero value; the ones here have full alpha.
 */
#include "support/SampleCursors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "render/MmpPicture.h"
#include "support/ResWriter.h"

namespace {

struct SPoint {
    float x;
    float y;
};

constexpr uint32_t kOutline = 0xFF202020u;
constexpr uint32_t kWhite = 0xFFF4F4F4u;

// The cursors in set order, with the hot spot (32-pixel units) their shape points at.
struct SCursorLook {
    const char* name;
    int hotX;
    int hotY;
};
// The position in this table is the cursor index that DrawFrame switches on, so rows can't be
// reordered or inserted without changing its cases. The hot spots are read only for the scroll
// arrows, rows 5 to 12.
constexpr std::array<SCursorLook, 25> kLooks{{
    {"cursor_default", 0, 0},    {"cursor_attack", 0, 0},     {"cursor_spell", 0, 0},
    {"cursor_wait", 0, 0},       {"cursor_use", 0, 0},        {"cursor_scroll_u", 16, 0},
    {"cursor_scroll_ur", 32, 0}, {"cursor_scroll_r", 32, 16}, {"cursor_scroll_dr", 32, 32},
    {"cursor_scroll_d", 16, 32}, {"cursor_scroll_dl", 0, 32}, {"cursor_scroll_l", 0, 16},
    {"cursor_scroll_ul", 0, 0},  {"cursor_cancel", 0, 0},     {"cursor_talk", 0, 0},
    {"cursor_move", 0, 0},       {"cursor_attack_hd", 0, 0},  {"cursor_attack_bd", 0, 0},
    {"cursor_attack_lh", 0, 0},  {"cursor_attack_rh", 0, 0},  {"cursor_attack_ll", 0, 0},
    {"cursor_attack_rl", 0, 0},  {"cursor_camera", 0, 0},     {"cursor_spellcancel", 0, 0},
    {"cursor_steal", 0, 0},
}};

// A square canvas drawn in 32-unit coordinates, whatever its pixel size.
class CCanvas {
public:
    explicit CCanvas(uint32_t side) : m_side(side), m_fill(static_cast<size_t>(side) * side, 0) {}

    float Scale() const { return static_cast<float>(m_side) / 32.0f; }

    // Fills the pixels whose centres lie inside the polygon (even-odd rule).
    void Polygon(const std::vector<SPoint>& points, uint32_t colour) {
        ForEachPixel(
            [&](float x, float y) {
                bool inside = false;
                // j trails i by one and starts at the last point, so the closing edge is tested
                // too and callers need not repeat the first point.
                for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                    const SPoint& a = points[i];
                    const SPoint& b = points[j];
                    // The first half holds only when the edge crosses the pixel's row, which also
                    // rules out a horizontal edge and so a division by zero. The second half
                    // counts only crossings to the right of the pixel.
                    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                        inside = !inside;
                }
                return inside;
            },
            colour);
    }
    void Disc(SPoint centre, float radius, uint32_t colour) {
        ForEachPixel(
            [&](float x, float y) {
                // Compares squared distances, which saves a square root per pixel.
                return (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y) <= radius * radius;
            },
            colour);
    }
    void Ring(SPoint centre, float outer, float inner, uint32_t colour) {
        ForEachPixel(
            [&](float x, float y) {
                const float d = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
                return d <= outer * outer && d >= inner * inner;
            },
            colour);
    }
    void Box(float left, float top, float right, float bottom, uint32_t colour) {
        Polygon({{left, top}, {right, top}, {right, bottom}, {left, bottom}}, colour);
    }
    // A bar of the given width from a to b.
    void Bar(SPoint a, SPoint b, float width, uint32_t colour) {
        // Builds a rectangle by stepping half the width to each side along the line's normal. From
        // (16, 15.5) to (16, 26.5) with width 1.2 the normal step is 0.6 in x, so the bar covers x
        // from 15.4 to 16.6. The two points must differ, as their distance is a divisor.
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        const float nx = -dy / length * width / 2, ny = dx / length * width / 2;
        Polygon({{a.x + nx, a.y + ny}, {b.x + nx, b.y + ny}, {b.x - nx, b.y - ny}, {a.x - nx, a.y - ny}},
                colour);
    }

    // Every transparent pixel next to a drawn one becomes the outline.
    std::vector<uint32_t> Outlined() const {
        // Outline pixels go into a copy while the neighbours are read from the untouched drawing;
        // written in place, the outline could be taken for part of the shape by later pixels. It
        // is one pixel thick at both sizes.
        std::vector<uint32_t> out = m_fill;
        const auto side = static_cast<int>(m_side);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                if (m_fill[At(x, y)] != 0) continue;
                bool near = false;
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    for (int dx = -1; dx <= 1 && !near; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        // The bounds come first because At() converts to an unsigned index, and a
                        // negative coordinate would turn into a huge one.
                        near = nx >= 0 && ny >= 0 && nx < side && ny < side && m_fill[At(nx, ny)] != 0 &&
                               m_fill[At(nx, ny)] != kOutline;
                    }
                if (near) out[At(x, y)] = kOutline;
            }
        return out;
    }

private:
    size_t At(int x, int y) const { return static_cast<size_t>(y) * m_side + static_cast<size_t>(x); }
    // Tests each pixel's centre in 32-unit coordinates: on a 16-pixel canvas the first centre is
    // at 1.0, on a 32-pixel one at 0.5. Matching pixels are overwritten, so shapes drawn later
    // cover earlier ones.
    template <class Inside> void ForEachPixel(Inside inside, uint32_t colour) {
        const float unit = 32.0f / static_cast<float>(m_side);
        for (uint32_t y = 0; y < m_side; ++y)
            for (uint32_t x = 0; x < m_side; ++x)
                if (inside((static_cast<float>(x) + 0.5f) * unit, (static_cast<float>(y) + 0.5f) * unit))
                    m_fill[static_cast<size_t>(y) * m_side + x] = colour;
    }

    uint32_t m_side;
    std::vector<uint32_t> m_fill;
};

// The pointer arrow, its tip at the top-left corner.
void Arrow(CCanvas& canvas, uint32_t colour) {
    canvas.Polygon({{1, 1}, {1, 23}, {6.5f, 17.5f}, {10.5f, 26}, {14, 24.5f}, {10, 16.5f}, {17.5f, 16.5f}},
                   colour);
}

// A scroll arrow pointing from the centre towards the hot spot, its tip there.
void ScrollArrow(CCanvas& canvas, int hotX, int hotY) {
    // The direction is a unit vector from the centre (16, 16) to the hot spot, so a hot spot at
    // the centre itself would divide by zero.
    const float dx = static_cast<float>(hotX) - 16.0f, dy = static_cast<float>(hotY) - 16.0f;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float ux = dx / length, uy = dy / length;
    // The tip sits a pixel and a half inside the picture so that its outline fits.
    const float inset = hotX == 16 || hotY == 16 ? 1.5f : 2.2f;
    // For the right arrow, hot spot (32, 16), the tip is at (30.5, 16). Diagonals use 2.2 because
    // each axis gets only about 0.71 of it, which leaves nearly the same margin of 1.5.
    const SPoint tip{static_cast<float>(hotX) - ux * inset, static_cast<float>(hotY) - uy * inset};
    const SPoint base{tip.x - ux * 13, tip.y - uy * 13};
    // The head's back corners lie 9 units to each side of the base, along the normal (-uy, ux):
    // for the right arrow the base is (17.5, 16) and the corners are (17.5, 25) and (17.5, 7).
    canvas.Polygon({tip, {base.x - uy * 9, base.y + ux * 9}, {base.x + uy * 9, base.y - ux * 9}},
                   0xFFF0D040u);
    canvas.Bar(base, {base.x - ux * 8, base.y - uy * 8}, 5, 0xFFF0D040u);
}

// One hourglass frame: sand runs from the top bulb (full at frame 0) to the bottom.
void Hourglass(CCanvas& canvas, int frame) {
    canvas.Box(6, 2, 26, 5, 0xFFB07840u);
    canvas.Box(6, 27, 26, 30, 0xFFB07840u);
    canvas.Polygon({{8, 5}, {24, 5}, {17.5f, 16}, {24, 27}, {8, 27}, {14.5f, 16}}, 0xFFA0C8E0u);
    // The sand's surface sinks 3.5 units a frame: 7, 10.5 and 14 for frames 0 to 2. Its half width
    // shrinks in proportion to the height left above the neck at 15.5, about 6.5, 3.8 and 1.1. A
    // fourth frame would put the surface below the neck.
    const float top = 7.0f + 3.5f * static_cast<float>(frame);
    const float halfTop = 8.0f * (15.5f - top) / 10.5f;
    canvas.Polygon({{16 - halfTop, top}, {16 + halfTop, top}, {16, 15.5f}}, 0xFFF0C850u);
    // The heap grows upwards by the same step, its surface at 23 for frame 0 and 19.5 for frame 1,
    // and narrows towards the neck.
    const float level = 26.5f - 3.5f * static_cast<float>(frame + 1);
    const float halfLevel = 8.0f * (level - 16.5f) / 10.5f;
    canvas.Polygon({{16 - halfLevel, level}, {16 + halfLevel, level}, {24, 26.5f}, {8, 26.5f}}, 0xFFF0C850u);
    canvas.Bar({16, 15.5f}, {16, 26.5f}, 1.2f, 0xFFF0C850u);
}

// A circle struck through.
void NoSign(CCanvas& canvas, uint32_t colour) {
    canvas.Ring({16, 16}, 12, 8.5f, colour);
    // The bar's ends are about 11.3 units from the centre, within the ring's band of 8.5 to 12, so
    // the two join without a gap or an overhang.
    canvas.Bar({8, 8}, {24, 24}, 3.5f, colour);
}

// Paints one frame of the cursor at the given side length. The index must already be within 0 to
// 24, which MakeSampleCursor ensures; the frame number changes only the hourglass.
std::vector<uint32_t> DrawFrame(int index, uint32_t side, int frame) {
    CCanvas canvas(side);
    const SCursorLook& look = kLooks[static_cast<size_t>(index)];
    switch (index) {
    case 0:
        Arrow(canvas, kWhite);
        break;
    case 1:
        Arrow(canvas, 0xFFE04030u);
        break;
    case 2:
        Arrow(canvas, 0xFFB070F0u);
        canvas.Disc({23, 23}, 4.5f, 0xFFE0D0FFu);
        break;
    case 3:
        Hourglass(canvas, frame);
        break;
    case 4:
        Arrow(canvas, 0xFF60D060u);
        canvas.Box(19, 19, 29, 29, 0xFF60D060u);
        break;
    case 13:
        NoSign(canvas, 0xFFE04030u);
        break;
    case 14:
        Arrow(canvas, 0xFFF0E070u);
        canvas.Polygon({{18, 16}, {30, 16}, {30, 25}, {24, 25}, {20, 29}, {21, 25}, {18, 25}}, kWhite);
        break;
    case 15:
        Arrow(canvas, 0xFF60D0E0u);
        break;
    case 22:
        Arrow(canvas, kWhite);
        canvas.Box(18, 20, 30, 28, 0xFF9090A0u);
        canvas.Disc({24, 24}, 2.5f, 0xFF303048u);
        break;
    case 23:
        NoSign(canvas, 0xFFB070F0u);
        break;
    case 24:
        Arrow(canvas, 0xFFE0B030u);
        break;
    // Takes the indices without a case of their own: 5 to 12 are scroll arrows, 16 to 21 aimed
    // attacks.
    default:
        if (index >= 5 && index <= 12) {
            ScrollArrow(canvas, look.hotX, look.hotY);
        } else {
            // The aimed attacks: the red arrow and a mark where the blow lands.
            static constexpr std::array<SPoint, 6> kMarks{
                {{24, 18}, {24, 24}, {20, 24}, {28, 24}, {22, 29}, {26, 29}}};
            Arrow(canvas, 0xFFE04030u);
            // Index 16 takes the first mark and 21 the last, so another index reaching this branch
            // would read outside the array.
            canvas.Disc(kMarks[static_cast<size_t>(index - 16)], 2.6f, kWhite);
        }
        break;
    }
    return canvas.Outlined();
}

} // namespace

SSampleCursor MakeSampleCursor(int index, bool small) {
    SSampleCursor cursor;
    // An index out of range gives the nearest cursor instead of failing: -1 draws the first, 25
    // the last.
    const auto clamped = static_cast<size_t>(std::clamp(index, 0, 24));
    cursor.name = (small ? std::string("sm_") : std::string()) + kLooks[clamped].name;
    const uint32_t side = small ? 16 : 32;
    // Only the wait cursor has several frames; its strip is 96 x 32 pixels, or 48 x 16 in the
    // small set.
    const uint32_t frames = clamped == 3 ? 3 : 1;
    cursor.width = side * frames;
    cursor.height = side;
    cursor.argb.assign(static_cast<size_t>(cursor.width) * side, 0);
    for (uint32_t frame = 0; frame < frames; ++frame) {
        const std::vector<uint32_t> pixels =
            DrawFrame(static_cast<int>(clamped), side, static_cast<int>(frame));
        // Frames lie side by side, so each of their rows is copied to its own place in the wider
        // strip: row 2 of frame 1 at side 32 starts at 2 * 96 + 32 = 224.
        for (uint32_t y = 0; y < side; ++y)
            std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y * side), side,
                        cursor.argb.begin() + static_cast<ptrdiff_t>(y * cursor.width + frame * side));
    }
    return cursor;
}

void AddSampleCursors(CResWriter& textures) {
    for (bool small : {false, true})
        for (int index = 0; index < 25; ++index) {
            const SSampleCursor cursor = MakeSampleCursor(index, small);
            const std::vector<uint8_t> picture =
                BuildMmpPictureFromArgb(kMmpFormat8888, cursor.width, cursor.height, 1, cursor.argb);
            // The "sm_" prefix keeps the small pictures from clashing with the normal ones in the
            // same archive.
            textures.Add(cursor.name + ".mmp", std::string(picture.begin(), picture.end()));
        }
}
