#pragma once

#include <cstdint>
#include <memory>

#include "platform/GfxDevice.h"

// A surface of the display as the renderer and its callers see it. The device owns
// the memory; the wrapper lives as long as the display it belongs to.
class CDXDirectDrawSurface {
public:
    explicit CDXDirectDrawSurface(platform::CGfxSurface* surface) : m_surface(surface) {}
    platform::CGfxSurface* GetSurface() const { return m_surface; }
    uint32_t GetWidth() const { return m_surface ? m_surface->Width() : 0; }
    uint32_t GetHeight() const { return m_surface ? m_surface->Height() : 0; }

private:
    platform::CGfxSurface* m_surface;
};

// The display side of the renderer: the display mode, the visible surface and the
// surface frames are drawn into, over one graphics device. Made by the renderer's
// Create and gone after its Release.
class CDXDirectDraw {
public:
    // Takes the device and makes the display. A failure throws CDXException with the
    // device's result ("Can't set display mode.\n").
    CDXDirectDraw(std::unique_ptr<platform::IGfxDevice> device, const platform::SDisplayDesc& desc);
    ~CDXDirectDraw();
    CDXDirectDraw(const CDXDirectDraw&) = delete;
    CDXDirectDraw& operator=(const CDXDirectDraw&) = delete;

    bool IsFullScreen() const { return m_fullScreen; }
    CDXDirectDrawSurface* GetPrimarySurface() { return m_primary.get(); }
    CDXDirectDrawSurface* GetRenderSurface() { return m_render.get(); }
    // The device, standing for the display interface the shell calls directly.
    platform::IGfxDevice* GetDevice() const { return m_device.get(); }
    uint32_t GetLastResult() const { return m_lastResult; }
    void SetLastResult(uint32_t result) { m_lastResult = result; }

    // Shows the drawn frame: 0, or the device's error. Nothing to do (0) when the frame
    // is drawn into the visible surface itself; a windowed copy takes the device lock.
    uint32_t Flip();
    // Full screen only: puts the desktop mode back; a failure throws CDXException
    // "Can't restore display mode.\n" with the result.
    void RestoreDisplayMode();
    // Makes the desktop surface visible; the result is stored and answered.
    uint32_t FlipToGDISurface();
    // Gives lost surfaces their memory back under the device lock; the result is stored and answered.
    uint32_t RestoreAllSurfaces();
    uint32_t GetAvailableVidMem(platform::EVideoMemory kind, uint32_t* total, uint32_t* free);
    // Colour-fills the whole render surface under the device lock; the result is stored and answered.
    uint32_t ClearRenderSurface(uint32_t colour);

private:
    std::unique_ptr<platform::IGfxDevice> m_device;
    std::unique_ptr<CDXDirectDrawSurface> m_primary;
    std::unique_ptr<CDXDirectDrawSurface> m_render;
    bool m_fullScreen = false;
    uint32_t m_lastResult = 0;
};
