#pragma once

#include <cstdint>
#include <vector>

#include "platform/GfxDevice3D.h"

// The Direct3D side drawn by OpenGL 2.1's fixed function. Pre-transformed vertices go
// through an orthographic y-down projection with w = 1 / rhw, so interpolation stays
// perspective-correct; stage operations become texture-environment combiners; the
// specular colour is the secondary colour and its alpha the fog coordinate.
namespace platform {

class CGlGfxDevice;

class CGlGfxDevice3D final : public CGfxDevice3DBase {
public:
    CGlGfxDevice3D(CGlGfxDevice& owner, SDevice3DDesc caps, std::vector<SPixelFormatInfo> textureFormats);
    ~CGlGfxDevice3D() override;
    CGlGfxDevice3D(const CGlGfxDevice3D&) = delete;
    CGlGfxDevice3D& operator=(const CGlGfxDevice3D&) = delete;

    uint32_t GetCaps(SDevice3DDesc& caps) override;
    uint32_t EnumTextureFormats(std::vector<SPixelFormatInfo>& formats) override;
    uint32_t SetRenderTarget(const GfxSurfacePtr& target, uint32_t flags) override;
    uint32_t SetViewport(const SViewport& viewport) override;
    uint32_t GetViewport(SViewport& viewport) override;
    uint32_t Clear(std::span<const SRect> rects, uint32_t flags, uint32_t colour, float z,
                   uint32_t stencil) override;
    uint32_t BeginScene() override;
    uint32_t EndScene() override;
    uint32_t DrawPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                           uint32_t vertexCount, uint32_t flags) override;
    uint32_t DrawIndexedPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                  uint32_t vertexCount, std::span<const uint16_t> indices,
                                  uint32_t flags) override;
    uint32_t DrawIndexedPrimitiveVB(EPrimitive type, CGfxVertexBuffer& buffer, uint32_t startVertex,
                                    uint32_t vertexCount, std::span<const uint16_t> indices,
                                    uint32_t flags) override;

    const GfxSurfacePtr& RenderTarget() const { return m_target; }
    // The 2D quads of the display device changed GL state: apply everything again.
    void ForgetAppliedStates() {
        m_appliedSerial = ~uint64_t{0};
        m_viewApplied = false;
    }
    bool InScene() const { return m_inScene; }

protected:
    uint32_t Note(EGfx3DCall, uint32_t result, std::initializer_list<int64_t>) override { return result; }
    std::optional<uint32_t> TakeFailure(EGfx3DCall) override { return std::nullopt; }

private:
    // One converted vertex as GL reads it.
    struct SGlVertex {
        float position[4];
        uint8_t colour[4];
        uint8_t specular[4];
        float fog;
        float tex[2][2];
    };

    uint32_t Draw(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices, uint32_t vertexCount,
                  std::span<const uint16_t> indices);
    void ApplyStates(bool lines);
    // Stage k's combiner; false when the chain ends at it.
    bool ApplyStage(uint32_t stage);

    CGlGfxDevice& m_owner;
    SDevice3DDesc m_caps;
    std::vector<SPixelFormatInfo> m_textureFormats;
    GfxSurfacePtr m_target;
    SViewport m_viewport;
    bool m_inScene = false;
    uint64_t m_appliedSerial = ~uint64_t{0};
    bool m_appliedLines = false;
    // Projection, viewport and scissor change only with the target and the viewport.
    bool m_viewApplied = false;
    uint32_t m_activeStages = 0;
    std::vector<SGlVertex> m_converted;
};

} // namespace platform
