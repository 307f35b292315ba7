// Obstacle spans, floors, object occupancy and the presence layers of the AI map.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "ai/AIMap.h"
#include "ai/MoveCommand.h"
#include "core/Fatal.h"
#include "objects/MapObject.h"
#include "objects/Unit.h"

namespace {

// An obstacle word in its single form holds the grade in bits 5–6, the kind in 9–11, the top in
// 12–21 and the bottom in 22–31. In its list form the bits from 9 up hold the index of the first
// record instead.
constexpr uint32_t kSpanFields = 0xFFFFFE60u; // bits 5–6 and 9–31
constexpr int32_t kFloorKind = 4;

// Clears the span fields and both form flags before setting the new span, so the low bits that
// PutSpan did not write survive. The heights must already lie in 0..1020, since each has ten bits.
uint32_t SpanWord(uint32_t word, int32_t bottom, int32_t top, int32_t kind, int32_t grade) {
    word &= ~(kSpanFields | AIObstacle::kNoSpan | AIObstacle::kSpanList);
    return word | AIObstacle::SingleSpan(0, uint32_t(kind), uint32_t(bottom), uint32_t(top), uint32_t(grade));
}

// 0 when the unit may step onto the cell (inside the map), else the layer that stops it
// (1 standing, 2 moving): a layer stops it only above the unit's threshold and above its
// value at the unit's own cell. standing and moving (x, y) read the layers.
template <class FStanding, class FMoving>
int32_t StepBlocker(const CAIMap& map, const CUnit& unit, int32_t column, int32_t row, FStanding standing,
                    FMoving moving) {
    const uint8_t limit = CAIMap::GetUnitPresenceLimit(unit);
    const int32_t ux = CAIMap::CellIndex(unit.GetPosition().x), uy = CAIMap::CellIndex(unit.GetPosition().y);
    // A unit whose own cell lies off the map has own values of 0, so the limit alone decides.
    const bool own = map.Contains(ux, uy);
    const uint8_t own1 = own ? standing(ux, uy) : 0, own2 = own ? moving(ux, uy) : 0;
    // These reads are not range checked: callers test the target cell with Contains first.
    const uint8_t v1 = standing(column, row), v2 = moving(column, row);
    // Comparing with the unit's own cell lets it walk out of a crowd. With a limit of 16 and 40
    // under the unit, a cell of 30 is open because it is no worse, while a cell of 50 returns 1.
    if (v1 > limit && v1 > own1) return 1;
    if (v2 > limit && v2 > own2) return 2;
    return 0;
}

// A layer over cells reached through an accessor: layer 1 is the presence byte of
// every map cell, layer 2 a byte grid of its own.
template <class FCell> class CPresenceCells : public CPresenceLayer {
public:
    CPresenceCells(int32_t width, int32_t height, FCell cell) : CPresenceLayer(width, height), m_cell(cell) {}

protected:
    // Overwrites the block's cells, so values can fall as well as rise; RaiseBlock can only lift
    // them.
    void SetBlock(int32_t bx, int32_t by, const uint8_t* values) override { Write(bx, by, values, false); }
    void RaiseBlock(int32_t bx, int32_t by, const uint8_t* values) override { Write(bx, by, values, true); }

private:
    // Spreads 16 values, stored row by row, over the 4 × 4 cells of a block. Value 6 goes to x =
    // 4·bx + 2, y = 4·by + 1.
    void Write(int32_t bx, int32_t by, const uint8_t* values, bool raise) {
        for (int32_t i = 0; i < 16; ++i) {
            const int32_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
            // The last blocks overhang the map when its sides are no multiple of 4; their outer
            // cells have no storage to write to.
            if (x >= m_width || y >= m_height) continue;
            uint8_t& cell = m_cell(x, y);
            cell = raise ? std::max(cell, values[i]) : values[i];
        }
    }
    // Must return a reference into the real storage, as Write changes the cell through it.
    FCell m_cell;
};

// A lambda's type cannot be written out, so this deduces it and hides it behind the base class
// pointer.
template <class FCell> std::unique_ptr<CPresenceLayer> MakeLayer(int32_t width, int32_t height, FCell cell) {
    return std::make_unique<CPresenceCells<FCell>>(width, height, cell);
}

} // namespace

