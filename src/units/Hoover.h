#pragma once

#include "core/BaseObject.h"

// Collects the items and money of dead units.
class CHoover : public CBaseObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CHoover"; }
    int GetClassId() const override { return 0; }
};
