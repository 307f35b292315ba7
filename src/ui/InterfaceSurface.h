#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "platform/Fonts.h"
#include "platform/GfxDevice.h"
#include "render/Surface.h"

class CInterface3D;
class CTextureManager;

// The interface's 2D canvas: an off-screen surface in the display's pixel format on
// which panels draw text, frames and pictures through a device context, blitted over
// the scene every frame while visible. A hidden surface can give its device memory
// back and keep its pixels in ordinary memory ("stored"); two process-wide byte
// counters tell how much is in each state. Without a display (headless) the surface
// is plain memory in 5-6-5 and is never blitted.
//
// Of its owner it uses the screen size, ScaleRectToScreen, GetDirectDraw, the fonts by
// index (GetFont) and GetTextExtent in interface units.
class CInterfaceSurface {
public:
    enum : uint32_t {
        kTransparent = 0x01, // blitted with the background colour as source colour key
        kStretched = 0x02,   // the whole surface is blitted into the rectangle
        kVisible = 0x04,
        kOverlay = kVisible | kTransparent, // boxes and controls drawn over the scene
    };

    // rect = (left, top, right, bottom), scaled from interface units when scale is set;
    // the surface has the rectangle's size, filled with colour 0. Visible, background 0.
    CInterfaceSurface(CInterface3D& owner, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t flags, bool scale);
    // The same with scale set.
    static std::unique_ptr<CInterfaceSurface> ConstructFromRect(CInterface3D& owner,
                                                                const platform::SRect& rect, uint32_t flags);
    // The picture "<name>.mmp" of the texture manager's archives (the renderer's when
    // none is given) on a surface of its size, rect (0, 0, width, height) in pixels,
    // transparent (black is not drawn). Pictures of format 0x8888, "PNT2" and "PNT3" are
    // taken; one that cannot be loaded throws CDXException "Can't load picture to surface.\n".
    static std::unique_ptr<CInterfaceSurface> ConstructFromPicture(CInterface3D& owner, std::string_view name,
                                                                   CTextureManager* textures = nullptr);
    virtual ~CInterfaceSurface();
    CInterfaceSurface(const CInterfaceSurface&) = delete;
    CInterfaceSurface& operator=(const CInterfaceSurface&) = delete;

    // The surface's device context, holding the render-device lock until ReleaseDC; null
    // when the surface is not resident. A second GetDC before ReleaseDC answers the same
    // context.
    platform::CDeviceContext* GetDC();
    void ReleaseDC();

    // Fill the whole surface with the background colour, or with the colour.
    void Clear();
    void Fill(uint32_t colour);
    // Draws the text with the manager's font fontIndex in the colour (GDI colour value)
    // and DT_ format bits, first in 0x080808 one pixel right and down when shadow is
    // set. rect is in interface units relative to the surface, scaled and widened by 2
    // pixels right and down; an empty rect means the whole surface. Answers the text's
    // height in interface units; 0 when not resident. Needs no GetDC (takes its own
    // context when none is held).
    int32_t DrawText(std::string_view text, const platform::SRect& rect, int32_t fontIndex, uint32_t colour,
                     uint32_t format, bool shadow);
    // Word-wraps the text into lines no wider than rect (interface units, measured with
    // the manager's GetTextExtent), draws the first maxLines of them one rect height
    // apart and answers the number of lines made. A word is never split.
    int32_t WrapText(std::string_view text, const platform::SRect& rect, int32_t maxLines, int32_t fontIndex,
                     uint32_t colour, uint32_t format, bool shadow);
    // A one-pixel frame around rect (interface units relative to the surface), or
    // around the whole surface when rect is empty.
    void DrawFrame(const platform::SRect& rect, uint32_t colour);

    // Copies the visible part of the surface onto the render surface at rect (the whole
    // surface stretched into rect with kStretched), keyed on the background colour with
    // kTransparent. Nothing when not resident, hidden, or without a display.
    virtual void BlitToScreen();

    // Visible makes stored pixels resident again; hidden with store stores them.
    void SetVisible(bool visible, bool store);
    bool IsVisible() const { return (m_flags & kVisible) != 0; }
    // Resident: the surface exists and holds the pixels. Not resident: the pixels (rows
    // with their pitch) are kept in memory and the surface is freed.
    void SetResident(bool resident);
    bool IsResident() const { return m_surface || m_memory; }
    // Move rect's top-left to the scaled point (size kept) / set rect to the scaled
    // rectangle without touching the pixels.
    void MoveTo(int32_t x, int32_t y);
    void SetDrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom);
    // The pixel's colour as a GDI colour value (0x00BBGGRR); 0 outside the surface or
    // when not resident.
    uint32_t GetPixel(int32_t x, int32_t y);
    // Stretches the render surface's area rect into the whole surface.
    void CopyFromRenderSurface();
    // The surface stretched to width × height and packed as 5-6-5, rows without gaps;
    // empty when not resident (or the size is not positive).
    std::vector<uint16_t> CaptureScaled(int32_t width, int32_t height);
    // Every pixel becomes a dark grey of its brightness.
    void Desaturate();
    // One packed pixel of the format as Desaturate turns it: g = (2 red + 2 green6 + blue)
    // >> 4 in 5-6-5 (g × 0x0841), (2 red + 4 green + blue) >> 4 in 5-5-5 (g × 0x0421)
    // and 32 bits (g × 0x010101); other formats through 8-bit channels as for 32 bits.
    static uint32_t DesaturatePixel(const platform::SPixelFormatInfo& format, uint32_t packed);

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t GetBackground() const { return m_background; }
    void SetBackground(uint32_t colour) { m_background = colour; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The rectangle in screen pixels.
    const platform::SRect& GetScreenRect() const { return m_rect; }
    // The surface's memory, null when not resident.
    platform::CGfxSurface* GetSurface() const;
    CDXDirectDrawSurface* GetDDSurface() const { return m_surface.Get(); }
    CInterface3D* GetOwner() const { return m_owner; }
    size_t GetStoredSize() const { return m_stored.size(); }

    // The process-wide byte counters: "surface alloc" (pitch × height of the resident
    // surfaces) and "surface stored" (bytes kept for non-resident ones).
    static int32_t GetAllocatedBytes();
    static int32_t GetStoredBytes();

private:
    CInterfaceSurface() = default;
    // Makes the surface of width × height (display format, or 5-6-5 memory) and counts it.
    void CreateSurface();
    void FreeSurface();
    // The pixels locked for reading or writing under the render-device lock; a refused
    // lock or unlock ends the program with the message.
    [[nodiscard]] bool LockPixels(platform::SLockedRect& locked, bool write,
                                  const char* failure = "Can't lock surface.\n");
    void UnlockPixels(const char* failure = "Can't unlock surface.\n");
    int32_t SurfaceBytes() const;

    CInterface3D* m_owner = nullptr;
    std::optional<platform::CDeviceContext> m_dc;
    uint32_t m_flags = 0;
    CRefCountedPtr<CDXDirectDrawSurface> m_surface; // with a display
    platform::GfxSurfacePtr m_memory;               // without one
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<uint8_t> m_stored;
    platform::SRect m_rect;
    uint32_t m_background = 0;
    bool m_dcLocked = false; // the render-device lock is held for the context
};
