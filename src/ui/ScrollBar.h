#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceElement.h"

class CI3DFigure;

// A vertical scroll bar along the right edge of its rectangle: two arrow buttons, a
// track and a draggable thumb over an integer position 0..range. The wheel scrolls it
// over the rest of the rectangle. Screens poll the position with GetPositionChanged.
class CScrollBar : public CInterfaceElement {
public:
    enum EPress : int32_t { kPressNone = 0, kPressThumb = 1, kPressUp = 2, kPressDown = 3 };
    static constexpr int32_t kArrowWidth = 10;
    static constexpr int32_t kArrowHeight = 12;
    static constexpr int32_t kThumbLength = 28;
    static constexpr int32_t kTrackMargin = 26;

    // Range and position start at range (clamped) and 0; the changed flag is left set.
    CScrollBar(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom, float depth,
               int32_t range, float speed);
    ~CScrollBar() override;

    void Update() override;
    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    // Clamped to 0..range; always sets the changed flag, moves the thumb only when the
    // position really changes.
    virtual void SetPosition(int32_t position);
    // Places the figures and zones for the rectangle and re-applies the position.
    virtual void SetRect(const platform::SRect& rect);

    // A negative range counts as 0, which hides the arrows and the thumb.
    void SetRange(int32_t range);
    int32_t GetRange() const { return m_range; }
    int32_t GetPosition() const { return m_position; }
    // Re-applies the current position (thumb placement, changed flag).
    void Refresh();
    // Writes the position; answers the changed flag and clears it.
    bool GetPositionChanged(int32_t& position);

    int32_t GetPressState() const { return m_press; }
    float GetPendingSteps() const { return m_pending; }
    float GetSpeed() const { return m_speed; }
    // The thumb's hit rectangle in interface units.
    const platform::SRect& GetThumbRect() const { return m_thumbRect; }
    int32_t GetTrackStart() const { return m_trackStart; }
    int32_t GetTrackEnd() const { return m_trackEnd; }

protected:
    // Horizontal bars lie along the bottom edge and move along x.
    bool m_horizontal = false;

private:
    // Puts the four figures and three zones at the rectangle and sets the track.
    void Place();
    // The thumb's figure and hit rectangle for the current position.
    void PlaceThumb();
    // Clamps the position to the range, sets the changed flag and places the thumb.
    void Reapply();
    // The figure's quad centred at (x, y), w × h before turning, turned a quarter when
    // the bar is horizontal.
    void SetFigureQuad(size_t index, float depth, float x, float y, float w, float h, int tx0, int ty0,
                       int tx1, int ty1);
    void ShowFigures(bool shown);

    float m_depth = 0;
    int32_t m_range = 0;
    int32_t m_position = 0;
    float m_speed = 1;
    bool m_changed = true;
    int32_t m_press = kPressNone;
    int32_t m_dragX = 0;
    int32_t m_dragY = 0;
    float m_pending = 0;
    int32_t m_trackStart = 0;
    int32_t m_trackEnd = 0;
    platform::SRect m_thumbRect;
    std::array<CI3DFigure*, 4> m_parts{}; // held by the element; null without a figure manager
};

// The same bar lying along the bottom edge; the left arrow lowers the position.
class CHorizontalScrollBar : public CScrollBar {
public:
    CHorizontalScrollBar(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         float depth, int32_t range, float speed);
};

// Shows one text of a list and steps to the next on every click, wrapping around.
class COptionSelector : public CInterfaceElement {
public:
    // The interface's standard text colour (GDI colour value).
    static constexpr uint32_t kTextColour = 0xA7D7E4;

    COptionSelector(CInterface3D* owner, int32_t left, int32_t top, int32_t right, int32_t bottom,
                    std::string_view firstItem = {});

    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    // The second press of a double click does not step again.
    void OnLButtonDblClk(int32_t /*keyFlags*/, int32_t /*x*/, int32_t /*y*/) override {}

    void AddItem(std::string_view text);
    // An index past the list selects the first item; redraws and sets the changed flag.
    void SetSelection(int32_t index);
    int32_t GetSelection() const { return m_selection; }
    // Writes the selection; answers the changed flag and clears it.
    bool GetSelectionChanged(int32_t& index);
    size_t GetItemCount() const { return m_items.size(); }
    const std::string& GetItem(size_t index) const { return m_items[index]; }

private:
    std::vector<std::string> m_items;
    int32_t m_selection = 0;
    bool m_changed = false;
};
