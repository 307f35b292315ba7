/*
 * Ground decals that age tick by tick and are projected onto the terrain when first drawn. Each
 * derived constructor calls Place first, because it resets the shared fields, and then sets its
 * tile and texture. Update changes size, life and alpha; Draw puts the alpha into the colour and
 * rebuilds the mesh when m_built is 0, so a new place, size, angle or tile shows only after
 * m_built is cleared. Save and Load keep one field order, base part first, and leave the mesh out.
 */
#include "effects/Prints.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/CrtRandom.h"
#include "core/Stream.h"
#include "render/Direct3DDevice.h"
#include "world/WorldClient.h"

namespace {

constexpr int32_t kPrintTextureKind = 6;
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2;
// Milliradians in a full turn, the resolution of a random print angle.
constexpr int32_t kTurnSteps = 6283;
constexpr float kMeshLift = 0.01f;

// Life is kept in 16 bits, so a long one is held at the limit: 40000 becomes 32767, where a bare
// cast would give -25536, a print already past its end.
int16_t ToLife(int32_t life) {
    return static_cast<int16_t>(std::clamp<int32_t>(life, INT16_MIN, INT16_MAX));
}

// A quarter turn drawn from the C library's generator: 0..3.
int32_t DrawQuarter() {
    // A draw equal to kRandMax makes the quotient 4; the modulo folds it back to 0.
    return 4 * CrtRand() / CCrtRandom::kRandMax % 4;
}

} // namespace

CTerrainPrint::~CTerrainPrint() = default;

void CTerrainPrint::TakeTexture(std::string name) {
    m_textureName = std::move(name);
    m_texture.Assign(kPrintTextureKind, m_textureName);
    if (CTexture* texture = m_texture.Get(); texture && !texture->IsLoaded()) m_texture.FinalLoad();
}

void CTerrainPrint::Place(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
                          int32_t life, int32_t fadeTicks, uint8_t active, uint8_t borderAlpha) {
    m_built = 0;
    m_active = active;
    m_x = x;
    m_y = y;
    m_halfSizeX = halfSizeX;
    m_halfSizeY = halfSizeY;
    m_growth = 0;
    m_lifeLeft = ToLife(life);
    m_textureAngle = 0;
    m_angle = angle;
    m_borderAlpha = borderAlpha;
    m_alpha = 1.0f;
    m_startAlpha = startAlpha;
    m_colour = 0xFFFFFFFFu;
    m_fadeTicks = fadeTicks;
}

void CTerrainPrint::SetTile(float u, float v, float width, float height) {
    m_tileU = u;
    m_tileV = v;
    m_tileWidth = width;
    m_tileHeight = height;
}

// The fade uses the life already lowered by this tick. With m_fadeTicks 100, a life of 150 gives k
// = -0.5, raised to 0 for the full start alpha; 25 gives 0.75 and a quarter of it; 0 gives 1 and
// no alpha.
int CTerrainPrint::Update() {
    m_halfSizeX += m_growth;
    m_halfSizeY += m_growth;
    // Held at INT16_MIN so that a print updated long past its end does not wrap to a positive
    // life.
    m_lifeLeft = static_cast<int16_t>(std::max<int32_t>(m_lifeLeft - 1, INT16_MIN));
    // A fade of 0 ticks is no fade: the print keeps its alpha to the end.
    float k = m_fadeTicks != 0
                  ? static_cast<float>(int64_t{m_fadeTicks} - m_lifeLeft) / static_cast<float>(m_fadeTicks)
                  : 0.0f;
    if (k < 0) k = 0;
    m_alpha = (1 - k) * m_startAlpha;
    return m_lifeLeft;
}

void CTerrainPrint::BuildMesh(CWorldClient& world) {
    const float h = world.GetGroundHeightWithBridges(m_x, m_y);
    const float c = std::cos(m_angle), s = std::sin(m_angle);
    const float a = m_halfSizeX, b = m_halfSizeY;
    // The corners (+a, -b), (-a, -b), (-a, +b) and (+a, +b), turned by m_angle about the centre
    // and laid flat at the centre's height.
    const CVector corners[4] = {{m_x + c * a + s * b, m_y + s * a - c * b, h},
                                {m_x - c * a + s * b, m_y - s * a - c * b, h},
                                {m_x - c * a - s * b, m_y - s * a + c * b, h},
                                {m_x + c * a - s * b, m_y + s * a + c * b, h}};
    SPositionBlock block;
    for (int lane = 0; lane < 4; ++lane) {
        block.x[lane] = corners[lane].x;
        block.y[lane] = corners[lane].y;
        block.z[lane] = corners[lane].z;
    }
    world.ProjectPolygon({0, 0, -1}, {m_x, m_y, h + 1}, block, m_meshPositions, m_meshTexCoords,
                         m_meshIndices);
    // Coordinates turn about the middle before they are scaled into the tile; the other order
    // would swing them into neighbouring tiles. With a quarter turn and a 0.25 tile, (1, 0.5)
    // turns to (0.5, 1) and lands at m_tileU + 0.125, m_tileV + 0.25.
    const float tc = std::cos(m_textureAngle), ts = std::sin(m_textureAngle);
    for (size_t i = 0; i < m_meshTexCoords.GetSize(); ++i) {
        CShadowProjector::STexCoord& t = m_meshTexCoords.GetData()[i];
        const float u = t.u - 0.5f, v = t.v - 0.5f;
        t.u = (tc * u - ts * v + 0.5f) * m_tileWidth + m_tileU;
        t.v = (ts * u + tc * v + 0.5f) * m_tileHeight + m_tileV;
    }
    // Lifted slightly, because triangles in the plane of the ground would flicker against it in
    // the depth test.
    for (size_t i = 0; i < m_meshPositions.GetSize(); ++i)
        for (float& z : m_meshPositions.GetData()[i].z) z += kMeshLift;
    m_built = 1;
}

