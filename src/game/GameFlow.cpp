#include "game/GameFlow.h"

#include <utility>

#include "net/GameClientLink.h"

void CGameFlow::RunPendingAction() {
    const int32_t action = std::exchange(m_pendingAction, kActionNone);
    if (action == kActionNone) return;
    m_lastAction = action;
    ++m_actionCount;
}

bool CGameFlow::IsNetworkGame() const {
    CGameClientLink* link = GetGameClientLink();
    return link && !link->IsDead() && link->GetState() == CNetClientLink::kActive;
}

void CGameFlow::OnConnectionAccepted() {
    CGameClientLink* link = GetGameClientLink();
    CJoinPacket* join = link ? link->GetJoinPacket() : nullptr;
    if (!join) return;
    join->state = CJoinPacket::kJoinConnected;
    join->RaiseVersion();
}

void CGameFlow::CloseNetworkGame() {
    m_pendingAction = kActionMainMenu;
}

CGameFlow& GetGameFlow() {
    static CGameFlow flow;
    return flow;
}

void CreateLightningStrike(const CVector& /*skyPoint*/, const CVector& /*groundPoint*/) {}
