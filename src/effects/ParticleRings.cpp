// Rings around a carrier, sized to it: flame ring, healing column and banshee ring.
// The first emit call builds the nodes; the kind scratch word counts the heads made.
#include <algorithm>
#include <cmath>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

// Phase of a head that has turned into a tail. Other heads keep their node index in phase and
// sparks use -1, so node counts must stay below this value.
constexpr int32_t kTailPhase = 65535;
constexpr float kTurn = 10.0f * kDegree;

// Fire points rising round the carrier: w6-w8 anchor, w0-w2 the point, w3 radius,
// w4 angle, w5 rise per tick, w13 the ticks left.
void MakeRisingNodes(CParticle& e, size_t count, float ticks, float base, float height) {
    e.SetNodeCount(count);
    const float step = 360.0f / static_cast<float>(count) * kDegree;
    for (size_t i = 0; i < count; ++i) {
        CParticleNode& node = e.GetNodes()[i];
        node.w[12] = 0;
        node.w[13] = ticks;
        // The jitter v moves the start height and is taken out again in w5: 36 steps of (height -
        // v) / 36 from base + v end at base + height for every node.
        const float v = Between(-0.1f * height, 0.1f * height);
        SetNodeVector(node, 6, {0, 0, base + v});
        SetNodeVector(node, 0, NodeVector(node, 6));
        node.w[3] = 0;
        node.w[4] = static_cast<float>(i) * step;
        node.w[5] = (height - v) / 36.0f;
    }
}

// A spark near a fire point: t is its scatter.
void PlaceSpark(const CParticle& e, CParticleRecord& p, const CParticleNode& node, float t) {
    const CVector& at = e.m_emitterPoint;
    p.position.x = at.x + node.w[0] + Between(-t, t);
    p.position.y = at.y + node.w[1] + Between(-t, t);
    // Scatter in z goes downward, so sparks trail beneath a rising point instead of running ahead
    // of it.
    p.position.z = Between(at.z + node.w[2] - t, at.z + node.w[2]);
}

bool IsHead(const CParticleRecord& p) {
    return p.phase >= 0 && p.phase != kTailPhase;
}

// x and y are worked out afresh from anchor, angle and radius, while the height adds up in w2. Ten
// degrees a call makes a full turn in 36 calls.
void Circle(CParticleNode& node) {
    node.w[4] += kTurn;
    node.w[0] = node.w[6] + node.w[3] * std::sin(node.w[4]);
    node.w[1] = node.w[7] + node.w[3] * std::cos(node.w[4]);
    node.w[2] += node.w[5];
}

// A head whose life ran out becomes a fading tail; false when the particle ends.
bool AgeHead(CParticleRecord& p, bool& becameTail) {
    becameTail = false;
    if (--p.life != 0) return true;
    // A tail is no longer a head, so its second expiry ends it here. Sparks, with phase -1, end
    // here on their first.
    if (!IsHead(p)) return false;
    p.phase = kTailPhase;
    p.life = 8;
    becameTail = true;
    return true;
}

// The subtraction is signed and clamped at zero, because an unsigned alpha smaller than the step
// would wrap round.
void FadeBy(CParticleRecord& p, int32_t step) {
    p.colour =
        WithAlpha(p.colour, static_cast<uint32_t>(std::max(static_cast<int32_t>(Alpha(p.colour)) - step, 0)));
}

// Heads come first, one per node, following their node; the call after the last head
// makes nothing. Answers -1 when the particle is still to be made by the family.
int32_t EmitHead(CParticle& e, CParticleRecord& p, float size) {
    const auto K = static_cast<int32_t>(e.GetNodes().size());
    int32_t& c = e.m_kindScratch;
    p.colour = kWhite;
    p.countdown = 1;
    if (c < K) {
        p.frame = 0;
        p.life = 36;
        p.phase = c;
        p.position = e.m_emitterPoint + NodeVector(e.GetNodes()[static_cast<size_t>(c)], 0);
        p.size = size;
        ++c;
        return 1;
    }
    // Moves the count past K so that this empty answer comes once. With three nodes, calls one to
    // three make heads, the fourth gives 0 and later ones give -1.
    if (c == K) {
        ++c;
        return 0;
    }
    return -1;
}