int CTerrainPrint::Draw(CWorldClient& world, CVisualizator* renderer) {
    if (!m_active) return 1;
    if (!m_built) BuildMesh(world);
    // Past the end of life m_alpha can be negative: unclamped, -0.2 would become -51 and, cut to a
    // byte, a visible 205.
    const auto alpha = static_cast<uint32_t>(std::clamp<long>(std::lrint(m_alpha * 255.0f), 0, 255));
    m_colour = (m_colour & 0x00FFFFFFu) | alpha << 24;
    CDXDirect3DDevice* device = renderer ? renderer->GetDevice() : nullptr;
    if (!device || m_meshPositions.GetSize() == 0) return 1;
    renderer->SetTexture(0, m_texture.Get());
    CPolygonMeshRecord record;
    record.positions = {m_meshPositions.GetData(), m_meshPositions.GetSize()};
    // The cast relies on STexCoord and STexturePair having the same layout.
    record.textures = {reinterpret_cast<const STexturePair*>(m_meshTexCoords.GetData()),
                       m_meshTexCoords.GetSize()};
    record.indices = {m_meshIndices.GetData(), m_meshIndices.GetSize()};
    record.diffuse = m_colour;
    record.specular = static_cast<uint32_t>(m_borderAlpha) << 24;
    record.zScale = 1.0f;
    return device->DrawPolygonMesh(record);
}

void CTerrainPrint::Save(CStream& stream) const {
    stream.WriteFloat(m_x);
    stream.WriteFloat(m_y);
    stream.WriteFloat(m_halfSizeX);
    stream.WriteFloat(m_halfSizeY);
    stream.WriteFloat(m_growth);
    stream.WriteInt16(m_lifeLeft);
    stream.WriteCString(m_textureName);
    stream.WriteFloat(m_tileU);
    stream.WriteFloat(m_tileV);
    stream.WriteFloat(m_tileWidth);
    stream.WriteFloat(m_tileHeight);
    stream.WriteFloat(m_textureAngle);
    stream.WriteFloat(m_angle);
    stream.WriteUInt8(m_borderAlpha);
    stream.WriteFloat(m_startAlpha);
    stream.WriteInt32(m_fadeTicks);
    stream.WriteUInt32(m_colour);
}

bool CTerrainPrint::Load(CStream& stream) {
    m_x = stream.ReadFloat();
    m_y = stream.ReadFloat();
    m_halfSizeX = stream.ReadFloat();
    m_halfSizeY = stream.ReadFloat();
    m_growth = stream.ReadFloat();
    m_lifeLeft = stream.ReadInt16();
    // The name is read into a 256-byte buffer: a longer one is cut there.
    char name[kNameLimit] = {};
    stream.ReadString(name, sizeof name);
    m_tileU = stream.ReadFloat();
    m_tileV = stream.ReadFloat();
    m_tileWidth = stream.ReadFloat();
    m_tileHeight = stream.ReadFloat();
    m_textureAngle = stream.ReadFloat();
    m_angle = stream.ReadFloat();
    m_borderAlpha = stream.ReadUInt8();
    m_startAlpha = stream.ReadFloat();
    m_fadeTicks = stream.ReadInt32();
    m_colour = stream.ReadUInt32();
    // Checked before the texture is taken, so a name from a short stream is not looked up. On
    // false, the fields above are already overwritten.
    if (!stream.IsOk()) return false;
    TakeTexture(name);
    m_built = 0;
    return true;
}

