#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/AIPathSearch.h"
#include "ai/LocalSearch.h"
#include "ai/ObjectGrid.h"
#include "ai/PathSmoother.h"
#include "ai/Presence.h"
#include "ai/SenseSystem.h"
#include "core/Math.h"

class CBaseWorld;
class CMappedResource;
class CMapObject;
class CMovePlan;
class CUnit;

// A row-major grid of the map's size. Resizing to another size drops the content.
template <class T> class CAIGrid {
public:
    CAIGrid() { Resize(1, 1, T{}); }
    // Reallocates (filled with the value) only when the size differs; true then.
    bool Resize(int32_t width, int32_t height, const T& fill) {
        if (width == m_width && height == m_height) return false;
        m_width = width;
        m_height = height;
        m_cells.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
        return true;
    }
    void Fill(const T& value) { m_cells.assign(m_cells.size(), value); }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    bool Contains(int32_t x, int32_t y) const {
        return static_cast<uint32_t>(x) < static_cast<uint32_t>(m_width) &&
               static_cast<uint32_t>(y) < static_cast<uint32_t>(m_height);
    }
    T* Row(int32_t y) { return m_cells.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width); }
    const T* Row(int32_t y) const {
        return m_cells.data() + static_cast<size_t>(y) * static_cast<size_t>(m_width);
    }
    T& At(int32_t x, int32_t y) { return Row(y)[x]; }
    const T& At(int32_t x, int32_t y) const { return Row(y)[x]; }

private:
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::vector<T> m_cells;
};

#pragma pack(push, 1)
// One cell of half a world unit.
struct CAICell {
    static constexpr uint16_t kDepthMask = 0x3F; // water depth in height units, 63 = too deep
    static constexpr uint16_t kRaisedFloor = 0x40;
    static constexpr uint16_t kWater = 0x80;
    uint32_t classCodes = 0; // nibble c: passability code of movement class c, 0 = impassable
    uint16_t height = 0;     // ground height in height units
    uint16_t flags = 0;
    uint8_t presence = 0; // first presence layer
};
#pragma pack(pop)
static_assert(sizeof(CAICell) == 9);

// The obstacle word of a cell: tile kind and the cell's obstacle spans.
namespace AIObstacle {
inline constexpr uint32_t kKindMask = 0x1F;
inline constexpr uint32_t kSpanList = 1u << 7;
inline constexpr uint32_t kNoSpan = 1u << 8;
// A word holding a single span over the tile kind.
inline uint32_t SingleSpan(uint32_t tileKind, uint32_t spanKind, uint32_t bottom, uint32_t top,
                           uint32_t seeThrough = 0) {
    return (tileKind & kKindMask) | (seeThrough & 3) << 5 | (spanKind & 7) << 9 | (top & 0x3FF) << 12 |
           (bottom & 0x3FF) << 22;
}
} // namespace AIObstacle

// What a tile kind means for movement and for the senses (from "tileDesc.reg").
struct CTileDesc {
    std::string name;
    int32_t speed = -1;
    int32_t costMultiplier = 1;
    float stepLook = 1.0f;
    float stepSmell = 1.0f;
    float stepSound = 1.0f;
    uint32_t baseCodes = 0; // nibble c: code of class c on a dry cell without obstacles
};

