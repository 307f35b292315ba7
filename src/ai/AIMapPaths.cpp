// The AI map's point, cell and line queries and its path requests.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include "ai/AIMap.h"
#include "ai/MoveCommand.h"
#include "objects/Unit.h"
#include "world/BaseWorld.h"

namespace {

// Indexed by the low two bits of a span's grade and multiplied in once per sample. Grade 0 blocks
// the line and grade 3 leaves it untouched. Ten samples inside grade 1 leave about 0.98^10 = 0.82.
constexpr float kSeeThrough[4] = {0.0f, 0.98f, 0.99f, 1.0f};
// Both users compare strictly: a cheap cell costs less than this and a flagged path point costs
// more, so a cost of exactly 12000 is neither.
constexpr int32_t kCostlyStep = 12000;
constexpr int32_t kSegmentPoints = 32;

// Distance in cells with eight-way movement, where 1448/1024 approximates the square root of two.
// For offsets 10 and 4 it is 6 straight steps plus 4 * 1448 >> 10 = 5, giving 11; the diagonal
// part is rounded down.
int32_t Octile(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    return std::abs(dx - dy) + (std::min(dx, dy) * 1448 >> 10);
}

bool Finite(const CVector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Coordinates are narrowed to 16 bits, so callers pass map cells. Speed 512 is the neutral value
// that FillPlanSegment later replaces for each step.
SPathPoint Point(int32_t x, int32_t y) {
    SPathPoint point;
    point.x = static_cast<int16_t>(x);
    point.y = static_cast<int16_t>(y);
    point.speed = 512;
    return point;
}

// Takes a unit out of the object grid for the length of a request and puts it back.
class CGridLeave {
public:
    CGridLeave(CObjectGrid& grid, CMapObject& object) : m_grid(grid), m_object(object) {
        // Whether the object was filed is remembered, so an object that was not in the grid is not
        // added to it by the destructor. Both references must outlive this guard.
        m_filed = grid.Remove(&object);
    }
    ~CGridLeave() {
        if (m_filed) m_grid.Insert(&m_object);
    }

private:
    CObjectGrid& m_grid;
    CMapObject& m_object;
    bool m_filed = false;
};

} // namespace

// --- point and cell queries ---

bool CAIMap::IsPassable(int32_t movementClass, const CVector& point) const {
    // A class code of 0 means the class cannot enter the cell, a convention the other queries and
    // the path requests here share.
    return GetClassCode(CellIndex(point.x), CellIndex(point.y), movementClass) != 0;
}

bool CAIMap::CanStand(const CUnit& unit) const {
    return IsPassable(unit.GetGridClass(), unit.GetPosition());
}

// Cells outside the map count as not dangerous. The visitor cannot stop the span walk, so the flag
// accumulates over the spans.
bool CAIMap::IsDangerousCell(int32_t column, int32_t row) const {
    if (!Contains(column, row)) return false;
    bool danger = false;
    ForEachSpan(column, row, [&](int32_t, int32_t, int32_t kind, int32_t) { danger = danger || kind == 3; });
    return danger;
}

bool CAIMap::IsDangerousAt(const CVector& point) const {
    return IsDangerousCell(CellIndex(point.x), CellIndex(point.y));
}

int32_t CAIMap::GetTileKindAt(const CVector& point) const {
    const int32_t x = CellIndex(point.x), y = CellIndex(point.y);
    return Contains(x, y) ? GetTileKind(x, y) : -1;
}

const CTileDesc& CAIMap::GetTileDescAt(const CVector& point) const {
    const int32_t kind = GetTileKindAt(point);
    // An outside point (-1) falls back to descriptor 0 and kinds past the table use its last
    // entry. The reference points into the map's own table and is valid only as long as that table
    // is.
    return m_tileDescs[size_t(kind < 0 ? 0 : std::min(kind, kTileKinds - 1))];
}

float CAIMap::GetWaterSurfaceHeight(const CVector& point) const {
    return GetSurfaceHeight(point.x, point.y);
}

// The largest height difference to the four edge neighbours, converted to world units. Heights of
// 10 against 12, 7, 10 and 10 give 3 / m_heightScale. Border cells return 0 because a neighbour
// would lie outside the height grid.
float CAIMap::GetLocalStep(const CVector& point) const {
    const int32_t x = CellIndex(point.x), y = CellIndex(point.y);
    if (x < 1 || y < 1 || x >= m_width - 1 || y >= m_height - 1) return 0;
    const int32_t h = m_cells.At(x, y).height;
    int32_t step = 0;
    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        step = std::max(step, std::abs(m_cells.At(x + dx, y + dy).height - h));
    return float(step) / m_heightScale;
}

bool CAIMap::HasExitFromCell(const CUnit& unit) const {
    const int32_t x = CellIndex(unit.GetPosition().x), y = CellIndex(unit.GetPosition().y);
    if (!Contains(x, y)) return false;
    const int32_t* slope = GetSlopeTable(unit.GetGridClass() == 0);
    const int32_t h = m_cells.At(x, y).height;
    for (int32_t dy = -1; dy <= 1; ++dy) {
        for (int32_t dx = -1; dx <= 1; ++dx) {
            // The class test precedes the height read, so a cell the class cannot enter is skipped
            // before its slope is considered.
            if (GetClassCode(x + dx, y + dy, unit.GetGridClass()) == 0) continue;
            // The difference is neighbour minus own height, so climbing is positive. A factor
            // above zero means the slope can be taken, and one such cell is enough.
            if (SlopeFactor(slope, m_cells.At(x + dx, y + dy).height - h) > 0) return true;
        }
    }
    return false;
}

bool CAIMap::IsUnitOnCheapCell(const CUnit& unit) const {
    const int32_t x = CellIndex(unit.GetPosition().x), y = CellIndex(unit.GetPosition().y);
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    if (!Contains(x, y)) return false;
    if (IsDangerousCell(x, y)) {
        // The cost before the code table: the cell's cost with the dangerous doubling.
        const int32_t code = ComputeCellCode(x, y, movementClass, ClassClearance(movementClass));
        // Doubling halves the effective limit: a base cost of 5999 gives 11998 and passes, while
        // 6000 gives 12000 and fails. Code 0 is rejected before its cost is looked up.
        return code != 0 && kStepCost[size_t(code)] * 2 < kCostlyStep;
    }
    const int32_t cost = kStepCost[size_t(GetClassCode(x, y, movementClass))];
    return cost > 0 && cost < kCostlyStep;
}

void CAIMap::SetObjectOrientation(CMapObject* object, const CQuaternion& orientation) {
    if (!object) return;
    // The object leaves the grid under its old orientation and is filed again under the new one,
    // so the grid never holds it while its orientation changes. An object that was not filed stays
    // out.
    const bool filed = m_objectGrid.Remove(object);
    object->SetOrientation(orientation);
    if (filed) m_objectGrid.Insert(object);
}

// --- line queries ---

float CAIMap::GetLineOfSightFactor(const CVector& from, const CVector& to) const {
    // Walks the line in half-unit steps, using 16.16 fixed point for the cell position and the
    // height. Returns 0 when terrain blocks the line or an end is unusable, otherwise the product
    // of the see-through factors of the spans crossed.
    if (!Finite(from) || !Finite(to)) return 0.0f;
    const double length = (to - from).Length();
    const double steps = length / 0.5;
    if (steps == 0) return 1.0f;
    // The count is rounded and capped while the increments below use the exact quotient. A line of
    // length 4 has 8 steps; if it runs along x, each step advances 65536, which is one cell.
    const int64_t n = std::llrint(std::min(steps, 1e7));
    int64_t x = std::llrint(double(from.x) * 2 * 65536), y = std::llrint(double(from.y) * 2 * 65536);
    const int64_t dx = std::llrint((double(to.x) - from.x) / steps * 2 * 65536);
    const int64_t dy = std::llrint((double(to.y) - from.y) / steps * 2 * 65536);
    // Clamping comes before the conversion because llrint has no defined result for values that do
    // not fit. The clamped height times 65536 still fits in 64 bits.
    const int64_t h0 = std::llrint(std::clamp(double(from.z) * m_heightScale, -1e9, 1e9));
    const int64_t h1 = std::llrint(std::clamp(double(to.z) * m_heightScale, -1e9, 1e9));
    const int64_t dh = std::llrint(double(h1 - h0) * 65536 / steps);
    // The height starts one step along because the loop advances x and y before its first sample.
    // The starting position itself is therefore not tested.
    int64_t height = h0 * 65536 + dh;
    const auto inside = [this](int64_t fx, int64_t fy) {
        const int64_t cx = fx >> 16, cy = fy >> 16;
        return cx >= 0 && cy >= 0 && cx < m_width && cy < m_height;
    };
    // The map is a rectangle, so when the first and last positions are inside, so is each sample
    // between them. The loop relies on this to read cells without a bounds check. The last
    // position is computed from the rounded increments, not from the target.
    if (!inside(x, y) || !inside(x + n * dx, y + n * dy)) return 0.0f;
    if (n < 1) return 1.0f;
    float f = 1.0f;
    for (int64_t i = 0; i < n; ++i) {
        x += dx;
        y += dy;
        const int32_t cx = int32_t(x >> 16), cy = int32_t(y >> 16);
        const int64_t h = height >> 16;
        if (m_cells.At(cx, cy).height >= h) return 0.0f;
        ForEachSpan(cx, cy, [&](int32_t bottom, int32_t top, int32_t, int32_t grade) {
            if (bottom <= h && h <= top) f *= kSeeThrough[grade & 3];
        });
        // Spans can reduce the factor no lower than 0.0001, whereas terrain returns exactly 0. A
        // caller testing for zero would therefore miss a line blocked by a grade 0 span.
        if (f < 0.0001f) return 0.0001f;
        height += dh;
    }
    return f;
}

// Marks the cells around the origin that pass a horizontal range test, then an optional cone test,
// then an optional sight test. The costly line walk comes last so that it runs only for cells the
// cheaper tests let through.
void CAIMap::MarkVisibleCells(const CVector& origin, float range, const CVector& direction, float cosineLimit,
                              float eyeHeight, CVisibilityMask& mask) const {
    if (!Finite(origin) || std::isnan(range)) return;
    const int32_t cx = CellIndex(origin.x), cy = CellIndex(origin.y);
    // A mask wider than the largest map could not be read back: the square stops there.
    const double half = std::nearbyint(2.0 * double(range) - 0.5) + 1;
    // Half the side of the square in cells: a range of 10.3 gives 20.1, rounded to 20, plus 1 is
    // 21. An infinite range is cut by the clamp, but NaN would pass through it, which is why it is
    // rejected at the top.
    const int32_t s = static_cast<int32_t>(std::clamp(half, 1.0, double(CVisibilityMask::kMaxSide / 2 - 1)));
    mask.IncludeSquare(cx, cy, s);
    // A limit of -1 or less turns the cone off, and an eye height below -100 turns the sight test
    // off.
    const bool cone = cosineLimit > -1.0f;
    const bool sight = !(eyeHeight < -100.0f);
    // The upper bounds are exclusive: with cx = 100 and s = 21 the columns run from 79 to 120, cut
    // to the map.
    const int32_t x0 = std::max(cx - s, 0), x1 = std::min(cx + s, m_width);
    const int32_t y0 = std::max(cy - s, 0), y1 = std::min(cy + s, m_height);
    for (int32_t j = y0; j < y1; ++j) {
        for (int32_t i = x0; i < x1; ++i) {
            const float px = float(i) * 0.5f, py = float(j) * 0.5f;
            const float dx = px - origin.x, dy = py - origin.y;
            const float r = std::sqrt(dx * dx + dy * dy);
            if (!(r <= range)) continue;
            // The limit is multiplied by r instead of dividing the dot product by it, so a cell at
            // distance zero needs no special case. The direction has to be of unit length for the
            // limit to act as a cosine.
            if (cone && !(dx * direction.x + dy * direction.y - origin.z * direction.z >= cosineLimit * r))
                continue;
            if (sight) {
                const CVector at{px, py, eyeHeight + float(GetCellHeight(i, j)) / m_heightScale};
                // The sight factor shortens the range: with range 40 and factor 0.5, a cell is
                // marked only up to distance 20.
                if (!(range * GetLineOfSightFactor(origin, at) >= r)) continue;
            }
            mask.Mark(i, j);
        }
    }
}

float CAIMap::GetMaxStepOnLine(const CVector& from, const CVector& to) const {
    // Walks the same fixed-point line as GetLineOfSightFactor but compares terrain heights only. A
    // result of 100 stands for a line that cannot be measured, either because an end is not finite
    // or because it leaves the map.
    if (!Finite(from) || !Finite(to)) return 100.0f;
    const double steps = double((to - from).Length()) / 0.5;
    if (steps == 0) return 1.0f;
    const int64_t n = std::llrint(std::min(steps, 1e7));
    int64_t x = std::llrint(double(from.x) * 2 * 65536), y = std::llrint(double(from.y) * 2 * 65536);
    const int64_t dx = std::llrint((double(to.x) - from.x) / steps * 2 * 65536);
    const int64_t dy = std::llrint((double(to.y) - from.y) / steps * 2 * 65536);
    const auto inside = [this](int64_t fx, int64_t fy) {
        const int64_t cx = fx >> 16, cy = fy >> 16;
        return cx >= 0 && cy >= 0 && cx < m_width && cy < m_height;
    };
    if (!inside(x, y) || !inside(x + n * dx, y + n * dy)) return 100.0f;
    int32_t previous = m_cells.At(int32_t(x >> 16), int32_t(y >> 16)).height, largest = 0;
    for (int64_t i = 0; i < n; ++i) {
        x += dx;
        y += dy;
        const int32_t h = m_cells.At(int32_t(x >> 16), int32_t(y >> 16)).height;
        // Each sample is compared with the one before, not with the start, so a long gentle rise
        // stays small. Heights 10, 12, 15, 14 give 3.
        largest = std::max(largest, std::abs(h - previous));
        previous = h;
    }
    return float(largest) / m_heightScale;
}

// --- reachability ---

void CAIMap::FillMoveProfile(const CUnit& unit, CMoveProfile& profile) const {
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    // The class defaults go in first because the next lines override parts of them: flat terrain
    // costs for a unit in water, and two of the rates with the unit's own.
    FillMoveProfile(movementClass, profile);
    if (unit.GetInWater()) profile.terrain = kFlatStepCost.data();
    unit.GetMoveRates(profile.rates[2], profile.rates[0]);
}

// Takes the first cell in spiral order around the goal where the unit can stand and which shares
// the reference point's region. The reference must lie at least one cell inside the map border. On
// failure the goal is left unchanged.
bool CAIMap::FindNearestReachablePoint(const CUnit& unit, const CVector& reference, CVector& goal) {
    const int32_t rx = CellIndex(reference.x), ry = CellIndex(reference.y);
    if (rx < 1 || ry < 1 || rx > m_width - 2 || ry > m_height - 2) return false;
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    const int32_t region = m_pathSearch.FindDominantRegion(movementClass, rx, ry);
    const int32_t gx = CellIndex(goal.x), gy = CellIndex(goal.y);
    int32_t count = 0;
    const auto spiral = GetSpiral(nullptr, 1.0e30f, count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = gx + spiral[size_t(i)].dx, y = gy + spiral[size_t(i)].dy;
        if (!CanUnitStandOnCell(&unit, x, y) || GetClassCode(x, y, movementClass) == 0) continue;
        // Region 0 for the reference switches the region test off, so any cell the unit can stand
        // on is accepted.
        if (region != 0 && m_pathSearch.FindDominantRegion(movementClass, x, y) != region) continue;
        // The first spiral entry keeps the exact goal. Later ones move it to the cell's centre in
        // world units, so column 7 becomes 7.5 * 0.5 = 3.75; z is kept.
        if (i != 0) goal = {(float(x) + 0.5f) * 0.5f, (float(y) + 0.5f) * 0.5f, goal.z};
        return true;
    }
    return false;
}

// Takes the goal in world units and leaves it in cell units, doubled, even when it returns false,
// so the same vector must not be passed in twice. Mode 0 accepts the goal cell if the unit fits
// there; mode 1 also requires a connection to the unit's region and needs a non-null object.
bool CAIMap::AdjustGoal(const CMapObject* object, CVector& goal, int32_t mode, float approachRadius) {
    const int32_t gx = CellIndex(goal.x), gy = CellIndex(goal.y);
    goal.x *= 2;
    goal.y *= 2;
    const CUnit* unit = AsUnit(object);
    const int32_t movementClass = unit ? std::clamp(unit->GetGridClass(), 0, kClasses - 1) : 0;
    const auto fits = [&](int32_t x, int32_t y) {
        return CanUnitStandOnCell(object, x, y) && GetClassCode(x, y, movementClass) != 0;
    };
    if (mode == 0) {
        if (!unit || fits(gx, gy)) return true;
    }
    const int32_t ux = CellIndex(object->GetPosition().x), uy = CellIndex(object->GetPosition().y);
    const int32_t reach = std::max(std::abs(gx - ux), std::abs(gy - uy));
    int32_t region = 0;
    if (mode == 1) {
        region = m_pathSearch.FindDominantRegion(movementClass, ux, uy);
        const int32_t rx = std::abs(gx - ux) + 1, ry = std::abs(gy - uy) + 1;
        // The direction grid doubles as scratch space for the region marks, so old values around
        // the goal are wiped before they can be read as marks. Path directions stored there are
        // lost.
        ClearDirections(gx - rx, gy - ry, gx + rx + 1, gy + ry + 1);
    }
    // Returning here also keeps the divisions by reach below from dividing by zero. In mode 0 this
    // point is reached only when the goal cell does not fit.
    if (reach == 0) return mode == 1 && fits(gx, gy);
    float sx = float(gx - ux) / float(reach), sy = float(gy - uy) / float(reach);
    float px = 0.707f * (sx - sy), py = 0.707f * (sx + sy), mx = 0.707f * (sx + sy), my = 0.707f * (sy - sx);
    // The vectors s, p and m are the line from unit to goal and its two 45 degree turns, scaled so
    // that no component exceeds 1. An offset of (10, 10) gives s = (1, 1) and p = (0, 1.414), then
    // (0.707, 0.707) and (0, 1). Since m has the same magnitudes as p, testing p covers both.
    if (const float big = std::max(std::abs(px), std::abs(py)); big > 1) {
        sx /= big, sy /= big, px /= big, py /= big, mx /= big, my /= big;
    }
    // The offsets are subtracted from the goal, so the first direction leads back towards the unit
    // and the last one beyond the goal. Within a ring the near side is therefore preferred.
    const std::pair<float, float> directions[8] = {{sx, sy},  {px, py},   {mx, my},   {sy, -sx},
                                                   {-sy, sx}, {-mx, -my}, {-px, -py}, {-sx, -sy}};
    // The radius is in world units and rings are in cells: a radius of 3 starts at ring 5. Rings
    // stop at the unit's own distance, so a larger radius finds nothing.
    for (int32_t ring = std::max(0, RoundToInt(2.0 * approachRadius) - 1); ring <= reach; ++ring) {
        for (int32_t d = 0; d < (ring == 0 ? 1 : 8); ++d) {
            const int32_t x = gx - RoundToInt(double(ring) * directions[d].first);
            const int32_t y = gy - RoundToInt(double(ring) * directions[d].second);
            if (unit && !fits(x, y)) continue;
            // Goal adjustment reads the direction grid only inside the map.
            if (mode == 1) {
                if (!Contains(x, y)) continue;
                const uint8_t mark = m_directions.At(x, y);
                // Mark 1 accepts the cell and 2 rejects it at once; with other values
                // MarkRegionReach decides, and it is handed the grid as well.
                if (mark != 1 &&
                    (mark == 2 || !m_pathSearch.MarkRegionReach(movementClass, x, y, region, m_directions)))
                    continue;
            }
            if (ring == 0) return true;
            // The goal moves to the cell centre and then 0.49 towards the original goal cell. With
            // gx = 20, column 23 gives 23.01 and column 17 gives 17.99. Using 0.49 rather than 0.5
            // keeps the point off the cell boundary, so FindPath rounds it back to the same
            // column.
            goal.x = float(x) + 0.5f;
            goal.y = float(y) + 0.5f;
            if (goal.x > float(gx)) goal.x -= 0.49f;
            if (float(gx) > goal.x) goal.x += 0.49f;
            if (goal.y > float(gy)) goal.y -= 0.49f;
            if (float(gy) > goal.y) goal.y += 0.49f;
            return true;
        }
    }
    return false;
}

// --- path requests ---

void CAIMap::ClearDirections(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // The rectangle excludes x1 and y1 and is clipped to both the map and the grid, so callers may
    // pass bounds that reach outside.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min({x1, m_width, m_directions.GetWidth()}),
    y1 = std::min({y1, m_height, m_directions.GetHeight()});
    if (x0 >= x1) return;
    for (int32_t y = y0; y < y1; ++y) std::fill_n(m_directions.Row(y) + x0, x1 - x0, uint8_t{0});
}

void CAIMap::TraceBack(int32_t x, int32_t y, CPathPointList& out) const {
    // Follows the back directions from the given cell to one holding 0, pushing each cell to the
    // front so the list runs from start to end. Callers zero the start cell first. A trace that
    // leaves the map keeps what it has gathered, so callers check that the first point is the
    // start.
    out.Clear();
    if (!Contains(x, y)) return;
    // Back directions lead to the start in fewer steps than the map has cells.
    for (int64_t guard = int64_t(m_width) * m_height; guard > 0; --guard) {
        out.PushFront(Point(x, y));
        const uint8_t back = m_directions.At(x, y);
        if (back == 0) return;
        OffsetByDirection(x, y, back);
        if (!Contains(x, y)) return;
    }
}

bool CAIMap::RunLocalPair(const CUnit& unit, int32_t sx, int32_t sy, int32_t gx, int32_t gy,
                          CPathPointList& out) {
    CMoveProfile profile;
    FillMoveProfile(unit, profile);
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    const uint8_t limit = GetUnitPresenceLimit(unit);
    // Both searches get the same profile, class and limit, so the halves are costed by the same
    // rules. They are released at the end whether or not they met.
    m_forwardSearch.SetProfile(profile, movementClass, limit);
    m_backwardSearch.SetProfile(profile, movementClass, limit);
    bool found = false;
    if (m_forwardSearch.SetUpPair(sx, sy, gx, gy) && m_backwardSearch.SetUpPair(gx, gy, sx, sy)) {
        int32_t mx = 0, my = 0;
        found = CLocalSearch::Meet(m_forwardSearch, m_backwardSearch, mx, my);
        if (found) {
            CPathPointList& back = m_pairBack;
            m_forwardSearch.ExtractPath(mx, my, out);
            m_backwardSearch.ExtractPath(mx, my, back);
            // The backward half is searched from the goal, so it is joined in reverse. Both halves
            // are extracted up to the same meeting cell, and the repeat is dropped afterwards.
            out.AppendReversed(back);
            out.DropRepeats();
            for (SPathPoint& point : out) point.speed = 512;
        }
    }
    m_forwardSearch.Release();
    m_backwardSearch.Release();
    return found;
}

// Plans over 8 by 8 cell sectors first, then runs the cell search from one sector's representative
// cell to the next, collecting back directions in m_directions. It can also return true for a
// partial path, in which case plan.failed is 1 and the plan's goal is the cell reached.
bool CAIMap::FindSectorPath(const CUnit& unit, int32_t sx, int32_t sy, int32_t gx, int32_t gy,
                            CMovePlan& plan, bool retry, int32_t maxCells) {
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    // Each retry excludes one more sector; the graph bounds the attempts.
    for (int32_t attempt = 0; attempt <= m_pathSearch.GetWidth() * m_pathSearch.GetHeight(); ++attempt) {
        plan.pending.Clear();
        CPathPointList& sectors = m_sectorPath;
        sectors.Clear();
        if (!m_pathSearch.Search(movementClass, sx, sy, gx, gy, sectors, plan.excludedSectors)) return false;
        // Each sector counts as 8 cells of length, so a limit of 80 admits 10 sectors and refuses
        // 11.
        if (int64_t(maxCells) < 8 * int64_t(sectors.Size())) return false;
        int32_t c0 = 1 << 30, c1 = -1, r0 = 1 << 30, r1 = -1;
        for (const SPathPoint& sector : sectors) {
            c0 = std::min<int32_t>(c0, sector.x), c1 = std::max<int32_t>(c1, sector.x);
            r0 = std::min<int32_t>(r0, sector.y), r1 = std::max<int32_t>(r1, sector.y);
        }
        if (!sectors.Empty()) {
            // Clears the sectors' bounding box with a margin of four sectors on each side: rows 5
            // to 6 clear cells 8 up to 88. Written directions are kept, so leftovers from an
            // earlier request would otherwise end up in this path.
            const int32_t y0 = r0 <= 3 ? 0 : 8 * r0 - 32, y1 = std::min(m_height, 8 * r1 + 40);
            const int32_t x0 = c0 <= 3 ? 0 : 8 * c0 - 32, x1 = std::min(m_width, 8 * c1 + 40);
            ClearDirections(x0, y0, x1, y1);
        }
        std::vector<SWaypoint>& waypoints = m_waypoints;
        waypoints.clear();
        for (const SPathPoint& sector : sectors) {
            const uint8_t rep = m_pathSearch.GetRepresentative(movementClass, sector.x, sector.y);
            // The representative packs the column offset in the low four bits and the row offset
            // in the high four. For sector (2, 1), 0x53 means cell (19, 13).
            waypoints.push_back({sector.x * 8 + (rep & 15), sector.y * 8 + (rep >> 4), sector.x, sector.y});
        }
        // The goal is the last waypoint; its column of -1 shows that it has no sector to exclude
        // if it fails.
        waypoints.push_back({gx, gy, -1, -1});

        CMoveProfile profile;
        FillMoveProfile(unit, profile);
        m_forwardSearch.SetProfile(profile, movementClass, GetUnitPresenceLimit(unit));
        int32_t cx = sx, cy = sy;
        bool started = false, missed = false, reachedAll = true, goalReached = false;
        size_t failing = 0;
        int32_t count = 0;
        const auto spiral = GetSpiral(nullptr, 1.0e30f, count);
        for (size_t w = 0; w < waypoints.size() && reachedAll; ++w) {
            const SWaypoint& point = waypoints[w];
            if (point.x == cx && point.y == cy) continue;
            // Only the first leg sets the window up; later legs slide it on from the cell last
            // reached. The missed flag tells the slide that the previous leg ended beside its
            // waypoint.
            const bool placed = started ? m_forwardSearch.SlideWindow(cx, cy, point.x, point.y, missed)
                                        : m_forwardSearch.SetUpPair(cx, cy, point.x, point.y);
            started = true;
            if (!placed) {
                reachedAll = false, failing = w;
                break;
            }
            if (m_forwardSearch.RunUntilReached(point.x, point.y)) {
                cx = point.x, cy = point.y, missed = false;
            } else {
                // A waypoint that cannot be reached does not end the search: the first reached
                // cell in spiral order around it becomes the start of the next leg. The leg fails
                // only if there is none.
                bool near = false;
                for (int32_t i = 0; i < count && !near; ++i) {
                    const int32_t x = point.x + spiral[size_t(i)].dx, y = point.y + spiral[size_t(i)].dy;
                    if (m_forwardSearch.CostAt(x, y) == CLocalSearch::kUnreached) continue;
                    cx = x, cy = y, near = true;
                }
                if (!near) {
                    reachedAll = false, failing = w;
                    break;
                }
                missed = true;
            }
            // A goal the run stopped at is its cheapest open cell, not yet closed. Its way
            // back is written below and a direction once written is kept, so running the
            // window on around it to close it would not change the path traced.
            goalReached = w + 1 == waypoints.size() && cx == gx && cy == gy;
            if (w + 1 == waypoints.size() && !goalReached &&
                m_forwardSearch.CostAt(gx, gy) == CLocalSearch::kUnreached) {
                // The directions found so far are written out before the window moves, and the
                // search is then run fully around the goal for a last attempt.
                m_forwardSearch.WriteDirections();
                if (!m_forwardSearch.SlideWindow(cx, cy, gx, gy, true)) {
                    reachedAll = false, failing = w;
                    break;
                }
                m_forwardSearch.Run();
                if (m_forwardSearch.CostAt(gx, gy) == CLocalSearch::kUnreached) {
                    reachedAll = false, failing = w;
                    break;
                }
                cx = gx, cy = gy;
            }
            m_forwardSearch.WriteDirections();
        }
        if (reachedAll) {
            // The trace ends at a zero direction, so the start cell is cleared after the legs have
            // written theirs.
            m_directions.At(sx, sy) = 0;
            TraceBack(gx, gy, plan.pending);
#ifndef NDEBUG
            // Debug builds close the goal as well and check that the path is the same.
            if (goalReached && m_forwardSearch.SlideWindow(gx, gy, gx, gy, true)) {
                m_forwardSearch.Run();
                m_forwardSearch.WriteDirections();
                m_directions.At(sx, sy) = 0;
                CPathPointList closed;
                TraceBack(gx, gy, closed);
                if (closed != plan.pending) {
                    std::fprintf(stderr, "The path to cell %d, %d changed when its goal was closed\n", gx,
                                 gy);
                    std::abort();
                }
            }
#endif
            m_forwardSearch.Release();
            return !plan.pending.Empty() && plan.pending.Front().x == sx && plan.pending.Front().y == sy;
        }
        // A failed leg still yields a partial path if it got more than 15 cells from the start.
        // The goal becomes the centre of the cell reached, and the failed flag makes ContinuePath
        // search again once these points are used up.
        if (Octile(sx, sy, cx, cy) > 15) {
            if (started) m_forwardSearch.WriteDirections();
            m_forwardSearch.Release();
            plan.failed = 1;
            plan.goalX = float(cx) + 0.5f;
            plan.goalY = float(cy) + 0.5f;
            m_directions.At(sx, sy) = 0;
            TraceBack(cx, cy, plan.pending);
            return !plan.pending.Empty() && plan.pending.Front().x == sx && plan.pending.Front().y == sy;
        }
        m_forwardSearch.Release();
        if (!retry || waypoints[failing].column < 0) return false;
        // The exclusions live in the plan, so they hold for the next attempt and for later
        // searches with the same plan until something empties the list.
        plan.excludedSectors.emplace_back(waypoints[failing].column, waypoints[failing].row);
    }
    return false;
}

// Moves up to 32 pending points into the command and works out speed and flags for each step.
// Unless this is the last segment, its final point goes back to the queue, so the next one starts
// where this one ends: 70 points are sent as 32, 32 and 8.
void CAIMap::FillPlanSegment(const CUnit& unit, CMovePlan& plan) {
    CMoveCommand& command = plan.command;
    command.Reset();
    command.SetStand(unit.GetPosition(), -unit.m_worldOrientation.GetAxisY(),
                     (m_world ? m_world->GetTickCounter() : 0) - 1);
    while (command.points.Size() < size_t(kSegmentPoints) && !plan.pending.Empty()) {
        command.points.Append(plan.pending.Front());
        plan.pending.PopFront();
    }
    float endX = plan.goalX, endY = plan.goalY;
    if (plan.pending.Empty()) {
        plan.finalSegment = 1;
    } else {
        plan.finalSegment = 0;
        const SPathPoint last = command.points.Back();
        plan.pending.PushFront(last);
        endX = float(last.x) + 0.5f;
        endY = float(last.y) + 0.5f;
    }
    command.SetPath(endX, endY);
    const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
    const int32_t* slope = GetSlopeTable(movementClass == 0);
    const auto flagsOf = [&](int32_t x, int32_t y) {
        if (!Contains(x, y)) return uint16_t{0};
        const int32_t code = GetClassCode(x, y, movementClass);
        const bool water = (m_cells.At(x, y).flags & CAICell::kWater) != 0;
        // Bit 1 marks water and bit 2 a step cost above kCostlyStep. Cells outside the map have no
        // flags.
        return static_cast<uint16_t>((water ? 1 : 0) | (kStepCost[size_t(code)] > kCostlyStep ? 2 : 0));
    };
    auto& points = command.points;
    for (size_t i = 0; i + 1 < points.Size(); ++i) {
        SPathPoint& a = points[i];
        const SPathPoint& b = points[i + 1];
        const int32_t weight =
            Contains(b.x, b.y) ? kSpeedWeight[size_t(GetClassCode(b.x, b.y, movementClass))] : -1;
        const int32_t factor =
            SlopeFactor(slope, int32_t(GetCellHeight(b.x, b.y)) - int32_t(GetCellHeight(a.x, a.y)));
        // A point's speed and flags describe the step to the next point. Weight 1024 with factor
        // 2048 gives 256; equal values give the neutral 512, which also stands in when the slope
        // factor is not positive. The cap keeps the result within 16 bits.
        a.speed = static_cast<uint16_t>(
            factor <= 0 ? 512 : std::min((weight < 0 ? 1024 : weight) * 512 / factor, 65535));
        a.flags = flagsOf(b.x, b.y);
    }
    // The last point has no following step, so it takes the flags of its own cell and keeps its
    // speed.
    if (!points.Empty()) points[points.Size() - 1].flags = flagsOf(points.Back().x, points.Back().y);
}

bool CAIMap::FindPath(CUnit& unit, const CVector& target, CMovePlan& plan, float maxLength,
                      float approachRadius) {
    plan.requestedTarget = target;
    // The second test refuses targets more than 10000 world units from the origin in the plane.
    if (!Finite(target) || target.x * target.x + target.y * target.y > 100000000.0f) return false;
    bool result = false;
    {
        // The unit is out of the object grid while its path is sought, so the searches do not meet
        // its own entry. The enclosing block puts it back on every way out, early returns
        // included.
        CGridLeave leave(m_objectGrid, unit);
        CVector goal = target;
        if (!AdjustGoal(&unit, goal, 0, approachRadius)) return false;
        plan.goalX = goal.x, plan.goalY = goal.y;
        const float ux = unit.GetPosition().x * 2, uy = unit.GetPosition().y * 2;
        // Both positions are in cell units here, so this catches a unit within about 0.03 cells of
        // the goal.
        if ((ux - goal.x) * (ux - goal.x) + (uy - goal.y) * (uy - goal.y) < 0.001f) return false;
        const int32_t gx = RoundToInt(double(goal.x) - 0.5), gy = RoundToInt(double(goal.y) - 0.5);
        const int32_t sx = CellIndex(unit.GetPosition().x), sy = CellIndex(unit.GetPosition().y);
        const int32_t movementClass = std::clamp(unit.GetGridClass(), 0, kClasses - 1);
        bool planned = false;
        if (gx == sx && gy == sy) {
            if (CanUnitStandOnCell(&unit, gx, gy) && GetClassCode(gx, gy, movementClass) != 0) {
                plan.pending.Clear();
                plan.pending.Append(Point(gx, gy));
                result = true;
                FillPlanSegment(unit, plan);
            }
        } else {
            // Short distances try the two-sided cell search first; if it finds nothing, the
            // request falls through to the sector search.
            if (Octile(sx, sy, gx, gy) <= 24) {
                plan.pending.Clear();
                planned = RunLocalPair(unit, sx, sy, gx, gy, plan.pending);
            }
            if (!planned) {
                // Starts again from the world-space target because goal has already been adjusted
                // and is in cell units. Mode 1 now also demands a connection to the unit's region.
                CVector adjusted = target;
                if (!AdjustGoal(&unit, adjusted, 1, approachRadius)) return false;
                plan.goalX = adjusted.x, plan.goalY = adjusted.y;
                const int32_t ax = RoundToInt(double(adjusted.x) - 0.5),
                              ay = RoundToInt(double(adjusted.y) - 0.5);
                if (ax == sx && ay == sy) {
                    plan.pending.Clear();
                    plan.pending.Append(Point(ax, ay));
                    planned = true;
                } else {
                    // World length becomes cells, clamped so that the conversion to an integer
                    // cannot overflow.
                    const double cells = std::clamp(2.0 * double(maxLength) - 0.5, -1e9, 1e9);
                    planned = FindSectorPath(unit, sx, sy, ax, ay, plan, plan.retryAllowed || plan.retryOnce,
                                             RoundToInt(cells));
                }
            }
            if (planned) {
                const CVector f = unit.m_worldOrientation.GetAxisY();
                const int32_t k = RoundToInt(std::atan2(-f.y, -f.x) * 4 / std::numbers::pi);
                // Turns the heading, the negated Y axis, into a number from 1 to 8. Heading along
                // +x gives k = 0 and 7; along +y gives k = 2 and 5. The double modulo keeps
                // negative k in range and maps -4 and 4, the same heading, both to 3.
                const int32_t facing = ((6 - k) % 8 + 8) % 8 + 1;
                // Measures how far the goal lies from a cell edge: 0 on the edge and 1 at the
                // centre, so 23.01 gives 0.02. The smoother receives the smaller of the two axes.
                const float cx = 2 * std::abs(plan.goalX - std::nearbyint(plan.goalX));
                const float cy = 2 * std::abs(plan.goalY - std::nearbyint(plan.goalY));
                CMoveProfile profile;
                FillMoveProfile(unit, profile);
                plan.smootherResult = m_smoother.Smooth(profile, movementClass, GetUnitPresenceLimit(unit),
                                                        plan.pending, facing, std::min(cx, cy));
                for (SPathPoint& point : plan.pending) point.speed = 512;
                FillPlanSegment(unit, plan);
                result = true;
            }
        }
    }
    if (!result) plan.failed = 1;
    // The single retry is used up by this request whether it succeeded or not.
    plan.retryOnce = 0;
    return result;
}

bool CAIMap::ContinuePath(CUnit& unit, CMovePlan& plan) {
    // Read first because both FindPath and FillPlanSegment can overwrite it. The result tells
    // whether the segment before this one left more to do.
    const uint8_t wasFinal = plan.finalSegment;
    // A partial path that has run out is continued by a fresh request to the original target, not
    // to the cell where it stopped.
    if (plan.failed && plan.pending.Empty()) return FindPath(unit, plan.requestedTarget, plan, 1000000.0f, 0);
    if (plan.pending.Empty()) return false;
    FillPlanSegment(unit, plan);
    // The end of a partial path is not the real goal, so its last segment is not marked final and
    // the next call can search onward.
    if (plan.failed) plan.finalSegment = 0;
    return wasFinal == 0;
}
