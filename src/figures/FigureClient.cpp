// The client part of figures: culling, texture-atlas animation, lighting once,
// crown smoothing, skeletal offsets and the mesh draw with the screen rectangle.
#include <algorithm>
#include <cmath>
#include <strings.h>

#include "app/Settings.h"
#include "figures/Figure.h"
#include "figures/FigureObject.h"
#include "figures/ModelInstance.h"
#include "render/Direct3DDevice.h"
#include "render/Light.h"
#include "render/LineSet.h"
#include "render/Material.h"
#include "render/Texture.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

namespace {

// Shared by all parts; the main thread alone draws.
std::vector<SPositionBlock>& OffsetScratch() {
    // The buffer is static so its storage is reused from figure to figure. A span that
    // OffsetPositions returns from it holds good until the next call that has offsets to add, so a
    // figure must be drawn before another one's positions are built.
    static std::vector<SPositionBlock> scratch;
    return scratch;
}
std::vector<STLPointLight>& LightScratch() {
    static std::vector<STLPointLight> lights;
    return lights;
}

// The figure's positions with its per-vertex offsets added (x, y and z rows).
std::span<const SPositionBlock> OffsetPositions(const CFigure& figure) {
    const std::span<const SPositionBlock> blocks = figure.GetMesh().positions;
    const std::vector<CVector>& offsets = figure.GetVertexOffsets();
    // Without offsets the mesh's own blocks are returned and nothing is copied. With them the
    // additions go into a copy, so the mesh positions stay as loaded.
    if (offsets.empty()) return blocks;
    std::vector<SPositionBlock>& scratch = OffsetScratch();
    scratch.assign(blocks.begin(), blocks.end());
    // A block holds four vertices. Ten offsets for two blocks are cut to eight, while with fewer
    // offsets than vertices the remaining positions stay unmoved. In the loop vertex 6 lands in
    // block 1, lane 2.
    const size_t count = std::min(offsets.size(), 4 * blocks.size());
    for (size_t v = 0; v < count; ++v) {
        scratch[v / 4].x[v % 4] += offsets[v].x;
        scratch[v / 4].y[v % 4] += offsets[v].y;
        scratch[v / 4].z[v % 4] += offsets[v].z;
    }
    return scratch;
}

// Null when the figure has no owner, when the owner is not an IFigureObject, or when that owner
// has no instance. DrawLit takes null as the sign to light and draw the figure's own mesh.
CModelInstance* InstanceOf(const CFigure& figure) {
    const auto* owner = dynamic_cast<const IFigureObject*>(figure.GetOwner());
    return owner ? owner->GetModelInstance() : nullptr;
}

// Figure space to world as the figure is drawn (column vectors). An owner's scale lies
// between its placement and the figure's, as the object's drawing pushes them; without
// one the figure's own world matrix (rows: axes, then the position) is the transform.
CMatrix4 FigureToWorld(const CFigure& figure) {
    CQuaternion orientation;
    CVector position;
    CVector scale{1, 1, 1};
    if (const auto* owner = dynamic_cast<const IFigureObject*>(figure.GetOwner()))
        owner->GetFigurePlacement(orientation, position, scale);
    // Without a figure object as owner the scale stays at its initial ones, so control falls
    // through to the figure's world matrix. An unscaled owner takes that path too.
    if (scale.x != 1 || scale.y != 1 || scale.z != 1) {
        CMatrix4 scaling;
        scaling.At(0, 0) = scale.x;
        scaling.At(1, 1) = scale.y;
        scaling.At(2, 2) = scale.z;
        // The rightmost factor acts first: the figure's local placement, then the scale, then the
        // owner's placement. The local position is therefore scaled as well; a local x of 2 under
        // a scale of 3 ends up 6 along the owner's x axis.
        return PlacementMatrix(orientation, position) * scaling *
               PlacementMatrix(figure.m_localOrientation, figure.m_localPosition);
    }
    CMatrix4 world;
    // The indices are swapped to transpose the stored matrix: its position in row 3 becomes column
    // 3 here, where Apply and InvertAffine expect it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) world.At(r, c) = figure.GetWorldMatrix().At(c, r);
    return world;
}

// The affine inverse of a column-vector matrix; false when its 3 × 3 part is singular.
bool InvertAffine(const CMatrix4& m, CMatrix4& inverse) {
    const float a = m.At(0, 0), b = m.At(0, 1), c = m.At(0, 2);
    const float d = m.At(1, 0), e = m.At(1, 1), f = m.At(1, 2);
    const float g = m.At(2, 0), h = m.At(2, 1), i = m.At(2, 2);
    // These are the cofactors already in transposed order, so entry 3 * r + col divided by the
    // determinant is the inverse's element (r, col) with no further swap.
    const float cofactors[9] = {e * i - f * h, c * h - b * i, b * f - c * e, f * g - d * i, a * i - c * g,
                                c * d - a * f, d * h - e * g, b * g - a * h, a * e - b * d};
    const float determinant = a * cofactors[0] + b * cofactors[3] + c * cofactors[6];
    // A collapsed transform has no figure space to light in: no NaN colours are kept.
    if (!(std::fabs(determinant) > 1e-12f)) return false;
    inverse = CMatrix4::Identity();
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) inverse.At(r, col) = cofactors[3 * r + col] / determinant;
    // The inverse translation is minus the inverted 3 × 3 part times the old translation. For a
    // scale of 2 and an x translation of 6 it is -3, so world x 6 maps back to 0.5 * 6 - 3 = 0.
    // The 3 × 3 part must be filled in before this loop.
    for (int r = 0; r < 3; ++r)
        inverse.At(r, 3) =
            -(inverse.At(r, 0) * m.At(0, 3) + inverse.At(r, 1) * m.At(1, 3) + inverse.At(r, 2) * m.At(2, 3));
    return true;
}

