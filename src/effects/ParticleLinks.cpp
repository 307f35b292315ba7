// Node-driven effects with their own geometry: the link arc, the tendril burst and the
// sparkler.
#include <algorithm>
#include <array>
#include <cmath>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

// Link frame (node 0 of four): w0 length, w1 its inverse, w2-w4 direction, w5-w7 side
// axis, w8-w10 up axis, w11 fade alpha. Motes: scratch 1..3 offset, 4/5 spin cosine and
// sine, 6 distance travelled; velocity x speed, y display size.
constexpr size_t kLinkNodes = 4;

// Builds three axes from the link vector and stores them in node 0; the other nodes are allocated
// but not filled here. EmitLink calls this once, while the list is empty. UpdateLink reads both
// this frame and m_kindScratchVector, so changing the vector later leaves the two out of step.
void MakeLinkFrame(CParticle& e) {
    e.SetNodeCount(kLinkNodes);
    CParticleNode& frame = e.GetNodes()[0];
    const CVector L = e.m_kindScratchVector;
    const float length = L.Length();
    // A zero vector gets an inverse of 0 instead of a division by zero. With a length of 0,
    // UpdateLink then ends each mote on its first step.
    const float inverse = length > 0 ? 1.0f / length : 0;
    frame.w[0] = length;
    frame.w[1] = inverse;
    SetNodeVector(frame, 2, L * inverse);
    // The link turned a quarter turn in the ground plane: the default (-10, 0, 0) gives (0, 10,
    // 0), which becomes (0, 1, 0).
    CVector side{L.y, -L.x, 0};
    // Straight up or down: a side axis that still stands across the link.
    if (side.Length() < 1e-10f) side = {L.y - L.z, -L.x, L.x};
    // For L = (0, 0, 5) the fallback gives (-5, 0, 0), normalised to (-1, 0, 0). A zero link
    // leaves the side at zero and skips the division.
    if (side.Length() > 0) side = side.Normalized();
    SetNodeVector(frame, 5, side);
    CVector up;
    CrossProduct(up, L, side);
    if (up.Length() > 0) up = up.Normalized();
    SetNodeVector(frame, 8, up);
    frame.w[11] = 255;
}

// Tendril tips: w0-w2 point, w3-w5 previous point, w6-w8 step, w9 tick counter; tip 0
// w10 the bud counter. Particles: scratch 1 display size; buds keep the odd flag in the
// countdown; sparks (countdown 1) keep their base in velocity; glows (countdown 0) move
// by velocity.
constexpr size_t kTips = 10;
// Two particles for each tip. EmitTendrilBurst uses half of this counter as an index into the
// tips, so the value must not exceed twice kTips.
constexpr int32_t kBuds = 20;
// Indexed by the life a particle had before the current update: 1 gives 0, 2 gives 80 and 3 gives
// 176. From 4 upward UpdateTendrilBurst uses 255.
constexpr std::array<uint32_t, 4> kTendrilFade{0, 0, 80, 176};

// Sparkler nodes: w0-w2 point, w3-w5 velocity, w6-w8 last step, w9 age, w13 flight counter.
constexpr size_t kSparks = 80;
// Marks a spark that has stopped for good. UpdateSparkler compares for equality; the ordinary
// counter cannot reach this value, since NodeSparkler relaunches or marks a spark as soon as the
// counter drops below 0.
constexpr float kNoRelaunch = -13;
constexpr std::array<uint8_t, 12> kSparkRed{251, 252, 252, 255, 255, 252, 250, 247, 243, 239, 239, 239};
constexpr std::array<uint8_t, 12> kSparkGreen{254, 227, 201, 176, 155, 152, 150, 149, 147, 144, 144, 144};
constexpr std::array<uint8_t, 12> kSparkBlue{143, 149, 154, 154, 163, 176, 195, 212, 237, 249, 249, 249};
// Entry n is 0.93 to the power n, so age 2 gives 0.8649. All four spark tables share one index and
// need the same length.
constexpr std::array<float, 12> kSparkDecay{1.0f,        0.93f,       0.8649f,     0.804357f,
                                            0.74805201f, 0.69568837f, 0.64699018f, 0.60170087f,
                                            0.55958181f, 0.52041108f, 0.48398230f, 0.45010354f};

// The clamp to 0 to 11 matches the twelve entries of the spark tables, so a node's float age can
// index them directly.
size_t SparkAge(const CParticleNode& node) {
    return static_cast<size_t>(std::clamp(static_cast<int32_t>(node.w[9]), 0, 11));
}
// Leaves the alpha byte at 0. EmitSparkler stores the colour that way, and UpdateSparkler supplies
// the alpha.
uint32_t SparkColour(size_t age) {
    return static_cast<uint32_t>(kSparkRed[age]) << 16 | static_cast<uint32_t>(kSparkGreen[age]) << 8 |
           kSparkBlue[age];
}

} // namespace

