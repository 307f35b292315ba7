#pragma once

#include <mutex>
#include <thread>

#include "platform/GfxDevice.h"

// Whether another thread could take the device lock at this moment.
inline bool LockIsFree() {
    bool free = false;
    std::thread other([&free] {
        free = platform::RenderDeviceLock().try_lock();
        if (free) platform::RenderDeviceLock().unlock();
    });
    other.join();
    return free;
}
