/*
 * Files counted objects under keys, makes new ones and recycles released ones. NewInstant takes an
 * instance from a pool or from CreateInstant, and Enter records it in m_keyTable, m_instances and
 * m_keyToNode, which have to agree. The last Release comes back through Unregister, which destroys
 * and pools the instance. One that loses its place while it may still have holders waits in
 * m_detached, where teardown finds it. Registering adds no reference. When loading, LoadDirectory
 * has to come before LoadInstantStates, which finds its instances by key.
 */
#include "core/BaseObject.h"

#include <set>
#include <vector>

#include "core/CrtRandom.h"
#include "core/Fatal.h"
#include "core/Stream.h"

CBaseObject::~CBaseObject() {
    m_manager = nullptr;
}

// Key, reference count and manager stay the target's own, because they tie an object to its own
// place in a registry.
void CBaseObject::CopyFrom(const CBaseObject& other) {
    m_flags = other.m_flags;
    m_creationKey = other.m_creationKey;
    m_savedWord = other.m_savedWord;
}

// Returns null once the last count is gone. The object may be pooled or deleted by then, so
// callers should go on with the returned pointer only.
CBaseObject* CBaseObject::Release() {
    if (--m_refCount == 0) {
        // An object without a manager belongs to whoever made it.
        if (m_manager)
            m_manager->Unregister(this);
        else if (m_orphaned)
            delete this;
        return nullptr;
    }
    return this;
}

CBaseManager* CBaseObject::SetManager(CBaseManager* manager) {
    CBaseManager* previous = m_manager;
    m_manager = manager;
    return previous;
}

CWorldOwner* CBaseObject::GetWorld() const {
    return m_manager->GetOwner();
}

CBaseWorld* CBaseObject::QueryWorld() const {
    CWorldOwner* owner = m_manager ? m_manager->GetOwner() : nullptr;
    return owner ? owner->GetWorld() : nullptr;
}

IWorldView* CBaseObject::QueryWorldView() const {
    CWorldOwner* owner = m_manager ? m_manager->GetOwner() : nullptr;
    return owner ? owner->GetWorldView() : nullptr;
}

CBaseManager::~CBaseManager() {
    CBaseManager::Destroy();
}

int CBaseManager::Create() {
    m_lowKey = 0;
    m_highKey = kDefaultHighKey;
    // Instances still registered are not destroyed, only let go of.
    LetGoOfRegistered();
    m_keyTable.reserve(1024);
    m_keyToNode.reserve(1024);
    FreePools();
    m_pools.reserve(256);
    m_poolCounts.reserve(256);
    m_maintenanceCounter = 0;
    m_maintenancePeriod = 300;
    return 1;
}

int CBaseManager::CreateForWorld(CWorldOwner* world) {
    m_world = world;
    if (!Create()) {
        m_world = nullptr;
        return 0;
    }
    return 1;
}

// The extra count keeps an instance from reaching zero when another instance's Destroy releases
// it. Destroy and DestroyAll give it back with Release.
void CBaseManager::RaiseRegistered() {
    for (auto& [key, instance] : m_keyTable) instance->AddRef();
}

void CBaseManager::Destroy() {
    RaiseRegistered();
    // The keys are copied out and looked up again because Destroy and Release can change
    // m_keyTable during the walk. The set also fixes the order: keys 7, 3 and 5 are destroyed as
    // 3, 5, 7.
    std::set<int32_t> keys;
    for (auto& [key, instance] : m_keyTable) keys.insert(key);
    for (int32_t key : keys) {
        if (CBaseObject* instance = FindInstant(key)) instance->Destroy();
    }
    // Gives back the raised count. An instance without holders drops from 1 to 0 and is pooled,
    // then deleted by FreePools below; one with two holders drops from 3 to 2 and stays in
    // m_keyTable.
    for (int32_t key : keys) {
        if (CBaseObject* instance = FindInstant(key)) instance->Release();
    }
    m_instances.clear();
    // Instances that other holders still reference go with the manager.
    for (auto& [key, instance] : m_keyTable) delete instance;
    // Instances let go of earlier (pushed out of their key, left by DestroyAll or a
    // second Create) may still have holders: those outlive the manager and delete
    // themselves at their last release.
    for (CBaseObject* instance : m_detached) {
        if (instance->GetRefCount() > 0)
            instance->Orphan();
        else
            delete instance;
    }
    m_detached.clear();
    m_keyTable.clear();
    m_highestKey = 0;
    m_keyToNode.clear();
    FreePools();
    m_world = nullptr;
}

