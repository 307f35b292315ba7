// Effects that decorate a carrier, sized to it: stench swirl, protection shells, aura
// marks, side glows, orbiting wisps, hand glows, status bubbles and healing sparkles.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/ParticleBehaviours.h"
#include "objects/Unit.h"

namespace particles {

namespace {

// A carrier that is a unit, or null.
const CUnit* CarrierUnit(const CParticle& e) {
    return AsUnit(e.GetCarrier());
}

// The unit's mode word (the second gait of its replicated gait block) and its grid mark
// (the hold mode its server part sets when it re-files the unit).
int32_t ModeWord(const CUnit& unit) {
    return unit.GetSecondGait();
}
int32_t GridMark(const CUnit& unit) {
    return unit.GetMovementHoldMode();
}

// The update functions below use this to choose between holding an effect and letting it die away.
bool Carried(const CParticle& e) {
    return (e.GetFlags() & CParticle::kFlagEmitting) && e.GetCarrier();
}

// Scratch 1..3: the particle's offset from its anchor.
CVector Offset(const CParticleRecord& p) {
    // The comments count scratch words from 1 but the array starts at 0: the offset fills
    // scratch[0] to scratch[2], and "scratch 4" is scratch[3].
    return ScratchVector(p, 0);
}
void SetOffset(CParticleRecord& p, const CVector& offset) {
    SetScratchVector(p, 0, offset);
}

void Vanish(CParticleRecord& p) {
    p.size = 0;
    p.colour = WhiteAlpha(0);
}

// Fade-out alpha by life: 0, 32, 64, 128, then opaque.
uint32_t FadeAlpha(int32_t life) {
    // The table is indexed by remaining life. A negative life also comes out opaque, so callers
    // must end the particle or limit the index first.
    static constexpr std::array<uint32_t, 4> kAlpha{0, 32, 64, 128};
    return life >= 0 && life < 4 ? kAlpha[static_cast<size_t>(life)] : 255;
}

// Stench node: w0-w2 centre, w3 inner radius, w4 outer radius.
// Particle: scratch 1..3 offset, scratch 4/5 spin cosine and sine, scratch 6 rise.

// Protection node: w0-w2 centre, w3 radius, w4/w5 spin cosine and sine, w6-w8 the
// smoothed carrier motion M, w9 its length. Particle: scratch 1..3 offset, scratch 4 m.
constexpr std::array<float, 16> kShellCurve{0.01f,  0.02f,  0.03f,  0.035f, 0.035f, 0.035f, 0.035f, 0.035f,
                                            0.035f, 0.035f, 0.035f, 0.035f, 0.035f, 0.03f,  0.02f,  0.01f};
constexpr std::array<float, 5> kAntiMagicCurve{0.01f, 0.015f, 0.02f, 0.03f, 0.015f};

// Life counts down, so the tables are read from back to front. A life beyond the table gives size
// 0, which keeps the particle invisible until its life drops into range.
float ShellCurve(int32_t kind, int32_t life) {
    if (life < 0) return 0;
    const auto i = static_cast<size_t>(life);
    if (kind == 8218) return i < kAntiMagicCurve.size() ? kAntiMagicCurve[i] : 0;
    return i < kShellCurve.size() ? kShellCurve[i] : 0;
}

float ShellFactor(int32_t kind) {
    switch (kind) {
    case 8213:
        return 1.6f;
    case 8215:
        return 2.0f;
    default:
        return 1.0f;
    }
}

// The offset pushed back against the carrier's motion, then position and size.
void PlaceShellParticle(const CParticle& e, CParticleRecord& p) {
    const CParticleNode& node = e.GetNodes()[0];
    const CVector M = NodeVector(node, 6);
    const float length = node.w[9];
    CVector P = Offset(p);
    if (length > 0.01f) {
        // k is positive just for offsets on the trailing side, so the shell stretches behind the
        // carrier and keeps its front. With M = (0.5, 0, 0), an offset of x = -0.4 gives k = 0.4
        // and moves to -0.6, while x = 0.4 stays put.
        const float k = std::clamp(-M.Dot(P) / length, 0.0f, 1.0f);
        // P is a local copy. The stored offset stays unstretched, so the push does not build up
        // from tick to tick.
        P = P - M * k;
    }
    p.position = e.m_emitterPoint + NodeVector(node, 0) + P;
    p.size = node.w[3] * p.scratch[3] * ShellCurve(e.GetKind(), p.life) * ShellFactor(e.GetKind());
}

constexpr float kAuraTurnCosine = 0.99755100f; // cos 0.07
constexpr float kAuraTurnSine = 0.06994285f;   // sin 0.07

// Wisp heads: phase 1; scratch 1 theta, scratch 2 phi, scratch 3 orbit radius, velocity
// the last movement. Sparkles: phase 0, scratch 1 the display size.
constexpr int32_t kWispHead = 1;

// Hand glow node: w0-w2 hand point, w3 radius, w12 placed (0) or not (-1), w13 its
// hand. Particle: phase the hand, scratch 1..3 offset, scratch 4 blend, scratch 5 size.

} // namespace

int32_t EmitStench(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) {
        // Diagnostic only: "Particle effect Link without carrier".
        if (!e.GetCarrier()) return 0;
        float R = 0;
        const float h = e.GetCarrierExtent(R).z;
        e.SetNodeCount(1);
        CParticleNode& node = e.GetNodes()[0];
        SetNodeVector(node, 0, {0, 0, h});
        node.w[3] = 0.3f * R;
        node.w[4] = 2.0f * R;
        // Rounds five per unit of size to the nearest count, with at least one: size 0.5 gives 3
        // and size 0 gives 1.
        e.m_minEmitCount = std::max(static_cast<int32_t>(std::floor(e.m_size * 5.0f + 0.5f)), 1);
    }
    const CParticleNode& node = e.GetNodes()[0];
    const float a = node.w[3], b = node.w[4];
    const float r = Unit(Next()) * a;
    const float angle = Unit(Next()) * 2 * kPi;
    // The turn per tick grows with distance from the axis: 0.15 radians at half the inner radius,
    // 0.3 at its edge. The test avoids dividing by a zero radius.
    const float spin = a != 0 ? 0.3f * r / a : 0;
    p.colour = kWhite;
    p.frame = 0;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    SetOffset(p, {r * std::sin(angle), r * std::cos(angle), Between(-0.3f * a, 0.3f * a)});
    // Cosine and sine are kept with the particle so that UpdateStench can turn the offset without
    // computing them again.
    p.scratch[3] = std::cos(spin);
    p.scratch[4] = std::sin(spin);
    p.scratch[5] = Between(0.02f * b, 0.03f * b);
    p.position = e.m_emitterPoint + NodeVector(node, 0) + Offset(p);
    p.size = 0.7f * a;
    return 1;
}

