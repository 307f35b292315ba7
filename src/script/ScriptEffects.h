#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Math.h"
#include "core/RefCounting.h"

class CEffectLightning;
class CEffectParticle;
class CEffectPointLight;
class CEffectSound;

// An effect the engine can move: a light slot or a particle source.
template <class T> struct SMovingEffect {
    CTypedRef<T> Object;
    int32_t Id = 0;
    int32_t RemoveWhenDone = 0;
    int32_t Moving = 0;
    int32_t StepsLeft = 0;
    CVector Step;
};

// One slot of the engine's light table; empty while its object is null.
struct SLightSlot : SMovingEffect<CEffectPointLight> {};

struct SParticleSource : SMovingEffect<CEffectParticle> {
    // Ticks left; negative for a source that stays.
    int32_t Lifetime = -1;
};

// A fixed sound source, or one that sounds again at a random place near its point
// every MinPeriod..MaxPeriod ticks.
struct SSoundSource {
    CTypedRef<CEffectSound> Object;
    int32_t Id = 0;
    std::string SoundName;
    CVector Point;
    float InnerRadius = 0;
    float OuterRadius = 0;
    int32_t Randomized = 0;
    float Spread = 0;
    int32_t MinPeriod = 0;
    int32_t MaxPeriod = 0;
    int32_t Countdown = 0;
};

struct SLightningEntry {
    CTypedRef<CEffectLightning> Object;
    int32_t Id = 0;
};

// A row of the particle name table: the particle kind and the lifetime in ticks
// (-1 unlimited).
struct SParticleName {
    const char* Name;
    int32_t Kind;
    int32_t Lifetime;
};
// The first row whose name matches, ignoring case; null when none.
[[nodiscard]] const SParticleName* FindParticleName(std::string_view name);

// Float parameters as integers: ids of players, objects and variables truncate
// toward zero; tick counts and numbers of lights, sources and areas round to the
// nearest, halves to even. Values no 32-bit integer holds (NaN included) give the
// processor's undefined-integer value, INT32_MIN.
int32_t TruncateToInt(float value);
int32_t RoundToInt(float value);
// Counters read from saves may stand anywhere: they wrap instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Returns the value, then counts it down by one.
inline int32_t PostDecrement(int32_t& value) {
    const int32_t old = value;
    value = WrapAdd(value, -1);
    return old;
}