// Starts a mote near the emitter with alpha 0; UpdateLink gives it its visible colour and moves it
// along the arc. The offset in scratch 0 to 2 is in link axes once the update applies the frame.
int32_t EmitLink(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    if (e.GetNodes().empty()) MakeLinkFrame(e);
    p.colour = WhiteAlpha(0);
    const float r1 = NextSigned();
    const float r2 = NextSigned();
    const float z = Between(e.m_velocityMinimum.z, e.m_velocityMaximum.z);
    SetScratchVector(p, 0, {r1 * e.m_velocityMinimum.x, r2 * e.m_velocityMinimum.y, z});
    const float rho = std::sqrt(r1 * r1 + r2 * r2);
    // The spin grows with the distance from the middle: rho = 0.5 turns the mote by 0.1 radians
    // per update. Storing cosine and sine spares UpdateLink from computing them each time.
    p.scratch[3] = std::cos(0.2f * rho);
    p.scratch[4] = std::sin(0.2f * rho);
    p.position = e.m_emitterPoint + ScratchVector(p, 0);
    float k = 0;
    // Slow, large motes need both a draw divisible by 4 and a start close to the middle. The
    // others are faster and smaller.
    if ((Next() & 3) != 0 || rho >= 0.5f) {
        p.velocity.x = Between(0.17f, 0.25f);
        k = Between(0.03f, 0.05f);
    } else {
        p.velocity.x = Between(0.1f, 0.12f);
        k = Between(0.13f, 0.16f);
    }
    p.scratch[5] = 0;
    // velocity.y is the lasting copy of the size, from which UpdateLink restores p.size on each
    // step.
    p.velocity.y = p.size = k * e.m_size;
    p.frame = static_cast<int32_t>(Next() % static_cast<uint32_t>(std::max(e.m_frameCount, 0) + 1));
    return 1;
}

// Returns 0 once the distance travelled exceeds the link's length, so a mote lives as long as its
// speed needs to cross, not for a set number of updates.
int32_t UpdateLink(CParticle& e, CParticleRecord& p) {
    if (e.GetNodes().empty()) return 0;
    const CParticleNode& frame = e.GetNodes()[0];
    p.frame = e.m_frameCount > 0 ? (p.frame + 1) % e.m_frameCount : 0;
    p.scratch[5] += p.velocity.x;
    const float length = frame.w[0];
    if (p.scratch[5] > length) return 0;
    CVector o = ScratchVector(p, 0);
    TurnFlat(o, p.scratch[3], p.scratch[4]);
    SetScratchVector(p, 0, o);
    const float t = p.scratch[5] * frame.w[1];
    p.position = e.m_emitterPoint + NodeVector(frame, 5) * o.x + NodeVector(frame, 8) * o.y +
                 NodeVector(frame, 2) * o.z + e.m_kindScratchVector * t;
    p.size = p.velocity.y;
    // Lifts the path into a parabola that is zero at both ends and 0.225 of the length at the
    // middle: a link of length 10 rises by 2.25 at t = 0.5.
    p.position.z += 0.9f * length * (0.25f - (t - 0.5f) * (t - 0.5f));
    // Fades the mote near both ends: t = 0.1 gives 100, and full alpha is reached from about t =
    // 0.255. The smaller of this and the frame's own fade is used.
    const auto ends = static_cast<int32_t>((0.5f - std::fabs(t - 0.5f)) * 1000.0f);
    const auto fade = static_cast<int32_t>(frame.w[11]);
    p.colour = WhiteAlpha(static_cast<uint32_t>(std::clamp(std::min(fade, ends), 0, 255)));
    return 1;
}

// Acts on node 0 alone, and not before the emitting flag is cleared. From 255 the alpha then
// reaches 0 after 16 calls, and UpdateLink applies it to all motes of the link.
void NodeLink(CParticle& e, CParticleNode& node) {
    if (&node != e.GetNodes().data() || (e.GetFlags() & CParticle::kFlagEmitting)) return;
    node.w[11] = std::max(node.w[11] - 16, 0.0f);
}

