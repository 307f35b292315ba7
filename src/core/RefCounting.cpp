/*
 * Formats messages for the platform's outputs, searches and clears counted references, and keeps
 * an object alive while a detached thread works on it.
 */
#include "core/RefCounting.h"

#include <cstdarg>
#include <memory>

#include "core/Fatal.h"
#include "platform/DebugOutput.h"
#include "platform/SystemQuery.h"

void DebugPrint(const char* format, ...) {
    if (!platform::HasDebugSink()) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatLimited(format, args);
    va_end(args);
    platform::WriteDebugText(text);
}

void WarningPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatLimited(format, args);
    va_end(args);
    platform::WriteWarningText(text);
}

void ReleaseRefArray(CObjectRef* references, size_t n) {
    for (size_t i = 0; i < n; ++i) references[i].Release();
}

bool CObjectRefList::Remove(CBaseObject* object) {
    for (auto it = m_list.begin(); it != m_list.end(); ++it) {
        if (it->Get() == object) {
            // Erasing the node destroys its reference and so releases the object; later entries
            // holding the same object stay.
            m_list.erase(it);
            return true;
        }
    }
    return false;
}

bool CObjectRefList::Contains(const CBaseObject* object) const {
    for (const CObjectRef& reference : m_list) {
        if (reference.Get() == object) return true;
    }
    return false;
}

bool StartObjectThread(CInterlockedObject* object, std::function<void()> body, size_t stackSize) {
    // Taken before the thread starts, because the body may finish and give its count back before
    // this function goes on.
    object->AddRefInterlocked();
    const bool started = platform::StartDetachedThread(
        [object, body = std::move(body)] {
            body();
            // If this was the last count, the object is deleted here, on the new thread.
            object->ReleaseInterlocked();
        },
        stackSize);
    // The caller keeps its object: take back the count without deleting it.
    if (!started) object->DropInterlocked();
    return started;
}
