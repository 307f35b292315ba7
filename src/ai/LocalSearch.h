#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "ai/PathPointList.h"

class CAIMap;
struct CAICell;

// What a search charges a unit or a movement class for a step.
struct CMoveProfile {
    // 16 values by passability code; negative = impassable.
    const int32_t* terrain = nullptr;
    // The map's slope table, indexed by height difference + 511; negative = impassable.
    const int32_t* slope = nullptr;
    // 4 × movement class: where the class's code lies in the cell's class codes.
    int32_t classShift = 0;
    // Movement rates; rates[1] is the turn weight of the smoother.
    std::array<float, 3> rates{0.1f, 10.0f, 0.1f};
};

// The cost factor of a height step (1024 = level) or −1 when the step is not allowed,
// including steps beyond the ends of the table. Inline: every search step asks it.
inline constexpr int32_t kSlopeTableRange = 511; // the table holds differences −511..511
inline int32_t SlopeFactor(const int32_t* slope, int32_t delta) {
    if (delta < -kSlopeTableRange || delta > kSlopeTableRange) return -1;
    return slope[delta + kSlopeTableRange];
}
// The price of one step: the terrain cost of the cell it prices, scaled by the slope
// factor and by the step's length (1024 straight, 1448 diagonal).
inline int32_t StepPrice(int32_t terrain, int32_t factor, int32_t length) {
    return static_cast<int32_t>((((int64_t{terrain} * factor) >> 10) * length) >> 10);
}

// Direction codes 1..8 of the AI map and their offsets; index 0 is "no move".
inline constexpr std::array<int32_t, 9> kDirectionDx{0, 0, -1, -1, -1, 0, 1, 1, 1};
inline constexpr std::array<int32_t, 9> kDirectionDy{0, -1, -1, 0, 1, 1, 1, 0, -1};
// The code of a step of (dx, dy), 0 when it is not a single step.
int32_t DirectionCode(int32_t dx, int32_t dy);
inline int32_t OppositeDirection(int32_t code) {
    return code <= 4 ? code + 4 : code - 4;
}

// The search state of one window cell besides its cost.
struct CLocalNode {
    uint8_t inside = 1;
    uint8_t closed = 0;
    uint8_t back = 0; // direction code toward the start, 0 at the start
};

// The open cells of a local search window in the order that four short lists sorted by
// cost, chosen by window x mod 4, would give: least cost, then the lower list, then the
// cell queued last. Cells are ordered by packed keys (cost, list, reversed queueing
// number, cell). Most keys a search queues come in rising runs (a cell's neighbours are
// queued at its cost plus one of a few step prices, and costs taken out only grow), so a
// key greater than the last of one of a few runs is appended to it; the others go to a
// heap with four children a node, which keeps each cell's place so a cut cost moves the
// cell up without a walk. The first cell is the least of the runs' heads and the heap's
// top. A run's entry whose cell was queued again or removed stays where it is and is
// passed over when it comes to the head.
class CLocalQueue {
public:
    static constexpr int32_t kCells = 34 * 34;

    CLocalQueue() {
        m_position.fill(kNowhere);
        m_heap.fill(kPast);
        m_live.fill(kPast);
        for (SRun& run : m_runs) run.keys[0] = kPast;
    }

    // Empties the queue and restarts the queueing numbers.
    void Clear() {
        ForEach([this](int32_t node) {
            m_position[size_t(node)] = kNowhere;
            m_live[size_t(node)] = kPast;
        });
        for (int32_t at = 0; at < m_size; ++at) m_heap[size_t(at)] = kPast;
        for (SRun& run : m_runs) run.Reset();
        m_size = 0;
        m_count = 0;
        m_sequence = 0;
    }
    bool Empty() const { return m_count == 0; }
    // The first cell in queue order; −1 when none.
    int32_t Top() const {
        uint64_t first = m_heap[0];
        for (const SRun& run : m_runs) first = std::min(first, Head(run));
        return first == kPast ? -1 : Node(first);
    }
    bool Queued(int32_t node) const { return m_live[size_t(node)] != kPast; }

