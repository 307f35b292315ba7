/*
 * Runs drawing, visibility and hover calls on the screen's own content first and then on its
 * visible children, while Update and ResetInput reach hidden children too. Mouse and key events
 * all end in FanOut, which offers an event to one receiver at a time and stops at the first that
 * sets its handled flag. The event handlers differ only in the call wrapped in their lambda and in
 * whether the children are filtered by the pointer. Children are visited in the order they were
 * added, so of two overlapping panels the earlier one is drawn first and is also offered a click
 * first.
 */
#include "ui/InterfaceScreen.h"

#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/Visualizator.h"

CInterfaceScreen::CInterfaceScreen(CInterface3D* owner) : CInterfaceElement(owner) {}

CInterfaceScreen::~CInterfaceScreen() {
    m_listeners.clear();
    m_children.Clear();
}

CInterfaceElement* CInterfaceScreen::AddElement(std::unique_ptr<CInterfaceElement> element) {
    if (!element) return nullptr;
    return m_children.Append(std::move(element)).get();
}

void CInterfaceScreen::AddListener(std::unique_ptr<CInputListener> listener) {
    if (listener) m_listeners.push_back(std::move(listener));
}

void CInterfaceScreen::ApplyVisibility(bool shown) {
    CInterfaceElement::ApplyVisibility(shown);
    // A hidden child is skipped in both directions, so uncovering the screen does not bring the
    // surfaces of a hidden panel back into memory.
    for (const auto& child : m_children)
        if (child->IsVisible()) child->ApplyVisibility(shown);
}

bool CInterfaceScreen::Draw(CVisualizator* renderer) {
    // Applied once, ahead of the screen's own figures and those of the children. A handle of 0
    // counts as no block.
    if (CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr)
        if (StateBlockTextureDiffuse != 0) device->ApplyStateBlock(StateBlockTextureDiffuse);
    CInterfaceElement::Draw(renderer);
    for (const auto& child : m_children)
        if (child->IsVisible()) child->Draw(renderer);
    return true;
}

void CInterfaceScreen::DrawTooltips(CVisualizator* renderer) {
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    uint32_t alphaReference = 0;
    if (device) {
        // Batched geometry is drawn with the render states in force when it is flushed, so what
        // was queued earlier has to go out before the alpha reference changes.
        device->FlushBatch();
        device->FlushBatch2();
        device->GetRenderState(platform::kRsAlphaRef, alphaReference);
        device->SetRenderState(platform::kRsAlphaRef, 1);
    }
    CInterfaceElement::DrawTooltips(renderer);
    for (const auto& child : m_children)
        if (child->IsVisible()) child->DrawTooltips(renderer);
    if (device) {
        // The tooltips queued above must be flushed while the reference is still 1; restoring it
        // first would draw them with the old value.
        device->FlushBatch();
        device->FlushBatch2();
        device->SetRenderState(platform::kRsAlphaRef, alphaReference);
    }
}

void CInterfaceScreen::DrawSurfaces() {
    CInterfaceElement::DrawSurfaces();
    for (const auto& child : m_children)
        if (child->IsVisible()) child->DrawSurfaces();
}

void CInterfaceScreen::UpdateHover() {
    CInterfaceElement::UpdateHover();
    for (const auto& child : m_children)
        if (child->IsVisible()) child->UpdateHover();
}

void CInterfaceScreen::Update() {
    for (const auto& child : m_children) child->Update();
}

template <class Offer, class Accepts> void CInterfaceScreen::FanOut(Offer offer, Accepts accepts) {
    m_handled = false;
    for (const auto& listener : m_listeners) {
        // The flag is cleared before each offer, since one left over from an earlier event would
        // end the loop here. A receiver must not add listeners or children to this screen while it
        // handles the event: growth of the arrays invalidates the loop's iterators.
        listener->SetHandled(false);
        offer(*listener);
        if (listener->IsHandled()) {
            m_handled = true;
            return;
        }
    }
    for (const auto& child : m_children) {
        // Only children pass through the filter; listeners have been offered the event wherever
        // the pointer is.
        if (!child->IsVisible() || !accepts(*child)) continue;
        child->SetHandled(false);
        offer(static_cast<CInputListener&>(*child));
        if (child->IsHandled()) {
            m_handled = true;
            return;
        }
    }
}

template <class Offer> void CInterfaceScreen::FanOutMouse(int32_t x, int32_t y, Offer offer) {
    // The test is made afresh for each event and nothing captures the pointer: a child that took a
    // button press is not offered the release once the pointer has left its rectangle.
    FanOut(offer, [x, y](const CInterfaceElement& child) { return child.ContainsPoint(x, y); });
}

template <class Offer> void CInterfaceScreen::FanOutKey(Offer offer) {
    FanOut(offer, [](const CInterfaceElement&) { return true; });
}

void CInterfaceScreen::ResetInput() {
    // No handled flag ends this loop, so each receiver drops its input state, hidden children
    // included.
    for (const auto& listener : m_listeners) listener->ResetInput();
    for (const auto& child : m_children) child->ResetInput();
}

void CInterfaceScreen::OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnLButtonDown(keyFlags, x, y); });
}

void CInterfaceScreen::OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnLButtonUp(keyFlags, x, y); });
}

void CInterfaceScreen::OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnMouseMove(keyFlags, x, y); });
}

void CInterfaceScreen::OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnRButtonDown(keyFlags, x, y); });
}

void CInterfaceScreen::OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnRButtonUp(keyFlags, x, y); });
}

void CInterfaceScreen::OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnLButtonDblClk(keyFlags, x, y); });
}

void CInterfaceScreen::OnRButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) {
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnRButtonDblClk(keyFlags, x, y); });
}

int32_t CInterfaceScreen::OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) {
    // The receivers' return values are dropped; as with the other events, only the handled flag
    // tells whether somebody took the wheel.
    FanOutMouse(x, y, [&](CInputListener& to) { to.OnMouseWheel(keyFlags, delta, x, y); });
    return 1;
}

void CInterfaceScreen::OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    FanOutKey([&](CInputListener& to) { to.OnKeyDown(virtualKey, repeat, keyFlags); });
}

void CInterfaceScreen::OnChar(int32_t character, int32_t repeat, int32_t keyFlags) {
    FanOutKey([&](CInputListener& to) { to.OnChar(character, repeat, keyFlags); });
}

void CInterfaceScreen::OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) {
    FanOutKey([&](CInputListener& to) { to.OnKeyUp(virtualKey, repeat, keyFlags); });
}
