#pragma once

#include <vector>

class CUnit;
class CUnitLogic;

// A unit's weapon and spell options. At its least: it knows no option, so it never
// accepts an attack and chooses no target; the combat tactics fill it.
class CAttackOptions {
public:
    void Reset() {}
    void Build(CUnit& /*unit*/) {}
    // Whether the unit can hit the target with its weapon now (from where it stands
    // with the flag).
    bool CanAttackNow(CUnitLogic& /*logic*/, CUnit* /*target*/, bool /*fromHere*/) const { return false; }
    // The chosen target among the candidates, or null.
    CUnit* ChooseTarget(CUnitLogic& /*logic*/, const std::vector<CUnit*>& /*candidates*/, bool /*alliesOnly*/,
                        bool /*fromHere*/) const {
        return nullptr;
    }
};
