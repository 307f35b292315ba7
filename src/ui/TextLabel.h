#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InterfaceElement.h"

class CInterfaceZone;

// The tooltip of a clickable zone: a small box of text lines shown next to the pointer
// once it has rested on the zone for the "ToolTip Time" setting; its first titleLines
// lines are drawn in the title colour, and the key bound to keyAction can be named
// after the first line. It stays inside the 800 x 600 interface space.
//
// States: 0 idle, 1 pointer resting (waiting), 2 just shown, 4 shown, 3 pointer gone
// (removing). The zone moves 0 to 1 and 2/3/4 to 3; UpdateHover does the rest once a
// frame, its waits measured on the process clock. It is an element of its own, never
// added to a screen: its zone owns it and the zone's element drives it. While shown,
// its rectangle is the box and its one surface the box's picture.
class CTextLabel : public CInterfaceElement {
public:
    enum : int32_t { kIdle = 0, kWaiting = 1, kJustShown = 2, kLeaving = 3, kShown = 4 };
    static constexpr uint32_t kBackgroundColour = 0x001C2B;
    static constexpr uint32_t kTitleColour = 0x31B3FF; // also the frame
    static constexpr uint32_t kTextColour = 0xA7D7E4;

    // Splits the text at line feeds (each line trimmed) and measures the box in font 0.
    CTextLabel(CInterface3D* owner, CInterfaceZone* zone, std::string_view text, int32_t titleLines,
               int32_t keyAction);
    ~CTextLabel() override;

    // A text that is not empty replaces the lines and redraws the box; its size stays.
    void SetText(std::string_view text);
    using CInterfaceElement::UpdateHover;
    // One step of the state machine with the pointer in interface units.
    void UpdateHover(int32_t x, int32_t y);
    // Paints the box into its surface (when shown).
    void Redraw();
    int32_t GetState() const { return m_state; }
    void SetState(int32_t state) { m_state = state; }

    // Takes the box down at once (state 0), as when the pointer has gone.
    void Hide();

    // The element's drawing, only while shown (states other than 0 and 1). True.
    bool Draw(CVisualizator* renderer) override;
    void DrawSurfaces() override;

    const std::vector<std::string>& GetLines() const { return m_lines; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetLineHeight() const { return m_lineHeight; }
    int32_t GetKeyWidth() const { return m_keyWidth; }
    int32_t GetTitleLines() const { return m_titleLines; }
    int32_t GetKeyAction() const { return m_keyAction; }
    const std::optional<std::string>& GetKeyName() const { return m_keyName; }
    float GetTimer() const { return m_timer; }
    // The box in interface units while shown, and its surface (null when not shown).
    const platform::SRect& GetBox() const { return m_rect; }
    using CInterfaceElement::GetSurface;
    CInterfaceSurface* GetSurface() const { return GetSurfaceCount() > 0 ? GetSurface(0) : nullptr; }
    CInterfaceZone* GetOwnerZone() const { return m_zone; }

private:
    void SplitLines(std::string_view text);
    void Measure();
    void Show(int32_t x, int32_t y);

    std::vector<std::string> m_lines;
    int32_t m_lineHeight = 0;
    int32_t m_keyWidth = 0;
    int32_t m_titleLines = 0;
    int32_t m_keyAction = 0;
    std::optional<std::string> m_keyName;
    CInterfaceZone* m_zone = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    float m_timer = 0;
    int32_t m_state = kIdle;
};
