/*
 * Builds flat interface shapes as small meshes and draws them through the 3D renderer. The shape
 * builders fill positions, wedges, texture pairs and triangle indices, with sizes in 800x600
 * interface pixels divided by pixelsPerUnit, and end in Finish, which places and scales the figure
 * for its depth and converts the texture pixels. A builder replaces the previous shape along with
 * its position and scale, so a caller moves or rescales the figure afterwards. Draw applies
 * placement and scale through the transform stacks and passes colour and alpha as the renderer's
 * ambient colour.
 */
#include "figures/I3DFigure.h"

#include <cmath>

#include "core/Fatal.h"
#include "render/Direct3DDevice.h"
#include "render/TransformLibrary.h"
#include "render/Visualizator.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTexel = 0.00390625f;      // one texture pixel of the 256 grid
constexpr float kHalfTexel = 0.001953125f; // moves a coordinate to the texel centre

// Rounds to the nearest step, so 1 gives 255 and 0.2 gives 51. The mask stops a channel from
// spilling into its neighbour when Draw shifts it into place; a value above 1 wraps instead of
// clamping, as 1.01 gives 258, kept as 2.
uint32_t ColourChannel(float value) {
    return static_cast<uint32_t>(std::lrint(value * 255.0f)) & 255u;
}

// Blocks that hold n vertices: a partial block counts whole.
size_t BlocksFor(size_t vertices) {
    // Five vertices give (5 + 3) / 4 = 2 blocks, four give 1 and none gives 0.
    return (vertices + 3) / 4;
}

} // namespace

CI3DFigure::~CI3DFigure() {
    CBufferedFigure::Destroy();
}

int CI3DFigure::Create() {
    CBufferedFigure::Create();
    m_visible = 1;
    m_colour[0] = m_colour[1] = m_colour[2] = 1;
    // A figure made again from its manager's pool starts opaque, whatever its last
    // owner faded it to.
    m_alpha = 255;
    // SetScale writes just the diagonal, so the other elements rely on this identity.
    m_scaleMatrix = CMatrix4::Identity();
    m_material = nullptr;
    m_texture = nullptr;
    // This is the middle of the screen: GetScreenPosition reads it back as (400, 300) at depth 10.
    m_localPosition = {0, 0, 10};
    m_localOrientation.SetIdentity();
    m_constantDiffuse = m_constantSpecular = 0xFF000000u;
    return 1;
}

void CI3DFigure::Destroy() {
    m_texture = nullptr;
    m_material = nullptr;
    CBufferedFigure::Destroy();
}

// A distance of 400 pixels from the screen's middle is kScreenTangent * depth, hence the factor
// 0.0025. For x = 600 the share is 1.5 - 1 = 0.5, and for y = 450 it is 1.125 - 0.75 = 0.375.
// Multiplying by depth keeps the point at the same pixel when the depth changes.
void CI3DFigure::SetScreenPosition(float x, float y, float depth) {
    m_localPosition = {(x * 0.0025f - 1) * kScreenTangent * depth,
                       (y * 0.0025f - 0.75f) * kScreenTangent * depth, depth};
}

// Undoes SetScreenPosition: a share of 0.5 gives x = 1.5 * 400 = 600. A null pointer skips that
// result, and the figure's depth must not be 0 because x and y are divided by it.
void CI3DFigure::GetScreenPosition(float* x, float* y, float* depth) const {
    const CVector& p = m_localPosition;
    if (x) *x = (p.x / p.z / kScreenTangent + 1) * 400;
    if (y) *y = (p.y / p.z / kScreenTangent) * 400 + 300;
    if (depth) *depth = p.z;
}

void CI3DFigure::SetScale(float s) {
    m_scaleMatrix.At(0, 0) = m_scaleMatrix.At(1, 1) = m_scaleMatrix.At(2, 2) = s;
}

