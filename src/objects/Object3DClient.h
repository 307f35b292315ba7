#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "objects/ObjectParts.h"
#include "platform/GfxDevice.h"
#include "render/Material.h"
#include "render/ShadowProjector.h"
#include "render/Texture.h"

class CLightManager;
class CMaterialManager;
class CTextureManager;

// The client's 3D part of every object: groups the object's figures by texture set
// and material, draws them with the nearby lights, renders and lays the object's
// projected shadow, answers screen hit tests and carries the material highlight
// and pulses.
class CObject3DClientSpecific : public CObject3DSpecific {
public:
    static constexpr int kClassId = 55;
    // The part's own flag: the shadow must be rendered again.
    static constexpr uint32_t kFlagShadowRefresh = 0x8;
    static constexpr uint32_t kShadowSize = 64;
    static constexpr int32_t kTreeCreationKey = 53;
    static constexpr int32_t kWoundsTextureKind = 6;

    struct SMaterialGroup {
        CTypedRef<CMaterial> material;
        std::vector<CObjectRef> figures;
    };
    struct STextureSet {
        CTypedRef<CTexture> texture;
        std::vector<SMaterialGroup> groups;
    };
    // The 64 x 64 coverage map a shadow is rasterised into (0..15 per texel).
    using CShadowMap = std::array<uint8_t, kShadowSize * kShadowSize>;

    ~CObject3DClientSpecific() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CObject3DClientSpecific"; }
    int GetClassId() const override { return kClassId; }

    int FigureAdded(CFigure* figure) override;
    CFigure* DetachFigureByName(std::string_view name) override;
    int FigureRemoved(CFigure* figure) override;
    [[nodiscard]] CFigure* FindFigureByName(std::string_view name) override;
    [[nodiscard]] CFigure* FindFigureByKey(int32_t key) override;
    void GetScale(float& sx, float& sy, float& sz) const override;
    int Draw(CVisualizator* renderer, platform::SRect* rect) override;
    int DrawShadow(CVisualizator* renderer) override;
    void ModelLoaded() override;
    int HitTestPoint(int32_t x, int32_t y) override;
    int HitTestRect(const platform::SRect& rect) override;
    int HitTestFigures(int32_t x, int32_t y) override;
    void SetHighlight(bool highlighted) override;
    bool CastsShadow() const override { return HasShadow(); }
    CTexture* GetTextureSlot(int32_t textureType) override;
    CMaterial* GetSlotMaterial(int32_t textureType, int32_t materialType) override;
    // When the figures' lighting was last computed while drawn; the relight schedule reads it.
    uint32_t GetLightingStamp() const override { return m_cachedSince; }

    void SetTextures(const char* primary, const char* secondary);
    // The composed wound picture of that name laid over the primary set's texture (a
    // second texture on its figures); 0 without a primary set or when it does not load.
    [[nodiscard]] int CreateWoundsTexture(const std::string& name);
    void ReleaseWoundsTexture();
    CTexture* GetWoundsTexture() const { return m_woundsTexture.Get(); }
    void LoadTextures();
    void PulseOpacity(float delta);
    void ResetOpacity();
    void PulseGlow(float delta);
    void ResetGlow();
    CMaterial* FirstMaterial();
    CMaterial* NextMaterial();
    bool HasShadow() const;
    bool NeedsShadowRefresh() const;
    void ClearShadow();
    void SetScale(float sx, float sy, float sz) { m_scale = {sx, sy, sz}; }
    // The transparency of every draw entry, 1.0 opaque (a unit fading in).
    void SetFade(float fade) { m_fade = fade; }
    float GetFade() const { return m_fade; }

    // The managers the part takes textures, materials and lights from; the owner's
    // world's when none are set.
    void SetManagers(CTextureManager* textures, CMaterialManager* materials, CLightManager* lights);