    // Queues a cell at a cost in a list (0..3), or moves it there when its cost fell.
    [[gnu::always_inline]] void Requeue(int32_t node, int32_t cost, uint32_t list) {
        const uint64_t key = Key(node, cost, list, m_sequence++);
        const int32_t at = m_position[size_t(node)];
        if (at >= 0) {
            m_live[size_t(node)] = key;
            SiftUp(at, key);
            return;
        }
        if (at == kNowhere) {
            ++m_count;
        } else {
            Forget(node, at);
        }
        m_live[size_t(node)] = key;
        // The run whose last key lies closest below, so the two keep apart in their
        // ranges; the heap when neither takes the key. Chosen without branches: which run
        // follows no pattern.
        const SRun &first = m_runs[0], &second = m_runs[1];
        const bool firstTakes = first.last < key && first.tail < kRunLength;
        const bool secondTakes = second.last < key && second.tail < kRunLength;
        if (firstTakes || secondTakes) {
            const int32_t chosen = int32_t(secondTakes & (!firstTakes | (second.last >= first.last)));
            m_runs[size_t(chosen)].Append(key);
            m_position[size_t(node)] = int16_t(kInRun - chosen);
        } else {
            SiftUp(m_size++, key);
        }
    }
    // Takes out the first cell.
    void Pop() { Take(Top()); }
    // Takes a cell out: the first one from the head of its run or the top of the heap,
    // any other by removal.
    [[gnu::always_inline]] void Take(int32_t node) {
        const uint64_t firstHead = Head(m_runs[0]), secondHead = Head(m_runs[1]);
        const int32_t run = secondHead < firstHead ? 1 : 0;
        const uint64_t runHead = run ? secondHead : firstHead;
        const bool fromHeap = m_heap[0] < runHead;
        const uint64_t least = fromHeap ? m_heap[0] : runHead;
        if (least == kPast || Node(least) != node) {
            Remove(node);
            return;
        }
        m_position[size_t(node)] = kNowhere;
        m_live[size_t(node)] = kPast;
        --m_count;
        if (fromHeap) {
            PopHeap();
        } else {
            SRun& taken = m_runs[size_t(run)];
            ++taken.head;
            PassStale(taken);
        }
    }
    void Remove(int32_t node) {
        const int32_t at = m_position[size_t(node)];
        if (at == kNowhere) return;
        --m_count;
        if (at < 0) {
            Forget(node, at);
            m_position[size_t(node)] = kNowhere;
            m_live[size_t(node)] = kPast;
            return;
        }
        m_position[size_t(node)] = kNowhere;
        m_live[size_t(node)] = kPast;
        const uint64_t last = m_heap[size_t(--m_size)];
        m_heap[size_t(m_size)] = kPast;
        if (at == m_size) return;
        if (at > 0 && last < m_heap[size_t((at - 1) / kArity)]) {
            SiftUp(at, last);
        } else {
            SiftDown(at, last);
        }
    }

    // Every queued cell, in no particular order.
    template <class Visit> void ForEach(Visit visit) const {
        for (int32_t at = 0; at < m_size; ++at) visit(Node(m_heap[size_t(at)]));
        for (const SRun& run : m_runs)
            for (int32_t at = run.head; at < run.tail; ++at)
                if (Live(run.keys[size_t(at)])) visit(Node(run.keys[size_t(at)]));
    }

private:
    static constexpr int32_t kArity = 4;
    static constexpr int32_t kRuns = 2; // Requeue and Take are written for two
    // Entries a run holds between clears; a full run takes no more.
    static constexpr int32_t kRunLength = 1023;
    // Places: ≥ 0 in the heap, kNowhere when not queued, kInRun − r in run r.
    static constexpr int16_t kNowhere = -1;
    static constexpr int16_t kInRun = -2;
    // The key of the empty slots after the last, greater than every key queued.
    static constexpr uint64_t kPast = ~uint64_t{0};
    // Between two clears a cell is taken out at most once (the least cost never falls)
    // and each one taken out queues at most eight, so the numbers stay below this.
    static constexpr uint32_t kSequenceBits = 20;
    static_assert(9 * kCells < (1 << kSequenceBits));
    static constexpr uint32_t kNodeBits = 11;
    static_assert(kCells <= (1 << kNodeBits));

    // Keys in rising order from head to tail, the slot at the tail holding kPast.
    struct SRun {
        std::array<uint64_t, kRunLength + 1> keys;
        int32_t head = 0;
        int32_t tail = 0;
        uint64_t last = 0; // the last key appended, 0 when empty
        void Append(uint64_t key) {
            keys[size_t(tail++)] = key;
            keys[size_t(tail)] = kPast;
            last = key;
        }
        void Reset() {
            head = tail = 0;
            last = 0;
            keys[0] = kPast;
        }
    };

    static uint64_t Key(int32_t node, int32_t cost, uint32_t list, uint32_t sequence) {
        const uint64_t reversed = ((1u << kSequenceBits) - 1) - sequence;
        return uint64_t(uint32_t(cost)) << 33 | uint64_t(list) << 31 | reversed << kNodeBits | uint64_t(node);
    }
    static int32_t Node(uint64_t key) { return int32_t(key & ((1u << kNodeBits) - 1)); }
    static uint64_t Head(const SRun& run) { return run.keys[size_t(run.head)]; }
    bool Live(uint64_t key) const { return m_live[size_t(Node(key))] == key; }

