/*
 * Draws vertices already in screen coordinates through OpenGL's fixed-function pipeline, keeping
 * Direct3D's rules for pixels, depth and texture stages. The free functions turn state values into
 * GL enums and combiner settings. The three public draw calls end in Draw, which checks its input,
 * lets ApplyStates bring GL up to date, converts the vertices, binds the stage textures through
 * the owning device and issues the GL call. Drawing needs a render target and an open scene, and
 * GL is touched only on the owner's GL thread. Code that changes GL state outside ApplyStates has
 * to forget the applied states afterwards.
 */
#include "platform/GlDevice3D.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/GlDevice.h"
#include "platform/Window.h"

namespace platform {
namespace {

// Two stages are combined; the renderer's effects use no more.
constexpr uint32_t kGlStages = 2;
// Depth shift of one z-bias step on lines (polygon offset does not apply to them).
constexpr float kLineBiasStep = 1.0f / 32768;

// A value outside the list, 0 included, becomes GL_ONE, so glBlendFunc is never handed an invalid
// enum.
GLenum BlendFactor(uint32_t value) {
    switch (value) {
    case kBlendZero:
        return GL_ZERO;
    case kBlendOne:
        return GL_ONE;
    case kBlendSrcColor:
        return GL_SRC_COLOR;
    case kBlendInvSrcColor:
        return GL_ONE_MINUS_SRC_COLOR;
    case kBlendSrcAlpha:
        return GL_SRC_ALPHA;
    case kBlendInvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case kBlendDestAlpha:
        return GL_DST_ALPHA;
    case kBlendInvDestAlpha:
        return GL_ONE_MINUS_DST_ALPHA;
    case kBlendDestColor:
        return GL_DST_COLOR;
    case kBlendInvDestColor:
        return GL_ONE_MINUS_DST_COLOR;
    default:
        return GL_ONE;
    }
}

// A value outside the list, 0 included, becomes GL_ALWAYS, so the depth or alpha test then passes
// every fragment.
GLenum CompareFunction(uint32_t value) {
    switch (value) {
    case kCmpNever:
        return GL_NEVER;
    case kCmpLess:
        return GL_LESS;
    case kCmpEqual:
        return GL_EQUAL;
    case kCmpLessEqual:
        return GL_LEQUAL;
    case kCmpGreater:
        return GL_GREATER;
    case kCmpNotEqual:
        return GL_NOTEQUAL;
    case kCmpGreaterEqual:
        return GL_GEQUAL;
    default:
        return GL_ALWAYS;
    }
}

GLenum PrimitiveMode(EPrimitive type) {
    switch (type) {
    case EPrimitive::PointList:
        return GL_POINTS;
    case EPrimitive::LineList:
        return GL_LINES;
    case EPrimitive::LineStrip:
        return GL_LINE_STRIP;
    case EPrimitive::TriangleList:
        return GL_TRIANGLES;
    case EPrimitive::TriangleStrip:
        return GL_TRIANGLE_STRIP;
    case EPrimitive::TriangleFan:
        return GL_TRIANGLE_FAN;
    }
    // Reached only by a value that is no enumerator; Draw refuses those before it asks for a mode.
    return GL_TRIANGLES;
}

// Points count as lines here: GL's fill offset works on filled polygons only, so points need the
// same depth shift through their vertices.
bool IsLineType(EPrimitive type) {
    return type == EPrimitive::LineList || type == EPrimitive::LineStrip || type == EPrimitive::PointList;
}

// A stage argument as a combiner source and operand.
struct SSource {
    GLenum source;
    GLenum operand;
};

// The low four bits of the argument choose the source, and the flag bits above them choose the
// operand. Without a texture, a texture argument reads the vertex colour instead.
SSource ArgumentSource(uint32_t argument, uint32_t stage, bool alpha, bool textured) {
    GLenum source = GL_PREVIOUS;
    switch (argument & 0xF) {
    case kTaDiffuse:
        source = GL_PRIMARY_COLOR;
        break;
    case kTaCurrent:
        // Nothing precedes stage 0, so its current colour is the vertex colour; later stages read
        // the result of the unit before.
        source = stage == 0 ? GL_PRIMARY_COLOR : GL_PREVIOUS;
        break;
    case kTaTexture:
        source = textured ? GL_TEXTURE : GL_PRIMARY_COLOR;
        break;
    case kTaTFactor:
        source = GL_CONSTANT;
        break;
    default:
        source = GL_PRIMARY_COLOR;
        break; // specular is not a combiner source
    }
    const bool complement = (argument & kTaComplement) != 0;
    // The alpha half has to use an alpha operand, because GL accepts no colour operand there. In
    // the colour half, the replicate flag spreads the source's alpha over red, green and blue.
    const bool replicate = alpha || (argument & kTaAlphaReplicate) != 0;
    GLenum operand = replicate ? (complement ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA)
                               : (complement ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR);
    return {source, operand};
}

// How far rows are lifted so that a top edge on a pixel centre takes that row (1/256 pixel).
constexpr float kTopEdgeLift = 0.00390625f;

// Sets one half (colour or alpha) of a combiner; false when the operation is DISABLE.
bool SetCombiner(bool alpha, uint32_t stage, uint32_t operation, uint32_t arg1, uint32_t arg2,
                 bool textured) {
    // GL keeps separate enums for the colour and alpha halves of a unit, so one body serves both
    // by choosing the names here. The settings go to the texture unit that is active, which the
    // caller must have selected.
    const GLenum combine = alpha ? GL_COMBINE_ALPHA : GL_COMBINE_RGB;
    const GLenum scale = alpha ? GL_ALPHA_SCALE : GL_RGB_SCALE;
    const GLenum sources[3] = {GL_SOURCE0_RGB, GL_SOURCE1_RGB, GL_SOURCE2_RGB};
    const GLenum sourcesAlpha[3] = {GL_SOURCE0_ALPHA, GL_SOURCE1_ALPHA, GL_SOURCE2_ALPHA};
    const GLenum operands[3] = {GL_OPERAND0_RGB, GL_OPERAND1_RGB, GL_OPERAND2_RGB};
    const GLenum operandsAlpha[3] = {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA, GL_OPERAND2_ALPHA};
    auto source = [&](int slot, SSource s) {
        glTexEnvi(GL_TEXTURE_ENV, alpha ? sourcesAlpha[slot] : sources[slot], static_cast<GLint>(s.source));
        glTexEnvi(GL_TEXTURE_ENV, alpha ? operandsAlpha[slot] : operands[slot],
                  static_cast<GLint>(s.operand));
    };
    // A stage without a texture passes the current colour on where it would read one,
    // so untextured draws show their vertex colour and alpha.
    const bool readsTexture =
        (arg1 & 0xF) == kTaTexture || (arg2 & 0xF) == kTaTexture || operation == kTopBlendTextureAlpha;
    // The whole operation is replaced, not just the texture argument. Texture times diffuse on an
    // untextured stage 0 becomes plain current, which is the vertex colour; the other argument is
    // dropped, so the colour is not multiplied by itself.
    if (!textured && readsTexture && operation != kTopDisable) {
        operation = kTopSelectArg1;
        arg1 = kTaCurrent;
    }
    const SSource first = ArgumentSource(arg1, stage, alpha, textured);
    const SSource second = ArgumentSource(arg2, stage, alpha, textured);
    GLenum mode = GL_MODULATE;
    float factor = 1;
    switch (operation) {
    case kTopDisable:
        // Leaves before any GL call, so the unit keeps its former combiner settings.
        return false;
    case kTopSelectArg1:
        mode = GL_REPLACE;
        source(0, first);
        break;
    case kTopSelectArg2:
        mode = GL_REPLACE;
        source(0, second);
        break;
    case kTopModulate4x:
        // The cases fall through to build the scale: 4x starts at 2 and doubles to 4, 2x doubles 1
        // to 2, and plain modulate stays at 1.
        factor = 2;
        [[fallthrough]];
    case kTopModulate2x:
        factor *= 2;
        [[fallthrough]];
    case kTopModulate:
        mode = GL_MODULATE;
        source(0, first);
        source(1, second);
        break;
    case kTopAdd:
        mode = GL_ADD;
        source(0, first);
        source(1, second);
        break;
    case kTopAddSigned:
        mode = GL_ADD_SIGNED;
        source(0, first);
        source(1, second);
        break;
    case kTopBlendDiffuseAlpha:
    case kTopBlendTextureAlpha:
    case kTopBlendCurrentAlpha: {
        // GL computes source0 * a + source1 * (1 - a), with a taken from source2. An alpha of 0.25
        // therefore gives a quarter of the first argument and three quarters of the second.
        mode = GL_INTERPOLATE;
        source(0, first);
        source(1, second);
        const GLenum by = operation == kTopBlendTextureAlpha ? GL_TEXTURE
                          : operation == kTopBlendDiffuseAlpha
                              ? GL_PRIMARY_COLOR
                              : (stage == 0 ? GL_PRIMARY_COLOR : GL_PREVIOUS);
        source(2, {by, GL_SRC_ALPHA});
        break;
    }
    case kTopDotProduct3:
        // GL offers the dot product for the colour half only, so the alpha half multiplies its
        // arguments.
        mode = alpha ? GL_MODULATE : GL_DOT3_RGB;
        source(0, first);
        source(1, second);
        break;
    // Operations without a case of their own multiply their two arguments.
    default:
        mode = GL_MODULATE;
        source(0, first);
        source(1, second);
        break;
    }
    glTexEnvi(GL_TEXTURE_ENV, combine, static_cast<GLint>(mode));
    // Written for every operation because the scale stays with the unit; otherwise an earlier 2x
    // or 4x would go on brightening a later plain operation.
    glTexEnvf(GL_TEXTURE_ENV, scale, factor);
    return true;
}

// The mipmap filters are used only when the surface has mip levels: GL treats a texture whose
// levels are missing as incomplete and does not sample it. Any minification value from
// kFilterLinear upwards counts as linear.
GLint MinFilter(uint32_t minFilter, uint32_t mipFilter, bool mipmapped) {
    const bool linear = minFilter >= kFilterLinear;
    if (!mipmapped || mipFilter <= kFilterNone) return linear ? GL_LINEAR : GL_NEAREST;
    if (mipFilter == kFilterPoint) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// Both 3 and 4 clamp to the edge texels; values without a case, 0 and 1 among them, repeat.
GLint AddressMode(uint32_t address) {
    switch (address) {
    case 2:
        return GL_MIRRORED_REPEAT;
    case 3:
    case 4:
        return GL_CLAMP_TO_EDGE;
    default:
        return GL_REPEAT;
    }
}

} // namespace

CGlGfxDevice3D::CGlGfxDevice3D(CGlGfxDevice& owner, SDevice3DDesc caps,
                               std::vector<SPixelFormatInfo> textureFormats)
    : m_owner(owner), m_caps(std::move(caps)), m_textureFormats(std::move(textureFormats)) {
    // The owner keeps only a plain pointer to this device, and m_owner is a reference back, so the
    // owner must outlive it. A device made later takes over the pointer.
    m_owner.m_device3D = this;
}

CGlGfxDevice3D::~CGlGfxDevice3D() {
    // Clears the pointer only if it still names this device, so destroying an older one does not
    // unregister its successor.
    if (m_owner.m_device3D == this) m_owner.m_device3D = nullptr;
}

uint32_t CGlGfxDevice3D::GetCaps(SDevice3DDesc& caps) {
    caps = m_caps;
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::EnumTextureFormats(std::vector<SPixelFormatInfo>& formats) {
    formats = m_textureFormats;
    return kGfxOk;
}

// A new target resets the viewport to its full size and the depth range to 0..1, so a caller that
// wants a smaller viewport sets it afterwards. The applied states are forgotten because projection
// and scissor are computed from the target's size.
uint32_t CGlGfxDevice3D::SetRenderTarget(const GfxSurfacePtr& target, uint32_t /*flags*/) {
    if (!target || !(target->Caps() & kCaps3DDevice)) return kGfxErrInvalidParams;
    m_target = target;
    m_viewport = {0, 0, target->Width(), target->Height(), 0, 1};
    ForgetAppliedStates();
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::SetViewport(const SViewport& viewport) {
    // The sums are made in 64 bits: x = 0xFFFFFFFF with width 2 would wrap to 1 in 32 bits and
    // pass. A refused viewport leaves the former one in place.
    if (!m_target || viewport.width == 0 || viewport.height == 0 ||
        uint64_t{viewport.x} + viewport.width > m_target->Width() ||
        uint64_t{viewport.y} + viewport.height > m_target->Height())
        return kGfxErrInvalidParams;
    m_viewport = viewport;
    ForgetAppliedStates();
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::GetViewport(SViewport& viewport) {
    viewport = m_viewport;
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::Clear(std::span<const SRect> rects, uint32_t flags, uint32_t colour, float z,
                               uint32_t stencil) {
    if (!m_target) return kGfxErrInvalidParams;
    // On another thread the call answers success and clears nothing.
    if (!m_owner.OnGlThread()) return kGfxOk;
    // Pending memory writes came before this clear, so they are drawn first; drawn later, they
    // would cover the cleared area.
    m_owner.FlushPendingScreen();
    GfxSurfacePtr depth = m_target->FindAttached(kCapsZBuffer);
    if ((flags & (kClearZBuffer | kClearStencil)) && !depth) return kGfxErrZBufferNotPresent;
    if ((flags & kClearStencil) && depth && DescribePixelFormat(depth->Format()).stencilDepth == 0)
        return kGfxErrStencilNotPresent;
    GLbitfield mask = 0;
    if (flags & kClearTarget) mask |= GL_COLOR_BUFFER_BIT;
    if (flags & kClearZBuffer) mask |= GL_DEPTH_BUFFER_BIT;
    if (flags & kClearStencil) mask |= GL_STENCIL_BUFFER_BIT;
    // The colour is ARGB: 0xFF804020 gives red 128/255, green 64/255, blue 32/255 and alpha 1.
    glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
                 (colour >> 24) / 255.0f);
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
    glClearStencil(static_cast<GLint>(stencil));
    // glClear obeys the write masks. If the last draw had depth writes off, the depth buffer would
    // stay as it was without this.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glEnable(GL_SCISSOR_TEST);
    const GLint height = static_cast<GLint>(m_target->Height());
    const SRect whole{static_cast<int32_t>(m_viewport.x), static_cast<int32_t>(m_viewport.y),
                      static_cast<int32_t>(m_viewport.x + m_viewport.width),
                      static_cast<int32_t>(m_viewport.y + m_viewport.height)};
    // With no rectangles given, the clear covers the current viewport.
    const std::span<const SRect> areas = rects.empty() ? std::span<const SRect>(&whole, 1) : rects;
    for (const SRect& r : areas) {
        // An empty rectangle has nothing to clear, and glScissor raises an error on a negative
        // size.
        if (r.Width() <= 0 || r.Height() <= 0) continue;
        // GL counts rows from the bottom. On a target 480 high, a rectangle from row 10 to row 110
        // starts at y = 480 - 110 = 370 and is 100 high.
        glScissor(r.left, height - r.bottom, r.Width(), r.Height());
        glClear(mask);
    }
    // The scissor box and write masks no longer match what ApplyStates last set, so the next draw
    // must set them again.
    ForgetAppliedStates();
    return kGfxOk;
}

// Scenes do not nest, and Draw refuses to work outside one.
uint32_t CGlGfxDevice3D::BeginScene() {
    if (m_inScene) return kGfxErrSceneInScene;
    m_inScene = true;
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::EndScene() {
    if (!m_inScene) return kGfxErrSceneNotInScene;
    m_inScene = false;
    // Hands the queued commands to the driver without waiting for them; nothing is presented here.
    if (m_owner.OnGlThread()) glFlush();
    return kGfxOk;
}

uint32_t CGlGfxDevice3D::DrawPrimitive(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                       uint32_t vertexCount, uint32_t /*flags*/) {
    // The empty index span tells Draw to take the vertices in order.
    return Draw(type, fvf, vertices, vertexCount, {});
}

uint32_t CGlGfxDevice3D::DrawIndexedPrimitive(EPrimitive type, uint32_t fvf,
                                              std::span<const uint8_t> vertices, uint32_t vertexCount,
                                              std::span<const uint16_t> indices, uint32_t /*flags*/) {
    // Refused here because Draw reads an empty span as an unindexed draw and would show all the
    // vertices in order.
    if (indices.empty()) return kGfxErrInvalidParams;
    return Draw(type, fvf, vertices, vertexCount, indices);
}

uint32_t CGlGfxDevice3D::DrawIndexedPrimitiveVB(EPrimitive type, CGfxVertexBuffer& buffer,
                                                uint32_t startVertex, uint32_t vertexCount,
                                                std::span<const uint16_t> indices, uint32_t /*flags*/) {
    const uint32_t size = VertexSize(buffer.Desc().fvf);
    if (buffer.IsLocked()) return kGfxErrVertexBufferLocked;
    if (size == 0 || indices.empty()) return kGfxErrInvalidParams;
    // Indices count from startVertex, since Draw gets the bytes from there on. With 32-byte
    // vertices and startVertex 100, index 0 reads at byte 3200. The 64-bit arithmetic keeps large
    // values from wrapping past the size check.
    const uint64_t first = uint64_t{startVertex} * size;
    if (first + uint64_t{vertexCount} * size > buffer.Bytes().size()) return kGfxErrInvalidParams;
    return Draw(type, buffer.Desc().fvf, buffer.Bytes().subspan(static_cast<size_t>(first)), vertexCount,
                indices);
}

// Common end of all draw calls. The arguments are checked before GL or the vertex bytes are
// touched, so a refused draw changes nothing. A draw without vertices, without a target or on
// another thread passes the same checks and then answers success without drawing.
uint32_t CGlGfxDevice3D::Draw(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                              uint32_t vertexCount, std::span<const uint16_t> indices) {
    if (!m_inScene) return kGfxErrNotInScene;
    const uint32_t stride = VertexSize(fvf);
    if (stride == 0) return kGfxErrInvalidVertexType;
    if (static_cast<uint32_t>(type) < 1 || static_cast<uint32_t>(type) > 6) return kGfxErrInvalidPrimitive;
    if (uint64_t{vertexCount} * stride > vertices.size()) return kGfxErrInvalidParams;
    // GL reads the converted array straight from memory, so an index past its end would read
    // outside it.
    for (uint16_t index : indices)
        if (index >= vertexCount) return kGfxErrInvalidParams;
    if (vertexCount == 0 || !m_target || !m_owner.OnGlThread()) return kGfxOk;
    // What other threads wrote earlier must lie beneath this primitive, so it goes to the back
    // buffer first.
    m_owner.FlushPendingScreen();

    const bool lines = IsLineType(type);
    // Has to come before the texture and array set-up below, which use the m_activeStages it
    // counts.
    ApplyStates(lines);
    const float lineShift = lines ? static_cast<float>(RenderState(kRsZBias)) * kLineBiasStep : 0.0f;
    // These bits hold the number of texture coordinate pairs: 0x200 gives 2.
    const uint32_t pairs = (fvf & 0xF00) >> 8;
    m_converted.resize(vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const uint8_t* in = vertices.data() + size_t{i} * stride;
        float xyzw[4];
        uint32_t diffuse, specular;
        // Layout of a vertex: four floats at byte 0, diffuse at 16, specular at 20, then the
        // coordinate pairs from 24 on. It is copied out with memcpy because a byte span promises
        // no alignment.
        std::memcpy(xyzw, in, sizeof xyzw);
        std::memcpy(&diffuse, in + 16, 4);
        std::memcpy(&specular, in + 20, 4);
        SGlVertex& out = m_converted[i];
        // Direct3D's pixel centres are integers, GL's halves; w = 1 / rhw keeps perspective.
        const float w = xyzw[3] > 0 ? 1.0f / xyzw[3] : 1.0f;
        // GL divides by w again, so the screen position survives: x = 100 with rhw 0.5 gives w = 2
        // and (100 + 0.5) * 2 = 201, which divides back to 100.5.
        out.position[0] = (xyzw[0] + 0.5f) * w;
        // Under the y-down projection GL's fill rule takes a row whose centre lies on a
        // top edge as a bottom one; a slight lift keeps Direct3D's top-left rule there.
        out.position[1] = (xyzw[1] + 0.5f - kTopEdgeLift) * w;
        out.position[2] = (xyzw[2] - lineShift) * w;
        out.position[3] = w;
        // Reorders ARGB into the byte order GL reads: 0x80FF4020 becomes red 255, green 64, blue
        // 32, alpha 128.
        out.colour[0] = static_cast<uint8_t>(diffuse >> 16);
        out.colour[1] = static_cast<uint8_t>(diffuse >> 8);
        out.colour[2] = static_cast<uint8_t>(diffuse);
        out.colour[3] = static_cast<uint8_t>(diffuse >> 24);
        out.specular[0] = static_cast<uint8_t>(specular >> 16);
        out.specular[1] = static_cast<uint8_t>(specular >> 8);
        out.specular[2] = static_cast<uint8_t>(specular);
        // Only padding, as the secondary colour array hands GL three components; the specular
        // alpha serves as fog instead.
        out.specular[3] = 0;
        // Linear fog from 0 to 1 gives the factor 1 - c: the specular alpha / 255.
        out.fog = 1.0f - static_cast<float>(specular >> 24) / 255.0f;
        for (uint32_t stage = 0; stage < kGlStages; ++stage) {
            // Stages may share a pair or swap them; pair 1 starts at byte 24 + 8 = 32. A stage
            // that names a pair the vertex lacks gets 0, 0 rather than bytes of the next vertex.
            const uint32_t pair = TexCoordIndex(stage);
            if (pair < pairs) {
                std::memcpy(out.tex[stage], in + 24 + 8 * pair, 8);
            } else {
                out.tex[stage][0] = out.tex[stage][1] = 0;
            }
        }
    }
    // Done for every draw, even when ApplyStates found nothing to change, because a texture's
    // memory may have been written since and BindTexture is what uploads it.
    for (uint32_t stage = 0; stage < m_activeStages; ++stage) {
        glActiveTexture(GL_TEXTURE0 + stage);
        const GfxSurfacePtr& texture = StageTexture(stage);
        const bool mipmapped = texture && texture->FindAttached(kCapsMipMap);
        m_owner.BindTexture(
            texture,
            {StageState(stage, kTssMagFilter) >= kFilterLinear ? GL_LINEAR : GL_NEAREST,
             MinFilter(StageState(stage, kTssMinFilter), StageState(stage, kTssMipFilter), mipmapped),
             AddressMode(StageState(stage, kTssAddress))});
    }

    // GL reads these pointers during the draw call below, so m_converted must not be resized or
    // refilled before then.
    const SGlVertex* base = m_converted.data();
    const GLsizei size = sizeof(SGlVertex);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(4, GL_FLOAT, size, base->position);
    glEnableClientState(GL_COLOR_ARRAY);
    glColorPointer(4, GL_UNSIGNED_BYTE, size, base->colour);
    glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
    glSecondaryColorPointer(3, GL_UNSIGNED_BYTE, size, base->specular);
    glEnableClientState(GL_FOG_COORDINATE_ARRAY);
    glFogCoordPointer(GL_FLOAT, size, &base->fog);
    for (uint32_t stage = 0; stage < kGlStages; ++stage) {
        // The client-side unit is separate from the one glActiveTexture selects, so it needs its
        // own call. Arrays of unused stages are switched off, as they would otherwise keep
        // pointers from an earlier draw.
        glClientActiveTexture(GL_TEXTURE0 + stage);
        if (stage < m_activeStages) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, size, base->tex[stage]);
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    if (indices.empty())
        glDrawArrays(PrimitiveMode(type), 0, static_cast<GLsizei>(vertexCount));
    else
        glDrawElements(PrimitiveMode(type), static_cast<GLsizei>(indices.size()), GL_UNSIGNED_SHORT,
                       indices.data());
    return kGfxOk;
}

// Sets up one texture unit from its stage states; false means the stage is off and ends the chain
// in ApplyStates. A colour operation of 0 counts as disabled.
bool CGlGfxDevice3D::ApplyStage(uint32_t stage) {
    glActiveTexture(GL_TEXTURE0 + stage);
    const uint32_t colourOp = StageState(stage, kTssColorOp);
    if (colourOp == kTopDisable || colourOp == 0) {
        glDisable(GL_TEXTURE_2D);
        return false;
    }
    // Enabled even without a texture, because GL skips the combiner of a unit whose texturing is
    // off, and stages built on diffuse or the constant colour still need it.
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    const bool textured = StageTexture(stage) != nullptr;
    SetCombiner(false, stage, colourOp, StageState(stage, kTssColorArg1), StageState(stage, kTssColorArg2),
                textured);
    uint32_t alphaOp = StageState(stage, kTssAlphaOp);
    // A disabled alpha half passes the current alpha on.
    if (alphaOp == kTopDisable || alphaOp == 0) {
        SetCombiner(true, stage, kTopSelectArg1, kTaCurrent, kTaCurrent, textured);
    } else {
        SetCombiner(true, stage, alphaOp, StageState(stage, kTssAlphaArg1), StageState(stage, kTssAlphaArg2),
                    textured);
    }
    const uint32_t factor = RenderState(60); // the texture factor
    const float constant[4] = {((factor >> 16) & 0xFF) / 255.0f, ((factor >> 8) & 0xFF) / 255.0f,
                               (factor & 0xFF) / 255.0f, (factor >> 24) / 255.0f};
    // The constant colour belongs to each unit, so the one factor is given to every stage in use.
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, constant);
    return true;
}

void CGlGfxDevice3D::ApplyStates(bool lines) {
    // The lines flag is part of the test because polygon offset depends on it: a triangle draw
    // after a line draw needs new settings even with the same serial.
    if (m_appliedSerial == StateSerial() && m_appliedLines == lines) return;
    m_appliedSerial = StateSerial();
    m_appliedLines = lines;

    if (!m_viewApplied) {
        m_viewApplied = true;
        const GLint width = static_cast<GLint>(m_target->Width());
        const GLint height = static_cast<GLint>(m_target->Height());
        // Vertices are already in target pixels, so the GL viewport spans the whole target and
        // m_viewport only cuts, through the scissor.
        glViewport(0, 0, width, height);
        glMatrixMode(GL_PROJECTION);
        // The projection below turns z into 2z - 1: a depth of 0.25 becomes -0.5, which the
        // default depth range maps back to 0.25.
        glLoadIdentity();
        // y down, depth 0 nearest: z_eye = z maps 0..1 onto the depth range.
        glOrtho(0, width, height, 0, 0, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glEnable(GL_SCISSOR_TEST);
        glScissor(static_cast<GLint>(m_viewport.x),
                  height - static_cast<GLint>(m_viewport.y + m_viewport.height),
                  static_cast<GLsizei>(m_viewport.width), static_cast<GLsizei>(m_viewport.height));
        // Scales depth into the viewport's range: with 0 to 0.5, a vertex at z = 0.5 is stored as
        // 0.25.
        glDepthRange(m_viewport.minZ, m_viewport.maxZ);
    }

    if (RenderState(kRsZEnable) != 0) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CompareFunction(RenderState(kRsZFunc)));
    } else {
        // GL also stops writing depth while the test is off, whatever the mask below says.
        glDisable(GL_DEPTH_TEST);
    }
    glDepthMask(RenderState(kRsZWriteEnable) ? GL_TRUE : GL_FALSE);

    if (RenderState(kRsAlphaTestEnable)) {
        glEnable(GL_ALPHA_TEST);
        // Only the low byte of the reference counts: 0x80 compares against 128/255, about 0.502.
        glAlphaFunc(CompareFunction(RenderState(kRsAlphaFunc)), (RenderState(kRsAlphaRef) & 0xFF) / 255.0f);
    } else {
        glDisable(GL_ALPHA_TEST);
    }
    if (RenderState(kRsAlphaBlendEnable)) {
        glEnable(GL_BLEND);
        glBlendFunc(BlendFactor(RenderState(kRsSrcBlend)), BlendFactor(RenderState(kRsDestBlend)));
    } else {
        glDisable(GL_BLEND);
    }
    // Clockwise on a y-down screen stays clockwise in GL's window space.
    switch (RenderState(kRsCullMode)) {
    // Counter-clockwise is the front in both cases, so culling the back drops clockwise triangles
    // and culling the front drops the others.
    case kCullClockwise:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(GL_BACK);
        break;
    case kCullCounterClockwise:
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CCW);
        glCullFace(GL_FRONT);
        break;
    default:
        glDisable(GL_CULL_FACE);
        break;
    }
    glShadeModel(RenderState(kRsShadeMode) == kShadeFlat ? GL_FLAT : GL_SMOOTH);
    glPolygonMode(GL_FRONT_AND_BACK, RenderState(kRsFillMode) == kFillWireframe ? GL_LINE
                                     : RenderState(kRsFillMode) == kFillPoint   ? GL_POINT
                                                                                : GL_FILL);
    const uint32_t bias = RenderState(kRsZBias);
    if (bias && !lines) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Negative values pull the surface nearer: a bias of 3 moves it by its depth slope plus
        // three of the smallest depth steps.
        glPolygonOffset(-1.0f, -static_cast<float>(bias));
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
    // Draw supplies the specular colours every time; this switch alone decides whether they are
    // added after texturing.
    if (RenderState(kRsSpecularEnable))
        glEnable(GL_COLOR_SUM);
    else
        glDisable(GL_COLOR_SUM);
    if (RenderState(kRsFogEnable)) {
        const uint32_t colour = RenderState(kRsFogColor);
        const float fogColour[4] = {((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f,
                                    (colour & 0xFF) / 255.0f, 1.0f};
        glEnable(GL_FOG);
        glFogi(GL_FOG_MODE, GL_LINEAR);
        glFogi(GL_FOG_COORDINATE_SOURCE, GL_FOG_COORDINATE);
        // With this range, a specular alpha of 255 gives coordinate 0 and no fog, while 0 gives
        // coordinate 1 and the plain fog colour.
        glFogf(GL_FOG_START, 0.0f);
        glFogf(GL_FOG_END, 1.0f);
        glFogfv(GL_FOG_COLOR, fogColour);
    } else {
        glDisable(GL_FOG);
    }

    m_activeStages = 0;
    for (uint32_t stage = 0; stage < kGlStages; ++stage) {
        // The first disabled stage ends the chain: with stage 0 off the count stays 0, so stage 1
        // is skipped without looking at its states. Its unit must still be turned off, or
        // texturing from an earlier draw would remain.
        if (stage > m_activeStages || !ApplyStage(stage)) {
            glActiveTexture(GL_TEXTURE0 + stage);
            glDisable(GL_TEXTURE_2D);
            continue;
        }
        ++m_activeStages;
    }
    // ApplyStage leaves its own unit selected, so unit 0 is made current again.
    glActiveTexture(GL_TEXTURE0);
}

} // namespace platform
