#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/RefCounting.h"
#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "render/Surface.h"

class CInterface3D;

// An off-screen drawing surface of an interface rectangle: drawn through a device
// context taken under the surface's lock, then copied to the screen. With a display
// it is a surface of the display's format; without one, plain memory.
class CInterfaceSurface {
public:
    // The rectangle is in the 800 x 600 interface space; the surface has its screen size.
    static std::unique_ptr<CInterfaceSurface> ConstructFromRect(CInterface3D& manager,
                                                                const platform::SRect& rect, uint32_t flags);
    ~CInterfaceSurface();
    CInterfaceSurface(const CInterfaceSurface&) = delete;
    CInterfaceSurface& operator=(const CInterfaceSurface&) = delete;

    // The surface's device context, holding its lock until ReleaseDC; null when the
    // surface cannot be locked or is taken already.
    platform::CDeviceContext* GetDC();
    void ReleaseDC();
    // Copies the surface to the render surface at the rectangle's screen position
    // (nothing without a display).
    void BlitToScreen();

    // The rectangle in screen pixels.
    const platform::SRect& GetScreenRect() const { return m_screenRect; }
    uint32_t GetFlags() const { return m_flags; }
    platform::CGfxSurface* GetSurface() const;

private:
    CInterfaceSurface() = default;

    CInterface3D* m_manager = nullptr;
    platform::SRect m_screenRect;
    uint32_t m_flags = 0;
    CRefCountedPtr<CDXDirectDrawSurface> m_surface; // with a display
    platform::GfxSurfacePtr m_memory;               // without one
    std::optional<platform::CDeviceContext> m_dc;
};
