#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "core/RefCounting.h"
#include "core/ResourceArchiveManager.h"
#include "render/Direct3DDevice.h"
#include "render/Texture.h"

// The request of a composed texture: its identity bytes (kept as the picture's
// description), the layer pictures painted in order, and the side of the square result.
struct CLayerDescription {
    std::vector<uint8_t> bytes;
    std::vector<std::string> layerNames;
    uint32_t size = 0;
};

// The client world's one texture cache and loader: creates textures by kind, finds them
// by kind and name or by name, loads them from a loose bitmap, an archive picture or a
// composed picture under the work folder, keeps unreferenced textures for reuse within a
// tenth of the texture memory, composes textures from layers and makes blank and shadow
// textures.
class CTextureManager : public CArchiveManager {
public:
    // Kinds with a meaning of their own.
    static constexpr int32_t kKindBlank565 = 30;
    static constexpr int32_t kKindBlank1555 = 32;
    static constexpr int32_t kKindBlank4444 = 33;
    static constexpr int32_t kKindShadow = 37;
    static constexpr int32_t kKindStatic = 62;
    static constexpr int32_t kKindDynamic = 63;
    static constexpr int32_t kKindDynamicShadow = 64;

    CTextureManager() = default;
    ~CTextureManager() override;

    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CTextureManager"; }
    int GetClassId() const override { return 38; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t kind) override;
    CBaseObject* NewInstant(int32_t kind, int32_t key = -1) override;
    void Unregister(CBaseObject* instance) override;
    const char* GetManagedName() const { return "textures"; }

    // Holds the device (none: small textures and skip 2); reads "TextureQuality", the
    // largest texture side and the texture memory.
    void SetDevice(CDXDirect3DDevice* device);
    CDXDirect3DDevice* GetDevice() const { return m_device.Get(); }

    [[nodiscard]] CTexture* FindTexture(int32_t kind, std::string_view name);
    CTexture* TakeReleased(int32_t kind, std::string_view name);
    [[nodiscard]] CTexture* FindTextureByName(std::string_view name);
    CTexture* GetTexture(int32_t kind, std::string_view name);
    CTexture* NewTexture(int32_t kind);
    CTexture* GetLoadedTexture(int32_t kind, std::string_view name);
    // The registered texture of that key, or null.
    CTexture* GetTextureByKey(int32_t key) const;
    // An archive entry; the caller hands it back with CloseFile.
    const uint8_t* LookupArchiveEntry(const char* name, uint32_t* outSize = nullptr) {
        return GetResource(name, outSize);
    }

    // 1 when loaded (or already loaded); 0 for no texture, a texture found nowhere
    // (retried at the next call) or a picture that cannot be loaded.
    [[nodiscard]] int LoadTexture(CTexture* texture);
    [[nodiscard]] int LoadTextureFromFolder(CTexture* texture, std::string_view folder);
    [[nodiscard]] int LoadAllTextures();
    int ReloadAllTextures();
    void ReleaseAllTextures();

    void TrimReleasedTextures();
    // The client world's cache step (every 32 client ticks): trims the released
    // textures to the budget.
    void CacheStep() {
        TrimReleasedTextures();
        ++m_cacheSteps;
    }
    uint32_t GetCacheStepCount() const { return m_cacheSteps; }
    void DestroyReleasedTextures();
    void DeleteCachedTextures();

    [[nodiscard]] CTexture* CreateBlankTexture(uint32_t width, uint32_t height, int32_t kind);
    [[nodiscard]] CTexture* CreateShadowTexture();
    CTexture* GetShadowScratchTexture();

    // Makes or reuses the composed picture "textures\<name>.mmp" under the work path.
    // 1 with the name to load in resultName; 0 when nothing was composed or a name is
    // refused (a path separator or "..").
    int ComposeLayers(std::string& resultName, const CLayerDescription& description, std::string_view name,
                      std::string_view alternativeName, uint32_t levels, uint32_t fill, uint32_t format);
    int PaintLayers(std::span<uint32_t> buffer, const std::vector<std::string>& layerNames, uint32_t size);
    [[nodiscard]] bool ReadLayerDescription(std::string_view name, std::vector<uint8_t>& bytes);
    // The whole composed picture "textures\<name>.mmp" under the work path; false when unread.
    [[nodiscard]] bool ReadComposedFile(std::string_view name, std::vector<uint8_t>& bytes) const;

    uint32_t GetReleasedBytes() const { return m_releasedBytes; }
    uint32_t GetBudget() const { return m_budget; }
    void SetBudget(uint32_t budget) { m_budget = budget; }
    const std::list<CTexture*>& GetReleased() const { return m_released; }
    int GetSkipLevels() const { return m_skipLevels; }
    bool IsSmallTextureDevice() const { return m_smallTextures; }

private:
    [[nodiscard]] int LoadPictureFile(CTexture* texture, const std::string& path);
    [[nodiscard]] int LoadFromPicture(CTexture* texture, std::span<const uint8_t> bytes,
                                      std::string_view name, bool fallback4444);
    CTexture* MakeShadowLike(uint32_t flags);
    void DeleteTexture(CTexture* texture);

    std::list<CTexture*> m_released;
    uint32_t m_cacheSteps = 0;
    uint32_t m_releasedBytes = 0;
    uint32_t m_budget = 0;
    CTexture* m_scratch = nullptr;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    int m_skipLevels = 0;
    bool m_smallTextures = false;
};
