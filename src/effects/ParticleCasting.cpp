// Node-driven effects around a casting carrier: star rings, casting orbits, twin spirals
// and gathering spheres. Heads ride on a node; sparks are dropped along a node's last step.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/ParticleBehaviours.h"
#include "objects/Unit.h"

namespace particles {

namespace {

// Star ring node: w0 counter, w1-w3 offset, w4-w6 point, w7-w9 previous point. The ring
// height is kept in the effect's velocity minimum x. Sparks: frame above 11, velocity the
// base, scratch 1..3 the drift. Heads: phase the node.
constexpr std::array<uint32_t, 12> kStarSpark{0, 32, 64, 128, 255, 207, 159, 111, 63, 15, 0, 0};
// Alpha by node counter for a ring of positive size, whose points close in: heads fade in over
// counters 0 to 3 and stay opaque until the last entry.
constexpr std::array<uint32_t, 12> kStarClosing{0, 32, 64, 128, 255, 255, 255, 255, 255, 255, 255, 128};
// The same lookup for a ring of negative size, whose points fly outwards: heads are opaque from
// counter 2 and fade from counter 8.
constexpr std::array<uint32_t, 12> kStarOpening{0, 128, 255, 255, 255, 255, 255, 255, 192, 128, 64, 32};
constexpr int32_t kFirstStarRing = 8219;

// Normal of the plane the ring lies in. Kinds above 8226 get a zero vector, so the projection in
// MakeStarRing removes nothing and the points spread over a sphere. Kinds 8223 to 8226 dereference
// the carrier, so a caller must have checked it first, as EmitStarRing does.
CVector StarRingAxis(const CParticle& e) {
    const int32_t kind = e.GetKind();
    if (kind <= 8222) return {0, 0, 1};
    if (kind <= 8226) return e.GetCarrier()->m_localOrientation.GetAxisY();
    return {};
}

float StarRingHeight(int32_t kind, float R) {
    if (kind == 8220 || kind == 8221) return R + 0.8f * R;
    if (kind == 8222) return R - 0.8f * R;
    return R;
}

// The size does double duty: its magnitude sets the number of nodes and its sign the direction of
// travel. A size of 1.2 or -1.2 both ask for 12 nodes.
void MakeStarRing(CParticle& e) {
    const int32_t n = BoundedCount(std::fabs(e.m_size) * 10.0f, 1, CParticle::kMostParticles);
    e.SetNodeCount(static_cast<size_t>(n));
    float R = 0;
    e.GetCarrierExtent(R);
    const float height = StarRingHeight(e.GetKind(), R);
    // NodeStarRing reads this back on every move, so the velocity minimum no longer holds a
    // velocity once the ring is made.
    e.m_velocityMinimum.x = height;
    const CVector A = StarRingAxis(e);
    for (CParticleNode& node : e.GetNodes()) {
        node.w[0] = 0;
        CVector v;
        // Subtracting the part along the axis flattens the draw into the ring plane. A draw
        // parallel to the axis leaves zero, which the division by the length below could not take,
        // so it is drawn again.
        do {
            v = {NextSigned(), NextSigned(), NextSigned()};
            v = v - A * v.Dot(A);
        } while (v.LengthSquared() == 0);
        CVector offset = v * (2 * R / v.Length());
        // The factor is 1/23, so an opening ring starts at about 0.087 R and the 1.4 growth in
        // NodeStarRing carries it out to about 1.8 R by the last move.
        if (e.m_size < 0) offset = offset * 0.04347826f;
        SetNodeVector(node, 1, offset);
        const CVector point = e.m_emitterPoint + offset + CVector{0, 0, height};
        SetNodeVector(node, 4, point);
        // Previous and current point start equal, so sparks dropped before the node moves sit on
        // the ring point.
        SetNodeVector(node, 7, point);
    }
}

// Casting orbit node: w0-w2 offset, w3-w5 point, w6-w8 previous point, w9/w10 spin
// cosine and sine, w11 signed radius, w12 carrier radius, w13 orbit radius.
// Heads: phase -(node + 1). Sparks: phase the node, velocity the base, scratch 1 rise.
constexpr std::array<uint32_t, 20> kOrbitFade{0,   0,   0,   32,  64,  112, 160, 208, 255, 255,
                                              255, 255, 255, 255, 255, 207, 159, 111, 63,  15};

// Twin spiral node: w0-w2 point from the emitter, w3-w5 last step, w6/w7 spin cosine and
// sine, w9 climb, w10 orbit radius, w11 its inverse, w12 spin angle, w13 counter (100
// from set-up until the first emission).
// Heads: phase the node. Sparks: phase -1, scratch 1..3 base, velocity the step.
constexpr std::array<uint32_t, 5> kSpiralAlpha{64, 0, 32, 64, 128};
// Radians per step: 7.2 degrees to start with, and the constant below adds 2.4 degrees after each
// move.
constexpr float kSpiralSpin = 0.12566372f;
constexpr float kSpiralQuickening = 0.04188790f;

uint32_t SpiralAlpha(int32_t i) {
    return i >= 5 ? 255 : Entry(kSpiralAlpha, i);
}

// Gathering sphere master (node 0): w12 mark 1, w0 alpha, w1 counter, w2 sphere radius,
// w3 size factor, w4 growth. Attractors: w12 mark 0, w0-w2 position, w3-w5 velocity.
// Gatherers: phase 0, velocity the direction, scratch 1 distance, 2 speed, 3 growth.
// The halo: phase 1.
constexpr std::array<uint32_t, 14> kGatherSmall{0, 0, 32, 64, 112, 160, 208, 255, 255, 224, 192, 128, 64, 32};
// Both gather tables are indexed by the life left, which runs from 13 down to 2, so they read from
// right to left. This one stays opaque to the end, where the small one fades out again.
constexpr std::array<uint32_t, 14> kGatherLarge{0,   0,   255, 255, 255, 255, 255,
                                                255, 255, 224, 192, 128, 64,  32};
// Indexed by the master counter, which falls from 6 to 0 once casting stops, so the whole effect
// dims from 255 to nothing in six node steps.
constexpr std::array<uint32_t, 7> kGatherMaster{0, 32, 64, 112, 160, 208, 255};
constexpr int32_t kHalo = 1;

} // namespace

int32_t EmitStarRing(CParticle& e, CParticleRecord& p, int32_t index) {
    p.colour = kWhite;
    p.life = e.m_particleLife;
    p.countdown = e.m_frameHold;
    if (e.GetNodes().empty()) {
        // Diagnostic only: "Particle effect Modifier without carrier".
        if (!e.GetCarrier()) return 0;
        // The ring is built on the first emission because its radius comes from the carrier. Later
        // emissions find the nodes and need no carrier here.
        MakeStarRing(e);
    }
    std::vector<CParticleNode>& nodes = e.GetNodes();
    const auto n = static_cast<int32_t>(nodes.size());
    const auto counter = static_cast<int32_t>(nodes[0].w[0]);
    p.colour = WhiteAlpha(Entry(kStarSpark, counter));
    // While the counter is 0 the first n indices become heads, one per node. Extra indices, and
    // all emissions once the nodes have stepped, become sparks on a random node.
    if (counter != 0 || index >= n) {
        const CParticleNode& node = nodes[Next() % static_cast<uint32_t>(n)];
        const float f = Unit(Next());
        p.life = 5;
        p.frame = 12 + static_cast<int32_t>(Next() & 3);
        // A random point on the node's last step, so sparks fill the gap between two positions: f
        // = 1 is the current point, f = 0 the previous one.
        p.velocity = NodeVector(node, 4) * f + NodeVector(node, 7) * (1 - f);
        DrawDrift(p, 0.04f);
        p.position = NodeVector(node, 7);
        p.size = 0.06f;
        return 1;
    }
    // The kind picks the head's frame, for example 8222 gives 3. UpdateStarRing tells heads from
    // sparks by frame alone, so a head frame must not exceed 11.
    p.frame = e.GetKind() - kFirstStarRing;
    p.phase = index;
    p.position = NodeVector(nodes[static_cast<size_t>(index)], 4);
    p.size = e.m_size < 0 ? 0.2f : 0.125f;
    p.life = 25;
    return 1;
}

int32_t UpdateStarRing(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (p.frame > 11) {
        if (--p.countdown == 0) {
            // Sparks loop from frame 12 to the last frame, and do not wrap to 0, where they would
            // be taken for heads.
            if (++p.frame >= e.m_frameCount) p.frame = 12;
            p.countdown = e.m_frameHold;
        }
        DriftAndFade(p);
        return 1;
    }
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (p.phase < 0 || static_cast<size_t>(p.phase) >= nodes.size()) return 0;
    const CParticleNode& node = nodes[static_cast<size_t>(p.phase)];
    p.position = NodeVector(node, 4);
    const auto counter = static_cast<int32_t>(node.w[0]);
    // The two size factors are inverses: heads swell by 7 percent a tick as the ring closes and
    // shrink by as much as it opens.
    if (e.m_size < 0) {
        p.size *= 0.9345794f;
        p.colour = WhiteAlpha(Entry(kStarOpening, counter));
    } else {
        p.size *= 1.07f;
        p.colour = WhiteAlpha(Entry(kStarClosing, counter));
    }
    return 1;
}

void NodeStarRing(CParticle& e, CParticleNode& node) {
    const float c = node.w[0];
    node.w[0] = c + 1;
    // Counters 0 to 9 move the node. At 10 it stays where it is and emission ends.
    if (c > 9) {
        EndEmission(e);
        return;
    }
    SetNodeVector(node, 7, NodeVector(node, 4));
    const CVector offset = NodeVector(node, 1);
    // The offset is applied before it is scaled, so the first move leaves the node at its starting
    // distance. Adding it to the current emitter point makes the ring follow a moving emitter.
    SetNodeVector(node, 4, e.m_emitterPoint + offset + CVector{0, 0, e.m_velocityMinimum.x});
    SetNodeVector(node, 1, offset * (e.m_size < 0 ? 1.4f : 0.71428573f));
}

// The particle life field holds the number of points.
int32_t EmitCastingOrbit(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const int32_t points = std::max(e.m_particleLife, 1);
    const int32_t kind = e.GetKind();
    const auto d = static_cast<int32_t>(e.GetNodes().size());
    // Until there are as many nodes as points, an emission adds one node and its head. Sparks
    // start only after the orbit is complete.
    if (d < points) {
        // Diagnostic only: "Particle effect CastingElemental without carrier".
        if (!e.GetCarrier()) return 0;
        float R = 0, r = 0;
        if (d == 0) {
            e.GetCarrierExtent(R);
            r = 0.5f * R;
        } else {
            // Later nodes copy both radii from node 0, so the orbit stays even if the carrier's
            // extent changes while it is being built.
            R = e.GetNodes()[0].w[12];
            r = e.GetNodes()[0].w[13];
        }
        e.SetNodeCount(static_cast<size_t>(d + 1));
        // The reference is taken after the node count grows, since growing a vector can move its
        // elements.
        CParticleNode& node = e.GetNodes()[static_cast<size_t>(d)];
        // Nodes are spaced evenly by their order of creation: with 4 points, node 1 starts at 90
        // degrees.
        const float angle = 2 * kPi * static_cast<float>(d) / static_cast<float>(points);
        const CVector offset{r * std::cos(angle), r * std::sin(angle), (kind == 8236 ? 1.6f : 0.4f) * R};
        SetNodeVector(node, 0, offset);
        SetNodeVector(node, 3, e.m_emitterPoint + offset);
        SetNodeVector(node, 6, e.m_emitterPoint + offset);
        const float spin = kind == 8235 || kind == 8237 ? 0.3f : 0.5f;
        node.w[9] = std::cos(spin);
        node.w[10] = std::sin(spin);
        // The sign decides which way sparks drift: for kind 8236, whose orbit is high, they sink,
        // for the others they rise.
        node.w[11] = kind == 8236 ? -R : R;
        node.w[12] = R;
        node.w[13] = r;
        p.colour = kWhite;
        p.frame = 0;
        p.life = 6;
        p.countdown = 1;
        // The shift by one keeps node 0 negative too (-1), so the sign of the phase alone
        // separates heads from sparks.
        p.phase = -(d + 1);
        p.position = NodeVector(node, 3);
        p.size = 0;
        return 1;
    }
    const CParticleNode& node = e.GetNodes()[Next() % static_cast<uint32_t>(points)];
    const float f = Unit(Next());
    p.colour = kWhite;
    p.frame = 1;
    p.life = 28;
    p.countdown = 1;
    p.phase = static_cast<int32_t>(&node - e.GetNodes().data());
    p.scratch[0] = Between(0.85f, 1.2f) * node.w[11] * 0.03f;
    const float x = Between(e.m_velocityMinimum.x, e.m_velocityMaximum.x);
    const float y = Between(e.m_velocityMinimum.y, e.m_velocityMaximum.y);
    const float z = Between(e.m_velocityMinimum.z, e.m_velocityMaximum.z);
    const CVector r{x, y, z};
    p.position = NodeVector(node, 6) + r;
    // This is the next position and not a speed: UpdateCastingOrbit copies it to the position and
    // then raises its z. The velocity range serves as a box of random offsets around the node's
    // path.
    p.velocity = r + NodeVector(node, 6) * f + NodeVector(node, 3) * (1 - f);
    p.size = Between(0.6f, 1.4f) * e.m_size * 0.2f;
    return 1;
}

int32_t UpdateCastingOrbit(CParticle& e, CParticleRecord& p) {
    if (p.phase < 0) {
        const auto k = static_cast<size_t>(-(p.phase + 1));
        if (k >= e.GetNodes().size()) return 0;
        p.position = NodeVector(e.GetNodes()[k], 3);
        p.size = Between(0.8f, 1.2f) * e.m_size * 0.4f;
        // A head's life stands still while the effect emits and has a carrier. After that it runs
        // from 6 to 0, giving alpha 255, 208, 160, 112, 64, 32 and 0 before the head is removed.
        if ((e.GetFlags() & CParticle::kFlagEmitting) && e.GetCarrier()) return 1;
        const int32_t n = p.life;
        if (n < 0) return 0;
        p.colour = WhiteAlpha(Entry(kOrbitFade, n + 2));
        p.life = n - 1;
        return 1;
    }
    const int32_t old = p.life--;
    if (old == 1) return 0;
    // Sparks use the table for their last steps only: 7 steps left gives 208, 3 gives 32 and 2
    // gives 0.
    if (old < 8) p.colour = WhiteAlpha(Entry(kOrbitFade, old));
    p.frame = p.frame == 15 ? 12 : p.frame + 1;
    p.position = p.velocity;
    p.size *= 0.97f;
    p.velocity.z += p.scratch[0];
    // The rise grows by 3 percent a tick, so sparks speed up away from the orbit.
    p.scratch[0] *= 1.03f;
    return 1;
}

void NodeCastingOrbit(CParticle& e, CParticleNode& node) {
    SetNodeVector(node, 6, NodeVector(node, 3));
    CVector offset = NodeVector(node, 0);
    // Only the offset is turned. The world point is rebuilt from it below, so the orbit keeps its
    // radius and travels with the emitter.
    TurnFlat(offset, node.w[9], -node.w[10]);
    SetNodeVector(node, 0, offset);
    SetNodeVector(node, 3, e.m_emitterPoint + offset);
}

int32_t EmitTwinSpiral(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = WhiteAlpha(0);
    std::vector<CParticleNode>& nodes = e.GetNodes();
    const size_t m = nodes.size();
    if (m == 0) return 0;
    const size_t live = e.GetLiveCount();
    // The number of live particles, not the index, tells which head is due: with none alive all
    // nodes are reset, and the first m particles become heads for nodes 0 to m - 1.
    if (live < m) {
        if (live == 0) {
            float R = 0;
            e.GetCarrierExtent(R);
            const float r = 0.7f * R;
            const float w = e.GetKind() == 8256 ? -kSpiralSpin : kSpiralSpin;
            for (size_t j = 0; j < m; ++j) {
                CParticleNode& node = nodes[j];
                const float angle = 2 * kPi * static_cast<float>(j) / static_cast<float>(m);
                SetNodeVector(node, 0, {r * std::cos(angle), r * std::sin(angle), 0.2f * R});
                // A zero step marks a node that has not moved yet, and sparks are refused for it
                // further down.
                SetNodeVector(node, 3, {});
                node.w[6] = std::cos(w);
                node.w[7] = std::sin(w);
                node.w[13] = 18;
                // The climb starts at about 0.0044 R and grows by a quarter each step, so 18 steps
                // lift the node by about 0.97 R.
                node.w[9] = (2.0f / 18.0f) * R * 0.04f;
                node.w[10] = r;
                node.w[11] = r != 0 ? 1.0f / r : 0;
                node.w[12] = w;
            }
        }
        p.frame = 0;
        p.phase = static_cast<int32_t>(live);
        p.life = 1;
        p.position = e.m_emitterPoint + NodeVector(nodes[live], 0);
        p.size = 0;
        return 1;
    }
    const CParticleNode& node = nodes[Next() % static_cast<uint32_t>(m)];
    // Sparks live shorter as the counter runs out: 18 gives 14, 2 gives 8. With the counter below
    // -6 the life is negative and nothing is emitted.
    p.life = std::min(static_cast<int32_t>(node.w[13]) + 6, 14);
    if (p.life < 0 || (node.w[3] == 0 && node.w[4] == 0)) return 0;
    p.frame = 1;
    p.phase = -1;
    // With t from -1 to 0 the spark lands between the node's previous point and its current one.
    const float t = Unit(Next()) - 1;
    const CVector step = NodeVector(node, 3);
    const CVector base = NodeVector(node, 0) + step * t;
    SetScratchVector(p, 0, base);
    p.velocity = step;
    p.position = e.m_emitterPoint + base;
    p.size = 0.1f;
    return 1;
}

int32_t UpdateTwinSpiral(CParticle& e, CParticleRecord& p) {
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) return 0;
    if (p.phase < 0) {
        const int32_t n = p.life;
        ++p.frame;
        --p.life;
        if (n < 2) return 0;
        p.colour = WhiteAlpha(SpiralAlpha(n));
        const CParticleNode& first = nodes[0];
        CVector base = ScratchVector(p, 0) + p.velocity;
        const float flat = std::sqrt(base.x * base.x + base.y * base.y);
        // The straight step leaves the circle, so the point is pulled back to node 0's orbit
        // radius. All nodes share that radius, which is why node 0 can stand for them.
        if (flat > 0) {
            base.x *= first.w[10] / flat;
            base.y *= first.w[10] / flat;
        }
        SetScratchVector(p, 0, base);
        const float a = p.velocity.Length() * first.w[11];
        // The new velocity is tangent to the circle, at right angles to the base, with 0.6 of the
        // old length. Multiplying by the inverse radius cancels the length of the base. The climb
        // decays by the same factor.
        p.velocity = {0.6f * a * base.y, -0.6f * a * base.x, 0.6f * p.velocity.z};
        p.position = e.m_emitterPoint + base;
        p.size *= 0.9f;
        return 1;
    }
    if (!(e.GetFlags() & CParticle::kFlagEmitting) || static_cast<size_t>(p.phase) >= nodes.size()) {
        p.size = 0;
        p.colour = WhiteAlpha(0);
        return 0;
    }
    const CParticleNode& node = nodes[static_cast<size_t>(p.phase)];
    // The head dims over the last steps: counter 3 gives 128, 2 gives 64, 1 gives 32 and 0 gives
    // 0.
    p.colour = WhiteAlpha(SpiralAlpha(static_cast<int32_t>(node.w[13]) + 1));
    p.position = e.m_emitterPoint + NodeVector(node, 0);
    p.size = 0.3f;
    return 1;
}