// A head keeps to its node.
void FollowNode(const CParticle& e, CParticleRecord& p) {
    p.countdown = 1;
    if (static_cast<size_t>(p.phase) < e.GetNodes().size())
        p.position = e.m_emitterPoint + NodeVector(e.GetNodes()[static_cast<size_t>(p.phase)], 0);
}

} // namespace

int32_t EmitFlameRing(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) {
        // Diagnostic only: "Particle effect Casting without carrier".
        if (!e.GetCarrier()) return 0;
        e.m_minEmitCount = 3;
        float c = 0;
        // The call fills c through its reference, so it has to run before the radius, growth and
        // heights are derived from c.
        const float h = e.GetCarrierExtent(c).z;
        const float R = 1.1f * c;
        e.m_damping = 0;
        e.m_growth = R / 18.0f;
        MakeRisingNodes(e, 3, 45, h - c, 2 * c);
        e.m_kindScratch = 0;
        e.m_minEmitCount = 27;
    }
    const float S = e.m_size;
    if (const int32_t head = EmitHead(e, p, 0.0015f * S); head >= 0) return head;
    const auto K = static_cast<int32_t>(e.GetNodes().size());
    const CParticleNode& first = e.GetNodes()[0];
    // The nodes start with equal ticks, so the first one serves as clock for the whole ring. From
    // 9 ticks up, sparks come from the fire points; below that, particles fill an expanding ring.
    if (first.w[13] >= 9) {
        const CParticleNode& node = e.GetNodes()[Next() % static_cast<uint32_t>(K)];
        p.frame = 1;
        p.life = 7;
        p.phase = -1;
        PlaceSpark(e, p, node, node.w[3] * 0.1f + 0.001f);
        p.size = 0.1f * S;
        return 1;
    }
    e.m_minEmitCount = 72;
    const float angle = Between(0, 2 * kPi);
    p.frame = 1;
    // Life is k + 1 to k + 4, so late particles are shorter lived: 6 to 9 with five or more ticks
    // left, 2 to 5 with one left.
    const int32_t k = std::min(static_cast<int32_t>(first.w[13]), 5);
    p.life = static_cast<int32_t>(Next() % 4) + k + 1;
    p.phase = -1;
    const float R0 = first.w[3];
    // B is the inner edge of a band behind the front. With G as the growth, R0 = 10 G gives B = 5
    // G and 15 G gives 12.5 G, so the band thins as the front nears 20 G.
    const float B = R0 + (R0 - 20 * e.m_growth) * 0.5f;
    const float radius = Between(B, R0);
    // Node 0 made its last circling step with the radius back near zero, so its x and y lie on the
    // ring's axis.
    p.position = e.m_emitterPoint + CVector{first.w[0] + radius * std::sin(angle),
                                            first.w[1] + radius * std::cos(angle), first.w[2]};
    p.size = 0.1f * S;
    return 1;
}

int32_t UpdateFlameRing(CParticle& e, CParticleRecord& p) {
    bool becameTail = false;
    if (!AgeHead(p, becameTail)) return 0;
    // A new tail skips this tick's fade. Its life of 8 then allows seven fades of 30, 210 in
    // total.
    if (becameTail) return 1;
    if (p.phase == kTailPhase) {
        p.size *= 0.7692308f;
        FadeBy(p, 30);
    } else if (p.phase >= 0) {
        FollowNode(e, p);
    } else {
        ++p.frame;
    }
    return 1;
}

// From 45 ticks the radius grows for 18 calls, shrinks for 18, then covers half the distance to 20
// G per call: 10 G, 15 G, 17.5 G. Circling stops after the second stage, which completes the 36
// climbing steps set up in MakeRisingNodes.
void NodeFlameRing(CParticle& e, CParticleNode& node) {
    node.w[13] -= 1;
    if (node.w[13] <= 0) {
        EndEmission(e);
        return;
    }
    const float G = e.m_growth;
    if (node.w[13] >= 27)
        node.w[3] += G;
    else if (node.w[13] >= 9)
        node.w[3] -= G;
    else
        node.w[3] = (node.w[3] - 20 * G) * 0.5f + 20 * G;
    if (node.w[13] >= 9) Circle(node);
}