int32_t UpdateStench(CParticle& e, CParticleRecord& p) {
    if (!Age(e, p)) return 0;
    CVector D = Offset(p);
    // The old offset is taken off, turned and raised, then put back. The emitter point is not read
    // here, so the swirl keeps turning about its existing centre.
    p.position = p.position - D;
    TurnFlat(D, p.scratch[3], p.scratch[4]);
    D.z += p.scratch[5];
    p.scratch[5] *= 1.02f;
    SetOffset(p, D);
    p.position = p.position + D;
    p.size *= 1.01f;
    // The last seven ticks take 32 off the alpha each. The comparison stops the unsigned value
    // from wrapping below zero.
    if (p.life < 8) p.colour = WhiteAlpha(Alpha(p.colour) >= 32 ? Alpha(p.colour) - 32 : 0);
    return 1;
}

int32_t EmitShell(CParticle& e, CParticleRecord& p, int32_t index) {
    const int32_t kind = e.GetKind();
    // Index 0 refreshes the shared node, and the other indices reuse it, so the index 0 call must
    // come before them.
    if (index == 0) {
        // Diagnostic only: "Particle effect Link without carrier".
        if (!e.GetCarrier()) return 0;
        float R = 0;
        const float h = e.GetCarrierExtent(R).z;
        const float shell = 1.2f * R;
        if (e.GetNodes().empty()) {
            e.SetNodeCount(1);
            CParticleNode& fresh = e.GetNodes()[0];
            SetNodeVector(fresh, 0, {0, 0, h});
            fresh.w[3] = shell;
            fresh.w[4] = std::cos(0.01f);
            fresh.w[5] = std::sin(0.01f);
        }
        CParticleNode& node = e.GetNodes()[0];
        // Height and radius move a tenth of the way to the carrier's present values, so a sudden
        // change in its extent does not make the shell jump. A height going from 1 to 2 reads 1.1
        // after one step.
        node.w[2] = 0.9f * node.w[2] + 0.1f * h;
        node.w[3] = 0.1f * shell + 0.9f * node.w[3];
        e.m_minEmitCount = RoundEven(e.m_size * (kind == 8218 ? 24.0f : 6.0f));
        // Older motion decays by 0.7 while new movement is added, so under a steady movement v the
        // sum settles near 3.3 v.
        const CVector M = NodeVector(node, 6) * 0.7f + e.m_emitterMovement;
        SetNodeVector(node, 6, M);
        node.w[9] = M.Length() < 0.01f ? 0 : M.Length();
    }
    if (e.GetNodes().empty()) return 0;
    float m = 0;
    // About one particle in eleven gets a much larger size factor, with a range that depends on
    // the kind.
    if (Next() % 11 != 0) {
        m = Between(0.7f, 1.3f);
    } else if (kind == 8218) {
        m = Between(2.5f, 3.5f);
    } else if (kind == 8214) {
        m = Between(3.5f, 4.5f);
    } else {
        m = Between(1.5f, 2.5f);
    }
    p.scratch[3] = m;
    const CVector ball = BallPoint(NextSigned, NextSpan, NextSpan);
    const float length = ball.Length();
    const float radius = e.GetNodes()[0].w[3];
    // Scaling by the length puts the particle on a sphere of 0.65 times the node radius. A zero
    // vector has no direction, so it stays at the centre.
    SetOffset(p, length > 0 ? ball * (0.65f * radius / length) : CVector{});
    p.colour = kWhite;
    p.frame = static_cast<int32_t>(Next() % 11);
    p.life = e.m_particleLife;
    // Placement reads the offset, the size factor and the life, so all three must be set before
    // this call.
    PlaceShellParticle(e, p);
    return 1;
}

