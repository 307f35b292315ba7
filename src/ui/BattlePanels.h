#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ui/InterfaceElement.h"

class CBattleScreen;
class CUnit;

// The side panels of the battle screen in their least form: each takes its place
// and keeps what the screen hands it (the unit shown, the buttons' looks), so that
// the screen's selection and orders can be followed; their drawing comes later.
class CBattlePanel : public CInterfaceElement {
public:
    CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect);

    CBattleScreen* GetScreen() const { return m_screen; }

protected:
    CBattleScreen* m_screen;
};
