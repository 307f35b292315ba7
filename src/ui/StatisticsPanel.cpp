/*
 * Draws the name and value rows as two columns of shadowed text on a surface of its own. Attach
 * comes first, as it sets the owner that Show needs to make the surface. Refresh then runs each
 * frame and separates the costly text drawing from the cheap blit. The surface exists only while
 * the panel is shown, and Redraw does nothing without it.
 */
#include "ui/StatisticsPanel.h"

#include <algorithm>

#include "core/RefCounting.h"
#include "platform/Clock.h"
#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

namespace {

constexpr uint32_t kPanelRefreshMilliseconds = 500;
constexpr int32_t kPanelMinWidth = 100;
constexpr int32_t kPanelMinHeight = 15;
constexpr int32_t kPanelCellHeight = 20;
constexpr int32_t kPanelRowStep = 15;
constexpr uint32_t kPanelShadowColour = 0x080808;
constexpr uint32_t kPanelTextColour = 0xFFFFFF;
constexpr uint32_t kPanelSurfaceFlags = 5;

platform::SRect MovedRect(platform::SRect rect, int32_t dx, int32_t dy) {
    return {rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy};
}

} // namespace

CStatisticsPanel::CStatisticsPanel() = default;
CStatisticsPanel::CStatisticsPanel(CStatisticsRows& rows) : m_rows(&rows) {}
CStatisticsPanel::~CStatisticsPanel() = default;

void CStatisticsPanel::Attach(CInterface3D* owner) {
    m_owner = owner;
    m_surface.reset();
    m_shown = false;
    std::string error;
    m_font = platform::CFont::Create("Courier New", 9, &error);
    if (!m_font) WarningPrint("The statistics panel has no font: %s.\n", error.c_str());
    SetRect({10, 10, 290, 290});
}

void CStatisticsPanel::SetRect(const platform::SRect& rect) {
    platform::SRect screen = m_owner ? m_owner->ScaleRectToScreen(rect) : rect;
    const int32_t screenWidth = m_owner ? m_owner->GetScreenWidth() : 800;
    const int32_t screenHeight = m_owner ? m_owner->GetScreenHeight() : 600;
    // The screen limit is applied last, so it wins over the minimum on a very small screen.
    const int32_t width = std::min(std::max(screen.Width(), kPanelMinWidth), screenWidth);
    const int32_t height = std::min(std::max(screen.Height(), kPanelMinHeight), screenHeight);
    screen.right = screen.left + width;
    screen.bottom = screen.top + height;
    m_rect = screen;
    // Converted back from the clamped pixels, so the surface gets the size that was really
    // allowed.
    m_surfaceRect = m_owner ? m_owner->ScaleRectToInterface(screen) : screen;
    // Show keeps an existing surface, so the panel is hidden first to drop the one of the old
    // size.
    if (m_shown) {
        Show(false);
        Show(true);
    }
}

void CStatisticsPanel::Show(bool shown) {
    m_shown = shown;
    if (!shown) {
        m_surface.reset();
        return;
    }
    if (!m_surface && m_owner)
        m_surface = CInterfaceSurface::ConstructFromRect(*m_owner, m_surfaceRect, kPanelSurfaceFlags);
    m_lastRefresh = platform::TimeGetTime();
    Redraw();
}

void CStatisticsPanel::Refresh() {
    const uint32_t now = platform::TimeGetTime();
    // The unsigned difference survives the clock's wrap: from 0xFFFFFF00 to 0x100 it is 512, which
    // still triggers a redraw.
    if (now - m_lastRefresh > kPanelRefreshMilliseconds) {
        m_lastRefresh = now;
        Redraw();
    }
    if (m_surface) m_surface->BlitToScreen();
}

void CStatisticsPanel::Release() {
    m_surface.reset();
    m_font.reset();
    m_shown = false;
    m_owner = nullptr;
}

void CStatisticsPanel::Redraw() {
    if (!m_surface) return;
    platform::CDeviceContext* dc = m_surface->GetDC();
    if (!dc) return;
    ++m_redraws;
    m_drawnRows = 0;
    const int32_t width = static_cast<int32_t>(dc->Target().width);
    const int32_t height = static_cast<int32_t>(dc->Target().height);
    dc->FillRect({0, 0, width, height}, 0x000000);
    dc->SetBkMode(platform::kBkTransparent);
    // The old font is selected again before the DC is released, so the DC is not left holding this
    // panel's font.
    const platform::CFont* previous = dc->SelectFont(m_font.get());
    platform::SRect nameCell{0, 0, width / 2, kPanelCellHeight};
    platform::SRect valueCell{width / 2, 0, width, kPanelCellHeight};
    for (const auto& [name, value] : GetRows()) {
        dc->SetTextColor(kPanelShadowColour);
        dc->DrawText(name, MovedRect(nameCell, 1, 1), platform::kDtNoPrefix);
        dc->DrawText(value, MovedRect(valueCell, 1, 1), platform::kDtNoPrefix);
        dc->SetTextColor(kPanelTextColour);
        dc->DrawText(name, nameCell, platform::kDtNoPrefix);
        dc->DrawText(value, valueCell, platform::kDtNoPrefix);
        ++m_drawnRows;
        nameCell = MovedRect(nameCell, 0, kPanelRowStep);
        valueCell = MovedRect(valueCell, 0, kPanelRowStep);
        // Tested after drawing, so even the lowest panel shows one row. A surface 280 high takes
        // 18 rows: the next cell would end at 290.
        if (height < nameCell.bottom) break;
    }
    dc->SelectFont(previous);
    m_surface->ReleaseDC();
}

// Made on the first call, bound to the shared rows, and kept until the process ends.
CStatisticsPanel& GetStatisticsPanel() {
    static CStatisticsPanel panel(GetStatisticsRows());
    return panel;
}