// Replaces both layers and gives them a new generation. Units filed earlier still carry the old
// number in their records, which is how UpdateObjectOccupancy learns that their stamps did not go
// into these layers.
void CAIMap::ResetPresence() {
    // One counter serves all maps, so two maps do not share a generation number.
    static uint32_t generations = 0;
    m_presenceGeneration = ++generations;
    // The accessors capture this map by pointer and look the cell up at each call, so the layers
    // must not outlive the map.
    m_layer1 = MakeLayer(m_width, m_height,
                         [this](int32_t x, int32_t y) -> uint8_t& { return m_cells.At(x, y).presence; });
    m_layer2 = MakeLayer(m_width, m_height,
                         [this](int32_t x, int32_t y) -> uint8_t& { return m_presence2.At(x, y); });
}

// Takes an inclusive rectangle that may reach past the map. Outside an update the passability is
// rebuilt at once; inside one the rectangle only widens m_dirty.
void CAIMap::TouchRect(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    // Stamped at once even when the rebuild waits, so PassabilityChangedAlong already reports the
    // change during an open update.
    StampChange(x0, x1, y0, y1);
    if (!m_updateOpen) {
        RebuildPassability(x0, x1, y0, y1);
        return;
    }
    // The union is one bounding rectangle: changes in two far corners also cover the cells between
    // them.
    m_dirty.x0 = std::min(m_dirty.x0, x0), m_dirty.x1 = std::max(m_dirty.x1, x1);
    m_dirty.y0 = std::min(m_dirty.y0, y0), m_dirty.y1 = std::max(m_dirty.y1, y1);
}

// --- spans ---

void CAIMap::StampChange(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    // Clipped here for the counters alone; the caller's rectangle stays as it was. One wholly off
    // the map leaves the change count as it is.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width - 1), y1 = std::min(y1, m_height - 1);
    if (x1 < x0 || y1 < y0) return;
    // Rounded up, so that a strip narrower than a block at the far edge still has a counter.
    m_changeCounts.Resize((m_width + kChangeBlock - 1) / kChangeBlock, (m_height + kChangeBlock - 1) / kChangeBlock,
                          0);
    // Each touched block takes the number of the latest change. A caller that kept an older count
    // finds newer changes by comparing, with nothing to clear.
    ++m_changeCount;
    for (int32_t by = y0 / kChangeBlock; by <= y1 / kChangeBlock; ++by)
        for (int32_t bx = x0 / kChangeBlock; bx <= x1 / kChangeBlock; ++bx) m_changeCounts.At(bx, by) = m_changeCount;
}

// Tells whether any cell along the plan was touched after the count in since. Points and pending
// points are walked as one line, so the leg joining the two lists is tested too. Plans of another
// kind than kPath report false.
bool CAIMap::PassabilityChangedAlong(const CMovePlan& plan, uint32_t since) const {
    if (plan.command.kind != CMoveCommand::kPath || m_changeCount == since) return false;
    bool first = true;
    SPathPoint from;
    const auto crosses = [&](const SPathPoint& to) {
        // Every cell step of the straight leg from the point before.
        const int32_t dx = first ? 0 : to.x - from.x, dy = first ? 0 : to.y - from.y;
        // At least one step, so that the first point and a repeated point are still tested.
        const int32_t steps = std::max({std::abs(dx), std::abs(dy), 1});
        first = false;
        for (int32_t k = 1; k <= steps; ++k) {
            // The division truncates, yet the last step lands exactly on the point. From (0, 0) to
            // (4, 2) there are 4 steps with y = 0, 1, 1, 2. The leg's start was tested as the end
            // of the leg before.
            const int32_t x = to.x - dx + dx * k / steps, y = to.y - dy + dy * k / steps;
            const int32_t bx = x / kChangeBlock, by = y / kChangeBlock;
            // The sign is tested on the cell and not on the block, because −3 divided by the block
            // size truncates to 0 and would read the first block.
            if (x >= 0 && y >= 0 && m_changeCounts.Contains(bx, by) && m_changeCounts.At(bx, by) > since)
                return true;
        }
        from = to;
        return false;
    };
    for (const CPathPointList* list : {&plan.command.points, &plan.pending})
        for (const SPathPoint& point : *list)
            if (crosses(point)) return true;
    return false;
}

