#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/GfxDevice.h"

class CInterface3D;
class CTextLabel;
class CTextManager;
class CVisualizator;

// A clickable area of an element in 800 x 600 interface units: a rectangle, or a
// convex polygon (points clockwise on the screen) inside its bounding rectangle. It can
// be disabled and shifted by an offset, and may carry a tooltip shown once the pointer
// has rested on it for the "ToolTip Time" setting.
class CInterfaceZone {
public:
    struct SPoint {
        int32_t x = 0;
        int32_t y = 0;
        bool operator==(const SPoint&) const = default;
    };

    // Everything zero: no points, empty rectangle, not a rectangle, disabled.
    explicit CInterfaceZone(CInterface3D* owner = nullptr);
    ~CInterfaceZone();
    CInterfaceZone(const CInterfaceZone&) = delete;
    CInterfaceZone& operator=(const CInterfaceZone&) = delete;

    void SetOwner(CInterface3D* owner) { m_owner = owner; }
    CInterface3D* GetOwner() const { return m_owner; }

    // Drops any polygon; the zone becomes this enabled rectangle. True.
    bool SetRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Appends a point and grows the bounding rectangle to hold it; from the third point
    // on the zone is enabled.
    void AddPolygonPoint(int32_t x, int32_t y);
    // Drops the polygon, disables the zone and clears the rectangle flag (the rectangle stays).
    void Reset();
    // Inside: enabled, within the rectangle (left/top inclusive, right/bottom exclusive)
    // after subtracting the offset, and on the inner side of every polygon edge (edges
    // count as inside).
    bool HitTest(int32_t x, int32_t y) const;

    // The tooltip becomes a label of the text store's entry "tip <id>" (the entry's name
    // when no archive has it; an empty text, one title line and no key action for id 0).
    // Without a store given, the client world's store is used.
    void SetTooltip(int32_t tipId, int32_t titleLines, int32_t keyAction, CTextManager* texts = nullptr);
    void SetTooltipText(std::string_view text, int32_t titleLines, int32_t keyAction);
    // New text for the existing tooltip; nothing without one.
    void SetTooltipLines(std::string_view text);
    // One hover step with the pointer in interface units: inside moves the tooltip from
    // idle to waiting, outside moves a shown one to leaving; then the label's own step.
    void UpdateTooltip(int32_t x, int32_t y);
    // Takes a shown tooltip down at once; a waiting one starts over.
    void HideTooltip();
    // A tooltip exists and is neither idle nor waiting.
    bool IsTooltipShown() const;
    void DrawTooltip(CVisualizator* renderer);
    void DrawTooltipSurfaces();
    CTextLabel* GetTooltip() const { return m_tooltip.get(); }

    const platform::SRect& GetRect() const { return m_rect; }
    bool IsRect() const { return m_isRect; }
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    int32_t GetOffsetX() const { return m_offsetX; }
    int32_t GetOffsetY() const { return m_offsetY; }
    void SetOffset(int32_t x, int32_t y) { m_offsetX = x, m_offsetY = y; }
    const std::vector<SPoint>& GetPoints() const { return m_points; }

private:
    CInterface3D* m_owner = nullptr;
    std::vector<SPoint> m_points;
    platform::SRect m_rect;
    bool m_isRect = false;
    bool m_enabled = false;
    int32_t m_offsetX = 0;
    int32_t m_offsetY = 0;
    std::unique_ptr<CTextLabel> m_tooltip;
};
