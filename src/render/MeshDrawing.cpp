// Mesh drawing of the Direct3D device: transform, cull, clip, assemble and the
// effect-aware indexed draw.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "render/Direct3DDevice.h"
#include "render/RenderStates.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/TransformLibrary.h"

using namespace platform;

namespace {

// 16-bit indices reach this many vertices.
constexpr size_t kIndexedVertexLimit = 65536;
// What clipping one triangle against six planes can add: nine corners, seven fan triangles.
constexpr size_t kClipVerticesPerTriangle = 9;
// Each of the six planes adds at most one corner to a convex polygon, 3 + 6 = 9, and a fan over
// nine corners has 9 - 2 = 7 triangles, or 21 indices.
constexpr size_t kClipIndicesPerTriangle = 21;

// The screen rectangle of the vertices whose code is 0 (all when there are no codes),
// each side rounded to the nearest integer.
template <class Position>
platform::SRect CoveredRect(std::span<const Position> points, std::span<const uint8_t> codes) {
    float minX = std::numeric_limits<float>::max(), minY = minX;
    float maxX = -minX, maxY = -minX;
    for (size_t k = 0; k < points.size(); ++k) {
        if (!codes.empty() && codes[k] != 0) continue;
        minX = std::min(minX, points[k].x);
        minY = std::min(minY, points[k].y);
        maxX = std::max(maxX, points[k].x);
        maxY = std::max(maxY, points[k].y);
    }
    const auto round = [](float value) {
        // An empty set leaves the float extremes, which no 32-bit integer holds.
        return static_cast<int32_t>(std::clamp<double>(std::nearbyint(value), INT32_MIN, INT32_MAX));
    };
    // With no counted point, left and top end at INT32_MAX and right and bottom at INT32_MIN.
    // Joining such a rectangle to another by min and max leaves the other unchanged.
    return {round(minX), round(minY), round(maxX), round(maxY)};
}

} // namespace

uint32_t CDXDirect3DDevice::DrawVertices(EPrimitive type, uint32_t fvf, std::span<const uint8_t> vertices,
                                         uint32_t vertexCount, std::span<const uint16_t> indices,
                                         uint32_t triangles) {
    uint32_t result = kGfxOk;
    {
        // The lock covers the device call alone; the result and the statistics are recorded after
        // it is released.
        std::lock_guard lock(RenderDeviceLock());
        // An empty index span selects the non-indexed draw, which is how the line strip comes
        // through here.
        result = indices.empty()
                     ? m_device3D->DrawPrimitive(type, fvf, vertices, vertexCount, 0)
                     : m_device3D->DrawIndexedPrimitive(type, fvf, vertices, vertexCount, indices, 0);
    }
    Keep(result);
    CountDraw(vertexCount, triangles);
    return result;
}

bool CDXDirect3DDevice::SetEffect(CEffectBinding* binding) {
    // The binding stays in force for later DrawIndexed calls. Clearing it also switches off stage
    // 1, so a second texture layer set up for an effect does not carry over into plain drawing.
    m_effect.Assign(binding);
    if (!binding) {
        SetTextureStageState(1, kTssColorOp, kTopDisable);
        SetTextureStageState(1, kTssAlphaOp, kTopDisable);
    }
    return true;
}

int CDXDirect3DDevice::BindStageSurface(uint32_t stage, CDXDirectDrawSurface* surface) {
    // A stage that already holds this surface returns early, which spares a batch flush and a
    // texture switch. A null surface is a valid value and unbinds the stage.
    if (stage >= m_stageSurfaces.size() || m_stageSurfaces[stage] == surface) return 1;
    m_stageSurfaces[stage] = surface;
    // The batch has to go out before the device's texture changes, or drawing queued under the old
    // surface would take the new one.
    FlushBatch();
    static const GfxSurfacePtr kNone;
    Keep(m_device3D->SetTexture(stage, surface ? surface->GetSurfacePtr() : kNone));
    ++m_statistics.textureSwitches;
    return 1;
}

int CDXDirect3DDevice::BindStageTexture(uint32_t stage, CTexture* texture) {
    return BindStageSurface(stage, texture ? texture->GetSurface() : nullptr);
}

