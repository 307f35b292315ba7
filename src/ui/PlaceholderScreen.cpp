#include "ui/PlaceholderScreen.h"

#include "game/GameFlow.h"
#include "ui/Interface3D.h"

bool CPlaceholderScreen::Draw(CVisualizator* renderer) {
    if (ShowsWorld(m_id)) GetGameFlow().DrawWorld();
    return CInterfaceScreen::Draw(renderer);
}

void CPlaceholderMessageBox::Update() {
    CInterfaceScreen::Update();
    if (m_answered || !m_owner) return;
    m_answered = true;
    m_owner->CloseTopScreen(m_resultId | 1);
}
