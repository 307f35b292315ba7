// Trails and smoke: smoke trail, arrow smoke, acid trail, tendril smoke, smoke line,
// single puff; and the shimmer over a zone exit.
#include <algorithm>
#include <array>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

// Lays smoke along the path covered in the current tick: the Emit functions for trails pick a
// random point on that movement and store a sideways offset in the scratch vector, and the Update
// functions shrink, widen or re-apply that offset as the particle ages. At or below this distance
// a trail emitter counts as standing still, and the offset is set to zero. Tendril smoke and the
// smoke line rise from an area instead, the puff shows one sprite briefly, and the shimmer
// scatters motes over a rotated rectangle.
constexpr float kStill = 0.00001f;

// Offset and size of an acid-trail particle by age.
constexpr std::array<float, 19> kAcidOffset{
    0, 0.85f, 0.93f, 1.0f, 0.97f, 0.93f, 0.87f, 0.8f, 0.73f, 0.65f, 0.55f, 0.43f, 0.3f, 0.2f, 0, 0, 0, 0, 0};
// Differs from the offset table only in entry 0: a new particle sits on the path at 1.1 times the
// size. From age 14 both are 0.
constexpr std::array<float, 19> kAcidSize{1.1f,  0.85f, 0.93f, 1.0f, 0.97f, 0.93f, 0.87f, 0.8f, 0.73f, 0.65f,
                                          0.55f, 0.43f, 0.3f,  0.2f, 0,     0,     0,     0,    0};
// Exit shimmer alpha by remaining life.
constexpr std::array<uint32_t, 16> kShimmerAlpha{0,   80,  176, 255, 255, 255, 255, 255,
                                                 255, 255, 255, 255, 255, 255, 128, 64};

// The sideways push of a trail particle across the path.
CVector SidePush(const CParticle& e, float widen) {
    const float a = Between(e.m_velocityMinimum.x - widen, e.m_velocityMaximum.x + widen);
    CVector push = e.m_sideAxis * a;
    // Drawn in a statement of its own, which fixes the order of the two random draws; within one
    // expression C++ would leave it open.
    const float b = Between(e.m_velocityMinimum.y - widen, e.m_velocityMaximum.y + widen);
    return push + e.m_upAxis * b;
}

// Position minus the displacement, the displacement scaled, position plus it again.
void DisplaceBy(CParticleRecord& p, float factor) {
    const CVector d = ScratchVector(p, 0);
    p.position = p.position - d + d * factor;
    SetScratchVector(p, 0, d * factor);
}

} // namespace

int32_t EmitSmokeTrail(CParticle& e, CParticleRecord& p, int32_t index) {
    p.colour = kWhite;
    p.frame = 0;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    p.position = e.m_emitterPoint;
    const float half = e.m_size * 0.5f;
    float t = 0;
    if (index != 0) {
        p.size = half;
        p.phase = 0;
        // A value from -1 to 0 puts the particle somewhere back along this tick's movement,
        // filling the gap since the last tick.
        t = Unit(Next()) - 1.0f;
    } else {
        p.phase = 1;
        p.size = e.m_size * 1.2f;
    }
    if (e.m_distanceMoved <= kStill) {
        SetScratchVector(p, 0, {});
        return 1;
    }
    p.position = p.position + e.m_emitterMovement * t;
    SetScratchVector(p, 0, SidePush(e, half));
    // The head, phase 1, keeps its offset in scratch but is not moved by it yet. UpdateSmokeTrail
    // relies on this.
    if (p.phase == 0) p.position = p.position + ScratchVector(p, 0);
    return 1;
}

int32_t UpdateSmokeTrail(CParticle& e, CParticleRecord& p) {
    if (!Age(e, p)) return 0;
    p.size *= e.m_damping;
    // The head becomes an ordinary particle on its first update: 1.2 halves to 0.6, close to the
    // 0.5 of the rest. Its offset was never added, so it must not be subtracted.
    if (p.phase == 1) {
        p.phase = 0;
        p.size *= 0.5f;
    } else {
        p.position = p.position - ScratchVector(p, 0);
    }
    // Shrinking the offset between subtracting and adding it draws the smoke back towards the path
    // by 5 percent per tick.
    SetScratchVector(p, 0, ScratchVector(p, 0) * 0.95f);
    p.position = p.position + ScratchVector(p, 0);
    return 1;
}

int32_t EmitArrowSmoke(CParticle& e, CParticleRecord& p, int32_t index) {
    p.colour = kWhite;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    p.position = e.m_emitterPoint;
    float t = 0;
    // m_kindScratch records that the head exists, so an effect gets one head and later particles
    // with index 0 are plain smoke.
    if (index == 0 && e.m_kindScratch == 0) {
        // The head rides one tick ahead of the missile.
        e.m_kindScratch = 1;
        p.phase = 2;
        p.frame = 0;
        p.size = e.m_size * 0.4f;
    } else {
        p.size = e.m_size * 0.2f;
        t = Unit(Next()) - 1.0f;
        // Values 71 to 99 give phase 1, so 29 in 100 stay on the path and the rest are pushed
        // aside.
        p.phase = Next() % 100 > 70 ? 1 : 0;
        p.frame = 2 + static_cast<int32_t>(Next() & 1);
    }
    if (e.m_distanceMoved <= kStill) {
        SetScratchVector(p, 0, {});
        return 1;
    }
    p.position = p.position + e.m_emitterMovement * t;
    SetScratchVector(p, 0, SidePush(e, 0));
    if (p.phase == 0) p.position = p.position + ScratchVector(p, 0);
    return 1;
}