// Moves a cell through three forms: no span, one span held in the word itself, or a list of
// records led by an index in the word. False means the span was not stored.
bool CAIMap::PutSpan(const SSpan& span) {
    if (!Contains(span.column, span.row)) return false;
    // An empty span counts as stored. TakeSpan answers the same way, so adding and removing a list
    // stay in step.
    if (span.bottom >= span.top) return true;
    uint32_t& word = m_obstacles.At(span.column, span.row);
    // A span from −50 to 2000 is kept as 0..1020, which fits the ten bits per height.
    const int32_t bottom = std::clamp(span.bottom, 0, 1020), top = std::clamp(span.top, 0, 1020);
    if (word & AIObstacle::kNoSpan) {
        word = SpanWord(word, bottom, top, span.kind & 7, span.grade & 3);
        return true;
    }
    // A second span needs a record list, which only cells under the object grid have.
    if (!m_objectGrid.HoldsSpanCell(span.column, span.row)) return false;
    CObjectGridCell& cell = m_objectGrid.SpanCell(span.column, span.row);
    if (!(word & AIObstacle::kSpanList)) {
        const int32_t moved = CObjectGrid::AllocSpan(cell);
        if (moved < 0) return false;
        // The span held in the word becomes the tail of the new list, hence the next index of −1.
        cell.spans[size_t(moved)] = {int16_t(word >> 12 & 0x3FF), int16_t(word >> 22 & 0x3FF),
                                     uint8_t(word >> 9 & 7), uint8_t(word >> 5 & 3), -1};
        // Written before a record for the new span is claimed: if that claim fails, the word
        // already leads to the moved span and the cell keeps what it had.
        word = (word & ~kSpanFields) | AIObstacle::kSpanList | uint32_t(moved) << 9;
    }
    const int32_t index = CObjectGrid::AllocSpan(cell);
    if (index < 0) return false;
    // The new record goes to the head, and its next index is the list's former head read from the
    // word.
    cell.spans[size_t(index)] = {int16_t(top), int16_t(bottom), uint8_t(span.kind & 7),
                                 uint8_t(span.grade & 3), int16_t(word >> 9 & 0xFFFFF)};
    word = (word & ~kSpanFields) | AIObstacle::kSpanList | uint32_t(index) << 9;
    return true;
}

// Undoes PutSpan and brings the word back to the simplest form that still fits. False means the
// cell is off the map or holds no span.
bool CAIMap::TakeSpan(const SSpan& span) {
    if (!Contains(span.column, span.row)) return false;
    if (span.bottom >= span.top) return true;
    uint32_t& word = m_obstacles.At(span.column, span.row);
    if (word & AIObstacle::kNoSpan) return false;
    // A lone span is not compared with the argument, so callers must pass spans they put before.
    // Only the flag is set; SpanWord clears the old fields when the cell is used again.
    if (!(word & AIObstacle::kSpanList)) {
        word |= AIObstacle::kNoSpan;
        return true;
    }
    // Clamped as in PutSpan; otherwise a span reaching past 0 or 1020 would not match its own
    // record.
    const int32_t bottom = std::clamp(span.bottom, 0, 1020), top = std::clamp(span.top, 0, 1020);
    CObjectGridCell& cell = m_objectGrid.SpanCell(span.column, span.row);
    const int32_t first = CObjectGrid::UnlinkSpan(cell, int32_t(word >> 9 & 0xFFFFF), bottom, top,
                                                  span.kind & 7, span.grade & 3);
    if (first < 0) {
        word = (word & ~(kSpanFields | AIObstacle::kSpanList)) | AIObstacle::kNoSpan;
        return true;
    }
    word = (word & ~kSpanFields) | AIObstacle::kSpanList | uint32_t(first) << 9;
    if (cell.spans[size_t(first)].next < 0) {
        // Copied out before the record is given back. With one span left the word holds it
        // directly again, and the next PutSpan can build a new list from there.
        const CObstacleSpan last = cell.spans[size_t(first)];
        word = SpanWord(word, last.bottom, last.top, last.kind, last.grade);
        CObjectGrid::FreeSpan(cell, first);
    }
    return true;
}

// One span alone: its cell and the cells whose codes see it are rebuilt (or wait for
// the open update).
bool CAIMap::AddSpan(const SSpan& span) {
    if (!PutSpan(span)) return false;
    // A span at (10, 20) touches columns 7..13 and rows 17..23. An empty span changed nothing, so
    // nothing is rebuilt.
    if (span.bottom < span.top) TouchRect(span.column - 3, span.column + 3, span.row - 3, span.row + 3);
    return true;
}