// Unlike Destroy, this keeps the pools, key range and owner, so the manager can go on creating
// instances. The order follows the hash table, not the keys.
void CBaseManager::DestroyAll() {
    RaiseRegistered();
    std::vector<int32_t> keys;
    keys.reserve(m_keyTable.size());
    for (auto& [key, instance] : m_keyTable) keys.push_back(key);
    for (int32_t key : keys) {
        if (CBaseObject* instance = FindInstant(key)) instance->Destroy();
    }
    for (int32_t key : keys) {
        if (CBaseObject* instance = FindInstant(key)) instance->Release();
    }
    // What is left has other holders.
    LetGoOfRegistered();
}

void CBaseManager::LetGoOfRegistered() {
    // An instance found in both containers enters the set once. It keeps its manager pointer, so
    // its last Release still reaches Unregister.
    for (auto& [key, instance] : m_keyTable) m_detached.insert(instance);
    for (CBaseObject* instance : m_instances) m_detached.insert(instance);
    m_keyTable.clear();
    m_highestKey = 0;
    m_instances.clear();
    m_keyToNode.clear();
}

int32_t CBaseManager::AllocateKey() const {
    if (m_lowKey <= m_highestKey && m_highestKey < m_highKey) return m_highestKey + 1;
    // Reached when the highest key lies outside the range. With low 100, high 200 and highest 0,
    // draws of 1 and 5 make 32773, which is 73 modulo 100, so the key is 173. The high bound
    // itself is not drawn, and 0 is refused.
    const int64_t range = static_cast<int64_t>(m_highKey) - m_lowKey;
    for (int attempt = 0; attempt < 100000 && range > 0; ++attempt) {
        // Two separate statements: the order of the draws decides the key.
        int64_t high = CrtRand();
        int64_t r = high * 32768 + CrtRand();
        int32_t candidate = static_cast<int32_t>(r % range + m_lowKey);
        if (candidate != 0 && !m_keyTable.contains(candidate)) return candidate;
    }
    ReportFatalError("CBaseManager::RegisterInstant.\n Can't find first free key.\n");
}

void CBaseManager::Enter(int32_t key, CBaseObject* instance) {
    auto displaced = m_keyTable.find(key);
    // A key registered twice: the earlier instance leaves the registry but stays alive
    // for its holders; its last release pools it.
    if (displaced != m_keyTable.end() && displaced->second != instance) Detach(key, displaced->second);
    m_detached.erase(instance);
    m_instances.push_back(instance);
    m_keyToNode[key] = std::prev(m_instances.end());
    m_keyTable[key] = instance;
    if (key > m_highestKey) m_highestKey = key;
    instance->SetKey(key);
    m_lastKey = key;
    instance->SetManager(this);
}

void CBaseManager::Detach(int32_t key, CBaseObject* instance) {
    Leave(key, instance);
    instance->SetKey(-1);
    m_detached.insert(instance);
}

void CBaseManager::Leave(int32_t key, CBaseObject* instance) {
    auto table = m_keyTable.find(key);
    // The identity test is needed because an instance that was let go of keeps its old key, which
    // a newer instance may hold by now. That one's entries must survive.
    if (table != m_keyTable.end() && table->second == instance) m_keyTable.erase(table);
    auto node = m_keyToNode.find(key);
    if (node != m_keyToNode.end() && *node->second == instance) {
        m_instances.erase(node->second);
        m_keyToNode.erase(node);
    }
}

int32_t CBaseManager::RegisterInstant(CBaseObject* instance) {
    int32_t key = AllocateKey();
    Enter(key, instance);
    return key;
}

CBaseObject* CBaseManager::RegisterInstantAt(int32_t key, CBaseObject* instance) {
    CBaseObject* previous = FindInstant(key);
    Enter(key, instance);
    return previous;
}

// The instance is neither destroyed nor put in m_detached: the caller takes it over. It keeps its
// key and manager, so a last Release still pools it here.
CBaseObject* CBaseManager::RemoveInstant(int32_t key) {
    CBaseObject* instance = FindInstant(key);
    if (instance) Leave(key, instance);
    return instance;
}

