#include <cmath>

#include "effects/Effect.h"
#include "objects/MapObject.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

void CEffectArrowFigure::Reset() {
    m_targetKey = m_shooterKey = -1;
    m_hit = CHitInfo{};
    CEffect::Reset();
}

void CEffectArrowFigure::Launch(int32_t targetKey, int32_t shooterKey, const CHitInfo& hit) {
    m_targetKey = targetKey;
    m_shooterKey = shooterKey;
    m_hit = hit;
}

int CEffectArrowFigure::Segment() {
    // An arrow never launched is a plain placed effect.
    if (m_targetKey == -1) return 1;
    CWorldServer& world = GetWorldServer();
    auto* target = dynamic_cast<CMapObject*>(world.FindObject(m_targetKey));
    if (!target) return 0;
    const CVector aim = target->GetAnimationPoint();
    const CVector to = aim - m_worldPosition;
    const float distance = to.Length();
    if (distance > kSpeed) {
        SetPosition(m_worldPosition + to * (kSpeed / distance));
        MarkChanged();
        return 1;
    }
    SetPosition(aim);
    auto* shooter = dynamic_cast<CMapObject*>(world.FindObject(m_shooterKey));
    // The blow was resolved when the shot began: the target takes it as it is.
    target->OnHit(&m_hit, shooter, shooter);
    return 0;
}
