#pragma once

#include "core/Math.h"

// A bare positioned object: the transform without any behaviour.
class CPlainPositioned : public CPositionedObject {
public:
    int Create() override { return 1; }
    void Destroy() override {}
    const char* GetClassName() const override { return "CPlainPositioned"; }
    int GetClassId() const override { return 0; }
};