// Binds the slot's texture, looking it up by name on first use. A texture that is found is kept in
// the slot, so later binds skip the search; a failed search is not remembered and runs again next
// time. Without a name, a manager or a match the stage is unbound, so it does not keep the
// previous texture.
int CDXDirect3DDevice::BindStageTextureSlot(uint32_t stage, STextureSlot& slot) {
    if (slot.texture) return BindStageTexture(stage, slot.texture.Get());
    if (slot.name.empty()) return BindStageSurface(stage, nullptr);
    CTexture* found = m_textureManager ? m_textureManager->FindTextureByName(slot.name) : nullptr;
    if (!found) return BindStageSurface(stage, nullptr);
    slot.texture.Assign(found);
    return BindStageTexture(stage, found);
}

void CDXDirect3DDevice::BindEffectStage(uint32_t stage, CEffectBinding::SStage& record) {
    // Direct3D puts the coordinate generation mode in the upper 16 bits of this value. With a mode
    // set, the generated coordinates pass through the texture transform as two components.
    if (record.texCoordIndex > 0xFFFF) SetTextureStageState(stage, kTssTextureTransformFlags, kTtffCount2);
    SetTextureStageState(stage, kTssTexCoordIndex, record.texCoordIndex);
    BindStageTextureSlot(stage, record.slot);
}

// Draws the triangles once or several times, depending on the bound effect. Without a binding
// there is one draw under the current states; with one state block, one draw after applying it;
// with two or more, one draw per block with blending on. The blend states are put back only in the
// last case.
int CDXDirect3DDevice::DrawIndexed(EPrimitive type, uint32_t fvf, std::span<const STLVertex> vertices,
                                   std::span<const uint16_t> indices, uint32_t /*flags*/) {
    const auto drawOnce = [&] {
        DrawVertices(type, fvf, VertexBytes(vertices), static_cast<uint32_t>(vertices.size()), indices,
                     static_cast<uint32_t>(indices.size() / 3));
    };
    CEffectBinding* binding = m_effect.Get();
    if (binding) {
        const CD3DStageEffect* effect = binding->effect.Get();
        const size_t passes = effect ? effect->GetStateBlocks().size() : 0;
        // A binding may have no effect, and then only its blend settings count. The max keeps a
        // negative stage count from becoming a huge size_t.
        const size_t stages = effect ? static_cast<size_t>(std::max(effect->GetStages(), 0)) : 0;
        if (binding->blend) {
            SetRenderState(kRsAlphaBlendEnable, 1);
            SetRenderState(kRsSrcBlend, binding->srcBlend);
            SetRenderState(kRsDestBlend, binding->destBlend);
        } else if (passes < 2) {
            // Skipped for two or more passes, so that the branch below can save the blend states
            // as the caller left them.
            SetRenderState(kRsAlphaBlendEnable, 0);
        }
        if (passes >= 2) {
            // If the binding asks for blending, its own states were set just above, so those are
            // the values saved here and left in place after the draw.
            uint32_t blendEnable = 0, srcBlend = 0, destBlend = 0;
            GetRenderState(kRsAlphaBlendEnable, blendEnable);
            GetRenderState(kRsSrcBlend, srcBlend);
            GetRenderState(kRsDestBlend, destBlend);
            SetRenderState(kRsAlphaBlendEnable, 1);
            SetRenderState(kRsSrcBlend, binding->srcBlend);
            SetRenderState(kRsDestBlend, binding->destBlend);
            // The block is applied before the stages are bound, so the coordinate index and
            // texture set by BindEffectStage win over what the block may hold.
            ApplyStateBlock(effect->GetStateBlocks()[0]);
            for (size_t i = 0; i < stages && i < binding->stages.size(); ++i)
                BindEffectStage(static_cast<uint32_t>(i), binding->stages[i]);
            drawOnce();
            for (size_t j = 1; j < passes; ++j) {
                ApplyStateBlock(effect->GetStateBlocks()[j]);
                // The first pass uses the first records, one per stage; each later pass uses one
                // more, on stage 0. With 2 stages and 3 passes, the first pass takes records 0 and
                // 1, the second record 2 and the third record 3. A pass without a record keeps the
                // texture already on stage 0.
                const size_t record = stages + j - 1;
                if (record < binding->stages.size()) BindEffectStage(0, binding->stages[record]);
                drawOnce();
            }
            SetRenderState(kRsAlphaBlendEnable, blendEnable);
            SetRenderState(kRsSrcBlend, srcBlend);
            SetRenderState(kRsDestBlend, destBlend);
            return 1;
        }
        if (passes == 1) {
            ApplyStateBlock(effect->GetStateBlocks()[0]);
            for (size_t i = 0; i < stages && i < binding->stages.size(); ++i)
                BindEffectStage(static_cast<uint32_t>(i), binding->stages[i]);
        }
    }
    drawOnce();
    return 1;
}

