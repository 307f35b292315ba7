#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// The priority queue of the path searches: a few short doubly linked lists, each sorted
// by ascending cost, a node's list chosen by the caller (a column mod the list count).
// A requeued node goes in front of the nodes of equal cost, so the newest of equal costs
// comes first; its place is sought from the tail, where new costs mostly belong.
// Each node's links and queued cost share one compact record, and the heads' costs are
// kept together, so walks and the search for the minimum read few cache lines.
template <size_t Lists> class CSearchQueue {
public:
    // Nodes are 0 .. count − 1; empties the queue.
    void Resize(size_t count) {
        m_links.assign(count, SLink{});
        ClearHeads();
    }

    void Clear() {
        ForEach([this](int32_t node) { m_links[size_t(node)] = SLink{}; });
        ClearHeads();
    }

    void Remove(int32_t node, size_t list) {
        SLink& link = m_links[size_t(node)];
        if (!link.queued) return;
        if (link.previous >= 0) {
            m_links[size_t(link.previous)].next = link.next;
        } else {
            SetHead(list, link.next);
        }
        (link.next >= 0 ? m_links[size_t(link.next)].previous : m_tails[list]) = link.previous;
        link = SLink{};
    }

    // Queues a node at a cost or moves it there; a node that heads its list stays there
    // (its cost can only have fallen).
    void Requeue(int32_t node, int32_t cost, size_t list) {
        if (m_heads[list] == node) {
            m_links[size_t(node)].cost = m_headCosts[list] = cost;
            return;
        }
        Remove(node, list);
        int32_t before = m_tails[list], after = kNone;
        while (before >= 0 && m_links[size_t(before)].cost >= cost) {
            after = before;
            before = m_links[size_t(before)].previous;
        }
        m_links[size_t(node)] = {cost, before, after, 1};
        if (before >= 0) {
            m_links[size_t(before)].next = node;
        } else {
            SetHead(list, node);
        }
        (after >= 0 ? m_links[size_t(after)].previous : m_tails[list]) = node;
    }

    // The head of least cost below unreached, the lower list on ties; −1 when none.
    int32_t FindMinimum(int32_t unreached) const {
        int32_t found = kNone, best = unreached;
        for (size_t list = 0; list < Lists; ++list) {
            if (m_headCosts[list] < best) {
                best = m_headCosts[list];
                found = m_heads[list];
            }
        }
        return found;
    }

    // Every queued node, in no particular order; visit may forget the node's links.
    template <class Visit> void ForEach(Visit visit) const {
        for (int32_t head : m_heads) {
            for (int32_t at = head; at >= 0;) {
                const int32_t next = m_links[size_t(at)].next;
                visit(at);
                at = next;
            }
        }
    }

private:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kEmpty = 2147483647; // the head cost of an empty list

    struct SLink {
        int32_t cost = kEmpty;
        int32_t previous = kNone;
        int32_t next = kNone;
        int32_t queued = 0;
    };

    void SetHead(size_t list, int32_t node) {
        m_heads[list] = node;
        m_headCosts[list] = node >= 0 ? m_links[size_t(node)].cost : kEmpty;
    }
    void ClearHeads() {
        m_heads.fill(kNone);
        m_tails.fill(kNone);
        m_headCosts.fill(kEmpty);
    }

    std::array<int32_t, Lists> m_headCosts;
    std::array<int32_t, Lists> m_heads;
    std::array<int32_t, Lists> m_tails;
    std::vector<SLink> m_links;
};

