/*
 * Holds the process-wide driver list and builds a display from one of its drivers.
 * EnumerateDrivers fills the list that the two driver lookups read, so it has to run before them.
 * The constructor then goes in a fixed order: device, cooperative level, full-screen display mode,
 * surfaces, FourCC probes, with each step using what the previous one stored. Set-up steps throw
 * CDXException, which the constructor turns into a fatal error, while the per-frame calls return
 * the device's code and mostly keep it as the last result.
 */
#include "render/DirectDraw.h"

#include <mutex>

#include "core/Fatal.h"
#include "render/GraphicsProcessor.h"

namespace {

// A function-local static is built on the first call, so the list is usable whatever the order of
// static initialisation. Being a std::list, it keeps records at fixed addresses, which lets the
// lookups hand out pointers into it.
std::list<SDriverRecord>& Drivers() {
    static std::list<SDriverRecord> drivers;
    return drivers;
}

// The order is the preference: ProbeFourCC returns the first code the device accepts and tries no
// further.
constexpr uint32_t kFourCCProbes[] = {
    platform::MakeFourCC('Y', 'U', 'Y', '2'), platform::MakeFourCC('U', 'Y', 'V', 'Y'),
    platform::MakeFourCC('U', 'Y', 'N', 'V'), platform::MakeFourCC('Y', 'U', 'N', 'V'),
    platform::MakeFourCC('Y', 'V', '1', '2'), platform::MakeFourCC('Y', 'V', 'U', '9'),
};

// Inclusive limit: 10 back buffers pass, 11 make CreateSurfaces throw.
constexpr int kMaxBackBuffers = 10;

} // namespace

const std::list<SDriverRecord>& GetDriverList() {
    return Drivers();
}

// Rebuilds the list from nothing, so every record pointer obtained earlier from the lookups is
// invalid after this call.
int EnumerateDrivers() {
    std::list<SDriverRecord>& drivers = Drivers();
    drivers.clear();
    std::vector<platform::SGfxDriverDesc> found;
    if (platform::GetGfxBackend().EnumerateDrivers(platform::kEnumAttachedSecondaryDevices |
                                                       platform::kEnumNonDisplayDevices,
                                                   found) != platform::kGfxOk)
        ReportFatalError("Can't enumerate direct draw drivers.\n");
    for (const platform::SGfxDriverDesc& desc : found)
        drivers.push_back({desc.guid, desc.primaryDisplay, desc.name, desc.description, desc.monitor});
    return 1;
}

// Opens a short-lived device on each driver in list order to read its capabilities. A driver with
// hardware 3D, texture surfaces and non-local video memory wins at once; without one, the last
// driver with the first two wins. With A and B both local-only the answer is B, but if A has
// non-local memory it is A and B is never opened. A driver that cannot be opened or queried is
// fatal, even if an earlier one qualified.
const SDriverRecord* FindHardware3DDriver() {
    const SDriverRecord* chosen = nullptr;
    for (const SDriverRecord& driver : Drivers()) {
        std::unique_ptr<platform::IGfxDevice> device;
        if (uint32_t result = platform::GetGfxBackend().CreateDevice(driver.GetGuid(), device); result != 0)
            ReportFatalD3DError(result, "Can't create IDirectDraw# object for driver \"%s\".\n",
                                driver.description.c_str());
        platform::SGfxDriverCaps caps;
        if (uint32_t result = device->GetCaps(caps); result != 0)
            ReportFatalD3DError(result, "Can't get caps from IDirectDraw# object for driver \"%s\".\n",
                                driver.description.c_str());
        device.reset();
        if (!caps.hardware3D || !caps.textureSurfaces) continue;
        if (caps.nonLocalVideoMemory) return &driver;
        chosen = &driver;
    }
    if (!chosen) ReportFatalError("Can't find any driver with HW 3D.\n");
    return chosen;
}

