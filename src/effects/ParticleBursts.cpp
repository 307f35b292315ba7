// Short bursts around one point: explosion, hero burst and acid splash. Each keeps
// its time in its nodes and stops emitting by itself.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/ParticleBehaviours.h"
#include "render/Camera.h"
#include "world/WorldClient.h"

namespace particles {

namespace {

// Shapes three bursts from state that a burst's particles share through its nodes. The node
// functions advance the clock, radius and speed, and clear the emitting bit when their time is up.
// The emit functions read those words to place, size and colour a new particle, and the update
// functions move it until they return 0. Explosion and acid splash emit nothing without a node,
// while the hero burst makes its own. An explosion mixes flash, debris and fireball particles,
// told apart by their phase.
constexpr int32_t kFlashPhase = -1222;
constexpr std::array<uint32_t, 17> kExplosionAlpha{255, 255, 207, 175, 128, 128, 128, 128, 128,
                                                   175, 207, 192, 128, 48,  0,   0,   0};

// Frames 14 to 16 are already transparent, and a frame beyond the table also gives 0, so an
// animation step that overshoots stays invisible.
uint32_t ExplosionAlpha(int32_t frame) {
    return frame >= 0 && static_cast<size_t>(frame) < kExplosionAlpha.size()
               ? kExplosionAlpha[static_cast<size_t>(frame)]
               : 0;
}

// Counts live in float words, which hold small whole numbers exactly.
int32_t NodeCounter(const CParticleNode& node, int word) {
    return static_cast<int32_t>(node.w[word]);
}

} // namespace

// Nodes: w0-w2 offset, w3-w5 velocity, w6 fireball radius, w7 its growth, w8 the
// growth's decay, w9 and w10 debris looks, w12 the tick count.
void NodeExplosion(CParticle& e, CParticleNode& node) {
    node.w[6] += node.w[7];
    node.w[7] *= node.w[8];
    node.w[12] += 1;
    if (node.w[12] > 6) EndEmission(e);
    // The offset moves by the speed before damping; the last line then adds a constant downward
    // pull to z.
    SetNodeVector(node, 0, NodeVector(node, 0) + NodeVector(node, 3) * e.m_size);
    node.w[3] *= 0.75f;
    node.w[4] *= 0.75f;
    node.w[5] *= 0.75f;
    node.w[5] -= 0.03f;
}

int32_t EmitExplosion(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) return 0;
    const CParticleNode& first = nodes[0];
    const float S = e.m_size;
    const auto j = static_cast<int32_t>(Next() % 29);
    // The phase runs from -14 to 14: 0 and above is debris (15 of 29 draws), below 0 fireball. The
    // flash value lies outside that range, so no draw can produce it.
    p.phase = j - 14;
    p.colour = kWhite;
    if (e.GetLiveCount() == 0 && NodeCounter(first, 12) == 1) {
        p.phase = kFlashPhase;
        p.position = e.m_emitterPoint;
        p.frame = 15;
        p.size = 0;
        return 1;
    }
    if (j >= 14) {
        // The phase is not negative here, so the cast is sound and the remainder spreads debris
        // over the nodes.
        const CParticleNode& node = nodes[static_cast<size_t>(p.phase) % nodes.size()];
        p.frame = static_cast<int32_t>(Next() % 3);
        if (node.w[9] == 0) p.frame = 8;
        const float f = Between(0, 1);
        const CVector velocity = NodeVector(node, 3);
        // Places the piece up to one scaled step behind its node. The size factor falls from 0.3
        // at the node to 0.15 at the far end, which tapers the trail.
        p.position = NodeVector(node, 0) + e.m_emitterPoint - velocity * (f * S);
        p.size = Between(0.7f, 1.5f) * (0.3f - 0.15f * f) * (node.w[6] / 7 + 0.3f) * node.w[10] * S;
        SetScratchVector(p, 0, velocity * S);
        return 1;
    }
    CVector v;
    for (int tries = 0; tries < 10; ++tries) {
        v.x = Between(-1, 1);
        v.y = Between(-1, 1);
        v.z = Between(-1, 1);
        if (v.LengthSquared() < 1.0f) break;
    }
    // Taken before v is scaled: 1 at the centre and 0 on the unit sphere.
    const float q = 1.0f - v.LengthSquared();
    v = v * S;
    p.position = e.m_emitterPoint + v * first.w[6];
    p.size = 0;
    // Drift uses the fireball's own growth, so a particle starts out keeping its relative place as
    // the ball swells.
    SetScratchVector(p, 0, v * first.w[7]);
    // The division is between integers: F is 0.2 up to count 6 and 1.2 at count 7, which q can
    // never reach, so only the late look at frame 8 is left.
    const float F = static_cast<float>(NodeCounter(first, 12) / 7) + 0.2f;
    p.scratch[3] = Between(0.8f, 1.2f) * first.w[6] * S * 0.6f;
    if (q >= F) {
        p.frame = static_cast<int32_t>(Next() % 3);
        p.scratch[4] = static_cast<float>(p.frame);
        // Frames advanced per update: with F at 0.2, about 1.9 to 2.1 at the centre but 0.5 to 0.7
        // at q = 0.2, so the core runs through its animation fastest.
        p.scratch[5] = Between(0, 0.35f) * 0.5f + q * 0.35f / F + 0.175f;
    } else {
        p.frame = 8;
        p.scratch[4] = 8.0f;
        p.scratch[5] = Between(0.35f, 0.7f);
    }
    return 1;
}

