// Effects on the ground or thrown from a point: clay ring, splash bursts, falling jets,
// path dots and ground markers.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/ParticleBehaviours.h"
#include "objects/MapObject.h"
#include "world/WorldClient.h"

namespace particles {

namespace {

// Clay ring node (set up with the kind): w0-w2 point, w3-w5 previous point, w6/w7
// direction, w13 counter. Heads: frame 0, phase the node. Motes: velocity the base,
// scratch 1..3 the drift. Tables by counter c.
constexpr std::array<float, 15> kClayOut{0,      1.0f,   1.0f,   1.0f,   0.812f, 0.656f, 0.525f, 0.417f,
                                         0.326f, 0.251f, 0.188f, 0.136f, 0.092f, 0.056f, 0.025f};
// The counter runs down, so both tables are read from right to left: the one above spreads the
// ring out to its full radius and this one draws it in to the centre.
constexpr std::array<float, 15> kClayIn{0,      0.0f,   0.025f, 0.056f, 0.092f, 0.136f, 0.188f, 0.251f,
                                        0.326f, 0.417f, 0.525f, 0.656f, 0.812f, 1.0f,   1.0f};
// Also read from the right: the ring is invisible at counter 13, fades in through 32, 80 and 160,
// stays opaque from 9 to 2 and is gone at 0.
constexpr std::array<uint32_t, 15> kClayAlpha{0,   128, 255, 255, 255, 255, 255, 255,
                                              255, 255, 160, 80,  32,  0,   0};
// EmitClayRing makes heads only while node 0's counter has this value, so the ring gets its heads
// in one tick.
constexpr int32_t kClayHeadTick = 13;

// Node 0 speaks for the whole ring, so there must be at least one node. Counters outside the
// table, such as the negative ones after the end, give 0.
uint32_t ClayAlpha(const CParticle& e) {
    const auto c = static_cast<int32_t>(e.GetNodes()[0].w[13]);
    return c >= 0 && c < 15 ? kClayAlpha[static_cast<size_t>(c)] : 0;
}

// Splash node 0: w12 counter (negative until the first emission), w13 frame. Every node:
// w0-w2 direction. Drops: scratch 1 drag, scratch 2 shrink.
constexpr std::array<uint32_t, 4> kSplashFade{0, 64, 128, 192};

// Jet node: w0 counter, w1 width, w2 angle. Drops: scratch 1 shrink, 2 gravity, 3 floor.

// Path dot node: w0-w2 last point, w3 colour. Dots keep their index in the countdown.
constexpr std::array<uint32_t, 8> kDotFade{0, 0, 38, 77, 115, 153, 191, 229};
// Stored in the life field to mark a dot whose life is not worked out yet. Counted lives end at
// -1, so they do not run into this value.
constexpr int32_t kDotFirstUpdate = -10;

// Ground marker node: w0 counter, w1 deck height, w2/w3 deck normal x, y, w4 1 / normal
// z, w12 colour. Dots: scratch 1 display size, scratch 2 size factor.
constexpr std::array<uint32_t, 4> kMarkerFade{0, 0, 64, 144};
// Directions of the four arms of the cross, each close to length 1. Arms 0 and 1 lie on one
// diagonal, 2 and 3 on the other.
constexpr std::array<float, 4> kCrossX{0.707f, -0.707f, -0.707f, 0.707f};
constexpr std::array<float, 4> kCrossY{0.707f, -0.707f, 0.707f, -0.707f};

float SurfaceWithBridges(const CParticle& e, float x, float y) {
    CWorldClient* world = e.GetClientWorld();
    return world ? world->GetSurfaceHeightWithBridges(x, y) : 0;
}

// A float holds whole numbers up to 24 bits exactly, so a colour survives storage in a node field.
// The top byte comes back as 0 and the update adds the alpha.
uint32_t NodeColour(const CParticleNode& node, int first) {
    return static_cast<uint32_t>(node.w[first]) & 0x00FFFFFFu;
}

} // namespace

void NodeClayRing(CParticle& e, CParticleNode& node) {
    const auto c = static_cast<int32_t>(node.w[13]);
    node.w[13] = static_cast<float>(c - 1);
    if (c < 1) {
        EndEmission(e);
        return;
    }
    SetNodeVector(node, 3, NodeVector(node, 0));
    // The size is negative for an inward ring, so the points lie opposite their direction, but the
    // radius is still the table value times the magnitude.
    const float f = Entry(e.m_size < 0 ? kClayIn : kClayOut, c);
    CVector point = e.m_emitterPoint + CVector{node.w[6], node.w[7], 0} * (f * e.m_size);
    point.z = e.GetSurfaceHeight(point.x, point.y) + 1;
    SetNodeVector(node, 0, point);
    // Both old components are copied first because each new one needs both. The factors are the
    // cosine and sine of about 18.2 degrees and their squares add to 1, so the direction keeps its
    // length.
    const float x = node.w[6], y = node.w[7];
    node.w[6] = 0.95f * x + 0.31225f * y;
    node.w[7] = 0.95f * y - 0.31225f * x;
    // On the first move the previous point is still zero. Setting it to the current point keeps
    // motes from being strewn along a line from the world origin.
    if (node.w[3] == 0 && node.w[4] == 0) SetNodeVector(node, 3, point);
}

int32_t EmitClayRing(CParticle& e, CParticleRecord& p, int32_t index) {
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) return 0;
    p.colour = WhiteAlpha(ClayAlpha(e));
    p.life = e.m_particleLife;
    p.frame = 1;
    p.countdown = e.m_frameHold;
    if (static_cast<int32_t>(nodes[0].w[13]) == kClayHeadTick && index < static_cast<int32_t>(nodes.size())) {
        p.position = NodeVector(nodes[static_cast<size_t>(index)], 0);
        p.size = 0.2f;
        p.frame = 0;
        p.phase = index;
        return 1;
    }
    p.life = 5;
    const CParticleNode& node = nodes[Next() % static_cast<uint32_t>(nodes.size())];
    const float l = Unit(Next());
    // A random point on the node's last step, which closes the gaps between the places the head
    // has visited.
    p.velocity = NodeVector(node, 0) * l + NodeVector(node, 3) * (1 - l);
    DrawDrift(p, 0.1f);
    p.position = NodeVector(node, 3);
    p.size = 0.1f;
    return 1;
}