int CI3DFigure::Draw(CVisualizator* renderer) {
    // A hidden figure counts as success and leaves the renderer's state untouched.
    if (!m_visible) return 1;
    if (!renderer->SetTexture(0, m_texture)) {
        ReportFatalError("CI3DFigure::Draw.\n SetTexture failed.\n");
    }
    CTransformLibrary* library = renderer->GetTransformLibrary();
    const CMatrix4 world = PlacementMatrix(m_localOrientation, m_localPosition);
    library->PushMatrix(world, CTransformLibrary::kStackClip);
    library->PushMatrix(world, CTransformLibrary::kStackScreen);
    // Pushed after the placement so that vertices are scaled about the figure's own origin and
    // then placed; the position is already in final units and must not be scaled.
    library->PushMatrix(m_scaleMatrix, CTransformLibrary::kStackClip);
    library->PushMatrix(m_scaleMatrix, CTransformLibrary::kStackScreen);
    const uint32_t previous = renderer->GetAmbientColor();
    // The alpha rides in the colour, so that the interface's blending shows what lies
    // behind a translucent figure. The vertex fog it also gives the draw is switched off
    // meanwhile: it would tint the figure with the world's fog colour instead.
    renderer->SetAmbientColor((static_cast<uint32_t>(m_alpha) << 24) + (ColourChannel(m_colour[0]) << 16) +
                              (ColourChannel(m_colour[1]) << 8) + ColourChannel(m_colour[2]));
    // Stays null for an opaque figure, whose draw then keeps the current fog setting.
    CDXDirect3DDevice* device = m_alpha < 255 ? renderer->GetDevice() : nullptr;
    uint32_t fog = 0;
    if (device) {
        device->GetRenderState(platform::kRsFogEnable, fog);
        device->SetRenderState(platform::kRsFogEnable, 0);
    }
    // The stacks already carry the placement, so the draw call itself gets no rotation and no
    // offset.
    const CQuaternion identity;
    const CVector origin;
    const int drawn = renderer->DrawFigureBounded(this, &identity, &origin, m_material, m_alpha, nullptr);
    if (device) device->SetRenderState(platform::kRsFogEnable, fog);
    renderer->SetAmbientColor(previous);
    // Two pops for each stack match the four pushes. Like the fog and colour restores, they come
    // before the result is tested, so a failed draw leaves nothing behind.
    for (size_t stack : {CTransformLibrary::kStackClip, CTransformLibrary::kStackScreen,
                         CTransformLibrary::kStackClip, CTransformLibrary::kStackScreen})
        library->PopMatrix(stack);
    if (!drawn) ReportFatalError("CI3DFigure::Draw.\n CFigure::Draw failed.\n");
    return 1;
}

// One block holds four equal normals along +z, enough for a flat shape whose wedges all use normal
// 0. The diffuse and specular arrays get one entry for each of the four.
void CI3DFigure::ResetNormals() {
    SPositionBlock normal;
    for (int k = 0; k < 4; ++k) {
        normal.x[k] = normal.y[k] = 0;
        normal.z[k] = normal.w[k] = 1;
    }
    m_normals.assign(1, normal);
    GetDiffuse().resize(4);
    GetSpecular().resize(4);
}

// Puts all vertices in the plane z = 0 and treats a negative count as 0. Blocks that survive the
// resize keep their old x and y, so a builder must write each vertex it references.
void CI3DFigure::SetPositionBlockCount(int n) {
    m_positions.resize(static_cast<size_t>(std::max(n, 0)));
    for (SPositionBlock& block : m_positions)
        for (int k = 0; k < 4; ++k) {
            block.z[k] = 0;
            block.w[k] = 1;
        }
}

// A wedge joins a position, a normal and a texture index, in that order. Position and texture are
// left for the caller to fill.
void CI3DFigure::SetWedgeCount(int n) {
    m_wedges.resize(static_cast<size_t>(std::max(n, 0)));
    for (SWedge& wedge : m_wedges) wedge.normal = 0;
}

// Vertex 5 is lane 1 of block 1. The index is not checked, so SetPositionBlockCount has to run
// first.
void CI3DFigure::SetVertex(size_t k, float x, float y) {
    m_positions[k / 4].x[k % 4] = x;
    m_positions[k / 4].y[k % 4] = y;
}

// The corner order matches the four wedges of a quad: first column top to bottom in the picture,
// then the second. Entries past the fourth survive, which SetBorderRing relies on.
void CI3DFigure::SetTextureRectangle(float tx0, float ty0, float tx1, float ty1) {
    m_textures.resize(std::max<size_t>(m_textures.size(), 4));
    m_textures[0] = {tx0, ty0};
    m_textures[1] = {tx0, ty1};
    m_textures[2] = {tx1, ty0};
    m_textures[3] = {tx1, ty1};
}

void CI3DFigure::SetTexturePixels(int tx0, int ty0, int tx1, int ty1) {
    // Drops entries a larger shape left behind, so that exactly four remain and none is converted
    // twice by Finish.
    m_textures.clear();
    SetTextureRectangle(static_cast<float>(tx0), static_cast<float>(ty0), static_cast<float>(tx1),
                        static_cast<float>(ty1));
}

