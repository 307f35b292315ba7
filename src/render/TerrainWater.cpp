// Terrain water and tile animation: the wave the wind drives over the upper layer,
// the tiles that step through their frames, and the levels of upper materials.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CrtRandom.h"
#include "core/IsaacRandom.h"
#include "render/Terrain.h"

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kFullTurn = 2 * kPi;
constexpr int kBumpSide = 33;

} // namespace

// The table holds one full turn in 512 steps, 256 to each pi. The mask wraps any angle, negative
// ones too: -pi/2 becomes -128, which masks to 384, three quarters of a turn.
float CTerrain::Sine(float angle) const {
    return m_sine[static_cast<size_t>(TerrainNearest(angle * 256.0f / kPi) & 511)];
}

// Derives amplitude, phase step and wave vector from one strength. The clamp also keeps the acos
// argument between 0 and 1.
void CTerrain::SetWaveStrength(float force) {
    m_waveStrength = std::clamp(force, 0.0f, 1.0f);
    m_waveAmplitude = 0.3f * m_waveStrength;
    m_phaseStep = m_waveStrength * (kPi / 7) * (-1.0f / 3.0f);
    const double m = static_cast<double>(std::acos(1.0f - m_waveStrength)) +
                     static_cast<double>(kPi) * static_cast<double>(0.5002502f);
    // The vector already carries the scale of the last call, so it is brought back to unit length
    // first; otherwise repeated calls would multiply the scales. A zero vector stays zero.
    if (m_waveVector.LengthSquared() != 0) m_waveVector = m_waveVector.Normalized();
    // Phase advance per vertex step along the wind: about 0.71 at strength 0 and 1.41 at strength
    // 1.
    const float scale = static_cast<float>(m * std::numbers::pi / 7);
    m_waveVector.x *= scale;
    m_waveVector.y *= scale;
}

// The direction must be stored first, because SetWaveStrength normalizes and scales it in place.
void CTerrain::SetWind(const CVector& direction, float force) {
    m_waveVector = direction;
    SetWaveStrength(force);
}

// Adds up 40 round bumps of radius 1 to 5, each a quarter turn high at its centre and falling to
// zero at its rim. With radius 2, a point one step away gets 0.75 of the peak. Overlapping bumps
// add, and those over the edge are cut off.
void CTerrain::BuildBumpTable() {
    m_bump.assign(kBumpSide * kBumpSide, 0.0f);
    for (int i = 0; i < 40; ++i) {
        const int a = CrtRand() % kBumpSide;
        const int b = CrtRand() % kBumpSide;
        const int c = CrtRand();
        const int radius = c % 5 + 1;
        const float squared = static_cast<float>(radius * radius);
        for (int d = 0; d < kBumpSide; ++d)
            for (int e = 0; e < kBumpSide; ++e) {
                const int g = (d - b) * (d - b) + (e - a) * (e - a);
                if (static_cast<float>(g) < squared)
                    m_bump[static_cast<size_t>(d * kBumpSide + e)] +=
                        (1.0f - static_cast<float>(g) / squared) * kPi / 2;
            }
    }
    // Opposite borders agree so neighbouring sectors meet without a step.
    auto at = [&](int row, int column) -> float& {
        return m_bump[static_cast<size_t>(row * kBumpSide + column)];
    };
    for (int e = 1; e < kBumpSide - 1; ++e)
        at(0, e) = at(kBumpSide - 1, e) = (at(0, e) + at(kBumpSide - 1, e)) / 2;
    for (int d = 1; d < kBumpSide - 1; ++d)
        at(d, 0) = at(d, kBumpSide - 1) = (at(d, 0) + at(d, kBumpSide - 1)) / 2;
    // Each corner lies on two borders, so the loops above leave corners out and all four get one
    // common mean.
    const float corners =
        (at(0, 0) + at(0, kBumpSide - 1) + at(kBumpSide - 1, 0) + at(kBumpSide - 1, kBumpSide - 1)) / 4;
    at(0, 0) = at(0, kBumpSide - 1) = at(kBumpSide - 1, 0) = at(kBumpSide - 1, kBumpSide - 1) = corners;
}

void CTerrain::SetMaterialLevel(int32_t material, float level) {
    if (material < 0 || static_cast<size_t>(material) >= m_materials.size()) return;
    SMaterial& record = m_materials[static_cast<size_t>(material)];
    // The offset lists receive the change, not the new level, so each keeps its own difference:
    // going from 2 to 5 adds 3 everywhere. Lists too short to hold the material are skipped.
    const float change = level - record.level;
    record.level = level;
    for (std::vector<float>& offsets : m_levelOffsets)
        if (static_cast<size_t>(material) < offsets.size()) offsets[static_cast<size_t>(material)] += change;
}

