#include "ui/ViewScreen.h"

#include <memory>

#include "core/Math.h"
#include "game/GameFlow.h"
#include "render/Camera.h"
#include "ui/CameraListeners.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"

void CViewScreen::CreateScreen() {
    // Game keys first: they never mark an event handled, while the camera takes the
    // right button for its drag.
    AddListener(std::make_unique<CGameKeyListener>(m_owner));
    AddListener(std::make_unique<CCameraMouseListener>(m_owner));
    CCamera* camera = GetWorldClient().GetCamera();
    if (!camera) return;
    camera->SetFreeView(false);
    camera->SetTarget({kTargetX, kTargetY, 0.0f});
    camera->m_localOrientation.MultiplyBy(CQuaternion::AxisAngle({1, 0, 0}, kTwoPi * kTurnDegrees / 360.0f));
}

void CViewScreen::DestroyScreen() {
    if (CCamera* camera = GetWorldClient().GetCamera()) camera->SetFreeView(true);
}

bool CViewScreen::Draw(CVisualizator* /*renderer*/) {
    GetGameFlow().DrawWorld();
    return true;
}
