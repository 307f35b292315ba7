#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "render/StatisticsRows.h"

class CInterface3D;
class CInterfaceSurface;

// The debug statistics panel: named rows of text in ascending byte order of the
// names. It always collects its rows; shown, it draws them with a 9-point "Courier New"
// into its own interface surface at most twice a second and blits that every frame.
class CStatisticsPanel {
public:
    using Rows = CStatisticsRows::Rows;

    // A panel with rows of its own.
    CStatisticsPanel();
    // A panel showing rows kept elsewhere.
    explicit CStatisticsPanel(CStatisticsRows& rows);
    ~CStatisticsPanel();
    CStatisticsPanel(const CStatisticsPanel&) = delete;
    CStatisticsPanel& operator=(const CStatisticsPanel&) = delete;

    void SetValue(std::string_view name, std::string_view text) { m_rows->SetValue(name, text); }
    bool Remove(std::string_view name) { return m_rows->Remove(name); }
    const std::string* GetValue(std::string_view name) const { return m_rows->GetValue(name); }
    const Rows& GetRows() const { return m_rows->GetRows(); }
    void Clear() { m_rows->Clear(); }

    // Owner set, hidden, the font made (none when that fails, which is told), and the
    // rectangle (10, 10)-(290, 290).
    void Attach(CInterface3D* owner);
    // The rectangle in interface space, kept at least 100 x 15 and at most the screen's
    // size in pixels; a shown panel is shown again at the new size.
    void SetRect(const platform::SRect& rect);
    void Show(bool shown);
    // Every frame: redraws when more than 500 ms passed since the last redraw, then
    // blits the surface to the screen.
    void Refresh();
    // The surface and the font go.
    void Release();

    bool IsShown() const { return m_shown; }
    // The panel's rectangle in interface space, and in screen pixels.
    const platform::SRect& GetSurfaceRect() const { return m_surfaceRect; }
    const platform::SRect& GetRect() const { return m_rect; }
    CInterfaceSurface* GetSurface() const { return m_surface.get(); }
    const platform::CFont* GetFont() const { return m_font.get(); }
    // Rows drawn by the latest redraw, and redraws so far.
    size_t DrawnRows() const { return m_drawnRows; }
    uint32_t RedrawCount() const { return m_redraws; }

private:
    void Redraw();

    CStatisticsRows m_ownRows;
    CStatisticsRows* m_rows = &m_ownRows;
    CInterface3D* m_owner = nullptr;
    std::unique_ptr<CInterfaceSurface> m_surface;
    std::unique_ptr<platform::CFont> m_font;
    platform::SRect m_surfaceRect;
    platform::SRect m_rect;
    bool m_shown = false;
    uint32_t m_lastRefresh = 0;
    size_t m_drawnRows = 0;
    uint32_t m_redraws = 0;
};

// The panel of the process's rows (GetStatisticsRows).
CStatisticsPanel& GetStatisticsPanel();