void NodeTwinSpiral(CParticle& e, CParticleNode& node) {
    const auto c = static_cast<int32_t>(node.w[13]);
    // This runs once per node, so only the first node lowers the shared emission count. It takes 2
    // off on odd counters and 1 on even ones, 27 in all from counter 18 to 1.
    if (&node == e.GetNodes().data()) e.m_minEmitCount -= (c & 1) ? 2 : 1;
    node.w[13] = static_cast<float>(c - 1);
    if (c < 1) {
        EndEmission(e);
        return;
    }
    const CVector point = NodeVector(node, 0);
    const float cosine = node.w[6], sine = node.w[7];
    const float x = point.x * cosine + point.y * sine;
    const float y = point.y * cosine - point.x * sine;
    SetNodeVector(node, 3, {x - point.x, y - point.y, node.w[9]});
    SetNodeVector(node, 0, {x, y, point.z + node.w[9]});
    node.w[9] *= 1.25f;
    // The wider angle takes effect on the next step, since this one has used the old cosine and
    // sine. The turn grows from 7.2 to 48 degrees over 18 steps.
    node.w[12] += e.GetKind() == 8256 ? -kSpiralQuickening : kSpiralQuickening;
    node.w[6] = std::cos(node.w[12]);
    node.w[7] = std::sin(node.w[12]);
}

