#include "effects/Effect.h"

void CEffectLightning::SetEndpoints(const CVector& start, const CVector& end, float thickness, int32_t tick) {
    m_start = start;
    m_end = end;
    m_thickness = thickness;
    SetPosition({(start.x + end.x) * 0.5f, (start.y + end.y) * 0.5f, (start.z + end.z) * 0.5f});
    MarkChanged(tick);
}