// Appends two triangles sharing the edge from w + 1 to w + 2, both wound the same way. The numbers
// are wedge indices, and callers clear m_indices first.
void CI3DFigure::AddQuadTriangles(uint16_t w) {
    const uint16_t triangles[6] = {w,
                                   static_cast<uint16_t>(w + 1),
                                   static_cast<uint16_t>(w + 2),
                                   static_cast<uint16_t>(w + 1),
                                   static_cast<uint16_t>(w + 3),
                                   static_cast<uint16_t>(w + 2)};
    m_indices.insert(m_indices.end(), std::begin(triangles), std::end(triangles));
}

// Must run once for each set of texture pairs, since a second pass would convert finished
// coordinates again.
void CI3DFigure::Finish(float depth, float pixelsPerUnit, float originX, float originY) {
    SetScreenPosition(originX, originY, depth);
    // Cancels the builders' division by pixelsPerUnit. With 50 pixels per unit, 100 pixels are 2
    // units; the scale is 0.125 * kScreenTangent * depth, which gives 0.25 * kScreenTangent *
    // depth, the same as 100 * 0.0025.
    SetScale(kScreenTangent * depth * pixelsPerUnit * 0.0025f);
    // Texture pixels become coordinates at their texel centres.
    for (STexturePair& pair : m_textures) {
        pair.u = pair.u * kTexel + kHalfTexel;
        // Picture rows count downwards while v counts upwards, so row 0 becomes 0.998046875 and
        // row 255 becomes 0.001953125.
        pair.v = 1 - pair.v * kTexel - kHalfTexel;
    }
    UpdateMeshView();
}

void CI3DFigure::SetQuad(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, int tx0,
                         int ty0, int tx1, int ty1) {
    // A mirrored picture reads its columns from the right edge's pixel.
    if (tx0 > tx1) {
        // Both ends move together to keep the width: 64 to 32 becomes 63 to 31.
        --tx0;
        --tx1;
    }
    ResetNormals();
    SetPositionBlockCount(1);
    // Half sizes, because the vertices lie around the quad's centre, where Finish puts the origin.
    const float a = (x1 - x0) / 2 / pixelsPerUnit, b = (y1 - y0) / 2 / pixelsPerUnit;
    SetVertex(0, -a, -b);
    SetVertex(1, -a, b);
    SetVertex(2, a, -b);
    SetVertex(3, a, b);
    SetWedgeCount(4);
    for (uint16_t i = 0; i < 4; ++i) m_wedges[i] = {i, 0, i};
    SetTexturePixels(tx0, ty0, tx1, ty1);
    m_indices.clear();
    AddQuadTriangles(0);
    Finish(depth, pixelsPerUnit, (x0 + x1) / 2, (y0 + y1) / 2);
    // Gives the centre Finish has just set, up to rounding, from the sum of the edges without
    // halving it first.
    m_localPosition.x = ((x0 + x1) * 0.00125f - 1) * kScreenTangent * depth;
    m_localPosition.y = ((y0 + y1) * 0.00125f - 0.75f) * kScreenTangent * depth;
}

// Cells share positions but have four wedges each, so the texture rectangle repeats in every cell.
// Two columns and one row make 6 positions, 8 wedges and 12 indices. The origin is the corner (x0,
// y0), not the centre. Wedge indices are 16 bits wide, which leaves room for 16384 cells.
void CI3DFigure::SetGrid(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, int tx0,
                         int ty0, int tx1, int ty1, int columns, int rows) {
    ResetNormals();
    const size_t cols = static_cast<size_t>(std::max(columns, 0)),
                 rowCount = static_cast<size_t>(std::max(rows, 0));
    // Without columns or rows the shape is empty, and the guards below avoid dividing by 0.
    const size_t vertices = cols && rowCount ? (cols + 1) * (rowCount + 1) : 0;
    SetPositionBlockCount(static_cast<int>(BlocksFor(vertices)));
    const float cw = cols ? (x1 - x0) / pixelsPerUnit / static_cast<float>(cols) : 0;
    const float ch = rowCount ? (y1 - y0) / pixelsPerUnit / static_cast<float>(rowCount) : 0;
    // Spare lanes of the last block continue the pattern and are never referenced.
    for (size_t k = 0; k < 4 * m_positions.size(); ++k)
        SetVertex(k, static_cast<float>(k % (cols + 1)) * cw, static_cast<float>(k / (cols + 1)) * ch);
    m_wedges.clear();
    m_indices.clear();
    for (size_t j = 0; j < rowCount && vertices; ++j)
        for (size_t i = 0; i < cols; ++i) {
            const auto p = static_cast<uint16_t>(j * (cols + 1) + i);
            const auto w = static_cast<uint16_t>(m_wedges.size());
            const auto below = static_cast<uint16_t>(p + cols + 1);
            m_wedges.insert(m_wedges.end(), {{p, 0, 0},
                                             {below, 0, 1},
                                             {static_cast<uint16_t>(p + 1), 0, 2},
                                             {static_cast<uint16_t>(below + 1), 0, 3}});
            AddQuadTriangles(w);
        }
    SetTexturePixels(tx0, ty0, tx1, ty1);
    Finish(depth, pixelsPerUnit, x0, y0);
}

