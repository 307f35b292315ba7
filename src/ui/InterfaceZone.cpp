/*
 * Keeps a hit area together with an optional tooltip. A rectangle or a list of points defines the
 * area, HitTest decides whether a position falls in it, and UpdateTooltip turns that answer into a
 * label state before the label takes its own step. Setting a tooltip replaces the label; hiding,
 * querying and drawing do nothing while there is none.
 */
#include "ui/InterfaceZone.h"

#include <algorithm>
#include <string>

#include "game/GameFlow.h"
#include "ui/TextLabel.h"
#include "ui/TextManager.h"

CInterfaceZone::CInterfaceZone(CInterface3D* owner) : m_owner(owner) {}

// Defined here because the header only forward-declares CTextLabel, and unique_ptr needs the
// complete type to delete it.
CInterfaceZone::~CInterfaceZone() = default;

bool CInterfaceZone::SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    m_points.clear();
    m_rect = {left, top, right, bottom};
    m_isRect = true;
    m_enabled = true;
    return true;
}

// Turning a rectangle into a polygon takes a Reset first: m_isRect is left alone here, and HitTest
// skips the edges while it is set.
void CInterfaceZone::AddPolygonPoint(int32_t x, int32_t y) {
    if (m_points.empty()) {
        m_rect = {x, y, x, y};
    } else {
        m_rect.left = std::min(m_rect.left, x);
        m_rect.top = std::min(m_rect.top, y);
        m_rect.right = std::max(m_rect.right, x);
        m_rect.bottom = std::max(m_rect.bottom, y);
    }
    m_points.push_back({x, y});
    if (m_points.size() >= 3) m_enabled = true;
}

void CInterfaceZone::Reset() {
    m_points.clear();
    m_isRect = false;
    m_enabled = false;
}

bool CInterfaceZone::HitTest(int32_t x, int32_t y) const {
    if (!m_enabled) return false;
    // Differences in 64 bits and products in 128: no coordinates overflow into a wrong answer.
    const int64_t px = int64_t{x} - m_offsetX;
    const int64_t py = int64_t{y} - m_offsetY;
    if (px < m_rect.left || px >= m_rect.right || py < m_rect.top || py >= m_rect.bottom) return false;
    if (m_isRect || m_points.empty()) return true;
    __extension__ using Wide = __int128;
    const size_t count = m_points.size();
    for (size_t i = 0; i < count; ++i) {
        const SPoint& a = m_points[i];
        const SPoint& b = m_points[(i + 1) % count];
        // With y growing downwards, the inner side of a clockwise edge gives a cross product of
        // zero or more: for the edge (0,0) to (10,0), the point (5,5) gives 10 * 5 - 0 * 5 = 50.
        // Differences can reach about 2^32, so a product may not fit in 64 bits.
        const Wide cross = Wide{int64_t{b.x} - a.x} * (py - a.y) - Wide{int64_t{b.y} - a.y} * (px - a.x);
        if (cross < 0) return false;
    }
    return true;
}

void CInterfaceZone::SetTooltip(int32_t tipId, int32_t titleLines, int32_t keyAction, CTextManager* texts) {
    if (tipId == 0) {
        m_tooltip = std::make_unique<CTextLabel>(m_owner, this, "", 1, 0);
        return;
    }
    const std::string entry = "tip " + std::to_string(tipId);
    if (!texts) texts = GetGameFlow().GetTextManager();
    // Stays as the text when there is no store or the entry cannot be opened, so such a tip reads
    // "tip 12" for id 12.
    std::string text = entry;
    // The tip is the entry's body: a '#' ends it.
    if (texts && texts->OpenEntry(entry)) {
        texts->ReadText(text, false);
        texts->CloseEntry();
    }
    m_tooltip = std::make_unique<CTextLabel>(m_owner, this, text, titleLines, keyAction);
}

void CInterfaceZone::SetTooltipText(std::string_view text, int32_t titleLines, int32_t keyAction) {
    m_tooltip = std::make_unique<CTextLabel>(m_owner, this, text, titleLines, keyAction);
}

void CInterfaceZone::SetTooltipLines(std::string_view text) {
    if (m_tooltip) m_tooltip->SetText(text);
}

void CInterfaceZone::UpdateTooltip(int32_t x, int32_t y) {
    if (!m_tooltip) return;
    const int32_t state = m_tooltip->GetState();
    if (HitTest(x, y)) {
        if (state == CTextLabel::kIdle || state == CTextLabel::kWaiting)
            m_tooltip->SetState(CTextLabel::kWaiting);
    } else if (state == CTextLabel::kJustShown || state == CTextLabel::kLeaving ||
               state == CTextLabel::kShown) {
        m_tooltip->SetState(CTextLabel::kLeaving);
    }
    m_tooltip->UpdateHover(x, y);
}

void CInterfaceZone::HideTooltip() {
    if (m_tooltip) m_tooltip->Hide();
}

// A leaving tooltip still counts as shown.
bool CInterfaceZone::IsTooltipShown() const {
    return m_tooltip && m_tooltip->GetState() != CTextLabel::kIdle &&
           m_tooltip->GetState() != CTextLabel::kWaiting;
}

void CInterfaceZone::DrawTooltip(CVisualizator* renderer) {
    if (m_tooltip) m_tooltip->Draw(renderer);
}

void CInterfaceZone::DrawTooltipSurfaces() {
    if (m_tooltip) m_tooltip->DrawSurfaces();
}