int32_t UpdateShell(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0 || e.GetNodes().empty()) return 0;
    // The test guards the remainder against a frame count of zero.
    p.frame = e.m_frameCount > 0 ? (p.frame + 1) % e.m_frameCount : 0;
    const CParticleNode& node = e.GetNodes()[0];
    CVector D = Offset(p);
    TurnFlat(D, node.w[4], node.w[5]);
    SetOffset(p, D);
    PlaceShellParticle(e, p);
    return 1;
}

// The particle life field holds the mark's frame; frame 1 marks circle the carrier.
int32_t EmitAuraMark(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const size_t live = e.GetLiveCount();
    const int32_t field = e.m_particleLife;
    // With field 1 there can be five marks; with other values a single one. The limit also keeps
    // live within the five entries of kTurns.
    if (live > 4 || (live > 0 && field != 1)) return 0;
    p.colour = WhiteAlpha(0);
    p.frame = field;
    p.position = e.m_emitterPoint;
    p.size = 0;
    if (field != 1) return 1;
    static constexpr std::array<float, 5> kTurns{0, 0.2f, 0.4f, 0.6f, 0.8f};
    const float c = 2 * kPi * kTurns[live];
    // The live count picks the slot, so successive marks stand 72 degrees apart on a circle of
    // radius 0.5.
    const CVector D = live == 0 ? CVector{1, 0, 0} : CVector{std::cos(c), std::sin(c), 0};
    SetOffset(p, D * 0.5f);
    p.position = p.position + Offset(p);
    return 1;
}