bool CAIMap::RemoveSpan(const SSpan& span) {
    if (!TakeSpan(span)) return false;
    if (span.bottom < span.top) TouchRect(span.column - 3, span.column + 3, span.row - 3, span.row + 3);
    return true;
}

// Adding is all or nothing, while removing goes through the whole list and reports true. Neither
// rebuilds passability; the callers do that once for the whole list with TouchRect.
bool CAIMap::ApplySpans(const CSpanBuildList& list, bool remove) {
    const auto& entries = list.Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (remove) {
            TakeSpan(entries[i]);
        } else if (!PutSpan(entries[i])) {
            // Entry i stored no span, so only the entries before it are taken back.
            for (size_t j = 0; j < i; ++j) TakeSpan(entries[j]);
            return false;
        }
    }
    return true;
}

// Finds the highest top among the cell's floor spans and ignores spans of other kinds. Without a
// floor it returns false and leaves top at 0.
bool CAIMap::GetFloorTop(int32_t column, int32_t row, int32_t& top) const {
    top = 0;
    if (!Contains(column, row)) return false;
    bool found = false;
    ForEachSpan(column, row, [&](int32_t, int32_t spanTop, int32_t kind, int32_t) {
        if (kind != kFloorKind) return;
        top = found ? std::max(top, spanTop) : spanTop;
        found = true;
    });
    return found;
}

bool CAIMap::GetSavedCell(int32_t column, int32_t row, uint32_t& record) const {
    // The key must be built as in ApplyFloorSpans: column 3, row 5 gives 3 · 65536 + 5 = 196613.
    auto it = m_savedCells.find((int32_t(int16_t(column)) << 16) + int32_t(int16_t(row)));
    if (it == m_savedCells.end()) return false;
    record = it->second;
    return true;
}

// A floor is a span that also lifts the cell's height. The cell's state before its first floor is
// kept in m_savedCells and comes back when the last floor goes.
bool CAIMap::ApplyFloorSpans(CSpanBuildList& list, bool remove) {
    // The path search keeps box searches that depend on cell heights, which are written directly
    // below; this makes them stale.
    m_pathSearch.NoteTerrainChange();
    for (SSpan& entry : list.Entries()) {
        // Written into the caller's list, so that adding and removing use the same kind whatever
        // the part's own flags gave.
        entry.kind = kFloorKind;
        if (!Contains(entry.column, entry.row) || entry.bottom >= entry.top) continue;
        CAICell& cell = m_cells.At(entry.column, entry.row);
        uint32_t& word = m_obstacles.At(entry.column, entry.row);
        const int32_t key = (int32_t(int16_t(entry.column)) << 16) + int32_t(int16_t(entry.row));
        if (!remove) {
            // Saved for the first floor only, as a second one would save the height already
            // raised. Height lies in bits 0–15, depth from bit 16 and the word's kind bits from
            // bit 24.
            if (!(cell.flags & CAICell::kRaisedFloor) && !m_savedCells.contains(key))
                m_savedCells[key] = uint32_t(cell.height) | uint32_t(cell.flags & CAICell::kDepthMask) << 16 |
                                    (word & AIObstacle::kKindMask) << 24;
            if (!PutSpan(entry)) return false;
            cell.flags = static_cast<uint16_t>((cell.flags & ~(CAICell::kDepthMask | CAICell::kWater)) |
                                               CAICell::kRaisedFloor);
            // A floor never lowers the cell: with ground at 40, tops of 100 and then 70 leave the
            // height at 100.
            cell.height =
                static_cast<uint16_t>(std::max<int32_t>(cell.height, std::clamp(entry.top, 0, 1020)));
            word = (word & ~AIObstacle::kKindMask) | 7;
            continue;
        }
        TakeSpan(entry);
        auto saved = m_savedCells.find(key);
        int32_t top = 0;
        if (GetFloorTop(entry.column, entry.row, top)) {
            // Other floors remain: with ground at 40 and floors at 100 and 70, taking the 100
            // leaves 70. The saved height keeps the cell from sinking below its ground.
            cell.height = static_cast<uint16_t>(
                std::max<int32_t>(top, saved == m_savedCells.end() ? 0 : int32_t(saved->second & 0xFFFF)));
        } else if (cell.flags & CAICell::kRaisedFloor) {
            if (saved != m_savedCells.end()) {
                cell.height = static_cast<uint16_t>(saved->second & 0xFFFF);
                cell.flags =
                    static_cast<uint16_t>((cell.flags & ~CAICell::kDepthMask) | (saved->second >> 16 & 0x3F));
                word = (word & ~AIObstacle::kKindMask) | (saved->second >> 24 & 0x1F);
                // Dropped so that the next floor on this cell saves its state afresh.
                m_savedCells.erase(saved);
            }
            cell.flags = static_cast<uint16_t>(cell.flags & ~(CAICell::kRaisedFloor | CAICell::kWater));
            // The water flag is derived from the depth just restored, so it need not be part of
            // the saved record.
            if (cell.flags & CAICell::kDepthMask) cell.flags |= CAICell::kWater;
        }
    }
    return true;
}

