/*
 * Keeps a cloud of fading sprites over the ground cells a unit sees. SetArea marks cells as seen
 * and creates new ones, Segment moves their alpha a step and drops the faded ones, and Draw sends
 * the rest as one batch. The manager's list owns one reference to each fog and lets go of it when
 * the fog's Segment answers 0. Drawing and stepping go through scratch arrays common to the fogs,
 * so two fogs must not be stepped or drawn at the same time.
 */
#include "effects/VisibilityFog.h"

#include <algorithm>
#include <cmath>

#include "ai/SenseSystem.h"
#include "core/IsaacRandom.h"
#include "core/RefCounting.h"
#include "render/TransformLibrary.h"
#include "world/BaseWorld.h"

namespace {

constexpr float kSpriteSize = 0.4f;
constexpr float kHeightAboveGround = 0.5f;
constexpr size_t kInitialBuckets = 100;

// Shared by every fog: the drawing arrays only grow, the removal list is emptied at
// the start of each fog's step.
struct SFogScratch {
    CAlignedArray<SSpriteCentre> centres;
    CAlignedArray<SSpriteLook> looks;
    std::vector<uint32_t> removals;
};

SFogScratch& Scratch() {
    static SFogScratch scratch;
    return scratch;
}

float UnitDraw() {
    // Divided by the largest 32-bit value, so both 0 and 1 can come out. The division is done in
    // double because a float cannot hold each 32-bit integer exactly.
    return static_cast<float>(static_cast<double>(CIsaacRandom::Global().Next()) / 4294967295.0);
}

// Capacity for at least the pre-sized count, then exactly n (n >= 1) elements.
template <class T> void SizeScratch(CAlignedArray<T>& array, size_t n) {
    if (array.GetCapacity() < CVisFogManager::kScratchSprites) array.SetSize(CVisFogManager::kScratchSprites);
    array.SetSize(n);
}

} // namespace

// --- CVisibilityFog ---

int CVisibilityFog::Create() {
    m_cells.clear();
    m_cells.reserve(kInitialBuckets);
    m_bounds = CBoundingRecord{};
    m_boundsValid = 0;
    return 1;
}

float CVisibilityFog::SurfaceHeight(float x, float y) const {
    // Without a manager the world is not asked for, and the height falls back to 0.
    CBaseWorld* world = GetManager() ? QueryWorld() : nullptr;
    return world ? world->GetSurfaceHeightWithBridges(x, y) : 0.0f;
}

void CVisibilityFog::SetArea(const CVisibilityMask& mask) {
    // Cleared before the empty mask is tested, so an empty area still makes the whole fog fade
    // out.
    for (auto& [key, cell] : m_cells) cell.seen = 0;
    if (mask.GetOriginX() == CVisibilityMask::kEmpty) return;
    const int64_t originColumn = mask.GetOriginX(), originRow = mask.GetOriginY();
    const int32_t side = mask.GetSize();
    const std::span<const uint8_t> bytes = mask.GetCells();
    for (int32_t i = 0; i < side; ++i) {
        for (int32_t j = 0; j < side; ++j) {
            if (bytes[size_t(i) * size_t(side) + size_t(j)] == 0) continue;
            const int64_t column = originColumn + j, row = originRow + i;
            // Column and row share one 32-bit key, which is unique while both fit 16 signed bits:
            // row 1, column -1 gives 65535, and row 0, column -1 gives 4294967295.
            const uint32_t key = CellKey(column, row);
            // A cell already present keeps its place, frame and alpha, so one seen again while
            // fading brightens from where it stood instead of jumping.
            auto [found, inserted] = m_cells.try_emplace(key);
            SFogCell& cell = found->second;
            cell.seen = 1;
            if (!inserted) continue;
            cell.column = static_cast<int16_t>(column);
            cell.row = static_cast<int16_t>(row);
            const float u1 = UnitDraw(), u2 = UnitDraw();
            const uint32_t r3 = CIsaacRandom::Global().Next();
            // Cells are half a unit wide and the jitter covers the middle half: column 10 lands
            // between 4.875 and 5.125.
            cell.position.x = (static_cast<float>(cell.column) + 0.5f * u1 - 0.25f) * 0.5f;
            cell.position.y = (static_cast<float>(cell.row) + 0.5f * u2 - 0.25f) * 0.5f;
            cell.position.z = SurfaceHeight(cell.position.x, cell.position.y) + kHeightAboveGround;
            cell.alpha = 0;
            cell.frame = static_cast<int8_t>(r3 % kFrames);
            // Only an insertion spoils the bounds; after removals they are merely wider than
            // needed.
            m_boundsValid = 0;
        }
    }
}

int CVisibilityFog::Segment() {
    std::vector<uint32_t>& removals = Scratch().removals;
    removals.clear();
    for (auto& [key, cell] : m_cells) {
        // Each step halves the distance to the goal: 0, 0.5, 0.75 and on while seen. Going out, 1
        // falls to 1/128 in seven steps and drops below the 0.01 limit there. A new cell is at 0.5
        // before the test, so it is not removed at once.
        cell.alpha = cell.seen ? 1.0f - (1.0f - cell.alpha) * 0.5f : cell.alpha * 0.5f;
        // Keys are gathered and erased afterwards, because erasing the current element would break
        // the running loop.
        if (cell.alpha < kFadeOutBelow) removals.push_back(key);
        cell.frame = static_cast<int8_t>((cell.frame + 1) % kFrames);
    }
    for (uint32_t key : removals) m_cells.erase(key);
    return GetRefCount() > 1 || !m_cells.empty() ? 1 : 0;
}