int32_t EmitHealingColumn(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const float S = e.m_size;
    if (e.GetNodes().empty()) {
        // Diagnostic only: "Particle effect Healing without carrier".
        if (!e.GetCarrier()) return 0;
        // A size of 1 gives 8 nodes. Negative results become 0, which leaves the node list empty
        // for the K == 0 exit below.
        const int32_t count = std::max(RoundEven(S * 6 + 2), 0);
        e.m_minEmitCount = count;
        float c = 0;
        const float h = e.GetCarrierExtent(c).z;
        e.m_growth = 1.1f * c / 18.0f;
        // Here the damping field is a size step of (S + 1) / 144: 18 growing ticks take a head
        // from 0.1 to 0.225 times (S + 1).
        e.m_damping = (S + 1) * 0.0069444445f;
        if (count > 0) MakeRisingNodes(e, static_cast<size_t>(count), 36, h - c, 2 * c);
        e.m_kindScratch = 0;
        e.m_minEmitCount = count * 3;
    }
    const auto K = static_cast<int32_t>(e.GetNodes().size());
    // A column too small for any node has nothing to spark from: it stops emitting.
    if (K == 0) {
        EndEmission(e);
        return 0;
    }
    if (const int32_t head = EmitHead(e, p, (S + 1) * 0.1f); head >= 0) return head;
    const CParticleNode& node = e.GetNodes()[Next() % static_cast<uint32_t>(K)];
    // Heads loop through frames 0 to 7. A spark starts at 8 and reaches 15 before its life runs
    // out.
    p.frame = 8;
    p.life = 8;
    p.phase = -1;
    PlaceSpark(e, p, node, node.w[3] * 0.15f);
    p.size = (S + 1) * 0.07f;
    return 1;
}

int32_t UpdateHealingColumn(CParticle& e, CParticleRecord& p) {
    bool becameTail = false;
    if (!AgeHead(p, becameTail)) return 0;
    if (becameTail) return 1;
    if (p.phase == kTailPhase) {
        FadeBy(p, 30);
    } else if (p.phase >= 0) {
        p.frame = (p.frame + 1) % 8;
        p.size += p.life >= 18 ? e.m_damping : -e.m_damping;
        FollowNode(e, p);
    } else {
        ++p.frame;
    }
    return 1;
}

void NodeHealingColumn(CParticle& e, CParticleNode& node) {
    node.w[13] -= 1;
    if (node.w[13] <= 0) {
        EndEmission(e);
        return;
    }
    node.w[3] += node.w[13] >= 18 ? e.m_growth : -e.m_growth;
    Circle(node);
}

// One node: w13 ticks left, w2 height, w3 radius.
int32_t EmitBanshee(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) {
        e.SetNodeCount(1);
        float c = 0;
        e.GetCarrierExtent(c);
        e.m_growth = c / 18.0f;
        CParticleNode& node = e.GetNodes()[0];
        // The node counts down before it tests, so 8 gives seven widening steps and the eighth
        // call ends the emission.
        node.w[13] = 8;
        node.w[2] = 1.5f * c;
        node.w[3] = 0;
        e.m_minEmitCount = 72;
        return 0;
    }
    const CParticleNode& node = e.GetNodes()[0];
    const float angle = Between(0, 2 * kPi);
    p.colour = kWhite;
    p.frame = 0;
    p.countdown = 1;
    const int32_t k = std::min(static_cast<int32_t>(node.w[13]), 5);
    p.life = static_cast<int32_t>(Next() % 3) + k + 1;
    const float B = node.w[3] + (node.w[3] - 30 * e.m_growth) * 0.5f;
    // When the band is thinner than 0.001, as with a carrier extent of zero, B is used directly
    // instead of drawing from an almost empty range.
    const float radius = B + 0.001f < node.w[3] ? Between(B, node.w[3]) : B;
    const CVector& at = e.m_emitterPoint;
    p.position = {at.x + radius * std::sin(angle), at.y + radius * std::cos(angle), at.z + node.w[2]};
    p.size = 0.15f * e.m_size;
    return 1;
}

int32_t UpdateBanshee(CParticle& /*e*/, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (--p.countdown == 0) {
        p.countdown = 1;
        ++p.frame;
    }
    return 1;
}

// The radius covers half the distance to 30 times the growth per call: from 0 to 15, 22.5, then
// 26.25 times.
void NodeBanshee(CParticle& e, CParticleNode& node) {
    node.w[13] -= 1;
    if (node.w[13] <= 0) {
        EndEmission(e);
        return;
    }
    node.w[3] = (node.w[3] - 30 * e.m_growth) * 0.5f + 30 * e.m_growth;
}

} // namespace particles
