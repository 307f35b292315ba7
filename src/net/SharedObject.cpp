/*
 * Moves owning holders from one shared record to another. Both holder functions exchange the
 * pointer before calling Release, so the holder no longer points at an object that Release may
 * destroy.
 */
#include "net/SharedObject.h"

void AssignSharedRefRaw(CSharedObject*& holder, CSharedObject* object) {
    if (!object || object->IsDead()) {
        if (CSharedObject* old = std::exchange(holder, nullptr)) old->Release();
        return;
    }
    // An object that already has an owner is copied; the copy becomes ours.
    if (object->IsHeld()) object = object->Clone();
    object->AddRef();
    object->SetSharedFlags(object->GetSharedFlags() | CSharedObject::kFlagHeld);
    if (CSharedObject* old = std::exchange(holder, object)) old->Release();
}

void ReleaseOwnedRefRaw(CSharedObject*& holder) {
    CSharedObject* object = std::exchange(holder, nullptr);
    if (!object) return;
    // A count of 1 is this holder's own, so Release alone is enough.
    if (object->GetRefCount() != 1) {
        object->SetSharedFlags(object->GetSharedFlags() | CSharedObject::kFlagDead);
        ResetWithTempRef(object);
    }
    object->Release();
}

void ResetWithTempRef(CSharedObject* object) {
    object->AddRef();
    object->Reset();
    object->Release();
}