// Treats the index as a place on a ring with one extra position after the last driver. With 3
// drivers the ring has 4 positions: index 4 gives the first driver, while 3 and -1 land on the
// extra position and are fatal. An empty list leaves only that position, so any index is fatal.
const SDriverRecord* GetDriverByIndex(int index) {
    const std::list<SDriverRecord>& drivers = Drivers();
    // Positions 0..n-1 are the drivers, position n the head of the ring.
    const auto ring = static_cast<int64_t>(drivers.size()) + 1;
    // The remainder takes the sign of the index in C++, hence the second step: for -6 on a ring of
    // 4 it is -2, then -2 + 4 = 2, the third driver. The 64-bit type keeps the additions from
    // overflowing.
    const int64_t position = ((int64_t{index} % ring) + ring) % ring;
    if (position == ring - 1) ReportFatalError("Can't find driver by index.\n");
    return &*std::next(drivers.begin(), static_cast<ptrdiff_t>(position));
}

CDXDirectDraw::CDXDirectDraw(platform::CWindow* window, const platform::SGfxGuid* driver, bool fullScreen,
                             int width, int height, int bitsPerPixel, int refreshRate, int backBuffers,
                             bool use3D)
    : m_window(window) {
    // The 2D processor is part of the program.
    m_processor = &::GetGraphicsProcessor();
    try {
        CreateDirectDraw(driver);
        const platform::SRect view{0, 0, width, height};
        // Comes before CreateSurfaces, which sizes the windowed back buffer from the view
        // rectangle stored here.
        SetCooperativeLevel(fullScreen, &view);
        if (fullScreen) {
            if (uint32_t result = SetDisplayMode(width, height, bitsPerPixel, refreshRate); result != 0)
                throw CDXException::CDXExceptionWithCode(result, "Can't set display mode.\n");
        }
        CreateSurfaces(backBuffers, use3D);
    } catch (const CDXException& error) {
        ReportFatalError("%s", error.GetText().c_str());
    }

    // FourCC surfaces are optional: a refused probe is no error.
    platform::SGfxDriverCaps caps;
    m_device->GetCaps(caps);
    m_blitFourCC = 0;
    m_overlayFourCC = 0;
    if (caps.fourCCBlit) m_blitFourCC = ProbeFourCC(0);
    m_overlayStretch = false;
    if (caps.fourCCOverlay) {
        // The stretch ability is recorded even when every overlay probe is refused, so it means
        // something only while m_overlayFourCC is not 0.
        m_overlayFourCC = ProbeFourCC(platform::kCapsOverlay);
        m_overlayStretch = caps.overlayStretch;
    }
}

// RestoreDisplayMode may throw, and an exception leaving a destructor would terminate the program,
// so a failure is reduced to a warning. The surfaces are let go before the device that created
// them.
CDXDirectDraw::~CDXDirectDraw() {
    try {
        RestoreDisplayMode();
    } catch (const CDXException& error) {
        WarningPrint("%s", error.GetText().c_str());
    }
    m_processor = nullptr;
    m_render.Release();
    m_primary.Release();
    m_device.reset();
    m_displayModes.clear();
}

// Asks for a 100 × 100 video memory surface in each format and drops it straight away; only
// whether creation succeeded matters. Returns 0 when all are refused. The results are not kept, so
// a refusal does not replace the last result.
uint32_t CDXDirectDraw::ProbeFourCC(uint32_t extraCaps) {
    for (uint32_t code : kFourCCProbes) {
        platform::SSurfaceDesc desc;
        desc.fields =
            platform::kDescCaps | platform::kDescHeight | platform::kDescWidth | platform::kDescPixelFormat;
        desc.width = 100;
        desc.height = 100;
        desc.caps = platform::kCapsVideoMemory | extraCaps;
        desc.pixelFormat.flags = platform::kPixelFourCC;
        desc.pixelFormat.fourCC = code;
        platform::GfxSurfacePtr probe;
        uint32_t result;
        {
            std::lock_guard lock(platform::RenderDeviceLock());
            result = m_device->CreateSurface(desc, probe);
        }
        probe.reset();
        if (result == platform::kGfxOk) return code;
    }
    return 0;
}

// A null driver leaves m_driver empty and is passed on to the backend as null. A missing device
// counts as failure even when the result code is 0. The failing code is kept before the throw, so
// it can still be read as the last result.
void CDXDirectDraw::CreateDirectDraw(const platform::SGfxGuid* driver) {
    m_driver.reset();
    if (driver) m_driver = *driver;
    m_device.reset();
    if (uint32_t result = platform::GetGfxBackend().CreateDevice(driver, m_device);
        result != 0 || !m_device) {
        Keep(result);
        throw CDXException::CDXExceptionWithCode(result, "Can't create IDirectDraw# object.\n");
    }
    m_displayModes.clear();
    if (uint32_t result = m_device->EnumDisplayModes(m_displayModes); result != 0) {
        Keep(result);
        throw CDXException::CDXExceptionWithCode(result, "Can't enumerate display modes.\n");
    }
}

