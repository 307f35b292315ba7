#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "ai/ObjectGrid.h"
#include "core/Math.h"
#include "core/RefCounting.h"

class CAIMap;
class CBaseManager;
class CMapObject;
class CMappedResource;
class CStream;
class CUnit;
class CUnitServer;
class CUnitPerception;

// The sense values of one unit server part: current perception and conspicuousness
// values of its RPG record and the part's sense factors.
struct SSenseValues {
    float sight = 0, lifeSense = 0, hearing = 0, smell = 0;
    float visibility = 0, presence = 0, noise = 0, odour = 0;
    float viewCos = 0, peripheral = 0;
    float noiseF = 1, hearF = 1, visF = 1, percF = 1;

    static SSenseValues Of(const CUnitServer& part);
};

// One trail record of the footprint store; 36 bytes in saves.
struct CFootprint {
    static constexpr size_t kSavedSize = 36;

    float x = 0, y = 0;
    float secondX = 0, secondY = 0;
    int32_t tick = 0;
    float visibility = 0;
    float smell = 0;
    int32_t key = 0;
    int32_t side = 0;

    void Write(CStream& stream) const;
    [[nodiscard]] bool Read(CStream& stream);
};

// A square byte grid of AI-map cells marking where a watched unit would be perceived.
class CVisibilityMask {
public:
    static constexpr int32_t kEmpty = 2147483647;
    // The largest side a read mask may have (the AI map is at most this many cells wide).
    static constexpr int32_t kMaxSide = 4096;

    CVisibilityMask() { Reset(); }
    void Reset();
    void IncludeSquare(int32_t cx, int32_t cy, int32_t r);
    // Sets the cell's mark, growing the grid around it.
    void Mark(int32_t x, int32_t y);
    bool IsMarked(int32_t x, int32_t y) const;
    int32_t GetOriginX() const { return m_originX; }
    int32_t GetOriginY() const { return m_originY; }
    int32_t GetSize() const { return m_size; }
    std::span<const uint8_t> GetCells() const { return m_cells; }

    void Save(CStream& stream) const;
    // Reads origin, width, height and the cells; a grid that is not square or larger
    // than the limit, or a short stream, fails and leaves the mask reset.
    [[nodiscard]] bool Load(CStream& stream);

private:
    int32_t m_originX = kEmpty;
    int32_t m_originY = kEmpty;
    int32_t m_size = 1;
    std::vector<uint8_t> m_cells;
};

// Sound propagation, the sight step of every unit's perception, and the footprint store
// of one server world's AI map.
class CSenseSystem {
public:
    static constexpr int32_t kRingSlots = 1024;
    static constexpr int32_t kSides = 16;
    static constexpr size_t kNormalTableSize = 4096;
    static constexpr float kSoundReach = 50.0f;
    static constexpr int32_t kFootstepDelay = 26;
    // An eye height that asks the map for no line-of-sight test.
    static constexpr float kNoLineOfSight = -1000.0f;

    CSenseSystem();
    CSenseSystem(const CSenseSystem&) = delete;
    CSenseSystem& operator=(const CSenseSystem&) = delete;

    // Binds the map and sizes the footprint store for a map of that extent (world units).
    void Init(CAIMap* map, float width, float height);
    // Copies "normal.dat" of the archive into the process-wide table; false with the
    // failure text when the archive or the entry is missing.
    [[nodiscard]] static bool LoadNormalTable(CMappedResource* aiInfo, std::string& failure);
    static const std::array<uint8_t, kNormalTableSize>& GetNormalTable();
    void Reset();
    // The store emptied and the tick back to -1; the grid keeps its size.
    void Clear();
    // The server world's step: the records filed 1023 ticks ago expire.
    void AdvanceTick(int32_t tick);
    int32_t GetCurrentTick() const { return m_tick; }

    void EmitSound(CUnitServer& source, float loudness, int32_t delay, const CVector* position = nullptr);
    void EmitFootstep(const CVector& position, CUnitServer& source);
    void UpdateSight(CUnitServer& owner, CUnitPerception& perception);
    // Raises the process-wide bounds over every unit's visibility and hearing (each with
    // its factor) and presence to this part's values; every writer of those values calls
    // it. Detection passes over a candidate farther than any unit could be seen or sensed
    // without reading the candidate's values, and a sound looks for listeners only as far
    // as any unit could hear it.
    static void NoteSenses(const CUnitServer& part);
    void ComputeVisibilityMask(CUnit& watcher, CUnit& watched, CVisibilityMask& mask);

