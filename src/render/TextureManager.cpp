/*
 * Finds, creates, loads and composes textures, which are known by a kind and a name. Lookups
 * search the live textures and then a pool of released ones; Unregister fills that pool, a hit
 * brings a texture back from it, and m_releasedBytes is weighed against m_budget when the pool is
 * trimmed. LoadTexture tries a bitmap in the work folder, then the archives, then a composed file
 * there. ComposeLayers writes those composed files, and Create and Destroy delete them. SetDevice
 * has to come before loading, because pixel formats, skipped mip levels and the budget come from
 * the device and settings it reads.
 */
#include "render/TextureManager.h"

#include <algorithm>
#include <string>

#include "app/PathSet.h"
#include "app/Settings.h"
#include "core/Fatal.h"
#include "core/ReportOnce.h"
#include "platform/Files.h"
#include "render/Direct3DDevice.h"
#include "render/GraphicsProcessor.h"
#include "render/MmpPicture.h"
#include "render/TextureFiles.h"

namespace {

// The format of a bitmap load by kind.
uint32_t BitmapFormatForKind(int32_t kind) {
    // Kinds not listed fall through to 565, which has no alpha bits, so a new kind that needs
    // alpha must be added here.
    switch (kind) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
        return kTextureCode1555;
    case 6:
    case 13:
        return kTextureCode4444;
    default:
        return kTextureCode565;
    }
}

// Composed names stay inside "textures\": no separators, no parent folders.
bool IsPlainName(std::string_view name) {
    // The test for ".." is a plain substring search, so a name such as "a..b" is refused as well,
    // and so is an empty name.
    return !name.empty() && name.find_first_of("\\/") == std::string_view::npos &&
           name.find("..") == std::string_view::npos;
}

std::string CachePath(std::string_view name) {
    // No separator is put after the work path, so it must already end in a backslash.
    return GetPathSet().workPath + "textures\\" + std::string(name) + ".mmp";
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    platform::CFile file;
    if (!file.Open(path, platform::EFileMode::Read)) return false;
    const std::optional<uint64_t> size = file.Size();
    constexpr uint64_t kLargest = 256u << 20;
    // The limit is 256 MiB (256 << 20 = 268,435,456 bytes) and is checked before the resize, so a
    // huge file fails without a huge allocation.
    if (!size || *size > kLargest) return false;
    bytes.resize(static_cast<size_t>(*size));
    // A short read counts as failure, but the vector then keeps its new size, so callers must not
    // use the bytes after false.
    return file.Read(bytes) == static_cast<int64_t>(bytes.size());
}

} // namespace

CTextureManager::~CTextureManager() {
    // The qualified name fixes which Destroy runs. After an explicit Destroy the scratch pointer
    // is null and the pool is empty, so those steps do nothing the second time.
    CTextureManager::Destroy();
}

int CTextureManager::Create() {
    if (!CArchiveManager::Create()) return 0;
    // Compositions left by an earlier run are removed before any lookup can find them.
    DeleteCachedTextures();
    const std::string& resources = GetPathSet().resourcesPath;
    // One missing archive turns the result to 0, but the loop goes on and opens the others.
    int opened = 1;
    // A missing archive is not opened (opening one is fatal); lookups skip it.
    for (const char* archive : {"textures.res", "redress.res", "menus.res"}) {
        const std::string path = resources + archive;
        if (!platform::FileExists(path) || !AddArchive(path.c_str())) opened = 0;
    }
    return opened;
}

void CTextureManager::Destroy() {
    if (m_scratch) {
        // The member is cleared before the release, so nothing reached from Release sees the old
        // pointer. This comes before the pool is emptied because Release may put the texture into
        // the pool.
        CTexture* scratch = std::exchange(m_scratch, nullptr);
        scratch->Release();
    }
    DestroyReleasedTextures();
    DeleteCachedTextures();
    // The device reference goes only after the pooled textures and their surfaces have been
    // destroyed.
    m_device.Release();
    CloseArchives();
    CArchiveManager::Destroy();
}

CBaseObject* CTextureManager::CreateInstant(int32_t /*kind*/) {
    return new CTexture;
}