// Draws the same triangles twice, the second texture blended over the first by its alpha. The
// bound effect plays no part here.
int CDXDirect3DDevice::DrawIndexedTwoTextures(CDXDirectDrawSurface* first, CDXDirectDrawSurface* second,
                                              EPrimitive type, uint32_t fvf,
                                              std::span<const STLVertex> vertices,
                                              std::span<const uint16_t> indices, uint32_t /*flags*/) {
    const auto drawOnce = [&] {
        DrawVertices(type, fvf, VertexBytes(vertices), static_cast<uint32_t>(vertices.size()), indices,
                     static_cast<uint32_t>(indices.size() / 3));
    };
    BindStageSurface(0, first);
    drawOnce();
    // Set only after the first draw, which runs under the blend states found on entry. These three
    // states stay set on return.
    SetRenderState(kRsSrcBlend, kBlendSrcAlpha);
    SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
    SetRenderState(kRsAlphaBlendEnable, 1);
    BindStageSurface(0, second);
    SetTextureStageState(0, kTssTexCoordIndex, 0);
    drawOnce();
    return 1;
}

// Returns only whole triangles whose three indices are below vertexCount. The result is either the
// caller's own span or one into m_scratch.indices, which holds until that buffer is next written.
std::span<const uint16_t> CDXDirect3DDevice::CheckedIndices(std::span<const uint16_t> indices,
                                                            size_t vertexCount) {
    // Drops an incomplete last triangle: 8 indices become 6.
    const size_t whole = indices.size() / 3 * 3;
    indices = indices.first(whole);
    // When every index is good, the caller's span is used without a copy.
    if (std::all_of(indices.begin(), indices.end(), [vertexCount](uint16_t i) { return i < vertexCount; }))
        return indices;
    std::vector<uint16_t>& kept = m_scratch.indices;
    GrowTo(kept, whole);
    size_t count = 0;
    for (size_t t = 0; t < whole; t += 3) {
        // One bad index drops the whole triangle, which keeps the rest in groups of three. With 4
        // vertices, {0, 1, 2, 1, 2, 4} becomes {0, 1, 2}.
        if (indices[t] >= vertexCount || indices[t + 1] >= vertexCount || indices[t + 2] >= vertexCount)
            continue;
        std::copy_n(&indices[t], 3, &kept[count]);
        count += 3;
    }
    return {kept.data(), count};
}