    // --- footprints ---
    CFootprint* AddFootprint(const CVector& position, int32_t side);
    void RemoveUnitFootprints(const CUnit& unit);
    void SaveFootprints(CStream& stream) const;
    // Reads records up to the end mark; false on a short stream.
    [[nodiscard]] bool LoadFootprints(CStream& stream);
    int32_t GetGridColumns() const { return m_columns; }
    int32_t GetGridRows() const { return m_rows; }
    // The records of a cell and side, newest first.
    std::vector<const CFootprint*> GetFootprintsAt(const CVector& position, int32_t side) const;
    size_t GetFootprintCount() const { return m_used; }

private:
    struct SNode {
        CFootprint record;
        int32_t areaPrev = -1, areaNext = -1;
        int32_t ringPrev = -1, ringNext = -1;
        int32_t cell = -1;
        int32_t slot = -1;
    };

    void RescanCandidates(CUnitServer& owner, CUnitPerception& perception);
    void DetectUnits(CUnitServer& owner, CUnitPerception& perception);
    // The eye over the unit's position and its facing; the eye's height comes with
    // RaiseEye, when a line of sight or a tilted facing needs it.
    void PrepareEye(CUnit& unit);
    const CVector& RaiseEye(CUnit& unit);
    int32_t CellOf(float x, float y) const;
    CFootprint* File(const CFootprint& record);
    void Unlink(int32_t node);
    void ClearStore();

    CAIMap* m_map = nullptr;
    int32_t m_tick = -1;
    CVector m_eye;
    CVector m_facing;
    int32_t m_eyeX = 0, m_eyeY = 0;
    bool m_eyeReady = false, m_eyeRaised = false;

    int32_t m_columns = 1, m_rows = 1;
    std::vector<int32_t> m_ring;
    std::vector<int32_t> m_area;
    std::deque<SNode> m_nodes;
    std::vector<int32_t> m_free;
    size_t m_used = 0;
    std::vector<CMapObject*> m_scratch;
    // A unit's candidates of the last scan while it scans again, and the units listed.
    CRefArray<CUnit> m_oldCandidates;
    std::vector<CMapObject*> m_listed;
    std::vector<const CBaseObject*> m_seenSet, m_corpseSet;
    std::vector<CBaseObject*> m_newlySeen;
    CSpiralCache m_spiral;
};

// A perception that takes effect after a delay: a sound (no sides) or the news that
// some sides are enemies.
struct CDelayedNotice {
    CVector position;
    int32_t delay = 0;
    int32_t sides = 0;
    std::string text;
};

// What one unit remembers of the world: the units it sees, the corpses it noticed,
// the units it ignores for a while, pending notices and one suspicion point.
class CUnitPerception {
public:
    static constexpr int32_t kHeardLevel = 900;
    static constexpr int32_t kLostLevel = 1000;
    static constexpr int32_t kCorpseLevel = 800;
    // Bounds of a read perception, so damaged saves cannot make huge lists.
    static constexpr size_t kMaxText = 4096;

    struct SIgnored {
        CObjectRef object;
        int32_t ticks = 0;
    };

    void Update(CUnitServer& owner);
    // Asks the cache for the lists an update walks first.
    void PrefetchLists() const {
        __builtin_prefetch(m_seen.Data());
        __builtin_prefetch(m_lookedCandidates.data());
    }
    // Ask the cache for what queueing a sound reads: first the notice list's bounds and
    // state, then, once those are in, the last notice. A unit calling for help queues a
    // sound with every ally near it, every tick.
    void PrefetchNotices() const {
        __builtin_prefetch(&m_notices);
        __builtin_prefetch(&m_noticesSorted);
    }
    void PrefetchLastNotice() const {
        if (!m_notices.empty()) __builtin_prefetch(&m_notices.back().due);
    }
    void ProcessDelayed(CUnit& unit);
    bool Suspect(const CVector& point, int32_t level, int32_t rate);
    void HearCall(const CVector& point, int32_t delay, std::string text);
    void HearEnemyClaim(int32_t sides, int32_t delay, std::string text);
    // Queues a sound notice: pending sounds that would arrive no earlier are dropped.
    void QueueSound(const CVector& point, int32_t delay, std::string text);
    void ForceSee(CUnitServer& owner, CUnit& attacker);
    void SeeCorpse(const CUnit& owner, CUnit& dead);
    void ForgetObject(const CBaseObject* object);
    bool IsVisible(const CUnit& unit, const CUnit& other) const;
    void CollectVisibleEnemies(const CUnit& unit, std::vector<CUnit*>& out) const;
    void CollectEnemiesNear(const CUnit& unit, std::vector<CUnit*>& out, const CVector& point,
                            float radius) const;
    CUnit* GetNearestVisibleEnemy(const CUnit& unit) const;
    bool IsIgnored(const CBaseObject* object) const;
    void Ignore(CBaseObject* object, int32_t ticks);
    void DropEnemyClaims();
    void ComputeDetectionRatios(CUnitServer& owner, float out[5]) const;
    void Reset();