CBaseObject* CTextureManager::NewInstant(int32_t kind, int32_t key) {
    CBaseObject* texture = CArchiveManager::NewInstant(kind, key);
    if (!texture) return nullptr;
    // A new texture gets exactly one of four hint flags by its kind; kinds without a case below
    // count as opaque.
    uint32_t flag = CTexture::kFlagOpaqueHint;
    if (kind == kKindStatic)
        flag = CTexture::kFlagStaticHint;
    else if (kind == kKindDynamic)
        flag = CTexture::kFlagDynamicHint;
    else if (kind == kKindDynamicShadow)
        flag = CTexture::kFlagShadowHint;
    texture->SetFlags(texture->GetFlags() | flag);
    return texture;
}

void CTextureManager::Unregister(CBaseObject* instance) {
    // Only an instance whose last reference is gone is handled here; a null or still referenced
    // one is left alone.
    if (!instance || instance->GetRefCount() != 0) return;
    auto* texture = static_cast<CTexture*>(instance);
    // kKeptFlags is 0x38 and includes kFlagLoaded (0x8), so a loaded texture goes to the pool,
    // while one with none of these bits takes the base class's way out.
    if (!(texture->GetFlags() & CTexture::kKeptFlags)) {
        CArchiveManager::Unregister(instance);
        return;
    }
    // From here the texture is owned by the pool. It leaves the live list, so lookups find it only
    // through TakeReleased, and it joins at the back, which keeps the pool ordered from oldest to
    // newest release.
    RemoveInstant(texture->GetKey());
    m_released.push_back(texture);
    m_releasedBytes += texture->GetLoadedSize();
    if (CDXDirectDrawSurface* surface = texture->GetSurface()) surface->SetPriority(0);
}

void CTextureManager::SetDevice(CDXDirect3DDevice* device) {
    m_device.Assign(device);
    if (!device) {
        // Without a device the cautious values apply: small textures and two skipped levels. The
        // budget keeps its former value.
        m_smallTextures = true;
        m_skipLevels = 2;
        return;
    }
    const int32_t quality = GetSettings().textureQuality;
    // The setting is the number of top mip levels to leave out: 0, 1 and 2 are taken as they are,
    // and any other value, negative ones included, gives 3.
    m_skipLevels = quality >= 0 && quality <= 2 ? quality : 3;
    platform::SDevice3DDesc description;
    if (device->GetDeviceDescription(description) != platform::kGfxOk)
        ReportFatalD3DError(device->GetLastResult(), "Can't get device description.\n");
    // A device limited to 256 in either direction counts as small; one that allows 512 in both
    // does not.
    m_smallTextures = description.maxTextureWidth < 257 || description.maxTextureHeight < 257;
    uint32_t total = 0;
    device->GetAvailableVidMem(platform::EVideoMemory::Texture, &total, nullptr);
    // The pool may hold a tenth of the texture memory reported: 50,000,000 bytes give a budget of
    // 5,000,000.
    m_budget = total / 10;
}

CTexture* CTextureManager::FindTexture(int32_t kind, std::string_view name) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) {
        auto* texture = static_cast<CTexture*>(object);
        // Kind and name must both match, so the same name can exist once for each kind with its
        // own pixel format.
        if (texture->GetCreationKey() == kind && texture->GetTextureName() == name) return texture;
    }
    return TakeReleased(kind, name);
}

CTexture* CTextureManager::TakeReleased(int32_t kind, std::string_view name) {
    for (auto it = m_released.begin(); it != m_released.end(); ++it) {
        CTexture* texture = *it;
        if (texture->GetCreationKey() != kind || texture->GetTextureName() != name) continue;
        // The pointer was copied out before the erase, which invalidates the iterator. The byte
        // count, the live list and the priority then undo what Unregister did. No reference is
        // added here, so the caller has to take one.
        m_released.erase(it);
        m_releasedBytes -= texture->GetLoadedSize();
        RegisterInstant(texture);
        if (CDXDirectDrawSurface* surface = texture->GetSurface()) surface->SetPriority(100);
        return texture;
    }
    return nullptr;
}

CTexture* CTextureManager::FindTextureByName(std::string_view name) {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) {
        auto* texture = static_cast<CTexture*>(object);
        if (texture->GetTextureName() == name) return texture;
    }
    for (CTexture* texture : m_released)
        if (texture->GetTextureName() == name) return TakeReleased(texture->GetCreationKey(), name);
    return nullptr;
}