// Builds one full vertex per corner in m_scratch.vertices from the corner's separate position,
// normal and texture indices. The colours are looked up by the normal index. Positions must
// already be transformed and the colours filled in, because both are copied here.
void CDXDirect3DDevice::AssembleCorners(const CMeshDrawRecord& record,
                                        std::span<const STLPosition> positions) {
    const size_t count = record.corners.size();
    GrowTo(m_scratch.vertices, count);
    STLVertex* out = m_scratch.vertices.data();
    const float uOffset = record.uOffset, vOffset = record.vOffset;
    // One pass over the corners tells whether every index names an entry; then the
    // assembly runs without a test per corner.
    uint16_t position = 0, colour = 0, texture = 0;
    for (const SWedge& corner : record.corners) {
        position = std::max(position, corner.position);
        colour = std::max(colour, corner.normal);
        texture = std::max(texture, corner.texture);
    }
    // Comparing the largest index of each kind with the array sizes covers all corners at once.
    const bool named = count == 0 || (position < positions.size() && colour < record.diffuse.size() &&
                                      colour < record.specular.size() && texture < record.textures.size());
    // The two template flags are fixed at compile time, which gives four loops, each with only the
    // work it needs. In the checked loops a corner that names a missing entry keeps zeros for that
    // part.
    const auto assemble = [&]<bool kChecked, bool kOffset>() {
        for (size_t k = 0; k < count; ++k) {
            const SWedge& corner = record.corners[k];
            STLPosition p{};
            uint32_t diffuse = 0, specular = 0;
            STexturePair pair{};
            if (!kChecked || corner.position < positions.size()) p = positions[corner.position];
            if (!kChecked || corner.normal < record.diffuse.size()) diffuse = record.diffuse[corner.normal];
            if (!kChecked || corner.normal < record.specular.size())
                specular = record.specular[corner.normal];
            if (!kChecked || corner.texture < record.textures.size()) pair = record.textures[corner.texture];
            if constexpr (kOffset) {
                pair.u += uOffset;
                pair.v += vOffset;
            }
            out[k] = {p.x, p.y, p.z, p.w, diffuse, specular, pair.u, pair.v};
        }
    };
    const bool offset = uOffset != 0 || vOffset != 0;
    if (named)
        offset ? assemble.template operator()<false, true>() : assemble.template operator()<false, false>();
    else
        offset ? assemble.template operator()<true, true>() : assemble.template operator()<true, false>();
}

// Clips the triangles, projects what remains and passes it to draw, in several parts if needed.
// The caller must have put the corners in m_scratch.vertices, still in clip space, and their codes
// in m_scratch.cornerCodes.
template <class Draw>
void CDXDirect3DDevice::ClipAndDraw(size_t cornerCount, std::span<const uint16_t> indices, bool boundingRect,
                                    float zScale, bool postProcess, Draw&& draw) {
    const CTLPipeline& pipeline = m_transformLibrary->GetPipeline();
    const size_t triangles = indices.size() / 3;
    // A part of the triangles whose new vertices stay within 16-bit indices; a mesh
    // clipped into more is drawn in several parts over the same corners.
    const size_t room = kIndexedVertexLimit > cornerCount ? kIndexedVertexLimit - cornerCount : 0;
    // With 65000 corners there is room for 536 new vertices, so a part holds 536 / 9 = 59
    // triangles, and 200 triangles go out as 59, 59, 59 and 23. The minimum of 1 keeps the loop
    // below advancing when no room is left.
    const size_t part = std::max<size_t>(1, std::min(triangles, room / kClipVerticesPerTriangle));
    const size_t vertexCapacity =
        std::min(kIndexedVertexLimit, cornerCount + kClipVerticesPerTriangle * part);
    GrowTo(m_scratch.vertices, std::max(vertexCapacity, cornerCount));
    GrowTo(m_scratch.cornerCodes, std::max(vertexCapacity, cornerCount));
    GrowTo(m_scratch.indices, kClipIndicesPerTriangle * part);
    std::vector<STLVertex> corners;
    // Projection, post-processing and z scaling change the vertices in place, so each part after
    // the first needs the untouched corners back. A single part skips this copy.
    if (part < triangles)
        corners.assign(m_scratch.vertices.begin(),
                       m_scratch.vertices.begin() + static_cast<ptrdiff_t>(cornerCount));

    // These spans are taken after the buffers have grown, since growing may move the storage.
    std::span<STLVertex> vertices(m_scratch.vertices.data(), vertexCapacity);
    std::span<uint8_t> codes(m_scratch.cornerCodes.data(), vertexCapacity);
    bool covered = false;
    for (size_t start = 0; start < triangles; start += part) {
        if (start > 0) std::copy(corners.begin(), corners.end(), m_scratch.vertices.begin());
        const size_t count = std::min(part, triangles - start);
        size_t vertexCount = cornerCount;
        // Both counts go in with the part's size and come back with what clipping left.
        size_t indexCount = 3 * count;
        pipeline.ClipPolygons(vertices, codes, indices.subspan(3 * start, 3 * count), m_scratch.indices,
                              vertexCount, indexCount);
        // Nothing of this part is visible. Drawing it anyway would pass an empty index span, which
        // DrawVertices takes as a request for a non-indexed draw.
        if (vertexCount == 0 || indexCount == 0) continue;
        // Division by w has to wait until clipping is done, because points at or behind the eye
        // have no usable projection.
        pipeline.Project(vertices, vertexCount);
        if (postProcess && GetPostProcess()) pipeline.PostProcess(vertices, vertexCount);
        // Scales the projected depth, so the scale has no influence on the clipping.
        if (zScale != 1.0f)
            for (size_t k = 0; k < vertexCount; ++k) vertices[k].z *= zScale;
        if (boundingRect) {
            // A mesh drawn in parts covers what all its parts cover.
            const platform::SRect rect =
                CoveredRect<STLVertex>(vertices.first(vertexCount), codes.first(vertexCount));
            // The first visible part replaces the previous mesh's rectangle and later parts widen
            // it. If no part is visible, the previous rectangle stays.
            m_lastMeshRect = covered ? platform::SRect{std::min(m_lastMeshRect.left, rect.left),
                                                       std::min(m_lastMeshRect.top, rect.top),
                                                       std::max(m_lastMeshRect.right, rect.right),
                                                       std::max(m_lastMeshRect.bottom, rect.bottom)}
                                     : rect;
            covered = true;
        }
        // Both spans point into scratch that the next part overwrites, so draw must not keep them.
        draw(std::span<const STLVertex>(vertices.data(), vertexCount),
             std::span<const uint16_t>(m_scratch.indices.data(), indexCount));
    }
}