int32_t UpdateClayRing(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    // Frame 0 belongs to heads alone, as motes start at frame 1 and only count up. A head follows
    // its node, and a mote ends when it runs out of frames.
    if (p.frame == 0) {
        if (p.phase < 0 || static_cast<size_t>(p.phase) >= nodes.size()) return 0;
        p.colour = WhiteAlpha(ClayAlpha(e));
        p.position = NodeVector(nodes[static_cast<size_t>(p.phase)], 0);
        p.size = 0.2f;
        return 1;
    }
    if (--p.countdown == 0) {
        if (++p.frame >= e.m_frameCount) return 0;
        p.countdown = e.m_frameHold;
    }
    DriftAndFade(p);
    return 1;
}

int32_t EmitSplash(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) return 0;
    // The first emission does the set-up, since the number of directions depends on the area
    // half-width: 0.5 gives 4 directions and an emission count of 40.
    if (e.GetNodes()[0].w[12] < 0) {
        const int32_t n = std::max(RoundEven(e.m_areaHalfWidth * 8.0f), 1);
        e.m_frameHold = n;
        e.m_minEmitCount = 10 * n;
        e.SetNodeCount(static_cast<size_t>(n));
        for (CParticleNode& node : e.GetNodes()) {
            CVector direction = BallPoint(NextSpan, NextSpan, NextSpan);
            const float length = direction.Length();
            if (length > 0) direction = direction * (1.0f / length);
            SetNodeVector(node, 0, direction);
            node.w[12] = 0;
        }
    }
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    p.colour = kWhite;
    p.life = e.m_particleLife;
    p.frame = static_cast<int32_t>(nodes[0].w[13]);
    const float x = Between(-0.03f, 0.03f), y = Between(-0.03f, 0.03f), z = Between(-0.03f, 0.03f);
    const CParticleNode& node = nodes[Next() % static_cast<uint32_t>(nodes.size())];
    const CVector d = (NodeVector(node, 0) + CVector{x, y, z}) * e.m_size;
    p.position = e.m_emitterPoint;
    p.size = e.m_areaHalfDepth;
    const float length = d.Length();
    // Dividing by the length makes the speed a sixth of the drop size whatever the effect's size:
    // a drop of 0.3 leaves at 0.05. About one drop in eight goes half as fast again, 0.075. A zero
    // direction gives a drop at rest.
    float G = length > 0 ? p.size / (6 * length) : 0;
    if ((Next() & 7) == 0) G *= 1.5f;
    p.velocity = d * G;
    p.scratch[0] = 0.9f;
    p.scratch[1] = 0.8f;
    // A random part of the first step is taken at once, so drops emitted together do not move as
    // one shell.
    p.position = p.position + p.velocity * Unit(Next());
    return 1;
}

