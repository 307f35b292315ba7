#pragma once

#include <cstdint>

#include "core/Math.h"

// A mark on the ground that fades: blood, a footprint or a burn. The client world
// keeps one list of each; its tick ages them and relights the bloodprints.
class CGroundPrint {
public:
    virtual ~CGroundPrint() = default;

    // One client tick; 0 once the print has faded out.
    virtual int Segment() {
        if (m_age >= m_lifetime) return 0;
        ++m_age;
        return 1;
    }

    int32_t id = -1;
    CVector centre;
    float radius = 0;
    float direction = 0;
    // 0 while the print lies on the ground (a bloodprint can then be stepped in).
    int32_t state = 0;
    // Alpha in the top byte, then red, green and blue.
    uint32_t colour = 0xFFFFFFFF;

    void SetLifetime(int32_t ticks) { m_lifetime = ticks; }
    int32_t GetAge() const { return m_age; }

private:
    int32_t m_age = 0;
    int32_t m_lifetime = 0;
};

class CBloodPrint : public CGroundPrint {};

class CFootPrint : public CGroundPrint {
public:
    // Left by a foot that had stepped in blood.
    bool bloody = false;
};

class CFirePrint : public CGroundPrint {};

// What a bleeding unit or a fire asks the client world to print.
struct CPrintRequest {
    CVector centre;
    float sizeA = 1;
    float sizeB = 1;
    float direction = 0;
    int32_t lifetime = 0; // 0: the prints database's lifetime
};
