#pragma once

#include "core/BaseObject.h"
#include "core/Math.h"
#include "effects/Lightning.h"
#include "effects/Particle.h"
#include "effects/VisibilityFog.h"
#include "effects/Weather.h"

#include <vector>

class CBaseWorld;

// Manager of the replicated effect objects; an effect's creation key is its class id.
class CEffectManager : public CBaseManager {
public:
    const char* GetClassName() const override { return "CEffectManager"; }
    int GetClassId() const override { return 50; }
    [[nodiscard]] CBaseObject* CreateInstant(int32_t creationKey) override;
};
