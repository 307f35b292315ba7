#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/Math.h"

// Clip codes: one bit per plane of the view volume that a clip-space point (x, y, z, w)
// lies outside of. Box classification, every transform and every clipper use them.
enum : uint8_t {
    kClipLeft = 0x01,   // x < −w
    kClipRight = 0x02,  // x > w
    kClipBottom = 0x04, // y < −w
    kClipTop = 0x08,    // y > w
    kClipNear = 0x10,   // z < 0
    kClipFar = 0x20,    // z > w
    kClipAll = 0x3F,
};

// Answers of the transforms and of CTransformLibrary::ClassifyBox.
enum : int {
    kVisibilityInside = 0,   // nothing to clip
    kVisibilityCrossing = 1, // some points outside: clip-space positions and codes
    kVisibilityOutside = 2,  // all outside one plane: nothing to draw
};

// The upper tests are written as "2w ≥ w + x fails" so that a NaN counts as outside;
// the bits are combined without branches, as random points would mispredict them.
inline uint8_t ComputeClipCode(float x, float y, float z, float w) {
    const unsigned code = unsigned{w + x < 0} | unsigned{!(w + w >= w + x)} << 1 | unsigned{w + y < 0} << 2 |
                          unsigned{!(w + w >= w + y)} << 3 | unsigned{z < 0} << 4 | unsigned{!(w >= z)} << 5;
    return static_cast<uint8_t>(code);
}

// A transformed position: clip space (x, y, z, w), or on the screen (pixels, depth,
// reciprocal w) once projected.
struct STLPosition {
    float x = 0, y = 0, z = 0, w = 0;
};

// Four positions (or normals) stored by coordinate: the four x, the four y, the four
// z, the four w (1.0 for positions). Vertex k lives in block k / 4, lane k % 4.
struct alignas(16) SPositionBlock {
    float x[4] = {0, 0, 0, 0};
    float y[4] = {0, 0, 0, 0};
    float z[4] = {0, 0, 0, 0};
    float w[4] = {1, 1, 1, 1};
};

// The transformed vertex the device draws (layout 0x1C4): screen x, y, z, reciprocal
// w, diffuse and specular ARGB (the specular alpha is the fog factor, 0xFF no fog) and
// one texture coordinate pair. Before Project the first four fields hold clip space.
struct STLVertex {
    float x = 0, y = 0, z = 0, rhw = 0;
    uint32_t diffuse = 0;
    uint32_t specular = 0;
    float u = 0, v = 0;
};

// The vertices as the bytes a draw call takes.
inline std::span<const uint8_t> VertexBytes(std::span<const STLVertex> vertices) {
    return {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(STLVertex)};
}

// The 8-byte point of the point transform: two floats that the shadow rendering scales
// to the 64 × 64 map and turns into integer pixels in place.
struct STLPoint2 {
    float x = 0, y = 0;
};

// A camera-facing sprite: world centre and half-size.
struct SSpriteCentre {
    float x = 0, y = 0, z = 0, size = 0;
};

// One texture coordinate pair of a mesh.
struct STexturePair {
    float u = 0, v = 0;
};
// Position, colour (normal) and texture-coordinate index of one mesh corner.
struct SWedge {
    uint16_t position = 0, normal = 0, texture = 0;
};
static_assert(sizeof(STexturePair) == 8 && sizeof(SWedge) == 6);

// Which vertex and which normal lane one lighting result is for; the colour goes to
// the normal lane's diffuse entry.
struct SLightingWord {
    uint16_t position = 0;
    uint16_t normal = 0;
};

// The one directional light: the unit direction toward the light, in the space of the
// normals it lights, and its colour (already prepared for the material).
struct STLDirectionalLight {
    CVector direction{0, 0, 1};
    float red = 0, green = 0, blue = 0;
};

// A point light of the caller's light set, in the space of the positions it lights:
// intensity 1 − d²·falloff within the squared reach, 0 beyond.
struct STLPointLight {
    CVector position;
    float red = 0, green = 0, blue = 0;
    float reachSquared = 0;
    float falloff = 0;
};