// Tiles step on every third stamp, while the waves are recomputed at each call; each half has its
// own terrain flag.
void CTerrainSector::Animate(CTerrain& terrain, int32_t stamp) {
    if (!(m_levelFlags & kLevelMesh)) return;
    if (stamp % 3 == 0 && (terrain.GetTerrainFlags() & CTerrain::kFlagTileAnimation)) {
        for (STerrainAnimatedTile& tile : m_animated) {
            // A tile resting at frame 0 starts with a chance in thousandths: 250 starts it on a
            // quarter of its turns. Once started it runs through its frames without a draw until
            // it is back at 0.
            if (tile.frame == 0 && tile.startChance < 1000 &&
                static_cast<int32_t>(CIsaacRandom::Global().Next() % 1000) + 1 > tile.startChance)
                continue;
            tile.frame = (tile.frame + 1) % tile.frameCount;
            const int32_t layer = tile.textureNumber % (m_layerCount + 2);
            // A frame past the texture's last tile keeps the place of the first frame.
            const int32_t position =
                tile.position + tile.frame < m_tilesPerTexture ? tile.position + tile.frame : tile.position;
            const CTerrain::STileCoords* coords =
                terrain.LocateTile(layer * m_tilesPerTexture + position, tile.rotation);
            if (!coords) continue;
            STerrainTileList& list =
                m_quadrants[static_cast<size_t>(tile.quadrant)][static_cast<size_t>(tile.textureNumber)];
            for (size_t k = 0; k < 9; ++k) {
                // A tile owns nine consecutive entries, and only their texture coordinates change.
                STerrainTileEntry& entry = list.entries[tile.firstEntry + k];
                entry.u = coords->u[k];
                entry.v = 1.0f - coords->v[k];
            }
        }
    }
    if (!m_hasUpper || !(terrain.GetTerrainFlags() & CTerrain::kFlagWaterWaves)) return;
    const CVector& wave = terrain.GetWaveVector();
    const float kx = wave.x, ky = wave.y;
    // Upper-layer vertices follow the kVertexCount lower ones in the same arrays.
    const CVector& first = m_positions[static_cast<size_t>(kVertexCount)];
    float rowPhase = std::fmod(kx * first.x + ky * first.y + kFullTurn, kFullTurn);
    int32_t material = -1;
    float materialPhase = 0;
    float amplitude = 0;
    std::array<float, 3> colourScale{};
    const float sway = terrain.m_clientTime * 0.05f;
    const std::vector<CTerrain::SMaterial>& materials = terrain.GetMaterials();
    for (int r = 0; r < kVertexSide; ++r) {
        float columnPhase = rowPhase;
        // The phase advances in the loop header, so vertices skipped by continue still move the
        // wave on by one column.
        for (int c = 0; c < kVertexSide; ++c, columnPhase += kx) {
            const size_t index = static_cast<size_t>(kVertexCount + r * kVertexSide + c);
            STerrainVertexRecord& record = m_records[index];
            if (record.upperMaterial == 0xFFFF || record.upperMaterial >= materials.size()) continue;
            const CTerrain::SMaterial& m = materials[record.upperMaterial];
            // Amounts that depend on the material are recomputed only when it changes. Both
            // running phases shift by the difference, so they carry just the current material's
            // phase: from 1.0 to 2.5 adds 1.5.
            if (record.upperMaterial != material) {
                material = record.upperMaterial;
                amplitude = terrain.GetWaveAmplitude() * m.waveFactor;
                const float scale = terrain.GetWaveStrength() * m.waveFactor * 50;
                colourScale = {scale * m.r, scale * m.g, scale * m.b};
                const float w = std::fmod(terrain.GetWavePhase() * m.waveFactor, kFullTurn);
                rowPhase += w - materialPhase;
                columnPhase += w - materialPhase;
                materialPhase = w;
            }
            const float s = terrain.Sine(columnPhase + terrain.GetBump(r, c));
            // Keeps the top byte and rebuilds the three colour bytes; where the sine is negative
            // they stay zero, so only crests shine.
            uint32_t specular = record.specular & 0xFF000000u;
            if (s >= 0)
                for (int channel = 0; channel < 3; ++channel)
                    specular |= (static_cast<uint32_t>(
                                     TerrainNearest(s * colourScale[static_cast<size_t>(channel)])) &
                                 0xFF)
                                << (16 - 8 * channel);
            record.specular = specular;
            // Materials of this kind get the moving highlight but their vertices stay in place.
            if (m.kind == 4) continue;
            // Offsets start from the stored world position, so they do not pile up from call to
            // call. With amplitude 0.3 a vertex moves at most 0.075 up or down and 0.9 sideways,
            // the sideways sway repeating every eight vertices.
            CVector& point = m_positions[index];
            point.z = record.worldPosition.z + 0.25f * amplitude * s;
            point.x =
                record.worldPosition.x + 3 * amplitude * terrain.Sine(static_cast<float>(c) * kPi / 4 + sway);
            point.y =
                record.worldPosition.y + 3 * amplitude * terrain.Sine(static_cast<float>(r) * kPi / 4 + sway);
        }
        rowPhase += ky;
    }
}
