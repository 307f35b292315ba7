/*
 * Ties a panel to its owner and screen, then places it at the given rectangle.
 */
#include "ui/BattlePanels.h"

CBattlePanel::CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect)
    : CInterfaceElement(owner), m_screen(screen) {
    SetRect(rect);
}
