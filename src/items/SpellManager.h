#pragma once

#include "core/BaseObject.h"

class CSpell : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CSpell"; }
    int GetClassId() const override { return 79; }
};

class CSpellManager : public CBaseManager {
public:
    static constexpr int32_t kSpell = 12290;

    const char* GetClassName() const override { return "CSpellManager"; }
    int GetClassId() const override { return 51; }
    CBaseObject* CreateInstant(int32_t creationKey) override;
};

// Builds spells from a prototype and runes.
class CSpellConstructor : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CSpellConstructor"; }
    int GetClassId() const override { return 27; }
};