// With w = 1 the translation is added, as a position needs; with w = 0 it drops out, as a
// direction needs. The fourth row is ignored, so the matrix has to be affine.
CVector Apply(const CMatrix4& m, const CVector& p, float w) {
    return {m.At(0, 0) * p.x + m.At(0, 1) * p.y + m.At(0, 2) * p.z + m.At(0, 3) * w,
            m.At(1, 0) * p.x + m.At(1, 1) * p.y + m.At(1, 2) * p.z + m.At(1, 3) * w,
            m.At(2, 0) * p.x + m.At(2, 1) * p.y + m.At(2, 2) * p.z + m.At(2, 3) * w};
}

// The device draw of the figure's own mesh with its texture offset.
CMeshDrawRecord FigureRecord(CFigure& figure, uint8_t alpha, uint32_t flags) {
    const SMeshView& mesh = figure.GetMesh();
    CMeshDrawRecord record;
    record.positions = OffsetPositions(figure);
    record.normals = mesh.normals;
    record.diffuse = figure.GetDiffuse();
    record.specular = figure.GetSpecular();
    record.textures = mesh.textures;
    record.corners = mesh.wedges;
    record.lighting = mesh.lighting;
    record.indices = mesh.indices;
    record.uOffset = figure.m_textureOffset[0];
    record.vOffset = figure.m_textureOffset[1];
    record.alpha = alpha;
    record.flags = flags;
    return record;
}

// Moves every colour 60% of the way to the average colour, keeping its alpha.
void SmoothCrown(std::vector<uint32_t>& colours) {
    if (colours.empty()) return;
    float average[3] = {0, 0, 0};
    const float count = static_cast<float>(colours.size());
    // The shifts 16, 8 and 0 pick the three colour bytes below alpha. The average is complete
    // before the second loop changes anything, so the order of the vertices does not affect the
    // result beyond rounding.
    for (uint32_t c : colours)
        for (int k = 0; k < 3; ++k) average[k] += static_cast<float>((c >> (16 - 8 * k)) & 255u) / count;
    for (uint32_t& c : colours) {
        uint32_t out = c & 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            const float channel = static_cast<float>((c >> (16 - 8 * k)) & 255u);
            // A channel of 100 with an average of 200 becomes 100 + 100 * 0.6 = 160. The clamp
            // keeps the rounded value within one byte, so it cannot spill into the neighbouring
            // channel.
            const long value = std::lrint(channel + (average[k] - channel) * 0.6f);
            out |= static_cast<uint32_t>(std::clamp(value, 0L, 255L)) << (16 - 8 * k);
        }
        c = out;
    }
}

} // namespace

// Without a manager or a world view the frame is 0, which holds an animated texture on its first
// cell.
float CFigureClientSpecific::GetFrameNumber() const {
    const IWorldView* world = GetManager() ? QueryWorldView() : nullptr;
    return world ? world->GetFrameNumber() : 0.0f;
}