// Transforms the positions, assembles the corners, and draws directly when all is inside or
// through ClipAndDraw otherwise. The draw callable decides how the finished triangles are sent.
// Returns 2 when the library or matrix is missing or the mesh is outside, otherwise 1.
template <class Draw> int CDXDirect3DDevice::DrawMeshWith(const CMeshDrawRecord& record, Draw&& draw) {
    if (!m_transformLibrary) return 2;
    const CTLPipeline& pipeline = m_transformLibrary->GetPipeline();
    // With the flag, positions go through the clip matrix and get a clip code each; without it
    // they go through the screen matrix and no codes are written.
    const bool clip = (record.flags & kMeshClip) != 0;
    const CMatrix4* matrix =
        m_transformLibrary->GetTop(clip ? CTransformLibrary::kStackClip : CTransformLibrary::kStackScreen);
    if (!matrix) return 2;
    const size_t blocks = record.positions.size();
    const size_t positionCount = 4 * blocks;
    GrowTo(m_scratch.positions, positionCount);
    std::span<STLPosition> positions(m_scratch.positions.data(), positionCount);
    int visibility = kVisibilityInside;
    if (clip) {
        GrowTo(m_scratch.positionCodes, positionCount);
        visibility = pipeline.TransformClipBlocks(*matrix, record.positions, positions,
                                                  m_scratch.positionCodes, blocks);
    } else {
        visibility = pipeline.TransformBlocks(*matrix, record.positions, positions, blocks);
    }
    if (visibility == kVisibilityOutside) return 2;

    // Overwrites the colour arrays the record points to, and must come before AssembleCorners
    // copies from them. The alpha lands in the top byte of the specular colour: 128 gives
    // 0x80000000. The min guards arrays shorter than four entries per normal block.
    if (record.flags & kMeshConstantColour) {
        const size_t fill = 4 * record.normals.size();
        std::fill_n(record.diffuse.begin(), std::min(fill, record.diffuse.size()), m_ambientColour);
        std::fill_n(record.specular.begin(), std::min(fill, record.specular.size()),
                    static_cast<uint32_t>(record.alpha) << 24);
    }

    // Corners past the reach of 16-bit indices are not drawn.
    const size_t cornerCount = std::min(record.corners.size(), kIndexedVertexLimit);
    const bool boundingRect = (record.flags & kMeshBoundingRect) != 0;
    AssembleCorners(record, positions);
    // A mesh wholly inside needs no clipping, so its vertices are drawn as transformed, without a
    // call to Project.
    if (visibility == kVisibilityInside) {
        // Taken over all the transformed lanes, whether or not a corner uses them.
        if (boundingRect) m_lastMeshRect = CoveredRect<STLPosition>(positions, {});
        if (GetPostProcess()) pipeline.PostProcess(m_scratch.vertices, cornerCount);
        draw(std::span<const STLVertex>(m_scratch.vertices.data(), cornerCount),
             CheckedIndices(record.indices, cornerCount));
        return 1;
    }

    GrowTo(m_scratch.cornerCodes, cornerCount);
    // Clip codes belong to positions but clipping works on corners, so each corner takes the code
    // of its position. A corner naming a position that does not exist gets kClipAll instead of a
    // read past the codes.
    for (size_t k = 0; k < cornerCount; ++k) {
        const uint16_t position = record.corners[k].position;
        m_scratch.cornerCodes[k] =
            position < positionCount ? m_scratch.positionCodes[position] : uint8_t{kClipAll};
    }
    ClipAndDraw(cornerCount, record.indices, boundingRect, 1.0f, true, draw);
    return 1;
}