CTexture* CTextureManager::GetTexture(int32_t kind, std::string_view name) {
    CTexture* texture = FindTexture(kind, name);
    if (!texture) texture = static_cast<CTexture*>(NewInstant(kind));
    // A found texture already has this name, so the call matters only for a new one. The texture
    // is not loaded here.
    if (texture) texture->SetName(name);
    return texture;
}

CTexture* CTextureManager::NewTexture(int32_t kind) {
    return static_cast<CTexture*>(NewInstant(kind));
}

CTexture* CTextureManager::GetLoadedTexture(int32_t kind, std::string_view name) {
    // A texture with this name is returned whatever its kind, and without being loaded here; the
    // kind asked for counts only when a new one is made.
    if (CTexture* found = FindTextureByName(name)) return found;
    CTexture* texture = GetTexture(kind, name);
    // A texture not found is told once by LoadTexture and drawn blank, as before its load.
    if (texture) (void)LoadTexture(texture);
    return texture;
}

CTexture* CTextureManager::GetTextureByKey(int32_t key) const {
    // Unregister takes pooled textures out by their key, so this does not bring one back.
    return static_cast<CTexture*>(FindInstant(key));
}

int CTextureManager::LoadFromPicture(CTexture* texture, std::span<const uint8_t> bytes, std::string_view name,
                                     bool fallback4444) {
    CMmpPicture picture;
    if (!picture.Open(bytes, name)) return 0;
    const SMmpHeader& header = picture.GetHeader();
    CDXDirect3DDevice* device = m_device.Get();
    if (!device) return 0;
    platform::SPixelFormatInfo format;
    // The 4444 format stands in only when the caller allows it and the picture is 8888.
    // LoadTexture allows it for archive entries, while LoadPictureFile does not.
    if (!device->FindTextureFormat(header, format) && !(fallback4444 && header.format == kMmpFormat8888 &&
                                                        device->GetTextureFormat(kTextureCode4444, format)))
        ReportFatalError("CTextureManager::LoadTexture.\n Can't find texture format for texture \"%s\".\n",
                         texture->GetName());
    texture->SetPixelFormat(format);
    const uint32_t levels = picture.GetLevelCount();
    // At least the smallest level is kept: with 3 levels to skip and a picture of 2, min(3, 1)
    // skips one and loads the other.
    const uint32_t skip = std::min<uint32_t>(static_cast<uint32_t>(m_skipLevels), levels - 1);
    return texture->LoadFromPicture(device, picture, skip);
}

int CTextureManager::LoadPictureFile(CTexture* texture, const std::string& path) {
    std::vector<uint8_t> bytes;
    // -1 means the file could not be read, while 0 means it was read but not loaded. Callers print
    // "Can't find" only for -1.
    if (!ReadWholeFile(path, bytes)) return -1;
    return LoadFromPicture(texture, bytes, path, false);
}

int CTextureManager::LoadTexture(CTexture* texture) {
    if (!texture) {
        DebugPrint("CTextureManager::LoadTexture.\n Can't load texture to NULL pointer.\n");
        return 0;
    }
    // A loaded texture is left as it is, so a reload has to clear kFlagLoaded first, as
    // ReloadAllTextures does.
    if (texture->IsLoaded()) {
        DebugPrint("Load already loaded texture \"%s\".\n", texture->GetName());
        return 1;
    }
    const std::string& name = texture->GetTextureName();
    const std::string bitmap = GetPathSet().workPath + "textures\\" + name + ".bmp";
    // A bitmap in the work folder wins over the archives, so it can replace an archived texture of
    // the same name.
    if (!name.empty() && platform::FileExists(bitmap)) {
        const uint32_t code = BitmapFormatForKind(texture->GetCreationKey());
        platform::SPixelFormatInfo format;
        if (!m_device || !m_device->GetTextureFormat(code, format))
            ReportFatalError(
                "CTextureManager::LoadTexture.\n Can't find desired texture format %d for texture "
                "\"%s\".\n",
                static_cast<int>(code), name.c_str());
        texture->SetPixelFormat(format);
        return texture->Load(m_device.Get(), bitmap);
    }
    const std::string entry = name + ".mmp";
    uint32_t size = 0;
    if (const uint8_t* block = GetResource(entry.c_str(), &size)) {
        const int loaded = LoadFromPicture(texture, {block, size}, entry, true);
        // The picture is read straight from the archive block, so the block is closed only after
        // the load.
        CloseFile(const_cast<uint8_t*>(block));
        return loaded;
    }
    const int loaded = LoadPictureFile(texture, CachePath(name));
    if (loaded >= 0) return loaded;
    if (FirstReportOf("texture " + name))
        WarningPrint("CTextureManager::LoadTexture.\n Can't find texture \"%s\"\n", name.c_str());
    return 0;
}