void CDXDirectDraw::SetCooperativeLevel(bool fullScreen, const platform::SRect* rect) {
    if (!m_window) throw CDXException("CDXDirectDraw::SetCooperativeLevel.\n No valid window handle.\n");
    const uint32_t flags =
        fullScreen ? platform::kCoopFullScreen | platform::kCoopExclusive : platform::kCoopNormal;
    // The FPU set-up flag tells DirectDraw that the application keeps the floating-point unit set
    // up for Direct3D, so code that changes its precision must restore it.
    const uint32_t result = m_device->SetCooperativeLevel(m_window, flags | platform::kCoopMultithreaded |
                                                                        platform::kCoopFpuSetup);
    Keep(result);
    if (result != 0)
        throw CDXException::CDXExceptionWithCode(
            result, "pDD->SetCooperativeLevel: DDSCL_FPUSETUP | dwCooperativeLevelFlags.\n");
    // Stored only after success and without the multithreading and FPU bits, so the member
    // describes just the window mode. A null rectangle gives a default one.
    m_cooperativeFlags = flags;
    m_viewRect = rect ? *rect : platform::SRect{};
}

// Returns the code instead of throwing; the constructor decides that a failure is fatal.
uint32_t CDXDirectDraw::SetDisplayMode(int width, int height, int bitsPerPixel, int refreshRate) {
    const uint32_t result =
        m_device->SetDisplayMode(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                 static_cast<uint32_t>(bitsPerPixel), static_cast<uint32_t>(refreshRate));
    Keep(result);
    return result;
}

// Does nothing in a window or without a device, so the destructor can call it unconditionally.
void CDXDirectDraw::RestoreDisplayMode() {
    if (!IsFullScreen() || !m_device) return;
    const uint32_t result = m_device->RestoreDisplayMode();
    Keep(result);
    if (result != 0) throw CDXException::CDXExceptionWithCode(result, "Can't restore display mode.\n");
}

// Sets m_primary and m_render in one of three arrangements: a full-screen flip chain whose
// attached back buffer is the render surface, a render surface wrapping the primary itself when no
// back buffer is asked for, or a separate off-screen buffer for a window. Present tells them apart
// by comparing the two surfaces and checking for full screen.
void CDXDirectDraw::CreateSurfaces(int backBuffers, bool use3D) {
    if (backBuffers > kMaxBackBuffers)
        throw CDXException(
            "Probably, this is a PROGRAMMERS ERROR - too many back buffer surfaces requested (>10).\n");
    if (backBuffers > 3) DebugPrint("Check correctness of the back buffer count!\n");

    platform::SSurfaceDesc desc;
    desc.fields = platform::kDescCaps;
    desc.caps = platform::kCapsPrimarySurface;
    if (IsFullScreen()) {
        if (backBuffers > 0) {
            desc.fields |= platform::kDescBackBufferCount;
            desc.backBufferCount = static_cast<uint32_t>(backBuffers);
            desc.caps |= platform::kCapsFlip | platform::kCapsComplex;
        }
        if (use3D) desc.caps |= platform::kCaps3DDevice;
        m_primary = CDXDirectDrawSurface::CreateDDSurfaceFromDesc(this, desc);
        if (backBuffers > 0) {
            platform::GfxSurfacePtr back;
            const uint32_t result =
                m_device->GetAttachedSurface(*m_primary->GetSurface(), platform::kCapsBackBuffer, back);
            Keep(result);
            if (result != 0 || !back)
                throw CDXException::CDXExceptionWithCode(
                    result, "Can't get back buffer, attached to primary surface.\n");
            m_render.Assign(new CDXDirectDrawSurface(this, std::move(back)));
        } else {
            m_render.Assign(new CDXDirectDrawSurface(this, m_primary->GetSurfacePtr()));
        }
        return;
    }

    m_primary = CDXDirectDrawSurface::CreateDDSurfaceFromDesc(this, desc);
    if (backBuffers == 0) {
        m_render.Assign(new CDXDirectDrawSurface(this, m_primary->GetSurfacePtr()));
        return;
    }
    // A window draws into one off-screen buffer of the view's size, however many were asked.
    platform::SSurfaceDesc back;
    back.fields =
        platform::kDescCaps | platform::kDescHeight | platform::kDescWidth | platform::kDescPixelFormat;
    // A negative size would wrap to a huge unsigned value (-5 becomes 4294967291), so it is
    // clamped to 0 first.
    back.width = static_cast<uint32_t>(std::max(m_viewRect.Width(), 0));
    back.height = static_cast<uint32_t>(std::max(m_viewRect.Height(), 0));
    back.caps =
        platform::kCapsOffscreenPlain | platform::kCapsVideoMemory | (use3D ? platform::kCaps3DDevice : 0u);
    // The buffer takes the primary's pixel format because Present copies it with BltFast, which
    // does not convert formats or stretch.
    if (uint32_t result = m_device->GetPixelFormat(*m_primary->GetSurface(), back.pixelFormat); result != 0)
        ReportFatalD3DError(result, "Can't get pixel format from surface.\n");
    CRefCountedPtr<CDXDirectDrawSurface> render = CDXDirectDrawSurface::CreateDDSurfaceFromDesc(this, back);
    // The description is read back to check where the surface really ended up. m_render is
    // assigned only after that check, so a rejected buffer is released with the local reference.
    platform::SSurfaceDesc made;
    if (uint32_t result = m_device->GetSurfaceDesc(*render->GetSurface(), made); result != 0)
        ReportFatalD3DError(result, "Can't get surface description.\n");
    if (!(made.caps & platform::kCapsVideoMemory))
        throw CDXException("Back buffer is not in video memory.\n");
    m_render = render;
}