// The material's lighting values as vertex lighting takes them: per-channel (red,
// green, blue) factors of the ambient plus directional light and of the point lights.
struct STLLightingFactors {
    float directional[3] = {1, 1, 1};
    float point[3] = {1, 1, 1};
};

static_assert(sizeof(STLPosition) == 16 && sizeof(SPositionBlock) == 64 && sizeof(STLVertex) == 32);
static_assert(sizeof(STLPoint2) == 8 && sizeof(SSpriteCentre) == 16 && sizeof(SLightingWord) == 4);

// The transform-and-lighting pipeline: transforms, clip-codes, lights, clips and
// projects vertex arrays on the CPU so the device only ever receives screen vertices.
// Matrices are CMatrix4 with column vectors (p′ = M · p, translation in column 3).
//
// Every array operation takes a count and stays inside the spans it is given: it
// handles at most as many elements as every span involved holds. One instance per
// process, reached through GetTLPipeline; main thread only.
class CTLPipeline {
public:
    // Viewport of Project and of the screen transforms. Like the viewport matrix it
    // maps with the integer halves of the size, so clipped and unclipped vertices meet.
    void SetViewportSize(float width, float height);
    // The directional light for VertexLighting; null: none.
    void SetLight(const STLDirectionalLight* light);
    // The ambient colour of VertexLighting (channels 0..1).
    void SetAmbient(float red, float green, float blue);
    // The camera-to-clip projection; its element (3,2) turns clip w back into view
    // depth for fog, and (0,0), (1,1) scale sprites. Pass transposed = true for the
    // transpose (as the renderer hands it over).
    void SetProjection(const CMatrix4& matrix, bool transposed);
    // Linear fog over view depth: no fog before start, full fog from end. An empty
    // range (end ≤ start) means no fog.
    void SetFogRange(float start, float end);

    // Clip-code transforms of a clip-space matrix (camera to clip, stack 2). Answer
    // kVisibilityInside: every point inside, the output is already projected to the
    // screen; kVisibilityCrossing: output in clip space, codes valid; kVisibilityOutside:
    // every point outside one plane. Positions have w = 1.
    int TransformClip(const CMatrix4& matrix, std::span<const CVector> positions, std::span<STLPosition> out,
                      std::span<uint8_t> codes, size_t count) const;
    int TransformClipBlocks(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                            std::span<STLPosition> out, std::span<uint8_t> codes, size_t blockCount) const;

    // Screen transforms of a matrix that already ends in the viewport (stack 1): each
    // output is (x / w, y / w, z / w, 1 / w). Answer kVisibilityOutside when every point
    // is outside one side of the screen or the depth range, else kVisibilityInside.
    int Transform(const CMatrix4& matrix, std::span<const CVector> positions, std::span<STLPosition> out,
                  size_t count) const;
    int TransformBlocks(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                        std::span<STLPosition> out, size_t blockCount) const;

    // Transforms of 16-byte points that never project: the output stays in the
    // matrix's space and the caller projects (terrain). Transform16 answers nothing
    // about visibility; TransformClip16 answers like TransformClip.
    void Transform16(const CMatrix4& matrix, std::span<const STLPosition> points, std::span<STLPosition> out,
                     size_t count) const;
    int TransformClip16(const CMatrix4& matrix, std::span<const STLPosition> points,
                        std::span<STLPosition> out, std::span<uint8_t> codes, size_t count) const;

    // The same for position blocks (rain and snow): clip-space output and codes, the
    // caller projects with Project (FinishVertices).
    int TransformPoints(const CMatrix4& matrix, bool transposed, std::span<const SPositionBlock> blocks,
                        std::span<STLPosition> out, std::span<uint8_t> codes, size_t blockCount) const;

    // Four screen corners per sprite, a camera-facing square of half-size `size` in
    // view units: (left, top), (right, top), (right, bottom), (left, bottom), with one
    // clip code per corner. Only x, y, z and rhw of the vertices are written. A sprite
    // whose centre lies in front of the near plane gets negative depths and near codes.
    int TransformSprites(const CMatrix4& matrix, bool transposed, std::span<const SSpriteCentre> sprites,
                         std::span<STLVertex> out, std::span<uint8_t> codes, size_t count) const;