int CDXDirect3DDevice::DrawMesh(const CMeshDrawRecord& record) {
    return DrawMeshWith(record,
                        [this](std::span<const STLVertex> vertices, std::span<const uint16_t> indices) {
                            DrawIndexed(EPrimitive::TriangleList, kFvfTextured, vertices, indices, 0);
                        });
}

int CDXDirect3DDevice::DrawMeshEx(const CDrawMeshExRecord& record) {
    return DrawMeshWith(
        record.mesh, [this, &record](std::span<const STLVertex> vertices, std::span<const uint16_t> indices) {
            // The record is captured by reference, which holds because DrawMeshWith calls this
            // before it returns.
            DrawIndexedTwoTextures(record.first, record.second, EPrimitive::TriangleList, kFvfTextured,
                                   vertices, indices, 0);
        });
}

// Draws a mesh whose indices name positions directly, with one colour pair for all vertices.
// Returns 0 after drawing, where DrawMesh returns 1, and 2 when there is no library or the mesh is
// outside.
int CDXDirect3DDevice::DrawPolygonMesh(const CPolygonMeshRecord& record) {
    if (!m_transformLibrary) return 2;
    const size_t blocks = record.positions.size();
    const size_t count = std::min(4 * blocks, kIndexedVertexLimit);
    GrowTo(m_scratch.positions, 4 * blocks);
    GrowTo(m_scratch.positionCodes, 4 * blocks);
    const int visibility = m_transformLibrary->TransformMeshBlocks(
        record.positions, m_scratch.positions, m_scratch.positionCodes, blocks, record.box);
    if (visibility == kVisibilityOutside) return 2;

    GrowTo(m_scratch.vertices, count);
    for (size_t k = 0; k < count; ++k) {
        const STLPosition& position = m_scratch.positions[k];
        // Positions beyond the texture list take coordinates (0, 0).
        const STexturePair pair = k < record.textures.size() ? record.textures[k] : STexturePair{};
        m_scratch.vertices[k] = {position.x,     position.y,      position.z, position.w,
                                 record.diffuse, record.specular, pair.u,     pair.v};
    }
    const auto draw = [this](std::span<const STLVertex> vertices, std::span<const uint16_t> indices) {
        DrawIndexed(EPrimitive::TriangleList, kFvfTextured, vertices, indices, 0);
    };
    if (visibility == kVisibilityInside) {
        // Only the unclipped path scales z here; otherwise ClipAndDraw does it after projection,
        // as scaling clip-space z would shift the depth planes.
        if (record.zScale != 1.0f)
            for (size_t k = 0; k < count; ++k) m_scratch.vertices[k].z *= record.zScale;
        draw(std::span<const STLVertex>(m_scratch.vertices.data(), count),
             CheckedIndices(record.indices, count));
        return 0;
    }
    GrowTo(m_scratch.cornerCodes, count);
    // Vertices and positions match one to one here, so the codes are copied as they are.
    std::copy_n(m_scratch.positionCodes.begin(), count, m_scratch.cornerCodes.begin());
    // This path asks for neither a bounding rectangle nor post-processing.
    ClipAndDraw(count, record.indices, false, record.zScale, false, draw);
    return 0;
}