int32_t UpdateAuraMark(CParticle& e, CParticleRecord& p) {
    p.colour = kWhite;
    p.position = e.m_emitterPoint;
    float g = 0.3f;
    if (e.GetKind() == 8261) {
        CVector D = Offset(p);
        TurnFlat(D, kAuraTurnCosine, -kAuraTurnSine);
        SetOffset(p, D);
        p.position = p.position + D;
        g = 0.17f;
    }
    if (e.GetKind() == 8268) p.position.z += 0.7f;
    // The size moves 5% of the way towards a random target each tick, which softens the flicker.
    // With effect size 1 and g = 0.3 it hovers around 0.3.
    p.size = Between(0.1f, 1.9f) * e.m_size * g * 0.05f + 0.95f * p.size;
    if (Carried(e)) return 1;
    p.size *= 0.95f;
    // Clearing the shared size brings the target to zero for later updates. A mark then shrinks by
    // 0.95 twice per tick, to about 0.9 of its size, until it drops below 0.03.
    e.m_size = 0;
    if (p.size < 0.03f) {
        Vanish(p);
        return 0;
    }
    return 1;
}

int32_t EmitSideGlow(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const size_t live = e.GetLiveCount();
    if (live > 1) return 0;
    p.colour = WhiteAlpha(0);
    p.frame = 3;
    p.position = e.m_emitterPoint;
    p.size = 0;
    // The sign places the first glow on one side of the carrier and the second on the other.
    p.scratch[0] = live == 0 ? -1.0f : 1.0f;
    return 1;
}

int32_t UpdateSideGlow(CParticle& e, CParticleRecord& p) {
    if (!Carried(e)) {
        // The size belongs to the effect, and each glow's update shrinks it, so two live glows
        // bring it to about 0.56 per round of updates.
        e.m_size *= 0.75f;
        if (e.m_size < 0.02f) {
            Vanish(p);
            return 0;
        }
    }
    p.colour = kWhite;
    CVector target = e.m_emitterPoint;
    if (const CObject3D* carrier = e.GetCarrier()) {
        const CQuaternion& q = carrier->m_localOrientation;
        // This is the carrier's local x axis turned by its orientation, assuming a unit
        // quaternion; the identity gives (1, 0, 0).
        const CVector X{q.w * q.w + q.x * q.x - q.y * q.y - q.z * q.z, 2 * (q.x * q.y + q.w * q.z),
                        2 * (q.x * q.z - q.w * q.y)};
        target = target + X * (carrier->GetBounds().radius * p.scratch[0] * 0.65f);
    }
    p.size = Between(0.8f, 1.2f) * e.m_size * 0.25f;
    p.position = p.position * 0.7f + target * 0.3f;
    // The lift is stored in the position and carried into the next tick's blend, so it settles
    // near 1.33 times the size above the target, not 0.4.
    p.position.z += p.size * 0.4f;
    return 1;
}

int32_t EmitWisp(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const std::vector<CParticleRecord*>& live = e.GetLive();
    if (live.size() < 2) {
        p.colour = WhiteAlpha(0);
        p.frame = 6;
        p.position = e.m_emitterPoint;
        p.size = 0;
        p.phase = kWispHead;
        p.life = 1;
        // The two heads start half a turn apart, at pi and at 0.
        p.scratch[0] = p.scratch[1] = live.empty() ? 3.1416f : 0.0f;
        p.scratch[2] = 1.0f;
        p.velocity = {};
        return 1;
    }
    // This relies on the two heads holding the first two places in the live list.
    const CParticleRecord& head = *live[(Next() & 1) ? 1 : 0];
    // Velocity holds the head's last movement, so stepping back by a random part of it spreads
    // sparkles along the path just covered.
    const CVector base = head.position - head.velocity * Unit(Next());
    const CVector ball = BallPoint();
    p.position = base + ball * (0.8f * head.size);
    p.size = 0;
    p.phase = 0;
    p.scratch[0] = Between(0.8f, 1.2f) * e.m_size * 0.08f;
    p.colour = kWhite;
    p.frame = 6;
    p.life = 7;
    return 1;
}

