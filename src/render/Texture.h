#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/Surface.h"

class CDXDirect3DDevice;
class CMmpPicture;
struct SMmpHeader;

// One named texture of the client: a texture surface with its mip chain, filled from an
// MMP picture or from a 24-bit bitmap with an optional grey alpha file. Only the texture
// manager creates, finds and pools textures; its kind is the creation key.
class CTexture : public CBaseObject {
public:
    static constexpr uint32_t kFlagLoaded = 0x8;
    static constexpr uint32_t kFlagOpaqueHint = 0x40;
    static constexpr uint32_t kFlagStaticHint = 0x80;
    static constexpr uint32_t kFlagDynamicHint = 0x100;
    static constexpr uint32_t kFlagShadowHint = 0x200;
    static constexpr uint32_t kFlagSystemMemory = 0x400;
    static constexpr uint32_t kFlagNoAlpha = 0x4000;
    static constexpr uint32_t kFlagAlpha1 = 0x8000;
    static constexpr uint32_t kFlagAlpha4 = 0x10000;
    static constexpr uint32_t kFlagAlpha8 = 0x20000;
    // Set by the client world on the texture the flying hit numbers draw with.
    static constexpr uint32_t kFlagFlyingNumbers = 0x40000;
    static constexpr uint32_t kAlphaFlags = kFlagNoAlpha | kFlagAlpha1 | kFlagAlpha4 | kFlagAlpha8;
    // Any of these keeps a texture for reuse when its last reference goes.
    static constexpr uint32_t kKeptFlags = 0x38;

    CTexture() = default;
    ~CTexture() override;

    int Create() override;
    void Destroy() override;
    const char* GetName() const override { return m_name.c_str(); }
    const char* GetClassName() const override { return "CTexture"; }
    int GetClassId() const override { return 6; }

    // Loads the levels of a checked picture, leaving out the first skip levels. 1 when
    // loaded (or already loaded); 0 when the picture has no way into the chosen pixel
    // format or a surface could not be made.
    [[nodiscard]] int LoadFromPicture(CDXDirect3DDevice* device, const CMmpPicture& picture, uint32_t skip);
    // Moves the picture's levels from skip on into the staging surface's chain; the bytes
    // written, or none when a block picture has no decode mode for the pixel format.
    [[nodiscard]] std::optional<uint32_t> WritePictureLevels(CDXDirectDrawSurface& staging,
                                                             const CMmpPicture& picture, uint32_t skip);
    uint32_t CopyToSurface(CDXDirectDrawSurface& surface, const CMmpPicture& picture, uint32_t skip);
    uint32_t CopyToSurfaceConverting(CDXDirectDrawSurface& surface, const CMmpPicture& picture,
                                     uint32_t skip);
    uint32_t UnpackToSurface(CDXDirectDrawSurface& surface, const CMmpPicture& picture, uint32_t skip,
                             int mode);
    // The decode mode of a block picture into the texture's pixel format: -1 when the
    // blocks are copied as they are, none when no mode exists.
    std::optional<int> ChooseDecodeMode(const SMmpHeader& header) const;

    using CBaseObject::Load;
    // Loads a .bmp file; its alpha file is "a_" + the file name in the same folder.
    [[nodiscard]] int Load(CDXDirect3DDevice* device, std::string_view path);
    // Fills a single-level surface from a 24-bit bitmap and an 8-bit alpha bitmap of the
    // same size (alpha 255 without one). 0 when the bitmap cannot be read or is not
    // 24-bit; 1 otherwise.
    int FillSurface(CDXDirect3DDevice* device, std::string_view bitmapPath, std::string_view alphaPath);
    // An empty surface of the header's size and level count for a blank texture. 1, or
    // 0 when the device refuses it.
    [[nodiscard]] int CreateBlankSurface(CDXDirect3DDevice* device, const SMmpHeader& header);

    // Locks the whole surface and keeps the render-device lock until UnlockSurface.
    // 0 without a surface or when the lock is refused.
    [[nodiscard]] int LockSurface(platform::SLockedRect& locked);
    void UnlockSurface();

    void SetName(std::string_view name) { m_name = name; }
    const std::string& GetTextureName() const { return m_name; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetLoadedSize() const { return m_loadedSize; }
    void SetLoadedSize(uint32_t size) { m_loadedSize = size; }
    const std::vector<uint8_t>& GetDescriptionBytes() const { return m_description; }
    const platform::SPixelFormatInfo& GetPixelFormat() const { return m_pixelFormat; }
    void SetPixelFormat(const platform::SPixelFormatInfo& format) { m_pixelFormat = format; }
    CDXDirectDrawSurface* GetSurface() const { return m_surface.Get(); }
    bool IsLoaded() const { return (GetFlags() & kFlagLoaded) != 0; }

private:
    // The capability sets of the three surface kinds.
    platform::SSurfaceDesc StagingDesc(uint32_t width, uint32_t height, uint32_t levels) const;
    platform::SSurfaceDesc TextureDesc(uint32_t width, uint32_t height, uint32_t levels, bool hints) const;
    platform::SSurfaceDesc BlankDesc(uint32_t width, uint32_t height, uint32_t levels) const;
    bool IsSmallTextureDevice() const;

    std::string m_name;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_loadedSize = 0;
    std::vector<uint8_t> m_description;
    platform::SPixelFormatInfo m_pixelFormat;
    CRefCountedPtr<CDXDirectDrawSurface> m_surface;
    bool m_surfaceLocked = false;
};
