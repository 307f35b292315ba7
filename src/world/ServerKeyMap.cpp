#include "world/ServerKeyMap.h"

#include <bit>

CServerKeyMap::CServerKeyMap() {
    m_entries.reserve(100);
    Rebuild(256);
}

void CServerKeyMap::Rebuild(size_t buckets) {
    m_buckets.assign(buckets, SBucket{});
    m_shift = uint32_t(32 - std::countr_zero(buckets));
    for (size_t slot = 0; slot < m_entries.size(); ++slot) {
        const auto& [key, object] = m_entries[slot];
        *Probe(key) = {key, uint32_t(slot), object};
    }
}

void CServerKeyMap::Insert(int32_t key, CBaseObject* object) {
    if (key > m_largestKey) m_largestKey = key;
    if (SBucket* bucket = Probe(key); bucket->slot != kEmpty) {
        bucket->object = object;
        m_entries[bucket->slot].second = object;
        return;
    }
    m_entries.emplace_back(key, object);
    if (2 * m_entries.size() > m_buckets.size()) {
        Rebuild(2 * m_buckets.size());
        return;
    }
    *Probe(key) = {key, uint32_t(m_entries.size() - 1), object};
}

void CServerKeyMap::Erase(int32_t key) {
    SBucket* bucket = Probe(key);
    if (bucket->slot == kEmpty) return;
    const uint32_t slot = bucket->slot;
    // Backward shift: later members of the probe run move up into the gap, so that no
    // run is broken by an empty bucket.
    const size_t mask = m_buckets.size() - 1;
    size_t gap = size_t(bucket - m_buckets.data());
    for (size_t i = (gap + 1) & mask; m_buckets[i].slot != kEmpty; i = (i + 1) & mask) {
        const size_t home = Home(m_buckets[i].key);
        // The member may fill the gap when its home does not lie cyclically in (gap, i].
        if (((i - home) & mask) >= ((i - gap) & mask)) {
            m_buckets[gap] = m_buckets[i];
            gap = i;
        }
    }
    m_buckets[gap] = SBucket{};
    if (slot + 1 != m_entries.size()) {
        m_entries[slot] = m_entries.back();
        Probe(m_entries[slot].first)->slot = slot;
    }
    m_entries.pop_back();
}

void CServerKeyMap::Clear() {
    m_entries.clear();
    m_largestKey = 0;
    Rebuild(m_buckets.size());
}
