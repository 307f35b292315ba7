#pragma once

// What the particle kinds and their behaviour functions share: the draws from the
// process-wide generator, colour helpers and the functions of each family.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/IsaacRandom.h"
#include "effects/Particle.h"

namespace particles {

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kDegree = kPi / 180.0f;

// The next value of the generator.
inline uint32_t Next() {
    return CIsaacRandom::Global().Next();
}
// 0..1 from a drawn value.
inline float Unit(uint32_t v) {
    return static_cast<float>(v) / 4294967295.0f;
}
// -1..1 from a drawn value.
inline float Signed(uint32_t v) {
    return static_cast<float>(v) / 2147483647.5f - 1.0f;
}
// a..b from the next value.
inline float Between(float a, float b) {
    return a + Unit(Next()) * (b - a);
}
inline float NextSigned() {
    return Signed(Next());
}

inline uint32_t Alpha(uint32_t colour) {
    return colour >> 24;
}
inline uint32_t WithAlpha(uint32_t colour, uint32_t alpha) {
    return (colour & 0x00FFFFFFu) | (alpha << 24);
}
// White with that alpha.
inline uint32_t WhiteAlpha(uint32_t alpha) {
    return (alpha << 24) | 0x00FFFFFFu;
}
inline constexpr uint32_t kWhite = 0xFFFFFFFFu;

// A table entry; 0 outside the table.
template <typename T, size_t N> T Entry(const std::array<T, N>& table, int32_t i) {
    return i >= 0 && static_cast<size_t>(i) < N ? table[static_cast<size_t>(i)] : T{};
}
// Alpha by a life count: the entries of the table, opaque past them.
template <size_t N> uint32_t AlphaByLife(const std::array<uint32_t, N>& table, int32_t life) {
    if (life < 0) return 0;
    return static_cast<size_t>(life) < N ? table[static_cast<size_t>(life)] : 255;
}

// A count from a value that may be huge or not a number (a scale sent by the host, a
// script's or a spell's radius): truncated towards zero within least..most, NaN as least.
inline int32_t BoundedCount(float value, int32_t least, int32_t most) {
    if (!(value > static_cast<float>(least))) return least;
    if (!(value < static_cast<float>(most))) return most;
    return static_cast<int32_t>(value);
}

// Rounding to the nearest integer, ties to even.
inline int32_t RoundEven(float value) {
    return static_cast<int32_t>(std::lrint(value));
}

inline CVector ScratchVector(const CParticleRecord& p, int first) {
    return {p.scratch[first], p.scratch[first + 1], p.scratch[first + 2]};
}
inline void SetScratchVector(CParticleRecord& p, int first, const CVector& v) {
    p.scratch[first] = v.x;
    p.scratch[first + 1] = v.y;
    p.scratch[first + 2] = v.z;
}
inline CVector NodeVector(const CParticleNode& node, int first) {
    return {node.w[first], node.w[first + 1], node.w[first + 2]};
}
inline void SetNodeVector(CParticleNode& node, int first, const CVector& v) {
    node.w[first] = v.x;
    node.w[first + 1] = v.y;
    node.w[first + 2] = v.z;
}

// -1..1 from the next value, as a..b.
inline float NextSpan() {
    return Between(-1.0f, 1.0f);
}
// A point inside the unit ball (or disc, with z left 0): up to ten tries of the draws,
// the last try kept when none falls inside.
template <class DrawX, class DrawY, class DrawZ> CVector BallPoint(DrawX x, DrawY y, DrawZ z) {
    CVector b;
    for (int tries = 0; tries < 10; ++tries) {
        b.x = x();
        b.y = y();
        b.z = z();
        if (b.LengthSquared() < 1.0f) break;
    }
    return b;
}
inline CVector BallPoint() {
    return BallPoint(NextSigned, NextSigned, NextSigned);
}
inline CVector DiscPoint() {
    return BallPoint(NextSigned, NextSigned, [] { return 0.0f; });
}
// Turns x and y by the angle whose cosine and sine are given.
inline void TurnFlat(CVector& v, float cosine, float sine) {
    const float x = v.x * cosine - v.y * sine;
    v.y = v.x * sine + v.y * cosine;
    v.x = x;
}

// Sparks dropped along a node's last step keep their base in the velocity and a drift in
// scratch 1..3: the drift is drawn within ±spread, then shrinks as the spark fades.
inline void DrawDrift(CParticleRecord& p, float spread) {
    const float x = Between(-spread, spread), y = Between(-spread, spread), z = Between(-spread, spread);
    SetScratchVector(p, 0, {x, y, z});
}
inline void DriftAndFade(CParticleRecord& p) {
    const CVector drift = ScratchVector(p, 0) * 0.9f;
    SetScratchVector(p, 0, drift);
    p.position = p.velocity + drift;
    p.size *= 0.9f;
    p.colour = WhiteAlpha(Alpha(p.colour) >= 48 ? Alpha(p.colour) - 48 : 0);
}

// The ageing step shared by many kinds: false once the particle ends.
inline bool Age(const CParticle& effect, CParticleRecord& p) {
    if (--p.life == 0) return false;
    if (--p.countdown == 0) {
        if (++p.frame >= effect.m_frameCount) return false;
        p.countdown = effect.m_frameHold;
    }
    return true;
}

// Clears the emitting bit only.
inline void EndEmission(CParticle& effect) {
    effect.SetFlags(effect.GetFlags() & ~CParticle::kFlagEmitting);
}

// Families: emit, update and node functions.
int32_t EmitSmokeTrail(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSmokeTrail(CParticle&, CParticleRecord&);
int32_t EmitArrowSmoke(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateArrowSmoke(CParticle&, CParticleRecord&);
int32_t EmitAcidTrail(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateAcidTrail(CParticle&, CParticleRecord&);
int32_t EmitTendrilSmoke(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTendrilSmoke(CParticle&, CParticleRecord&);
int32_t EmitSmokeLine(CParticle&, CParticleRecord&, int32_t);
void NodeSmokeLine(CParticle&, CParticleNode&);
int32_t EmitSinglePuff(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSinglePuff(CParticle&, CParticleRecord&);

int32_t EmitExplosion(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateExplosion(CParticle&, CParticleRecord&);
void NodeExplosion(CParticle&, CParticleNode&);
int32_t EmitHeroBurst(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateHeroBurst(CParticle&, CParticleRecord&);
void NodeHeroBurst(CParticle&, CParticleNode&);
int32_t EmitAcidSplash(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateAcidSplash(CParticle&, CParticleRecord&);
void NodeAcidSplash(CParticle&, CParticleNode&);

int32_t EmitVolcano(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateVolcano(CParticle&, CParticleRecord&);
int32_t EmitFireworks(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateFireworks(CParticle&, CParticleRecord&);
void NodeFireworks(CParticle&, CParticleNode&);
int32_t EmitPoisonCloud(CParticle&, CParticleRecord&, int32_t);
int32_t UpdatePoisonCloud(CParticle&, CParticleRecord&);

int32_t EmitFlameRing(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateFlameRing(CParticle&, CParticleRecord&);
void NodeFlameRing(CParticle&, CParticleNode&);
int32_t EmitHealingColumn(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateHealingColumn(CParticle&, CParticleRecord&);
void NodeHealingColumn(CParticle&, CParticleNode&);
int32_t EmitBanshee(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateBanshee(CParticle&, CParticleRecord&);
void NodeBanshee(CParticle&, CParticleNode&);

int32_t EmitTornado(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTornado(CParticle&, CParticleRecord&);
void NodeTornado(CParticle&, CParticleNode&);

int32_t EmitExitShimmer(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateExitShimmer(CParticle&, CParticleRecord&);

int32_t EmitStench(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateStench(CParticle&, CParticleRecord&);
int32_t EmitShell(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateShell(CParticle&, CParticleRecord&);
int32_t EmitAuraMark(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateAuraMark(CParticle&, CParticleRecord&);
int32_t EmitSideGlow(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSideGlow(CParticle&, CParticleRecord&);
int32_t EmitWisp(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateWisp(CParticle&, CParticleRecord&);
int32_t EmitHandGlow(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateHandGlow(CParticle&, CParticleRecord&);
void NodeHandGlow(CParticle&, CParticleNode&);
int32_t EmitStatusBubble(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateStatusBubble(CParticle&, CParticleRecord&);
int32_t EmitHealingSparkle(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateHealingSparkle(CParticle&, CParticleRecord&);

int32_t EmitStarRing(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateStarRing(CParticle&, CParticleRecord&);
void NodeStarRing(CParticle&, CParticleNode&);
int32_t EmitCastingOrbit(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateCastingOrbit(CParticle&, CParticleRecord&);
void NodeCastingOrbit(CParticle&, CParticleNode&);
int32_t EmitTwinSpiral(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTwinSpiral(CParticle&, CParticleRecord&);
void NodeTwinSpiral(CParticle&, CParticleNode&);
int32_t EmitGathering(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateGathering(CParticle&, CParticleRecord&);
void NodeGathering(CParticle&, CParticleNode&);
int32_t EmitTeleportDisc(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTeleportDisc(CParticle&, CParticleRecord&);
void NodeTeleportDisc(CParticle&, CParticleNode&);
int32_t EmitTeleportColumn(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTeleportColumn(CParticle&, CParticleRecord&);
void NodeTeleportColumn(CParticle&, CParticleNode&);
int32_t EmitRisingRing(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateRisingRing(CParticle&, CParticleRecord&);
void NodeRisingRing(CParticle&, CParticleNode&);
int32_t EmitSingleGlow(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSingleGlow(CParticle&, CParticleRecord&);
int32_t EmitFlashBurst(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateFlashBurst(CParticle&, CParticleRecord&);
int32_t EmitRisingSpiral(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateRisingSpiral(CParticle&, CParticleRecord&);
int32_t EmitImplosion(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateImplosion(CParticle&, CParticleRecord&);
void NodeImplosion(CParticle&, CParticleNode&);
int32_t EmitClayRing(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateClayRing(CParticle&, CParticleRecord&);
void NodeClayRing(CParticle&, CParticleNode&);
int32_t EmitSplash(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSplash(CParticle&, CParticleRecord&);
void NodeSplash(CParticle&, CParticleNode&);
int32_t EmitJets(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateJets(CParticle&, CParticleRecord&);
void NodeJets(CParticle&, CParticleNode&);
int32_t EmitPathDot(CParticle&, CParticleRecord&, int32_t);
int32_t UpdatePathDot(CParticle&, CParticleRecord&);
void NodePathDot(CParticle&, CParticleNode&);
int32_t EmitGroundMarker(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateGroundMarker(CParticle&, CParticleRecord&);
void NodeGroundMarker(CParticle&, CParticleNode&);
int32_t EmitLink(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateLink(CParticle&, CParticleRecord&);
void NodeLink(CParticle&, CParticleNode&);
int32_t EmitTendrilBurst(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateTendrilBurst(CParticle&, CParticleRecord&);
void NodeTendrilBurst(CParticle&, CParticleNode&);
int32_t EmitSparkler(CParticle&, CParticleRecord&, int32_t);
int32_t UpdateSparkler(CParticle&, CParticleRecord&);
void NodeSparkler(CParticle&, CParticleNode&);

void NodeNothing(CParticle&, CParticleNode&);

} // namespace particles