int CTextureManager::LoadTextureFromFolder(CTexture* texture, std::string_view folder) {
    if (!texture) return 0;
    if (texture->IsLoaded()) return 1;
    // The folder must end in a separator, since the name is appended directly. The archives are
    // not searched here.
    const std::string path = std::string(folder) + texture->GetTextureName() + ".mmp";
    const int loaded = LoadPictureFile(texture, path);
    if (loaded >= 0) return loaded;
    // The folder is part of the report key, so the same name missing from two folders is told for
    // each.
    if (FirstReportOf("texture " + std::string(folder) + texture->GetTextureName()))
        WarningPrint("CTextureManager::LoadTexture.\n Can't find texture \"%s\" in directory \"%.*s\"\n",
                     texture->GetName(), static_cast<int>(folder.size()), folder.data());
    return 0;
}

int CTextureManager::LoadAllTextures() {
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next())
        (void)LoadTexture(static_cast<CTexture*>(object)); // each one not found is told by LoadTexture
    return 1;
}

int CTextureManager::ReloadAllTextures() {
    std::vector<CTexture*> textures;
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next())
        textures.push_back(static_cast<CTexture*>(object));
    // Pooled textures are reloaded too, so one taken back later does not bring old contents with
    // it.
    textures.insert(textures.end(), m_released.begin(), m_released.end());
    int all = 1;
    for (CTexture* texture : textures) {
        texture->SetFlags(texture->GetFlags() & ~CTexture::kFlagLoaded);
        if (!LoadTexture(texture)) all = 0;
    }
    return all;
}

void CTextureManager::ReleaseAllTextures() {
    std::vector<CBaseObject*> textures;
    CInstantIterator it;
    for (CBaseObject* object = it.First(this); object; object = it.Next()) textures.push_back(object);
    // The pointers are collected first because Release can reach Unregister, which changes the
    // list the iterator walks. Each texture loses one reference, so one held elsewhere stays
    // alive.
    for (CBaseObject* texture : textures) texture->Release();
}

void CTextureManager::DeleteTexture(CTexture* texture) {
    texture->Destroy();
    // The manager link is cut before the delete, so the dying texture has no manager to report to;
    // the pool has already dropped it or is about to be cleared.
    texture->SetManager(nullptr);
    delete texture;
}

void CTextureManager::TrimReleasedTextures() {
    // The front holds the longest released texture. With a budget of 10 and sizes 4, 5 and 3, the
    // total of 12 drops to 8 after the first deletion and the loop stops.
    while (m_releasedBytes > m_budget && !m_released.empty()) {
        CTexture* oldest = m_released.front();
        m_released.pop_front();
        m_releasedBytes -= oldest->GetLoadedSize();
        DeleteTexture(oldest);
    }
}

void CTextureManager::DestroyReleasedTextures() {
    for (CTexture* texture : m_released) DeleteTexture(texture);
    m_released.clear();
    m_releasedBytes = 0;
}

void CTextureManager::DeleteCachedTextures() {
    DeleteComposedTextures();
}

CTexture* CTextureManager::CreateBlankTexture(uint32_t width, uint32_t height, int32_t kind) {
    uint32_t code = kTextureCode565;
    if (kind == kKindBlank1555)
        code = kTextureCode1555;
    else if (kind == kKindBlank4444)
        code = kTextureCode4444;
    CTexture* texture = NewTexture(kind);
    if (!texture) return nullptr;
    platform::SPixelFormatInfo format;
    if (!m_device || !m_device->GetTextureFormat(code, format))
        ReportFatalError("Can't find texture format %d.\n", static_cast<int>(kind));
    texture->SetPixelFormat(format);
    if (!texture->CreateBlankSurface(m_device.Get(), MakeMmpHeader(code, width, height, 1))) {
        // Taking a reference and dropping it sends the unused texture through the normal release
        // path instead of deleting it directly.
        texture->AddRef();
        texture->Release();
        return nullptr;
    }
    return texture;
}