// Returns the outer half width and height, then the inner ones. A width of 100 with border 10 and
// 50 pixels per unit gives 1 and 0.8. The border must stay below half the shorter side, or the
// inner corners cross over.
std::array<float, 4> CI3DFigure::StartFrame(float pixelsPerUnit, float x0, float y0, float x1, float y1,
                                            float border) {
    ResetNormals();
    SetPositionBlockCount(2);
    return {(x1 - x0) / 2 / pixelsPerUnit, (y1 - y0) / 2 / pixelsPerUnit,
            ((x1 - x0) / 2 - border) / pixelsPerUnit, ((y1 - y0) / 2 - border) / pixelsPerUnit};
}

void CI3DFigure::SetStripFrame(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1,
                               float border, int tx0, int ty0, int tx1, int ty1) {
    const auto [a, b, ia, ib] = StartFrame(pixelsPerUnit, x0, y0, x1, y1, border);
    // Outer and inner corners alternate around the frame, so each side is four consecutive
    // positions.
    const float corners[8][2] = {{-a, -b}, {-ia, -ib}, {a, -b}, {ia, -ib},
                                 {a, b},   {ia, ib},   {-a, b}, {-ia, ib}};
    for (size_t k = 0; k < 8; ++k) SetVertex(k, corners[k][0], corners[k][1]);
    SetWedgeCount(16);
    m_indices.clear();
    for (uint16_t k = 0; k < 4; ++k) {
        // Side 0 takes positions 0 to 3, and side 3 wraps round to 6, 7, 0, 1. Own wedges for each
        // side let the whole picture run along it, with ty0 on the outer edge.
        for (uint16_t m = 0; m < 4; ++m) m_wedges[4 * k + m] = {static_cast<uint16_t>((2 * k + m) % 8), 0, m};
        const auto w = static_cast<uint16_t>(4 * k);
        AddQuadTriangles(w);
    }
    SetTexturePixels(tx0, ty0, tx1, ty1);
    Finish(depth, pixelsPerUnit, (x0 + x1) / 2, (y0 + y1) / 2);
}

void CI3DFigure::SetBorderRing(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1,
                               float border, int tx0, int ty0, int tx1, int ty1) {
    const auto [a, b, ia, ib] = StartFrame(pixelsPerUnit, x0, y0, x1, y1, border);
    const float corners[8][2] = {{-a, -b},   {-a, b},   {a, -b},   {a, b},
                                 {-ia, -ib}, {-ia, ib}, {ia, -ib}, {ia, ib}};
    for (size_t k = 0; k < 8; ++k) SetVertex(k, corners[k][0], corners[k][1]);
    SetWedgeCount(8);
    for (uint16_t i = 0; i < 8; ++i) m_wedges[i] = {i, 0, i};
    const float u0 = static_cast<float>(tx0), v0 = static_cast<float>(ty0), u1 = static_cast<float>(tx1),
                v1 = static_cast<float>(ty1);
    // The inner corners sit as far into the picture as into the frame: border 10 on a width of 100
    // with 50 texture pixels gives du = 5. Neither side may have length 0.
    const float du = border * (u1 - u0) / (x1 - x0), dv = border * (v1 - v0) / (y1 - y0);
    // Sized to eight before the rectangle is set, which then fills just the outer four.
    m_textures.assign(8, {});
    SetTextureRectangle(u0, v0, u1, v1);
    m_textures[4] = {u0 + du, v0 + dv};
    m_textures[5] = {u0 + du, v1 - dv};
    m_textures[6] = {u1 - du, v0 + dv};
    m_textures[7] = {u1 - du, v1 - dv};
    // Two triangles for each side join outer corners 0 to 3 to inner corners 4 to 7, leaving the
    // middle open.
    m_indices = {0, 4, 2, 4, 6, 2, 2, 6, 3, 6, 7, 3, 3, 7, 1, 7, 5, 1, 1, 5, 0, 5, 4, 0};
    Finish(depth, pixelsPerUnit, (x0 + x1) / 2, (y0 + y1) / 2);
}

