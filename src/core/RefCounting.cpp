#include "core/RefCounting.h"

#include <pthread.h>

#include <cstdarg>
#include <memory>

#include "core/Fatal.h"
#include "platform/DebugOutput.h"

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

namespace {
struct ThreadStart {
    CInterlockedObject* object;
    std::function<void()> body;
};

void* ObjectThreadMain(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    start->body();
    start->object->ReleaseInterlocked();
    return nullptr;
}
} // namespace

bool StartObjectThread(CInterlockedObject* object, std::function<void()> body, size_t stackSize) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{object, std::move(body)});
    object->AddRefInterlocked();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize) pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, ObjectThreadMain, start.get());
    pthread_attr_destroy(&attributes);
    if (failed) {
        // The caller keeps its object: take back the count without deleting it.
        object->DropInterlocked();
        return false;
    }
    start.release();
    return true;
}