int32_t UpdateSplash(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    p.position = p.position + p.velocity;
    p.colour = WhiteAlpha(AlphaByLife(kSplashFade, p.life));
    p.size *= p.scratch[1];
    p.velocity = p.velocity * p.scratch[0];
    // The fall is added after the drag, so this tick's share is not damped. It scales with the
    // effect's size.
    p.velocity.z -= e.m_size * 0.05f;
    return 1;
}

void NodeSplash(CParticle& e, CParticleNode& node) {
    node.w[12] += 1;
    // Counting from 0, the sixth step ends the emission and lets go of the carrier.
    if (node.w[12] > 5) {
        EndEmission(e);
        e.SetCarrier(nullptr);
    }
}

void NodeJets(CParticle& e, CParticleNode& node) {
    // The first step picks the width and angle that EmitJets reads, and the second ends the
    // emission, so a node throws its drops in a single direction.
    if (node.w[0] == 0) {
        node.w[1] = Between(0.1f, 0.3f);
        node.w[2] = Unit(Next()) * 6.0f;
    }
    if (node.w[0] > 0) {
        EndEmission(e);
        e.SetCarrier(nullptr);
    }
    node.w[0] += 1;
}

int32_t EmitJets(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) return 0;
    p.colour = kWhite;
    p.frame = 12;
    p.position = e.m_emitterPoint;
    p.size = Between(0.1f, 0.2f);
    const CParticleNode& node = e.GetNodes()[Next() % static_cast<uint32_t>(e.GetNodes().size())];
    const float speed = node.w[1] * Between(0.5f, 1.5f);
    p.scratch[0] = 1.0f;
    Next(); // drawn and not used
    p.velocity = {speed * std::sin(node.w[2]), speed * std::cos(node.w[2]), 0};
    p.scratch[1] = Between(-0.18f, -0.06f);
    // Lowest vertical speed. With a gravity of -0.1 and a floor of -0.35, the speed goes -0.1,
    // -0.2, -0.3 and then stays at -0.35.
    p.scratch[2] = Between(-0.6f, -0.2f);
    return 1;
}

int32_t UpdateJets(CParticle& /*e*/, CParticleRecord& p) {
    // Height 0 is the only end of a drop, as its life is not counted. The test comes before the
    // move, so a drop can be drawn once below 0.
    if (p.position.z < 0) return 0;
    p.position = p.position + p.velocity;
    p.size *= p.scratch[0];
    p.velocity.z = std::max(p.velocity.z + p.scratch[1], p.scratch[2]);
    return 1;
}

// The area half-width selects the colour, the half-depth is how many ticks ahead to dot.
int32_t EmitPathDot(CParticle& e, CParticleRecord& p, int32_t index) {
    if (e.GetNodes().empty()) {
        e.SetNodeCount(1);
        CParticleNode& fresh = e.GetNodes()[0];
        SetNodeVector(fresh, 0, {-1, -1, -1});
        uint32_t colour = 0xB0B0B0u;
        if (e.m_areaHalfWidth == 1.0f) colour = 0x40FF40u;
        if (e.m_areaHalfWidth == 2.0f) colour = 0xFF8028u;
        fresh.w[3] = static_cast<float>(colour);
    }
    const auto* unit = dynamic_cast<const CMapObject*>(e.GetCarrier());
    // A missing carrier and one that is no map object both give null here and produce no dot.
    if (!unit || static_cast<float>(index) > e.m_areaHalfDepth) return 0;
    CWorldClient* world = e.GetClientWorld();
    // The index is the number of ticks ahead of the world's counter, so successive dots trace
    // where the carrier will be.
    const CVector Q = unit->GetPositionAtTick(index + (world ? world->GetTickCounter() : 0));
    CParticleNode& node = e.GetNodes()[0];
    // Only a change of place gives a new dot, so a carrier that stops leaves one dot and not a
    // pile of them.
    if (Q.x == node.w[0] && Q.y == node.w[1]) return 0;
    SetNodeVector(node, 0, Q);
    p.position = {Q.x, Q.y, SurfaceWithBridges(e, Q.x, Q.y) + 0.15f};
    p.size = 0.07f;
    p.frame = 15;
    p.life = kDotFirstUpdate;
    p.countdown = index;
    p.colour = NodeColour(node, 3);
    return 1;
}