int32_t UpdateArrowSmoke(CParticle& e, CParticleRecord& p) {
    if (p.phase == 2) {
        p.position = e.m_emitterPoint + e.m_emitterMovement;
        p.frame = static_cast<int32_t>(Next() % 3);
        // The head ignores life and age and goes when emission ends.
        return (e.GetFlags() & CParticle::kFlagEmitting) ? 1 : 0;
    }
    if (!Age(e, p)) return 0;
    if (p.phase == 1) {
        if (p.frame < 6) p.size *= 1.4f;
        SetScratchVector(p, 0, ScratchVector(p, 0) * 0.95f);
        return 1;
    }
    // Puffs swell by 1.4 per tick up to frame 5, then follow m_damping, while their offset keeps
    // widening by 1.1.
    p.size *= p.frame <= 5 ? 1.4f : e.m_damping;
    DisplaceBy(p, 1.1f);
    return 1;
}

// The velocity field holds the acid particle's base point on the path.
int32_t EmitAcidTrail(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = kWhite;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    p.position = e.m_emitterPoint;
    const float u1 = Unit(Next());
    p.phase = 0;
    p.frame = static_cast<int32_t>(Next() & 1);
    if (e.m_distanceMoved > kStill) {
        p.position = p.position + e.m_emitterMovement * (u1 - 1.0f);
        p.velocity = p.position;
        const float across = NextSigned();
        const float up = NextSigned();
        SetScratchVector(p, 0, e.m_sideAxis * across + e.m_upAxis * up);
    } else {
        SetScratchVector(p, 0, {});
        p.velocity = e.m_emitterPoint;
    }
    // Life was set just above, so k is 0 here: no offset, and a size of 1.1 times m_size.
    const int32_t k = e.m_particleLife - p.life;
    p.position = p.velocity + ScratchVector(p, 0) * (e.m_size * Entry(kAcidOffset, k));
    p.size = Entry(kAcidSize, k) * e.m_size;
    return 1;
}

int32_t UpdateAcidTrail(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    // Age is derived from m_particleLife, so that value must stay the same while particles live.
    // The position is rebuilt from the base point on each call, so the offset table alone shapes
    // the path: at age 3 both factors peak at 1.0.
    const int32_t k = e.m_particleLife - p.life;
    p.position = p.velocity + ScratchVector(p, 0) * (Entry(kAcidOffset, k) * e.m_size);
    p.size = Entry(kAcidSize, k) * e.m_size;
    if (--p.countdown == 0) {
        // Running out of frames ends the particle even if life is left.
        if (++p.frame >= e.m_frameCount) return 0;
        p.countdown = e.m_frameHold;
    }
    return 1;
}

// Velocity z holds the rise per tick.
int32_t EmitTendrilSmoke(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = kWhite;
    p.life = e.m_particleLife;
    // Kind 8196 starts in the late stage, so it skips the sideways spread of frames 0 and 1 and
    // the halving of the rise on reaching frame 8.
    p.frame = e.GetKind() == 8196 ? 8 : 0;
    p.countdown = e.m_frameHold;
    p.size = e.m_size;
    float widen = 0;
    // 40 of 100 values give a half-size particle that may start further out.
    if (Next() % 100 <= 39) {
        p.size = e.m_size * 0.5f;
        widen = e.m_size * 0.3f;
    }
    p.scratch[0] = Between(e.m_velocityMinimum.x - widen, e.m_velocityMaximum.x + widen) * 0.5f;
    p.scratch[1] = Between(e.m_velocityMinimum.y - widen, e.m_velocityMaximum.y + widen) * 0.5f;
    p.scratch[2] = 0;
    const CVector& at = e.m_emitterPoint;
    // A random part of one tick's rise staggers the heights, so particles emitted together do not
    // form a flat layer.
    p.position = {at.x + p.scratch[0], at.y + p.scratch[1], at.z + Unit(Next()) * e.m_growth};
    p.velocity = {0, 0, e.m_growth};
    return 1;
}