// Needs at least one cell, or the starting extremes would remain. Draw has turned empty fogs away
// before it calls this.
void CVisibilityFog::ComputeBounds() {
    CVector minimum{1e30f, 1e30f, 1e30f}, maximum{-1e30f, -1e30f, -1e30f};
    for (const auto& [key, cell] : m_cells) {
        minimum = {std::min(minimum.x, cell.position.x), std::min(minimum.y, cell.position.y),
                   std::min(minimum.z, cell.position.z)};
        maximum = {std::max(maximum.x, cell.position.x), std::max(maximum.y, cell.position.y),
                   std::max(maximum.z, cell.position.z)};
    }
    const CVector half{0.5f, 0.5f, 0.5f};
    minimum = minimum - half;
    maximum = maximum + half;
    m_bounds.centre = (minimum + maximum) * 0.5f;
    // The box corners are stored relative to the centre, so the length of the maximum corner is
    // also the radius around the box.
    m_bounds.boxMinimum = minimum - m_bounds.centre;
    m_bounds.boxMaximum = maximum - m_bounds.centre;
    m_bounds.radius = m_bounds.boxMaximum.Length();
    m_bounds.flags = CBoundingRecord::kSphere | CBoundingRecord::kBox;
    m_bounds.spare[0] = m_bounds.spare[1] = m_bounds.spare[2] = 0;
    m_boundsValid = 1;
}

int CVisibilityFog::Draw(CVisualizator* renderer) {
    if (m_cells.empty()) return 1;
    if (m_cells.size() > kCullingCells && !m_boundsValid) ComputeBounds();
    // Stale bounds (cells inserted since, now too few to recompute) would hide the new
    // cells: such a fog is drawn without culling.
    if (m_boundsValid)
        if (CTransformLibrary* library = renderer->GetTransformLibrary())
            if (library->ClassifyBox(m_bounds) == kVisibilityOutside) return 1;
    SFogScratch& scratch = Scratch();
    const size_t n = m_cells.size();
    SizeScratch(scratch.centres, n);
    SizeScratch(scratch.looks, n);
    const auto& rects = CVisFogManager::FrameRects();
    size_t i = 0;
    for (const auto& [key, cell] : m_cells) {
        scratch.centres[i] = {cell.position.x, cell.position.y, cell.position.z, kSpriteSize};
        const auto alpha = static_cast<uint32_t>(std::lrint(cell.alpha * 255.0f)) & 0xFFu;
        // The pointer goes to a static table, so it stays valid after the cell itself is erased.
        scratch.looks[i] = {alpha << 24 | 0xFFFFFFu, &rects[static_cast<size_t>(cell.frame)]};
        ++i;
    }
    return renderer->DrawSprites(false, std::span<const SSpriteCentre>(scratch.centres.GetData(), n),
                                 std::span<const SSpriteLook>(scratch.looks.GetData(), n));
}

// --- CVisFogManager ---

const std::array<SSpriteTextureRect, 16>& CVisFogManager::FrameRects() {
    static const std::array<SSpriteTextureRect, 16> rects = [] {
        std::array<SSpriteTextureRect, 16> made{};
        for (int i = 0; i < 16; ++i) {
            // Frame 5 sits in column 1, row 1 from the bottom: u from 0.25 to 0.5, v from 0.75 up
            // to 0.5.
            const float uMin = 0.25f * static_cast<float>(i % 4);
            const float vMin = 1.0f - 0.25f * static_cast<float>(i / 4 + 1);
            made[size_t(i)] = {uMin, vMin + 0.25f, uMin + 0.25f, vMin};
        }
        return made;
    }();
    return rects;
}

int CVisFogManager::Create() {
    m_texture.Assign(kTextureKind, "VisionFog");
    return CBaseManager::Create();
}

void CVisFogManager::Destroy() {
    m_texture.Release();
    // The list is emptied before the releases, so it holds no pointer to a fog that a release has
    // just deleted.
    for (CVisibilityFog* fog : std::exchange(m_fogs, {})) fog->Release();
    // Fogs still held by their effects outlive the manager and go at their last release.
    CBaseManager::Destroy();
}

CBaseObject* CVisFogManager::CreateInstant(int32_t /*creationKey*/) {
    return new CVisibilityFog;
}

CVisibilityFog* CVisFogManager::NewFog() {
    auto* fog = static_cast<CVisibilityFog*>(NewInstant(0, -1));
    // This reference belongs to the list; Segment or Destroy gives it back.
    fog->AddRef();
    m_fogs.push_back(fog);
    return fog;
}

int CVisFogManager::Segment() {
    for (auto it = m_fogs.begin(); it != m_fogs.end();) {
        if ((*it)->Segment() == 0) {
            CVisibilityFog* fog = *it;
            it = m_fogs.erase(it);
            fog->Release();
        } else {
            ++it;
        }
    }
    return 0;
}

int CVisFogManager::Draw(CVisualizator* renderer) {
    if (m_fogs.empty()) return 1;
    if (!m_texture.Get()) m_texture.Assign(kTextureKind, "VisionFog");
    CTexture* texture = m_texture.Get();
    if (!texture || !m_texture.FinalLoad() || !renderer->SetTexture(0, texture)) return 0;
    for (CVisibilityFog* fog : m_fogs) fog->Draw(renderer);
    return 1;
}