// Applies the list and touches its bounds, widened by 3 cells, in one go. The bounds are touched
// even if ApplySpans took everything back; an empty list touches nothing.
bool CAIMap::AddSpanList(int32_t tag, const CSpanBuildList& list) {
    const uint8_t graph = m_sectorGraph;
    // The flag is off while TouchRect runs and gets its former value back afterwards, so a rebuild
    // started there does not see it set.
    m_sectorGraph = 0;
    const bool applied = ApplySpans(list, false);
    int32_t x0, x1, y0, y1;
    if (list.Bounds(x0, x1, y0, y1)) TouchRect(x0 - 3, x1 + 3, y0 - 3, y1 + 3);
    m_sectorGraph = graph;
    m_spanTag = tag;
    return applied;
}

bool CAIMap::RemoveSpanList(const CSpanBuildList& list) {
    const uint8_t graph = m_sectorGraph;
    m_sectorGraph = 0;
    const bool applied = ApplySpans(list, true);
    int32_t x0, x1, y0, y1;
    if (list.Bounds(x0, x1, y0, y1)) TouchRect(x0 - 3, x1 + 3, y0 - 3, y1 + 3);
    m_sectorGraph = graph;
    return applied;
}

// --- occupancy ---

void CAIMap::CollectObjectSpans(CMapObject* object) {
    // Both lists are refilled from the object's present position and orientation, for adding and
    // for removing alike. An object must therefore be taken out in the pose it was put in with, or
    // other spans are removed.
    m_obstacleList.Clear();
    m_floorList.Clear();
    const CVector& position = object->GetPosition();
    const int32_t cx = CellIndex(position.x), cy = CellIndex(position.y);
    float ground = 0;
    if (Contains(cx, cy)) {
        uint32_t record = 0;
        // A raised cell gives its saved height. The floor an object lays under itself thus does
        // not lift its own base when its spans are computed again for removal.
        ground =
            float(GetSavedCell(cx, cy, record) ? record & 0xFFFF : m_cells.At(cx, cy).height) / m_heightScale;
    }
    const CVector origin{position.x, position.y, position.z + ground};
    const CQuaternion& q = object->m_worldOrientation;
    const CVector ax = q.GetAxisX(), ay = q.GetAxisY(), az = q.GetAxisZ();
    const auto rotate = [&](const CVector& v) { return ax * v.x + ay * v.y + az * v.z; };
    const auto& boxes = object->GetPartBounds();
    // The object's own list of obstacle parts wins; without one all its parts count.
    const auto& names =
        object->GetObstacleParts().empty() ? object->GetPartNames() : object->GetObstacleParts();
    for (const std::string& name : names) {
        const int32_t index = object->FindPartName(name);
        if (index < 0 || size_t(index) >= boxes.size())
            ReportFatalError("Bodypart \"%s\" for object \"%s\" not found\n", name.c_str(),
                             object->GetModelName().c_str());
        const CPartBox& box = boxes[size_t(index)];
        // Parts with this flag give no spans at all.
        if (box.flags & 0x800) continue;
        // Flags of 0x4A8 give kind 5 and grade 2, and their bit 0x400 sends the part to the floor
        // list.
        const uint8_t kind = uint8_t(box.flags >> 3 & 7), grade = uint8_t(box.flags >> 6 & 3);
        CSpanBuildList& list = (box.flags & 0x400) ? m_floorList : m_obstacleList;
        const CVector lo = box.boxMin + box.offset, hi = box.boxMax + box.offset;
        // Bottom, x = min, y = max, top, x = max, y = min: base corner, two edges, normal.
        const struct {
            CVector corner, e1, e2, normal;
        } faces[6] = {
            {lo, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, -1}},
            {lo, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}, {-1, 0, 0}},
            {{lo.x, hi.y, lo.z}, {hi.x - lo.x, 0, 0}, {0, 0, hi.z - lo.z}, {0, 1, 0}},
            {{lo.x, lo.y, hi.z}, {hi.x - lo.x, 0, 0}, {0, hi.y - lo.y, 0}, {0, 0, 1}},
            {{hi.x, lo.y, lo.z}, {0, hi.y - lo.y, 0}, {0, 0, hi.z - lo.z}, {1, 0, 0}},
            {lo, {hi.x - lo.x, 0, 0}, {0, 0, hi.z - lo.z}, {0, -1, 0}},
        };
        for (const auto& face : faces) {
            const CVector corner = rotate(face.corner) + origin, e1 = rotate(face.e1), e2 = rotate(face.e2);
            // The turned normal decides, so a tilted box gets its tops from each face that looks
            // upward. A normal with z of exactly 0 counts as a bottom.
            const bool up = rotate(face.normal).z > 0;
            const auto samples = [](const CVector& e) {
                const double length = std::sqrt(double(e.x) * e.x + double(e.y) * e.y);
                // About three samples per unit of horizontal length and two more: a length of 4
                // gives 14, an upright edge 2. The length is capped so that the rounding stays in
                // range.
                return std::clamp(RoundToInt(2 * 1.5 * std::min(length, 1e5)) + 2, 2, 1000000);
            };
            const int32_t n = samples(e1), m = samples(e2);
            for (int32_t i = 0; i < n; ++i) {
                for (int32_t j = 0; j < m; ++j) {
                    // Samples sit in the middle of their strips, so none lies on the face's rim,
                    // and a level box ending on a cell border does not spill into the next cell.
                    const CVector p = corner + e1 * ((i + 0.5f) / float(n)) + e2 * ((j + 0.5f) / float(m));
                    const int32_t x = CellIndex(p.x), y = CellIndex(p.y);
                    if (!Contains(x, y)) continue;
                    const int32_t h = std::clamp(RoundToInt(double(p.z) * m_heightScale), 0, 1020);
                    if (up)
                        list.MergeTop(x, y, h, kind, grade);
                    else
                        list.MergeBottom(x, y, h, kind, grade);
                }
            }
        }
    }
}

