#pragma once

#include <string>
#include <vector>

#include "objects/ObjectParts.h"

// A unit part that keeps the base behaviour of every operation and answers the
// abstract ones with nothing; it logs what the unit tells it. Its class id says
// which world's part it stands for (62 server, 61 client).
class CTestUnitPart : public CUnitSpecific {
public:
    explicit CTestUnitPart(int classId = 62) : m_classId(classId) {}

    const char* GetClassName() const override { return "CTestUnitPart"; }
    int GetClassId() const override { return m_classId; }
    const void* GetMoveCommand() override { return nullptr; }
    void Reserved2() override {}
    int32_t GetLevel() override { return level; }
    int SelectWeapon(int32_t slot) override {
        log.push_back("select " + std::to_string(slot));
        return 1;
    }
    int OnItemEquipped(int32_t itemId) override {
        log.push_back("equipped " + std::to_string(itemId));
        return 1;
    }
    int OnItemRemoved(int32_t armourType) override {
        log.push_back("removed " + std::to_string(armourType));
        return 1;
    }
    bool HasAccessoryArmour() override { return false; }
    bool HasBodyArmour() override { return false; }
    int GetAttackInfo(void*) override { return 0; }
    void OnOwnerChanged(CBaseObject* player) override { log.push_back(player ? "owner" : "no owner"); }
    void OnEnemySidesChanged() override { log.push_back("enemies"); }

    int32_t level = 0;
    std::vector<std::string> log;

private:
    int m_classId;
};