CTexture* CTextureManager::MakeShadowLike(uint32_t flags) {
    CTexture* texture = NewTexture(kKindShadow);
    if (!texture) return nullptr;
    platform::SPixelFormatInfo format;
    if (!m_device || !m_device->GetTextureFormat(kTextureCode4444, format))
        ReportFatalError("Can't find texture format %d.\n", static_cast<int>(kKindBlank4444));
    texture->SetPixelFormat(format);
    // 0x3C0 covers the four hint flags (0x40, 0x80, 0x100 and 0x200), so the hint set by
    // NewInstant is replaced by the caller's flags and the other bits stay.
    texture->SetFlags((texture->GetFlags() & ~0x3C0u) | flags);
    if (!texture->CreateBlankSurface(m_device.Get(), MakeMmpHeader(kTextureCode4444, 64, 64, 1))) {
        texture->AddRef();
        texture->Release();
        return nullptr;
    }
    return texture;
}

CTexture* CTextureManager::CreateShadowTexture() {
    return MakeShadowLike(CTexture::kFlagShadowHint);
}

CTexture* CTextureManager::GetShadowScratchTexture() {
    if (!m_scratch) {
        m_scratch = MakeShadowLike(CTexture::kFlagSystemMemory);
        // The manager keeps its own reference until Destroy, so callers share one texture. If
        // creation failed the pointer stays null and the next call tries again.
        if (m_scratch) m_scratch->AddRef();
    }
    return m_scratch;
}

bool CTextureManager::ReadComposedFile(std::string_view name, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    return IsPlainName(name) && ReadWholeFile(CachePath(name), bytes);
}

bool CTextureManager::ReadLayerDescription(std::string_view name, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::vector<uint8_t> file;
    std::span<const uint8_t> picture;
    const uint8_t* block = nullptr;
    // A readable composed file hides the archive entry, even when its header turns out to be bad.
    if (ReadWholeFile(CachePath(name), file)) {
        picture = file;
    } else {
        uint32_t size = 0;
        block = GetResource((std::string(name) + ".mmp").c_str(), &size);
        if (!block) return false;
        picture = {block, size};
    }
    SMmpHeader header;
    // The header test must come first: the subtraction is unsigned and would wrap for data shorter
    // than a header.
    bool read = ReadMmpHeader(picture, header) && header.descriptionSize <= picture.size() - kMmpHeaderSize;
    if (read) {
        std::span<const uint8_t> description = picture.subspan(kMmpHeaderSize, header.descriptionSize);
        bytes.assign(description.begin(), description.end());
    }
    // The span points into the block, so the block is closed only after the description has been
    // copied. A file from disk has no block to close.
    if (block) CloseFile(const_cast<uint8_t*>(block));
    return read;
}

int CTextureManager::PaintLayers(std::span<uint32_t> buffer, const std::vector<std::string>& layerNames,
                                 uint32_t size) {
    const size_t pixels = static_cast<size_t>(size) * size;
    int painted = 0;
    // Layers go into the one buffer in list order, so the order of the names matters. The result
    // counts the layers painted, and ComposeLayers gives up on 0.
    for (const std::string& layer : layerNames) {
        uint32_t length = 0;
        const uint8_t* block = GetResource(layer.c_str(), &length);
        if (!block) {
            // The composed texture goes without this layer; its author is told once.
            if (FirstReportOf("layer " + layer))
                WarningPrint("Can't find texture \"%s\" for layer composition: the texture is composed "
                             "without it.\n",
                             layer.c_str());
            continue;
        }
        CMmpPicture picture;
        if (picture.Open({block, length}, layer)) {
            const SMmpHeader& header = picture.GetHeader();
            // Layers are not scaled, so each must be a square of exactly the composition's size.
            if (header.width != size || header.height != size)
                ReportFatalError("Texture \"%s\" dimentions are incorrect.\n", layer.c_str());
            GetGraphicsProcessor().UnpackPicture(buffer, picture.GetLevel(0), pixels,
                                                 header.format == kMmpFormatPNT3);
            ++painted;
        }
        CloseFile(const_cast<uint8_t*>(block));
    }
    return painted;
}