int32_t EmitGathering(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const int32_t kind = e.GetKind();
    const int32_t n = std::max(e.m_particleLife, 1);
    if (e.GetNodes().empty()) {
        // Diagnostic only: "Particle effect CastingElemental without carrier".
        if (!e.GetCarrier()) return 0;
        float R = 0;
        e.GetCarrierExtent(R);
        const CObject3D* carrier = e.GetCarrier();
        // The cast relies on the class id test before it. Other carriers use 0.8 of their extent:
        // with an extent of 1, kind 8234 gets a sphere radius of 1.6 and the others 2.4.
        const float a = carrier->GetClassId() == CUnit::kClassId
                            ? static_cast<const CUnit*>(carrier)->GetRadius()
                            : 0.8f * R;
        e.SetNodeCount(static_cast<size_t>(n + 1));
        std::vector<CParticleNode>& nodes = e.GetNodes();
        CParticleNode& master = nodes[0];
        master.w[12] = 1;
        master.w[0] = 255;
        master.w[1] = 6;
        master.w[2] = (kind == 8234 ? 2.0f : 3.0f) * a;
        master.w[3] = kind == 8234 ? 0.07f : 0.08f;
        master.w[4] = kind == 8234 ? 1.05f : 1.07f;
        for (size_t j = 1; j < nodes.size(); ++j) {
            nodes[j].w[12] = 0;
            SetNodeVector(nodes[j], 0, BallPoint(NextSigned, NextSpan, NextSpan) * 10.0f);
            SetNodeVector(nodes[j], 3, BallPoint(NextSigned, NextSpan, NextSpan) * 0.1f);
        }
        // Kind 8234 spends its first emission on the halo. The other kinds go straight on to a
        // gatherer.
        if (kind == 8234) {
            p.colour = WhiteAlpha(0);
            p.frame = 0;
            p.phase = kHalo;
            p.life = 1;
            p.position = e.m_emitterPoint;
            p.size = 0;
            return 1;
        }
    }
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    const CParticleNode& master = nodes[0];
    p.colour = WhiteAlpha(0);
    p.frame = 14;
    p.life = 13;
    p.phase = 0;
    p.countdown = 1;
    CVector v;
    // Draws outside the unit ball are rejected so that directions do not crowd towards the corners
    // of the cube, and a zero draw is rejected because it has no direction.
    do {
        v = {NextSigned(), NextSigned(), NextSigned()};
    } while (v.LengthSquared() > 1 || v.LengthSquared() <= 0);
    // Zero means no attractor. Otherwise the attractors are equally likely: with a hold of 2 and 3
    // attractors, d runs from 0 to 6, so one draw in seven is left unbent. The index skips the
    // master at node 0.
    const uint32_t d = Next() % static_cast<uint32_t>(std::max(e.m_frameHold, 0) * n + 1);
    if (d > 0) v = v + NodeVector(nodes[1 + (d - 1) % static_cast<uint32_t>(n)], 0);
    const float length = v.Length();
    if (length > 0) v = v * (1.0f / length);
    p.velocity = v;
    const float D = 0.6f * master.w[2];
    p.scratch[0] = D;
    // Twelve updates move the particle inwards, so kind 8234 stops at 14/26 of the starting
    // distance while the others come within 1/13 of the centre.
    p.scratch[1] = kind == 8234 ? D / 26.0f : D / 13.0f;
    p.scratch[2] = master.w[4];
    p.position = e.m_emitterPoint + v * D;
    p.size = Between(0.6f, 1.4f) * master.w[3] * D;
    return 1;
}

