/*
 * Fills in the first three behaviour records of units whose model is "guard". Each record is
 * tested by itself and changed only while it is unset, so what the map defines stays. A second run
 * changes nothing, because a filled record no longer passes IsUnset.
 */
#include "support/SampleBehaviours.h"

namespace {

// A record as a unit record starts with: nothing the map gave it.
bool IsUnset(const CUnitBehaviour& record, bool first) {
    // The default kind comes from a fresh record. The first record must have defined at 1 and the
    // others at 0, which is why only records 1 and 2 set it below.
    const CUnitBehaviour unset;
    return record.kind == unset.kind && record.route.empty() && record.defined == (first ? 1 : 0) &&
           record.alarmLevel == 0 && record.flags == 0;
}

} // namespace

void AddSampleGuardBehaviours(CMobContent& content) {
    for (auto& [key, record] : content.records) {
        auto* unit = dynamic_cast<CMobUnitRecord*>(record.get());
        if (!unit || unit->modelName != "guard") continue;
        auto& records = unit->behaviours;
        if (IsUnset(records[0], true)) {
            records[0].kind = CUnitBehaviour::kGuard;
            records[0].guardRadius = 4;
            records[0].alarmLevel = 2;
            records[0].alarmMode = 0;
        }
        if (IsUnset(records[1], false)) {
            records[1].kind = CUnitBehaviour::kGuard;
            records[1].guardRadius = 8;
            records[1].defined = 1;
            records[1].flags = CUnitBehaviour::kStayActive;
        }
        if (IsUnset(records[2], false)) {
            records[2].kind = CUnitBehaviour::kAlarmGuard;
            records[2].guardRadius = 3;
            records[2].defined = 1;
            records[2].flags = CUnitBehaviour::kStayActive;
        }
        // Levels 3 and 4 bring no change: undefined, the unit only cries.
    }
}
