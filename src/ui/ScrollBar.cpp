/*
 * Turns mouse input into a clamped integer position and shows it with figures. Dragging the thumb
 * sets the position at once, while held arrows and wheel turns gather fractional steps in
 * m_pending, which Update applies in whole units, so nothing but dragging scrolls unless Update
 * runs. A press on the thumb or an arrow captures the mouse until ResetInput lets it go. Owners
 * poll a changed flag that reading clears, and the click-through option list at the end is polled
 * the same way.
 */
#include "ui/ScrollBar.h"

#include <cmath>
#include <numbers>

#include "figures/I3DFigure.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"
#include "ui/InterfaceZone.h"

namespace {

constexpr float kScrollPixelsPerUnit = 100.0f;
constexpr int32_t kScrollTextureKind = 3;
constexpr size_t kTrack = 0, kThumb = 1, kUpArrow = 2, kDownArrow = 3;
constexpr size_t kZoneUp = 0, kZoneDown = 1, kZoneContent = 2;

bool Inside(const platform::SRect& rect, int32_t x, int32_t y) {
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

} // namespace

CScrollBar::CScrollBar(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       float depth, int32_t range, float speed)
    : CInterfaceElement(owner), m_depth(depth), m_range(std::max(range, 0)), m_speed(speed) {
    m_rect = {left, top, right, bottom};
    AddTexture("Scrollbar", kScrollTextureKind);
    for (CI3DFigure*& part : m_parts) part = AddShapeFigure();
    // The zones have to exist before SetRect, because Place fetches them by index and uses them
    // without a null check.
    for (size_t i = 0; i < 3; ++i) AddZone();
    CScrollBar::SetRect(m_rect);
    ShowFigures(m_range != 0);
    m_position = 0;
    m_pending = 0;
    m_changed = true;
}

CScrollBar::~CScrollBar() {
    // The owner would otherwise keep a pointer to a destroyed listener.
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

void CScrollBar::SetFigureQuad(size_t index, float depth, float x, float y, float w, float h, int tx0,
                               int ty0, int tx1, int ty1) {
    CI3DFigure* figure = m_parts[index];
    if (!figure) return;
    figure->SetQuad(depth, kScrollPixelsPerUnit, x - w / 2, y - h / 2, x + w / 2, y + h / 2, tx0, ty0, tx1, ty1);
    if (m_horizontal)
        figure->m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, std::numbers::pi_v<float> / 2);
}

void CScrollBar::ShowFigures(bool shown) {
    for (CI3DFigure* part : m_parts)
        if (part) part->m_visible = shown ? 1 : 0;
}

void CScrollBar::Place() {
    const platform::SRect& r = m_rect;
    if (!m_horizontal) {
        // The margin of 26 is the arrow's 12 plus half the thumb's 28, so at either end the thumb
        // just touches the arrow.
        m_trackStart = r.top + kTrackMargin;
        m_trackEnd = r.bottom - kTrackMargin;
        SetFigureQuad(kTrack, m_depth, static_cast<float>(r.right - 5), (r.top + r.bottom) / 2.0f, 6,
                      static_cast<float>(r.bottom - r.top - 8), 8, 4, 32, 252);
        SetFigureQuad(kUpArrow, m_depth, static_cast<float>(r.right - 5), static_cast<float>(r.top + 6), 10,
                      12, 40, 176, 80, 128);
        SetFigureQuad(kDownArrow, m_depth, static_cast<float>(r.right - 5), static_cast<float>(r.bottom - 6),
                      10, 12, 40, 128, 80, 176);
        GetZone(kZoneUp)->SetRect(r.right - kArrowWidth, r.top, r.right, r.top + kArrowHeight);
        GetZone(kZoneDown)->SetRect(r.right - kArrowWidth, r.bottom - kArrowHeight, r.right, r.bottom);
        GetZone(kZoneContent)->SetRect(r.left, r.top, r.right - kArrowWidth, r.bottom);
    } else {
        m_trackStart = r.left + kTrackMargin;
        m_trackEnd = r.right - kTrackMargin;
        SetFigureQuad(kTrack, m_depth, (r.left + r.right) / 2.0f, static_cast<float>(r.bottom - 5), 6,
                      static_cast<float>(r.right - r.left - 8), 8, 4, 32, 252);
        // Here the up-arrow figure sits at the right end while kZoneUp below is the left one, so
        // figure and zone names do not pair up as they do in the vertical bar.
        SetFigureQuad(kUpArrow, m_depth, static_cast<float>(r.right - 6), static_cast<float>(r.bottom - 5),
                      10, 12, 40, 176, 80, 128);
        SetFigureQuad(kDownArrow, m_depth, static_cast<float>(r.left + 6), static_cast<float>(r.bottom - 5),
                      10, 12, 40, 128, 80, 176);
        GetZone(kZoneUp)->SetRect(r.left, r.bottom - kArrowWidth, r.left + kArrowHeight, r.bottom);
        GetZone(kZoneDown)->SetRect(r.right - kArrowHeight, r.bottom - kArrowWidth, r.right, r.bottom);
        GetZone(kZoneContent)->SetRect(r.left, r.top, r.right, r.bottom - kArrowWidth);
    }
}

void CScrollBar::PlaceThumb() {
    const int32_t length = m_trackEnd - m_trackStart;
    // The product is taken in double so that a large position cannot overflow. With a track from
    // 26 to 174 and a range of 50, position 25 gives 26 + 25 * 148 / 50 = 100, and the thumb spans
    // 86 to 114.
    const int32_t centre =
        m_range > 0 ? static_cast<int32_t>(m_trackStart + static_cast<double>(m_position) * length / m_range)
                    : m_trackStart;
    const float c = static_cast<float>(centre);
    if (!m_horizontal) {
        m_thumbRect = {m_rect.right - kArrowWidth, centre - kThumbLength / 2, m_rect.right,
                       centre + kThumbLength / 2};
        SetFigureQuad(kThumb, m_depth - 0.1f, static_cast<float>(m_rect.right - 5), c, 10, kThumbLength, 40,
                      8, 80, 120);
    } else {
        m_thumbRect = {centre - kThumbLength / 2, m_rect.bottom - kArrowWidth, centre + kThumbLength / 2,
                       m_rect.bottom};
        SetFigureQuad(kThumb, m_depth - 0.1f, c, static_cast<float>(m_rect.bottom - 5), 10, kThumbLength, 40,
                      8, 80, 120);
    }
}

// Goes round SetPosition, whose early return on an equal position would leave the thumb where the
// old rectangle or range had put it.
void CScrollBar::Reapply() {
    m_position = std::clamp(m_position, 0, m_range);
    m_changed = true;
    PlaceThumb();
}

void CScrollBar::SetRect(const platform::SRect& rect) {
    m_rect = rect;
    Place();
    Reapply();
}

void CScrollBar::SetRange(int32_t range) {
    m_range = std::max(range, 0);
    m_changed = true;
    // Range 0 hides the track as well as the arrows and the thumb.
    ShowFigures(m_range != 0);
    Reapply();
}

void CScrollBar::SetPosition(int32_t position) {
    position = std::clamp(position, 0, m_range);
    m_changed = true;
    if (position == m_position) return;
    m_position = position;
    PlaceThumb();
}

void CScrollBar::Refresh() {
    Reapply();
}

bool CScrollBar::GetPositionChanged(int32_t& position) {
    position = m_position;
    // Reading clears the flag, so only one poller per bar sees a given change.
    return std::exchange(m_changed, false);
}

void CScrollBar::ResetInput() {
    m_press = kPressNone;
    m_pending = 0;
    // Capture is given up only when this bar holds it, so another element's capture survives the
    // reset.
    if (m_owner && m_owner->GetCaptureListener() == this) m_owner->SetCaptureListener(nullptr);
}

void CScrollBar::OnLButtonDown(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    // ZoneAt takes the point as it arrived, so it is asked before ScalePointToInterface changes x
    // and y to interface units for the thumb test.
    const int32_t zone = ZoneAt(x, y);
    if (m_owner) m_owner->ScalePointToInterface(x, y);
    if (Inside(m_thumbRect, x, y)) {
        m_press = kPressThumb;
        // Keeps the offset of the grab point from the thumb's centre, so the thumb does not jump
        // to the pointer on the first move.
        m_dragX = x - (m_thumbRect.left + m_thumbRect.right) / 2;
        m_dragY = y - (m_thumbRect.top + m_thumbRect.bottom) / 2;
    } else if (zone == static_cast<int32_t>(kZoneUp) || zone == static_cast<int32_t>(kZoneDown)) {
        m_press = zone == static_cast<int32_t>(kZoneUp) ? kPressUp : kPressDown;
        m_pending = 0;
    } else {
        return;
    }
    if (m_owner) m_owner->SetCaptureListener(this);
    m_handled = true;
}

void CScrollBar::OnMouseMove(int32_t /*keyFlags*/, int32_t x, int32_t y) {
    m_handled = true;
    const int32_t length = m_trackEnd - m_trackStart;
    // A rectangle 52 units long or shorter leaves no track to divide by.
    if (m_press != kPressThumb || length <= 0) return;
    if (m_owner) m_owner->ScalePointToInterface(x, y);
    // The inverse of PlaceThumb, in 64 bits against overflow. On a track from 26 to 174 with range
    // 50, a thumb grabbed 4 below its centre and pulled to 104 has its centre at 100, so the
    // position is (100 - 26) * 50 / 148 = 25.
    const int64_t along = m_horizontal ? int64_t{x} - m_dragX : int64_t{y} - m_dragY;
    SetPosition(static_cast<int32_t>((along - m_trackStart) * m_range / length));
}

void CScrollBar::OnLButtonUp(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    ResetInput();
    m_handled = true;
}

int32_t CScrollBar::OnMouseWheel(int32_t /*keyFlags*/, int32_t delta, int32_t x, int32_t y) {
    if (ZoneAt(x, y) == static_cast<int32_t>(kZoneContent)) {
        // One notch of 120 moves speed positions; turning the wheel up scrolls back.
        m_pending -= static_cast<float>(static_cast<int16_t>(delta)) * m_speed / 120;
        m_handled = true;
    }
    return 1;
}

void CScrollBar::Update() {
    const float held = GetFrameSeconds() * m_speed * 16;
    if (m_press == kPressUp) m_pending -= held;
    if (m_press == kPressDown) m_pending += held;
    // Truncation goes toward zero in both directions and the fraction is kept, so slow scrolling
    // is not lost: an arrow held at speed 20 with 0.01 seconds a frame gathers 3.2, moves 3 and
    // carries 0.2 into the next frame.
    const float whole = std::trunc(m_pending);
    m_pending -= whole;
    if (whole != 0) SetPosition(m_position + static_cast<int32_t>(whole));
}

CHorizontalScrollBar::CHorizontalScrollBar(CInterface3D* owner, int32_t left, int32_t top, int32_t right,
                                           int32_t bottom, float depth, int32_t range, float speed)
    : CScrollBar(owner, left, top, right, bottom, depth, range, speed) {
    // The base constructor has already placed everything as a vertical bar, since m_horizontal was
    // still false, so the placement is done again.
    m_horizontal = true;
    CScrollBar::SetRect(m_rect);
}

COptionSelector::COptionSelector(CInterface3D* owner, int32_t left, int32_t top, int32_t right,
                                 int32_t bottom, std::string_view firstItem)
    : CInterfaceElement(owner) {
    m_rect = {left, top, right, bottom};
    if (owner) AddSurface(CInterfaceSurface::ConstructFromRect(*owner, m_rect, CInterfaceSurface::kOverlay));
    AddItem(firstItem);
    SetSelection(0);
}

void COptionSelector::AddItem(std::string_view text) {
    m_items.emplace_back(text);
}

void COptionSelector::SetSelection(int32_t index) {
    // This is what makes a click wrap: with three items, 2 + 1 is past the list and becomes 0. A
    // negative index becomes 0 too.
    m_selection = index >= 0 && static_cast<size_t>(index) < m_items.size() ? index : 0;
    if (GetSurfaceCount() > 0) {
        CInterfaceSurface* surface = GetSurface(0);
        surface->Clear();
        if (!m_items.empty())
            surface->DrawText(m_items[static_cast<size_t>(m_selection)], {}, 1, kTextColour, 0, true);
    }
    m_changed = true;
}

bool COptionSelector::GetSelectionChanged(int32_t& index) {
    index = m_selection;
    return std::exchange(m_changed, false);
}

void COptionSelector::OnLButtonDown(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) {
    if (m_owner) m_owner->PlaySound("buttons\\messbox\\ok.wav", false);
    SetSelection(m_selection + 1);
}