int32_t UpdateGathering(CParticle& e, CParticleRecord& p) {
    if (e.GetNodes().empty()) return 0;
    const CParticleNode& master = e.GetNodes()[0];
    const auto alpha = static_cast<uint32_t>(master.w[0]);
    // Once the master has faded to 0, gatherers and halo alike are removed. This is the only end
    // for the halo, whose life is not counted.
    if (alpha == 0) return 0;
    if (p.phase == kHalo) {
        p.position = e.m_emitterPoint;
        p.size = Between(0.85f, 1.15f) * master.w[2] * 0.3f;
        p.colour = WhiteAlpha(alpha);
        return 1;
    }
    const int32_t old = p.life--;
    if (old == 1) return 0;
    const int32_t kind = e.GetKind();
    p.colour = WhiteAlpha(std::min(alpha, Entry(kind == 8234 ? kGatherSmall : kGatherLarge, old)));
    // Frames run backwards from 14. Kind 8231 skips the step at 13, 9 and 5 lives left, so it ends
    // on frame 5 instead of 2.
    if (kind != 8231 || old % 4 != 1) --p.frame;
    p.scratch[0] -= p.scratch[1];
    p.position = e.m_emitterPoint + p.velocity * p.scratch[0];
    p.size *= p.scratch[2];
    return 1;
}

void NodeGathering(CParticle& e, CParticleNode& node) {
    if (node.w[12] == 1) {
        if ((e.GetFlags() & CParticle::kFlagEmitting) && e.GetCarrier()) return;
        if (node.w[1] > 0) node.w[1] -= 1;
        node.w[0] = static_cast<float>(Entry(kGatherMaster, static_cast<int32_t>(node.w[1])));
        return;
    }
    const CVector position = NodeVector(node, 0) + NodeVector(node, 3);
    SetNodeVector(node, 0, position);
    // Attractors wander: speed is damped by 5 percent, kicked at random and drawn back towards the
    // centre in proportion to the new distance. Without the pull they could drift away and bend
    // the gatherers to one side.
    for (int axis = 0; axis < 3; ++axis)
        node.w[3 + axis] = 0.95f * node.w[3 + axis] + Between(-0.1f, 0.1f) - 0.0005f * node.w[axis];
}

} // namespace particles
