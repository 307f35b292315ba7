#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/Surface.h"

class CGraphicsProcessor;
namespace platform {
class CWindow;
}

// One enumerated display driver.
struct SDriverRecord {
    platform::SGfxGuid guid; // not used for the primary display driver
    bool primaryDisplay = false;
    std::string name;
    std::string description; // used in messages
    uint32_t monitor = 0;

    // The identity a device is made for: null names the primary display driver.
    const platform::SGfxGuid* GetGuid() const { return primaryDisplay ? nullptr : &guid; }
};

// The process-wide driver list, in enumeration order; empty until EnumerateDrivers.
const std::list<SDriverRecord>& GetDriverList();
// Refills the list from the graphics backend; a refusal ends the program. 1.
int EnumerateDrivers();
// The first listed driver with 3D, texture surfaces and AGP memory; else the last one
// with 3D and texture surfaces. None ends the program, as does a driver whose device
// cannot be made or asked.
[[nodiscard]] const SDriverRecord* FindHardware3DDriver();
// The driver i steps after the first (|i| steps before it for negative i) on the
// circular list whose head counts as one step: −2 is the last driver. Landing on the
// head (−1, or i equal to the driver count) ends the program.
const SDriverRecord* GetDriverByIndex(int index);

// The display side of the renderer: the device of the chosen driver, the display mode,
// the cooperative level with the game window, the primary surface and the surface frames
// are drawn into, and the 2D graphics processor. Held through CRefCountedPtr by the
// renderer and the few others that share it.
class CDXDirectDraw : public CRefCounted {
public:
    // Makes the device for the driver (null: the primary display driver), sets the
    // cooperative level for a view of width × height, the display mode in full screen,
    // and the surfaces; then probes FourCC surfaces. A set-up failure ends the program
    // with its message.
    CDXDirectDraw(platform::CWindow* window, const platform::SGfxGuid* driver, bool fullScreen, int width,
                  int height, int bitsPerPixel, int refreshRate, int backBuffers, bool use3D);
    // Puts the desktop mode back in full screen (a failure is only told), then releases
    // the surfaces and the device. Never throws.
    ~CDXDirectDraw() override;
    CDXDirectDraw(const CDXDirectDraw&) = delete;
    CDXDirectDraw& operator=(const CDXDirectDraw&) = delete;

    // Makes the device and reads its display modes; failures throw CDXException.
    void CreateDirectDraw(const platform::SGfxGuid* driver);
    // Full screen takes the display exclusively; the view rectangle becomes the given
    // one, or empty. No window, or a refusal, throws CDXException.
    void SetCooperativeLevel(bool fullScreen, const platform::SRect* rect);
    // The device's answer, also kept as the last result.
    uint32_t SetDisplayMode(int width, int height, int bitsPerPixel, int refreshRate);
    // Full screen only: puts the desktop mode back; a failure throws CDXException
    // "Can't restore display mode.\n" with the result.
    void RestoreDisplayMode();
    // Makes the primary and render surfaces for n back buffers (more than 10 throw,
    // more than 3 are only traced). Full screen flips a chain of n; a window draws into
    // one off-screen buffer of the view size (any n > 0). With none, the frame is drawn
    // into the primary surface itself.
    void CreateSurfaces(int backBuffers, bool use3D);
    // Shows the drawn frame: 0, or the device's error. Nothing to do (0) when the frame is
    // drawn into the primary surface; a window copies it to the view's corner under the
    // render-device lock.
    uint32_t Present();

    bool IsFullScreen() const { return (m_cooperativeFlags & platform::kCoopFullScreen) != 0; }
    uint32_t GetCooperativeFlags() const { return m_cooperativeFlags; }
    const platform::SRect& GetViewRect() const { return m_viewRect; }
    CDXDirectDrawSurface* GetPrimarySurface() const { return m_primary.Get(); }
    CDXDirectDrawSurface* GetRenderSurface() const { return m_render.Get(); }
    // The device, for the calls the renderer's shell makes directly (gamma, scenes).
    platform::IGfxDevice* GetDevice() const { return m_device.get(); }
    CGraphicsProcessor* GetGraphicsProcessor() const { return m_processor; }
    platform::CWindow* GetWindow() const { return m_window; }
    const platform::SGfxGuid* GetDriver() const { return m_driver ? &*m_driver : nullptr; }
    const std::vector<platform::SDisplayMode>& GetDisplayModes() const { return m_displayModes; }
    uint32_t GetBlitFourCC() const { return m_blitFourCC; }
    uint32_t GetOverlayFourCC() const { return m_overlayFourCC; }
    bool HasOverlayStretch() const { return m_overlayStretch; }

    // Each keeps the device's answer as the last result and returns it.
    uint32_t FlipToGDISurface();
    // Under the render-device lock.
    uint32_t RestoreAllSurfaces();
    uint32_t WaitForVerticalBlank(uint32_t flags);
    uint32_t GetAvailableVidMem(platform::EVideoMemory kind, uint32_t* total, uint32_t* free);
    // Colour-fills the whole render surface under the render-device lock.
    uint32_t ClearRenderSurface(uint32_t colour);

private:
    // The first of the probe codes for which a video-memory surface (with extra caps) can be made.
    uint32_t ProbeFourCC(uint32_t extraCaps);
    void Keep(uint32_t result) { SetLastResult(result); }

    std::unique_ptr<platform::IGfxDevice> m_device;
    std::optional<platform::SGfxGuid> m_driver;
    CRefCountedPtr<CDXDirectDrawSurface> m_primary;
    CRefCountedPtr<CDXDirectDrawSurface> m_render;
    uint32_t m_cooperativeFlags = 0;
    platform::SRect m_viewRect;
    platform::CWindow* m_window = nullptr;
    std::vector<platform::SDisplayMode> m_displayModes;
    uint32_t m_blitFourCC = 0;
    uint32_t m_overlayFourCC = 0;
    bool m_overlayStretch = false;
    CGraphicsProcessor* m_processor = nullptr;
};
