#pragma once

#include <cstdint>
#include <list>
#include <utility>

#include "core/RefCounting.h"

// A counted record that owning pointers share: the first owner takes it, a second
// owner gets a clone, and an owner that lets go while others still hold it leaves
// them a dead, emptied object instead of a dangling one.
class CSharedObject : public CRefObject {
public:
    static constexpr uint16_t kFlagHeld = 0x0001;
    static constexpr uint16_t kFlagDead = 0x8000;

    // Back to the freshly constructed state; count and flags stay.
    virtual void Reset() = 0;
    // An independent copy with count 0.
    virtual CSharedObject* Clone() const = 0;

    uint16_t GetSharedFlags() const { return m_sharedFlags; }
    bool IsHeld() const { return (m_sharedFlags & kFlagHeld) != 0; }
    bool IsDead() const { return (m_sharedFlags & kFlagDead) != 0; }
    void SetSharedFlags(uint16_t flags) { m_sharedFlags = flags; }

private:
    uint16_t m_sharedFlags = 0;
};

// Plain counted pointer: takes the new object, then releases the old one.
template <class T> void AssignRef(T*& holder, T* object) {
    if (object) object->AddRef();
    T* old = std::exchange(holder, object);
    if (old) old->Release();
}

// The owning pointer takes an object (see CSharedObject).
void AssignSharedRefRaw(CSharedObject*& holder, CSharedObject* object);
// The owning pointer lets go; other holders keep a dead, reset object.
void ReleaseOwnedRefRaw(CSharedObject*& holder);
// Resets an object while holding one extra reference on it.
void ResetWithTempRef(CSharedObject* object);

template <class T> void AssignSharedRef(T*& holder, T* object) {
    CSharedObject* raw = holder;
    AssignSharedRefRaw(raw, object);
    holder = static_cast<T*>(raw);
}

template <class T> void ReleaseOwnedRef(T*& holder) {
    CSharedObject* raw = holder;
    ReleaseOwnedRefRaw(raw);
    holder = static_cast<T*>(raw);
}

// Counted pointer to a CRefObject: one reference while non-null.
template <class T> class CCountedPtr {
public:
    CCountedPtr() = default;
    explicit CCountedPtr(T* object) { Assign(object); }
    CCountedPtr(const CCountedPtr& other) { Assign(other.m_object); }
    CCountedPtr(CCountedPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CCountedPtr& operator=(const CCountedPtr& other) {
        Assign(other.m_object);
        return *this;
    }
    CCountedPtr& operator=(CCountedPtr&& other) noexcept {
        if (this != &other) {
            Release();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~CCountedPtr() { Release(); }

    void Assign(T* object) { AssignRef(m_object, object); }
    void Release() {
        if (T* object = std::exchange(m_object, nullptr)) object->Release();
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// Owning pointer to a CSharedObject, following the owner rules above.
template <class T> class COwningPtr {
public:
    COwningPtr() = default;
    COwningPtr(const COwningPtr&) = delete;
    COwningPtr& operator=(const COwningPtr&) = delete;
    ~COwningPtr() { Release(); }

    // Lets the current object go, then takes the new one (or its clone).
    void Take(T* object) {
        Release();
        AssignSharedRef(m_object, object);
    }
    void Release() {
        if (m_object) ReleaseOwnedRef(m_object);
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// An object that exists and is not dead.
inline bool IsLive(const CSharedObject* object) {
    return object && !object->IsDead();
}

// Appends an owner of the object to the list; answers the object the list holds.
template <class T> T* Own(std::list<COwningPtr<T>>& list, T* object) {
    list.emplace_back().Take(object);
    return list.back().Get();
}

// Removes every entry of the list that counts the object.
template <class T> void Drop(std::list<CCountedPtr<T>>& list, const T* object) {
    list.remove_if([&](const CCountedPtr<T>& entry) { return entry.Get() == object; });
}
