/*
 * Turns queued hits into textured screen quads above their units. Add stamps an entry with the
 * millisecond from which it shows, and Draw, called once a frame, derives position and fade from
 * the entry's age alone, so nothing but the start time is kept between frames. For a live entry
 * Draw looks up the unit by key, takes an anchor point from its figure, fills a CFlyingQuads batch
 * and submits it with the shared digit texture, which has to be set on the renderer first. Entries
 * leave the list by age, or at the end of Draw when their kind is negative.
 */
#include "ui/FlyingHitPoints.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/Clock.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/Surface.h"
#include "render/Visualizator.h"

namespace {

// An entry's quads: at most ten digits and three labels.
constexpr size_t kFlyingMaxQuads = 13;
constexpr int32_t kFlyingDigitWidth = 8;
constexpr int32_t kFlyingDigitHeight = 12;
constexpr int32_t kFlyingLabelWidth = 64;
constexpr int32_t kFlyingLabelHeight = 10;
constexpr uint32_t kFlyingMarkerColour = 0xFFFFFF00u;
constexpr uint32_t kFlyingSpecular = 0xFF000000u;

// A rectangle of the digit texture in its 1/256 units, v counted up from the bottom.
struct SFlyingTexel {
    float u0, u1, vTop, vBottom;
};

// Expects 0 to 9; the digits lie four to a row in cells 32 wide and 40 high. Digit 7 is column 3
// of row 1: u 96 to 128, v 216 down to 176.
SFlyingTexel FlyingDigitTexel(int digit) {
    const float u = 32.0f * static_cast<float>(digit % 4);
    const float v = 256.0f - 40.0f * static_cast<float>(digit / 4);
    return {u, u + 32.0f, v, v - 40.0f};
}

// Labels are full-width strips 38 high below the digits: label 0 spans v 138 to 100, label 2 spans
// 62 to 24.
SFlyingTexel FlyingLabelTexel(int label) {
    const float top = 138.0f - 38.0f * static_cast<float>(label);
    return {0.0f, 256.0f, top, top - 38.0f};
}

// One entry's geometry, built on the stack and drawn in one call. Add does not check for room: the
// arrays suffice because an int32_t that is not negative has at most ten digits and three labels
// can follow.
class CFlyingQuads {
public:
    // Adds a screen quad; the texels move by `shift` to the right and down.
    void Add(int32_t left, int32_t top, int32_t width, int32_t height, const SFlyingTexel& texel, float shift,
             uint32_t colour) {
        const auto f = [](int32_t value) { return static_cast<float>(value); };
        const float u0 = (texel.u0 + shift) / 256.0f, u1 = (texel.u1 + shift) / 256.0f;
        // The device counts v down from the top of the texture.
        const float v0 = (256.0f - (texel.vTop - shift)) / 256.0f;
        const float v1 = (256.0f - (texel.vBottom - shift)) / 256.0f;
        const float x0 = f(left), y0 = f(top), x1 = f(left + width), y1 = f(top + height);
        // Indices count from the start of the batch, so each quad offsets its corners by its first
        // vertex: the second quad has base 4 and indices 4, 6, 5, 5, 6, 7.
        const auto base = static_cast<uint16_t>(m_vertexCount);
        // Top left, top right, bottom left, bottom right: both triangles run
        // counter-clockwise on the screen; the renderer culls clockwise ones.
        m_vertices[m_vertexCount++] = {x0, y0, 1, 1, colour, kFlyingSpecular, u0, v0};
        m_vertices[m_vertexCount++] = {x1, y0, 1, 1, colour, kFlyingSpecular, u1, v0};
        m_vertices[m_vertexCount++] = {x0, y1, 1, 1, colour, kFlyingSpecular, u0, v1};
        m_vertices[m_vertexCount++] = {x1, y1, 1, 1, colour, kFlyingSpecular, u1, v1};
        for (uint16_t corner : {0, 2, 1, 1, 2, 3})
            m_indices[m_indexCount++] = static_cast<uint16_t>(base + corner);
    }
    void Draw(CDXDirect3DDevice& device) const {
        if (m_indexCount == 0) return;
        device.DrawVertices(platform::EPrimitive::TriangleList, platform::kFvfTextured,
                            VertexBytes(std::span<const STLVertex>(m_vertices.data(), m_vertexCount)),
                            static_cast<uint32_t>(m_vertexCount),
                            std::span<const uint16_t>(m_indices.data(), m_indexCount),
                            static_cast<uint32_t>(m_indexCount / 3));
    }

private:
    std::array<STLVertex, 4 * kFlyingMaxQuads> m_vertices{};
    std::array<uint16_t, 6 * kFlyingMaxQuads> m_indices{};
    size_t m_vertexCount = 0;
    size_t m_indexCount = 0;
};

bool FlyingOnScreen(int32_t left, int32_t top, int32_t width, int32_t height, int32_t screenWidth,
                    int32_t screenHeight) {
    // The rectangle has to fit as a whole, since there is no clipping here. The right and bottom
    // edges are exclusive: on a screen 800 wide, a digit 8 wide still fits at left 792.
    return left >= 0 && top >= 0 && left + width <= screenWidth && top + height <= screenHeight;
}

// The middle of the head, else the body, else the pelvis: the part's own rectangle when
// it was drawn, else the unit's. False without such a part.
bool FlyingAnchor(const CUnit& unit, int32_t& x, int32_t& y) {
    CFigure* part = nullptr;
    for (const char* prefix : {"hd", "bd", "hp"})
        if ((part = unit.FindPartByPrefix(prefix))) break;
    if (!part) return false;
    // A drawn part knows its rectangle only when its draw asked for one.
    platform::SRect rect = unit.GetScreenRect();
    // An empty rectangle of the part is passed over, so the anchor falls back to the middle of the
    // whole unit.
    if (part->GetFlags() & CFigure::kFlagDrawn) {
        const platform::SRect own = part->GetScreenRect();
        if (own.right > own.left && own.bottom > own.top) rect = own;
    }
    x = (rect.left + rect.right) / 2;
    y = (rect.top + rect.bottom) / 2;
    return true;
}

} // namespace