// The first call creates the tips. The first twenty particles are buds bound to tips by p.phase;
// after them come sparks, once more than 199 particles live or tip 0 has passed four ticks, and
// glows until then. UpdateTendrilBurst tells them apart by phase and countdown.
int32_t EmitTendrilBurst(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const float size = e.m_size;
    if (e.GetNodes().empty()) {
        e.SetNodeCount(kTips);
        for (size_t i = 0; i < kTips; ++i) {
            CParticleNode& tip = e.GetNodes()[i];
            const float r = Between(0, 1);
            const float angle = Between(0, 6.28318f);
            const CVector f = i == 0 ? CVector{} : CVector{r * std::sin(angle), r * std::cos(angle), 0};
            CVector point = e.m_emitterPoint + f * (0.3f * size);
            point.z = e.GetSurfaceHeight(point.x, point.y) + 0.3f;
            SetNodeVector(tip, 0, point);
            SetNodeVector(tip, 3, point);
            // Scales the step to a length of 0.5, as 0.25 is the square of its z part. Tip 0 has
            // no sideways part and starts with (0, 0, 0.5).
            SetNodeVector(tip, 6,
                          CVector{f.x, f.y, 0.5f} * (0.5f / std::sqrt(f.x * f.x + f.y * f.y + 0.25f)));
            tip.w[9] = tip.w[10] = 0;
        }
    }
    std::vector<CParticleNode>& tips = e.GetNodes();
    p.colour = kWhite;
    const auto c = static_cast<int32_t>(tips[0].w[10]);
    if (c < kBuds) {
        const auto j = static_cast<size_t>(c / 2);
        p.frame = 0;
        p.life = 10;
        p.countdown = c & 1;
        // Stored one higher than the tip index, because 0 means a particle bound to no tip.
        p.phase = static_cast<int32_t>(j) + 1;
        p.position = NodeVector(tips[j], 0);
        p.size = 0;
        p.scratch[0] = 0.1f;
        tips[0].w[10] += 1;
        if (p.countdown == 1) {
            p.scratch[0] = j == 0 ? 0.4f * size : Between(0.5f, 1.4f) * size * 0.2f;
            p.frame = 12 + static_cast<int32_t>(Next() & 3);
            p.size = p.scratch[0];
        }
        return 1;
    }
    p.phase = 0;
    if (e.GetLiveCount() > 199 || tips[0].w[9] > 4) {
        const CParticleNode& tip = tips[Next() % kTips];
        p.frame = 1;
        p.life = 6;
        p.countdown = 1;
        p.scratch[0] = Between(0.06f, 0.09f);
        p.position = NodeVector(tip, 0);
        p.size = 0;
        const float f = Unit(Next());
        // Holds a place, not a speed: a random point between the tip's last two positions, which
        // UpdateTendrilBurst copies into p.position.
        p.velocity = NodeVector(tip, 0) * f + NodeVector(tip, 3) * (1 - f);
        return 1;
    }
    p.colour = WhiteAlpha(64);
    p.frame = 8;
    const float w = Unit(Next());
    const float angle = Unit(Next()) * 6.28f;
    const float P = 1 - w * w;
    DiscPoint(); // drawn and not used
    p.velocity = CVector{P * std::cos(angle), P * std::sin(angle), 0} * (size * 0.3f);
    p.position = NodeVector(tips[0], 0) + CVector{p.velocity.x, p.velocity.y, (1 - P) * size * 0.1f};
    p.size = 0;
    // Glows further out die sooner: P = 1 gives 6 updates and P = 0 gives 9.
    p.life = RoundEven(9 - 3 * P);
    p.countdown = 0;
    p.scratch[0] = Between(0.1f, 0.14f) * (2 - P) * size;
    return 1;
}

int32_t UpdateTendrilBurst(CParticle& e, CParticleRecord& p) {
    const int32_t old = p.life--;
    if (p.life < 0) return 0;
    if (p.phase > 0) {
        if (p.countdown == 1) {
            if (p.size != 0) {
                p.size = 0;
                return 0;
            }
            e.m_minEmitCount = 50;
            p.size = p.scratch[0];
            return 1;
        }
        const auto j = static_cast<size_t>(p.phase - 1);
        if (j >= e.GetNodes().size()) return 0;
        p.position = NodeVector(e.GetNodes()[j], 0);
        p.size = p.scratch[0];
        return 1;
    }
    const uint32_t q = old >= 0 && old < 4 ? kTendrilFade[static_cast<size_t>(old)] : 255;
    // The shift puts a quarter of q into the alpha byte: 255 gives 63, 176 gives 44 and 80 gives
    // 20. The OR sets the colour bits to white and covers the two bits that fall below the alpha.
    p.colour = (q << 22) | 0x00FFFFFFu;
    if (p.countdown == 1) {
        ++p.frame;
        p.position = p.velocity;
    } else {
        // Cycles the low two bits and keeps the rest, so a glow that starts at frame 8 runs 9, 10,
        // 11 and back to 8.
        p.frame = (p.frame & ~3) | ((p.frame + 1) & 3);
        p.position = p.position + p.velocity;
        p.velocity = p.velocity * 0.6f;
    }
    p.size = p.scratch[0];
    p.scratch[0] *= 0.9f;
    return 1;
}