    void Save(CStream& stream) const;
    // Reads the record; references are found among the objects (null resolves none).
    // Counts and texts are bounded by the bytes left; a damaged record fails and
    // leaves the perception reset.
    [[nodiscard]] bool Load(CStream& stream, CBaseManager* objects);

    const CVector& GetSuspicionPoint() const { return m_point; }
    int32_t GetSuspicionLevel() const { return m_level; }
    int32_t GetSuspicionRate() const { return m_rate; }
    void ClearSuspicion() { m_level = m_rate = 0; }
    int32_t GetRescanCountdown() const { return m_rescan; }
    void SetRescanCountdown(int32_t ticks) { m_rescan = ticks; }
    const CRefArray<CUnit>& GetCandidates() const { return m_candidates; }
    // The candidates to change; what is known of them is worked out again.
    CRefArray<CUnit>& EditCandidates() {
        m_kindsEpoch = 0;
        return m_candidates;
    }
    // What each candidate is to the unit, in candidate order: bits kCandidateEnemy,
    // kCandidateParty (it has a player) and kCandidateDown. Worked out again only after
    // a rescan or a change of any unit's relations, so the per-tick looks need not read
    // the candidates that cannot matter to them.
    static constexpr uint8_t kCandidateEnemy = 1, kCandidateParty = 2, kCandidateDown = 4;
    const std::vector<uint8_t>& GetCandidateKinds(const CUnit& unit) const;
    // A candidate a unit not told to look at all of them looks at.
    struct SLooked {
        CUnit* unit = nullptr;
        bool dead = false;
    };
    // The candidates a unit not told to look at all of them looks at (the living enemies
    // and units with a player, the other dead), in candidate order; worked out with the
    // kinds, so they stay held by the candidate list while they are read.
    const std::vector<SLooked>& GetLookedCandidates(const CUnit& unit) const {
        GetCandidateKinds(unit);
        return m_lookedCandidates;
    }
    CRefArray<CBaseObject>& GetSeen() { return m_seen; }
    const CRefArray<CBaseObject>& GetSeen() const { return m_seen; }
    const CRefArray<CBaseObject>& GetCorpses() const { return m_corpses; }
    CRefArray<CBaseObject>& GetAlliedCorpses() { return m_alliedCorpses; }
    const std::vector<SIgnored>& GetIgnored() const { return m_ignored; }
    // The pending notices in the order queued, with the ticks each has left.
    std::vector<CDelayedNotice> GetDelayed() const;

private:
    friend class CSenseSystem;
    // Stores the point, level and rate when the level is below the new one; true when
    // the point changed noticeably.
    bool Raise(const CVector& point, int32_t level, int32_t rate);

    CVector m_point;
    int32_t m_level = 0;
    int32_t m_rate = 0;
    int32_t m_rescan = 0;
    CRefArray<CUnit> m_candidates;
    mutable std::vector<uint8_t> m_candidateKinds;
    mutable std::vector<SLooked> m_lookedCandidates;
    // The relations epoch the kinds were worked out at; 0 when they are to be worked out.
    mutable uint64_t m_kindsEpoch = 0;
    // Walked several times a tick: kept contiguous.
    CRefArray<CBaseObject> m_seen;
    CRefArray<CBaseObject> m_corpses;
    CRefArray<CBaseObject> m_alliedCorpses;
    std::vector<SIgnored> m_ignored;
    // A notice keeps the count of ProcessDelayed calls at which it is due, so the
    // waiting ones are not touched each tick.
    struct SNotice {
        CVector position;
        int64_t due = 0;
        int32_t sides = 0;
        std::string text;
    };
    static constexpr size_t kNoticeRoom = 64;
    void PushNotice(SNotice notice);
    // Works out the order flag and the next due count again after pending notices went.
    void NoticesChanged();
    // Notices in the order queued; those before m_noticeHead are done.
    std::vector<SNotice> m_notices;
    size_t m_noticeHead = 0;
    int64_t m_clock = 0; // ProcessDelayed calls so far
    // No pending notice is due before this count.
    int64_t m_nextDue = std::numeric_limits<int64_t>::max();
    // The pending notices' due counts never fall in queue order: those due come first.
    bool m_noticesSorted = true;
};
