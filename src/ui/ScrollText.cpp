/*
 * Scrolls formatted text by using the bar's position as a vertical offset into the laid-out lines.
 * A new text or rectangle runs LayOut, which sets the range and with it the changed flag; the next
 * Draw finds the flag and redraws the words into the overlay surface. Frames without a change
 * reuse that surface.
 */
#include "ui/ScrollText.h"

#include "ui/Interface3D.h"
#include "ui/InterfaceSurface.h"

ScrollText::ScrollText(CInterface3D* owner, std::string_view text, int32_t left, int32_t top, int32_t right,
                       int32_t bottom, float depth)
    : CScrollBar(owner, left, top, right, bottom, depth, 0, kScrollSpeed),
      m_layout([owner](std::string_view word, int32_t font) {
          return owner ? owner->GetTextExtent(word, font) : platform::SSize{};
      }) {
    const platform::SRect rect{left, top, right, bottom};
    if (owner) AddSurface(CInterfaceSurface::ConstructFromRect(*owner, rect, CInterfaceSurface::kOverlay));
    CScrollBar::SetRect(rect);
    if (GetSurfaceCount() > 0) GetSurface(0)->MoveTo(left, top);
    // LayOut reads m_area, so the text area has to be set first.
    SetTextArea(rect);
    LayOut();
    m_layout.ParseText(text);
    LayOut();
    SetPosition(0);
    m_alignment = CScrollTextLayout::kJustified;
}

ScrollText::~ScrollText() = default;

void ScrollText::SetTextArea(const platform::SRect& rect) {
    m_area = {0, 0, rect.Width() - kBarRoom, rect.Height()};
}

void ScrollText::LayOut() {
    // Text 300 high in an area of 200 gives a range of 100; text that fits gives 0 or less, which
    // SetRange turns into 0 and a hidden bar.
    SetRange(m_layout.Layout(m_area.Width()) - m_area.Height());
}

void ScrollText::SetRect(const platform::SRect& rect) {
    CScrollBar::SetRect(rect);
    if (GetSurfaceCount() > 0) GetSurface(0)->MoveTo(rect.left, rect.top);
    SetTextArea(rect);
    LayOut();
}

void ScrollText::SetText(std::string_view text) {
    m_layout.Clear();
    m_layout.ParseText(text);
    LayOut();
    SetPosition(0);
}

void ScrollText::AddText(std::string_view text) {
    SetPosition(GetRange());
    int32_t position = 0;
    GetPositionChanged(position);
    const int32_t oldRange = GetRange();
    m_layout.ParseText(text);
    LayOut();
    // Here position equals the old range, so the sum is the new range: growing from 100 to 160
    // gives 160 + 100 - 100 = 160.
    SetPosition(GetRange() + position - oldRange);
}

void ScrollText::Clear() {
    m_layout.Clear();
}

bool ScrollText::Draw(CVisualizator* renderer) {
    int32_t position = 0;
    // This consumes the changed flag, so another caller polling GetPositionChanged would cost the
    // text a redraw.
    if (GetPositionChanged(position)) Redraw(position);
    return CInterfaceElement::Draw(renderer);
}

void ScrollText::Redraw(int32_t position) {
    m_drawn.clear();
    if (GetSurfaceCount() == 0) return;
    CInterfaceSurface* surface = GetSurface(0);
    if (!surface->GetDC()) return;
    surface->Clear();
    m_layout.Place(position, m_area.Width(), m_area.Height(), m_alignment, m_drawn);
    for (const SScrollTextWord& word : m_drawn)
        // An empty rectangle would mean the whole surface to DrawText; such a word has no room.
        if (!word.rect.IsEmpty()) surface->DrawText(word.text, word.rect, word.font, word.colour, 0, true);
    surface->ReleaseDC();
}