// Vertices run round the rim with no centre point, and the texture is cut from a circle of radius
// tr about (tcx, tcy).
void CI3DFigure::SetDisc(float depth, float pixelsPerUnit, float cx, float cy, float radius, int n, int tcx,
                         int tcy, int tr) {
    ResetNormals();
    const size_t count = static_cast<size_t>(std::max(n, 0));
    SetPositionBlockCount(static_cast<int>(BlocksFor(count)));
    SetWedgeCount(static_cast<int>(count));
    m_textures.resize(count);
    for (size_t k = 0; k < count; ++k) {
        const float alpha = 2 * kPi * static_cast<float>(k) / static_cast<float>(count);
        const float c = std::cos(alpha), s = std::sin(alpha);
        SetVertex(k, radius * c / pixelsPerUnit, radius * s / pixelsPerUnit);
        m_wedges[k] = {static_cast<uint16_t>(k), 0, static_cast<uint16_t>(k)};
        m_textures[k] = {static_cast<float>(tcx) + static_cast<float>(tr) * c,
                         static_cast<float>(tcy) + static_cast<float>(tr) * s};
    }
    m_indices.clear();
    // A fan from vertex 0 makes n - 2 triangles, so 8 points give 6 and fewer than 3 give none.
    // The order k + 1, k winds them like the quads.
    for (size_t k = 1; k + 1 < count; ++k)
        m_indices.insert(m_indices.end(), {0, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k)});
    Finish(depth, pixelsPerUnit, cx, cy);
}

// Even positions lie on the outer circle and odd ones on the inner, so each segment is a quad
// between neighbouring pairs and shows the whole texture rectangle.
void CI3DFigure::SetRing(float depth, float pixelsPerUnit, float cx, float cy, float radius, int n,
                         float thickness, int tx0, int ty0, int tx1, int ty1) {
    ResetNormals();
    const size_t count = static_cast<size_t>(std::max(n, 0));
    SetPositionBlockCount(static_cast<int>(BlocksFor(2 * count)));
    for (size_t k = 0; k < count; ++k) {
        const float alpha = 2 * kPi * static_cast<float>(k) / static_cast<float>(count);
        const float c = std::cos(alpha), s = std::sin(alpha);
        SetVertex(2 * k, radius * c / pixelsPerUnit, radius * s / pixelsPerUnit);
        SetVertex(2 * k + 1, (radius - thickness) * c / pixelsPerUnit,
                  (radius - thickness) * s / pixelsPerUnit);
    }
    SetWedgeCount(static_cast<int>(4 * count));
    m_indices.clear();
    for (size_t k = 0; k < count; ++k) {
        for (uint16_t m = 0; m < 4; ++m) {
            // The last segment closes on the first two positions.
            const size_t position = (2 * k + m) % (2 * count);
            m_wedges[4 * k + m] = {static_cast<uint16_t>(position), 0, m};
        }
        const auto w = static_cast<uint16_t>(4 * k);
        AddQuadTriangles(w);
    }
    SetTexturePixels(tx0, ty0, tx1, ty1);
    Finish(depth, pixelsPerUnit, cx, cy);
}

// The first corner is the origin, and the caller's corner order decides the winding. Texture
// corners are given in pixels, fractions allowed.
void CI3DFigure::SetTriangle(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1,
                             float x2, float y2, float tx0, float ty0, float tx1, float ty1, float tx2,
                             float ty2) {
    ResetNormals();
    SetPositionBlockCount(1);
    SetVertex(0, 0, 0);
    SetVertex(1, (x1 - x0) / pixelsPerUnit, (y1 - y0) / pixelsPerUnit);
    SetVertex(2, (x2 - x0) / pixelsPerUnit, (y2 - y0) / pixelsPerUnit);
    // Fills the block's spare lane; the indices use just the first three wedges.
    SetVertex(3, 0, 0);
    SetWedgeCount(4);
    for (uint16_t i = 0; i < 4; ++i) m_wedges[i] = {i, 0, i};
    m_textures = {{tx0, ty0}, {tx1, ty1}, {tx2, ty2}, {0, 0}};
    m_indices = {0, 1, 2};
    Finish(depth, pixelsPerUnit, x0, y0);
}