int32_t UpdateWisp(CParticle& e, CParticleRecord& p) {
    const bool head = p.phase == kWispHead;
    if (!Carried(e)) {
        // Heads alone shrink the shared size, so the rate does not depend on how many sparkles are
        // alive.
        if (head) e.m_size *= 0.85f;
        if (e.m_size < 0.02f) {
            Vanish(p);
            return 0;
        }
    }
    if (!head) {
        // Starting from life 7, a sparkle is shown for six updates, each at 0.8 of the previous
        // size, and ends on the seventh.
        if (p.life-- < 2) {
            p.size = 0;
            return 0;
        }
        p.size = p.scratch[0];
        p.scratch[0] *= 0.8f;
        return 1;
    }
    if (const CObject3D* carrier = e.GetCarrier()) p.scratch[2] = carrier->GetBounds().radius * 0.5f;
    const float a = p.scratch[2];
    const float theta = p.scratch[0], phi = p.scratch[1];
    const CVector d{std::cos(theta), std::sin(theta), 0.5f * std::sin(phi)};
    const float length = d.Length();
    // Scaling d to length a keeps the head on a sphere of radius a, centred half of a above the
    // emitter point, however far phi tilts it.
    const float g = length > 0 ? a / length : 0;
    const CVector next = e.m_emitterPoint + CVector{g * std::cos(theta), g * std::sin(theta),
                                                    0.5f * g * std::sin(phi) + 0.5f * a};
    // The movement must be taken before the position is overwritten, since EmitWisp draws the
    // trail from it.
    p.velocity = next - p.position;
    p.position = next;
    p.scratch[0] += 0.1f;
    // The vertical angle runs faster than the horizontal one, so successive turns follow different
    // heights.
    p.scratch[1] += 0.12f;
    p.colour = kWhite;
    p.size = Between(0.9f, 1.1f) * e.m_size * 0.22f;
    return 1;
}

void NodeHandGlow(CParticle& e, CParticleNode& node) {
    const bool left = node.w[13] == 1;
    // The emitter point stands in when the carrier is not a unit and has no hand to look up.
    CVector point = e.m_emitterPoint;
    if (const CUnit* unit = CarrierUnit(e)) point = e.GetBodyPoint(unit, left ? "ll3" : "rl3");
    SetNodeVector(node, 0, point);
    float R = 0;
    e.GetCarrierExtent(R);
    node.w[3] = R;
    node.w[12] = 0;
}

int32_t EmitHandGlow(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    e.m_minEmitCount = RoundEven(e.m_size * 8.0f);
    p.colour = WhiteAlpha(0);
    p.frame = static_cast<int32_t>(Next() & 15);
    const auto hand = static_cast<int32_t>(Next() & 1);
    if (e.GetNodes().size() < 2) return 0;
    const CParticleNode& node = e.GetNodes()[static_cast<size_t>(hand)];
    p.phase = hand;
    // Until NodeHandGlow has cleared w12, the node holds no usable hand point, so the emitter
    // point is used.
    p.position = node.w[12] == 0 ? NodeVector(node, 0) : e.m_emitterPoint;
    p.size = 0;
    const CVector disc = DiscPoint();
    p.velocity = disc * (0.1f * node.w[3] * e.m_size);
    SetOffset(p, {});
    p.scratch[3] = 1.0f;
    p.life = 10;
    p.scratch[4] = e.m_size * node.w[3] * 0.4f;
    p.position.z += 1.2f * p.scratch[4];
    return 1;
}

