// Short casting and teleport effects: teleport disc and column, rising ring, single glow,
// flash burst, rising spiral and implosion.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

// Runs the short effects as sets of functions: an Emit function fills a fresh particle record, the
// matching Update function moves it by one tick and returns 0 once it is finished, and some
// effects add a Node function that steers the emission. Where an effect has one central sprite, an
// empty live list marks the first particle as that sprite, and phase tells the two sorts apart
// later. Many records start with size 0 and keep their display size in a scratch word, so they
// first show after an Update. Emit and Update must therefore agree on what each scratch word
// holds.
void Transparent(CParticleRecord& p) {
    p.colour = WhiteAlpha(0);
}

// Two frame loops, 0..3 and 4..last.
void AdvanceTwoLoops(const CParticle& e, CParticleRecord& p, int32_t last) {
    // With a hold of 3 the frame changes on every third call. The hold must be at least 1, because
    // a countdown starting at 0 would step to -1 and pass this test by.
    if (--p.countdown != 0) return;
    // A particle stays in the loop it was emitted into: 3 returns to 0, and with last at 15 the
    // frames run 14, 15, 4.
    p.frame = p.frame == 3 ? 0 : p.frame == last ? 4 : p.frame + 1;
    p.countdown = e.m_frameHold;
}

// Teleport disc particle: scratch 1 display size, 2 growth factor, 3 alpha step, 4 rise.
// Its node: w13 the tick counter.
constexpr int32_t kDiscTicks = 35;

// Teleport column: phase 1 the column; motes scratch 1/2 offset, 3/4 spin cosine and
// sine, 5 rise, 6 display size.
constexpr int32_t kColumn = 1;
constexpr float kColumnTop = 8.0f;

// Rising ring node: w0 rise scale, w1 start height offset, w2 counter. Particle: scratch
// 1..3 offset, 4 rise.
constexpr std::array<uint32_t, 6> kRingFade{0, 15, 63, 111, 159, 207};

// Flash burst: phase 1 the core.
constexpr std::array<uint32_t, 4> kSparkFade{0, 0, 64, 128};

// Rising spiral particle: scratch 1..3 offset, 4 display size.
constexpr std::array<uint32_t, 5> kSpiralFade{0, 0, 32, 64, 128};
constexpr float kSpiralTurnCosine = 0.99755100f; // cos 0.07
constexpr float kSpiralTurnSine = 0.06994285f;   // sin 0.07

// Implosion node: w6 glow size, w7 rate, w13 counter. Motes: scratch 1 display size.
constexpr std::array<uint32_t, 17> kImplosionAlpha{255, 0,   80,  176, 255, 255, 255, 255, 255,
                                                   255, 255, 255, 255, 255, 255, 128, 64};
// Motes live for 15 moves but are given a speed for 18, so they cover 15/18 of the way and end a
// sixth of the distance short of the centre.
constexpr float kImplosionFlight = 15.0f + 3.0f;

// The index is the life left before the current tick. A mote's 15 gives 128, 14 down to 4 give
// 255, then 176, 80 and 0 follow.
uint32_t ImplosionAlpha(int32_t i) {
    return i >= 0 && i < 17 ? kImplosionAlpha[static_cast<size_t>(i)] : 0;
}

} // namespace

// The sign of m_size picks the direction. A positive size starts opaque and low with a rise that
// grows by 1.2 per tick; otherwise the disc starts transparent and 15 times higher, and the rise
// shrinks by 1/1.2 per tick.
int32_t EmitTeleportDisc(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = kWhite;
    p.frame = 0;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    const float R = std::fabs(e.m_size);
    float l = Unit(Next());
    // Draws the radius towards the centre: 0.5 becomes 0.5 * 1.5 / 2 = 0.375.
    l = l * (l + 1) / 2;
    const float angle = Unit(Next()) * 2 * kPi;
    p.position = e.m_emitterPoint + CVector{R * l * std::sin(angle), R * l * std::cos(angle), 0};
    p.size = 0;
    p.position.z += R * Between(-0.4f, -0.2f);
    p.scratch[0] = (2 - l) * 0.2f;
    // The nearer the centre, the likelier the 4..15 loop; particles near the rim mostly get the
    // 0..3 loop.
    if (l < Unit(Next()))
        p.frame = 4 + static_cast<int32_t>(Next() % 12);
    else
        p.frame = static_cast<int32_t>(Next() & 3);
    const float g = R * (4 - l);
    if (e.m_size > 0) {
        p.scratch[1] = 1.2f;
        p.scratch[2] = -19;
        p.scratch[3] = 0.15f * g;
    } else {
        Transparent(p);
        p.scratch[1] = 0.8333333f;
        p.scratch[2] = 19;
        p.scratch[3] = 2.25f * g;
    }
    // The rise must already be part of the height here, because UpdateTeleportDisc subtracts it
    // before scaling it and adding it again.
    p.position.z += p.scratch[3];
    return 1;
}

