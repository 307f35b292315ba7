#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "render/TLPipeline.h"

// Builds the mesh that receives a texture projected along a light direction: each
// triangle added is clipped to the projected square and to the far side of a front
// plane, given texture coordinates across the square, and appended to the caller's arrays.
class CShadowProjector {
public:
    struct STexCoord {
        float u = 0.0f;
        float v = 0.0f;
    };
    // A vertex with its texture coordinates: x, y, z, u, v.
    using CTexVertex = std::array<float, 5>;
    using CTexTriangle = std::array<CTexVertex, 3>;

    // Indices are 16 bits wide; no triangle is added past this many vertices.
    static constexpr size_t kMaxVertices = 65536;

    // The corner block holds A in lane 0, B in lane 2 and the origin O in lane 3; u runs
    // from O to B and v from O to A. Empties the three arrays.
    void Begin(CAlignedArray<SPositionBlock>* positions, CAlignedArray<STexCoord>* texCoords,
               CAlignedArray<uint16_t>* indices, const SPositionBlock& corners, const CVector& lightDirection,
               const CVector& centre, float size);
    // False when the sphere lies wholly outside the square in u or in v.
    bool SphereInside(const CVector& centre, float radius) const;
    // Makes room for 3n more vertices and indices; appending grows the arrays anyway.
    void Reserve(size_t n);
    void AddTriangle(const CVector& p0, const CVector& p1, const CVector& p2);
    void ClipAndAdd(const CTexTriangle& triangle);
    // Appends one vertex and answers its index; the caller keeps within kMaxVertices.
    uint16_t AddVertex(float x, float y, float z, float u, float v);
    // Trims the arrays to what was written, pads the last position block with vertex
    // 0 and lets go of the arrays.
    void Finish();

    // Merges vertices equal in position and coordinates into one, keeping the first of
    // each in order, and points the indices at it: the same triangles over fewer
    // vertices (a ground mesh shares most of its corners between triangles).
    static void ShareVertices(CAlignedArray<SPositionBlock>& positions, CAlignedArray<STexCoord>& texCoords,
                              CAlignedArray<uint16_t>& indices);

    float GetU(const CVector& p) const { return m_uAxis.Dot(p) + m_uOffset; }
    float GetV(const CVector& p) const { return m_vAxis.Dot(p) + m_vOffset; }
    const CVector& GetVerticalStep() const { return m_verticalStep; }
    size_t GetVertexCount() const { return m_vertexCount; }
    size_t GetIndexCount() const { return m_indexCount; }

    // Cuts the triangle to where the distances are not negative; answers 0, 1 or 2
    // fragments, written to out.
    static int ClipTriangle(const CTexTriangle& triangle, const std::array<float, 3>& distances,
                            std::array<CTexTriangle, 2>& out);

private:
    static constexpr int kStageCount = 5;

    void ClipStage(const CTexTriangle& triangle, int stage);
    float Distance(const CTexVertex& vertex, int stage) const;

    CAlignedArray<SPositionBlock>* m_positions = nullptr;
    CAlignedArray<STexCoord>* m_texCoords = nullptr;
    CAlignedArray<uint16_t>* m_indices = nullptr;
    CVector m_uAxis;
    CVector m_vAxis;
    CVector m_planeNormal;
    CVector m_origin;
    CVector m_verticalStep;
    CVector m_lightDirection;
    CVector m_centre;
    float m_uOffset = 0.0f;
    float m_vOffset = 0.0f;
    float m_planeOffset = 0.0f;
    float m_uScale = 0.0f;
    float m_vScale = 0.0f;
    size_t m_vertexCount = 0;
    size_t m_indexCount = 0;
};
