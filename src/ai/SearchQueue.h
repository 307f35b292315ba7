#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// The priority queue of the sector search: least cost, then the lower list, then the
// newest, for searches whose minimum only grows once they run (costs ≥ 0, an item queued at a cost
// not below the last minimum found). Entries never move: queueing an item again pushes a
// new entry, and the caller drops the item's older one, which the minimum then skips when
// it meets it. Per cost and list number one newest-first stack, in a ring of kRing costs
// above the floor, the filled stacks marked by one bit each, so the minimum is a scan for
// the next set bit. Entries a whole ring or more above the floor wait aside, in the order
// pushed, until the floor comes near. Entries taken off are used again, so the queue's
// memory stays as small as its contents.
template <size_t Lists, class Item> class CCostRingQueue {
public:
    CCostRingQueue() {
        m_heads.fill(kNone);
        m_filled.fill(0);
        Clear();
    }

    // Empties the queue.
    void Clear() {
        ForEachFilled([this](int32_t key) { m_heads[size_t(key)] = kNone; });
        m_filled.fill(0);
        m_entries.assign(1, SEntry{Item{}, 0, kNone, 0, 1});
        m_free = kNone;
        m_waiting.clear();
        m_waitingLeast = kEmpty;
        m_floor = 0;
        m_found = kNone;
    }

    // Queues an item; the result names the entry, for Drop.
    int32_t Push(Item item, int32_t cost, size_t list) {
        int32_t entry = m_free;
        if (entry >= 0) {
            m_free = m_entries[size_t(entry)].next;
            m_entries[size_t(entry)] = {item, cost, kNone, static_cast<uint16_t>(list), 0};
        } else {
            entry = static_cast<int32_t>(m_entries.size());
            m_entries.push_back({item, cost, kNone, static_cast<uint16_t>(list), 0});
        }
        if (static_cast<uint32_t>(cost) - static_cast<uint32_t>(m_floor) < uint32_t{kRing}) {
            Link(entry);
        } else {
            if (cost < m_floor) LowerFloor(cost);
            Place(entry);
        }
        return entry;
    }

    // The entry, queued and not taken off, is skipped from now on (its item was queued
    // again). Entry kNobody stands for no entry: dropping it changes nothing.
    static constexpr int32_t kNobody = 0;
    void Drop(int32_t entry) { m_entries[size_t(entry)].dropped = 1; }

    // The entry of least cost, the lower list on ties, the newest of those, not dropped.
    // Stays queued. False when none is left.
    [[nodiscard]] bool FindMinimum(Item& item, int32_t& cost) {
        for (;;) {
            const int32_t key = NextFilled(Key(m_floor, 0));
            if (key < 0) {
                if (m_waiting.empty()) return false;
                m_floor = m_waitingLeast;
                Admit();
                continue;
            }
            const int32_t found = CostAt(key);
            m_floor = found;
            if (int64_t{m_waitingLeast} - m_floor < kRing) Admit();
            int32_t& head = m_heads[size_t(key)];
            while (head >= 0 && m_entries[size_t(head)].dropped) head = Free(head);
            if (head >= 0) {
                m_found = head;
                m_foundKey = key;
                item = m_entries[size_t(head)].item;
                cost = found;
                return true;
            }
            m_filled[size_t(key) / 64] &= ~(uint64_t{1} << (key % 64));
        }
    }

    // Takes off the entry the last FindMinimum gave.
    void PopFound() {
        if (m_found < 0) return;
        int32_t& head = m_heads[size_t(m_foundKey)];
        if (head == m_found) {
            head = Free(head);
            if (head < 0) m_filled[size_t(m_foundKey) / 64] &= ~(uint64_t{1} << (m_foundKey % 64));
        } else {
            Drop(m_found); // something was queued above it since
        }
        m_found = kNone;
    }

private:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kEmpty = 2147483647;
    static constexpr int32_t kRing = 1024;
    static constexpr size_t kKeys = size_t(kRing) * Lists;
    static_assert(kKeys % 64 == 0);

    struct SEntry {
        Item item;
        int32_t cost;
        int32_t next; // the entry below in the same stack, or the next free one
        uint16_t list;
        uint16_t dropped;
    };

    static int32_t Key(int32_t cost, size_t list) {
        return (cost & (kRing - 1)) * int32_t{Lists} + static_cast<int32_t>(list);
    }
    // The cost of a filled key: the ring holds floor .. floor + kRing − 1.
    int32_t CostAt(int32_t key) const { return m_floor + ((key / int32_t{Lists} - m_floor) & (kRing - 1)); }

    // Puts an entry taken off on the free list; returns the entry that was below it.
    int32_t Free(int32_t entry) {
        const int32_t below = m_entries[size_t(entry)].next;
        m_entries[size_t(entry)].next = m_free;
        m_free = entry;
        return below;
    }

    void Link(int32_t entry) {
        SEntry& pushed = m_entries[size_t(entry)];
        const int32_t key = Key(pushed.cost, pushed.list);
        pushed.next = m_heads[size_t(key)];
        m_heads[size_t(key)] = entry;
        m_filled[size_t(key) / 64] |= uint64_t{1} << (key % 64);
    }

    // Into the ring, or aside when it lies a ring or more above the floor.
    void Place(int32_t entry) {
        const int32_t cost = m_entries[size_t(entry)].cost;
        if (int64_t{cost} - m_floor < kRing) {
            Link(entry);
        } else {
            m_waiting.push_back(entry);
            m_waitingLeast = std::min(m_waitingLeast, cost);
        }
    }

    template <class Visit> void ForEachFilled(Visit visit) const {
        for (size_t word = 0; word < m_filled.size(); ++word)
            for (uint64_t bits = m_filled[word]; bits != 0; bits &= bits - 1)
                visit(int32_t(word * 64) + std::countr_zero(bits));
    }

    // The first filled key from `from` on, round the ring; −1 when none.
    int32_t NextFilled(int32_t from) const {
        const size_t words = m_filled.size();
        size_t word = size_t(from) / 64;
        uint64_t bits = m_filled[word] & (~uint64_t{0} << (from % 64));
        for (size_t step = 0; step <= words; ++step) {
            if (bits != 0) return int32_t(word * 64) + std::countr_zero(bits);
            word = (word + 1) % words;
            bits = m_filled[word];
        }
        return kNone;
    }

    // Links the waiting entries the floor has come near, in the order they were pushed;
    // no entry already in the ring has their cost, as they were pushed before the floor
    // came within a ring of it.
    void Admit() {
        size_t kept = 0;
        m_waitingLeast = kEmpty;
        for (const int32_t entry : m_waiting) {
            const SEntry& waiting = m_entries[size_t(entry)];
            if (waiting.dropped) {
                Free(entry);
            } else if (int64_t{waiting.cost} - m_floor < kRing) {
                Link(entry);
            } else {
                m_waiting[kept++] = entry;
                m_waitingLeast = std::min(m_waitingLeast, waiting.cost);
            }
        }
        m_waiting.resize(kept);
    }

    // Not how the searches use the queue, but kept sound: an entry below the floor moves
    // the ring down; the stacks that no longer fit in it wait aside, oldest entry first.
    void LowerFloor(int32_t floor) {
        std::vector<int32_t> stack;
        ForEachFilled([&](int32_t key) {
            const int32_t cost = CostAt(key);
            if (int64_t{cost} - floor < kRing) return;
            stack.clear();
            for (int32_t at = m_heads[size_t(key)]; at >= 0; at = m_entries[size_t(at)].next)
                stack.push_back(at);
            m_waiting.insert(m_waiting.end(), stack.rbegin(), stack.rend());
            m_waitingLeast = std::min(m_waitingLeast, cost);
            m_heads[size_t(key)] = kNone;
            m_filled[size_t(key) / 64] &= ~(uint64_t{1} << (key % 64));
        });
        m_floor = floor;
    }

    // No entry that is not dropped lies below it.
    int32_t m_floor = 0;
    std::array<uint64_t, kKeys / 64> m_filled;
    // The newest entry per key, −1 for an empty one.
    std::array<int32_t, kKeys> m_heads;
    std::vector<SEntry> m_entries;
    int32_t m_free = kNone;
    // Entries a ring or more above the floor, in push order, and their least cost.
    std::vector<int32_t> m_waiting;
    int32_t m_waitingLeast = kEmpty;
    // The entry the last FindMinimum gave, and its key.
    int32_t m_found = kNone;
    int32_t m_foundKey = 0;
};