    // Moves a run's head past the entries whose cells were queued again or removed; an
    // emptied run starts over.
    void PassStale(SRun& run) {
        while (run.head < run.tail && !Live(run.keys[size_t(run.head)])) ++run.head;
        if (run.head == run.tail) run.Reset();
    }
    // The cell's entry in a run is left behind; at the head it is passed at once.
    void Forget(int32_t node, int32_t at) {
        SRun& run = m_runs[size_t(kInRun - at)];
        const uint64_t key = m_live[size_t(node)];
        m_live[size_t(node)] = kPast;
        if (Head(run) == key) PassStale(run);
    }

    // Takes out the heap's top: its hole goes down along the lesser children to a leaf,
    // where the last key then rises to its place (fewer comparisons than sifting it down).
    [[gnu::always_inline]] void PopHeap() {
        const uint64_t last = m_heap[size_t(--m_size)];
        m_heap[size_t(m_size)] = kPast;
        if (m_size == 0) return;
        int32_t at = 0;
        for (int32_t first = 1; first < m_size; first = kArity * at + 1) {
            const int32_t child = LeastChild(first);
            Place(at, m_heap[size_t(child)]);
            at = child;
        }
        SiftUp(at, last);
    }
    // The child of least key among the four from first on (slots past the end hold the
    // greatest key). Compared as a tournament, so the two pairs are compared at once.
    [[gnu::always_inline]] int32_t LeastChild(int32_t first) const {
        const uint64_t* keys = &m_heap[size_t(first)];
        const int32_t left = keys[1] < keys[0] ? 1 : 0, right = keys[3] < keys[2] ? 3 : 2;
        return first + (keys[right] < keys[left] ? right : left);
    }
    [[gnu::always_inline]] void Place(int32_t at, uint64_t key) {
        m_heap[size_t(at)] = key;
        m_position[size_t(Node(key))] = int16_t(at);
    }
    [[gnu::always_inline]] void SiftUp(int32_t at, uint64_t key) {
        while (at > 0) {
            const int32_t parent = (at - 1) / kArity;
            if (m_heap[size_t(parent)] <= key) break;
            Place(at, m_heap[size_t(parent)]);
            at = parent;
        }
        Place(at, key);
    }
    void SiftDown(int32_t at, uint64_t key) {
        for (;;) {
            const int32_t first = kArity * at + 1;
            if (first >= m_size) break;
            const int32_t child = LeastChild(first);
            if (key <= m_heap[size_t(child)]) break;
            Place(at, m_heap[size_t(child)]);
            at = child;
        }
        Place(at, key);
    }

    // Room for the four children of the last parent.
    std::array<uint64_t, kCells + kArity> m_heap{};
    std::array<int16_t, kCells> m_position{};
    // The key of each queued cell's entry, kPast for the others.
    std::array<uint64_t, kCells> m_live{};
    std::array<SRun, kRuns> m_runs{};
    int32_t m_size = 0;
    int32_t m_count = 0;
    uint32_t m_sequence = 0;
};

// Uniform-cost search over the cells of the AI map inside a movable window of 32 × 32
// cells, eight moves per cell. The queue orders equal costs as four short sorted lists
// chosen by window x mod 4 would; a release cleans only the cells a search touched.
class CLocalSearch {
public:
    static constexpr int32_t kSide = 34;
    static constexpr int32_t kUnreached = 2147483647;
    // The cost held by cells outside the window or the box: below every cost reached.
    static constexpr int32_t kFenced = -2147483647 - 1;

    CLocalSearch();
    CLocalSearch(const CLocalSearch&) = delete;
    CLocalSearch& operator=(const CLocalSearch&) = delete;

    // mode 0: cost of moving from a cell into its neighbour; 1: from the neighbour into
    // the cell, so costs measure the way to the start.
    void Init(CAIMap* map, uint8_t mode);
    void SetMode(uint8_t mode) { m_mode = mode; }
    uint8_t GetMode() const { return m_mode; }