int CTextureManager::ComposeLayers(std::string& resultName, const CLayerDescription& description,
                                   std::string_view name, std::string_view alternativeName, uint32_t levels,
                                   uint32_t fill, uint32_t format) {
    // Both names are checked up front because either may become the file that is written or
    // deleted.
    for (std::string_view candidate : {name, alternativeName})
        if (!IsPlainName(candidate)) {
            WarningPrint("Composed texture \"%.*s\" refused: its name leaves the textures folder.\n",
                         static_cast<int>(candidate.size()), candidate.data());
            return 0;
        }
    std::vector<uint8_t> stored;
    resultName = name;
    const auto readStored = [&stored](std::string_view candidate) {
        std::vector<uint8_t> file;
        stored.clear();
        if (!ReadWholeFile(CachePath(candidate), file)) return false;
        SMmpHeader header;
        // A file with a bad header still counts as present, only with an empty description.
        if (ReadMmpHeader(file, header) && header.descriptionSize <= file.size() - kMmpHeaderSize)
            stored.assign(file.begin() + kMmpHeaderSize,
                          file.begin() + kMmpHeaderSize + header.descriptionSize);
        return true;
    };
    // The stored description decides on reuse. An equal one under either name returns 1 without
    // painting. Otherwise a present but different file under the first name is overwritten. If the
    // first is unreadable, the result goes to the alternative when that is unreadable too, and to
    // the first name when the alternative holds another composition.
    if (readStored(name)) {
        if (stored == description.bytes) return 1;
    } else if (alternativeName != name) {
        if (readStored(alternativeName)) {
            if (stored == description.bytes) {
                resultName = alternativeName;
                return 1;
            }
        } else {
            resultName = alternativeName;
        }
    }
    const std::string path = CachePath(resultName);
    if (description.layerNames.empty()) {
        // With no layers there is nothing to compose, so a stale file under the chosen name is
        // removed.
        platform::DeleteFile(path);
        return 0;
    }
    const uint32_t size = description.size;
    // The limit bounds the buffer: 4096 x 4096 pixels of 4 bytes are 64 MiB.
    if (size == 0 || size > 4096) return 0;
    std::vector<uint32_t> buffer(static_cast<size_t>(size) * size, fill);
    if (PaintLayers(buffer, description.layerNames, size) == 0) return 0;

    int layout = kLayout565;
    if (format == kTextureCode1555)
        layout = kLayout1555;
    else if (format == kTextureCode4444)
        layout = kLayout4444;
    SMmpHeader header = MakeMmpHeader(format, size, size, std::max(levels, 1u));
    // The description is stored between header and pixels, and its size must be in the header,
    // because the next call compares these bytes to decide on reuse.
    header.descriptionSize = static_cast<uint32_t>(description.bytes.size());
    std::vector<uint8_t> out;
    AppendMmpHeader(out, header);
    out.insert(out.end(), description.bytes.begin(), description.bytes.end());
    const CGraphicsProcessor& processor = GetGraphicsProcessor();
    std::vector<uint16_t> converted;
    std::vector<uint32_t> half;
    uint32_t side = size;
    for (uint32_t level = 0; level < header.levels && side > 0; ++level) {
        if (level > 0) {
            side /= 2;
            if (side == 0) break;
            half.assign(static_cast<size_t>(side) * side, 0);
            processor.ReduceMipLevel(half, buffer, side);
            // After the swap the buffer holds just the reduced level, which is the source for the
            // next one. A size of 64 with 3 levels writes sides 64, 32 and 16.
            buffer.swap(half);
        }
        converted.assign(static_cast<size_t>(side) * side, 0);
        processor.ConvertRow(converted, std::span<const uint32_t>(buffer), layout, converted.size());
        for (uint16_t pixel : converted) {
            // Pixels are written low byte first whatever the machine's byte order: 0xF81F becomes
            // 0x1F, 0xF8.
            out.push_back(static_cast<uint8_t>(pixel));
            out.push_back(static_cast<uint8_t>(pixel >> 8));
        }
    }
    const std::string folder = GetPathSet().workPath + "textures\\";
    // A folder that cannot be made fails the write below, which is told.
    if (!platform::DirectoryExists(folder)) (void)platform::CreateDirectory(folder);
    // The whole file is built in memory and replaced in one step, so a half-written composition is
    // not left under the final name.
    if (!platform::ReplaceFileAtomically(platform::ResolvePath(path),
                                         {reinterpret_cast<const char*>(out.data()), out.size()}))
        ReportFatalError("Can't open file \"%s\" to write result texture.\n", path.c_str());
    return 1;
}
