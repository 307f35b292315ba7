/*
 * Turns a text into a timed tooltip box. The constructor splits and measures the lines;
 * UpdateHover then steps the state once per call, and Show places the box and makes its surface
 * when the wait is over. Painting follows in the next step through Redraw, and Hide removes the
 * surface and returns to idle. m_timer counts the wait, and both drawing overrides pass over the
 * idle and waiting states.
 */
#include "ui/TextLabel.h"

#include <algorithm>

#include "app/Settings.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/KeyBindings.h"

namespace {

constexpr int32_t kPointerOffset = 24; // screen pixels right of and below the pointer
// The margins are twice kTextLeft and kTextTop, so the text has the same border on both sides;
// change them together.
constexpr int32_t kMarginWidth = 12;
constexpr int32_t kMarginHeight = 8;
constexpr int32_t kTextLeft = 6;
constexpr int32_t kTextTop = 4;

// The result is a view into the caller's text, so it must be copied to be kept, as SplitLines
// does. Carriage returns count as blanks, so "\r\n" line ends leave nothing behind.
std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Shared by Show and Redraw, so the width measured is that of the text drawn.
std::string KeyText(std::string_view keyName) {
    return "  ( " + std::string(keyName) + " )";
}

} // namespace

CTextLabel::CTextLabel(CInterface3D* owner, CInterfaceZone* zone, std::string_view text, int32_t titleLines,
                       int32_t keyAction)
    : CInterfaceElement(owner), m_titleLines(titleLines), m_keyAction(keyAction), m_zone(zone) {
    // With no lines, UpdateHover sends a waiting label back to idle, so it never shows.
    if (text.empty()) return;
    SplitLines(text);
    Measure();
}

CTextLabel::~CTextLabel() = default;

void CTextLabel::SplitLines(std::string_view text) {
    m_lines.clear();
    size_t start = 0;
    while (true) {
        const size_t feed = text.find('\n', start);
        // Empty lines are kept: "A\n\nB" gives "A", "" and "B", and a text ending in a line feed
        // gets an empty last line.
        m_lines.emplace_back(
            Trimmed(text.substr(start, feed == std::string_view::npos ? text.npos : feed - start)));
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
}

void CTextLabel::Measure() {
    m_width = m_height = m_lineHeight = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const bool last = i + 1 == m_lines.size();
        // An empty line in the middle still takes a line's height.
        const bool measured = !m_lines[i].empty() || last;
        const platform::SSize size =
            m_owner ? m_owner->GetTextExtent(measured ? std::string_view(m_lines[i]) : "w", 0)
                    : platform::SSize{};
        m_width = std::max(m_width, measured ? size.cx : 0);
        if (size.cy > 0) {
            m_lineHeight = size.cy;
            m_height += size.cy;
        }
    }
    m_width += kMarginWidth;
    m_height += kMarginHeight;
}

void CTextLabel::SetText(std::string_view text) {
    if (text.empty()) return;
    SplitLines(text);
    Redraw();
}

void CTextLabel::UpdateHover(int32_t x, int32_t y) {
    // The wait runs by drawn frames: time a screen spent covered or a panel hidden,
    // when no step ran, does not count.
    const float dt = GetFrameSeconds();
    switch (m_state) {
    case kWaiting: {
        const float wait = GetSettings().toolTipTime;
        // A setting of 0 turns tooltips off.
        if (m_lines.empty() || wait == 0) {
            m_state = kIdle;
        } else if (m_timer < wait) {
            // The box comes up in the step after the wait is reached: with a wait of 0.5 and
            // frames of 0.2 the timer goes 0.2, 0.4, 0.6, and the fourth step calls Show.
            m_timer += dt;
        } else {
            Show(x, y);
        }
        break;
    }
    case kJustShown:
        m_state = kShown;
        m_timer = 0;
        Redraw();
        break;
    case kLeaving:
        // Show and the kJustShown step leave the timer at 0, so a box on screen comes down in its
        // first leaving step.
        if (m_timer <= 0) {
            Hide();
        } else {
            Redraw();
            m_timer -= dt;
        }
        break;
    default:
        break;
    }
}