    bool SetUpPair(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    bool SetUpPair(int32_t movementClass, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    // Searches only the box x0..x1, y0..y1 (both ends included).
    bool SetUpBox(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t startX, int32_t startY);
    bool SetUpBox(int32_t movementClass, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t startX,
                  int32_t startY);
    // Sets the profile, class and presence threshold used by the set-ups without a class.
    void SetProfile(const CMoveProfile& profile, int32_t movementClass, uint8_t presenceThreshold);
    // Re-places the window for a new pair, keeping the state of the cells both windows hold.
    bool SlideWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool keepBelowBorder);

    void Run();
    // One expansion of the cheapest open cell (the bidirectional search steps both sides).
    void Step() { ExpandMinimum(); }
    // The cheapest open cell in map cells; false when none is left.
    bool CheapestOpen(int32_t& x, int32_t& y) const {
        if (m_current < 0) return false;
        x = m_originX + m_current % kSide;
        y = m_originY + m_current / kSide;
        return true;
    }
    bool RunUntilReached(int32_t x, int32_t y);
    // Steps a forward and a backward search over the same window in turn, as Step on
    // each would, until the cheapest open cell of one is closed in the other: that cell,
    // in map cells; false when either runs out of open cells first.
    static bool Meet(CLocalSearch& forward, CLocalSearch& backward, int32_t& x, int32_t& y);
    bool RunUntilNear(int32_t x, int32_t y, int32_t distance);

    int32_t CostAt(int32_t x, int32_t y) const;
    void ExtractPath(int32_t x, int32_t y, CPathPointList& out) const;
    void WriteDirections() const;
    // Lets the search pass every unit's presence, as if the window held none, without
    // clearing and restoring the map's presence.
    void IgnorePresence() { m_presenceThreshold = 255; }
    void SavePresence(bool clear);
    void RestorePresence();
    void Release();

    bool IsActive() const { return m_active != 0; }
    int32_t GetOriginX() const { return m_originX; }
    int32_t GetOriginY() const { return m_originY; }
    int32_t GetClass() const { return m_class; }

private:
    static constexpr int32_t kCells = kSide * kSide;
    static_assert(kCells == CLocalQueue::kCells);
    static int32_t Index(int32_t x, int32_t y) { return y * kSide + x; }

    static void MapSpan(int32_t first, int32_t size, int32_t origin, int32_t& lo, int32_t& hi);
    bool PlaceWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    void Start(int32_t x, int32_t y);
    void ResetNode(int32_t index);
    // Written in place: a call to grow the list would cost more than the store.
    [[gnu::always_inline]] void Touch(int32_t index) {
        if (m_touchedCount == m_touched.size()) [[unlikely]]
            m_touched.resize(2 * m_touched.size());
        m_touched[m_touchedCount++] = static_cast<int16_t>(index);
    }
    void Requeue(int32_t index) { m_queue.Requeue(index, m_costs[size_t(index)], List(index)); }
    static uint32_t List(int32_t index) { return uint32_t(index % kSide) % 4; }
    void FindMinimum() { m_current = m_queue.Top(); }
    void ExpandMinimum();
    // What the steps of a run are priced by, read once into registers.
    struct SStepRules {
        const int32_t* terrain;
        const int32_t* slope;
        int32_t classShift;
        int32_t originX;
        int32_t mapWidth;
        uint8_t presenceThreshold;
    };
    SStepRules StepRules() const;
    // An expansion is inlined whole into the run's loop, so the rules stay in registers;
    // each mode and kind of window has a loop of its own.
    template <int Mode, bool OnMap> [[gnu::always_inline]] inline void Expand(const SStepRules& rules);
    template <int Mode, bool OnMap> [[gnu::noinline]] void ExpandAll();
    // Expands until the cell of the index is the cheapest open one: true then, false
    // when none is left.
    template <int Mode, bool OnMap> [[gnu::noinline]] bool ExpandUntil(int32_t target);
    // Meet's loop, with both searches' modes and rules held in registers; the meeting
    // cell's index, −1 for none.
    template <int ForwardMode, int BackwardMode, bool OnMap>
    [[gnu::noinline]] static int32_t MeetIn(CLocalSearch& forward, CLocalSearch& backward);
    // Closed, with a cost: what CostAt answers for a cell of the window.
    bool Settled(int32_t index) const {
        return m_nodes[size_t(index)].closed && m_costs[size_t(index)] != kUnreached;
    }
    // Lowers the costs of the current cell's neighbours where a step from it is cheaper.
    template <int Mode, bool OnMap>
    [[gnu::always_inline]] inline void Relax(int32_t index, int32_t currentCost, const SStepRules& rules);
    bool InMap(int32_t x, int32_t y) const;
    void RefreshRows();

    uint8_t m_active = 0;
    uint8_t m_presenceSaved = 0;
    uint8_t m_windowOnMap = 0; // every window cell lies on the map
    std::array<int32_t, kCells> m_costs{};
    std::array<CLocalNode, kCells> m_nodes{};
    std::array<uint8_t, kCells> m_savedPresence{};
    CAIMap* m_map = nullptr;
    // Closed and fenced cells, for the release: the first m_touchedCount entries.
    std::vector<int16_t> m_touched;
    size_t m_touchedCount = 0;
    CLocalQueue m_queue;
    // The map's cell row of each window row, null outside the map.
    std::array<CAICell*, kSide> m_rows{};
    int32_t m_current = -1;
    int32_t m_originX = 0;
    int32_t m_originY = 0;
    CMoveProfile m_profile;
    int32_t m_class = -1;
    uint8_t m_mode = 0;
    uint8_t m_presenceThreshold = 0;
};