void CFigureClientSpecific::SetAtlasPhase(float phase) {
    if (!m_owner) return;
    // The fraction is cut off, so the offset jumps from cell to cell. The cell counts are powers
    // of two, which lets a bit mask wrap the number round.
    const auto n = static_cast<int32_t>(phase);
    float* offset = m_owner->m_textureOffset;
    switch (m_owner->GetMaterialKind()) {
    case 13: {
        // Eight cells, four columns by two rows. Phase 13 gives k = 5, so the offset is (0.25,
        // 0.5).
        const int32_t k = n & 7;
        offset[0] = static_cast<float>(k % 4) * 0.25f;
        offset[1] = k < 4 ? 0.0f : 0.5f;
        break;
    }
    case 14: {
        // Sixteen cells, four by four, with v counting down from 1. For k = 6 the offset is (0.5,
        // 0.75).
        const int32_t k = n & 15;
        offset[0] = static_cast<float>(k % 4) * 0.25f;
        offset[1] = 1.0f - static_cast<float>(k / 4) * 0.25f;
        break;
    }
    case 16: {
        // Thirty-two cells, eight columns by four rows, again with v counting down. For k = 19 the
        // column is 3 and the row 2, so the offset is (0.375, 0.5).
        const int32_t k = n & 31;
        offset[0] = static_cast<float>(k % 8) * 0.125f;
        offset[1] = 1.0f - static_cast<float>(k / 8) * 0.25f;
        break;
    }
    // Kind 15 lies in the range Prepare passes on but has no cells here, so its offset stays as it
    // was.
    default:
        break;
    }
}

// The common first step of Draw and DrawLit; false means there is nothing to draw. It uses m_owner
// unchecked, so callers test that first, and it sets crossing just when the box is not outside, so
// callers start it at false.
bool CFigureClientSpecific::Prepare(CDXDirect3DDevice* device, bool& crossing) {
    CFigure& figure = *m_owner;
    // The mark is cleared ahead of the early returns below, so a culled figure does not keep the
    // mark of an earlier draw.
    figure.SetFlags(figure.GetFlags() & ~CFigure::kFlagDrawn);
    if (figure.GetFlags() & CFigure::kFlagHidden) return false;
    CTransformLibrary* library = device ? device->GetTransformLibrary() : nullptr;
    if (!library) return false;
    const int visibility = library->ClassifyBox(figure.GetBounds());
    if (visibility == kVisibilityOutside) return false;
    crossing = visibility == kVisibilityCrossing;
    const uint32_t kind = figure.GetMaterialKind();
    if (kind > 12 && kind <= 16) SetAtlasPhase(GetFrameNumber());
    // Colour arrays hold one entry per normal lane.
    const size_t lanes = 4 * figure.GetMesh().normals.size();
    // The arrays grow but do not shrink here, and colours already stored survive, which lets a lit
    // figure reuse them on later draws. Five normal blocks need 20 entries.
    if (figure.GetDiffuse().size() < lanes) figure.GetDiffuse().resize(lanes);
    if (figure.GetSpecular().size() < lanes) figure.GetSpecular().resize(lanes);
    return true;
}

void CFigureClientSpecific::KeepRect(platform::SRect* rect, bool drawn, const platform::SRect& covered) {
    // A draw that put nothing on screen leaves a default rectangle instead of the previous one.
    // The draws call this when the caller asked for a rectangle.
    m_screenRect = drawn ? covered : platform::SRect{};
    if (rect) *rect = m_screenRect;
}

