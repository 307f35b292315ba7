#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "figures/FigureManager.h"
#include "render/RenderManagers.h"
#include "render/Visualizator.h"

// The client world's sky: the dome figure drawn around the eye before the world,
// its material, the zone's sky texture and whether the dome turns slowly.
class CSky {
public:
    static constexpr int32_t kTextureKind = 61;
    static constexpr int32_t kMaterialKind = 18;
    // One turn in about 18850 ticks.
    static constexpr float kTurnPerTick = 0.00033333333f;
    // The dome stands this far below the eye.
    static constexpr float kDomeDrop = 16.0f;

    // The texture "sky00" of kind 61, held when the renderer has a texture manager.
    CSky();

    // Takes a reference to the figure and the material (either may be null).
    void Set(CSkyObject* figure, CMaterial* material);
    CSkyObject* GetFigure() const { return m_figure.Get(); }
    CMaterial* GetMaterial() const { return m_material.Get(); }

    // The zone's sky setting: 1 shows "Sky01" still, any other value "Sky00" turning.
    void SetZoneSky(int32_t skySetting);
    const std::string& GetTextureName() const { return m_textureName; }
    CTexture* GetTexture() const { return m_texture.Get(); }
    int32_t GetTextureKind() const { return kTextureKind; }
    bool IsRotating() const { return m_rotate != 0; }

    // Forwards the time of day's light to the dome when there is one.
    void SetLighting(const CVector& sunDirection, const std::array<float, 4>& sky,
                     const std::array<float, 4>& sun, const std::array<float, 4>& unused);

    // Places the dome under the eye, turned by the world time (ticks) when rotating,
    // and draws it with the sky texture, the renderer's stacks 2 and 1 carrying its
    // matrix. Nothing happens without a dome.
    void Draw(CVisualizator& renderer, const CVector& eye, float worldTime);
    // The dome's matrix for the eye and time: its orientation's rotation with the
    // position in the fourth column. Also sets the figure's position and orientation.
    CMatrix4 PlaceDome(CSkyObject& figure, const CVector& eye, float worldTime) const;

private:
    CTypedRef<CSkyObject> m_figure;
    CTypedRef<CMaterial> m_material;
    CTextureRef m_texture;
    std::string m_textureName = "sky00";
    int32_t m_rotate = 1;
};
