#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "core/BaseObject.h"
#include "core/Math.h"
#include "render/TrailsAndSprites.h"
#include "render/Visualizator.h"

class CVisibilityMask;
class CVisualizator;

// One ground cell of a fog: a sprite jittered inside the half-unit cell, half a unit
// above the walkable surface, fading toward 1 while seen and toward 0 after.
struct SFogCell {
    int16_t column = 0;
    int16_t row = 0;
    CVector position;
    float alpha = 0;
    uint8_t seen = 0;
    int8_t frame = 0;
};

// The cells one unit sees, shown on the client as a soft cloud of sprites. A fog lives
// while its effect holds it or any of its cells is still fading.
class CVisibilityFog : public CBaseObject {
public:
    static constexpr int kClassId = 95;
    // Above this many cells a fog is culled by its bounds.
    static constexpr size_t kCullingCells = 12000;
    static constexpr float kFadeOutBelow = 0.01f;
    static constexpr int8_t kFrames = 15;

    int Create() override;
    void Destroy() override { Create(); }
    // Fades every cell one step and drops those faded out; 0 once the fog is let go of
    // and empty.
    int Segment() override;
    const char* GetClassName() const override { return "CVisibilityFog"; }
    int GetClassId() const override { return kClassId; }

    // A new area: cells in it are seen (new ones fade in), the others fade out.
    void SetArea(const CVisibilityMask& mask);
    // The cells as one sprite batch; 1 when nothing is drawn.
    int Draw(CVisualizator* renderer);
    void ComputeBounds();

    static uint32_t CellKey(int64_t column, int64_t row) {
        return static_cast<uint32_t>(row * 65536 + column);
    }
    const std::unordered_map<uint32_t, SFogCell>& GetCells() const { return m_cells; }
    const CBoundingRecord& GetBounds() const { return m_bounds; }
    bool AreBoundsValid() const { return m_boundsValid != 0; }

private:
    float SurfaceHeight(float x, float y) const;

    CBoundingRecord m_bounds;
    std::unordered_map<uint32_t, SFogCell> m_cells;
    uint8_t m_boundsValid = 0;
};

// The client world's fogs: made, stepped and drawn here with one shared atlas.
class CVisFogManager : public CBaseManager {
public:
    static constexpr int kClassId = 96;
    static constexpr int32_t kTextureKind = 6;
    // Sprites the shared drawing arrays hold at least once drawing has begun.
    static constexpr size_t kScratchSprites = 4096;

    int Create() override;
    // Releases the atlas and every fog at once.
    void Destroy() override;
    const char* GetClassName() const override { return "CVisFogManager"; }
    int GetClassId() const override { return kClassId; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
    // Steps every fog; those that answer 0 are unlinked and let go of. Answers 0.
    int Segment() override;

    // A new empty fog held by the list; the caller adds and later releases its own
    // reference.
    CVisibilityFog* NewFog();
    // Every fog with the atlas on stage 0; 0 when the atlas cannot be set.
    int Draw(CVisualizator* renderer);
    const std::list<CVisibilityFog*>& GetFogs() const { return m_fogs; }

    // The atlas cell of each frame: four by four frames from the bottom left.
    static const std::array<SSpriteTextureRect, 16>& FrameRects();

private:
    CTextureRef m_texture;
    std::list<CVisibilityFog*> m_fogs;
};