// Files an object into the map or takes it out. Units leave a stamp in one presence layer; other
// objects leave obstacle and floor spans, which also need passability rebuilt.
bool CAIMap::UpdateObjectOccupancy(CMapObject* object, bool remove) {
    if (CUnit* unit = AsUnit(object)) {
        // The unit's address is its key in the layers, so it must stay the same while the unit is
        // filed.
        const auto owner = reinterpret_cast<uintptr_t>(unit);
        CPresenceRecord& record = unit->GetPresenceRecord();
        if (remove) {
            // Taken out where it was filed, from both layers: a unit that changed its
            // moving or dead state, or its radius, in the grid still leaves nothing behind.
            const bool filed = (unit->GetFlags() & ObjectFlag::kInObjectGrid) != 0;
            const int32_t x = filed ? unit->GetGridCellX() : CellIndex(unit->GetPosition().x);
            const int32_t y = filed ? unit->GetGridCellY() : CellIndex(unit->GetPosition().y);
            if (record.generation == m_presenceGeneration) {
                // Filed into these layers: its stamp went into its own layer only.
                if (record.stamp)
                    (record.layer == 2 ? *m_layer2 : *m_layer1)
                        .RemoveStamp(owner, *record.stamp, x - 8, y - 8);
            } else {
                // The record belongs to another generation, so its stamp and layer say nothing
                // about these layers; removal goes by owner alone in both.
                m_layer1->RemoveStamps(owner, x - 8, y - 8);
                m_layer2->RemoveStamps(owner, x - 8, y - 8);
            }
            record = {};
            return true;
        }
        // Remembered in the unit, so that removal finds the same stamp and layer even if its
        // radius or state changes meanwhile.
        record = PresenceOf(*unit);
        if (record.stamp)
            (record.layer == 2 ? *m_layer2 : *m_layer1)
                .AddStamp(owner, *record.stamp, CellIndex(unit->GetPosition().x) - 8,
                          CellIndex(unit->GetPosition().y) - 8);
        return true;
    }
    CollectObjectSpans(object);
    bool result = true;
    if (!m_floorList.Empty()) result = ApplyFloorSpans(m_floorList, remove);
    // The call stands first in the condition, so the obstacle spans are applied even when the
    // floors failed.
    result = ApplySpans(m_obstacleList, remove) && result;
    // The bounds start inside out; if both lists are empty, x0 stays above x1 and nothing is
    // touched.
    int32_t x0 = 2147483647, x1 = -2147483647, y0 = 2147483647, y1 = -2147483647;
    for (const CSpanBuildList* list : {&m_obstacleList, &m_floorList}) {
        int32_t a, b, c, d;
        if (!list->Bounds(a, b, c, d)) continue;
        x0 = std::min(x0, a), x1 = std::max(x1, b), y0 = std::min(y0, c), y1 = std::max(y1, d);
    }
    if (x0 <= x1) {
        const uint8_t graph = m_sectorGraph;
        // The sector graph flag stays on for this rebuild only if it was on and the object has its
        // use flag set.
        m_sectorGraph = graph && object->GetUseFlag();
        TouchRect(x0 - 3, x1 + 3, y0 - 3, y1 + 3);
        m_sectorGraph = graph;
    }
    return result;
}

