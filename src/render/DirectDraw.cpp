#include "render/DirectDraw.h"

#include <mutex>

#include "core/Fatal.h"

CDXDirectDraw::CDXDirectDraw(std::unique_ptr<platform::IGfxDevice> device, const platform::SDisplayDesc& desc)
    : m_device(std::move(device)), m_fullScreen(desc.fullScreen) {
    if (!m_device) throw CDXException("Can't create IDirectDraw# object.\n");
    m_lastResult = m_device->CreateDisplay(desc);
    if (m_lastResult != 0)
        throw CDXException::CDXExceptionWithCode(m_lastResult, "Can't set display mode.\n");
    m_primary = std::make_unique<CDXDirectDrawSurface>(m_device->GetPrimarySurface());
    m_render = std::make_unique<CDXDirectDrawSurface>(m_device->GetRenderSurface());
}

CDXDirectDraw::~CDXDirectDraw() {
    if (m_device) {
        if (m_fullScreen) m_device->RestoreDisplayMode();
        m_device->Release();
    }
}

uint32_t CDXDirectDraw::Flip() {
    if (m_primary->GetSurface() == m_render->GetSurface()) return 0;
    if (m_fullScreen) return m_device->Present();
    std::lock_guard lock(platform::RenderDeviceLock());
    return m_device->Present();
}

void CDXDirectDraw::RestoreDisplayMode() {
    if (!m_fullScreen) return;
    m_lastResult = m_device->RestoreDisplayMode();
    if (m_lastResult != 0)
        throw CDXException::CDXExceptionWithCode(m_lastResult, "Can't restore display mode.\n");
}

uint32_t CDXDirectDraw::FlipToGDISurface() {
    m_lastResult = m_device->FlipToGdiSurface();
    return m_lastResult;
}

uint32_t CDXDirectDraw::RestoreAllSurfaces() {
    std::lock_guard lock(platform::RenderDeviceLock());
    m_lastResult = m_device->RestoreAllSurfaces();
    return m_lastResult;
}

uint32_t CDXDirectDraw::GetAvailableVidMem(platform::EVideoMemory kind, uint32_t* total, uint32_t* free) {
    return m_device->GetAvailableVidMem(kind, total, free);
}

uint32_t CDXDirectDraw::ClearRenderSurface(uint32_t colour) {
    platform::CGfxSurface* surface = m_render->GetSurface();
    if (!surface) return m_lastResult = platform::kGfxErrNoDisplay;
    std::lock_guard lock(platform::RenderDeviceLock());
    m_lastResult = m_device->ColourFill(*surface, surface->Bounds(), colour);
    return m_lastResult;
}
