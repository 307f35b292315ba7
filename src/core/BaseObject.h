#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <unordered_set>

class CStream;
class CBaseManager;
class CBaseWorld;

// What the services below the worlds (figures, terrain sounds) read of the world an
// object lives in; the worlds answer it.
class IWorldView {
public:
    // The world's object flags (0x4000: bounding boxes are drawn).
    virtual uint32_t GetWorldFlags() const = 0;
    // Ticks so far, with the client's fraction of the current tick.
    virtual float GetFrameNumber() const = 0;
    // The hour of the day.
    virtual double GetHour() const = 0;
    // The manager that makes the objects' drawing parts; null on a server.
    virtual CBaseManager* GetSpecificManager() = 0;

protected:
    ~IWorldView() = default;
};

// What a manager's owner offers: a world, or a party with its own managers.
class CWorldOwner {
public:
    virtual ~CWorldOwner() = default;
    virtual CBaseWorld* GetWorld() = 0;
    // The same world as the services below the worlds see it; null without one.
    virtual IWorldView* GetWorldView() { return nullptr; }
};

// Root of every game object and manager: an intrusive reference count, the key its
// manager registered it under, the creation key it was made by, and the operations
// every object answers. The last Release hands the object back to its manager.
class CBaseObject {
public:
    CBaseObject() = default;
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    virtual ~CBaseObject();

    virtual void CopyFrom(const CBaseObject& other);
    virtual int Create() = 0;
    // May run twice on one instance (manager teardown, then the last release).
    virtual void Destroy() = 0;
    virtual CBaseObject* Release();
    virtual void ReleaseLinks() {}
    virtual int Segment() { return 0; }
    virtual const char* GetName() const { return "noname"; }
    virtual const char* GetDescription() const { return "nodesc"; }
    virtual void Load(CStream& /*stream*/) {}
    virtual void Save(CStream& /*stream*/) {}
    virtual const char* GetClassName() const = 0;
    virtual int GetClassId() const = 0;

    void AddRef() { ++m_refCount; }
    int32_t GetRefCount() const { return m_refCount; }
    void SetRefCount(int32_t count) { m_refCount = count; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    int32_t GetKey() const { return m_key; }
    void SetKey(int32_t key) { m_key = key; }
    int32_t GetCreationKey() const { return m_creationKey; }
    void SetCreationKey(int32_t key) { m_creationKey = key; }
    int32_t GetSavedWord() const { return m_savedWord; }
    void SetSavedWord(int32_t word) { m_savedWord = word; }
    CBaseManager* GetManager() const { return m_manager; }
    CBaseManager* SetManager(CBaseManager* manager);
    // Its manager went while holders still counted it: the object leaves the
    // manager and deletes itself at its last release.
    void Orphan() {
        m_manager = nullptr;
        m_orphaned = true;
    }

    // The owner of this object's manager; the object must have a manager.
    CWorldOwner* GetWorld() const;
    // The world behind the manager's owner, or null when the manager has none.
    CBaseWorld* QueryWorld() const;
    // That world's view for the services below the worlds, or null.
    IWorldView* QueryWorldView() const;

private:
    int32_t m_refCount = 0;
    uint32_t m_flags = 0;
    int32_t m_key = -1;
    int32_t m_creationKey = 0;
    CBaseManager* m_manager = nullptr;
    int32_t m_savedWord = 0;
    bool m_orphaned = false;
};

// Registry and factory of one family of objects: creates instances by creation key,
// gives each a unique key, keeps them in registration order, pools released
// instances per creation key and reuses them.
class CBaseManager : public CBaseObject {
public:
    static constexpr int32_t kDefaultHighKey = 2000000000;
    static constexpr int32_t kStateEndMark = -1313;

    CBaseManager() = default;
    ~CBaseManager() override;

    int Create() override;
    void Destroy() override;
    void Load(CStream& stream) override { LoadDirectory(stream); }
    void Save(CStream& stream) override { SaveDirectory(stream); }

