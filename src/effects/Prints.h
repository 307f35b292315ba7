#pragma once

#include <cstdint>
#include <string>

#include "core/Math.h"
#include "core/RefCounting.h"
#include "render/ShadowProjector.h"
#include "render/TLPipeline.h"
#include "render/Visualizator.h"

class CStream;
class CWorldClient;

// A decal that lies on the ground for a while and fades: a textured, rotated
// rectangle projected onto the terrain and the decks under it, built once into a
// small mesh and drawn every frame until its life runs out.
class CTerrainPrint {
public:
    // Longest texture name a saved print brings back, terminator included.
    static constexpr size_t kNameLimit = 256;

    virtual ~CTerrainPrint();
    CTerrainPrint(const CTerrainPrint&) = delete;
    CTerrainPrint& operator=(const CTerrainPrint&) = delete;

    // One client tick; answers the life left (the world removes the print at 0).
    virtual int Update();
    // Raw little-endian fields; Load answers false when the stream ran short.
    virtual void Save(CStream& stream) const;
    [[nodiscard]] virtual bool Load(CStream& stream);
    // Builds the mesh when needed and draws it; the device's answer, or 1 when not active.
    int Draw(CWorldClient& world, CVisualizator* renderer);

    const std::string& GetTextureName() const { return m_textureName; }
    CTexture* GetTexture() const { return m_texture.Get(); }
    size_t GetMeshBlockCount() const { return m_meshPositions.GetSize(); }
    size_t GetMeshIndexCount() const { return m_meshIndices.GetSize(); }
    size_t GetMeshTexCoordCount() const { return m_meshTexCoords.GetSize(); }
    const CShadowProjector::STexCoord* GetMeshTexCoords() const { return m_meshTexCoords.GetData(); }
    const SPositionBlock* GetMeshPositions() const { return m_meshPositions.GetData(); }

    uint8_t m_built = 0;
    uint8_t m_active = 1;
    float m_x = 0, m_y = 0;
    float m_halfSizeX = 0, m_halfSizeY = 0;
    float m_growth = 0;
    int16_t m_lifeLeft = 0;
    float m_tileU = 0, m_tileV = 0;
    float m_tileWidth = 0, m_tileHeight = 0;
    float m_textureAngle = 0;
    float m_angle = 0;
    uint8_t m_borderAlpha = 0;
    float m_alpha = 1.0f;
    float m_startAlpha = 0;
    // Alpha in the top byte (rewritten at every draw), then red, green and blue.
    uint32_t m_colour = 0xFFFFFFFFu;
    int32_t m_fadeTicks = 0;

protected:
    CTerrainPrint() = default;
    // Holds the texture manager's kind-6 texture of that name, made and loaded when
    // there is none yet.
    void TakeTexture(std::string name);
    // Where and how long a new print lies: white, not growing, unturned texture, not
    // yet built.
    void Place(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
               int32_t life, int32_t fadeTicks, uint8_t active, uint8_t borderAlpha);
    // The print's part of its texture.
    void SetTile(float u, float v, float width, float height);

private:
    void BuildMesh(CWorldClient& world);

    std::string m_textureName;
    CTextureRef m_texture;
    CAlignedArray<SPositionBlock> m_meshPositions;
    CAlignedArray<CShadowProjector::STexCoord> m_meshTexCoords;
    CAlignedArray<uint16_t> m_meshIndices;
};

// A blood stain: grows from its start to its final half size over its first ticks
// while it turns, and colours the footprints that step into it.
class CBloodPrint : public CTerrainPrint {
public:
    // Ticks of growth at most.
    static constexpr int32_t kMaxGrowTicks = 45;

    CBloodPrint(float x, float y, float startHalfSize, float finalHalfSize, float startAlpha, int32_t life,
                int32_t fadeTicks, uint32_t tileCode, uint32_t colour, uint8_t noPickup, uint8_t borderAlpha);
    // A print to be filled by Load.
    CBloodPrint() = default;

    int Update() override;
    void Save(CStream& stream) const override;
    [[nodiscard]] bool Load(CStream& stream) override;

    float m_spin = 0;
    int16_t m_growTicks = 0;
    uint32_t m_kind = 0;
    uint8_t m_noPickup = 0;
};

// A footprint, plain or coloured by the stain the foot stepped into.
class CFootPrint : public CTerrainPrint {
public:
    CFootPrint(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
               int32_t life, int32_t fadeTicks, uint32_t tileCode, float stepValue, uint8_t active,
               int32_t kind, uint8_t borderAlpha);
    CFootPrint() = default;

    void Save(CStream& stream) const override;
    [[nodiscard]] bool Load(CStream& stream) override;

    float m_stepValue = 0;
    // −1 plain; k ≥ 0 coloured by a stain of kind k.
    int32_t m_kind = -1;
};

// A burn mark.
class CFirePrint : public CTerrainPrint {
public:
    CFirePrint(float x, float y, float halfSizeX, float halfSizeY, float angle, float startAlpha,
               int32_t life, int32_t fadeTicks, uint8_t borderAlpha);
    CFirePrint() = default;
};

// What a fire asks the client world to print.
struct CPrintRequest {
    CVector centre;
    float sizeA = 1;
    float sizeB = 1;
    float direction = 0;
    float alpha = 1;
};
