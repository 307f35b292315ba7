#pragma once

#include <cstdint>

#include "core/RefCounting.h"

// The AI controller of a server unit: what scripts read of it.
class CUnitLogic {
public:
    enum ETaskState : int32_t {
        kTaskNone = 0,
        kTaskMove = 1,
        kTaskAttack = 3,
        kTaskCastRefused = 4,
        kTaskFollow = 6
    };

    int32_t GetTaskState() const { return m_taskState; }
    void SetTaskState(int32_t state) { m_taskState = state; }
    // The objects the unit currently perceives.
    CObjectRefList& GetPerceivedObjects() { return m_perceived; }
    const CObjectRefList& GetPerceivedObjects() const { return m_perceived; }

private:
    int32_t m_taskState = kTaskNone;
    CObjectRefList m_perceived;
};
