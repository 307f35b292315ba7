#include "ui/PlaceholderScreen.h"

#include <memory>

#include "game/GameFlow.h"
#include "ui/CameraListeners.h"
#include "ui/Interface3D.h"

void CPlaceholderScreen::CreateScreen() {
    // Game keys first: they never mark an event handled, while the camera takes the
    // right button for its drag.
    if (TakesUnitClicks(m_id)) AddListener(std::make_unique<CGameKeyListener>(m_owner));
    if (ShowsWorld(m_id)) AddListener(std::make_unique<CCameraMouseListener>(m_owner));
}

bool CPlaceholderScreen::Draw(CVisualizator* renderer) {
    if (ShowsWorld(m_id)) GetGameFlow().DrawWorld();
    return CInterfaceScreen::Draw(renderer);
}
