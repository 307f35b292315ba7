#pragma once

#include <string>

#include "core/Math.h"

class CModelInstance;

// What the figures room reads of the object that carries figures and an animation
// player: its model, the offset of its root node at its size, and the placement its
// figures are drawn under. The objects above implement it.
class IFigureObject {
public:
    virtual const std::string& GetModelName() const = 0;
    virtual CVector GetScaledRootOffset() const = 0;
    virtual CModelInstance* GetModelInstance() const = 0;
    // The object's orientation and position in the world, and the scale its drawing
    // part puts between them and its figures ((1, 1, 1) without a part).
    virtual void GetFigurePlacement(CQuaternion& orientation, CVector& position, CVector& scale) const = 0;

protected:
    ~IFigureObject() = default;
};
