#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/RefCounting.h"
#include "platform/GfxDevice.h"

class CDXDirectDraw;

// One surface of the display device together with the device that owns it and the
// surface's size and depth. The renderer's own surfaces, movie frames, interface
// pictures and textures are all such wrappers. Holders keep them through
// CRefCountedPtr; the last release destroys the wrapper and its surface reference.
class CDXDirectDrawSurface : public CRefCounted {
public:
    // Wraps the surface, taking one reference, and reads its description. A null
    // surface is fatal.
    CDXDirectDrawSurface(CDXDirectDraw* owner, platform::GfxSurfacePtr surface);
    ~CDXDirectDrawSurface() override;
    CDXDirectDrawSurface(const CDXDirectDrawSurface&) = delete;
    CDXDirectDrawSurface& operator=(const CDXDirectDrawSurface&) = delete;

    // An off-screen system-memory surface in the display's pixel format. Without an
    // owner the program ends; a refused creation throws CDXException.
    [[nodiscard]] static CRefCountedPtr<CDXDirectDrawSurface> CreateDDSurface(CDXDirectDraw* owner, int width,
                                                                              int height);
    // Exactly the described surface; failures as CreateDDSurface.
    [[nodiscard]] static CRefCountedPtr<CDXDirectDrawSurface>
    CreateDDSurfaceFromDesc(CDXDirectDraw* owner, const platform::SSurfaceDesc& desc);
    // A surface of the picture's size holding the picture; a picture that cannot be
    // loaded throws CDXException "Can't load picture to surface.\n".
    [[nodiscard]] static CRefCountedPtr<CDXDirectDrawSurface>
    CreateFromPicture(CDXDirectDraw* owner, std::span<const uint8_t> picture, bool videoMemory,
                      std::string_view name = {});

    // Reads width, height and depth back from the device; a refusal is fatal. 1.
    int RefreshDescription();
    // Copies an MMP picture of format 0x8888 into the surface, making the surface first
    // when the wrapper holds none. 32-bit surfaces take the rows as they are, 16-bit ones
    // through the graphics processor. A picture whose bytes do not hold together is
    // refused with a warning (0); an empty picture, another format, a size unlike the
    // surface's or a 24-bit surface end the program. 1 when copied.
    [[nodiscard]] int LoadPicture(std::span<const uint8_t> picture, bool videoMemory,
                                  std::string_view name = {});

    // Device calls on the surface, each under the render-device lock; the result is
    // kept as the last result and answered.
    uint32_t Lock(const platform::SRect* rect, uint32_t flags, platform::SLockedRect& locked);
    uint32_t Unlock();
    uint32_t BltFast(int32_t x, int32_t y, CDXDirectDrawSurface& source, const platform::SRect* sourceRect,
                     uint32_t flags);
    uint32_t Blt(const platform::SRect* destinationRect, CDXDirectDrawSurface* source,
                 const platform::SRect* sourceRect, uint32_t flags, uint32_t colourKeyOrFill = 0);
    uint32_t SetColourKey(std::optional<uint32_t> key);
    uint32_t SetPriority(uint32_t priority);
    uint32_t IsLost();
    uint32_t Restore();
    // The next level of a mip chain, or null after the last.
    CRefCountedPtr<CDXDirectDrawSurface> GetNextMipLevel();

    CDXDirectDraw* GetOwner() const { return m_owner; }
    platform::CGfxSurface* GetSurface() const { return m_surface.get(); }
    const platform::GfxSurfacePtr& GetSurfacePtr() const { return m_surface; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    int32_t GetBitsPerPixel() const { return m_bitsPerPixel; }

private:
    explicit CDXDirectDrawSurface(CDXDirectDraw* owner) : m_owner(owner) {}
    // Makes the described surface under the render-device lock and reads it back.
    void CreateFromDesc(const platform::SSurfaceDesc& desc);
    platform::IGfxDevice* Device() const;
    uint32_t Keep(uint32_t result) {
        SetLastResult(result);
        return result;
    }

    CDXDirectDraw* m_owner = nullptr;
    platform::GfxSurfacePtr m_surface;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitsPerPixel = 0;
};
