#include "render/Visualizator.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/Fatal.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "render/Direct3DDevice.h"
#include "render/StatisticsPanel.h"
#include "world/Settings.h"

CVisualizator* GetVisualizator() {
    static CD3DVisualizator renderer;
    return &renderer;
}

platform::SGammaRamp ComputeGammaRamp(float brightness, float contrast, float gamma) {
    const double b = std::clamp(brightness, -1.0f, 1.0f) * 0.5;
    const double c = std::clamp(contrast, -1.0f, 1.0f) * 0.5;
    const double g = std::clamp(gamma, -1.0f, 1.0f) * 0.5;
    double k = std::fabs(c) * 4 + 1;
    if (c < 0) k = 1 / k;
    const double offset = (1 - k) * 0.5;
    double exponent = 1;
    if (g > 0)
        exponent = 1 / (5 * g + 1);
    else if (g < 0)
        exponent = 1 / (0.5 * g + 1);

    platform::SGammaRamp ramp;
    for (int i = 0; i < 256; ++i) {
        double x = std::clamp(std::pow(i / 255.0, exponent) * k + offset, 0.0, 1.0);
        x = std::clamp(x + b, 0.0, 1.0);
        // The small bias keeps exact products (i / 255 × 65280 = i × 256) from truncating one below.
        const auto entry = static_cast<uint16_t>(x * 65280 + 1e-7);
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = entry;
    }
    return ramp;
}

int CD3DVisualizator::Create(platform::CWindow* window, const CSettings& settings) {
    try {
        EnumerateDrivers();
        const SDriverRecord* driver = FindHardware3DDriver();
        if (settings.drawingTarget != -1) driver = GetDriverByIndex(settings.drawingTarget);
        m_directDraw.Assign(new CDXDirect3DDevice(window, driver->GetGuid(), settings.fullScreen != 0,
                                                  settings.windowWidth, settings.windowHeight,
                                                  settings.colorDepth, 0, 1, settings.zBufferDepth, 0));
    } catch (const CDXException& error) {
        m_directDraw.Release();
        ReportFatalError("%s", error.GetText().c_str());
    }
    m_frameTime = 0;
    m_longestFrame = 0;
    m_averageFrame = 0;
    m_totalTime = 0;
    m_frameCount = 0;
    m_shortestFrame = 0x80000000u;
    m_previousFrameStart = platform::TimeGetTime();
    m_windowTime = 0;
    m_windowFrames = 0;
    return 1;
}

CDXDirect3DDevice* CVisualizator::GetDevice() const {
    return static_cast<CDXDirect3DDevice*>(m_directDraw.Get());
}

void CD3DVisualizator::Release() {
    m_active = false;
    m_directDraw.Release();
}

bool CD3DVisualizator::SetGammaRamp(float brightness, float contrast, float gamma) {
    if (!m_directDraw) return false;
    platform::IGfxDevice* device = m_directDraw->GetDevice();
    platform::SGfxDriverCaps caps;
    if (device->GetCaps(caps) != 0 || !caps.primaryGamma) return false;
    m_brightness = brightness;
    m_contrast = contrast;
    m_gamma = gamma;
    const uint32_t flags = caps.calibrateGamma ? platform::kGammaCalibrate : 0;
    return device->SetGammaRamp(ComputeGammaRamp(brightness, contrast, gamma), flags) == 0;
}

void CD3DVisualizator::GetGamma(float& brightness, float& contrast, float& gamma) const {
    brightness = m_brightness;
    contrast = m_contrast;
    gamma = m_gamma;
}

bool CD3DVisualizator::BeginFrame() {
    if (!m_active || !m_directDraw) return false;
    const uint32_t now = platform::TimeGetTime();
    m_frameStart = now;
    m_frameTime = now - m_previousFrameStart;
    if (m_frameTime != 0 && m_frameTime < m_shortestFrame) m_shortestFrame = m_frameTime;
    if (m_frameTime > m_longestFrame && m_frameTime < 1000) m_longestFrame = m_frameTime;
    m_totalTime += m_frameTime;
    ++m_frameCount;
    m_windowTime += m_frameTime;
    ++m_windowFrames;
    if (m_windowTime >= 1000) {
        m_averageFrame = m_windowTime / m_windowFrames;
        m_windowTime = 0;
        m_windowFrames = 0;
    }

    platform::IGfxDevice* device = m_directDraw->GetDevice();
    std::lock_guard lock(platform::RenderDeviceLock());
    CDXDirectDrawSurface* render = m_directDraw->GetRenderSurface();
    if (!render || !render->GetSurface()) return false;
    platform::CGfxSurface& target = *render->GetSurface();
    // Lost surfaces (after a display change) are restored; drawing waits while that fails.
    if (render->IsLost() != 0 && m_directDraw->RestoreAllSurfaces() != 0) return false;
    device->ColourFill(target, target.Bounds(), m_background);
    const uint32_t result = device->BeginScene(target);
    if (result == platform::kGfxErrSurfaceLost) return false;
    if (result != 0) ReportFatalD3DError(result, "Can't begin scene.\n");
    return true;
}

void CD3DVisualizator::EndFrame() {
    if (!m_directDraw) return;
    {
        std::lock_guard lock(platform::RenderDeviceLock());
        const uint32_t result = m_directDraw->GetDevice()->EndScene();
        if (result != 0) ReportFatalD3DError(result, "Can't end scene.\n");
    }
    CStatisticsPanel& panel = GetStatisticsPanel();
    panel.SetValue("FPS", FormatLimitedF("%g", 1000.0 / m_frameTime));
    panel.SetValue("num verts", FormatLimitedF("%d", 0));
    panel.SetValue("num trias", FormatLimitedF("%d", 0));
    m_previousFrameStart = m_frameStart;
}

void CD3DVisualizator::RestoreFullScreen() {
    if (!m_directDraw) return;
    CDXDirectDraw& display = *m_directDraw;
    if (display.IsFullScreen()) {
        try {
            const platform::SRect view = display.GetViewRect();
            display.SetCooperativeLevel(true, &view);
        } catch (const CDXException& error) {
            ReportFatalError("%s", error.GetText().c_str());
        }
        if (CDXDirectDrawSurface* back = display.GetRenderSurface())
            display.SetDisplayMode(back->GetWidth(), back->GetHeight(), back->GetBitsPerPixel(), 0);
    }
    display.RestoreAllSurfaces();
    // Each display surface once more; what they answer changes nothing.
    if (CDXDirectDrawSurface* primary = display.GetPrimarySurface()) primary->Restore();
    if (CDXDirectDrawSurface* back = display.GetRenderSurface()) back->Restore();
}
