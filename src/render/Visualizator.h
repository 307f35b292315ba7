#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "platform/GfxDevice.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/TLPipeline.h"
#include "render/Texture.h"
#include "render/TrailsAndSprites.h"
#include "render/TransformLibrary.h"

namespace platform {
class CWindow;
}
struct CSettings;
class CFigure;
class CGraphicsProcessor;
class CLightManager;
class CLineSet;
class CMaterial;
class CTextureManager;

// A counted handle on a texture named by kind and name (effects, particles, sky).
class CTextureRef {
public:
    // Lets the held texture go, then holds the manager's texture of that kind and name
    // (made when the manager has none) named `name`. Nothing is held without a manager.
    void Assign(int32_t kind, std::string_view name);
    // 1 when the held texture is loaded already, else the manager's load result; an
    // empty reference ends the program through the fatal report.
    int FinalLoad();
    void Release() { m_texture.Release(); }
    CTexture* Get() const { return m_texture.Get(); }

private:
    CTypedRef<CTexture> m_texture;
};

// A 2D screen point of DrawPolyline.
struct SScreenPoint {
    int32_t x = 0, y = 0;
};

// The coloured screen vertex (layout 0xC4): position with rhw, diffuse, specular.
struct SColouredVertex {
    float x = 0, y = 0, z = 0, rhw = 1;
    uint32_t diffuse = 0;
    uint32_t specular = 0xFF000000u;
};
static_assert(sizeof(SColouredVertex) == 24);

// The vertices as the bytes a draw call takes.
inline std::span<const uint8_t> VertexBytes(std::span<const SColouredVertex> vertices) {
    return {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(SColouredVertex)};
}

// The renderer every drawing routine of the client receives: scenes and frame times,
// clears, fog and blending, textures, 2D draws, figures, trails, sprites and line
// sets. The base part keeps what does not depend on the device: the transform
// library, the 2D processor, the background, ambient colour and the sun light.
class CVisualizator {
public:
    enum : uint32_t {
        kFlagActive = 0x1,  // the window is active and frames may be drawn
        kFlagCreated = 0x2, // between Create and Destroy
    };