CBloodPrint::CBloodPrint(float x, float y, float startHalfSize, float finalHalfSize, float startAlpha,
                         int32_t life, int32_t fadeTicks, uint32_t tileCode, uint32_t colour,
                         uint8_t noPickup, uint8_t borderAlpha) {
    Place(x, y, startHalfSize, startHalfSize, 0, startAlpha, life, fadeTicks, 1, borderAlpha);
    m_colour = colour;
    // Bits 0 to 15 pick a cell in quarter steps, the high half adds half steps. Code 0x00010003
    // gives u = 0.25 + 0.5 = 0.75 and v = 0.25.
    SetTile(static_cast<float>(tileCode & 1) * 0.25f + static_cast<float>((tileCode >> 16) & 1) * 0.5f,
            static_cast<float>((tileCode >> 1) & 0x7FFF) * 0.25f + static_cast<float>(tileCode >> 17) * 0.5f,
            0.25f, 0.25f);
    m_textureAngle = kQuarterTurn * static_cast<float>(DrawQuarter());
    // Drawn after the quarter turn; swapping the two would change what each gets from the shared
    // generator.
    m_angle = static_cast<float>(kTurnSteps * CrtRand() / CCrtRandom::kRandMax % kTurnSteps) * 0.001f;
    TakeTexture("bloodprints");
    // Half the life, capped: 60 gives 30 growth ticks, 200 gives 45, and 0 or less gives none.
    m_growTicks = static_cast<int16_t>(std::clamp<int32_t>(life / 2, 0, kMaxGrowTicks));
    m_kind = tileCode >> 16;
    m_noPickup = noPickup;
    // A stain without life does not turn; one without growth ticks keeps its size.
    m_spin = life != 0 ? 30.0f / static_cast<float>(life) * std::numbers::pi_v<float> / 180.0f : 0.0f;
    m_growth = m_growTicks > 0 ? (finalHalfSize - startHalfSize) / static_cast<float>(m_growTicks) : 0.0f;
}

int CBloodPrint::Update() {
    // Stops at -1, so it cannot wrap. A start of N gives N growing updates before the step is
    // zeroed.
    if (m_growTicks > -1) --m_growTicks;
    if (m_growTicks < 0)
        m_growth = 0;
    else
        m_built = 0;
    // The spin spreads 30 degrees over the life, half a degree a tick for a life of 60. It reaches
    // the mesh only when that is rebuilt, as the growth ticks ask.
    m_angle += m_spin;
    return CTerrainPrint::Update();
}

void CBloodPrint::Save(CStream& stream) const {
    CTerrainPrint::Save(stream);
    stream.WriteFloat(m_spin);
    stream.WriteInt16(m_growTicks);
    stream.WriteUInt32(m_kind);
    stream.WriteUInt8(m_noPickup);
}

bool CBloodPrint::Load(CStream& stream) {
    if (!CTerrainPrint::Load(stream)) return false;
    m_spin = stream.ReadFloat();
    m_growTicks = stream.ReadInt16();
    m_kind = stream.ReadUInt32();
    m_noPickup = stream.ReadUInt8();
    return stream.IsOk();
}

CFootPrint::CFootPrint(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
                       int32_t life, int32_t fadeTicks, uint32_t tileCode, float stepValue, uint8_t active,
                       int32_t kind, uint8_t borderAlpha) {
    Place(x, y, halfSizeX, halfSizeY, angle, startAlpha, life, fadeTicks, active, borderAlpha);
    // The low half picks a column and a row in eighths, the high half adds sixteenths, the width
    // of one print. Code 0x0001000A gives u = 0.25 + 0.0625 and v = 0.125.
    SetTile(static_cast<float>(tileCode & 7) * 0.125f + static_cast<float>(tileCode >> 16) * 0.0625f,
            static_cast<float>((tileCode >> 3) & 0x1FFF) * 0.125f, 0.0625f, 0.125f);
    m_stepValue = stepValue;
    m_kind = kind;
    // Kind 0 takes "footprints1". The sum is widened so that the largest kind cannot overflow.
    TakeTexture(kind == -1 ? std::string("footprints") : "footprints" + std::to_string(int64_t{kind} + 1));
}

void CFootPrint::Save(CStream& stream) const {
    CTerrainPrint::Save(stream);
    stream.WriteFloat(m_stepValue);
    stream.WriteInt32(m_kind);
}

bool CFootPrint::Load(CStream& stream) {
    if (!CTerrainPrint::Load(stream)) return false;
    m_stepValue = stream.ReadFloat();
    m_kind = stream.ReadInt32();
    return stream.IsOk();
}

CFirePrint::CFirePrint(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
                       int32_t life, int32_t fadeTicks, uint8_t borderAlpha) {
    Place(x, y, halfSizeX, halfSizeY, angle, startAlpha, life, fadeTicks, 1, borderAlpha);
    // One draw picks both tile and turn, so they stay paired: 3 gives the tile at (0.5, 0.5) with
    // three quarter turns.
    const int32_t q = DrawQuarter();
    SetTile(static_cast<float>(q & 1) * 0.5f, static_cast<float>(q / 2) * 0.5f, 0.5f, 0.5f);
    m_textureAngle = static_cast<float>(q) * kQuarterTurn;
    TakeTexture("fireprints");
}