int32_t UpdateTeleportDisc(CParticle& e, CParticleRecord& p) {
    const int32_t old = p.life--;
    if (old == 1) return 0;
    AdvanceTwoLoops(e, p, 15);
    p.position.z -= p.scratch[3];
    p.scratch[3] *= p.scratch[1];
    p.position.z += p.scratch[3];
    // The last tick before removal is drawn at size 0, so a life of n gives n - 2 visible ticks.
    p.size = old == 2 ? 0 : p.scratch[0];
    const int32_t sum = static_cast<int32_t>(Alpha(p.colour)) + static_cast<int32_t>(p.scratch[2]);
    p.colour = WhiteAlpha(static_cast<uint32_t>(sum) >= 255 ? 255 : static_cast<uint32_t>(sum));
    return 1;
}

void NodeTeleportDisc(CParticle& e, CParticleNode& node) {
    node.w[13] += 1;
    // Counting from 0, the 36th call is the first to end the emission. Particles already alive run
    // on until their own life ends.
    if (node.w[13] > kDiscTicks) EndEmission(e);
}

int32_t EmitTeleportColumn(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetLive().empty()) {
        p.position = e.m_emitterPoint + CVector{0, 0, 6.4f};
        p.size = 0;
        p.colour = WhiteAlpha(96);
        p.phase = kColumn;
        p.frame = 15;
        // UpdateTeleportColumn does not count this down; the column lasts as long as the effect
        // keeps emitting.
        p.life = 1;
        return 1;
    }
    p.phase = 0;
    p.colour = WhiteAlpha(64);
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    float f = Unit(Next());
    f = f * (f + 1) / 2;
    const float g = 2.5f * f;
    const float angle = Unit(Next()) * 2 * kPi;
    p.scratch[0] = g * std::sin(angle);
    p.scratch[1] = g * std::cos(angle);
    p.position = e.m_emitterPoint + CVector{p.scratch[0], p.scratch[1], 0};
    p.size = 0;
    p.scratch[5] = (2 - f) * 0.3f;
    // The two frame loops turn in opposite senses, 0.1 radian per tick each. The cosine and sine
    // are stored once here so that Update needs no trigonometry.
    float spin = -0.1f;
    if (f < Unit(Next())) {
        p.frame = 4 + static_cast<int32_t>(Next() % 11);
        spin = 0.1f;
    } else {
        p.frame = static_cast<int32_t>(Next() & 3);
    }
    p.scratch[2] = std::cos(spin);
    p.scratch[3] = std::sin(spin);
    // Motes near the axis climb fastest: the factor is 0.15 at f = 0 and 0.1125 at f = 1.
    p.scratch[4] = (4 - f) * 2.5f * 0.015f;
    p.position.z += (Unit(Next()) - 0.5f) * p.scratch[4];
    return 1;
}

int32_t UpdateTeleportColumn(CParticle& e, CParticleRecord& p) {
    if (p.phase == kColumn) {
        if (!(e.GetFlags() & CParticle::kFlagEmitting)) return 0;
        // A new random size on each call makes the column flicker. Below an m_size of 1 it stays
        // hidden but alive.
        p.size = e.m_size >= 1 ? Between(1.2f, 1.8f) : 0;
        return 1;
    }
    // Life is not counted down for motes. It turns 0 only when the height test below sets it,
    // which leaves one invisible tick before removal.
    if (p.life == 0) return 0;
    CVector D{p.scratch[0], p.scratch[1], 0};
    TurnFlat(D, p.scratch[2], -p.scratch[3]);
    p.scratch[0] = D.x;
    p.scratch[1] = D.y;
    // x and y are rebuilt from the emitter point, so motes follow a moving effect sideways, while
    // z only accumulates.
    p.position.x = e.m_emitterPoint.x + D.x;
    p.position.y = e.m_emitterPoint.y + D.y;
    // Uses the size from the previous call. It is 0 on the first one, so a mote starts to climb on
    // its second update.
    p.position.z += p.size * p.scratch[4];
    p.scratch[4] *= 1.03f;
    AdvanceTwoLoops(e, p, 15);
    const float height = p.position.z - e.m_emitterPoint.z;
    if (height > kColumnTop) {
        p.size = 0;
        p.life = 0;
        Transparent(p);
        return 1;
    }
    p.size = p.scratch[5];
    // Motes dim as they climb: height 0 gives (200 + 55) / 4 = 63, height 7 gives 20, and just
    // under the top 13 is left.
    const int32_t fade = (RoundEven((kColumnTop - height) * 25.0f) + 55) / 4;
    p.colour = WhiteAlpha(static_cast<uint32_t>(std::clamp(fade, 0, 64)));
    return 1;
}