    virtual int CreateForWorld(CWorldOwner* world);
    [[nodiscard]] virtual CBaseObject* CreateInstant(int32_t creationKey) = 0;
    virtual void DestroyAll();
    virtual int AddArchive(const char* /*name*/) { return 0; }
    virtual int RemoveArchive(const char* /*name*/) { return 0; }
    virtual int CloseArchives() { return 0; }
    // The block of that name, or null; its size goes to outSize when given.
    virtual const uint8_t* GetResource(const char* /*name*/, uint32_t* /*outSize*/ = nullptr) {
        return nullptr;
    }
    virtual bool CloseFile(void* /*block*/) { return false; }
    virtual int HasResource(const char* /*name*/) { return 0; }
    virtual void FreeCaches() {}
    virtual CBaseObject* NewInstant(int32_t creationKey, int32_t key = -1);
    virtual void Unregister(CBaseObject* instance);

    int32_t RegisterInstant(CBaseObject* instance);
    CBaseObject* RegisterInstantAt(int32_t key, CBaseObject* instance);
    CBaseObject* RemoveInstant(int32_t key);
    CBaseObject* RekeyInstant(int32_t oldKey, int32_t newKey);
    [[nodiscard]] CBaseObject* FindInstant(int32_t key) const {
        auto it = m_keyTable.find(key);
        return it == m_keyTable.end() ? nullptr : it->second;
    }
    [[nodiscard]] CBaseObject* FindFirstOfClass(int32_t creationKey) const;
    int PoolInstant(CBaseObject* instance);
    CBaseObject* TakePooled(int32_t creationKey);
    void FreePools();
    void Maintain();
    void SetKeyRange(int32_t low, int32_t high);
    void SetWorld(CWorldOwner* world) { m_world = world; }
    CWorldOwner* GetOwner() const { return m_world; }

    void SaveDirectory(CStream& stream);
    void LoadDirectory(CStream& stream);
    void SaveInstantStates(CStream& stream);
    // Reads states up to the end mark; a key no instance holds ends the load and
    // clears the stream's ok flag.
    void LoadInstantStates(CStream& stream);
    void ReleaseUnreferenced();

    size_t GetInstanceCount() const { return m_instances.size(); }
    int32_t GetHighestKey() const { return m_highestKey; }
    int32_t GetLastKey() const { return m_lastKey; }
    size_t GetPooledCount(int32_t creationKey) const;
    int32_t GetPoolCount(int32_t creationKey) const;

private:
    friend class CInstantIterator;
    using InstanceList = std::list<CBaseObject*>;

    int32_t AllocateKey() const;
    void Enter(int32_t key, CBaseObject* instance);
    void Leave(int32_t key, CBaseObject* instance);
    void RaiseRegistered();
    // Takes an instance that another one pushed out of its key off the registry; it stays
    // this manager's until its last release pools it or the manager goes.
    void Detach(int32_t key, CBaseObject* instance);
    // Empties the registry without destroying its instances; like pushed-out ones they
    // stay this manager's (keys unchanged) until their last release or the manager goes.
    void LetGoOfRegistered();

    std::unordered_map<int32_t, CBaseObject*> m_keyTable;
    int32_t m_highestKey = 0;
    InstanceList m_instances;
    std::unordered_map<int32_t, InstanceList::iterator> m_keyToNode;
    std::unordered_map<int32_t, std::list<CBaseObject*>> m_pools;
    std::unordered_map<int32_t, int32_t> m_poolCounts;
    int32_t m_lowKey = 0;
    int32_t m_highKey = kDefaultHighKey;
    int32_t m_maintenanceCounter = -1;
    int32_t m_maintenancePeriod = -1;
    int32_t m_lastKey = -1;
    CWorldOwner* m_world = nullptr;
    // Instances off the registry that holders may still release: deleted with the
    // manager, or orphaned by it while still counted.
    std::unordered_set<CBaseObject*> m_detached;
};

// Walks a manager's instances in registration order while holding a count on the
// manager. The instance just returned may be released; the next one must stay.
class CInstantIterator {
public:
    CInstantIterator() = default;
    explicit CInstantIterator(CBaseManager* manager) { First(manager); }
    CInstantIterator(const CInstantIterator&) = delete;
    CInstantIterator& operator=(const CInstantIterator&) = delete;
    ~CInstantIterator() { Release(); }

    CBaseObject* First(CBaseManager* manager);
    CBaseObject* Next();
    void Release();

private:
    CBaseManager* m_manager = nullptr;
    CBaseManager::InstanceList::iterator m_next;
};