    // Clip space to the screen: pixel x, y, depth z / w, reciprocal w; the specular
    // alpha becomes the fog factor of the view depth. FinishVertices is this call.
    void Project(std::span<STLVertex> vertices, size_t count) const;
    void FinishVertices(std::span<STLVertex> vertices, size_t count) const { Project(vertices, count); }
    // Second finishing pass over screen vertices: writes the fog factor from rhw into
    // the specular alpha (the same value Project writes), so vertices that were
    // projected by a screen transform get fog too. Idempotent.
    void PostProcess(std::span<STLVertex> vertices, size_t count) const;

    // Clips the triangles of inIndices (clip-space vertices, codes per vertex) against
    // the view volume. Triangles wholly inside are copied, those outside one plane
    // left out, crossing ones cut into fans whose new vertices are appended after
    // vertexCount (code 0). Capacities are the spans: vertices and codes bound the
    // vertex count (and 65536 for 16-bit indices), outIndices the index count; a
    // triangle that does not fit, or that names a vertex at or past the incoming
    // vertexCount, is dropped whole. On return vertexCount and indexCount are the new
    // counts; the answer is the number of triangles dropped. inIndices and outIndices
    // must not overlap.
    uint32_t ClipPolygons(std::span<STLVertex> vertices, std::span<uint8_t> codes,
                          std::span<const uint16_t> inIndices, std::span<uint16_t> outIndices,
                          size_t& vertexCount, size_t& indexCount) const;

    // Fills the record from the 4 × blockCount positions: the axis-aligned box about
    // its centre, the sphere about the same centre through the farthest position, both
    // flags set. No positions leave the record as it was.
    void Bounds(CBoundingRecord& record, std::span<const SPositionBlock> blocks, size_t blockCount) const;

    // One 8-byte point per vertex: rows 0 and 1 of the matrix applied to the position,
    // times scale (no division by w).
    void TransformBlockPoints(const CMatrix4& matrix, std::span<const SPositionBlock> blocks,
                              std::span<STLPoint2> out, size_t blockCount, float scale) const;

    // Lights the vertices the lighting words name (positions and normals in the same
    // space as the lights): per channel, (ambient + Lambert of the directional light)
    // × directional factor + Σ Lambert × intensity of each point light × point factor,
    // clamped to 0..1; written opaque into diffuse[normal]. Words naming a position,
    // normal or diffuse entry that does not exist are skipped.
    void VertexLighting(std::span<const SPositionBlock> positions, std::span<const SPositionBlock> normals,
                        std::span<uint32_t> diffuse, std::span<const SLightingWord> words,
                        std::span<const STLPointLight> lights, const STLLightingFactors& factors) const;

    // The fog byte (0xFF no fog) of a view depth.
    uint8_t FogByte(float viewDepth) const;

    // The ambient colour of VertexLighting (red, green, blue).
    const float* GetAmbient() const { return m_ambient; }
    float GetViewportWidth() const { return m_viewportWidth; }
    float GetViewportHeight() const { return m_viewportHeight; }

private:
    // Clip space to the screen for one point.
    void ToScreen(float x, float y, float z, float w, STLPosition& out) const;
    uint8_t ScreenCode(const STLPosition& homogeneous) const;

    float m_viewportWidth = 0;
    float m_viewportHeight = 0;
    float m_halfWidth = 0;
    float m_halfHeight = 0;
    bool m_hasLight = false;
    STLDirectionalLight m_light;
    float m_ambient[3] = {0, 0, 0};
    CMatrix4 m_projection;
    float m_depthPerW = 1;
    float m_fogStart = 0;
    float m_fogEnd = 0;
    float m_fogScale = 0; // 1 / (end − start), 0 without fog
};

// A vertex between a and b at t: positions, rhw and texture coordinates linearly,
// colours per channel by the difference rounded half to even.
STLVertex LerpVertex(const STLVertex& a, const STLVertex& b, float t);

// The process's one pipeline; it needs no device.
CTLPipeline& GetTLPipeline();