int32_t UpdatePathDot(CParticle& e, CParticleRecord& p) {
    if (p.life == kDotFirstUpdate) {
        const auto live = static_cast<int32_t>(std::max<size_t>(e.GetLiveCount(), 1));
        // The life waits for the first update because it needs the number of live dots. Among 10
        // dots, index 0 gets 7 and index 9 gets 14, so the path fades from the near end. The
        // minimum of 1 above avoids a division by zero.
        p.life = p.countdown * 8 / live + 7;
    }
    const int32_t old = p.life--;
    if (p.life < 0) return 0;
    p.colour = WithAlpha(p.colour, AlphaByLife(kDotFade, old));
    return 1;
}

void NodePathDot(CParticle& e, CParticleNode& /*node*/) {
    EndEmission(e);
}

void NodeGroundMarker(CParticle& e, CParticleNode& node) {
    if (node.w[0] == 0) {
        float height = 0;
        CVector normal{0, 0, 1};
        // Without a client world the height stays 0 and the normal upright, so the deck is treated
        // as a level plane.
        if (CWorldClient* world = e.GetClientWorld())
            world->GetBridges().GetDeckUnder(e.m_emitterPoint.x, e.m_emitterPoint.y, height, normal);
        node.w[1] = height;
        node.w[2] = normal.x;
        node.w[3] = normal.y;
        // A zero normal z has no inverse. Keeping 0 drops the slope term in UpdateGroundMarker.
        node.w[4] = normal.z != 0 ? 1.0f / normal.z : normal.z;
    }
    node.w[0] += 1;
    if (node.w[0] > 1) EndEmission(e);
}

int32_t EmitGroundMarker(CParticle& e, CParticleRecord& p, int32_t index) {
    if (e.GetNodes().empty()) return 0;
    // The first 128 dots go round almost a full turn at the same speed, which makes a growing
    // circle.
    if (index < 128) {
        const float theta = static_cast<float>(index) * 0.049140625f;
        p.velocity = {0.1f * std::sin(theta), 0.1f * std::cos(theta), 0};
    } else {
        // From 128 on, every 32 dots form one arm of the cross, and indices past the fourth arm
        // stay on it. Speeds along an arm run from 0 to 0.1, so its dots stretch into a line that
        // reaches the circle.
        const auto k = static_cast<size_t>(std::min((index - 128) / 32, 3));
        const float t = static_cast<float>(index % 32) * 0.0032258064f;
        p.velocity = {t * kCrossX[k], t * kCrossY[k], 0};
    }
    p.position = e.m_emitterPoint;
    p.size = 0;
    p.life = 6;
    p.frame = 15;
    p.scratch[0] = 0.07f;
    p.scratch[1] = 1.0f;
    p.colour = NodeColour(e.GetNodes()[0], 12);
    return 1;
}

int32_t UpdateGroundMarker(CParticle& e, CParticleRecord& p) {
    const int32_t old = p.life--;
    if (p.life < 0 || e.GetNodes().empty()) return 0;
    p.colour = WithAlpha(p.colour, AlphaByLife(kMarkerFade, old));
    const CParticleNode& node = e.GetNodes()[0];
    p.position = p.position + p.velocity;
    const float ground = e.GetSurfaceHeight(p.position.x, p.position.y) + 0.1f;
    // Height of the deck plane under the dot, found from its normal. With height 2, normal (0.6,
    // 0, 0.8) and a dot 0.4 along x, it is 2 - 0.4 * 0.6 * 1.25 = 1.7, plus 0.1 of clearance.
    const float deck =
        node.w[1] -
        ((p.position.x - e.m_emitterPoint.x) * node.w[2] + (p.position.y - e.m_emitterPoint.y) * node.w[3]) *
            node.w[4] +
        0.1f;
    // The higher surface wins, so dots climb with the terrain or the deck and are not buried in
    // either.
    p.position.z = std::max(ground, deck);
    p.size = p.scratch[0];
    p.velocity = p.velocity * 1.05f;
    p.scratch[0] *= p.scratch[1];
    return 1;
}

} // namespace particles
