#pragma once

#include <cstdint>
#include <vector>

#include "core/BaseObject.h"
#include "core/RefCounting.h"

class CManagerOwner;

// Collects the items and money of dead units.
class CHoover : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CHoover"; }
    int GetClassId() const override { return 0; }

    // Gathers the object's loot into the list (one reference each) and the money;
    // whether anything was gathered. At its least until the behaviours and skills:
    // a unit's carried items are taken from it, and no money.
    bool Loot(CManagerOwner& owner, CBaseObject* object, std::vector<CObjectRef>& items, int32_t& money);
};
