/*
 * Turns pictures, plain bitmaps or bare dimensions into Direct3D texture surfaces. Both loaders
 * build a system-memory staging surface and a managed texture in the same pixel format, write the
 * pixels into the staging one and let the device copy it across. Picture levels are copied,
 * converted or unpacked, depending on how the picture's format relates to m_pixelFormat, which
 * must therefore be set after Create and before a load. Device calls are made under one shared
 * render device lock, which LockSurface keeps held until UnlockSurface.
 */
#include "render/Texture.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/Settings.h"
#include "core/Fatal.h"
#include "platform/Files.h"
#include "render/Dib.h"
#include "render/Direct3DDevice.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/PixelFormat.h"
#include "render/TextureManager.h"

namespace {

using platform::SLockedRect;
using platform::SPixelFormatInfo;
using platform::SSurfaceDesc;

// Levels locked this way are write-only: the copy loops must not read pixels back from them.
constexpr uint32_t kLevelLockFlags =
    platform::kLockWait | platform::kLockWriteOnly | platform::kLockNoSysLock;

// Counts the bits a channel occupies, wherever they lie: 0x07E0 gives 6.
uint32_t ChannelBits(uint32_t mask) {
    return static_cast<uint32_t>(std::popcount(mask));
}

// Rows of memory of a level: block rows for block formats.
uint32_t LevelRows(const SMmpHeader& header, uint32_t height) {
    // Blocks cover four pixel rows and a partial block still takes a whole row: height 10 gives 3
    // rows, height 2 gives 1.
    return IsMmpBlockFormat(header.format) ? (height + 3) / 4 : height;
}

// Writes the lowest byte first. A pixel that would not fit wholly in the row is dropped, so a
// picture wider than the locked row cannot write past it.
void StorePixel(std::span<uint8_t> row, size_t x, uint32_t bytesPerPixel, uint32_t value) {
    const size_t at = x * bytesPerPixel;
    if (at + bytesPerPixel > row.size()) return;
    for (uint32_t i = 0; i < bytesPerPixel; ++i) row[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Returns an empty pointer when the device refuses, so callers must test the result. The device
// result is recorded in either case.
CRefCountedPtr<CDXDirectDrawSurface> MakeSurface(CDXDirect3DDevice* device, const SSurfaceDesc& desc,
                                                 std::string_view name) {
    platform::GfxSurfacePtr made;
    uint32_t result;
    {
        // Held just for the creation, so it is free again before the warning is printed and before
        // the caller takes it for the copy.
        std::lock_guard lock(platform::RenderDeviceLock());
        result = device->GetDevice()->CreateSurface(desc, made);
    }
    device->SetLastResult(result);
    if (result != platform::kGfxOk || !made) {
        WarningPrint("Texture \"%.*s\": the device refused a %u x %u surface (0x%.8X).\n",
                     static_cast<int>(name.size()), name.data(), desc.width, desc.height, result);
        return {};
    }
    return CRefCountedPtr<CDXDirectDrawSurface>(new CDXDirectDrawSurface(device, std::move(made)));
}

// Reads a whole bitmap file; false (and an empty bitmap) when it cannot be opened or read.
// A missing file is no fault (alpha files are optional); one that is there but cannot be
// opened is told with the system's reason.
bool ReadBitmap(std::string_view path, CDib& dib) {
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) {
        // Saved at once, since the file check below may itself change errno.
        const int error = errno;
        if (platform::FileExists(path))
            WarningPrint("The bitmap file \"%s\" cannot be opened: %s.\n",
                         platform::ToNativePath(path).c_str(), std::strerror(error));
        return false;
    }
    return dib.Read(file, path) != 0;
}

} // namespace

// A texture destroyed while locked would leave the shared render device lock held, so it is given
// back here.
CTexture::~CTexture() {
    if (m_surfaceLocked) UnlockSurface();
}

// Resets the members to an empty texture but leaves the flags alone; Destroy is the one that
// clears those.
int CTexture::Create() {
    m_name.clear();
    m_surface.Release();
    m_width = m_height = m_loadedSize = 0;
    m_pixelFormat = {};
    m_description.clear();
    return 1;
}

void CTexture::Destroy() {
    // Must precede the release: UnlockSurface does nothing once the surface is gone, and the
    // device lock would then stay held.
    if (m_surfaceLocked) UnlockSurface();
    m_surface.Release();
    // Drops the hints along with the loaded and alpha flags, so hints have to be set again before
    // the next load.
    SetFlags(0);
}

bool CTexture::IsSmallTextureDevice() const {
    const auto* manager = dynamic_cast<const CTextureManager*>(GetManager());
    // False as well when there is no manager or it is of another type.
    return manager && manager->IsSmallTextureDevice();
}

// The common base of the three descriptions: a system-memory texture in m_pixelFormat. Only a
// chain of more than one level gets the mipmap fields.
SSurfaceDesc CTexture::StagingDesc(uint32_t width, uint32_t height, uint32_t levels) const {
    SSurfaceDesc desc;
    desc.fields =
        platform::kDescCaps | platform::kDescWidth | platform::kDescHeight | platform::kDescPixelFormat;
    desc.width = width;
    desc.height = height;
    desc.pixelFormat = m_pixelFormat;
    desc.caps = platform::kCapsTexture | platform::kCapsSystemMemory;
    if (levels > 1) {
        desc.fields |= platform::kDescMipMapCount;
        desc.caps |= platform::kCapsMipMap | platform::kCapsComplex;
        desc.mipMapCount = levels;
    }
    return desc;
}

// Starts from the staging description so that size, format and levels agree for LoadTexture, then
// swaps system memory for a managed, write-only texture.
SSurfaceDesc CTexture::TextureDesc(uint32_t width, uint32_t height, uint32_t levels, bool hints) const {
    SSurfaceDesc desc = StagingDesc(width, height, levels);
    desc.caps = (desc.caps & ~platform::kCapsSystemMemory) | platform::kCapsWriteOnly;
    desc.caps2 = platform::kCaps2D3DTextureManage;
    if (hints) {
        const uint32_t flags = GetFlags();
        // One hint at most is passed on: opaque goes before static, and static before dynamic or
        // shadow.
        if (flags & kFlagOpaqueHint)
            desc.caps2 |= platform::kCaps2Opaque;
        else if (flags & kFlagStaticHint)
            desc.caps2 |= platform::kCaps2HintStatic;
        else if (flags & (kFlagDynamicHint | kFlagShadowHint))
            desc.caps2 |= platform::kCaps2HintDynamic;
    }
    return desc;
}

SSurfaceDesc CTexture::BlankDesc(uint32_t width, uint32_t height, uint32_t levels) const {
    SSurfaceDesc desc = StagingDesc(width, height, levels);
    const uint32_t flags = GetFlags();
    // Without the system-memory flag the surface becomes a managed texture; with it, the staging
    // caps stay and the surface counts as dynamic unless a stronger hint is set.
    if (!(flags & kFlagSystemMemory)) {
        desc.caps &= ~platform::kCapsSystemMemory;
        desc.caps2 = platform::kCaps2TextureManage;
    }
    if (flags & kFlagOpaqueHint)
        desc.caps2 |= platform::kCaps2Opaque;
    else if (flags & kFlagStaticHint)
        desc.caps2 |= platform::kCaps2HintStatic;
    else if (flags & (kFlagDynamicHint | kFlagShadowHint | kFlagSystemMemory))
        desc.caps2 |= platform::kCaps2HintDynamic;
    return desc;
}

// Has three outcomes: -1 when the surface takes the picture's blocks as they are, a mode number
// for DecodeDXT, or nothing when the blocks cannot be unpacked into m_pixelFormat.
std::optional<int> CTexture::ChooseDecodeMode(const SMmpHeader& header) const {
    if ((m_pixelFormat.flags & platform::kPixelFourCC) && m_pixelFormat.fourCC == header.format) return -1;
    const uint32_t r = ChannelBits(m_pixelFormat.redMask);
    const uint32_t g = ChannelBits(m_pixelFormat.greenMask);
    const uint32_t b = ChannelBits(m_pixelFormat.blueMask);
    // The alpha mask counts only when the format declares alpha, which is what separates 555 from
    // 1555.
    const uint32_t a =
        (m_pixelFormat.flags & platform::kPixelAlphaPixels) ? ChannelBits(m_pixelFormat.alphaMask) : 0;
    uint32_t target = 0;
    if (r == 5 && g == 6 && b == 5 && a == 0)
        target = kMmpFormat565;
    else if (r == 5 && g == 5 && b == 5 && a == 0)
        target = kMmpFormat555;
    else if (r == 5 && g == 5 && b == 5 && a == 1)
        target = kMmpFormat1555;
    else if (r == 4 && g == 4 && b == 4 && a == 4)
        target = kMmpFormat4444;
    else if (r == 8 && g == 8 && b == 8 && a == 8)
        target = kMmpFormat8888;
    else
        ReportFatalError("Can't find decode format.\n");
    // DXT1 unpacks to the three formats with at most one alpha bit, DXT2 and DXT3 only to 4444.
    // Any other pair, such as DXT3 into 565, falls through to no mode.
    if (header.format == kMmpFormatDXT1) {
        if (target == kMmpFormat565) return kDecodeDxt1To565;
        if (target == kMmpFormat555) return kDecodeDxt1To555;
        if (target == kMmpFormat1555) return kDecodeDxt1To1555;
    } else if (target == kMmpFormat4444) {
        if (header.format == kMmpFormatDXT2) return kDecodeDxt2To4444;
        if (header.format == kMmpFormatDXT3) return kDecodeDxt3To4444;
    }
    return std::nullopt;
}

// Returns 1 at once if a picture is already loaded, without looking at the new one. Otherwise it
// settles the starting level, fills a staging surface and has the device copy it into the texture.
int CTexture::LoadFromPicture(CDXDirect3DDevice* device, const CMmpPicture& picture, uint32_t skip) {
    if (IsLoaded()) return 1;
    if (!device || !picture.IsOpen()) return 0;
    const SMmpHeader& header = picture.GetHeader();
    // Tested before any surface is made, so an impossible format costs nothing and
    // WritePictureLevels can count on having a mode.
    if (IsMmpBlockFormat(header.format) && !ChooseDecodeMode(header)) {
        WarningPrint("Texture \"%s\": no decode mode for the picture's blocks in the chosen format.\n",
                     m_name.c_str());
        return 0;
    }
    const uint32_t levelCount = picture.GetLevelCount();
    // Shifting a 32-bit value by 32 or more is undefined, hence the limit of 31.
    uint32_t k = std::min(skip, 31u);
    uint32_t w = header.width >> k;
    uint32_t h = header.height >> k;
    if (IsSmallTextureDevice())
        while ((w >= 512 || h >= 512) && k < 31) {
            ++k;
            w >>= 1;
            h >>= 1;
        }
    // A long, narrow picture can shift one side to zero: 256 x 4 skipped by 3 levels becomes 32 x
    // 1.
    w = std::max(w, 1u);
    h = std::max(h, 1u);
    // Levels that remain after the skipped ones: 8 levels with k at 2 leave 6. With mipmapping off
    // only the first of them is used.
    uint32_t n = levelCount > k ? levelCount - k : 1;
    if (GetSettings().mipmapping == 0) n = 1;
    // The stored size is that of the first level used, not the picture's full size.
    m_width = w;
    m_height = h;
    CRefCountedPtr<CDXDirectDrawSurface> staging = MakeSurface(device, StagingDesc(w, h, n), m_name);
    if (!staging) return 0;
    CRefCountedPtr<CDXDirectDrawSurface> texture = MakeSurface(device, TextureDesc(w, h, n, true), m_name);
    if (!texture) return 0;
    m_surface = texture;
    // Passes k rather than skip, because the loop for small-texture devices may have raised it;
    // the surface size and the copied levels must start at the same place.
    m_loadedSize = WritePictureLevels(*staging, picture, k).value_or(0);
    {
        std::lock_guard lock(platform::RenderDeviceLock());
        device->SetLastResult(
            device->GetDevice()->LoadTexture(*texture->GetSurface(), *staging->GetSurface()));
    }
    // Old alpha flags go first, so just one depth can be set. A depth other than 0, 1, 4 or 8
    // leaves them all clear.
    uint32_t flags = GetFlags() & ~kAlphaFlags;
    switch (header.alpha.bits) {
    case 0:
        flags |= kFlagNoAlpha;
        break;
    case 1:
        flags |= kFlagAlpha1;
        break;
    case 4:
        flags |= kFlagAlpha4;
        break;
    case 8:
        flags |= kFlagAlpha8;
        break;
    default:
        break;
    }
    SetFlags(flags | kFlagLoaded);
    texture->SetPriority(100);
    std::span<const uint8_t> description = picture.GetDescription();
    // Copied, so the description does not depend on the picture staying open.
    m_description.assign(description.begin(), description.end());
    return 1;
}

// Picks the writer for the picture's format and returns the number of bytes it reports.
// Uncompressed pictures are copied raw unless they are 8888 going into a surface that is not 32
// bits deep.
std::optional<uint32_t> CTexture::WritePictureLevels(CDXDirectDrawSurface& staging,
                                                     const CMmpPicture& picture, uint32_t skip) {
    const SMmpHeader& header = picture.GetHeader();
    if (IsMmpBlockFormat(header.format)) {
        const std::optional<int> mode = ChooseDecodeMode(header);
        if (!mode) return std::nullopt;
        if (*mode < 0) return CopyToSurface(staging, picture, skip);
        return UnpackToSurface(staging, picture, skip, *mode);
    }
    if (header.format == kMmpFormat8888 && m_pixelFormat.bitsPerPixel != 32)
        return CopyToSurfaceConverting(staging, picture, skip);
    return CopyToSurface(staging, picture, skip);
}

// Copies the stored rows unchanged, so the picture's layout must already be that of the surface.
// It stops at the end of either the surface's mip chain or the picture's levels, whichever comes
// first.
uint32_t CTexture::CopyToSurface(CDXDirectDrawSurface& surface, const CMmpPicture& picture, uint32_t skip) {
    const SMmpHeader& header = picture.GetHeader();
    uint32_t written = 0;
    CRefCountedPtr<CDXDirectDrawSurface> level(&surface);
    for (uint32_t k = skip; level && k < picture.GetLevelCount(); ++k) {
        std::span<const uint8_t> source = picture.GetLevel(k);
        const uint32_t rows = LevelRows(header, picture.GetLevelHeight(k));
        // Row length follows from the level's size: a 64 x 64 DXT1 level has 2048 bytes in 16
        // block rows, so 128 each. Zero rows would otherwise divide by zero.
        const size_t rowBytes = rows ? source.size() / rows : 0;
        SLockedRect locked;
        if (level->Lock(nullptr, kLevelLockFlags, locked) != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(), "CTexture::CopyToSurface\n Can't lock surface\n");
        for (uint32_t r = 0; r < rows; ++r) {
            std::span<uint8_t> row = locked.Row(r);
            // The surface's rows may be longer or shorter than the picture's, so only the part
            // common to both is copied.
            const size_t count = std::min(rowBytes, row.size());
            std::copy_n(source.begin() + static_cast<ptrdiff_t>(r * rowBytes), count, row.begin());
        }
        written += static_cast<uint32_t>(source.size());
        if (level->Unlock() != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(), "CTexture::CopyToSurface\n Can't unlock surface\n");
        level = level->GetNextMipLevel();
    }
    return written;
}

// Repacks each 8888 pixel into the surface's own format, level by level. The returned size counts
// the converted pixels, not the picture's bytes.
uint32_t CTexture::CopyToSurfaceConverting(CDXDirectDrawSurface& surface, const CMmpPicture& picture,
                                           uint32_t skip) {
    CPixelFormat format;
    format.SetFromDDPixelFormat(&m_pixelFormat);
    const uint32_t bytesPerPixel = std::max<uint32_t>(surface.GetBitsPerPixel() / 8, 1);
    uint32_t written = 0;
    CRefCountedPtr<CDXDirectDrawSurface> level(&surface);
    for (uint32_t k = skip; level && k < picture.GetLevelCount(); ++k) {
        std::span<const uint8_t> source = picture.GetLevel(k);
        const uint32_t w = picture.GetLevelWidth(k);
        const uint32_t h = picture.GetLevelHeight(k);
        SLockedRect locked;
        if (level->Lock(nullptr, kLevelLockFlags, locked) != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(), "CTexture::CopyToSurface\n Can't lock surface\n");
        for (uint32_t y = 0; y < h; ++y) {
            std::span<uint8_t> row = locked.Row(y);
            for (uint32_t x = 0; x < w; ++x) {
                const size_t at = (static_cast<size_t>(y) * w + x) * 4;
                // Pixels are stored blue, green, red, alpha; the shifts put them together as one
                // ARGB value with alpha on top.
                const uint32_t argb = source[at] | (source[at + 1] << 8) | (source[at + 2] << 16) |
                                      (static_cast<uint32_t>(source[at + 3]) << 24);
                StorePixel(row, x, bytesPerPixel, format.FromARGB(argb));
            }
        }
        written += w * h * bytesPerPixel;
        if (level->Unlock() != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(), "CTexture::CopyToSurface\n Can't unlock surface\n");
        level = level->GetNextMipLevel();
    }
    return written;
}

// Decodes each level into a temporary array of 16-bit pixels, then stores it row by row, since a
// locked row can be longer than the level is wide.
uint32_t CTexture::UnpackToSurface(CDXDirectDrawSurface& surface, const CMmpPicture& picture, uint32_t skip,
                                   int mode) {
    CGraphicsProcessor& processor = GetGraphicsProcessor();
    std::vector<uint16_t> pixels;
    uint32_t written = 0;
    CRefCountedPtr<CDXDirectDrawSurface> level(&surface);
    for (uint32_t k = skip; level && k < picture.GetLevelCount(); ++k) {
        const uint32_t w = picture.GetLevelWidth(k);
        const uint32_t h = picture.GetLevelHeight(k);
        // The array is reused, so it is zeroed for each level; otherwise a level cut short would
        // show pixels of the one before.
        pixels.assign(static_cast<size_t>(w) * h, 0);
        SLockedRect locked;
        if (level->Lock(nullptr, kLevelLockFlags, locked) != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(),
                                "CTexture::UnpackToSurface\n Can't lock render surface\n");
        // A cut level decodes what it holds; the rest stays black.
        if (!processor.DecodeDXT(pixels, picture.GetLevel(k), mode, w, h))
            WarningPrint(
                "Texture \"%s\": compressed level %u is cut short; its missing part is drawn black\n",
                m_name.c_str(), k);
        for (uint32_t y = 0; y < h; ++y) {
            std::span<uint8_t> row = locked.Row(y);
            // Two bytes per pixel is fixed, because each mode ChooseDecodeMode offers unpacks to a
            // 16-bit format.
            for (uint32_t x = 0; x < w; ++x) StorePixel(row, x, 2, pixels[static_cast<size_t>(y) * w + x]);
        }
        written += w * h * 2;
        if (level->Unlock() != platform::kGfxOk)
            ReportFatalD3DError(level->GetLastResult(),
                                "CTexture::UnpackToSurface\n Can't unlock render surface\n");
        level = level->GetNextMipLevel();
    }
    return written;
}

// Derives the name of the alpha file by putting a_ before the file name and keeping the folder:
// textures\wall.bmp pairs with textures\a_wall.bmp. The work itself is done by FillSurface.
int CTexture::Load(CDXDirect3DDevice* device, std::string_view path) {
    if (IsLoaded() && m_name == path) {
        DebugPrint("CTexture::Load.\n Texture \"%.*s\" already loaded.\n", static_cast<int>(path.size()),
                   path.data());
        return 1;
    }
    const size_t slash = path.find_last_of("\\/");
    // A path without a folder starts its name at 0, so the prefix goes to the very front.
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string alphaPath(path.substr(0, nameStart));
    alphaPath += "a_";
    alphaPath += path.substr(nameStart);
    return FillSurface(device, path, alphaPath);
}

// Loads a 24-bit bitmap as a texture with a single level. The bitmap is required, while a missing
// or unfit alpha file only makes the texture opaque.
int CTexture::FillSurface(CDXDirect3DDevice* device, std::string_view bitmapPath,
                          std::string_view alphaPath) {
    if (IsLoaded()) return 1;
    CDib bitmap;
    if (!device || !ReadBitmap(bitmapPath, bitmap)) {
        WarningPrint("Texture \"%s\": its picture \"%.*s\" cannot be read\n", m_name.c_str(),
                     static_cast<int>(bitmapPath.size()), bitmapPath.data());
        return 0;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    bitmap.GetDimensions(width, height);
    const auto signedHeight = static_cast<int32_t>(height);
    // A bitmap may carry a negative height to mark rows stored top-down; its size is the absolute
    // value. Negating as unsigned avoids signed overflow.
    height = signedHeight < 0 ? 0u - height : height;
    // Bitmap rows are padded to four bytes: width 5 needs 15 bytes and takes 16. The size test
    // below then ensures that all rows are there before pixels are read.
    const size_t stride = ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
    if (bitmap.GetBitCount() != 24 || width == 0 || height == 0 ||
        bitmap.GetBits().size() < stride * height) {
        WarningPrint("Bitmap texture \"%.*s\" must be a 24-bit picture instead of %d bits.\n",
                     static_cast<int>(bitmapPath.size()), bitmapPath.data(), bitmap.GetBitCount());
        return 0;
    }
    CDib alpha;
    std::span<const uint8_t> alphaBits;
    size_t alphaStride = 0;
    if (ReadBitmap(alphaPath, alpha)) {
        uint32_t alphaWidth = 0;
        uint32_t alphaHeight = 0;
        alpha.GetDimensions(alphaWidth, alphaHeight);
        // The same padding at one byte per pixel: width 5 takes 8 bytes. It uses the bitmap's
        // width, which the alpha file has to share to be accepted.
        alphaStride = ((static_cast<size_t>(width) + 3) / 4) * 4;
        // The height is compared with its sign, so a top-down alpha file is refused for a
        // bottom-up bitmap, as their rows would run in opposite directions.
        if (alpha.GetBitCount() != 8) {
            // The texture still loads, fully opaque; the author of the alpha file is told.
            WarningPrint("Alpha-file %.*s must be 8bit gray instead of %d: the texture stays opaque.\n",
                         static_cast<int>(alphaPath.size()), alphaPath.data(), alpha.GetBitCount());
        } else if (alphaWidth != width || alphaHeight != static_cast<uint32_t>(signedHeight) ||
                   alpha.GetBits().size() < alphaStride * height) {
            WarningPrint("Alpha file \"%.*s\" differs in size from its bitmap; the texture stays opaque.\n",
                         static_cast<int>(alphaPath.size()), alphaPath.data());
        } else {
            // Set only after all the checks; left empty, it makes the pixel loop use alpha 255.
            alphaBits = alpha.GetBits();
        }
    }
    m_width = width;
    m_height = height;
    CRefCountedPtr<CDXDirectDrawSurface> staging = MakeSurface(device, StagingDesc(width, height, 1), m_name);
    if (!staging) return 0;
    CRefCountedPtr<CDXDirectDrawSurface> texture =
        MakeSurface(device, TextureDesc(width, height, 1, false), m_name);
    if (!texture) return 0;
    m_surface = texture;
    CPixelFormat format;
    format.SetFromDDPixelFormat(&m_pixelFormat);
    const uint32_t bytesPerPixel = std::max<uint32_t>(staging->GetBitsPerPixel() / 8, 1);
    std::span<const uint8_t> bits = bitmap.GetBits();
    {
        // Taken after both surfaces are made, because MakeSurface takes this lock itself, and held
        // from the first pixel written until the device has copied the staging surface.
        std::lock_guard lock(platform::RenderDeviceLock());
        SLockedRect locked;
        if (staging->Lock(nullptr, platform::kLockWait | platform::kLockWriteOnly, locked) !=
            platform::kGfxOk)
            ReportFatalD3DError(staging->GetLastResult(), "Can't lock surface.\n");
        // Rows go in as the file stores them, each with its padding skipped.
        for (uint32_t r = 0; r < height; ++r) {
            std::span<uint8_t> row = locked.Row(r);
            for (uint32_t x = 0; x < width; ++x) {
                // Three bytes per pixel in the order blue, green, red, which is why red comes from
                // index 2 below.
                const uint8_t* pixel = bits.data() + r * stride + static_cast<size_t>(x) * 3;
                const uint32_t a = alphaBits.empty() ? 255u : alphaBits[r * alphaStride + x];
                const uint32_t argb =
                    (a << 24) | (static_cast<uint32_t>(pixel[2]) << 16) | (pixel[1] << 8) | pixel[0];
                StorePixel(row, x, bytesPerPixel, format.FromARGB(argb));
            }
        }
        if (staging->Unlock() != platform::kGfxOk)
            ReportFatalD3DError(staging->GetLastResult(), "Can't unlock surface.\n");
        device->SetLastResult(
            device->GetDevice()->LoadTexture(*texture->GetSurface(), *staging->GetSurface()));
    }
    SetFlags(GetFlags() | kFlagLoaded);
    return 1;
}

// Makes a surface without writing pixels to it. Only the size and level count come from the
// header; the format is m_pixelFormat. The loaded flag is not set here.
int CTexture::CreateBlankSurface(CDXDirect3DDevice* device, const SMmpHeader& header) {
    if (!device) return 0;
    // A header with no levels still gets its one surface.
    const uint32_t levels = std::max(header.levels, 1u);
    CRefCountedPtr<CDXDirectDrawSurface> surface =
        MakeSurface(device, BlankDesc(header.width, header.height, levels), m_name);
    if (!surface) return 0;
    m_surface = surface;
    m_width = header.width;
    m_height = header.height;
    // Counts the top level only: 256 x 256 at 16 bits gives 131072 bytes.
    m_loadedSize = m_pixelFormat.bitsPerPixel * header.width * header.height / 8;
    return 1;
}

// On success the render device lock stays held after the return, so each success needs an
// UnlockSurface, and other threads wait for the device until then. On failure the lock is given
// back and nothing needs undoing.
int CTexture::LockSurface(SLockedRect& locked) {
    if (!m_surface) return 0;
    platform::RenderDeviceLock().lock();
    if (m_surface->Lock(nullptr, kLevelLockFlags, locked) != platform::kGfxOk) {
        platform::RenderDeviceLock().unlock();
        return 0;
    }
    m_surfaceLocked = true;
    return 1;
}

void CTexture::UnlockSurface() {
    // Makes a second call harmless; without the flag it would release a device lock that is not
    // held.
    if (!m_surface || !m_surfaceLocked) return;
    m_surfaceLocked = false;
    m_surface->Unlock();
    // Released last, so the surface is unlocked before another thread can reach the device.
    platform::RenderDeviceLock().unlock();
}
