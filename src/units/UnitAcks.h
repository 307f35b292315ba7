#pragma once

#include <cstdint>
#include <string_view>

#include "audio/AcksDatabase.h"

class CUnit;

// Acknowledgements of units: the situation a unit speaks in and the answers it plays.

// The zone of the unit's client world; a unit outside one is in an open zone by day
// in dry weather with no region.
SZoneSituation GetZoneSituation(const CUnit& unit);
uint32_t GetUnitSituationMask(const CUnit& unit);
// Plays an answer of the unit for the event code through its client part; the entry
// played, or null. 255 stops the unit's answers; 35..38 also play a crash at the unit.
const CAckEntry* PlayUnitAck(CUnit* unit, uint32_t code);
// Plays the unit's named phrase of that exact key as event 43 (flag set) or 42.
const CAckEntry* PlayNamedUnitAck(CUnit* unit, std::string_view phraseKey, bool flag);