int32_t UpdateTendrilSmoke(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (--p.countdown == 0) {
        if (++p.frame >= e.m_frameCount) return 0;
        p.countdown = e.m_frameHold;
        // Past frame 7 two kinds end at once. The others hold each frame four times as long and
        // have a one in four chance of ending at each change.
        if (p.frame > 7) {
            if (e.GetKind() == 8195 || e.GetKind() == 8208) return 0;
            p.countdown = 4 * e.m_frameHold;
            if ((Next() & 3) == 0) return 0;
        }
        if (p.frame == 8) p.velocity.z *= 0.5f;
    }
    p.position.z += p.velocity.z;
    // The starting offset also serves as the spreading speed, but only during the first two
    // frames.
    if (p.frame < 2) p.position = p.position + ScratchVector(p, 0);
    if (p.frame > 6) {
        p.size *= 1.06f;
        // The drift scales with the size just enlarged, so late smoke is carried faster as it
        // grows.
        p.position = p.position + e.m_windDirection * (p.size * e.m_windForce * 0.15f);
    } else {
        p.size *= e.m_damping;
    }
    return 1;
}

// The kind scratch vector is the line's half vector.
int32_t EmitSmokeLine(CParticle& e, CParticleRecord& p, int32_t index) {
    // Must run first: it fills the whole record, and the lines below only shift the position along
    // the line.
    EmitTendrilSmoke(e, p, index);
    const float d = NextSigned();
    p.position.x += d * e.m_kindScratchVector.x;
    p.position.y += d * e.m_kindScratchVector.y;
    // Swaps the emitter's height for the surface height at the new spot and keeps the random rise,
    // so the line follows the ground.
    p.position.z = e.GetSurfaceHeight(p.position.x, p.position.y) + (p.position.z - e.m_emitterPoint.z);
    return 1;
}

void NodeSmokeLine(CParticle& e, CParticleNode& /*node*/) {
    const CVector half{e.m_kindScratchVector.x, e.m_kindScratchVector.y, e.m_kindScratchVector.z};
    int32_t n = static_cast<int32_t>(half.Length() * 14.285714f);
    n = std::max(n, 6);
    // The cap is applied last and wins over the minimum of 6: a half length of 1 gives 14, but a
    // particle limit of 64 allows only 4.
    e.m_minEmitCount = std::min(n, e.m_particleLimit / 16);
}

int32_t EmitSinglePuff(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    EndEmission(e);
    p.colour = 0x00FFFFFFu;
    p.life = 3;
    p.frame = e.m_particleLife; // the frame to show
    p.position = e.m_emitterPoint;
    p.size = 0;
    p.scratch[0] = e.m_size;
    return 1;
}

int32_t UpdateSinglePuff(CParticle& /*e*/, CParticleRecord& p) {
    // Tests life before the decrement, so a life of 3 gives two visible ticks, at full size and
    // then at 0.9 of it, and the third call ends the puff.
    if (p.life-- < 2) {
        p.colour = 0x00FFFFFFu;
        p.size = 0;
        return 0;
    }
    p.colour = kWhite;
    p.size = p.scratch[0];
    p.scratch[0] *= 0.9f;
    return 1;
}

// Scratch 1 holds the mote's display size.
int32_t EmitExitShimmer(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    // The count follows the area, capped at 40: half sides of 2 and 3 ask for 6.
    e.m_minEmitCount = std::min(40, RoundEven(e.m_areaHalfWidth * e.m_areaHalfDepth));
    // A nonzero x selects the tinted colour. Update replaces only the alpha, so the choice lasts
    // for the mote's life.
    p.colour = e.m_kindScratchVector.x != 0 ? 0x00FF6060u : 0x00FFFFFFu;
    p.life = 15;
    p.frame = static_cast<int32_t>(Next() & 15);
    p.countdown = 1;
    p.phase = 0;
    const float l = NextSigned();
    const float r = NextSigned();
    const float a = e.m_areaHalfWidth, b = e.m_areaHalfDepth, c = e.m_areaCosine, n = e.m_areaSine;
    // Scales the random point to the half sides, then rotates it by the area's angle; the height
    // is looked up afterwards at the rotated spot.
    p.position.x = e.m_emitterPoint.x + l * a * c - r * b * n;
    p.position.y = e.m_emitterPoint.y + l * a * n + r * b * c;
    p.position.z = e.GetSurfaceHeight(p.position.x, p.position.y) + 0.1f;
    p.size = 0;
    // Motes are largest in the middle: the factor is 1.9 at the centre and 0.9 at the midpoint of
    // a side.
    p.scratch[0] = Between(0.7f, 1.3f) * (1.9f - l * l - r * r) * 0.05f;
    return 1;
}

int32_t UpdateExitShimmer(CParticle& /*e*/, CParticleRecord& p) {
    // Reads life before the decrement: 15 gives 64, 14 gives 128, then full alpha until 2, 1 and 0
    // give 176, 80 and 0. The mote rises on 15 calls, 0.75 in all.
    const uint32_t alpha = p.life >= 0 && p.life < 16 ? kShimmerAlpha[static_cast<size_t>(p.life)] : 0;
    p.colour = WithAlpha(p.colour, alpha);
    if (--p.life < 0) return 0;
    p.position.z += 0.05f;
    p.frame = (p.frame & ~3) | ((p.frame + 1) & 3);
    p.size = p.scratch[0];
    return 1;
}

void NodeNothing(CParticle& /*e*/, CParticleNode& /*node*/) {}

} // namespace particles