    virtual int SetFogColor(uint32_t colour) = 0;
    virtual ~CVisualizator();
    // Base part: the transform library and the 2D processor. The renderer's part makes
    // the device on the window from the settings; any failure is fatal.
    [[nodiscard]] virtual int Create(platform::CWindow* window, CSettings& settings);
    // Base part: lets the sun light, the transform library and the processor go.
    virtual void Destroy();
    // 1 when a frame was begun; 0 (changing nothing) while the window is inactive.
    virtual int BeginScene() = 0;
    virtual int EndScene() = 0;
    // Milliseconds between the two latest begun scenes.
    virtual uint32_t GetFrameTime() const = 0;
    // Stores the colour and gives the pipeline its red, green and blue over 255.
    virtual void SetAmbientColor(uint32_t colour);
    virtual int Clear() = 0;
    virtual uint32_t GetZBufferMode() const = 0;
    virtual int SetBlendMode(uint32_t source, uint32_t destination) = 0;
    virtual int SetTexture(uint32_t stage, CTexture* texture) = 0;
    // The device's post-process may write the vertices' fog first.
    virtual int DrawTriangles(std::span<STLVertex> vertices, std::span<const uint16_t> indices) = 0;
    // The lit figure draw: 1 for a hidden figure, else the figure drawer's answer.
    virtual int DrawFigure(CFigure* figure, std::span<CLight* const> lights, CMaterial* material,
                           uint8_t alpha, platform::SRect* rect, CTexture* textureA, CTexture* textureB) = 0;
    // The plain figure draw, writing the covered screen rectangle when asked.
    virtual int DrawFigureBounded(CFigure* figure, const CQuaternion* orientation, const CVector* position,
                                  CMaterial* material, uint8_t alpha, platform::SRect* rect) = 0;
    virtual int DrawLineSet(CLineSet& lines) = 0;
    // A ribbon along the points; mode 0 all inside, 1 crossing, 2 outside (nothing).
    virtual int DrawTrail(std::span<const STLPosition> points, float width, int mode, float length,
                          float vStart, float vSpan) = 0;
    virtual int DrawSprites(bool additive, std::span<const SSpriteCentre> centres,
                            std::span<const SSpriteLook> looks) = 0;
    virtual int DrawMarker(const CVector& point, float size, const CVector& forward, const CVector& side) = 0;
    virtual int DrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t alpha,
                         bool outline) = 0;
    virtual int DrawPolyline(std::span<const SScreenPoint> points, uint32_t colour) = 0;
    virtual int DrawPicture(CTexture* texture, float x, float y, float scale) = 0;
    virtual bool SetGamma(float brightness, float contrast, float gamma) = 0;
    virtual void GetGamma(float& brightness, float& contrast, float& gamma) const = 0;
    virtual bool RestoreSurfaces() = 0;

    // Holds the light and gives it to the pipeline.
    void SetSunLight(CLight* light);
    CLight* GetSunLight() const { return m_sunLight.Get(); }
    // The pipeline's linear fog over view distance: none before start, full from end.
    void SetFogRange(float start, float end);
    // The sun light and the ambient colour of the channels 0..1 (rounded half to even).
    void SetLighting(CLight* light, float red, float green, float blue);

    bool IsActive() const { return (m_flags & kFlagActive) != 0; }
    void SetActive(bool active) { m_flags = active ? m_flags | kFlagActive : m_flags & ~kFlagActive; }
    bool IsCreated() const { return (m_flags & kFlagCreated) != 0; }
    uint32_t GetFlags() const { return m_flags; }
    // A device exists (between Create and Destroy).
    bool HasDevice() const { return static_cast<bool>(m_device); }
    CDXDirectDraw* GetDirectDraw() const { return m_device.Get(); }
    CDXDirect3DDevice* GetDevice() const { return m_device.Get(); }
    CTransformLibrary* GetTransformLibrary() const { return m_transformLibrary.Get(); }
    CGraphicsProcessor* GetGraphicsProcessor() const { return m_processor; }
    uint32_t GetBackgroundColour() const { return m_background; }
    void SetBackgroundColour(uint32_t colour) { m_background = colour; }
    uint32_t GetAmbientColor() const { return m_ambient; }

    // The client world's managers the renderer takes its sun light and textures from
    // (not owned; null while the world has none).
    void SetManagers(CTextureManager* textures, CLightManager* lights);
    CTextureManager* GetTextureManager() const { return m_textureManager; }
    CLightManager* GetLightManager() const { return m_lightManager; }

protected:
    // The light manager makes the directional sun light, white from (5, 5, -8), unless
    // it made the one held; without a manager there is none.
    void MakeSunLight();

    uint32_t m_flags = 0;
    CRefCountedPtr<CTransformLibrary> m_transformLibrary;
    CGraphicsProcessor* m_processor = nullptr;
    uint32_t m_background = 0;
    uint32_t m_ambient = 0;
    CTypedRef<CLight> m_sunLight;
    CRefCountedPtr<CDXDirect3DDevice> m_device;
    CTextureManager* m_textureManager = nullptr;
    CLightManager* m_lightManager = nullptr;
};

// The grow-only scratch arrays of trails and sprites.
struct SEffectScratch {
    std::vector<STLPosition> points;
    std::vector<STLVertex> pointVertices;
    std::vector<uint8_t> pointCodes;
    std::vector<STLVertex> ribbon;
    std::vector<uint16_t> ribbonIndices;
    std::vector<STLVertex> sprites;
    std::vector<STLVertex> sortCopy;
    std::vector<uint8_t> spriteCodes;
    std::vector<uint8_t> sortCodes;
    std::vector<uint16_t> spriteIndices;
    std::vector<SSpriteSortRecord> sortRecords;
    std::vector<SSpriteSortRecord> sortScratch;
};

// The renderer over the Direct3D device of the platform layer; its drivers come from
// the platform's graphics backend (platform::SetGfxBackend installs another).
class CD3DVisualizator final : public CVisualizator {
public:
    ~CD3DVisualizator() override;

