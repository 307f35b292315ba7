#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/InterfaceElement.h"

class CItem;
class CParty;

// The base of every screen: an element that owns child elements (panels, controls)
// and extra input listeners, passes drawing, updating and input on to them, and answers
// the game events the manager delivers to the top screen. Screens live only on the
// manager's stack; the manager builds them up (CreateScreen), covers, uncovers and
// tears them down (DestroyScreen) and deletes them.
class CInterfaceScreen : public CInterfaceElement {
public:
    explicit CInterfaceScreen(CInterface3D* owner);
    // Listeners first, then the children, each in the order added.
    ~CInterfaceScreen() override;

    // Its own surfaces, then every visible child.
    void ApplyVisibility(bool shown) override;
    // The default state block, its own figures and models, then every visible child. True.
    bool Draw(CVisualizator* renderer) override;
    // Between flushes of the device's batches and with alpha reference 1: its own
    // tooltips, then those of every visible child.
    void DrawTooltips(CVisualizator* renderer) override;
    void DrawSurfaces() override;
    void UpdateHover() override;
    // Every child, visible or not, so that hidden panels can animate back in.
    void Update() override;

    // Input fan-out: listeners in order, then (mouse) the visible children under the
    // pointer or (keys) every visible child, until one sets its handled flag; the
    // screen's handled flag then tells that somebody took the event.
    void ResetInput() override;
    void OnLButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnMouseMove(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonDown(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonUp(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnLButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnRButtonDblClk(int32_t keyFlags, int32_t x, int32_t y) override;
    void OnKeyDown(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    void OnChar(int32_t character, int32_t repeat, int32_t keyFlags) override;
    void OnKeyUp(int32_t virtualKey, int32_t repeat, int32_t keyFlags) override;
    // Always 1.
    int32_t OnMouseWheel(int32_t keyFlags, int32_t delta, int32_t x, int32_t y) override;

    // Built when put on the stack, torn down before it is deleted.
    virtual void CreateScreen() = 0;
    virtual void DestroyScreen() = 0;
    // The result of the screen that was pushed over this one and closed.
    virtual void OnChildClosed(int32_t /*result*/) {}
    // Game events; a screen that does not show one ignores it.
    virtual void OnItemsPickedUp(const std::vector<CItem*>& /*items*/, int32_t /*money*/, int32_t /*flag*/) {}
    // A unit came under or left the local player's control, by key: a unit that left
    // may already be gone from the client world.
    virtual void OnUnitSelected(int32_t /*key*/) {}
    virtual void OnUnitDeselected(int32_t /*key*/) {}
    virtual void OnEndOfGame(int32_t /*kind*/) {}
    virtual void OnSay(int32_t /*unitId*/, int32_t /*kind*/, const char* /*text*/) {}
    virtual void OnQuestChanged(std::string_view /*key*/, float /*state*/) {}
    virtual void OnBriefing(std::string_view /*name*/) {}
    // Performs a requested autosave; true when done.
    virtual bool DoAutosave() { return false; }
    virtual void OnPlayerListChanged(int32_t /*flag*/) {}
    virtual void OnExchangeResult(const CParty& /*partnerSide*/, const CParty& /*ownSide*/,
                                  const CParty& /*callerParty*/) {}
    virtual void OpenPlayerList(int32_t /*mode*/) {}
    virtual void OnAssortmentChanged() {}
    // The bottom screen writes its part of a saved game into the manager's state stream.
    virtual void SaveScreenState() {}
    // The tutorial entry of this screen, or null for none.
    virtual const char* GetTutorialName() const { return nullptr; }

    // The screen takes the element (null is refused) and the listener (null ignored).
    CInterfaceElement* AddElement(std::unique_ptr<CInterfaceElement> element);
    void AddListener(std::unique_ptr<CInputListener> listener);

    size_t GetChildCount() const { return m_children.Size(); }
    CInterfaceElement* GetChild(size_t index) const { return m_children[index].get(); }
    size_t GetListenerCount() const { return m_listeners.size(); }

private:
    // Offers an event to the listeners, then to the children that pass the filter.
    template <class Offer, class Accepts> void FanOut(Offer offer, Accepts accepts);
    template <class Offer> void FanOutMouse(int32_t x, int32_t y, Offer offer);
    template <class Offer> void FanOutKey(Offer offer);

    CGrowArray<std::unique_ptr<CInterfaceElement>> m_children;
    std::vector<std::unique_ptr<CInputListener>> m_listeners;
};