int32_t UpdateExplosion(CParticle& e, CParticleRecord& p) {
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) return 0;
    const CParticleNode& first = nodes[0];
    if (p.phase >= 0) {
        // Debris ends at frame 7 or 15, so a piece starting at 0 or 8 ends on its seventh update
        // and one starting at 2 on its fifth.
        if ((++p.frame & 7) == 7) return 0;
        p.colour = kWhite;
        p.position = p.position + ScratchVector(p, 0);
        SetScratchVector(p, 0, ScratchVector(p, 0) * 0.7f);
        p.size *= 0.8f;
        return 1;
    }
    if (p.phase == kFlashPhase && p.frame >= 14) {
        // The flash blinks until the first node has counted three ticks.
        p.size = p.size == 0 ? 2.3f * e.m_size : 0.0f;
        return NodeCounter(first, 12) < 3 ? 1 : 0;
    }
    // Must follow the flash test, because the flash sits at frame 15 and would end here at once.
    if (p.frame >= 14) return 0;
    p.position = p.position + ScratchVector(p, 0);
    p.size = p.scratch[3] * (p.frame <= 7 ? 1.01f : 1.03f);
    p.scratch[3] = p.size;
    // Scratch 4 holds the fractional frame and scratch 5 its rate; rounding into p.frame alone
    // would lose the fractions.
    p.scratch[4] += p.scratch[5];
    p.scratch[5] *= 1.02f;
    p.frame = RoundEven(p.scratch[4]);
    SetScratchVector(p, 0, ScratchVector(p, 0) * (first.w[8] - 0.03f));
    p.colour = WhiteAlpha(ExplosionAlpha(p.frame));
    return 1;
}

// One node: w13 tick count, w0 radius, w2 height, w6-w8 centre.
int32_t EmitHeroBurst(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) {
        e.SetNodeCount(1);
        CParticleNode& made = e.GetNodes()[0];
        made.w[13] = 0;
        made.w[0] = 0;
        made.w[2] = 0;
        // The centre is fixed at the first emission; updates measure height and axis from it even
        // if the emitter point moves later.
        SetNodeVector(made, 6, e.m_emitterPoint);
    }
    const CParticleNode& node = e.GetNodes()[0];
    const float S = e.m_size;
    const float k = Between(0.8f, 1.2f) * node.w[0];
    CVector d;
    d.x = Between(-1, 1);
    d.y = Between(-1, 1);
    // Keeping z at 0.1 or more sends particles upwards and rules out normalising a zero vector.
    d.z = Between(0.1f, 1.0f);
    d = d.Normalized();
    d.z += 0.12f;
    p.position = e.m_emitterPoint + d * k;
    p.position.z += node.w[2];
    const int32_t ticks = NodeCounter(node, 13);
    p.size = (static_cast<float>(ticks) * 0.008f + 0.1f) * S;
    p.velocity = d * (S * 0.06f);
    p.life = 16 + static_cast<int32_t>(Next() & 3);
    // Early ticks start at frame 0 or 1; from tick 20 to 29 the start is frame 1 to 3.
    p.frame = std::max(0, static_cast<int32_t>(Next() % 3) + ticks / 10 - 1);
    p.countdown = 2;
    p.colour = WhiteAlpha(64);
    return 1;
}

