#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/BaseObject.h"

class CChunkArchive;

// Diagnostic print: formats and writes only when debug text is wanted.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Warning print: refusals and failures the user is always told of (standard
// error by default).
void WarningPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Counted reference to a game object: holding adds one reference, letting go
// releases it, so the object returns to its manager after the last holder.
class CObjectRef {
public:
    CObjectRef() = default;
    explicit CObjectRef(CBaseObject* object) { Assign(object); }
    CObjectRef(const CObjectRef& other) { Assign(other.m_object); }
    CObjectRef(CObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CObjectRef& operator=(const CObjectRef& other) {
        Assign(other.m_object);
        return *this;
    }
    CObjectRef& operator=(CObjectRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~CObjectRef() { Reset(); }

    void Assign(CBaseObject* object) {
        if (object == m_object) return;
        Reset();
        if (object) object->AddRef();
        m_object = object;
    }
    // Releases the held object and clears; returns the object's Release result.
    CBaseObject* Release() {
        CBaseObject* object = std::exchange(m_object, nullptr);
        return object ? object->Release() : nullptr;
    }
    void Reset() { Release(); }

    CBaseObject* Get() const { return m_object; }
    CBaseObject* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const CBaseObject* object) const { return m_object == object; }

private:
    CBaseObject* m_object = nullptr;
};

// A counted reference typed to the class it holds.
template <class T> class CTypedRef : public CObjectRef {
public:
    CTypedRef() = default;
    explicit CTypedRef(T* object) : CObjectRef(object) {}
    void Assign(T* object) { CObjectRef::Assign(object); }
    T* Get() const { return static_cast<T*>(CObjectRef::Get()); }
    T* operator->() const { return Get(); }
};

// Releases and clears each of n references.
void ReleaseRefArray(CObjectRef* references, size_t n);

// A list of counted references; freeing a node releases its reference.
class CObjectRefList {
public:
    using List = std::list<CObjectRef>;
    using iterator = List::iterator;
    using const_iterator = List::const_iterator;

    iterator AddTail(CBaseObject* object) {
        m_list.emplace_back(object);
        return std::prev(m_list.end());
    }
    iterator AddHead(CBaseObject* object) {
        m_list.emplace_front(object);
        return m_list.begin();
    }
    iterator FreeNode(iterator node) { return m_list.erase(node); }
    bool Remove(CBaseObject* object);
    void RemoveAll() { m_list.clear(); }
    bool Contains(const CBaseObject* object) const;
    size_t GetCount() const { return m_list.size(); }
    bool IsEmpty() const { return m_list.empty(); }
    iterator begin() { return m_list.begin(); }
    iterator end() { return m_list.end(); }
    const_iterator begin() const { return m_list.begin(); }
    const_iterator end() const { return m_list.end(); }

private:
    List m_list;
};

// A contiguous array of counted references typed to the class they hold, for lists
// walked every tick: no node per entry, and the storage is kept when emptied. Adding
// at the head moves the others. A reference taken out is released once the array is
// whole again, so whatever its release sets off finds the array in order.
template <class T> class CRefArray {
public:
    using Array = std::vector<CTypedRef<T>>;
    using iterator = typename Array::iterator;
    using const_iterator = typename Array::const_iterator;

    void AddTail(T* object) { m_array.emplace_back(object); }
    void AddHead(T* object) { m_array.emplace(m_array.begin(), object); }
    // Adds the objects at the head, the last one first, as AddHead on each in turn would.
    void AddHeads(const std::vector<T*>& objects) {
        m_array.insert(m_array.begin(), objects.size(), CTypedRef<T>{});
        for (size_t i = 0; i < objects.size(); ++i) m_array[objects.size() - 1 - i].Assign(objects[i]);
    }
    // Frees one entry; returns the entry that followed it.
    iterator FreeNode(iterator entry) {
        CTypedRef<T> held = std::move(*entry);
        return m_array.erase(entry);
    }
    // Removes the first entry holding the object; false when none does.
    bool Remove(const CBaseObject* object) {
        auto it =
            std::ranges::find_if(m_array, [object](const CObjectRef& ref) { return ref.Get() == object; });
        if (it == m_array.end()) return false;
        FreeNode(it);
        return true;
    }
    void RemoveAll() {
        Array held;
        held.swap(m_array);
        held.clear();
        if (m_array.empty()) m_array.swap(held);
    }
    bool Contains(const CBaseObject* object) const {
        return std::ranges::any_of(m_array, [object](const CObjectRef& ref) { return ref.Get() == object; });
    }
    // Turns the order around: a list filled at its tail then runs as if filled at its head.
    void Reverse() { std::reverse(m_array.begin(), m_array.end()); }
    size_t GetCount() const { return m_array.size(); }
    bool IsEmpty() const { return m_array.empty(); }
    const CTypedRef<T>& operator[](size_t i) const { return m_array[i]; }
    // The start of the storage, for asking the cache for it ahead of a walk.
    const void* Data() const { return m_array.data(); }
    iterator begin() { return m_array.begin(); }
    iterator end() { return m_array.end(); }
    const_iterator begin() const { return m_array.begin(); }
    const_iterator end() const { return m_array.end(); }

private:
    Array m_array;
};

// A list of plain values (object keys or addresses), with no counting.
using CIdList = std::list<intptr_t>;

// Small shared record with a 16-bit count that deletes itself at zero; not managed.
class CRefObject {
public:
    CRefObject() = default;
    CRefObject(const CRefObject&) = delete;
    CRefObject& operator=(const CRefObject&) = delete;
    virtual ~CRefObject() = default;
    virtual void Serialize(CChunkArchive& /*archive*/) {}

