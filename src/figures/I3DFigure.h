#pragma once

#include <array>
#include <cstdint>

#include "core/Math.h"
#include "figures/Figure.h"

class CMaterial;
class CTexture;
class CVisualizator;

// The interface's figure: a buffered figure placed by a point of the 800 × 600 virtual
// screen and a depth, enlarged by its own scale matrix, tinted by its own colour and
// drawn with one texture. Its mesh comes from a ".fig" file or from a shape builder.
class CI3DFigure : public CBufferedFigure {
public:
    static constexpr int32_t kCreationKey = 67;
    // The view-space half-width of the screen at depth 1: tan(π/7), half the camera's
    // default horizontal field of view.
    static constexpr float kScreenTangent = 0.48157462f;

    ~CI3DFigure() override;
    int Create() override;
    void Destroy() override;
    const char* GetClassName() const override { return "CI3DFigure"; }
    int GetClassId() const override { return 70; }

    void SetScreenPosition(float x, float y, float depth);
    void GetScreenPosition(float* x, float* y, float* depth) const;
    void SetScale(float s);
    float GetScale() const { return m_scaleMatrix.At(0, 0); }
    void SetScaleY(float s) { m_scaleMatrix.At(1, 1) = s; }

    // 1 when the figure was drawn or is hidden; a refused texture or figure draw is fatal.
    int Draw(CVisualizator* renderer);

    // Shape builders: depth and screen units per vertex unit first; x and y in screen
    // units, tx and ty in texture pixels of a 256 × 256 grid over the texture.
    void SetQuad(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, int tx0, int ty0,
                 int tx1, int ty1);
    void SetGrid(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, int tx0, int ty0,
                 int tx1, int ty1, int columns, int rows);
    void SetStripFrame(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, float border,
                       int tx0, int ty0, int tx1, int ty1);
    void SetBorderRing(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, float border,
                       int tx0, int ty0, int tx1, int ty1);
    void SetDisc(float depth, float pixelsPerUnit, float cx, float cy, float radius, int n, int tcx, int tcy,
                 int tr);
    void SetRing(float depth, float pixelsPerUnit, float cx, float cy, float radius, int n, float thickness,
                 int tx0, int ty0, int tx1, int ty1);
    void SetTriangle(float depth, float pixelsPerUnit, float x0, float y0, float x1, float y1, float x2,
                     float y2, float tx0, float ty0, float tx1, float ty1, float tx2, float ty2);

    // Low-level mesh operations for polygons built by their callers.
    void ResetNormals();
    void SetPositionBlockCount(int n);
    void SetWedgeCount(int n);
    void SetTexCoordCount(int n) { m_textures.resize(static_cast<size_t>(std::max(n, 0))); }
    void SetIndexCount(int n) { m_indices.resize(static_cast<size_t>(std::max(n, 0))); }

    // Constant colour and alpha from a 0xAARRGGBB value.
    void SetColourArgb(uint32_t argb) {
        m_colour[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
        m_colour[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
        m_colour[2] = static_cast<float>(argb & 0xFF) / 255.0f;
        m_alpha = static_cast<uint8_t>(argb >> 24);
    }

    int32_t m_visible = 1;
    float m_colour[3] = {1, 1, 1};
    // Below 255 the figure is blended with what lies behind it (translucent panels).
    uint8_t m_alpha = 255;
    CMatrix4 m_scaleMatrix;
    CMaterial* m_material = nullptr; // not owned
    CTexture* m_texture = nullptr;   // not owned: its setter keeps it alive

private:
    // The shared last steps of every builder: placement, scale, texel centres, view.
    void Finish(float depth, float pixelsPerUnit, float originX, float originY);
    void SetVertex(size_t k, float x, float y);
    // Corners 0..3 of a texture rectangle: (tx0, ty0), (tx0, ty1), (tx1, ty0), (tx1, ty1).
    void SetTextureRectangle(float tx0, float ty0, float tx1, float ty1);
    // The two blocks of a frame; answers its outer and inner half sizes a, b, a′, b′.
    std::array<float, 4> StartFrame(float pixelsPerUnit, float x0, float y0, float x1, float y1,
                                    float border);
    // Only those four corners.
    void SetTexturePixels(int tx0, int ty0, int tx1, int ty1);
    // Triangles (w, w + 1, w + 2) and (w + 1, w + 3, w + 2) of a four-wedge quad.
    void AddQuadTriangles(uint16_t w);
};