// Null can mean that the old key is empty, that both keys are equal, or that the move displaced
// nobody.
CBaseObject* CBaseManager::RekeyInstant(int32_t oldKey, int32_t newKey) {
    CBaseObject* instance = FindInstant(oldKey);
    if (!instance || oldKey == newKey) return nullptr;
    CBaseObject* previous = FindInstant(newKey);
    if (previous) Detach(newKey, previous);
    auto node = m_keyToNode.find(oldKey);
    m_keyTable.erase(oldKey);
    m_keyTable[newKey] = instance;
    if (newKey > m_highestKey) m_highestKey = newKey;
    if (node != m_keyToNode.end()) {
        // The list node is only indexed anew, so the instance keeps its place in iteration and
        // save order.
        auto position = node->second;
        m_keyToNode.erase(node);
        m_keyToNode[newKey] = position;
    }
    instance->SetKey(newKey);
    return previous;
}

CBaseObject* CBaseManager::FindFirstOfClass(int32_t creationKey) const {
    for (auto& [key, instance] : m_keyTable) {
        if (instance->GetCreationKey() == creationKey) return instance;
    }
    return nullptr;
}

CBaseObject* CBaseManager::TakePooled(int32_t creationKey) {
    auto count = m_poolCounts.find(creationKey);
    auto pool = m_pools.find(creationKey);
    if (count == m_poolCounts.end() || count->second < 1 || pool == m_pools.end() || pool->second.empty())
        return nullptr;
    CBaseObject* instance = pool->second.front();
    pool->second.pop_front();
    return instance;
}

CBaseObject* CBaseManager::NewInstant(int32_t creationKey, int32_t key) {
    CBaseObject* instance = TakePooled(creationKey);
    if (!instance) instance = CreateInstant(creationKey);
    if (!instance) return nullptr;
    instance->SetFlags(0);
    instance->SetCreationKey(creationKey);
    // Registered before Create runs, so that Create can already use the key and manager. A key of
    // -1 asks for a fresh one; another key pushes out its present holder.
    Enter(key == -1 ? AllocateKey() : key, instance);
    instance->Create();
    return instance;
}

void CBaseManager::Unregister(CBaseObject* instance) {
    if (!instance || instance->GetRefCount() != 0) return;
    auto node = m_keyToNode.find(instance->GetKey());
    if (node != m_keyToNode.end() && *node->second == instance) {
        m_instances.erase(node->second);
        m_keyToNode.erase(node);
    }
    // During this call a registered instance is already off m_instances but still in m_keyTable,
    // so a lookup by key finds it. PoolInstant drops that entry afterwards.
    instance->Destroy();
    instance->SetManager(nullptr);
    PoolInstant(instance);
}

int CBaseManager::PoolInstant(CBaseObject* instance) {
    Leave(instance->GetKey(), instance);
    m_detached.erase(instance);
    m_pools[instance->GetCreationKey()].push_back(instance);
    instance->SetKey(-1);
    ++m_poolCounts[instance->GetCreationKey()];
    return 0;
}

void CBaseManager::FreePools() {
    for (auto& [creationKey, pool] : m_pools) {
        for (CBaseObject* instance : pool) delete instance;
    }
    m_pools.clear();
    m_poolCounts.clear();
}

void CBaseManager::Maintain() {
    if (++m_maintenanceCounter < m_maintenancePeriod) return;
    m_maintenanceCounter = 0;
    // Freeing comes first so that the instances pooled below stay available to TakePooled until
    // the next pass deletes them.
    FreePools();
    std::vector<CBaseObject*> snapshot(m_instances.begin(), m_instances.end());
    for (CBaseObject* instance : snapshot) {
        if (instance->GetRefCount() == 0) PoolInstant(instance);
    }
}

// With keys 5, 40 and 200, a range of 10 to 100 makes 40 the highest, so the next key is 41. Keys
// outside the range stay registered.
void CBaseManager::SetKeyRange(int32_t low, int32_t high) {
    // Keys are compared as unsigned values, for the range and for the largest.
    uint32_t highest = 0;
    for (auto& [key, instance] : m_keyTable) {
        uint32_t k = static_cast<uint32_t>(key);
        if (static_cast<uint32_t>(low) <= k && k <= static_cast<uint32_t>(high) && k > highest) highest = k;
    }
    m_highestKey = static_cast<int32_t>(highest);
    m_lowKey = low;
    m_highKey = high;
}