// A dead unit, or one without a stamp for its radius, gets layer 0 and leaves no presence.
CPresenceRecord CAIMap::PresenceOf(const CUnit& unit) const {
    const CPresenceStamp* stamp = unit.IsDead() ? nullptr : GetPresenceStamp(unit.GetBodyRadius());
    return {stamp, m_presenceGeneration, stamp ? (unit.GetSecondStateFlag() ? 2 : 1) : 0};
}

// True when filing the unit again would change nothing: same cell, stamp, layer and generation.
// After ResetPresence the generation differs, so it turns false.
bool CAIMap::IsPresenceUnchanged(const CUnit& unit, const CVector& position) const {
    return CellIndex(position.x) == unit.GetGridCellX() && CellIndex(position.y) == unit.GetGridCellY() &&
           unit.GetPresenceRecord() == PresenceOf(unit);
}

// --- presence ---

uint8_t CAIMap::GetUnitPresenceLimit(const CUnit& unit) {
    // Bigger units bear less presence: a radius of 0.5 gives 24, 1 gives 16, and 2 or more gives
    // 0. The inner clamp keeps the rounding in range, the outer one fits the byte.
    return static_cast<uint8_t>(std::clamp(
        RoundToInt(16.0 * (2.0 - double(std::clamp(unit.GetBodyRadius(), -100.0f, 100.0f)))), 0, 255));
}

// Compares the cell with the limit alone, without the allowance StepBlocker makes for the unit's
// own cell. A false result with reason 0 means the cell is off the map.
bool CAIMap::CanUnitStandOnCell(const CMapObject* object, int32_t column, int32_t row,
                                int32_t* reason) const {
    if (reason) *reason = 0;
    if (!Contains(column, row)) return false;
    const CUnit* unit = AsUnit(object);
    if (!unit) return true;
    const uint8_t limit = GetUnitPresenceLimit(*unit);
    int32_t why = 0;
    if (m_cells.At(column, row).presence > limit)
        why = 1;
    else if (m_presence2.At(column, row) > limit)
        why = 2;
    if (reason) *reason = why;
    return why == 0;
}

bool CAIMap::CanUnitStepOnCell(const CMapObject* object, int32_t column, int32_t row, int32_t* reason) const {
    if (reason) *reason = 0;
    if (!Contains(column, row)) return false;
    const CUnit* unit = AsUnit(object);
    if (!unit) return true;
    // The layers are read as they stand, with the unit's own stamp in them if it is filed.
    const int32_t why = StepBlocker(
        *this, *unit, column, row, [this](int32_t x, int32_t y) { return m_cells.At(x, y).presence; },
        [this](int32_t x, int32_t y) { return m_presence2.At(x, y); });
    if (reason) *reason = why;
    return why == 0;
}

