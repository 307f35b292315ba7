#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class CBaseObject;

// Objects by key, remembering the largest key ever inserted. The entries stand in
// one dense array (walks touch no hash nodes); an open-addressed index, which also
// holds each object, finds a key in one probe run, and erasing moves the last entry
// into the gap.
class CServerKeyMap {
public:
    using SEntry = std::pair<int32_t, CBaseObject*>;

    CServerKeyMap();
    void Insert(int32_t key, CBaseObject* object);
    void Erase(int32_t key);
    [[nodiscard]] CBaseObject* Find(int32_t key) const {
        const SBucket* bucket = Probe(key);
        return bucket->slot == kEmpty ? nullptr : bucket->object;
    }
    // The same, looking first at the slot where the key was seen in a walk: a slot
    // still holding the key needs no lookup.
    [[nodiscard]] CBaseObject* Find(int32_t key, size_t slot) const {
        return slot < m_entries.size() && m_entries[slot].first == key ? m_entries[slot].second : Find(key);
    }
    void Clear();
    size_t GetCount() const { return m_entries.size(); }
    int32_t GetLargestKey() const { return m_largestKey; }
    // The keys in ascending order: walks that change the map, or whose order shows
    // in saves, go through these.
    std::vector<int32_t> SortedKeys() const {
        std::vector<int32_t> keys;
        keys.reserve(m_entries.size());
        for (const SEntry& entry : m_entries) keys.push_back(entry.first);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // Walks must not insert or erase; callers that change the map walk a copy of the keys.
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
    struct SBucket {
        int32_t key = 0;
        uint32_t slot = kEmpty;
        CBaseObject* object = nullptr;
    };

    size_t Home(int32_t key) const { return (uint32_t(key) * 0x9E3779B1u) >> m_shift; }
    // The bucket holding the key, else the empty bucket that ends its probe run.
    const SBucket* Probe(int32_t key) const {
        const size_t mask = m_buckets.size() - 1;
        for (size_t i = Home(key);; i = (i + 1) & mask)
            if (m_buckets[i].slot == kEmpty || m_buckets[i].key == key) return &m_buckets[i];
    }
    SBucket* Probe(int32_t key) { return const_cast<SBucket*>(std::as_const(*this).Probe(key)); }
    void Rebuild(size_t buckets);

    // A power of two, at least twice the entries: every probe run ends at an empty bucket.
    std::vector<SBucket> m_buckets;
    uint32_t m_shift = 0;
    std::vector<SEntry> m_entries;
    int32_t m_largestKey = 0;
};