// The server's model of where units can go in the current zone: cells of half a world
// unit with a ground height, water, the tile kind and, for each of eight movement
// classes, a four-bit passability code. It owns the object grid, the sector path
// search, two local searchers, the path smoother and the sense system.
class CAIMap {
public:
    static constexpr int32_t kClasses = 8;
    static constexpr int32_t kTileKinds = 16;
    static constexpr int32_t kSlopeRange = 511; // slope tables hold differences −511..511
    static constexpr int32_t kSlopeSize = 2 * kSlopeRange + 1;
    static constexpr float kClearance[kClasses] = {2.0f, 0.4f, 1.0f, 1.6f, 2.2f, 1.7f, 3.0f, 6.0f};
    static constexpr float kRadius[kClasses] = {0.4f, 0.4f, 0.4f, 0.4f, 0.4f, 0.7f, 0.7f, 1.5f};
    static constexpr std::array<int32_t, 16> kStepCost{-1,   25600, 30700, 35800, 12280, 14320, 16380, 3580,
                                                       4095, 4605,  5120,  1638,  1842,  2048,  1024,  1228};
    static constexpr std::array<int32_t, 16> kFlatStepCost{-1,   1024, 1024, 1024, 1024, 1024, 1024, 1024,
                                                           1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
    static constexpr std::array<int32_t, 16> kSpeedWeight{-1,  512, 614,  716, 614, 716,  819,  716,
                                                          819, 921, 1024, 819, 921, 1024, 1024, 1228};

    CAIMap();
    CAIMap(const CAIMap&) = delete;
    CAIMap& operator=(const CAIMap&) = delete;

    // Reads the archive's "*.mp" entry and sectors and the tile descriptors of
    // "aiinfo.res" in the resources folder. False, with the map unchanged, when the
    // archive cannot be opened; any other failure is fatal, or with quiet set (a zone
    // named by a network peer) a warning and false.
    [[nodiscard]] bool Load(const char* mprArchivePath, bool quiet = false);
    // Load from open archives; aiInfo is null when "aiinfo.res" could not be opened.
    // On failure the text of the fatal report is in failure and the map is empty.
    [[nodiscard]] bool LoadFrom(CMappedResource& archive, std::string_view archivePath,
                                CMappedResource* aiInfo, std::string& failure);
    // Empties the map.
    void Reset();
    bool IsReady() const { return m_loaded != 0; }

    // A flat map of the given ground heights (width × height values, row by row) on
    // tile kind 0, without a zone archive.
    void SetCells(int32_t width, int32_t height, std::vector<uint16_t> heights, float heightScale);
    // Marks the cells covered by water; one flag per cell, row by row. Any other size
    // clears the water.
    void SetWaterCells(const std::vector<uint8_t>& water);

    // In cells of 0.5 world units; 0 when empty.
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // Height units per world unit.
    float GetHeightScale() const { return m_heightScale; }
    bool Contains(int32_t x, int32_t y) const {
        return static_cast<uint32_t>(x) < static_cast<uint32_t>(m_width) &&
               static_cast<uint32_t>(y) < static_cast<uint32_t>(m_height);
    }
    // The cell of a world coordinate: round(2·v − 0.5), ties to even.
    static int32_t CellIndex(float v);

    // The ground height value of a cell; 0 outside the map.
    uint16_t GetCellHeight(int32_t column, int32_t row) const {
        return Contains(column, row) ? m_cells.At(column, row).height : 0;
    }
    // The surface height at a point (the water surface where there is water).
    float GetSurfaceHeight(float x, float y) const;
    // Whether the cell under the point is water; false outside the map.
    bool IsWater(const CVector& point) const;

    const CAICell& Cell(int32_t x, int32_t y) const { return m_cells.At(x, y); }
    // A cell to change: the path search's kept searches start over.
    CAICell& EditCell(int32_t x, int32_t y) {
        m_pathSearch.NoteTerrainChange();
        return m_cells.At(x, y);
    }
    const CAICell* CellRow(int32_t y) const { return m_cells.Row(y); }
    CAICell* CellRow(int32_t y) { return m_cells.Row(y); }
    // The passability code of a class at a cell; 0 outside the map.
    int32_t GetClassCode(int32_t x, int32_t y, int32_t movementClass) const;
    uint32_t GetObstacleWord(int32_t x, int32_t y) const { return m_obstacles.At(x, y); }
    void SetObstacleWord(int32_t x, int32_t y, uint32_t word) { m_obstacles.At(x, y) = word; }
    int32_t GetTileKind(int32_t x, int32_t y) const {
        return static_cast<int32_t>(m_obstacles.At(x, y) & AIObstacle::kKindMask);
    }
    const CTileDesc& GetTileDesc(int32_t kind) const { return m_tileDescs[static_cast<size_t>(kind)]; }
    CAIGrid<uint8_t>& GetDirectionGrid() { return m_directions; }

    const int32_t* GetSlopeTable(bool steep) const {
        return steep ? m_steepSlope.data() : m_normalSlope.data();
    }
    // Clearance of a class in height units.
    int32_t ClassClearance(int32_t movementClass) const;
    // The highest presence value a class may enter.
    static uint8_t GetClassPresenceLimit(int32_t movementClass);
    void FillMoveProfile(int32_t movementClass, CMoveProfile& profile) const;

    // The passability code of one cell for one class (clearance in height units).
    int32_t ComputeCellCode(int32_t x, int32_t y, int32_t movementClass, int32_t clearance) const;
    // Recomputes the class codes of a rectangle (inclusive bounds).
    void RebuildPassability(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    // For tests, which load the same zone again and again: while on, a load whose cells,
    // obstacles and tile kinds are those of one of the last few loads built while on takes that load's
    // passability, the same as building it again would give.
    static void SetReuseLoadedPassability(bool on);
    void BeginPassabilityUpdate();
    void EndPassabilityUpdate();
    bool IsUpdateOpen() const { return m_updateOpen != 0; }
    // While set, every rebuild also rebuilds the touched sectors of the sector graph.
    void SetSectorGraphFlag(bool on) { m_sectorGraph = on ? 1 : 0; }
    bool GetSectorGraphFlag() const { return m_sectorGraph != 0; }

    // --- obstacle spans (a span entry names its cell, bottom, top, kind and grade) ---
    using SSpan = CSpanBuildList::SEntry;
    // False outside the map (or when the cell's records are exhausted); true, with
    // nothing added, when bottom ≥ top. The cells around it are rebuilt at once, or
    // when the open update ends.
    bool AddSpan(const SSpan& span);
    // Removes the cell's span equal in bottom, top, kind and grade; false outside the
    // map or on an empty cell. Rebuilds as AddSpan.
    bool RemoveSpan(const SSpan& span);
    // Adds every entry (rolled back on a failure) or removes every entry.
    bool ApplySpans(const CSpanBuildList& list, bool remove);
    // The same for floor parts, which raise the ground of their cells.
    bool ApplyFloorSpans(CSpanBuildList& list, bool remove);
    // Whether the cell holds a floor span, and the highest floor top.
    bool GetFloorTop(int32_t column, int32_t row, int32_t& top) const;
    // The spans of a cell in list order: f(bottom, top, kind, grade).
    template <class F> void ForEachSpan(int32_t x, int32_t y, F&& f) const;
    // Puts an object's obstacle spans (a unit's presence) into the map or takes them out.
    bool UpdateObjectOccupancy(CMapObject* object, bool remove);
    // True when a unit filed in the grid, moved to the position, would stamp exactly what
    // it stamped before: the same cell, stamp and layer. Its move then changes no presence.
    bool IsPresenceUnchanged(const CUnit& unit, const CVector& position) const;
    // What the unit would stamp now: nothing when down or too thin, else its stamp in the
    // layer of its second state.
    CPresenceRecord PresenceOf(const CUnit& unit) const;
    // A prepared area such as a spell's: applied without touching the sector graph.
    bool AddSpanList(int32_t tag, const CSpanBuildList& list);
    bool RemoveSpanList(const CSpanBuildList& list);
    int32_t GetLastSpanTag() const { return m_spanTag; }
    // The ground a raised cell had before its first floor; false when not raised.
    bool GetSavedCell(int32_t column, int32_t row, uint32_t& record) const;

    // --- presence layers ---
    static const CPresenceStamp* GetPresenceStamp(float bodyRadius) { return ::GetPresenceStamp(bodyRadius); }
    static uint8_t GetUnitPresenceLimit(const CUnit& unit);
    uint8_t GetPresence2(int32_t x, int32_t y) const { return Contains(x, y) ? m_presence2.At(x, y) : 0; }
    // reason: 1 the standing layer, 2 the moving layer is above the unit's threshold.
    bool CanUnitStandOnCell(const CMapObject* object, int32_t column, int32_t row,
                            int32_t* reason = nullptr) const;
    // As CanUnitStandOnCell, but a layer blocks only where it exceeds the value at the
    // unit's own cell too.
    bool CanUnitStepOnCell(const CMapObject* object, int32_t column, int32_t row,
                           int32_t* reason = nullptr) const;
    // What CanUnitStepOnCell answers once the unit is taken out of the object grid, found
    // without taking it out; for a unit filed where it stands with its presence unchanged.
    bool CanLiftedUnitStepOnCell(const CUnit& unit, int32_t column, int32_t row) const;
    bool CanUnitStandAt(CMapObject* object, const CVector& point);
    [[nodiscard]] CUnit* FindBlockingUnit(const CUnit& unit, const CVector& point);
    // Copies the moving layer around a point into the standing layer, or removes the copy.
    void MirrorLayer2(const CVector& point, bool add);
    // Passability changes are counted; a path remembers the count it was planned at.
    uint32_t GetChangeCount() const { return m_changeCount; }
    // Whether passability changed, since the count was taken, in a block of 8 × 8
    // cells that the plan's path (its command's and the rest) crosses.
    bool PassabilityChangedAlong(const CMovePlan& plan, uint32_t since) const;

    // --- point, cell and line queries ---
    bool IsPassable(int32_t movementClass, const CVector& point) const;
    bool CanStand(const CUnit& unit) const;
    bool IsDangerousCell(int32_t column, int32_t row) const;
    bool IsDangerousAt(const CVector& point) const;
    int32_t GetTileKindAt(const CVector& point) const;
    const CTileDesc& GetTileDescAt(const CVector& point) const;
    float GetWaterSurfaceHeight(const CVector& point) const;
    float GetLocalStep(const CVector& point) const;
    bool HasExitFromCell(const CUnit& unit) const;
    bool IsUnitOnCheapCell(const CUnit& unit) const;
    void SetObjectOrientation(CMapObject* object, const CQuaternion& orientation);
    // 1 for a clear line, 0 behind terrain or off the map, at least 0.0001 through objects.
    float GetLineOfSightFactor(const CVector& from, const CVector& to) const;
    float GetMaxStepOnLine(const CVector& from, const CVector& to) const;
    // Marks in the mask the cells whose low corner lies within the range of the origin, in
    // the cone around the direction (none below a cosine limit of -1) and, unless the eye
    // height is below -100, seen from the origin at that height above their ground. The
    // mask first grows to the whole square around the origin's cell.
    void MarkVisibleCells(const CVector& origin, float range, const CVector& direction, float cosineLimit,
                          float eyeHeight, CVisibilityMask& mask) const;

    // --- reachability and paths (main thread only: the searchers are shared) ---
    void FillMoveProfile(const CUnit& unit, CMoveProfile& profile) const;
    [[nodiscard]] bool FindNearestReachablePoint(const CUnit& unit, const CVector& reference, CVector& goal);
    // Moves the goal (world units in, cell units out) to a cell the unit can take.
    bool AdjustGoal(const CMapObject* object, CVector& goal, int32_t mode, float approachRadius);
    [[nodiscard]] bool FindPath(CUnit& unit, const CVector& target, CMovePlan& plan, float maxLength,
                                float approachRadius);
    bool ContinuePath(CUnit& unit, CMovePlan& plan);
    void FillPlanSegment(const CUnit& unit, CMovePlan& plan);
    // The cells from the search start to (x, y) along the direction grid.
    void TraceBack(int32_t x, int32_t y, CPathPointList& out) const;
    // Sets the direction grid to 0 over columns x0 .. x1 − 1 and rows y0 .. y1 − 1, clipped.
    void ClearDirections(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
    // The world whose tick count plan segments start from.
    void SetWorld(const CBaseWorld* world) { m_world = world; }

    CObjectGrid& GetObjectGrid() { return m_objectGrid; }
    CSenseSystem& GetSenseSystem() { return m_senseSystem; }
    CAIPathSearch& GetPathSearch() { return m_pathSearch; }
    const CAIPathSearch& GetPathSearch() const { return m_pathSearch; }
    CLocalSearch& GetForwardSearch() { return m_forwardSearch; }
    CLocalSearch& GetBackwardSearch() { return m_backwardSearch; }
    CPathSmoother& GetSmoother() { return m_smoother; }

private:
    struct SRect {
        int32_t x0 = 10000, x1 = 0, y0 = 10000, y1 = 0;
    };
    // A cell a sector path passes through, in the sector it stands for (−1 for the goal).
    struct SWaypoint {
        int32_t x, y, column, row;
    };

    bool Fail(std::string text, std::string& failure);
    [[nodiscard]] bool ReadTileDescs(CMappedResource* aiInfo, std::string& failure);
    void FillSlopeTables();
    // Sizes every grid for width × height cells and fills them as newly sized.
    void SizeGrids(int32_t width, int32_t height);
    // Everything after the cells are filled: base codes, searchers, senses, passability.
    void FinishLoad();
    void ComputeBaseCodes();
    // The whole map's passability after a load, or that of the same load kept before.
    void BuildLoadedPassability();
    void ApplyStepLimits(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    // Grows the open update's dirty rectangle, or rebuilds the rectangle at once.
    void TouchRect(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    // Counts a change and notes it in the blocks over the rectangle.
    void StampChange(int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    // AddSpan and RemoveSpan without the rebuild: list operations rebuild once.
    bool PutSpan(const SSpan& span);
    bool TakeSpan(const SSpan& span);
    void CollectObjectSpans(CMapObject* object);
    [[nodiscard]] bool FindSectorPath(const CUnit& unit, int32_t sx, int32_t sy, int32_t gx, int32_t gy,
                                      CMovePlan& plan, bool retry, int32_t maxCells);
    bool RunLocalPair(const CUnit& unit, int32_t sx, int32_t sy, int32_t gx, int32_t gy, CPathPointList& out);
    void ResetPresence();

    uint8_t m_loaded = 0;
    uint8_t m_updateOpen = 0;
    uint8_t m_sectorGraph = 0;
    SRect m_dirty;
    std::array<int32_t, kSlopeSize> m_normalSlope{};
    std::array<int32_t, kSlopeSize> m_steepSlope{};
    std::array<CTileDesc, kTileKinds> m_tileDescs{};
    float m_heightScale = 1;
    int32_t m_width = 0;
    int32_t m_height = 0;
    CObjectGrid m_objectGrid;
    CAIGrid<uint8_t> m_presence2;
    CPathSmoother m_smoother;
    CAIPathSearch m_pathSearch;
    CLocalSearch m_forwardSearch;
    CLocalSearch m_backwardSearch;
    // Lists of the path requests, kept between them so that a request allocates nothing.
    CPathPointList m_pairBack;
    CPathPointList m_sectorPath;
    std::vector<SWaypoint> m_waypoints;
    CAIGrid<CAICell> m_cells;
    CAIGrid<uint32_t> m_obstacles;
    CAIGrid<uint8_t> m_directions;
    CSenseSystem m_senseSystem;
    CSpanBuildList m_obstacleList;
    CSpanBuildList m_floorList;
    std::unordered_map<int32_t, uint32_t> m_savedCells;
    std::unique_ptr<CPresenceLayer> m_layer1;
    std::unique_ptr<CPresenceLayer> m_layer2;
    // Tells these layers apart from those of earlier resets and of other maps.
    uint32_t m_presenceGeneration = 0;
    int32_t m_spanTag = 0;
    const CBaseWorld* m_world = nullptr;
    // The count of passability changes (it only grows), and its value at the last
    // change per block of 8 × 8 cells.
    static constexpr int32_t kChangeBlock = 8;
    CAIGrid<uint32_t> m_changeCounts;
    uint32_t m_changeCount = 0;
};

// The passability update a zone load holds open from its start to its end, on every way out: the
// loaded objects' shapes are built into the map once, and the path-search graph the zone brought is
// not rebuilt meanwhile. A zone loaded whole keeps its graph current from then on; a refused one
// leaves the flag as it found it.
class CZoneMapUpdate {
public:
    explicit CZoneMapUpdate(CAIMap& map) : m_map(map), m_sectorGraph(map.GetSectorGraphFlag()) {
        m_map.SetSectorGraphFlag(false);
        m_map.BeginPassabilityUpdate();
    }
    ~CZoneMapUpdate() { Close(); }
    CZoneMapUpdate(const CZoneMapUpdate&) = delete;
    CZoneMapUpdate& operator=(const CZoneMapUpdate&) = delete;
    void Close(bool loaded = false) {
        if (m_closed) return;
        m_closed = true;
        m_map.EndPassabilityUpdate();
        m_map.SetSectorGraphFlag(loaded || m_sectorGraph);
    }

private:
    CAIMap& m_map;
    bool m_sectorGraph;
    bool m_closed = false;
};

template <class F> void CAIMap::ForEachSpan(int32_t x, int32_t y, F&& f) const {
    const uint32_t word = m_obstacles.At(x, y);
    if (word & AIObstacle::kNoSpan) return;
    if (!(word & AIObstacle::kSpanList)) {
        f(static_cast<int32_t>(word >> 22 & 0x3FF), static_cast<int32_t>(word >> 12 & 0x3FF),
          static_cast<int32_t>(word >> 9 & 7), static_cast<int32_t>(word >> 5 & 3));
        return;
    }
    const CObjectGridCell& cell = const_cast<CObjectGrid&>(m_objectGrid).SpanCell(x, y);
    for (int32_t i = static_cast<int32_t>(word >> 9 & 0xFFFFF); i >= 0 && size_t(i) < cell.spans.size();
         i = cell.spans[size_t(i)].next) {
        const CObstacleSpan& span = cell.spans[size_t(i)];
        f(int32_t{span.bottom}, int32_t{span.top}, int32_t{span.kind}, int32_t{span.grade});
    }
}