// Answers as if the unit's own stamp were lifted from both layers, without taking it out of the
// grid and putting it back as CanUnitStandAt does.
bool CAIMap::CanLiftedUnitStepOnCell(const CUnit& unit, int32_t column, int32_t row) const {
    if (!Contains(column, row)) return false;
    const auto owner = reinterpret_cast<uintptr_t>(&unit);
    const auto standing = [&](int32_t x, int32_t y) {
        return m_layer1->ValueWithout(owner, x, y, m_cells.At(x, y).presence);
    };
    const auto moving = [&](int32_t x, int32_t y) {
        return m_layer2->ValueWithout(owner, x, y, m_presence2.At(x, y));
    };
    return StepBlocker(*this, unit, column, row, standing, moving) == 0;
}

bool CAIMap::CanUnitStandAt(CMapObject* object, const CVector& point) {
    const CUnit* unit = AsUnit(object);
    if (!unit) return true;
    // The unit leaves the object grid for the test and goes back only if it was in it.
    const bool filed = m_objectGrid.Remove(object);
    const int32_t x = CellIndex(point.x), y = CellIndex(point.y);
    // CanUnitStandOnCell comes first because it turns down cells off the map before the class code
    // is read. A code of 0 means the class cannot stand there.
    const bool result = CanUnitStandOnCell(object, x, y) && GetClassCode(x, y, unit->GetGridClass()) != 0;
    if (filed) m_objectGrid.Insert(object);
    return result;
}

// Returns the first living unit in the grid's order, not the nearest, whose body overlaps this
// one's at the point and whose stamp is felt at this unit's present cell.
CUnit* CAIMap::FindBlockingUnit(const CUnit& unit, const CVector& point) {
    std::vector<CMapObject*> near;
    m_objectGrid.GetObjectsInRadius(point, 10.0f, near);
    const uint8_t limit = GetUnitPresenceLimit(unit);
    const int32_t ux = CellIndex(unit.GetPosition().x), uy = CellIndex(unit.GetPosition().y);
    for (CMapObject* object : near) {
        auto* other = static_cast<CUnit*>(object);
        if (other == &unit) continue;
        const float dx = point.x - other->GetPosition().x, dy = point.y - other->GetPosition().y;
        const float reach = other->GetBodyRadius() + unit.GetBodyRadius();
        // Squared distances spare the root; bodies that just touch do not overlap.
        if (dx * dx + dy * dy >= reach * reach || other->IsDead()) continue;
        const CPresenceStamp* stamp = GetPresenceStamp(other->GetBodyRadius());
        // Stamps are filed 8 cells up and left of their unit, so this is the asking unit's place
        // in the other's stamp: cells 100 and 97 give 100 − 97 + 8 = 11.
        const int32_t ox = ux - CellIndex(other->GetPosition().x) + 8,
                      oy = uy - CellIndex(other->GetPosition().y) + 8;
        // An overlapping unit is passed over only if this unit stands within its stamp at a value
        // below the limit.
        if (!stamp || ox < 0 || oy < 0 || ox > 15 || oy > 15 || stamp->At(ox, oy) >= limit) return other;
    }
    return nullptr;
}

// Copies the second layer's values around a point into the first layer as one stamp, or removes
// that stamp again.
void CAIMap::MirrorLayer2(const CVector& point, bool add) {
    static CPresenceStamp buffer;
    // Two cells to the unit: 10.3 gives cell 20 and a left edge of 13. The clamp comes before the
    // cast, as a float beyond the integer range has no defined result.
    const int32_t cx = static_cast<int32_t>(std::clamp(point.x * 2.0f, -1e6f, 1e6f));
    const int32_t cy = static_cast<int32_t>(std::clamp(point.y * 2.0f, -1e6f, 1e6f));
    const int32_t left = std::max(0, cx - 7), top = std::max(0, cy - 7);
    // The key comes from the cell instead of an object's address, so removal must pass a point in
    // the same cell.
    const uintptr_t owner = static_cast<uint32_t>(((cy + 2048) << 16) + cx);
    if (!add) {
        m_layer1->RemoveStamps(owner, left, top);
        return;
    }
    // The buffer is shared by all calls. Without clearing, a square cut off by the map edge would
    // carry values of an earlier one.
    buffer.values.fill(0);
    const int32_t right = std::min(m_width - 1, cx + 7), bottom = std::min(m_height - 1, cy + 7);
    // The far ends are exclusive, so at most 14 × 14 cells are copied and fit the 16 wide rows of
    // the stamp.
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            buffer.values[size_t((y - top) * 16 + (x - left))] = m_presence2.At(x, y);
    m_layer1->AddStamp(owner, buffer, left, top);
}