// Draws with the colours the figure already has and computes no lighting. The result is 1 on each
// path, so it does not tell whether anything appeared; kFlagDrawn does that after a draw that got
// past Prepare.
int CFigureClientSpecific::Draw(CDXDirect3DDevice* device, const void* /*orientation*/,
                                const void* /*position*/, const void* /*material*/, uint8_t alpha,
                                platform::SRect* rect) {
    if (!m_owner) return 1;
    CFigure& figure = *m_owner;
    if (figure.GetFlags() & CFigure::kFlagHidden) return 1;
    bool crossing = false;
    if (!Prepare(device, crossing)) return 1;
    uint32_t flags = 0;
    // Constant colours are written again at each draw and take precedence over lit ones. A figure
    // that is neither constant nor lit has no computed colours, so the constant-colour mesh flag
    // is passed instead.
    if (figure.GetFlags() & CFigure::kFlagConstantColours) {
        std::fill(figure.GetDiffuse().begin(), figure.GetDiffuse().end(), figure.m_constantDiffuse);
        std::fill(figure.GetSpecular().begin(), figure.GetSpecular().end(), figure.m_constantSpecular);
    } else if (!(figure.GetFlags() & CFigure::kFlagLit)) {
        flags = kMeshConstantColour;
    }
    if (crossing) flags |= kMeshClip;
    if (rect) flags |= kMeshBoundingRect;
    const CMeshDrawRecord record = FigureRecord(figure, alpha, flags);
    const int result = device->DrawMesh(record);
    // Result 2 counts as nothing drawn: the rectangle is reset and kFlagDrawn stays clear. The
    // device rectangle belongs to its latest mesh, so it is read before anything else is drawn.
    if (rect) KeepRect(rect, result != 2, device->GetLastMeshRect());
    if (result != 2) figure.SetFlags(figure.GetFlags() | CFigure::kFlagDrawn);
    DrawBoundsBox(GetVisualizator());
    return 1;
}

// Lights the figure on the first draw that finds kFlagLit clear, then draws from the stored
// colours until that flag is cleared, as ChangeMorph does. A change in lights or material does not
// show in the colours before then.
int CFigureClientSpecific::DrawLit(CDXDirect3DDevice* device, std::span<CLight* const> lights,
                                   CMaterial* material, uint8_t alpha, platform::SRect* rect,
                                   CTexture* textureA, CTexture* textureB) {
    if (!m_owner) return 1;
    CFigure& figure = *m_owner;
    bool crossing = false;
    if (!Prepare(device, crossing)) return 1;
    CModelInstance* instance = InstanceOf(figure);
    const std::string& name = figure.GetPartName();
    std::vector<uint32_t>& diffuse = figure.GetDiffuse();
    std::vector<uint32_t>& specular = figure.GetSpecular();
    if (figure.GetFlags() & CFigure::kFlagConstantColours) {
        if (instance) {
            instance->FillPartColors(name, figure.m_constantDiffuse, figure.m_constantSpecular, diffuse,
                                     specular);
        } else {
            std::fill(diffuse.begin(), diffuse.end(), figure.m_constantDiffuse);
            std::fill(specular.begin(), specular.end(), figure.m_constantSpecular);
        }
    } else if (!(figure.GetFlags() & CFigure::kFlagLit)) {
        // The stacks here carry the camera and projection too, so figure space is taken
        // from the figure's placement rather than from their tops.
        CMatrix4 inverse;
        // Lights are moved into figure space, so the vertices need no transforming. If the inverse
        // fails, kFlagLit stays clear and the next draw tries again.
        if (InvertAffine(FigureToWorld(figure), inverse)) {
            const float coefficient = GetSettings().objectsLightingCoefficient;
            std::vector<STLPointLight>& pointLights = LightScratch();
            pointLights.clear();
            for (CLight* light : lights) {
                if (!light) continue;
                const CVector position = Apply(inverse, light->Description().position, 1);
                // The light is applied to the material before its lit diffuse is read, so these
                // two steps must keep their order. The sun below follows the same order.
                if (material) light->LightMaterial(*material, coefficient);
                const SColourValue& lit = light->GetLitDiffuse();
                pointLights.push_back(
                    {position, lit.r, lit.g, lit.b, light->GetSquaredRange(), light->GetAttenuation()});
            }
            CTLPipeline& pipeline = device->GetTransformLibrary()->GetPipeline();
            CVisualizator* renderer = GetVisualizator();
            if (CLight* sun = renderer ? renderer->GetSunLight() : nullptr) {
                // The sun's direction is negated to point towards the light, and w = 0 keeps the
                // figure's position out of it.
                const CVector direction = Apply(inverse, -sun->Description().direction, 0);
                if (material) sun->LightMaterial(*material, coefficient);
                const SColourValue& lit = sun->GetLitDiffuse();
                const STLDirectionalLight directional{direction, lit.r, lit.g, lit.b};
                pipeline.SetLight(&directional);
            }
            if (instance) {
                instance->LightPart(name, pointLights, material, alpha, diffuse, specular);
            } else {
                const SMeshView& mesh = figure.GetMesh();
                pipeline.VertexLighting(mesh.positions, mesh.normals, diffuse, mesh.lighting, pointLights,
                                        MaterialFactors(material));
                std::fill(specular.begin(), specular.end(), MaterialSpecular(material, alpha));
            }
            // This works on finished colours, so it has to follow the lighting above. The part
            // name matches in any letter case.
            if (GetSettings().floraSpecialLight != 0 && strcasecmp(name.c_str(), "crown") == 0)
                SmoothCrown(diffuse);
            // Without an extra colour the specular entries lose their colour and keep the alpha in
            // the top byte: alpha 128 gives 0x80000000. This replaces what the lighting step wrote
            // there.
            if (!material || !material->HasExtraColour())
                std::fill(specular.begin(), specular.end(), uint32_t{alpha} << 24);
            figure.SetFlags(figure.GetFlags() | CFigure::kFlagLit);
        }
    }
    uint32_t flags = 0;
    if (crossing) flags |= kMeshClip;
    if (rect) flags |= kMeshBoundingRect;
    if (material && material->HasExtraColour()) flags |= kMeshSpecular;
    // Both textures are needed for the two-texture draw; one alone counts as none.
    CDXDirectDrawSurface* first = textureA && textureB ? textureA->GetSurface() : nullptr;
    CDXDirectDrawSurface* second = textureA && textureB ? textureB->GetSurface() : nullptr;
    if (instance) {
        const int result = instance->DrawPartWith(name, {flags, &diffuse, &specular,
                                                         figure.GetVertexOffsets(), figure.m_textureOffset[0],
                                                         figure.m_textureOffset[1], first, second});
        // For an instance the rectangle comes from the part's own record, not from the device, and
        // a part without a record gets a default one.
        if (rect) {
            const CModelPartRecord* record = instance->FindPartRecord(name);
            KeepRect(rect, record != nullptr, record ? record->rect : platform::SRect{});
        }
        if (result != 2) figure.SetFlags(figure.GetFlags() | CFigure::kFlagDrawn);
    } else {
        const CMeshDrawRecord record = FigureRecord(figure, alpha, flags);
        // A texture without a surface also leads to the plain draw, because both surfaces must be
        // non-null.
        const int result =
            first && second ? device->DrawMeshEx({first, second, record}) : device->DrawMesh(record);
        if (rect) KeepRect(rect, result != 2, device->GetLastMeshRect());
        if (result != 2) figure.SetFlags(figure.GetFlags() | CFigure::kFlagDrawn);
    }
    DrawBoundsBox(GetVisualizator());
    return 1;
}

