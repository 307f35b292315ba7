#include "figures/FigureManager.h"

CBaseObject* CFigureManager::CreateInstant(int32_t creationKey) {
    if (creationKey == kSky) return new CSkyObject;
    return new CFigureObject;
}

bool CFigureManager::LoadFigure(CFigureObject* /*object*/, const std::string& /*name*/) {
    // No figure archive is read yet, so every figure counts as missing.
    return false;
}