void NodeTeleportColumn(CParticle& e, CParticleNode& /*node*/) {
    // Set anew on each call, so the number of motes follows a changing m_size; a size of 2 asks
    // for 20 before the bounds apply.
    e.m_minEmitCount =
        BoundedCount(e.m_size * 10.0f, std::numeric_limits<int32_t>::min(), CParticle::kMostParticles);
}

int32_t EmitRisingRing(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) {
        // Diagnostic only: "Particle effect CastingElemental without carrier".
        if (!e.GetCarrier()) return 0;
        // GetCarrierExtent fills R through its reference parameter, so it must run before the node
        // words are worked out. With R = 1 and h = 2 the rise scale is 2 and the start offset
        // -2.6.
        float R = 0;
        const float h = e.GetCarrierExtent(R).z;
        e.SetNodeCount(1);
        CParticleNode& fresh = e.GetNodes()[0];
        fresh.w[0] = 2 * R;
        fresh.w[1] = -h - 0.6f * R;
        fresh.w[2] = 1;
    }
    const CParticleNode& node = e.GetNodes()[0];
    p.colour = kWhite;
    p.frame = 1;
    p.life = 13;
    p.countdown = 1;
    // With a rise scale of 2 the first step is between 0.14 and 0.26 per tick.
    p.scratch[3] = Between(0.7f, 1.3f) * node.w[0] * 0.1f;
    const float g = Between(0.9f, 1.1f);
    const float angle = Unit(Next()) * 2 * kPi;
    const float z = Between(e.m_velocityMinimum.z, e.m_velocityMaximum.z) + node.w[1];
    SetScratchVector(p, 0, {g * std::sin(angle), g * std::cos(angle), z});
    p.position = e.m_emitterPoint + ScratchVector(p, 0);
    p.size = Between(0.6f, 1.4f) * e.m_size * 0.25f;
    return 1;
}

int32_t UpdateRisingRing(CParticle& e, CParticleRecord& p) {
    // Life 13 is counted down before the test, giving 12 live updates in which the frame runs from
    // 2 to 13.
    if (--p.life == 0) return 0;
    p.colour = WhiteAlpha(AlphaByLife(kRingFade, p.life));
    ++p.frame;
    // Placed before the rise is added, so the first update still shows the starting height.
    // Starting from the emitter point each time keeps the ring with a moving effect.
    p.position = e.m_emitterPoint + ScratchVector(p, 0);
    p.size *= 0.97f;
    p.scratch[2] += p.scratch[3];
    p.scratch[3] *= 1.05f;
    return 1;
}

void NodeRisingRing(CParticle& /*e*/, CParticleNode& node) {
    node.w[2] += 1;
}

int32_t EmitSingleGlow(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    Transparent(p);
    p.life = 15;
    p.frame = 0;
    p.position = e.m_emitterPoint;
    p.size = 0;
    return 1;
}

// Life is not counted here; the glow ends with the emission. Its size is drawn anew on each call,
// which makes it flicker around m_size.
int32_t UpdateSingleGlow(CParticle& e, CParticleRecord& p) {
    if (!(e.GetFlags() & CParticle::kFlagEmitting)) return 0;
    p.colour = kWhite;
    p.size = Between(0.8f, 1.2f) * e.m_size;
    return 1;
}

int32_t EmitFlashBurst(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = kWhite;
    if (e.GetLive().empty()) {
        p.position = e.m_emitterPoint;
        p.size = 0;
        p.frame = 0;
        p.phase = 1;
        return 1;
    }
    // Reached only when something is already live, so the core is out before the sparks end the
    // emission.
    EndEmission(e);
    const float k = Between(0.8f, 1.4f);
    CVector direction = BallPoint(NextSigned, NextSpan, NextSpan);
    const float length = direction.Length();
    if (length > 0) direction = direction * (1.0f / length);
    // Squaring k spreads the speeds, from 0.64 to 1.96 times the base.
    p.velocity = direction * (k * k * e.m_size * 0.2f);
    p.position = e.m_emitterPoint + p.velocity * Unit(Next());
    p.size = Between(0.8f, 1.2f) * e.m_size * 0.2f;
    p.life = 6;
    p.phase = 0;
    p.frame = 1 + static_cast<int32_t>(Next() % 3);
    return 1;
}

