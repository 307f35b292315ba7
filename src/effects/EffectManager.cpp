/*
 * Makes the effect object that belongs to a class id. The creation key is compared with the class
 * ids of the known effects and the result is a new object, which the manager does not store here.
 * A key without a case gives null, so a new effect class needs its own case.
 */
#include "effects/EffectManager.h"

#include "effects/Effect.h"

CBaseObject* CEffectManager::CreateInstant(int32_t creationKey) {
    switch (creationKey) {
    case CEffectSound::kClassId:
        return new CEffectSound;
    case CEffectParticle::kClassId:
        return new CEffectParticle;
    case CEffectPointLight::kClassId:
        return new CEffectPointLight;
    case CEffectLightning::kClassId:
        return new CEffectLightning;
    case CEffectAmbientSound::kClassId:
        return new CEffectAmbientSound;
    case CEffectArrow::kClassId:
        return new CEffectArrow;
    case CEffectWall::kClassId:
        return new CEffectWall;
    case CEffectArrowFigure::kClassId:
        return new CEffectArrowFigure;
    case CEffectShowVisibility::kClassId:
        return new CEffectShowVisibility;
    case CEffectSoundSeq::kClassId:
        return new CEffectSoundSeq;
    case CEffectMoshka::kClassId:
        return new CEffectMoshka;
    case CEffectTornado::kClassId:
        return new CEffectTornado;
    default:
        return nullptr;
    }
}
