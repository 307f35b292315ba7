#include "ui/InterfaceSurface.h"

#include <algorithm>
#include <mutex>

#include "render/DirectDraw.h"
#include "ui/Interface3D.h"

std::unique_ptr<CInterfaceSurface>
CInterfaceSurface::ConstructFromRect(CInterface3D& manager, const platform::SRect& rect, uint32_t flags) {
    std::unique_ptr<CInterfaceSurface> made(new CInterfaceSurface);
    made->m_manager = &manager;
    made->m_flags = flags;
    made->m_screenRect = manager.ScaleRectToScreen(rect);
    const int32_t width = std::max(made->m_screenRect.Width(), 1);
    const int32_t height = std::max(made->m_screenRect.Height(), 1);
    if (CDXDirectDraw* display = manager.GetDirectDraw())
        made->m_surface = CDXDirectDrawSurface::CreateDDSurface(display, width, height);
    else
        made->m_memory = std::make_shared<platform::CGfxSurface>(
            static_cast<uint32_t>(width), static_cast<uint32_t>(height), platform::EPixelFormat::R5G6B5);
    return made;
}

CInterfaceSurface::~CInterfaceSurface() {
    ReleaseDC();
}

platform::CGfxSurface* CInterfaceSurface::GetSurface() const {
    return m_surface ? m_surface->GetSurface() : m_memory.get();
}

platform::CDeviceContext* CInterfaceSurface::GetDC() {
    if (m_dc) return nullptr;
    platform::SLockedRect locked;
    if (m_surface) {
        if (m_surface->Lock(nullptr, platform::kLockWait | platform::kLockWriteOnly, locked) != 0)
            return nullptr;
    } else if (m_memory) {
        locked = {m_memory->Bits(), static_cast<int32_t>(m_memory->Pitch()), m_memory->Width(),
                  m_memory->Height(), m_memory->Format()};
    } else {
        return nullptr;
    }
    m_dc.emplace(locked);
    return &*m_dc;
}

void CInterfaceSurface::ReleaseDC() {
    if (!m_dc) return;
    m_dc.reset();
    if (m_surface) m_surface->Unlock();
}

void CInterfaceSurface::BlitToScreen() {
    CDXDirectDraw* display = m_manager ? m_manager->GetDirectDraw() : nullptr;
    if (!m_surface || !display || !display->GetRenderSurface()) return;
    std::lock_guard lock(platform::RenderDeviceLock());
    display->GetRenderSurface()->BltFast(m_screenRect.left, m_screenRect.top, *m_surface, nullptr,
                                         platform::kBltFastWait);
}