// The same order as CSearchQueue (least cost, then the lower list, then the newest) for
// searches whose minimum only grows once they run: per cost, one newest-first list per
// list number, in a ring of kBuckets costs chosen by cost mod kBuckets, so queueing never
// walks. The minimum is sought from the last one upward. Record holds the node's cost,
// previous and next node, queued flag and `list`, its list number, and may add the
// search's own state of the node, so that one record holds all it reads of a node.
template <size_t Lists, class Record> class CBucketQueue {
public:
    // Nodes are 0 .. count − 1, each with a fresh record; empties the queue.
    void Resize(size_t count) {
        m_records.assign(count, Record{});
        ClearBuckets();
    }
    size_t Size() const { return m_records.size(); }

    Record& At(int32_t node) { return m_records[size_t(node)]; }
    const Record& At(int32_t node) const { return m_records[size_t(node)]; }

    // Empties the queue; the records keep their other fields.
    void Clear() {
        ForEach([this](int32_t node) { Unlink(m_records[size_t(node)]); });
        ClearBuckets();
    }

    void Remove(int32_t node) {
        Record& record = m_records[size_t(node)];
        if (!record.queued) return;
        if (record.previous >= 0) {
            m_records[size_t(record.previous)].next = record.next;
        } else {
            SBucket& bucket = BucketOf(record.cost);
            bucket.heads[record.list] = record.next;
            if (record.next < 0) bucket.filled &= ~(1u << record.list);
        }
        if (record.next >= 0) m_records[size_t(record.next)].previous = record.previous;
        Unlink(record);
    }

    // Queues a node at a cost or moves it there, in the list numbered record.list.
    void Requeue(int32_t node, int32_t cost) {
        Remove(node);
        Record& record = m_records[size_t(node)];
        SBucket& bucket = BucketOf(cost);
        int32_t& head = bucket.heads[record.list];
        record.cost = cost;
        record.previous = kNone;
        record.next = head;
        record.queued = 1;
        if (head >= 0) m_records[size_t(head)].previous = node;
        head = node;
        bucket.filled |= 1u << record.list;
        m_floor = std::min(m_floor, cost);
    }

    // The node of least cost below unreached, the lower list on ties, the newest of
    // those; −1 when none.
    int32_t FindMinimum(int32_t unreached) {
        for (int64_t cost = m_floor; cost < int64_t{m_floor} + kBuckets && cost < unreached; ++cost) {
            const SBucket& bucket = BucketOf(int32_t(cost));
            // A list may hold costs a whole ring above as well; the newest of this cost
            // is the first of them met.
            for (uint32_t filled = bucket.filled; filled != 0; filled &= filled - 1) {
                for (int32_t at = bucket.heads[size_t(std::countr_zero(filled))]; at >= 0;
                     at = m_records[size_t(at)].next) {
                    if (m_records[size_t(at)].cost != cost) continue;
                    m_floor = int32_t(cost);
                    return at;
                }
            }
        }
        // Nothing within the ring's reach: go on from the least queued cost.
        int32_t least = kEmpty;
        ForEach([this, &least](int32_t node) { least = std::min(least, m_records[size_t(node)].cost); });
        if (least >= unreached || least == m_floor) return kNone;
        m_floor = least;
        return FindMinimum(unreached);
    }

    // Every queued node, in no particular order; visit may forget the node's links.
    template <class Visit> void ForEach(Visit visit) const {
        for (const SBucket& bucket : m_buckets) {
            for (uint32_t filled = bucket.filled; filled != 0; filled &= filled - 1) {
                for (int32_t at = bucket.heads[size_t(std::countr_zero(filled))]; at >= 0;) {
                    const int32_t next = m_records[size_t(at)].next;
                    visit(at);
                    at = next;
                }
            }
        }
    }

private:
    static constexpr int32_t kNone = -1;
    static constexpr int32_t kEmpty = 2147483647;
    static constexpr int32_t kBuckets = 1024;

    struct SBucket {
        std::array<int32_t, Lists> heads;
        uint32_t filled; // a bit per list that is not empty
    };

    SBucket& BucketOf(int32_t cost) { return m_buckets[size_t(cost % kBuckets)]; }
    const SBucket& BucketOf(int32_t cost) const { return m_buckets[size_t(cost % kBuckets)]; }
    static void Unlink(Record& record) {
        record.previous = record.next = kNone;
        record.queued = 0;
    }
    void ClearBuckets() {
        for (SBucket& bucket : m_buckets) {
            bucket.heads.fill(kNone);
            bucket.filled = 0;
        }
        m_floor = kEmpty;
    }

    // No queued cost is below it.
    int32_t m_floor = kEmpty;
    std::array<SBucket, size_t(kBuckets)> m_buckets;
    std::vector<Record> m_records;
};
