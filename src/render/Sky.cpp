/*
 * Draws the sky dome and colours its vertices. Draw has PlaceDome set the figure's position and
 * orientation and build the matching matrix, pushes that matrix on two of the renderer's stacks,
 * draws, and pops what was pushed. SetZoneSky picks the texture and whether the dome turns.
 * Lighting takes a separate path: CSky passes it to the figure, which writes a diffuse and a
 * specular colour for each vertex.
 */
#include "render/Sky.h"

#include <algorithm>
#include <cmath>

#include "render/TransformLibrary.h"

namespace {

// A colour channel of 0..1 (or a product of such) scaled and truncated to a byte;
// values outside the byte's range stop at its ends.
uint32_t ChannelByte(float value) {
    // The negated test also turns NaN into 0, so it never reaches the cast.
    if (!(value > 0)) return 0;
    return value >= 255 ? 255u : static_cast<uint32_t>(value);
}

// Channels are not masked, so each must be at most 255 or it spills into its neighbour.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

} // namespace

CSky::CSky() {
    m_texture.Assign(kTextureKind, m_textureName);
}

void CSky::Set(CSkyObject* figure, CMaterial* material) {
    m_figure.Assign(figure);
    m_material.Assign(material);
}

void CSky::SetZoneSky(int32_t skySetting) {
    m_textureName = skySetting == 1 ? "Sky01" : "Sky00";
    // With 0 here PlaceDome leaves the orientation alone, so a dome that was turning stops at its
    // last angle.
    m_rotate = skySetting == 1 ? 0 : 1;
    m_texture.Assign(kTextureKind, m_textureName);
}

void CSky::SetLighting(const CVector& sunDirection, const std::array<float, 4>& sky,
                       const std::array<float, 4>& sun, const std::array<float, 4>& unused) {
    if (CSkyObject* figure = GetFigure()) figure->SetLighting(sunDirection, sky, sun, unused);
}

CMatrix4 CSky::PlaceDome(CSkyObject& figure, const CVector& eye, float worldTime) const {
    // The angle comes from the absolute time and is not summed up, so skipped frames lose no turn:
    // 3000 ticks give about 1 radian.
    if (m_rotate) figure.m_localOrientation = CQuaternion::AxisAngle({0, 0, 1}, worldTime * kTurnPerTick);
    figure.m_localPosition = {eye.x, eye.y, eye.z - kDomeDrop};
    CMatrix4 matrix;
    figure.m_localOrientation.ToMatrix(matrix);
    matrix.At(0, 3) = figure.m_localPosition.x;
    matrix.At(1, 3) = figure.m_localPosition.y;
    matrix.At(2, 3) = figure.m_localPosition.z;
    return matrix;
}

void CSky::Draw(CVisualizator& renderer, const CVector& eye, float worldTime) {
    CSkyObject* figure = GetFigure();
    CTransformLibrary* library = renderer.GetTransformLibrary();
    if (!figure || !library) return;
    const CMatrix4 matrix = PlaceDome(*figure, eye, worldTime);
    // Only what was pushed is popped, so a full stack keeps its other matrices.
    const bool onClip = library->PushMatrix(matrix, CTransformLibrary::kStackClip);
    const bool onScreen = library->PushMatrix(matrix, CTransformLibrary::kStackScreen);
    // A texture the renderer had no manager for at construction is looked up now,
    // instead of drawing from an empty reference.
    if (!m_texture.Get()) m_texture.Assign(kTextureKind, m_textureName);
    if (m_texture.Get()) m_texture.FinalLoad();
    renderer.SetTexture(0, m_texture.Get());
    // The placement is already in the pushed matrices, so the call gets an identity rotation and a
    // zero vector.
    const CQuaternion identity;
    const CVector zero;
    renderer.DrawFigureBounded(figure, &identity, &zero, nullptr, 255, nullptr);
    if (onClip) library->PopMatrix(CTransformLibrary::kStackClip);
    if (onScreen) library->PopMatrix(CTransformLibrary::kStackScreen);
}

void CSkyObject::SetLighting(const CVector& sunDirection, const std::array<float, 4>& sky,
                             const std::array<float, 4>& sun, const std::array<float, 4>& /*unused*/) {
    const uint32_t base =
        Argb(0, ChannelByte(sky[0] * 255), ChannelByte(sky[1] * 255), ChannelByte(sky[2] * 255));
    const size_t count = m_normals.size() * 4;
    std::vector<uint32_t>& diffuse = GetDiffuse();
    std::vector<uint32_t>& specular = GetSpecular();
    diffuse.resize(count);
    specular.resize(count);
    // The factors depend on the mesh and not on the light, so they are kept between calls and
    // computed again only when the vertex count changes.
    if (m_horizonFactors.size() != count) {
        m_horizonFactors.assign(count, 0);
        for (size_t i = 0; i < count; ++i) {
            const size_t block = i / 4, lane = i % 4;
            const float z = block < m_positions.size() ? m_positions[block].z[lane] : 0;
            // A normal pointing up (no root of its negative) counts as below the horizon.
            const float down = -m_normals[block].z[lane];
            // A normal with z -0.25 on a vertex at height 1 or more gives 0.5, which becomes a
            // specular alpha of 127.
            m_horizonFactors[i] = z >= 1.0f && down > 0 ? std::sqrt(down) : 0;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const float factor = m_horizonFactors[i];
        if (factor == 0) {
            specular[i] = 0;
            diffuse[i] = base;
            continue;
        }
        const SPositionBlock& normals = m_normals[i / 4];
        const size_t lane = i % 4;
        const float facing =
            std::max(0.0f, normals.x[lane] * sunDirection.x + normals.y[lane] * sunDirection.y +
                               normals.z[lane] * sunDirection.z);
        // Squaring narrows the glow around the sun: with a sun channel of 1, facing 1 gives 150
        // and facing 0.5 gives 37.
        const float c = facing * facing * 150;
        specular[i] = Argb(ChannelByte(factor * 255), ChannelByte(c * sun[0]), ChannelByte(c * sun[1]),
                           ChannelByte(c * sun[2]));
        diffuse[i] = base | 0xFF000000u;
    }
}