void CTextLabel::Show(int32_t x, int32_t y) {
    m_keyName.reset();
    m_keyWidth = 0;
    if (m_keyAction != 0) {
        // Looked up at each showing, so a changed key binding appears the next time. An action
        // without a key leaves the name unset.
        if (const char* name = FindKeyForAction(m_keyAction)) m_keyName = name;
        if (m_keyName && m_owner && !m_lines.empty())
            m_keyWidth = m_owner->GetTextExtent(m_lines[0] + KeyText(*m_keyName), 0).cx + kMarginWidth;
    }
    m_state = kJustShown;
    m_timer = 0;
    if (!m_owner) return;
    // The offset is in screen pixels while the box is in interface units, hence the conversion.
    const platform::SRect offset =
        m_owner->ScaleRectToInterface({kPointerOffset, kPointerOffset, kPointerOffset, kPointerOffset});
    const int32_t width = std::max(m_width, m_keyWidth);
    platform::SRect box{x + offset.left, y + offset.top, x + offset.left + width, y + offset.top + m_height};
    auto shift = [&box](int32_t dx, int32_t dy) {
        box = {box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
    };
    // Inside the interface space: left of the pointer when it would leave on the right,
    // above it when it would leave at the bottom.
    if (box.right > 800) {
        // With an offset of 24 units, a box 132 wide at x 750 spans 774 to 906 and moves left by
        // 106, to end at 800.
        shift(800 - box.right, 0);
        if (box.left < 0) shift(-box.left, 0);
    }
    if (box.bottom > 600) {
        // Puts the bottom edge at the pointer's y; a box too tall for the room above is then
        // pushed down to start at 0.
        shift(0, y - box.bottom);
        if (box.top < 0) shift(0, -box.top);
    }
    m_rect = box;
    // GetSurface answers surface 0, so an earlier box's surface must be gone before this one is
    // added.
    RemoveAllSurfaces();
    AddSurface(CInterfaceSurface::ConstructFromRect(*m_owner, box, CInterfaceSurface::kOverlay));
}

void CTextLabel::Hide() {
    m_state = kIdle;
    // The next wait must start from zero.
    m_timer = 0;
    RemoveAllFigures();
    RemoveAllSurfaces();
}

void CTextLabel::Redraw() {
    CInterfaceSurface* surface = GetSurface();
    if (!surface || !surface->GetDC()) return;
    surface->Fill(kBackgroundColour);
    surface->DrawFrame({}, kTitleColour);
    // The same width Show gave the box, so the text area ends kTextLeft short of its right edge.
    const int32_t width = std::max(m_width, m_keyWidth);
    platform::SRect rect{kTextLeft, kTextTop, width - kTextLeft, kTextTop + m_lineHeight};
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const uint32_t colour = static_cast<int64_t>(i) < m_titleLines ? kTitleColour : kTextColour;
        const std::string line = i == 0 && m_keyName ? m_lines[0] + KeyText(*m_keyName) : m_lines[i];
        surface->DrawText(line, rect, 0, colour, 0, false);
        // Each row moves down by the one common line height, empty lines included.
        rect = {rect.left, rect.top + m_lineHeight, rect.right, rect.bottom + m_lineHeight};
    }
    surface->ReleaseDC();
}

bool CTextLabel::Draw(CVisualizator* renderer) {
    // Reports true without drawing while there is no box.
    return m_state == kIdle || m_state == kWaiting || CInterfaceElement::Draw(renderer);
}

void CTextLabel::DrawSurfaces() {
    if (m_state != kIdle && m_state != kWaiting) CInterfaceElement::DrawSurfaces();
}