int32_t UpdateHeroBurst(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (p.frame < 14) {
        if (--p.countdown == 0) {
            // The first frame lasts two updates, later ones a single update.
            p.countdown = 1;
            ++p.frame;
        }
        if (p.frame < 8) p.size *= 1.1f;
    }
    const auto alpha = static_cast<int32_t>(Alpha(p.colour));
    // Alpha climbs from 64 to 255 in three updates, then falls through 191, 127 and 63 to 0 over
    // the last four life counts, so the particle vanishes before it is removed.
    p.colour =
        WhiteAlpha(static_cast<uint32_t>(p.life > 4 ? std::min(alpha + 64, 255) : std::max(alpha - 64, 0)));
    p.position = p.position + p.velocity;
    p.velocity = p.velocity * 0.7f;
    if (e.GetNodes().empty()) return 1;
    const CParticleNode& node = e.GetNodes()[0];
    // Once the rising height passes a particle, it is drawn sideways towards the axis at a rate
    // independent of its distance.
    if (node.w[2] > p.position.z - node.w[8]) {
        const float dx = p.position.x - node.w[6], dy = p.position.y - node.w[7];
        const float h = std::sqrt(dx * dx + dy * dy);
        // A particle on the axis itself has no direction to be pulled in.
        if (h > 0) {
            p.velocity.x -= dx * e.m_size * 0.02f / h;
            p.velocity.y -= dy * e.m_size * 0.02f / h;
        }
    }
    return 1;
}

void NodeHeroBurst(CParticle& e, CParticleNode& node) {
    if (e.GetKind() == 8206 && NodeCounter(node, 13) == 0)
        if (CWorldClient* world = e.GetClientWorld())
            if (CCamera* camera = world->GetCamera())
                camera->AddShake(e.m_emitterPoint, 5.0f, e.m_size, 0.25f);
    const int32_t a = NodeCounter(node, 13);
    node.w[13] = static_cast<float>(a + 1);
    // The added 2 keeps the logarithm positive; the radius grows quickly at first, from about 0.14
    // to 0.69 times the size over 30 ticks.
    node.w[0] = std::log(static_cast<float>(a + 2)) * e.m_size * 0.2f;
    node.w[2] += e.m_size * 0.12f;
    if (a == 29) EndEmission(e);
}

void NodeAcidSplash(CParticle& e, CParticleNode& node) {
    node.w[13] += 1;
    // Thins the emission by halves, for example 100, 50, 25, 12, 6, and then leaves it alone.
    if (e.m_minEmitCount > 8) e.m_minEmitCount /= 2;
    if (NodeCounter(node, 13) == 13) EndEmission(e);
}

int32_t EmitAcidSplash(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) return 0;
    const int32_t n = NodeCounter(e.GetNodes()[0], 13);
    const float S = e.m_size;
    const float radius = Between(0, 0.2f * S);
    const float angle = Between(0, 2 * kPi);
    const float height = Between(0, 2 * S);
    p.position = e.m_emitterPoint + CVector{radius * std::sin(angle), radius * std::cos(angle), height};
    p.size = 0.2f * S;
    p.velocity = {std::sin(angle), std::cos(angle), static_cast<float>(11 - n) * S * 0.1f};
    // Later particles live shorter by the ticks already passed, so the splash dies out together.
    p.life = 41 - n;
    p.frame = n / 3;
    p.phase = 0;
    // Starts at 4, 16, 64, then 255, matching the fourfold rise per update of earlier particles.
    // Clamping as a double comes before the conversion, which a large power would overflow.
    const double alpha = std::min(255.0, std::pow(4.0, n + 1));
    p.colour = WhiteAlpha(static_cast<uint32_t>(std::max(alpha, 0.0)));
    return 1;
}

int32_t UpdateAcidSplash(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (p.phase == 0) {
        p.velocity.z = p.velocity.z * 0.85f - 0.055f;
        p.position.z += p.velocity.z;
        p.colour = WhiteAlpha(std::min<uint32_t>(Alpha(p.colour) * 4, 255));
        // Only z changes while falling. On landing, the sideways direction is scaled by the fall
        // speed, so faster drops spread further.
        if (p.velocity.z < 0 && p.position.z < e.m_emitterPoint.z + 0.5f * e.m_size) {
            p.phase = 1;
            p.velocity.x *= std::fabs(p.velocity.z);
            p.velocity.y *= std::fabs(p.velocity.z);
        }
        return 1;
    }
    if (p.frame >= 14) return 0;
    ++p.frame;
    p.position.x += p.velocity.x;
    p.position.y += p.velocity.y;
    p.velocity.x *= 0.85f;
    p.velocity.y *= 0.85f;
    p.size *= 1.13f;
    // The subtraction is signed because an unsigned alpha below 16 would wrap round to a huge
    // value.
    p.colour = WhiteAlpha(static_cast<uint32_t>(std::max(static_cast<int32_t>(Alpha(p.colour)) - 16, 0)));
    return 1;
}

} // namespace particles
