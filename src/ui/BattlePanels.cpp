#include "ui/BattlePanels.h"

#include <algorithm>

#include "game/GameFlow.h"
#include "items/Item.h"
#include "net/PlayerClient.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "ui/BattleScreen.h"
#include "ui/Interface3D.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

CBattlePanel::CBattlePanel(CInterface3D* owner, CBattleScreen* screen, const platform::SRect& rect)
    : CInterfaceElement(owner), m_screen(screen) {
    SetRect(rect);
}