    void AddRef() { ++m_refCount; }
    // Returns the count after the decrement; at 0 the object is gone.
    int Release() {
        int count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }
    uint16_t GetRefCount() const { return m_refCount; }

private:
    uint16_t m_refCount = 0;
};

// Counted object of the renderer, destroyed when its last holder releases it. It also
// keeps the result of the last device call made through it. Counts are plain integers:
// only the main thread takes and releases references.
class CRefCounted {
public:
    virtual ~CRefCounted() = default;
    void AddRef() { ++m_refCount; }
    int32_t GetRefCount() const { return m_refCount; }
    // Deletes the object when the count was 1; returns the count after the decrement.
    int32_t Release() {
        if (m_refCount-- == 1) {
            delete this;
            return 0;
        }
        return m_refCount;
    }
    uint32_t GetLastResult() const { return m_lastResult; }
    void SetLastResult(uint32_t result) { m_lastResult = result; }

private:
    int32_t m_refCount = 0;
    uint32_t m_lastResult = 0;
};

// Holds one reference to a counted object; copies hold one more.
template <class T> class CRefCountedPtr {
public:
    CRefCountedPtr() = default;
    explicit CRefCountedPtr(T* object) : m_object(object) {
        if (m_object) m_object->AddRef();
    }
    CRefCountedPtr(const CRefCountedPtr& other) : CRefCountedPtr(other.m_object) {}
    CRefCountedPtr& operator=(const CRefCountedPtr& other) {
        CRefCountedPtr copy(other);
        std::swap(m_object, copy.m_object);
        return *this;
    }
    ~CRefCountedPtr() { Release(); }
    // Holds the object instead: takes its reference first, then releases the old one,
    // so that holding the same object again keeps its count.
    void Assign(T* object) {
        if (object) object->AddRef();
        T* old = std::exchange(m_object, object);
        if (old) old->Release();
    }
    void Release() {
        if (m_object) std::exchange(m_object, nullptr)->Release();
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// An object with an interlocked count, kept alive by the threads it runs on.
class CInterlockedObject {
public:
    virtual ~CInterlockedObject() = default;
    void AddRefInterlocked() { m_refCount.fetch_add(1); }
    void ReleaseInterlocked() {
        if (m_refCount.fetch_sub(1) == 1) delete this;
    }
    // Lowers the count without ever deleting.
    void DropInterlocked() { m_refCount.fetch_sub(1); }

private:
    std::atomic<int32_t> m_refCount{0};
};

// Starts a detached thread with the given stack size that runs body on the object
// while holding one interlocked count on it. Returns false when no thread started.
bool StartObjectThread(CInterlockedObject* object, std::function<void()> body, size_t stackSize);

// An empty base with only a virtual destructor.
class CPolymorphicBase {
public:
    virtual ~CPolymorphicBase() = default;
};

// Dynamic array of trivially copyable elements with 32-byte aligned storage. Grows
// by the stored grow-by, or by an eighth of the count clamped to 4..1024.
template <class T> class CAlignedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    CAlignedArray() = default;
    CAlignedArray(const CAlignedArray& other) { Copy(other); }
    CAlignedArray& operator=(const CAlignedArray& other) {
        if (this != &other) Copy(other);
        return *this;
    }
    ~CAlignedArray() { FreeStorage(); }

    void SetSize(size_t n, ptrdiff_t growBy = -1) {
        if (growBy != -1) m_growBy = static_cast<size_t>(growBy);
        if (n == 0) {
            // The grow-by just given stays for the next growth.
            Free(m_data);
            m_data = nullptr;
            m_count = m_capacity = 0;
            return;
        }
        if (!m_data) {
            m_data = Allocate(n);
            m_count = m_capacity = n;
            return;
        }
        if (n <= m_capacity) {
            m_count = n;
            return;
        }
        size_t grow = m_growBy;
        if (grow == 0) grow = std::min<size_t>(std::max<size_t>(m_count / 8, 4), 1024);
        size_t capacity = std::max(n, m_capacity + grow);
        T* data = Allocate(capacity);
        std::memcpy(static_cast<void*>(data), m_data, m_count * sizeof(T));
        Free(m_data);
        m_data = data;
        m_capacity = capacity;
        m_count = n;
    }
    void Copy(const CAlignedArray& other) {
        SetSize(other.m_count);
        if (other.m_count) std::memcpy(static_cast<void*>(m_data), other.m_data, other.m_count * sizeof(T));
    }
    void SetAtGrow(size_t index, const T& element) {
        if (index >= m_count) SetSize(index + 1);
        m_data[index] = element;
    }
    void Add(const T& element) { SetAtGrow(m_count, element); }
    void FreeStorage() {
        Free(m_data);
        InitEmpty();
    }

    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }
    size_t GetSize() const { return m_count; }
    size_t GetCapacity() const { return m_capacity; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_count; }

private:
    void InitEmpty() {
        m_data = nullptr;
        m_count = m_capacity = 0;
        m_growBy = 0;
    }
    // The block's own address sits in the pointer-sized slot just before the data.
    static T* Allocate(size_t n) {
        const size_t slot = sizeof(void*);
        void* block = std::malloc(n * sizeof(T) + 31 + slot);
        if (!block) throw std::bad_alloc();
        uintptr_t data = (reinterpret_cast<uintptr_t>(block) + slot + 31) & ~uintptr_t(31);
        std::memcpy(reinterpret_cast<void*>(data - slot), &block, slot);
        return reinterpret_cast<T*>(data);
    }
    static void Free(T* data) {
        if (!data) return;
        void* block;
        std::memcpy(&block, reinterpret_cast<char*>(data) - sizeof(void*), sizeof(void*));
        std::free(block);
    }

    T* m_data = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
    size_t m_growBy = 0;
};

// Sorts unsigned keys in place, least significant byte first, one counting pass per byte.
template <class T> void RadixSort(T* keys, size_t n) {
    static_assert(std::is_unsigned_v<T>);
    thread_local CAlignedArray<T> scratch;
    if (n < 2) return;
    scratch.SetSize(n);
    T* from = keys;
    T* to = scratch.GetData();
    for (unsigned shift = 0; shift < sizeof(T) * 8; shift += 8) {
        size_t counts[257] = {};
        for (size_t i = 0; i < n; ++i) ++counts[((from[i] >> shift) & 0xFF) + 1];
        for (int b = 0; b < 256; ++b) counts[b + 1] += counts[b];
        for (size_t i = 0; i < n; ++i) to[counts[(from[i] >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::memcpy(keys, from, n * sizeof(T));
}
