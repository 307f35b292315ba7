#pragma once

#include <cstdint>
#include <vector>

// What the server loop reads of a unit's server part: its sight, its busy state and
// the lists of what it perceives. Lists hold keys, so units that list each other
// hold no references. The unit keeps it until its server part carries these fields.
class CUnitServerState {
public:
    // The larger of (sight factor × sight value) and the minimum sight value.
    float GetSightRange() const {
        const float range = m_sightFactor * m_sightValue;
        return range > m_minimumSight ? range : m_minimumSight;
    }

    float m_sightFactor = 1.0f;
    float m_sightValue = 10.0f;
    float m_minimumSight = 5.0f;
    // Set while the unit fights; keeps it in the active set.
    bool m_inCombat = false;
    // The threat test: whether the unit counts as a threat to those who see it.
    bool m_threatening = false;
    // What the unit sees itself, and what its whole side shares.
    std::vector<int32_t> m_firstObjects;
    std::vector<int32_t> m_secondObjects;
    // Units that attacked this one.
    std::vector<int32_t> m_attackers;
};