int32_t UpdateHandGlow(CParticle& e, CParticleRecord& p) {
    if (--p.life < 0 || e.GetNodes().size() < 2) return 0;
    // Losing the carrier cuts the remaining life to 8 at most, so the glow runs through its usual
    // fade instead of vanishing at once.
    if (!Carried(e)) p.life = std::min(p.life, 8);
    // The life field serves as the colour here, with the alpha added into the top byte, so that
    // byte of the field must be zero.
    p.colour = static_cast<uint32_t>(e.m_particleLife) + (FadeAlpha(p.life) << 24);
    const CParticleNode& node = e.GetNodes()[static_cast<size_t>(p.phase & 1)];
    SetOffset(p, Offset(p) + p.velocity);
    const float r = p.scratch[3];
    // The blend starts at 1, which puts the particle exactly at hand plus offset. It then falls by
    // 2% a tick, so older particles lag further behind a moving hand.
    p.position = p.position * (1 - r) + (NodeVector(node, 0) + Offset(p)) * r;
    p.size = p.scratch[4];
    p.scratch[4] *= 0.8f;
    p.scratch[3] *= 0.98f;
    p.velocity = p.velocity * 0.9f;
    return 1;
}

int32_t EmitStatusBubble(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    float R = 0;
    e.GetCarrierExtent(R);
    p.colour = WhiteAlpha(0);
    p.frame = 3;
    const CVector ball = BallPoint(NextSigned, NextSigned, NextSpan);
    p.position = e.m_emitterPoint + ball * (0.8f * R);
    p.size = 0;
    p.life = 20;
    p.scratch[0] = Between(0.7f, 1.3f);
    if (!e.GetCarrier()) {
        e.Stop();
        return 0;
    }
    const CUnit* unit = CarrierUnit(e);
    // In mode 3 bubbles come in larger numbers but live for 5 ticks instead of 20.
    if (unit && ModeWord(*unit) == 3) {
        e.m_minEmitCount = 4;
        p.life = 5;
    } else {
        e.m_minEmitCount = 1;
    }
    // Stopping here does not cancel the bubble already filled in; it is still returned as made.
    if (unit && GridMark(*unit) != 0) e.Stop();
    return 1;
}

int32_t UpdateStatusBubble(CParticle& e, CParticleRecord& p) {
    // The test is below zero, so a life of 20 gives twenty visible updates and the bubble ends on
    // the next one.
    if (--p.life < 0) {
        Vanish(p);
        return 0;
    }
    p.colour = kWhite;
    p.size = Between(0.8f, 1.2f) * e.m_size * p.scratch[0];
    if (!e.GetCarrier()) e.Stop();
    return 1;
}

int32_t EmitHealingSparkle(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = WhiteAlpha(0);
    p.frame = static_cast<int32_t>(Next() & 15);
    const CVector ball = BallPoint(NextSigned, NextSigned, NextSpan);
    p.position = e.m_emitterPoint + ball * e.m_size;
    p.size = 0;
    p.life = 20;
    const float length = ball.Length();
    // The direction is normalised, so sparkles leave at equal speed. With the 0.9 slowdown per
    // tick, twenty updates carry one about 0.88 times the effect size.
    p.velocity = length > 0 ? ball * (0.1f * e.m_size / length) : CVector{};
    return 1;
}

int32_t UpdateHealingSparkle(CParticle& e, CParticleRecord& p) {
    const int32_t old = p.life--;
    if (p.life < 0) {
        Vanish(p);
        return 0;
    }
    // The life before the decrement picks the alpha: 4 gives 128, 3 gives 64, 2 gives 32 and 1
    // gives 0, so the last update is already transparent.
    p.colour = WhiteAlpha(old >= 1 && old <= 4 ? FadeAlpha(old - 1) : 255);
    // Size 0 marks the first update, which draws the random starting size; later updates shrink
    // it.
    if (p.size != 0)
        p.size *= 0.95f;
    else
        p.size = Between(0.8f, 1.2f) * e.m_size * 0.04f;
    p.position = p.position + p.velocity;
    p.velocity = p.velocity * 0.9f;
    if (!e.GetCarrier()) e.Stop();
    return 1;
}

} // namespace particles
