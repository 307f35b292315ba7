#include "game/GameFlow.h"

#include <utility>

void CGameFlow::RunPendingAction() {
    const int32_t action = std::exchange(m_pendingAction, kActionNone);
    if (action == kActionNone) return;
    m_lastAction = action;
    ++m_actionCount;
}

void CGameFlow::CloseNetworkGame() {
    m_pendingAction = kActionMainMenu;
}

CGameFlow& GetGameFlow() {
    static CGameFlow flow;
    return flow;
}

void CreateLightningStrike(const CVector& /*skyPoint*/, const CVector& /*groundPoint*/) {}