    int SetFogColor(uint32_t colour) override;
    [[nodiscard]] int Create(platform::CWindow* window, CSettings& settings) override;
    void Destroy() override;
    int BeginScene() override;
    int EndScene() override;
    uint32_t GetFrameTime() const override { return m_frameTime; }
    void SetAmbientColor(uint32_t colour) override;
    int Clear() override;
    uint32_t GetZBufferMode() const override;
    int SetBlendMode(uint32_t source, uint32_t destination) override;
    int SetTexture(uint32_t stage, CTexture* texture) override;
    int DrawTriangles(std::span<STLVertex> vertices, std::span<const uint16_t> indices) override;
    int DrawFigure(CFigure* figure, std::span<CLight* const> lights, CMaterial* material, uint8_t alpha,
                   platform::SRect* rect, CTexture* textureA, CTexture* textureB) override;
    int DrawFigureBounded(CFigure* figure, const CQuaternion* orientation, const CVector* position,
                          CMaterial* material, uint8_t alpha, platform::SRect* rect) override;
    int DrawLineSet(CLineSet& lines) override;
    int DrawTrail(std::span<const STLPosition> points, float width, int mode, float length, float vStart,
                  float vSpan) override;
    int DrawSprites(bool additive, std::span<const SSpriteCentre> centres,
                    std::span<const SSpriteLook> looks) override;
    int DrawMarker(const CVector& point, float size, const CVector& forward, const CVector& side) override;
    int DrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t alpha,
                 bool outline) override;
    int DrawPolyline(std::span<const SScreenPoint> points, uint32_t colour) override;
    int DrawPicture(CTexture* texture, float x, float y, float scale) override;
    bool SetGamma(float brightness, float contrast, float gamma) override;
    void GetGamma(float& brightness, float& contrast, float& gamma) const override;
    bool RestoreSurfaces() override;

    // Fills the matrix stacks and the pipeline's projection for a view rectangle; a
    // field of view of 0 keeps the camera's.
    void SetView(const platform::SRect& rectangle, float fieldOfView);

    CD3DStageEffects* GetEffects() const { return m_effects.Get(); }
    uint32_t GetShortestFrame() const { return m_shortestFrame; }
    uint32_t GetLongestFrame() const { return m_longestFrame; }
    uint32_t GetAverageFrame() const { return m_averageFrame; }
    uint32_t GetFrameCount() const { return m_frameCount; }
    uint32_t GetTotalTime() const { return m_totalTime; }

private:
    // Stacks 6, 8, 7 and the camera-to-screen (1, 0) and camera-to-clip (2, 5) products.
    void FillStacks(const platform::SRect& rectangle, float aspect, float fieldOfView);
    void SetRenderStates(CSettings& settings);
    // The two blend factors around an additive draw.
    void RememberBlend(uint32_t& source, uint32_t& destination);
    void RestoreBlend(uint32_t source, uint32_t destination);
    void DrawSpriteBatch(std::span<const SSpriteCentre> centres, std::span<const SSpriteLook> looks);
    void AddRibbonPair(const STLVertex& point, float dx, float dy, float width, float u, float vNear,
                       float vFar);

    CRefCountedPtr<CD3DStageEffects> m_effects;
    float m_brightness = 0;
    float m_contrast = 0;
    float m_gamma = 0;
    uint32_t m_frameTime = 0;
    uint32_t m_shortestFrame = 0x80000000u;
    uint32_t m_longestFrame = 0;
    uint32_t m_averageFrame = 0;
    uint32_t m_totalTime = 0;
    uint32_t m_frameCount = 0;
    uint32_t m_frameStart = 0;
    uint32_t m_previousFrameStart = 0;
    uint32_t m_windowTime = 0;
    uint32_t m_windowFrames = 0;
    SEffectScratch m_scratch;
    size_t m_ribbonCount = 0;
};

// The one renderer.
CVisualizator* GetVisualizator();

// The gamma ramp of the three settings: each clamped to -1..1 and halved; contrast
// scales around the middle, gamma bends the curve, brightness shifts it.
platform::SGammaRamp ComputeGammaRamp(float brightness, float contrast, float gamma);
