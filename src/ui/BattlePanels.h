#pragma once

#include "ui/InterfaceElement.h"

class CBattleScreen;

// The base of the battle screen's side panels: an element in its place on the screen
// that knows the screen it serves (for the selection, the orders and the shared
// action mode).
class CBattlePanel : public CInterfaceElement {
public:
    CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect);

    CBattleScreen* GetScreen() const { return m_screen; }

protected:
    CBattleScreen* m_screen;
};