void CFlyingHitPoints::Add(int32_t key, int32_t value, int32_t kind) {
    if (key == 0 || value < 0) return;
    uint32_t start = platform::TimeGetTime();
    if (kind & kKindDelayed) start += kDelay;
    m_entries.push_back({key, value, kind, start});
}

bool CFlyingHitPoints::Draw(CVisualizator* renderer, const FUnitLookup& findUnit) {
    if (!m_texture || !renderer) return false;
    if (!renderer->SetTexture(0, m_texture.Get()))
        ReportFatalError("CFlyingHitPoints::Draw.\n SetTexture failed.\n");

    const uint32_t now = platform::TimeGetTime();
    // The unsigned difference read as signed survives the timer's wrap to 0 and gives a negative
    // age to an entry that has not started: a delayed one is at -500 when added.
    const auto ageOf = [now](const CEntry& entry) { return static_cast<int32_t>(now - entry.start); };
    // Expiry comes before the test of the setting, so the list does not pile up while drawing is
    // switched off.
    std::erase_if(m_entries,
                  [&](const CEntry& entry) { return ageOf(entry) > static_cast<int32_t>(kLifetime); });

    CDXDirect3DDevice* device = renderer->GetDevice();
    CDXDirectDrawSurface* screen = device ? device->GetRenderSurface() : nullptr;
    if (GetSettings().drawFlyingHitPoints != 0 && screen && findUnit) {
        const int32_t screenWidth = static_cast<int32_t>(screen->GetWidth());
        const int32_t screenHeight = static_cast<int32_t>(screen->GetHeight());
        for (const CEntry& entry : m_entries) {
            const float t = static_cast<float>(ageOf(entry)) / static_cast<float>(kLifetime);
            // Entries still waiting for their start have a negative t; they are skipped but stay
            // in the list.
            if (t < 0.0f || t > 1.0f) continue;
            // The unit is looked up anew each frame, so the number follows it. Without a unit, or
            // with one out of sight, the entry is only skipped and may show again before it
            // expires.
            const CUnit* unit = findUnit(entry.key);
            if (!unit) continue;
            const uint32_t flags = unit->GetFlags();
            if (!(flags & ObjectFlag::kDrawn) || (flags & ObjectFlag::kHidden) ||
                !(flags & ObjectFlag::kVisibleToPlayer))
                continue;
            int32_t x = 0, y = 0;
            if (!FlyingAnchor(*unit, x, y)) continue;

            CFlyingQuads quads;
            if (entry.kind < 0) {
                if (!FlyingOnScreen(x - 16, y - 25, 32, 10, screenWidth, screenHeight)) continue;
                quads.Add(x - 16, y - 25, 32, 10, {128.0f, 256.0f, 256.0f, 216.0f}, 1.0f,
                          kFlyingMarkerColour);
                quads.Draw(*device);
                continue;
            }

            // The drift is added to the unit's present anchor: halfway through, at t 0.5, the
            // number stands 60 pixels right of it and 50 above.
            x += static_cast<int32_t>(120.0f * t);
            y -= static_cast<int32_t>(100.0f * t);
            char text[16];
            const auto written = std::to_chars(text, text + sizeof text, entry.value);
            const int32_t digits = static_cast<int32_t>(written.ptr - text);
            int32_t width = kFlyingDigitWidth * digits;
            int32_t height = kFlyingDigitHeight;
            std::array<int, 3> labels{};
            size_t labelCount = 0;
            // Number and labels form one block. Value 125 with kind 0x9 has three digits, 24 wide,
            // and labels 0 and 2: the width grows to 64, the height to 12 + 20 = 32.
            for (const auto& [bit, label] :
                 {std::pair{kKindLabelA, 0}, {kKindLabelB, 1}, {kKindDelayed, 2}}) {
                if (!(entry.kind & bit)) continue;
                width = std::max(width, kFlyingLabelWidth);
                height += kFlyingLabelHeight;
                labels[labelCount++] = label;
            }
            const int32_t left = x - width / 2, top = y - height / 2;
            if (!FlyingOnScreen(left, top, width, height, screenWidth, screenHeight)) continue;

            // Fades evenly: 255 at the start, 127 halfway, 0 at the end.
            const auto alpha = static_cast<uint32_t>((1.0f - t) * 255.0f);
            uint32_t rgb = 0x40FF40u;
            // The delayed bit outranks the party colour.
            if (entry.kind & kKindDelayed)
                rgb = 0x40FFFFu;
            else if (unit->HasParty())
                rgb = 0xFF4040u;
            const uint32_t colour = alpha << 24 | rgb;

            // Centres the digits over a wider label: 24 pixels of digits in a block of 64 start 20
            // from its left edge.
            int32_t at = left + (width - kFlyingDigitWidth * digits) / 2;
            for (int32_t k = 0; k < digits; ++k, at += kFlyingDigitWidth)
                quads.Add(at, top, kFlyingDigitWidth, kFlyingDigitHeight, FlyingDigitTexel(text[k] - '0'),
                          0.5f, colour);
            // Rows go by k and not by label number, so labels 0 and 2 stand directly under each
            // other without a gap.
            for (size_t k = 0; k < labelCount; ++k)
                quads.Add(left + (width - kFlyingLabelWidth) / 2,
                          top + kFlyingDigitHeight + kFlyingLabelHeight * static_cast<int32_t>(k),
                          kFlyingLabelWidth, kFlyingLabelHeight, FlyingLabelTexel(labels[k]), 0.5f, colour);
            quads.Draw(*device);
        }
    }
    std::erase_if(m_entries, [](const CEntry& entry) { return entry.kind < 0; });
    return true;
}