// Returns 0 without touching the device when the render surface is the primary, since the drawing
// is already there. A failure is returned, not thrown, so the caller has to look at the code.
uint32_t CDXDirectDraw::Present() {
    if (!m_primary || !m_render || m_primary->GetSurface() == m_render->GetSurface()) return 0;
    uint32_t result;
    if (IsFullScreen()) {
        result = m_device->Flip(*m_primary->GetSurface(), m_render->GetSurface(), 0);
    } else {
        std::lock_guard lock(platform::RenderDeviceLock());
        // The view's left and top are coordinates on the primary surface, and the null source
        // rectangle copies the whole render surface.
        result = m_device->BltFast(*m_primary->GetSurface(), m_viewRect.left, m_viewRect.top,
                                   *m_render->GetSurface(), nullptr, platform::kBltFastWait);
    }
    Keep(result);
    return result;
}

uint32_t CDXDirectDraw::FlipToGDISurface() {
    const uint32_t result = m_device->FlipToGdiSurface();
    Keep(result);
    return result;
}

uint32_t CDXDirectDraw::RestoreAllSurfaces() {
    std::lock_guard lock(platform::RenderDeviceLock());
    const uint32_t result = m_device->RestoreAllSurfaces();
    Keep(result);
    return result;
}

uint32_t CDXDirectDraw::WaitForVerticalBlank(uint32_t flags) {
    const uint32_t result = m_device->WaitForVerticalBlank(flags);
    Keep(result);
    return result;
}

// Unlike its neighbours, this query does not replace the last result.
uint32_t CDXDirectDraw::GetAvailableVidMem(platform::EVideoMemory kind, uint32_t* total, uint32_t* free) {
    return m_device->GetAvailableVidMem(kind, total, free);
}

// Without a render surface it returns, and keeps, kGfxErrNoDisplay before any lock is taken.
// Otherwise the fill covers the full bounds of the surface, not just the view rectangle.
uint32_t CDXDirectDraw::ClearRenderSurface(uint32_t colour) {
    platform::CGfxSurface* surface = m_render ? m_render->GetSurface() : nullptr;
    if (!surface) {
        Keep(platform::kGfxErrNoDisplay);
        return platform::kGfxErrNoDisplay;
    }
    std::lock_guard lock(platform::RenderDeviceLock());
    const uint32_t result = m_device->ColourFill(*surface, surface->Bounds(), colour);
    Keep(result);
    return result;
}