void CBaseManager::ReleaseUnreferenced() {
    // A snapshot, since an instance's Destroy may release (and unlist) others; each is
    // looked up again before its release.
    std::vector<std::pair<int32_t, CBaseObject*>> snapshot;
    snapshot.reserve(m_instances.size());
    for (CBaseObject* instance : m_instances) snapshot.emplace_back(instance->GetKey(), instance);
    for (auto& [key, instance] : snapshot) {
        // The pointer is compared before it is used, since an earlier Release may have taken this
        // instance off the registry. The count then goes to 1 because Release acts on reaching
        // zero.
        if (FindInstant(key) != instance || instance->GetRefCount() != 0) continue;
        instance->SetRefCount(1);
        instance->Release();
    }
}

size_t CBaseManager::GetPooledCount(int32_t creationKey) const {
    auto pool = m_pools.find(creationKey);
    return pool == m_pools.end() ? 0 : pool->second.size();
}

// Counts the poolings since the pools were last freed. TakePooled does not lower it, while
// GetPooledCount gives what is in the pool now.
int32_t CBaseManager::GetPoolCount(int32_t creationKey) const {
    auto count = m_poolCounts.find(creationKey);
    return count == m_poolCounts.end() ? 0 : count->second;
}

void CBaseManager::SaveDirectory(CStream& stream) {
    stream.WriteInt32(static_cast<int32_t>(m_instances.size()));
    for (CBaseObject* instance : m_instances) {
        stream.WriteInt32(instance->GetKey());
        stream.WriteInt32(instance->GetCreationKey());
        stream.WriteInt32(instance->GetSavedWord());
    }
}

void CBaseManager::LoadDirectory(CStream& stream) {
    FreePools();
    int32_t count = stream.ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        int32_t key = stream.ReadInt32();
        int32_t creationKey = stream.ReadInt32();
        int32_t savedWord = stream.ReadInt32();
        // A damaged or truncated directory ends the load instead of making
        // instances from zeros; an unknown creation key is skipped.
        if (!stream.IsOk()) break;
        if (CBaseObject* instance = NewInstant(creationKey, key)) instance->SetSavedWord(savedWord);
    }
}

void CBaseManager::SaveInstantStates(CStream& stream) {
    for (CBaseObject* instance : m_instances) {
        stream.WriteInt32(instance->GetKey());
        // A real key equal to the end mark is followed by 1 and the closing mark by 0.
        // LoadInstantStates reads that byte to tell them apart: 1 goes on to the lookup, 0 ends
        // the load.
        if (instance->GetKey() == kStateEndMark) stream.WriteUInt8(1);
        instance->Save(stream);
    }
    stream.WriteInt32(kStateEndMark);
    stream.WriteUInt8(0);
}

void CBaseManager::LoadInstantStates(CStream& stream) {
    for (;;) {
        // A key cut short ends the states: its zero fill could name a registered key 0.
        uint8_t bytes[4] = {};
        if (stream.Read(bytes, 4) != 4) return;
        int32_t key = static_cast<int32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                                           static_cast<uint32_t>(bytes[3]) << 24);
        if (key == kStateEndMark && stream.ReadUInt8() == 0) return;
        CBaseObject* instance = FindInstant(key);
        if (!instance) {
            // The records carry no lengths: what follows cannot be found again, so the
            // stream is marked failed for its reader to refuse rather than misread.
            stream.SetOk(false);
            return;
        }
        instance->Load(stream);
    }
}

CBaseObject* CInstantIterator::First(CBaseManager* manager) {
    // The count is lowered directly instead of through Release, so that ending a walk does not
    // unregister or delete the manager.
    if (m_manager) m_manager->SetRefCount(m_manager->GetRefCount() - 1);
    m_manager = manager;
    if (!m_manager) return nullptr;
    m_manager->AddRef();
    m_next = m_manager->m_instances.begin();
    return Next();
}

CBaseObject* CInstantIterator::Next() {
    if (!m_manager || m_next == m_manager->m_instances.end()) return nullptr;
    // The step to the next node comes before the return. Erasing a list node invalidates only
    // iterators to that node, so the returned instance may go while m_next stays usable.
    return *m_next++;
}

void CInstantIterator::Release() {
    if (m_manager) m_manager->SetRefCount(m_manager->GetRefCount() - 1);
    m_manager = nullptr;
}
