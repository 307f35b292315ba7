/*
 * Lays a black rectangle over the render surface whose opacity, 0 to 255, moves at a signed rate
 * per millisecond. FadeOut sets the rate and the start value; Draw then advances, clamps and
 * paints. A finished darkening stays active and keeps covering the picture, while a clearing fade
 * that falls below 0 switches itself off.
 */
#include "ui/ScreenFade.h"

#include <cmath>
#include <limits>

#include "platform/Clock.h"
#include "platform/GfxDevice3D.h"
#include "render/Direct3DDevice.h"
#include "render/DirectDraw.h"
#include "render/Visualizator.h"

CScreenFade::CScreenFade() = default;

void CScreenFade::FadeOut(int32_t duration) {
    // A zero duration is an infinite rate: black at once, never advanced.
    m_rate = duration == 0 ? std::numeric_limits<float>::infinity() : 255.0f / static_cast<float>(duration);
    // A duration of 500 gives 0.51 per millisecond from 0, and -500 gives -0.51 from 255.
    m_alpha = duration > 0 ? 0.0f : 255.0f;
    m_lastTime = platform::TimeGetTime();
    m_active = true;
}

bool CScreenFade::Draw(CVisualizator* renderer) {
    if (!m_active) return true;
    if ((m_alpha < 255 && m_rate > 0) || (m_alpha > 0 && m_rate < 0)) {
        const uint32_t elapsed = platform::TimeGetTime() - m_lastTime;
        if (elapsed > 0) m_alpha += static_cast<float>(elapsed) * m_rate;
        m_lastTime = platform::TimeGetTime();
    }
    // Clamped here because the uint8_t cast below cannot hold an overshoot.
    if (m_alpha > 255) {
        m_alpha = 255;
    } else if (m_alpha < 0 || std::isnan(m_alpha)) {
        m_active = false;
        return true;
    }
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    CDXDirectDrawSurface* target = device ? device->GetRenderSurface() : nullptr;
    if (!target) return true;
    device->SetRenderState(platform::kRsZEnable, 0);
    renderer->DrawRect(0, 0, target->GetWidth(), target->GetHeight(), static_cast<uint8_t>(m_alpha), false);
    device->SetRenderState(platform::kRsZEnable, 1);
    return true;
}