int32_t UpdateFlashBurst(CParticle& e, CParticleRecord& p) {
    if (p.phase == 1) {
        // The core's size doubles as its state: 0 means not yet shown. The first update gives it a
        // size and the second removes it, so it flashes for one tick.
        if (p.size != 0) {
            p.size = 0;
            return 0;
        }
        p.size = Between(0.8f, 1.2f) * e.m_size * 0.55f;
        return 1;
    }
    const int32_t old = p.life--;
    if (p.life < 0) return 0;
    p.colour = WhiteAlpha(AlphaByLife(kSparkFade, old));
    p.position = p.position + p.velocity;
    p.size *= 0.9f;
    // Scaled after the move, so the six moves add up to about 2.4 times the first step.
    p.velocity = p.velocity * 0.6f;
    ++p.frame;
    return 1;
}

int32_t EmitRisingSpiral(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    e.m_minEmitCount = RoundEven(e.m_size * 2.0f);
    Transparent(p);
    p.frame = static_cast<int32_t>(Next() & 15);
    p.life = 20;
    const float angle = Unit(Next()) * 6.2831855f;
    SetScratchVector(p, 0, {0.05f * std::cos(angle), 0.05f * std::sin(angle), 0});
    p.position = e.m_emitterPoint + ScratchVector(p, 0);
    p.size = 0;
    p.scratch[3] = Between(0.9f, 1.1f) * e.m_size * 0.035f;
    return 1;
}

int32_t UpdateRisingSpiral(CParticle& /*e*/, CParticleRecord& p) {
    const int32_t old = p.life--;
    if (p.life < 0) return 0;
    p.colour = WhiteAlpha(AlphaByLife(kSpiralFade, old));
    CVector D = ScratchVector(p, 0);
    // Takes the old offset out, turns, widens and lifts it, then puts it back, so the particle
    // circles the point where it was emitted even if the emitter moves on. In 20 ticks the radius
    // grows from 0.05 to about 0.34 and the height by 1.
    p.position = p.position - D;
    TurnFlat(D, kSpiralTurnCosine, -kSpiralTurnSine);
    D.x *= 1.1f;
    D.y *= 1.1f;
    D.z += 0.05f;
    SetScratchVector(p, 0, D);
    p.position = p.position + D;
    p.frame = (p.frame + 1) & 15;
    p.size = p.scratch[3];
    p.scratch[3] *= 1.04f;
    return 1;
}

int32_t EmitImplosion(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    Transparent(p);
    p.size = 0;
    if (e.GetLive().empty()) {
        // Counted down only after the carrier is gone, so the glow then has four ticks to fade.
        p.life = 4;
        p.phase = 1;
        p.frame = 12;
        p.position = e.m_emitterPoint;
        return 1;
    }
    p.life = 15;
    p.phase = 0;
    p.frame = static_cast<int32_t>(Next() % 12);
    CVector direction = BallPoint(NextSigned, NextSigned, NextSpan);
    const float length = direction.Length();
    if (length > 0) direction = direction * (1.0f / length);
    const CVector D = direction * e.m_size;
    p.position = e.m_emitterPoint + D;
    p.velocity = D * (-1.0f / kImplosionFlight);
    p.scratch[0] = e.m_size * 0.05f;
    return 1;
}

int32_t UpdateImplosion(CParticle& e, CParticleRecord& p) {
    if (p.phase == 0) {
        if (--p.life < 0) return 0;
        // Without a carrier a mote gets at most four more updates, which takes it through the
        // fading end of the alpha table instead of cutting it off.
        if (!e.GetCarrier()) p.life = std::min(p.life, 4);
        // Cycles within the mote's own group of four frames: 6 goes to 7, and 7 back to 4.
        p.frame = (p.frame & ~3) | ((p.frame + 1) & 3);
        p.position = p.position + p.velocity;
        p.size = p.scratch[0];
        p.colour = WhiteAlpha(ImplosionAlpha(p.life + 1));
        return 1;
    }
    if (e.GetCarrier()) {
        p.colour = kWhite;
        // NodeImplosion enlarges w6 on each call, so the glow swells while the carrier exists.
        p.size = Between(0.8f, 1.2f) * (e.GetNodes().empty() ? 0 : e.GetNodes()[0].w[6]);
        return 1;
    }
    const int32_t old = p.life--;
    if (p.life < 0) return 0;
    p.colour = WhiteAlpha(ImplosionAlpha(old));
    p.size *= 0.6f;
    return 1;
}

void NodeImplosion(CParticle& e, CParticleNode& node) {
    const float c = node.w[13];
    node.w[13] = c - 1;
    // Tests the value from before the decrement: a counter of 2 passes through 2, 1 and 0, and the
    // fourth call stops the effect.
    if (c < 0) e.Stop();
    node.w[6] += e.m_size * 0.02f;
    node.w[7] += 0.4f;
    // From a rate of 0 the count is 0 on the first call, 1 on the second, and reaches its cap of 8
    // on the 19th.
    e.m_minEmitCount = std::min(8, RoundEven(node.w[7]));
}

} // namespace particles