void NodeTendrilBurst(CParticle& e, CParticleNode& tip) {
    e.m_minEmitCount = 50;
    tip.w[9] += 1;
    // The old point must be saved before the move, because sparks are placed between the two. The
    // falling z step bends the path: tip 0 starts at 0.5 and turns downward after seven ticks.
    SetNodeVector(tip, 3, NodeVector(tip, 0));
    SetNodeVector(tip, 0, NodeVector(tip, 0) + NodeVector(tip, 6));
    tip.w[8] -= 0.075f;
    // Reached on a tip's tenth tick.
    if (tip.w[9] > 9) EndEmission(e);
}

int32_t EmitSparkler(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.size() < kSparks) return 0;
    const size_t live = e.GetLiveCount();
    // The first 80 particles each stand for one spark. Beyond them, this branch lays short-lived
    // trail particles, marked by phase -1, at a random point of a spark's last step.
    if (live > kSparks - 1) {
        const CParticleNode& node = nodes[Next() % kSparks];
        const size_t age = SparkAge(node);
        p.colour = SparkColour(age);
        p.life = std::min(static_cast<int32_t>(node.w[13]) + 1, 5);
        p.frame = 4;
        p.phase = -1;
        const float t = Unit(Next()) - 1;
        p.position = NodeVector(node, 0) + NodeVector(node, 6) * t;
        p.size = kSparkDecay[age] * e.m_size * 0.1f;
        return 1;
    }
    // The live count doubles as the node index, 0 to 79. UpdateSparkler does not count down the
    // life of these particles, so they last until their node is marked kNoRelaunch.
    p.phase = static_cast<int32_t>(live);
    p.colour = WhiteAlpha(0);
    p.life = 15;
    p.frame = static_cast<int32_t>(Next() & 3);
    p.position = e.m_emitterPoint;
    p.size = 0;
    return 1;
}

int32_t UpdateSparkler(CParticle& e, CParticleRecord& p) {
    if (p.phase < 0) {
        const int32_t n = p.life--;
        if (n < 2) return 0;
        ++p.frame;
        // n is the life before this update: trail particles dim to 112 at 3 and 64 at 2, and end
        // at 1.
        p.colour = WithAlpha(p.colour, n == 2 ? 64 : n == 3 ? 112 : 255);
        return 1;
    }
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (static_cast<size_t>(p.phase) >= nodes.size()) return 0;
    const CParticleNode& node = nodes[static_cast<size_t>(p.phase)];
    if (node.w[13] == kNoRelaunch) return 0;
    const size_t age = SparkAge(node);
    p.frame = (p.frame + 1) & 3;
    p.position = NodeVector(node, 0);
    p.size = kSparkDecay[age] * e.m_size * 0.15f;
    p.colour = SparkColour(age) | 0xFF000000u;
    if (node.w[6] == 0 && node.w[7] == 0 && node.w[8] == 0) {
        // Just relaunched: no streak from the old place.
        p.previousPosition = p.position;
        p.previousSize = p.size;
        p.previousColour = p.colour;
        p.size = e.m_size * 0.15f;
    }
    return 1;
}

// Flies a spark until its counter runs out, then relaunches it at the emitter while a carrier
// exists. A start age of 0 to 2 and at most 9 steps end at 11, the last entry of the spark tables.
void NodeSparkler(CParticle& e, CParticleNode& node) {
    const float c = node.w[13];
    node.w[13] = c - 1;
    const float size = e.m_size;
    if (c - 1 >= 0) {
        node.w[9] += 1;
        if (Next() % 6 == 0) {
            const CVector kick = BallPoint(NextSpan, NextSpan, NextSpan) * (size * 0.05f);
            SetNodeVector(node, 3, NodeVector(node, 3) + kick);
        }
        SetNodeVector(node, 0, NodeVector(node, 0) + NodeVector(node, 3));
        // Taken after the kick, so it equals the step just made and trail particles fall on the
        // true path.
        SetNodeVector(node, 6, NodeVector(node, 3));
    } else if (e.GetCarrier()) {
        node.w[9] = static_cast<float>(Next() % 3);
        const float x = Between(-0.2f * size, 0.2f * size);
        const float y = Between(-0.2f * size, 0.2f * size);
        const float z = Between(-0.2f * size, 0.2f * size);
        SetNodeVector(node, 0, e.m_emitterPoint + CVector{x, y, z});
        SetNodeVector(node, 3, BallPoint(NextSigned, NextSpan, NextSpan) * (size * 0.2f));
        node.w[13] = static_cast<float>(7 + Next() % 3);
        // A zero step tells UpdateSparkler that the spark has jumped.
        SetNodeVector(node, 6, {});
    } else {
        node.w[13] = kNoRelaunch;
    }
}

} // namespace particles