// The 16 corners form one path in which neighbours differ in a single letter, so each step runs
// along a box edge. The 15 steps cover all 12 edges, three of them twice; reordering the table
// would produce diagonals. The extents are relative to the centre: a centre x of 10 and a minimum
// of -2 put an "m" corner at x 8.
std::array<CVector, 16> CFigureClientSpecific::BoundsBoxPoints(const CBoundingRecord& bounds) {
    const CVector& c = bounds.centre;
    const CVector m = bounds.boxMinimum, M = bounds.boxMaximum;
    // Each letter picks the maximum (M) or the minimum (m) on its axis.
    static constexpr const char* kCorners[16] = {"Mmm", "MMm", "MMM", "MmM", "mmM", "mMM", "MMM", "MMm",
                                                 "mMm", "mMM", "mMm", "mmm", "mmM", "mmm", "Mmm", "MmM"};
    std::array<CVector, 16> points;
    for (size_t k = 0; k < 16; ++k)
        points[k] = {c.x + (kCorners[k][0] == 'M' ? M.x : m.x), c.y + (kCorners[k][1] == 'M' ? M.y : m.y),
                     c.z + (kCorners[k][2] == 'M' ? M.z : m.z)};
    return points;
}

void CFigureClientSpecific::DrawBoundsBox(CVisualizator* renderer) {
    const IWorldView* world = GetManager() ? QueryWorldView() : nullptr;
    // The box appears while bit 0x4000 of the world flags is set. A null renderer is accepted, so
    // the draws pass theirs on unchecked.
    if (!renderer || !m_owner || !world || !(world->GetWorldFlags() & 0x4000u)) return;
    CLineSet lines;
    lines.SetColour(0xFFFF0000u);
    for (const CVector& point : BoundsBoxPoints(m_owner->GetBounds())) lines.Append(point);
    renderer->DrawLineSet(lines);
}
