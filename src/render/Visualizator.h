#pragma once

#include <cstdint>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/DirectDraw.h"

namespace platform {
class CWindow;
}
struct CSettings;
class CDXDirect3DDevice;

// The renderer interface every drawing routine receives.
class CVisualizator {
public:
    virtual ~CVisualizator() = default;

    // Chooses the display driver (the first with hardware 3D, or the "DrawingTarget"
    // index) and makes the display and the device for the window from the settings
    // (resolution, depth, full screen). A failure ends the program through the fatal
    // report. 1 on success.
    virtual int Create(platform::CWindow* window, const CSettings& settings) = 0;
    // Releases the device, the surfaces and the display mode.
    virtual void Release() = 0;
    // Sets the display gamma ramp from the three settings (each clamped to -1..1);
    // false without a device or without gamma support.
    virtual bool SetGammaRamp(float brightness, float contrast, float gamma) = 0;
    // The last three values SetGammaRamp accepted.
    virtual void GetGamma(float& brightness, float& contrast, float& gamma) const = 0;
    // While active: updates the frame-time statistics and begins the scene, restoring
    // lost surfaces first. False when nothing may be drawn this frame.
    virtual bool BeginFrame() = 0;
    virtual void EndFrame() = 0;
    // After reactivation: in full screen the cooperative level and the display mode
    // again; then every surface is restored.
    virtual void RestoreFullScreen() = 0;

    // Drawing allowed; the main loop sets and clears it on activation changes.
    bool IsActive() const { return m_active; }
    void SetActive(bool active) { m_active = active; }
    // A device exists (between Create and Release).
    bool HasDevice() const { return static_cast<bool>(m_directDraw); }
    CDXDirectDraw* GetDirectDraw() const { return m_directDraw.Get(); }
    // The same object seen as the Direct3D device it is.
    CDXDirect3DDevice* GetDevice() const;

protected:
    bool m_active = false;
    CRefCountedPtr<CDXDirectDraw> m_directDraw;
};

// The renderer over the graphics device of the platform layer; its drivers come from
// the platform's graphics backend (platform::SetGfxBackend installs another).
class CD3DVisualizator final : public CVisualizator {
public:
    int Create(platform::CWindow* window, const CSettings& settings) override;
    void Release() override;
    bool SetGammaRamp(float brightness, float contrast, float gamma) override;
    void GetGamma(float& brightness, float& contrast, float& gamma) const override;
    bool BeginFrame() override;
    void EndFrame() override;
    void RestoreFullScreen() override;

    // Frame times in milliseconds, from the multimedia timer.
    uint32_t GetFrameTime() const { return m_frameTime; }
    uint32_t GetShortestFrame() const { return m_shortestFrame; }
    uint32_t GetLongestFrame() const { return m_longestFrame; }
    uint32_t GetAverageFrame() const { return m_averageFrame; }
    uint32_t GetFrameCount() const { return m_frameCount; }
    uint32_t GetBackgroundColour() const { return m_background; }
    void SetBackgroundColour(uint32_t colour) { m_background = colour; }

private:
    float m_brightness = 0;
    float m_contrast = 0;
    float m_gamma = 0;
    uint32_t m_background = 0;
    uint32_t m_frameStart = 0;
    uint32_t m_previousFrameStart = 0;
    uint32_t m_frameTime = 0;
    uint32_t m_shortestFrame = 0x80000000u;
    uint32_t m_longestFrame = 0;
    uint32_t m_averageFrame = 0;
    uint32_t m_totalTime = 0;
    uint32_t m_frameCount = 0;
    uint32_t m_windowTime = 0;
    uint32_t m_windowFrames = 0;
};

// The one renderer.
CVisualizator* GetVisualizator();

// The gamma ramp of the three settings: each clamped to -1..1 and halved; contrast
// scales around the middle, gamma bends the curve, brightness shifts it.
platform::SGammaRamp ComputeGammaRamp(float brightness, float contrast, float gamma);
