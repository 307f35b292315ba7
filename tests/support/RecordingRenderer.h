#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/GfxDevice3D.h"
#include "render/Visualizator.h"

// A renderer without a device that keeps the blend changes and the sprite batches it
// is handed, for tests of the sprite producers. Everything else answers success.
class CRecordingRenderer final : public CVisualizator {
public:
    struct SBatch {
        bool additive = false;
        std::vector<SSpriteCentre> centres;
        std::vector<SSpriteLook> looks;
    };

    int SetBlendMode(uint32_t source, uint32_t destination) override {
        const bool additive = source == platform::kBlendSrcAlpha && destination == platform::kBlendOne;
        m_log.push_back(additive ? "blend additive" : "blend normal");
        return 1;
    }
    int SetTexture(uint32_t /*stage*/, CTexture* /*texture*/) override { return textureResult; }
    // Logged as "sprites" and the first centre's x over ten, rounded.
    int DrawSprites(bool additive, std::span<const SSpriteCentre> centres,
                    std::span<const SSpriteLook> looks) override {
        if (keepBatches) {
            batches.push_back({additive, {centres.begin(), centres.end()}, {looks.begin(), looks.end()}});
            m_log.push_back("sprites " +
                            std::to_string(centres.empty() ? 0L : std::lrint(centres[0].x / 10.0f)));
        }
        ++spriteCalls;
        return 1;
    }
    const std::vector<std::string>& Log() const { return m_log; }
    // A view to classify bounds against (none: every bound counts as crossing).
    void SetTransformLibrary(CTransformLibrary* library) { m_transformLibrary.Assign(library); }
    void Forget() {
        m_log.clear();
        batches.clear();
        spriteCalls = 0;
    }

    int SetFogColor(uint32_t) override { return 1; }
    int BeginScene() override { return 1; }
    int EndScene() override { return 1; }
    uint32_t GetFrameTime() const override { return 0; }
    int Clear() override { return 1; }
    uint32_t GetZBufferMode() const override { return 0; }
    int DrawTriangles(std::span<STLVertex>, std::span<const uint16_t>) override { return 1; }
    int DrawFigure(CFigure*, std::span<CLight* const>, CMaterial*, uint8_t, platform::SRect*, CTexture* first,
                   CTexture* second) override {
        figureTextures.emplace_back(first, second);
        return 1;
    }
    int DrawFigureBounded(CFigure* figure, const CQuaternion*, const CVector*, CMaterial*, uint8_t alpha,
                          platform::SRect*) override {
        if (figureDrawn) figureDrawn(figure, alpha);
        return 1;
    }
    int DrawLineSet(CLineSet&) override { return 1; }
    int DrawTrail(std::span<const STLPosition> points, float width, int mode, float length, float vStart,
                  float vSpan) override {
        trails.push_back({points.size(), width, mode, length, vStart, vSpan});
        return 1;
    }
    int DrawMarker(const CVector&, float, const CVector&, const CVector&) override { return 1; }
    int DrawRect(int32_t, int32_t, int32_t, int32_t, uint8_t, bool) override { return 1; }
    int DrawPolyline(std::span<const SScreenPoint>, uint32_t) override { return 1; }
    int DrawPicture(CTexture*, float, float, float) override { return 1; }
    bool SetGamma(float, float, float) override { return true; }
    void GetGamma(float& brightness, float& contrast, float& gamma) const override {
        brightness = contrast = gamma = 0;
    }
    bool RestoreSurfaces() override { return true; }

    int textureResult = 1;
    // Told of every plain figure draw, while the figure still holds its drawn state.
    std::function<void(CFigure*, uint8_t)> figureDrawn;
    // Benchmarks count the calls only.
    bool keepBatches = true;
    size_t spriteCalls = 0;
    std::vector<SBatch> batches;
    // The two textures of each figure draw (none, none for a figure of one texture).
    std::vector<std::pair<CTexture*, CTexture*>> figureTextures;
    // The strips handed to DrawTrail.
    struct STrail {
        size_t points = 0;
        float width = 0;
        int mode = 0;
        float length = 0, vStart = 0, vSpan = 0;
    };
    std::vector<STrail> trails;

private:
    std::vector<std::string> m_log;
};
