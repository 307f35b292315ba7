/*
 * Decides per tick what each unit sees, hears and senses, and keeps the footprints units leave.
 * CUnitPerception::Update drives one unit: it ages ignored objects, handles due notices, then has
 * CSenseSystem::UpdateSight refresh the candidates, drop seen units out of reach and look for new
 * ones. Sounds go the other way: EmitSound queues a notice with each listener, which acts on it
 * some ticks later. Global bounds raised by NoteSenses let sound and sight skip far units, so
 * changed sense values must be noted before they are used. One system serves many units, with its
 * eye and scratch lists valid for one look only.
 */
#include "ai/SenseSystem.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "ai/AIMap.h"
#include "ai/Motivation.h"
#include "ai/UnitLogic.h"
#include "core/CrtRandom.h"
#include "core/Prefetch.h"
#include "core/ResourceArchive.h"
#include "core/Stream.h"
#include "objects/Unit.h"
#include "platform/Files.h"
#include "ui/ConsoleChannels.h"
#include "units/UnitServer.h"
#include "world/EntryPoint.h"
#include "world/WorldServer.h"

namespace {

// Set on a unit each time its candidate list is built anew, not on the ticks between.
constexpr uint32_t kFlagRescanned = 0x80000;
// Asks for one look over the whole candidate list instead of the shortened one; DetectUnits reads
// it and clears it in the same call, so it has to be set again for another such look.
constexpr uint32_t kFlagLookAll = 0x2000000;

std::array<uint8_t, CSenseSystem::kNormalTableSize> g_normalTable{};

// The largest magnitudes noted of visibility and hearing, each times its factor, and of
// presence (NaN once a NaN was noted, which turns the bound off). They only grow.
std::atomic<float> g_visibilityBound{0.0f}, g_presenceBound{0.0f}, g_hearingBound{0.0f};

// A product of a bound and other values, with a margin for the rounding of the products
// it stands over; NaN when the bound is off.
float Reach(const std::atomic<float>& bound, float factor) {
    // The bound holds magnitudes, so the factor's sign is dropped too. With a bound of 40 and a
    // factor of 2.5 the result is 100.1 rather than 100, so a product rounded slightly upward
    // still falls inside it.
    return 1.001f * bound.load(std::memory_order_relaxed) * std::fabs(factor);
}

#ifndef NDEBUG
// Debug builds stop at a unit perceived beyond the bounds.
[[noreturn]] void MissedBound(const CBaseObject& unit, const char* sense) {
    std::fprintf(stderr, "Unit %d %s beyond the sense bounds: a writer missed CSenseSystem::NoteSenses\n",
                 unit.GetKey(), sense);
    std::abort();
}
#endif

// Lifts the bound to the value's magnitude without a lock. A failed exchange reloads current, so
// the loop ends as soon as another thread has stored something as large. The comparison is written
// negated so that a NaN value gets through and is stored; once current is NaN the loop stops and
// no number replaces it.
void RaiseBound(std::atomic<float>& bound, float value) {
    value = std::fabs(value);
    float current = bound.load(std::memory_order_relaxed);
    while (!(value <= current) && !std::isnan(current) &&
           !bound.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
    }
}

float Distance(const CVector& a, const CVector& b) {
    return (a - b).Length();
}

// Length without z. DetectUnits measures with this, so the height it adds to the offset for tilted
// facings does not lengthen the distance.
float Horizontal(const CVector& v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

bool Tracing() {
    return IsConsoleChannelOn(ConsoleChannel::kAI);
}

std::string Key(const CBaseObject& object) {
    return std::to_string(object.GetKey());
}

// Short form of a number for trace lines, at most six significant digits; FixedNumber always
// writes six decimals.
std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string FixedNumber(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// A unit without a server part gets default sense values rather than an error, so callers can
// multiply them without a check.
SSenseValues SensesOf(const CUnit& unit) {
    const CUnitServer* server = unit.GetServer();
    return server ? SSenseValues::Of(*server) : SSenseValues{};
}

// Height of the ground in world units: the cell's stored height divided by the map's scale.
// Without a map, or outside it, the ground counts as 0, so the cell is checked before it is read.
float GroundHeight(const CAIMap* map, const CVector& point) {
    if (!map) return 0;
    const int32_t x = CAIMap::CellIndex(point.x), y = CAIMap::CellIndex(point.y);
    if (!map->Contains(x, y)) return 0;
    return static_cast<float>(map->GetCellHeight(x, y)) / map->GetHeightScale();
}

// A factor the callers multiply a sight range by, not a yes or no: a range of 40 with a factor of
// 0.5 reaches 20. Without a map nothing dims the view and the factor is 1.
float LineOfSight(CAIMap* map, const CVector& from, const CVector& to) {
    return map ? map->GetLineOfSightFactor(from, to) : 1.0f;
}

// Remainder that is never negative for a positive n, unlike %, whose sign follows the value:
// Wrap(-2, 10) is 8. Ticks start at −1, so a plain % would give a negative index into the ring.
int32_t Wrap(int32_t value, int32_t n) {
    const int32_t m = value % n;
    return m < 0 ? m + n : m;
}

// The objects of a list as sorted addresses, gathered when first asked: detection looks
// every candidate up in the seen units and corpses each tick.
class CAddressSet {
public:
    // The sorted vector is borrowed so its memory lasts from tick to tick. Two sets alive at once
    // need two different vectors, and the list must outlive the set.
    CAddressSet(const CRefArray<CBaseObject>& list, std::vector<const CBaseObject*>& sorted)
        : m_list(list), m_sorted(sorted) {}
    bool Contains(const CBaseObject* object) {
        Prepare();
        return std::ranges::binary_search(m_sorted, object);
    }
    // Adds an object to the set, whether the list holds it yet or not.
    void Add(const CBaseObject* object) {
        // Prepared first, because a later Prepare would clear the vector and lose the added
        // object. An address held twice does no harm to the search.
        Prepare();
        m_sorted.insert(std::ranges::upper_bound(m_sorted, object), object);
    }

private:
    void Prepare() {
        // Gathers once only; changes made to the list afterwards are not noticed, which is why
        // DetectUnits passes each new find to Add itself.
        if (m_ready) return;
        m_sorted.clear();
        for (const CObjectRef& ref : m_list) m_sorted.push_back(ref.Get());
        std::ranges::sort(m_sorted);
        m_ready = true;
    }

    const CRefArray<CBaseObject>& m_list;
    std::vector<const CBaseObject*>& m_sorted;
    bool m_ready = false;
};

// Reads a zero-terminated text of at most `limit` bytes; false when the stream ends first.
bool ReadBoundedText(CStream& stream, std::string& out, size_t limit) {
    // The limit counts the terminator: with a limit of 4, "abc" fits and "abcd" fails, as its zero
    // would be the fifth byte. On failure the text holds the bytes read so far, so callers must go
    // by the result.
    out.clear();
    // The position is capped to the size first, since the subtraction is unsigned and would wrap
    // to a huge count if the position lay past the end.
    const size_t left = stream.GetSize() - std::min(stream.GetSize(), stream.GetPosition());
    for (size_t i = 0; i < std::min(limit, left); ++i) {
        const uint8_t byte = stream.ReadUInt8();
        if (byte == 0) return stream.IsOk();
        out.push_back(static_cast<char>(byte));
    }
    return false;
}

} // namespace

// Gathers in one flat record the values the sense formulas multiply, so that every sense here
// works from the same reading of stats and factors. It is a copy: a change to the part afterwards
// does not show in it.
SSenseValues SSenseValues::Of(const CUnitServer& part) {
    const CUnitStats& stats = part.GetStats();
    SSenseValues v;
    v.sight = stats.perception[CUnitStats::kSight][1];
    v.lifeSense = stats.perception[CUnitStats::kLifeSense][1];
    v.hearing = stats.perception[CUnitStats::kHearing][1];
    v.smell = stats.perception[CUnitStats::kSmell][1];
    v.visibility = stats.conspicuousness[CUnitStats::kVisibility][1];
    v.presence = stats.conspicuousness[CUnitStats::kPresence][1];
    v.noise = stats.conspicuousness[CUnitStats::kNoise][1];
    v.odour = stats.conspicuousness[CUnitStats::kOdour][1];
    v.viewCos = stats.viewConeCos;
    v.peripheral = stats.peripheralDistance;
    v.noiseF = part.GetNoiseFactor();
    v.hearF = part.GetSecondNoiseFactor();
    v.visF = part.GetVisibilityFactor();
    // The cast is there only to reach GetState from a const part; the factor is read and nothing
    // is written.
    v.percF = const_cast<CUnitServer&>(part).GetState().m_sightFactor;
    return v;
}

// Raises the global bounds to cover this unit. Each bound holds the product one side brings to a
// formula: with 2 noted for visibility, an observer whose sight product is 30 need look no farther
// than about 60. Code that raises a unit's visibility, presence or hearing must call this, or
// EmitSound and DetectUnits pass over units they should have found.
void CSenseSystem::NoteSenses(const CUnitServer& part) {
    const SSenseValues v = SSenseValues::Of(part);
    RaiseBound(g_visibilityBound, v.visF * v.visibility);
    RaiseBound(g_presenceBound, v.presence);
    RaiseBound(g_hearingBound, v.hearF * v.hearing);
}

// --- footprint records ---

void CFootprint::Write(CStream& stream) const {
    // Nine fields of four bytes, 36 in all, in an order Read must follow exactly; a field added to
    // one must be added to the other at the same place.
    for (float value : {x, y, secondX, secondY}) stream.WriteFloat(value);
    stream.WriteInt32(tick);
    stream.WriteFloat(visibility);
    stream.WriteFloat(smell);
    stream.WriteInt32(key);
    stream.WriteInt32(side);
}

bool CFootprint::Read(CStream& stream) {
    // Fields are filled as they are read, so after a false result the record may be partly
    // overwritten and should be dropped.
    for (float* value : {&x, &y, &secondX, &secondY}) *value = stream.ReadFloat();
    tick = stream.ReadInt32();
    visibility = stream.ReadFloat();
    smell = stream.ReadFloat();
    key = stream.ReadInt32();
    side = stream.ReadInt32();
    return stream.IsOk();
}

// --- visibility mask ---

void CVisibilityMask::Reset() {
    // An origin of kEmpty means the mask covers nothing yet. One cell is still kept, so Save
    // always has a square of at least one cell to write.
    m_originX = m_originY = kEmpty;
    m_size = 1;
    m_cells.assign(1, 0);
}

// Makes the mask cover the square of 2r + 1 cells a side around (cx, cy), keeping the marks
// already made. The mask stays square because m_size serves as both its width and its row stride.
// Growing copies all cells, so including a large area once is much cheaper than letting Mark grow
// the mask cell by cell.
void CVisibilityMask::IncludeSquare(int32_t cx, int32_t cy, int32_t r) {
    // Worked out in 64 bits, so that a centre near the edge of the 32-bit range does not overflow
    // before the comparisons.
    const int64_t left = int64_t(cx) - r, top = int64_t(cy) - r, right = int64_t(cx) + r,
                  bottom = int64_t(cy) + r;
    if (m_originX == kEmpty) {
        m_size = 2 * r + 1;
        m_cells.assign(size_t(m_size) * size_t(m_size), 0);
        m_originX = static_cast<int32_t>(left);
        m_originY = static_cast<int32_t>(top);
        return;
    }
    const int64_t lastX = int64_t(m_originX) + m_size - 1, lastY = int64_t(m_originY) + m_size - 1;
    if (left >= m_originX && top >= m_originY && right <= lastX && bottom <= lastY) return;
    const int64_t newLeft = std::min<int64_t>(m_originX, left), newTop = std::min<int64_t>(m_originY, top);
    const int64_t newRight = std::max(lastX, right), newBottom = std::max(lastY, bottom);
    // The longer side decides. A mask of 5 cells from (10, 10) that takes in (16, 12) spans
    // columns 10 to 16 and rows 10 to 14, so it becomes 7 cells a side, with the two spare rows
    // below.
    const int32_t size = static_cast<int32_t>(std::max(newRight - newLeft, newBottom - newTop) + 1);
    std::vector<uint8_t> cells(size_t(size) * size_t(size), 0);
    // Where the old top-left lies in the new square: with the left edge moving from 10 to 8, dx is
    // 2 and each old row is copied two cells further right.
    const int32_t dx = static_cast<int32_t>(m_originX - newLeft),
                  dy = static_cast<int32_t>(m_originY - newTop);
    for (int32_t y = 0; y < m_size; ++y)
        std::copy_n(m_cells.begin() + ptrdiff_t(y) * m_size, m_size,
                    cells.begin() + ptrdiff_t(y + dy) * size + dx);
    m_cells = std::move(cells);
    m_size = size;
    m_originX = static_cast<int32_t>(newLeft);
    m_originY = static_cast<int32_t>(newTop);
}

void CVisibilityMask::Mark(int32_t x, int32_t y) {
    // Including a square of radius 0 makes sure the cell exists, so the index below is always
    // inside the mask.
    IncludeSquare(x, y, 0);
    m_cells[size_t(y - m_originY) * size_t(m_size) + size_t(x - m_originX)] = 1;
}

bool CVisibilityMask::IsMarked(int32_t x, int32_t y) const {
    if (m_originX == kEmpty) return false;
    // The difference is taken in 64 bits, so coordinates far from the origin fall out at the range
    // check instead of wrapping into the mask. A cell outside the covered square is simply not
    // marked.
    const int64_t cx = int64_t(x) - m_originX, cy = int64_t(y) - m_originY;
    if (cx < 0 || cy < 0 || cx >= m_size || cy >= m_size) return false;
    return m_cells[size_t(cy) * size_t(m_size) + size_t(cx)] != 0;
}

void CVisibilityMask::Save(CStream& stream) const {
    stream.WriteInt32(m_originX);
    stream.WriteInt32(m_originY);
    // The side goes out twice, as width and height; Load refuses a mask whose two sides differ.
    stream.WriteInt32(m_size);
    stream.WriteInt32(m_size);
    stream.WriteBytes(m_cells);
}

bool CVisibilityMask::Load(CStream& stream) {
    const int32_t x = stream.ReadInt32(), y = stream.ReadInt32();
    const int32_t width = stream.ReadInt32(), height = stream.ReadInt32();
    // Everything is checked before any memory is taken: the square shape, the limit kMaxSide and
    // that the stream still holds that many bytes. The conditions stand in this order because the
    // product is only meaningful once both sides are known to be positive and small.
    const bool sized = stream.IsOk() && width == height && width >= 1 && width <= kMaxSide &&
                       size_t(width) * size_t(height) <= BytesLeft(stream);
    if (!sized) {
        Reset();
        stream.SetOk(false);
        return false;
    }
    // With an unchanged side the cells already have the right count and the read overwrites each
    // of them, so they need not be cleared.
    if (width != m_size) m_cells.assign(size_t(width) * size_t(height), 0);
    stream.Read(m_cells.data(), m_cells.size());
    m_size = width;
    m_originX = x;
    m_originY = y;
    return true;
}

// --- the sense system ---

CSenseSystem::CSenseSystem() {
    Reset();
}

// Fills the table shared by the whole program. On failure the table keeps what it held and the
// reason is put in failure, which is left alone on success.
bool CSenseSystem::LoadNormalTable(CMappedResource* aiInfo, std::string& failure) {
    if (!aiInfo) {
        failure = "Unable to read file aiinfo.res";
        return false;
    }
    uint32_t size = 0;
    const uint8_t* bytes = aiInfo->GetResource("normal.dat", &size);
    if (!bytes) {
        failure = "CAIMap::Load.\n Can't open file \"normal.dat\" in \"" +
                  platform::ToNativePath(aiInfo->GetPath()) + "\"";
        return false;
    }
    // At most the table's size is copied; a shorter entry leaves zeros behind it.
    g_normalTable.fill(0);
    std::memcpy(g_normalTable.data(), bytes, std::min<size_t>(size, kNormalTableSize));
    aiInfo->CloseFile(bytes);
    return true;
}

const std::array<uint8_t, CSenseSystem::kNormalTableSize>& CSenseSystem::GetNormalTable() {
    return g_normalTable;
}

// Sizes the footprint grid for a map of this extent and empties it. The store is cleared before
// the area heads get their new size, so no head keeps pointing at a node that is gone.
void CSenseSystem::Init(CAIMap* map, float width, float height) {
    m_map = map;
    m_tick = -1;
    ClearStore();
    // Areas are 8 world units wide and one is added for the area centred on 0: a width of 100
    // gives 1 + 12 = 13 columns, 0 to 12. A negative size counts as 0 and leaves one column.
    m_columns = 1 + static_cast<int32_t>(std::floor(std::max(0.0f, width) / 8.0f));
    m_rows = 1 + static_cast<int32_t>(std::floor(std::max(0.0f, height) / 8.0f));
    m_area.assign(size_t(m_columns) * size_t(m_rows) * kSides, -1);
}

// Shrinks the grid to a single area until Init sizes it again; Clear, by contrast, empties the
// store and keeps the grid as it is.
void CSenseSystem::Reset() {
    m_tick = -1;
    ClearStore();
    m_columns = m_rows = 1;
    m_area.assign(kSides, -1);
}

void CSenseSystem::Clear() {
    m_tick = -1;
    ClearStore();
}

void CSenseSystem::ClearStore() {
    // Both sets of heads and the nodes go together, since heads are indices into m_nodes and would
    // otherwise name nodes that no longer exist.
    m_ring.assign(size_t(kRingSlots) * kSides, -1);
    std::fill(m_area.begin(), m_area.end(), -1);
    m_nodes.clear();
    m_free.clear();
    m_used = 0;
}

int32_t CSenseSystem::CellOf(float x, float y) const {
    // Rounds to the nearest area centre rather than down: 3 gives column 0 and 13 gives column 2,
    // as 13 / 8 is 1.625. Halves go to the even column under the default rounding mode, so 4 gives
    // 0 and 12 gives 2.
    const double cx = std::nearbyint(static_cast<double>(x) / 8.0),
                 cy = std::nearbyint(static_cast<double>(y) / 8.0);
    // Written negated so that NaN fails too, and tested on doubles before the cast, as casting a
    // value beyond the integer range is undefined.
    if (!(cx >= 0 && cy >= 0 && cx < m_columns && cy < m_rows)) return -1;
    return static_cast<int32_t>(cy) * m_columns + static_cast<int32_t>(cx);
}

// Copies a record into the store and links it at the head of two chains: one per area and side,
// for finding prints at a place, and one per tick slot and side, for letting them expire. Null
// when the position is off the grid. The pointer holds only until the next record is filed, as
// m_nodes may move when it grows.
CFootprint* CSenseSystem::File(const CFootprint& record) {
    const int32_t cell = CellOf(record.x, record.y);
    if (cell < 0) return nullptr;
    int32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        index = static_cast<int32_t>(m_nodes.size());
        m_nodes.emplace_back();
    }
    const int32_t side = Wrap(record.side, kSides);
    SNode& node = m_nodes[size_t(index)];
    // A reused node is set back to its defaults first: a new head has no previous neighbour, and
    // Unlink takes that as the sign that it is a head.
    node = SNode{};
    node.record = record;
    node.cell = cell * kSides + side;
    // A print of tick t goes into slot t − 1, which AdvanceTick empties at tick t − 1 +
    // kRingSlots. With ticks advancing one by one a print thus lasts kRingSlots − 1 ticks.
    node.slot = Wrap(record.tick - 1, kRingSlots) * kSides + side;
    int32_t& areaHead = m_area[size_t(node.cell)];
    node.areaNext = areaHead;
    if (areaHead >= 0) m_nodes[size_t(areaHead)].areaPrev = index;
    areaHead = index;
    int32_t& ringHead = m_ring[size_t(node.slot)];
    node.ringNext = ringHead;
    if (ringHead >= 0) m_nodes[size_t(ringHead)].ringPrev = index;
    ringHead = index;
    ++m_used;
    return &node.record;
}

// Takes a node out of both chains and puts its index on the free list. A node without a previous
// neighbour is the head, so the head in m_area or m_ring moves on instead. The node is wiped at
// the end, so anyone walking a chain must read the next index before calling this.
void CSenseSystem::Unlink(int32_t index) {
    SNode& node = m_nodes[size_t(index)];
    if (node.areaPrev >= 0)
        m_nodes[size_t(node.areaPrev)].areaNext = node.areaNext;
    else
        m_area[size_t(node.cell)] = node.areaNext;
    if (node.areaNext >= 0) m_nodes[size_t(node.areaNext)].areaPrev = node.areaPrev;
    if (node.ringPrev >= 0)
        m_nodes[size_t(node.ringPrev)].ringNext = node.ringNext;
    else
        m_ring[size_t(node.slot)] = node.ringNext;
    if (node.ringNext >= 0) m_nodes[size_t(node.ringNext)].ringPrev = node.ringPrev;
    node = SNode{};
    m_free.push_back(index);
    --m_used;
}

// Expires the prints of the slot that comes round at this tick. Only that one slot is emptied, so
// skipped ticks would leave their prints standing until the ring comes round again.
void CSenseSystem::AdvanceTick(int32_t tick) {
    m_tick = tick;
    const int32_t slot = Wrap(tick, kRingSlots);
    for (int32_t side = 0; side < kSides; ++side)
        while (m_ring[size_t(slot * kSides + side)] >= 0) Unlink(m_ring[size_t(slot * kSides + side)]);
}

// Files a print at the current tick, its second point equal to its first. Key, visibility and
// smell stay at their defaults, for the caller to set through the returned pointer; it is null off
// the grid. Without the key, RemoveUnitFootprints cannot match the print to its unit.
CFootprint* CSenseSystem::AddFootprint(const CVector& position, int32_t side) {
    CFootprint record;
    record.x = record.secondX = position.x;
    record.y = record.secondY = position.y;
    record.tick = m_tick;
    record.side = side;
    return File(record);
}

void CSenseSystem::RemoveUnitFootprints(const CUnit& unit) {
    // Only the chains of the unit's present side are walked, so prints filed under another side
    // are not found.
    const int32_t side = Wrap(unit.GetSide(), kSides);
    for (int32_t slot = 0; slot < kRingSlots; ++slot) {
        for (int32_t index = m_ring[size_t(slot * kSides + side)]; index >= 0;) {
            // Read before Unlink, which wipes the node and its links.
            const int32_t next = m_nodes[size_t(index)].ringNext;
            if (m_nodes[size_t(index)].record.key == unit.GetKey()) Unlink(index);
            index = next;
        }
    }
}

// Returns the prints of one side in the single area the position rounds to, latest filed first;
// neighbouring areas are not searched. The pointers lead into the store and are good only until it
// next changes.
std::vector<const CFootprint*> CSenseSystem::GetFootprintsAt(const CVector& position, int32_t side) const {
    std::vector<const CFootprint*> out;
    const int32_t cell = CellOf(position.x, position.y);
    if (cell < 0) return out;
    for (int32_t index = m_area[size_t(cell * kSides + Wrap(side, kSides))]; index >= 0;
         index = m_nodes[size_t(index)].areaNext)
        out.push_back(&m_nodes[size_t(index)].record);
    return out;
}

void CSenseSystem::SaveFootprints(CStream& stream) const {
    // Each record follows a byte of 1 and a byte of 0 ends the list, so no count is needed. The
    // area chains reach every stored print exactly once, as each node hangs in one of them.
    for (size_t head = 0; head < m_area.size(); ++head) {
        for (int32_t index = m_area[head]; index >= 0; index = m_nodes[size_t(index)].areaNext) {
            stream.WriteUInt8(1);
            m_nodes[size_t(index)].record.Write(stream);
        }
    }
    stream.WriteUInt8(0);
}

// Adds the records to whatever the store holds, so it should be emptied beforehand. Records off
// the grid are dropped without an error, while a mark other than 0 or 1, or a short stream, fails
// the load; records filed before the failure stay.
bool CSenseSystem::LoadFootprints(CStream& stream) {
    while (true) {
        const uint8_t mark = stream.ReadUInt8();
        if (!stream.IsOk()) return false;
        if (mark == 0) return true;
        CFootprint record;
        if (mark != 1 || !record.Read(stream)) {
            stream.SetOk(false);
            return false;
        }
        File(record);
    }
}

// --- sounds ---

void CSenseSystem::EmitSound(CUnitServer& source, float loudness, int32_t delay, const CVector* position) {
    CUnit* sourceUnit = source.GetUnit();
    if (!sourceUnit || !m_map) return;
    // Distances are measured from the given position, or from the source when there is none. The
    // notice queued below carries the place where the source itself stands in both cases.
    const CVector at = position ? *position : sourceUnit->GetPosition();
    // No unit hears the sound farther than this; a silent sound has no listeners.
    const float reach = Reach(g_hearingBound, loudness);
#ifdef NDEBUG
    // A reach of NaN fails the comparison and so falls back to the full kSoundReach.
    const float radius = reach < kSoundReach ? reach : kSoundReach;
    if (radius <= 0) return;
#else
    // Debug builds look as far as ever and check the bound.
    const float radius = kSoundReach;
#endif
    m_map->GetObjectGrid().GetObjectsInRadius(at, radius, m_scratch);
    for (CMapObject* object : m_scratch) {
        auto* listener = AsUnit(object);
        CUnitServer* part = listener ? listener->GetServer() : nullptr;
        if (!part || listener == sourceUnit || !listener->IsEnemyOf(*sourceUnit)) continue;
        CUnitPerception& perception = part->GetLogic().GetPerception();
        // A listener already alarmed this far gains nothing from another sound, so it is skipped
        // before its sense values are gathered.
        if (perception.GetSuspicionLevel() >= CUnitPerception::kHeardLevel) continue;
        const SSenseValues v = SSenseValues::Of(*part);
        const float distance = Distance(at, listener->GetPosition());
        // Loudness acts as a range scaled by the listener's hearing: a hearing product of 0.5 and
        // a loudness of 30 carry 15 units, so a unit at 14 hears it and one at exactly 15 does
        // not. The negated form also turns away NaN.
        if (!(v.hearF * v.hearing * loudness > distance)) continue;
#ifndef NDEBUG
        if (!(distance < reach) && !std::isnan(reach)) MissedBound(*listener, "heard a sound");
#endif
        std::string text;
        if (Tracing())
            text = "Unit " + Key(*listener) + " heard unit " + Key(*sourceUnit) + " from " +
                   FixedNumber(Distance(listener->GetPosition(), sourceUnit->GetPosition())) + "m distance";
        // Only stored here, not acted on, so no listener can react and emit a sound that would
        // refill m_scratch during this loop.
        perception.QueueSound(sourceUnit->GetPosition(), delay, std::move(text));
    }
}

void CSenseSystem::EmitFootstep(const CVector& position, CUnitServer& source) {
    if (!m_map) return;
    const SSenseValues v = SSenseValues::Of(source);
    // The loudness is the unit's noise scaled by the step sound of the ground it treads on, so a
    // ground whose step sound is 0 makes it silent.
    EmitSound(source, v.noiseF * v.noise * m_map->GetTileDescAt(position).stepSound, kFootstepDelay,
              &position);
}

// --- sight ---

void CSenseSystem::PrepareEye(CUnit& unit) {
    // Takes position and facing once per look, on the first candidate. UpdateSight clears
    // m_eyeReady for each unit; without that, the next unit would look from the eye of the one
    // before.
    if (m_eyeReady) return;
    m_eye = unit.GetPosition();
    m_facing = unit.GetFacing();
    m_eyeRaised = false;
    m_eyeReady = true;
}

const CVector& CSenseSystem::RaiseEye(CUnit& unit) {
    // The height is added onto m_eye itself, so the flag must stop a second call from raising it
    // again. PrepareEye has to come first, as it sets the base height and clears the flag.
    if (!m_eyeRaised) {
        const CBoundingRecord& bounds = unit.GetBounds();
        m_eye.z +=
            GroundHeight(m_map, m_eye) + 1.8f * bounds.boxMaximum.z + bounds.centre.z + bounds.spare[2];
        m_eyeRaised = true;
    }
    return m_eye;
}

// Rebuilds the list of units near enough to be worth a look, every 8 to 11 calls; between rebuilds
// the old list stands. The random part keeps units created together from all rescanning on the
// same tick.
void CSenseSystem::RescanCandidates(CUnitServer& owner, CUnitPerception& perception) {
    CUnit& unit = *owner.GetUnit();
    // After Reset the count is 0, so the first call already rescans. A count of 8 lets seven calls
    // return and rescans on the eighth.
    if (--perception.m_rescan > 0) return;
    unit.SetFlags(unit.GetFlags() | kFlagRescanned);
    perception.m_rescan = 8 + (CrtRand() & 3);
    // The old candidates are released once the new ones are listed: most are listed again,
    // and their counts are then in the cache.
    std::swap(perception.m_candidates, m_oldCandidates);
    PrefetchRange(m_oldCandidates.Data(), static_cast<const char*>(m_oldCandidates.Data()) +
                                              m_oldCandidates.GetCount() * sizeof(CTypedRef<CUnit>));
    // Marks the cached candidate kinds as out of date; their size check alone would miss a new
    // list of the same length.
    perception.m_kindsEpoch = 0;
    if (m_map) {
        const SSenseValues v = SSenseValues::Of(owner);
        int32_t count = 0;
        // The search covers whichever reaches farther, sight or life sense: a sight product of 40
        // and a life sense of 10 ask for a spiral of 40 / 16 = 2.5.
        const auto spiral = GetSpiral(&m_spiral, std::max(v.percF * v.sight, v.lifeSense) / 16.0f, count);
        const int32_t gx = m_eyeX / 32, gy = m_eyeY / 32;
        const CObjectGrid& grid = m_map->GetObjectGrid();
        // The units of all the cells are listed first, so that each is asked for a few
        // units ahead across the cells.
        m_listed.clear();
        for (int32_t i = 0; i < count; ++i) {
            const auto* units = grid.GetUnitList(gx + spiral[size_t(i)].dx, gy + spiral[size_t(i)].dy);
            if (units) m_listed.insert(m_listed.end(), units->begin(), units->end());
        }
        // The list runs against the visiting order. Each unit listed is written (its count
        // of references), and what the candidate kinds read of it next is asked for with it.
        // The grid's unit lists hold units only.
        constexpr size_t kAhead = 8;
        for (size_t n = m_listed.size(); n-- > 0;) {
            if (n >= kAhead) {
                const auto* ahead = static_cast<const CUnit*>(m_listed[n - kAhead]);
                __builtin_prefetch(ahead, 1);
                ahead->PrefetchRelations();
            }
            if (auto* listed = static_cast<CUnit*>(m_listed[n]); listed != &unit)
                perception.m_candidates.AddTail(listed);
        }
    }
    // Must be empty on leaving: the swap at the next rescan hands this list over as the new
    // candidate list, which is only ever appended to.
    m_oldCandidates.RemoveAll();
}

// First judges the units already seen, then looks for new ones. A seen unit is kept on distance
// alone, without view cone or line of sight, so one that steps behind the watcher or a wall is not
// lost at once.
void CSenseSystem::UpdateSight(CUnitServer& owner, CUnitPerception& perception) {
    CUnit* unit = owner.GetUnit();
    if (!unit) return;
    const bool party = unit->HasParty();
    // Slack for units without a party: something noticed at the edge of a range of 40 is kept out
    // to 42, so it does not flicker in and out of the list. Party units get none.
    const float keep = party ? 1.0f : 1.05f;
    m_eyeReady = false;
    m_eyeX = CAIMap::CellIndex(unit->GetPosition().x);
    m_eyeY = CAIMap::CellIndex(unit->GetPosition().y);
    // The looked-at candidates, walked after the seen units, are asked for whole now: the
    // list is written only at a rescan and is out of the cache by the next tick.
    const auto& looked = perception.m_lookedCandidates;
    PrefetchRange(looked.data(), looked.data() + looked.size());
    RescanCandidates(owner, perception);

    const SSenseValues o = SSenseValues::Of(owner);
    const bool tracing = Tracing();
    for (auto it = perception.m_seen.begin(); it != perception.m_seen.end();) {
        auto* seen = AsUnit(it->Get());
        if (!seen) {
            it = perception.m_seen.FreeNode(it);
            continue;
        }
        const float d = Distance(seen->GetPosition(), unit->GetPosition());
        if (seen->IsDead()) {
            const bool allied = GetWorldServer().GetRelations().IsAllied(unit->GetSide(), seen->GetSide());
            if (allied) {
                perception.m_corpses.AddTail(seen);
                // An allied corpse alarms the unit unless it is already at least that alarmed;
                // from then on the level falls by 3 with each Update.
                if (perception.m_level < CUnitPerception::kCorpseLevel)
                    perception.Raise(seen->GetPosition(), CUnitPerception::kCorpseLevel, -3);
            }
            perception.SeeCorpse(*unit, *seen);
            it = perception.m_seen.FreeNode(it);
            continue;
        }
        const bool enemy = unit->IsEnemyOf(*seen) != 0;
        // The seen unit's server part, elsewhere in memory, is read only when the unit
        // is not kept for being an enemy.
        const auto kept = [&] {
            // Without a party, a living enemy once seen is never dropped here. The tests below
            // therefore decide for party units, and for seen units that are not enemies. A unit
            // that is fighting this one or has it as its aggression target is kept at any
            // distance.
            if (enemy && !party) return true;
            const SSenseValues t = SensesOf(*seen);
            const CUnitServer* seenServer = seen->GetServer();
            CUnitLogic* seenLogic = CUnitLogic::Of(*seen);
            return (seenServer && seenServer->GetRequestedMode().combat && seenLogic &&
                    seenLogic->GetTaskObject() == unit) ||
                   t.visF * o.percF * t.visibility * o.sight * keep > d ||
                   t.presence * o.lifeSense * keep > d ||
                   (seenLogic && seenLogic->GetAggressionTarget() == unit);
        };
        if (kept()) {
            ++it;
            continue;
        }
        if (tracing) TraceAI("Unit " + Key(*unit) + " lost from sight unit " + Key(*seen));
        // Reached for an enemy only when the watcher has a party, since kept holds on to enemies
        // otherwise. The point raised is where the lost enemy stands now.
        if (enemy && perception.m_level < CUnitPerception::kLostLevel)
            perception.Raise(seen->GetPosition(), CUnitPerception::kLostLevel, -2);
        it = perception.m_seen.FreeNode(it);
    }
    DetectUnits(owner, perception);
}

// Tests each candidate not yet seen, cheapest test first: squared distance, the seen and corpse
// sets, the real distance, then sense values and, last, the line of sight. Finds wait in
// m_newlySeen until the loop ends, and dead ones go to SeeCorpse at once.
void CSenseSystem::DetectUnits(CUnitServer& owner, CUnitPerception& perception) {
    CUnit& unit = *owner.GetUnit();
    const bool lookAll = unit.HasParty() || (unit.GetFlags() & kFlagLookAll);
    // Cleared as soon as it is read, so the flag buys exactly one full look; units with a party
    // look at all candidates regardless.
    unit.SetFlags(unit.GetFlags() & ~kFlagLookAll);
    const SSenseValues o = SSenseValues::Of(owner);
    // No unit is seen or sensed farther than this (a margin covers the rounding of the
    // products below); NaN when a bound is off.
    const float reach =
        std::max(Reach(g_visibilityBound, o.percF * o.sight), Reach(g_presenceBound, o.lifeSense));
    // Candidates farther than the reach and the peripheral range are passed over on their
    // squared distance, before the seen lists are searched (none while the reach is NaN);
    // the margin covers the rounding of the square root.
    const float cull = std::max(reach, o.peripheral) * 1.0001f;
    // An infinite limit is exceeded by no distance, so nothing is passed over here when the reach
    // is unknown.
    const float cullSquared = std::isnan(reach) ? std::numeric_limits<float>::infinity() : cull * cull;
    const bool tracing = Tracing();
    CAddressSet seen(perception.m_seen, m_seenSet), corpses(perception.m_corpses, m_corpseSet);
    m_newlySeen.clear();
    // This call also rebuilds the looked-at list when it is stale, so kinds, looked and
    // m_candidates agree for the whole loop; kinds[n] belongs to candidate n only in the full
    // walk.
    const std::vector<uint8_t>& kinds = perception.GetCandidateKinds(unit);
    const std::vector<CUnitPerception::SLooked>& looked = perception.GetLookedCandidates(unit);
    const size_t count = lookAll ? perception.m_candidates.GetCount() : looked.size();
    // Most candidates are passed over on their positions alone, so those are asked for
    // a few candidates ahead (written out in the loop: a prefetch in a lambda is lost).
    constexpr size_t kAhead = 16;
    for (size_t n = 0; n < count; ++n) {
        if (n + kAhead < count) {
            const size_t next = n + kAhead;
            const CUnit* ahead = lookAll ? perception.m_candidates[next].Get() : looked[next].unit;
            if (ahead) __builtin_prefetch(&ahead->GetPosition());
        }
        CUnit* other = lookAll ? perception.m_candidates[n].Get() : looked[n].unit;
        const bool dead = lookAll ? (kinds[n] & CUnitPerception::kCandidateDown) != 0 : looked[n].dead;
        if (!other) continue;
        PrepareEye(unit);
        // The eye points stand over the positions: the distance is horizontal, and the
        // eye heights (ground lookups) matter only to a tilted facing and to the line of
        // sight, so they are found only then.
        const CVector& at = other->GetPosition();
        CVector s{at.x - m_eye.x, at.y - m_eye.y, 0};
        const bool culled = s.x * s.x + s.y * s.y > cullSquared;
#ifdef NDEBUG
        if (culled) continue;
#endif
        // The dead are looked up among the corpses and the living among the seen, so each unit is
        // reported once per state.
        if (dead ? corpses.Contains(other) : seen.Contains(other)) continue;
        CVector otherEye;
        bool eyeFound = false;
        // Finds the other unit's eye on first need and completes s.z along with it, raising the
        // watcher's eye too. Calling it changes s, so it has to run before s.Dot when the facing
        // is tilted.
        auto eye = [&]() -> const CVector& {
            if (!eyeFound) {
                otherEye = other->GetEyePoint();
                s.z = otherEye.z - RaiseEye(unit).z;
                eyeFound = true;
            }
            return otherEye;
        };
        if (m_facing.z != 0) eye();
        const float d = Horizontal(s);
        const float along = s.Dot(m_facing);
        // In front means a facing component of 0 or more, a half circle. Neither the view cone nor
        // the line of sight matters at this range.
        const bool peripheral = along >= 0 && d < o.peripheral;
        // A NaN reach makes this false, so the candidate goes on to the full tests.
        const bool beyond = !peripheral && d > reach;
#ifdef NDEBUG
        if (beyond) continue;
#else
        // Debug builds look at the candidates the cull passes over: they must be beyond.
        if (culled && !beyond) {
            std::fprintf(stderr, "Unit %d was passed over within reach of unit %d\n", other->GetKey(),
                         unit.GetKey());
            std::abort();
        }
#endif
        const SSenseValues t = SensesOf(*other);
        const float range = t.visF * o.percF * t.visibility * o.sight;
        const char* prefix = "";
        bool perceived = false;
        // The cone test avoids a division: with d = 10 and a cosine of 0.5, along must be at least
        // 5, that is 60° to either side. The line of sight stands last because it is the
        // costliest; its factor shortens the range, so a range of 40 at a factor of 0.5 sees only
        // nearer than 20.
        if (range >= d && along >= d * o.viewCos && d < range * LineOfSight(m_map, RaiseEye(unit), eye())) {
            perceived = true;
        } else if (peripheral) {
            perceived = true;
            if (tracing)
                TraceAI("Unit " + Key(unit) + " sees unit " + Key(*other) + " with peripheral vision");
        } else if (!dead && d < t.presence * o.lifeSense) {
            perceived = true;
            prefix = "using sense life ";
        }
#ifndef NDEBUG
        // Debug builds check every candidate: a unit seen beyond the bounds means a writer
        // of sense values did not note them.
        if (beyond && perceived) MissedBound(*other, "perceived");
#endif
        if (!perceived) continue;
        if (dead) {
            perception.SeeCorpse(unit, *other);
            // SeeCorpse has added it to the list, but the set was gathered earlier and would not
            // know of it if the same unit came up again.
            corpses.Add(other);
            continue;
        }
        // Added at the head together after the look, the newest first.
        m_newlySeen.push_back(other);
        // The seen list itself is not touched until the loop is over, so the set alone keeps a
        // candidate listed twice from being found twice.
        seen.Add(other);
        if (tracing)
            TraceAI(std::string(prefix) + "Unit " + Key(unit) + " sees unit " + Key(*other) + " from " +
                    Number(Distance(unit.GetPosition(), other->GetPosition())) + "m distance");
    }
    perception.m_seen.AddHeads(m_newlySeen);
}

// Marks the cells where the watcher would perceive the watched unit, by the same products
// DetectUnits uses. All three areas go into one mask, so a cell is marked if any of the senses
// reaches it. Without a map the mask comes back empty.
void CSenseSystem::ComputeVisibilityMask(CUnit& watcher, CUnit& watched, CVisibilityMask& mask) {
    mask.Reset();
    if (!m_map) return;
    const SSenseValues w = SensesOf(watcher), t = SensesOf(watched);
    const CVector eye = watcher.GetEyePoint();
    const CVector facing = watcher.GetFacing();
    // Where the watched unit, its eyes at their own height, would be seen; then where its
    // life is sensed all around and where peripheral vision reaches in front, both
    // without a line of sight.
    const float sight = t.visF * w.percF * t.visibility * w.sight;
    // A product that is negative or NaN is turned into a radius of 0.
    m_map->MarkVisibleCells(eye, sight > 0 ? sight : 0.0f, facing, w.viewCos, watched.GetEyeHeight(), mask);
    if (const float life = w.lifeSense * t.presence; life != 0)
        m_map->MarkVisibleCells(eye, life, facing, -1.0f, kNoLineOfSight, mask);
    if (w.peripheral != 0) m_map->MarkVisibleCells(eye, w.peripheral, facing, 0.0f, kNoLineOfSight, mask);
}

// --- perception ---

void CUnitPerception::Reset() {
    m_candidates.RemoveAll();
    m_kindsEpoch = 0;
    m_seen.RemoveAll();
    m_corpses.RemoveAll();
    m_alliedCorpses.RemoveAll();
    m_ignored.clear();
    m_notices.clear();
    m_noticeHead = 0;
    m_clock = 0;
    m_nextDue = std::numeric_limits<int64_t>::max();
    m_noticesSorted = true;
    m_point = {};
    // A rescan count of 0 makes the next Update build the candidate list straight away.
    m_level = m_rate = m_rescan = 0;
}

// The unit's tick. Due sounds are handled before sight, so what is seen this tick can still raise
// the level above what was heard. The rate is applied last, so a level raised in this call already
// moves by one step before it ends.
void CUnitPerception::Update(CUnitServer& owner) {
    // Counts down first and drops below 0: an entry of 3 ticks outlives three updates and goes in
    // the fourth.
    for (auto it = m_ignored.begin(); it != m_ignored.end();)
        it = --it->ticks < 0 ? m_ignored.erase(it) : it + 1;
    if (CUnit* unit = owner.GetUnit()) ProcessDelayed(*unit);
    GetWorldServer().GetAIMap().GetSenseSystem().UpdateSight(owner, *this);
    m_level += m_rate;
}

void CUnitPerception::ProcessDelayed(CUnit& unit) {
    // m_clock counts these calls and is the time that due is measured in. With nothing pending
    // m_nextDue is the largest value, so most ticks end here.
    if (++m_clock < m_nextDue) return;
    auto process = [&](const SNotice& notice) {
        if (notice.sides != 0) {
            if (Tracing()) TraceAI("Unit " + Key(unit) + " hear delayed sound: " + notice.text);
            // A notice with sides is an ally's word on who the enemy is; it changes enmity and
            // leaves the suspicion level alone.
            unit.AddEnemySides(static_cast<uint32_t>(notice.sides));
        } else if (m_level < kHeardLevel && Raise(notice.position, kHeardLevel, -3) && Tracing()) {
            TraceAI("Delayed sound: " + notice.text);
        }
    };
    if (m_noticesSorted) {
        // The notices due are the first pending ones.
        while (m_noticeHead < m_notices.size() && m_notices[m_noticeHead].due <= m_clock)
            process(m_notices[m_noticeHead++]);
        if (m_noticeHead == m_notices.size()) {
            m_notices.clear();
            // Notices taken are only stepped over; they are erased once there are 16 of them and
            // they make up at least half. With 16 taken of 40 nothing moves, with 20 of 40 the
            // other 20 close up, so an erase never shifts more notices than were taken.
            m_noticeHead = 0;
        } else if (m_noticeHead >= 16 && 2 * m_noticeHead >= m_notices.size()) {
            m_notices.erase(m_notices.begin(), m_notices.begin() + ptrdiff_t(m_noticeHead));
            m_noticeHead = 0;
        }
        m_nextDue = m_noticeHead < m_notices.size() ? m_notices[m_noticeHead].due
                                                    : std::numeric_limits<int64_t>::max();
        return;
    }
    // One pass: the notices due are taken in order and the others close up behind them.
    size_t kept = 0;
    // Starting at m_noticeHead while kept starts at 0 also overwrites the notices already taken.
    // Due ones are handled in the order they were pushed, not by due count.
    for (size_t i = m_noticeHead; i < m_notices.size(); ++i) {
        SNotice& notice = m_notices[i];
        if (notice.due > m_clock) {
            if (kept != i) m_notices[kept] = std::move(notice);
            ++kept;
            continue;
        }
        process(notice);
    }
    m_notices.erase(m_notices.begin() + ptrdiff_t(kept), m_notices.end());
    m_noticeHead = 0;
    NoticesChanged();
}

// Works out the sorted flag and the next due count afresh. Needed after notices were removed or
// loaded without PushNotice, which keeps both up to date only for a notice added at the end.
void CUnitPerception::NoticesChanged() {
    m_noticesSorted = true;
    m_nextDue = std::numeric_limits<int64_t>::max();
    for (size_t i = m_noticeHead; i < m_notices.size(); ++i) {
        if (i > m_noticeHead && m_notices[i].due < m_notices[i - 1].due) m_noticesSorted = false;
        m_nextDue = std::min(m_nextDue, m_notices[i].due);
    }
}

void CUnitPerception::PushNotice(SNotice notice) {
    // One comparison with the last notice is enough while the rest is in order. The flag is not
    // set again here; until NoticesChanged runs, ProcessDelayed merely takes its slower pass.
    if (m_noticeHead < m_notices.size() && m_notices.back().due > notice.due) m_noticesSorted = false;
    // A notice that went may have held the next due count: a lower one only costs a look.
    m_nextDue = std::min(m_nextDue, notice.due);
    // A fighting unit hears its allies' calls every tick and holds a few dozen pending:
    // room for them is taken at once rather than grown into over the first ticks.
    if (m_notices.capacity() == 0) m_notices.reserve(kNoticeRoom);
    m_notices.push_back(std::move(notice));
}

std::vector<CDelayedNotice> CUnitPerception::GetDelayed() const {
    std::vector<CDelayedNotice> out;
    for (size_t i = m_noticeHead; i < m_notices.size(); ++i) {
        const SNotice& notice = m_notices[i];
        // The reverse of how due is made from a delay, so a notice queued with delay 5 reads 5
        // until the clock moves, and 0 means the next tick.
        const auto left = static_cast<int32_t>(notice.due - m_clock - 1);
        out.push_back({notice.position, left, notice.sides, notice.text});
    }
    return out;
}

// Sets the point, level and rate unconditionally, even to a lower level; callers that must not
// lower it check first, as Suspect does. True when the change is notable: the level jumped by more
// than 100 or the point lies more than about 3.16 units off (squared, 10).
bool CUnitPerception::Raise(const CVector& point, int32_t level, int32_t rate) {
    const int32_t oldLevel = m_level;
    // Taken before m_point is overwritten. The stored point always has height 0, so the new
    // point's z is itself the difference.
    const float dx = point.x - m_point.x, dy = point.y - m_point.y, dz = point.z;
    m_point = {point.x, point.y, 0};
    m_level = level;
    m_rate = rate;
    return level - oldLevel > 100 || dx * dx + dy * dy + dz * dz > 10.0f;
}

bool CUnitPerception::Suspect(const CVector& point, int32_t level, int32_t rate) {
    if (m_level >= level) return false;
    return Raise(point, level, rate);
}

// Queues a sound to be acted on delay + 1 clock counts from now, at the next ProcessDelayed for a
// delay of 0. At clock 10 a delay of 5 is due at 16; pending sounds due at 16 or later go, one due
// at 14 stays, and enemy claims stay whatever their due count.
void CUnitPerception::QueueSound(const CVector& point, int32_t delay, std::string text) {
    // A sound drops the pending sounds due as late or later.
    const int64_t due = m_clock + int64_t{delay} + 1;
    const auto first = m_notices.begin() + ptrdiff_t(m_noticeHead);
    auto later = m_notices.end();
    if (m_noticesSorted) {
        // They lie at the end, among the enemy claims due as late.
        while (later != first && (later - 1)->due >= due) --later;
        // Units call each other every tick: most often the one sound dropped is the last,
        // queued this tick as late, and the new one takes its place.
        if (m_notices.end() - later == 1 && later->sides == 0 && later->due == due) {
            later->position = point;
            later->text = std::move(text);
            return;
        }
    } else {
        // Out of order, a later sound may stand anywhere, so all pending notices are searched.
        later = first;
    }
    m_notices.erase(std::remove_if(later, m_notices.end(),
                                   [due](const SNotice& n) { return n.sides == 0 && n.due >= due; }),
                    m_notices.end());
    PushNotice({point, due, 0, std::move(text)});
}

void CUnitPerception::HearCall(const CVector& point, int32_t delay, std::string text) {
    QueueSound(point, delay, std::move(text));
}

void CUnitPerception::HearEnemyClaim(int32_t sides, int32_t delay, std::string text) {
    // The sides must not be 0, as that value marks a notice as a sound. Unlike a sound, a claim
    // replaces nothing that is pending.
    PushNotice({{}, m_clock + int64_t{delay} + 1, sides, std::move(text)});
}

// Adds the corpse without looking whether it is listed already; DetectUnits checks its corpse set
// before calling.
void CUnitPerception::SeeCorpse(const CUnit& owner, CUnit& dead) {
    if (Tracing()) TraceAI("Unit " + Key(owner) + " sees corpse of unit " + Key(dead));
    m_corpses.AddTail(&dead);
    if (GetWorldServer().GetRelations().IsAllied(owner.GetSide(), dead.GetSide()))
        m_alliedCorpses.AddTail(&dead);
}

// Puts an attacker into the seen list without the view cone or line of sight DetectUnits would ask
// for. One already seen changes nothing, and a dead one is noted as a corpse instead. From the
// next UpdateSight on it is kept or dropped like any other seen unit.
void CUnitPerception::ForceSee(CUnitServer& owner, CUnit& attacker) {
    CUnit* unit = owner.GetUnit();
    if (!unit || m_seen.Contains(&attacker)) return;
    const SSenseValues o = SSenseValues::Of(owner), a = SensesOf(attacker);
    const float d = Distance(unit->GetPosition(), attacker.GetPosition());
    const CUnitLogic* attackerLogic = CUnitLogic::Of(attacker);
    const bool aimsAtUnit = attackerLogic &&
                            (attackerLogic->GetTaskState() == 3 || attackerLogic->GetTaskState() == 4) &&
                            attackerLogic->GetTaskObject() == unit;
    if (a.visF * o.percF * a.visibility * o.sight > d && d < a.presence * o.lifeSense && !aimsAtUnit) return;
    if (attacker.IsDead()) {
        SeeCorpse(*unit, attacker);
        return;
    }
    m_seen.AddHead(&attacker);
    if (Tracing())
        TraceAI("Unit " + Key(*unit) + " is forced to see unit " + Key(attacker) + " from " + Number(d) +
                "m distance");
}

// Drops all hold on an object. Remove is repeated because a list may contain the object more than
// once. Pending notices need no care, as they carry a position, sides and text but no object.
void CUnitPerception::ForgetObject(const CBaseObject* object) {
    auto* held = const_cast<CBaseObject*>(object);
    while (m_candidates.Remove(held)) {
    }
    // The looked-at list holds bare pointers to candidates, so it must be rebuilt before anyone
    // walks it again.
    m_kindsEpoch = 0;
    for (CRefArray<CBaseObject>* list : {&m_seen, &m_corpses, &m_alliedCorpses})
        while (list->Remove(held)) {
        }
    std::erase_if(m_ignored, [object](const SIgnored& entry) { return entry.object.Get() == object; });
}

bool CUnitPerception::IsVisible(const CUnit& unit, const CUnit& other) const {
    // Units of the same side or the same owning player count as visible without having been seen.
    return unit.GetSide() == other.GetSide() || unit.GetOwnerPlayer() == other.GetOwnerPlayer() ||
           m_seen.Contains(&other);
}

// Appends to out without clearing it, so several units' enemies can be gathered in one list.
// Ignored enemies are left out.
void CUnitPerception::CollectVisibleEnemies(const CUnit& unit, std::vector<CUnit*>& out) const {
    for (const CObjectRef& ref : m_seen) {
        auto* other = AsUnit(ref.Get());
        if (other && unit.IsEnemyOf(*other) && !other->IsDead() && !IsIgnored(other)) out.push_back(other);
    }
}

void CUnitPerception::CollectEnemiesNear(const CUnit& unit, std::vector<CUnit*>& out, const CVector& point,
                                         float radius) const {
    std::vector<CUnit*> enemies;
    CollectVisibleEnemies(unit, enemies);
    for (CUnit* other : enemies) {
        // A radius of 0 or less makes no enemy near, so all of them have to pass the tests on
        // aggression below.
        if (radius > 0 && Distance(other->GetPosition(), point) < radius) {
            out.push_back(other);
            continue;
        }
        // Far ones count only while they hunt the unit's allies.
        const CUnitLogic* logic = CUnitLogic::Of(*other);
        const CMotivation* aggression = logic ? logic->FindMotivation(CMotivation::kAggression) : nullptr;
        if (!aggression || !logic->GetSeesEnemy()) continue;
        CBaseObject* target = aggression->GetTarget();
        // One out for revenge only is no threat until it has a target; any other aggressor counts
        // even without one.
        if (aggression->IsRevengeOnly() && !target) continue;
        // Passes over an enemy whose target is a unit of a side not allied with ours. A target
        // that is no unit, or none at all, does not rule it out.
        if (const auto* targetUnit = AsUnit(target);
            targetUnit && !GetWorldServer().GetRelations().IsAllied(unit.GetSide(), targetUnit->GetSide()))
            continue;
        out.push_back(other);
    }
}

CUnit* CUnitPerception::GetNearestVisibleEnemy(const CUnit& unit) const {
    CUnit* nearest = nullptr;
    float best = 0;
    for (const CObjectRef& ref : m_seen) {
        auto* other = AsUnit(ref.Get());
        if (!other || !unit.IsEnemyOf(*other) || other->IsDead()) continue;
        const float d = Distance(unit.GetPosition(), other->GetPosition());
        // The first enemy is taken whatever its distance, so best needs no starting value; on
        // equal distances the one earlier in the seen list stays.
        if (!nearest || d < best) nearest = other, best = d;
    }
    return nearest;
}

bool CUnitPerception::IsIgnored(const CBaseObject* object) const {
    return std::ranges::any_of(m_ignored,
                               [object](const SIgnored& entry) { return entry.object.Get() == object; });
}

void CUnitPerception::Ignore(CBaseObject* object, int32_t ticks) {
    for (SIgnored& entry : m_ignored) {
        if (entry.object.Get() == object) {
            // The longer time wins: with 5 ticks left, a new call for 3 leaves 5.
            entry.ticks = std::max(entry.ticks, ticks);
            return;
        }
    }
    m_ignored.push_back({CObjectRef(object), ticks});
}

void CUnitPerception::DropEnemyClaims() {
    m_notices.erase(std::remove_if(m_notices.begin() + ptrdiff_t(m_noticeHead), m_notices.end(),
                                   [](const SNotice& n) { return n.sides != 0; }),
                    m_notices.end());
    NoticesChanged();
}

// Sorts the candidates into kinds, one byte each at the candidate's own index, and rebuilds the
// looked-at list beside them. The result is kept until the relations epoch changes, the candidate
// count differs or m_kindsEpoch is set to 0, so code that changes the candidates has to reset it.
const std::vector<uint8_t>& CUnitPerception::GetCandidateKinds(const CUnit& unit) const {
    const uint64_t epoch = CUnit::GetRelationsEpoch();
    if (m_kindsEpoch == epoch && m_candidateKinds.size() == m_candidates.GetCount()) return m_candidateKinds;
    m_candidateKinds.resize(m_candidates.GetCount());
    m_lookedCandidates.clear();
    constexpr size_t kAhead = 8;
    for (size_t i = 0; i < m_candidates.GetCount(); ++i) {
        if (i + kAhead < m_candidates.GetCount())
            if (const CUnit* ahead = m_candidates[i + kAhead].Get()) ahead->PrefetchRelations();
        CUnit* other = m_candidates[i].Get();
        const uint8_t kind = !other ? 0
                                    : uint8_t((unit.IsEnemyOf(*other) ? kCandidateEnemy : 0) |
                                              (other->HasParty() ? kCandidateParty : 0) |
                                              (other->IsDead() ? kCandidateDown : 0));
        m_candidateKinds[i] = kind;
        const bool interesting = (kind & (kCandidateEnemy | kCandidateParty)) != 0;
        const bool dead = (kind & kCandidateDown) != 0;
        // Picks living units that are enemies or have a party, and dead ones that are neither. A
        // living neutral or a dead enemy is left out and is met only in a look at all candidates.
        // An empty reference has kind 0 and never gets in, so the stored pointer is not null.
        if (interesting != dead) m_lookedCandidates.push_back({other, dead});
    }
    m_kindsEpoch = epoch;
    return m_candidateKinds;
}

// Tells how close the unit is to being perceived, with the roles turned round: the enemies' senses
// against its own visibility, odour, noise and presence. Each slot holds the smallest ratio of
// distance to range over the living enemies among the candidates: 0.25 for an enemy at 10 with a
// range of 40, below 1 within range, 3 for far off or not at all. Slot 3 is not computed and stays
// 3.
void CUnitPerception::ComputeDetectionRatios(CUnitServer& owner, float out[5]) const {
    std::fill_n(out, 5, 3.0f);
    CUnit* unit = owner.GetUnit();
    if (!unit) return;
    const SSenseValues o = SSenseValues::Of(owner);
    CAIMap* map = &GetWorldServer().GetAIMap();
    // h / product, at most 3.0; a product of 0 perceives nothing.
    auto ratio = [](float h, float product) { return product > 0 ? std::min(h / product, 3.0f) : 3.0f; };
    std::optional<CVector> eye;
    const std::vector<uint8_t>& kinds = GetCandidateKinds(*unit);
    for (size_t i = 0; i < m_candidates.GetCount(); ++i) {
        if ((kinds[i] & (kCandidateEnemy | kCandidateDown)) != kCandidateEnemy) continue;
        CUnit* enemy = m_candidates[i].Get();
        if (!enemy) continue;
        const SSenseValues e = SensesOf(*enemy);
        const float h = Distance(unit->GetPosition(), enemy->GetPosition());
        const float g = e.percF * o.visF * e.sight * o.visibility;
        // The line of sight is looked up only for enemies within plain range. The factor then
        // shrinks the range, so a blocked view with factor 0 counts as 3. Which way the enemy
        // faces is not asked.
        if (h < g) {
            // The unit's own eye point is the same for all enemies, so it is found once, and only
            // if some enemy is near enough.
            if (!eye) eye = unit->GetEyePoint();
            out[0] = std::min(out[0], ratio(h, g * LineOfSight(map, enemy->GetEyePoint(), *eye)));
        }
        out[4] = std::min(out[4], ratio(h, e.lifeSense * o.presence));
        out[1] = std::min(out[1], ratio(h, e.smell * o.odour));
        out[2] = std::min(out[2], ratio(h, e.hearF * o.noiseF * e.hearing * o.noise));
    }
}

// Objects go out as keys, −1 for an empty reference, and Load must read the fields in the same
// order. The clock is not saved: notices are written with the ticks they have left, so they fit a
// clock that starts again at 0.
void CUnitPerception::Save(CStream& stream) const {
    auto write = [&stream](const auto& list) {
        stream.WriteInt32(static_cast<int32_t>(list.GetCount()));
        for (const CObjectRef& ref : list) stream.WriteInt32(ref ? ref->GetKey() : -1);
    };
    write(m_candidates);
    for (const CRefArray<CBaseObject>* list : {&m_seen, &m_corpses, &m_alliedCorpses}) write(*list);
    stream.WriteFloat(m_point.x);
    stream.WriteFloat(m_point.y);
    stream.WriteInt32(m_level);
    stream.WriteInt32(m_rescan);
    stream.WriteInt32(static_cast<int32_t>(m_ignored.size()));
    for (const SIgnored& entry : m_ignored) {
        stream.WriteInt32(entry.object ? entry.object->GetKey() : -1);
        stream.WriteInt32(entry.ticks);
    }
    const std::vector<CDelayedNotice> delayed = GetDelayed();
    stream.WriteInt32(static_cast<int32_t>(delayed.size()));
    for (const CDelayedNotice& notice : delayed) {
        for (float value : {notice.position.x, notice.position.y, notice.position.z})
            stream.WriteFloat(value);
        stream.WriteInt32(notice.delay);
        stream.WriteCString(notice.text);
        stream.WriteInt32(notice.sides);
    }
    stream.WriteInt32(m_rate);
}

// Starts from a reset state and returns to one on failure, so a bad stream never leaves half a
// perception behind. Objects are looked up by key as they are read, so they must exist by then;
// entries whose object is not found are left out without failing the load.
bool CUnitPerception::Load(CStream& stream, CBaseManager* objects) {
    Reset();
    auto find = [objects](int32_t key) { return objects && key != -1 ? objects->FindInstant(key) : nullptr; };
    // A count read from the stream may not promise more entries than bytes remain.
    auto readCount = [&stream](size_t entryBytes) -> int64_t {
        const int32_t count = stream.ReadInt32();
        // Divides the bytes left instead of multiplying the count, which cannot overflow: with 100
        // bytes left and 8 per entry, a count of 12 passes and 13 is refused.
        if (!stream.IsOk() || count < 0 || size_t(count) > BytesLeft(stream) / entryBytes) return -1;
        return count;
    };
    auto fail = [&] {
        Reset();
        stream.SetOk(false);
        return false;
    };
    // Candidates are units only: every reader passes over anything else.
    auto read = [&](auto& list, auto cast) {
        const int64_t count = readCount(4);
        // A refused count is −1, so the loop does not run and the result is false.
        for (int64_t i = 0; i < count; ++i)
            if (auto* object = cast(find(stream.ReadInt32()))) list.AddTail(object);
        return count >= 0;
    };
    auto any = [](CBaseObject* object) { return object; };
    auto unit = [](CBaseObject* object) { return AsUnit(object); };
    // The lists are read one after another by the order of these tests, which has to match the
    // order in Save.
    if (!read(m_candidates, unit) || !read(m_seen, any) || !read(m_corpses, any) ||
        !read(m_alliedCorpses, any))
        return fail();
    m_point.x = stream.ReadFloat();
    m_point.y = stream.ReadFloat();
    m_level = stream.ReadInt32();
    m_rescan = stream.ReadInt32();
    const int64_t ignored = readCount(8);
    if (ignored < 0) return fail();
    for (int64_t i = 0; i < ignored; ++i) {
        CBaseObject* object = find(stream.ReadInt32());
        const int32_t ticks = stream.ReadInt32();
        if (object) m_ignored.push_back({CObjectRef(object), ticks});
    }
    // The least a notice can take: three floats (12), the delay (4), an empty text's terminator
    // (1) and the sides (4) make 21 bytes.
    const int64_t notices = readCount(21);
    if (notices < 0) return fail();
    for (int64_t i = 0; i < notices; ++i) {
        SNotice notice;
        notice.position.x = stream.ReadFloat();
        notice.position.y = stream.ReadFloat();
        notice.position.z = stream.ReadFloat();
        // Reset has set the clock to 0, so a notice saved with 5 ticks left becomes due at 6,
        // again after 5 ticks of waiting.
        notice.due = m_clock + int64_t{stream.ReadInt32()} + 1;
        if (!ReadBoundedText(stream, notice.text, kMaxText)) return fail();
        notice.sides = stream.ReadInt32();
        m_notices.push_back(std::move(notice));
    }
    // The notices were added directly, so the sorted flag and the next due count are worked out
    // once here.
    NoticesChanged();
    m_rate = stream.ReadInt32();
    if (!stream.IsOk()) return fail();
    return true;
}