    const STextureSet* GetTextureSetAt(int index) const { return m_sets[index] ? &*m_sets[index] : nullptr; }
    // Draw order groups objects by their primary set's texture: its registry key, 0 without one.
    uint32_t GetTextureSet() const override {
        const STextureSet* primary = GetTextureSetAt(0);
        return primary && primary->texture ? static_cast<uint32_t>(primary->texture->GetKey()) : 0;
    }
    const std::vector<CTypedRef<CMaterial>>& GetMaterials() const { return m_materials; }
    CTexture* GetShadowTexture() const { return m_shadowTexture.Get(); }
    size_t GetShadowIndexCount() const { return m_shadowIndices.GetSize(); }
    const std::array<float, 4>& GetShadowExtent() const { return m_shadowExtent; }
    uint32_t GetPartFlags() const { return m_partFlags; }

    // Primary set for kinds 1..16 other than 2, 5, 10 and 12.
    static bool IsPrimaryKind(int32_t kind);
    // The lights other than the main one whose reach plus 10 covers the point and
    // that are not disabled.
    static void CollectLights(CLightManager& lights, const CLight* mainLight, const CVector& at,
                              std::vector<CLight*>& out);
    // The summed light direction at a point, normalised, and clamped to no flatter
    // than 20 degrees.
    static CVector ShadowDirection(CLightManager* lights, const CVector& at);
    static CVector ClampShadowDirection(CVector direction);
    // Fills the map with the triangles (points already scaled to 0..63), then with
    // blur set, two box-blur passes.
    static void RasteriseShadow(std::span<const std::array<float, 2>> points,
                                std::span<const std::array<uint32_t, 3>> triangles, bool blur,
                                CShadowMap& map);
    // One pass of the 3 x 3 box blur, edges averaged over the texels they have.
    static void BoxBlur(CShadowMap& map);

private:
    CTextureManager* Textures() const;
    CMaterialManager* Materials() const;
    CLightManager* Lights() const;
    CTexture* SetTextureForKind(int32_t kind);
    STextureSet* SetForKind(int32_t kind);
    SMaterialGroup* AddGroup(int32_t kind, int32_t materialKey);
    bool TakeOutOfGroups(CFigure* figure);
    void ApplyTextureName(int index, const char* name);
    void DrawSet(CVisualizator& renderer, STextureSet& set, CTexture* overlay,
                 std::span<CLight* const> lights, uint8_t alpha, platform::SRect* rect, bool& anyVisible,
                 bool& allCached);
    uint8_t BorderAlpha() const;
    void RenderShadow(CVisualizator& renderer);

    std::array<std::unique_ptr<STextureSet>, 2> m_sets;
    std::vector<CTypedRef<CTexture>> m_textures;
    std::vector<CTypedRef<CMaterial>> m_materials;
    int32_t m_iterator = -1;
    CAlignedArray<SPositionBlock> m_shadowVertices;
    CAlignedArray<CShadowProjector::STexCoord> m_shadowCoords;
    CAlignedArray<uint16_t> m_shadowIndices;
    CTypedRef<CTexture> m_shadowTexture;
    std::array<float, 4> m_shadowExtent{};
    CBoundingRecord m_shadowBox;
    // The light direction and the projected points and triangles of the last shadow render.
    CVector m_shadowDirection;
    std::vector<std::array<float, 2>> m_shadowOutline;
    std::vector<std::array<uint32_t, 3>> m_shadowTriangles;
    platform::SRect m_drawRect{};
    CTypedRef<CTexture> m_woundsTexture;
    // The composed file the wounds texture was last loaded from.
    std::vector<uint8_t> m_woundsBytes;
    std::string m_primaryName;
    std::string m_secondaryName;
    float m_pulseTime = 0;
    uint32_t m_cachedSince = 0;
    std::array<float, 3> m_scale{1, 1, 1};
    uint32_t m_partFlags = 0;
    // The colours SetHighlight saved, one stack per material.
    std::vector<std::vector<std::array<float, 3>>> m_savedColours;
    CTextureManager* m_textureManager = nullptr;
    CMaterialManager* m_materialManager = nullptr;
    CLightManager* m_lightManager = nullptr;
    float m_fade = 1.0f;
};
