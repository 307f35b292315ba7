// The tornado: a funnel of swirling sprites around a chain of six nodes that bends as
// the effect moves. The first node also holds the funnel height (w9), the bend (w10)
// and the radius factor per tick (w11).
#include <algorithm>
#include <cmath>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

// Particle words: scratch 1 angle, scratch 2 radius, scratch 4 height fraction h,
// scratch 5 fade-in; velocity x angular speed, y radius factor, z rise of h.
constexpr int kAngle = 0, kRadius = 1, kHeight = 3, kFadeIn = 4;

// Gives the sideways offset of the funnel's axis at height fraction h by blending the two nodes
// around it; z stays 0. Six nodes make five segments, hence the factor 5.
CVector AxisPoint(const std::vector<CParticleNode>& nodes, float h, bool rounded) {
    const auto n = static_cast<int32_t>(nodes.size());
    if (n < 2) return {};
    const float t = 5.0f * h;
    // For h = 0.55, t is 2.75. Truncation blends nodes 2 and 3 with f = 0.75, while rounding takes
    // nodes 3 and 4 with f = -0.25 and extends that segment backwards.
    int32_t k = rounded ? RoundEven(t) : static_cast<int32_t>(t);
    // The upper bound n - 2 keeps node k + 1 inside the chain; h = 1 then gives k = 4 and f = 1,
    // the last of six nodes.
    k = std::clamp(k, 0, n - 2);
    const float f = std::min(t - static_cast<float>(k), 1.0f);
    const CParticleNode& a = nodes[static_cast<size_t>(k)];
    const CParticleNode& b = nodes[static_cast<size_t>(k) + 1];
    return {(1 - f) * a.w[0] + f * b.w[0], (1 - f) * a.w[1] + f * b.w[1], 0};
}

// Phase is drawn from 0..2, so about a third are core particles. They use frames 12..15 at a fixed
// size; the others use 0..11 and grow with their radius.
bool IsCore(const CParticleRecord& p) {
    return p.phase == 0;
}

} // namespace

int32_t EmitTornado(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty()) return 0;
    const CParticleNode& first = nodes[0];
    const float S = e.m_size;
    const float h = Between(0, 1);
    p.phase = static_cast<int32_t>(Next() % 3);
    // m_frameHold carries the colour for this effect, not a hold count. UpdateTornado replaces
    // only the alpha.
    p.colour = static_cast<uint32_t>(e.m_frameHold);
    const CVector base{e.m_emitterPoint.x, e.m_emitterPoint.y, e.m_emitterPoint.z + first.w[2]};
    p.life = static_cast<int32_t>(Next() % 9) + 100;
    const CVector A = AxisPoint(nodes, h, true);
    p.scratch[kHeight] = h;
    p.scratch[kFadeIn] = 0.1f;
    p.scratch[kAngle] = Between(-kPi, kPi);
    // Makes the radius widest at h = 0, 1.92 to 4.8, and narrowest at h = 1, 0.32 to 0.8.
    const float q = std::pow(1 - h, 4.0f);
    p.scratch[kRadius] = Between(0.8f, 2.0f) * (q + 0.2f) * 2;
    // The spin factor rises with height, from 0.15 at h = 0 to 1.65 at h = 1.
    p.velocity.x = Between(0.06f * kPi, 0.07f * kPi) * (1.1f - (1 - h) * (1 - h)) * 1.5f;
    p.velocity.y = first.w[11];
    p.velocity.z = 0;
    const float r = p.scratch[kRadius];
    p.position = {base.x + A.x + r * std::sin(p.scratch[kAngle]),
                  base.y + A.y + r * std::cos(p.scratch[kAngle]), base.z + h * first.w[9]};
    if (!IsCore(p)) {
        p.size = (r + 0.3f) * S;
        p.frame = static_cast<int32_t>(Next() % 12);
    } else {
        p.frame = static_cast<int32_t>(Next() & 3) + 12;
        p.size = 0.15f * S;
    }
    return 1;
}

int32_t UpdateTornado(CParticle& e, CParticleRecord& p) {
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    if (nodes.empty() || --p.life == 0) return 0;
    const CParticleNode& first = nodes[0];
    float& h = p.scratch[kHeight];
    h += p.velocity.z;
    // The climb speeds up from 0, so after 100 updates h has risen by about 0.5.
    p.velocity.z += 0.0001f;
    // Must come before the alpha step, which takes the square root of 1 - h.
    if (h > 1.0f) return 0;
    const CVector A = AxisPoint(nodes, h, false);
    p.scratch[kAngle] += p.velocity.x;
    p.velocity.x *= 1.01f;
    p.scratch[kRadius] *= p.velocity.y;
    const float r = p.scratch[kRadius];
    const CVector& E = e.m_emitterPoint;
    p.position = {E.x + A.x + r * std::sin(p.scratch[kAngle]), E.y + A.y + r * std::cos(p.scratch[kAngle]),
                  E.z + first.w[2] + h * first.w[9]};
    if (p.life > 8) p.scratch[kFadeIn] = std::min(p.scratch[kFadeIn] + 0.1f, 1.0f);
    const int32_t alpha = RoundEven(std::sqrt(1 - h) * p.scratch[kFadeIn] * 255.0f);
    p.colour = WithAlpha(p.colour, static_cast<uint32_t>(std::clamp(alpha, 0, 255)));
    if (!IsCore(p)) {
        p.frame = (p.frame + 1) % 12;
        p.size = (r + 0.3f) * e.m_size;
    } else {
        p.frame = ((p.frame + 1) & 3) + 12;
    }
    return 1;
}

void NodeTornado(CParticle& e, CParticleNode& node) {
    std::vector<CParticleNode>& nodes = e.GetNodes();
    // One call moves the whole chain, so the calls for the other nodes must do nothing or the
    // chain would move several times per tick.
    if (&node != &nodes[0]) return;
    const auto n = nodes.size();
    const CVector& m = e.m_emitterMovement;
    const CVector& E = e.m_emitterPoint;
    CParticleNode& first = nodes[0];
    const float bend = first.w[10];
    const float last = static_cast<float>(n > 1 ? n - 1 : 1);
    if (bend == 0) {
        // The offset lags behind the movement and decays by 5 percent per call; under a steady
        // movement m it settles at -19 m.
        const CVector v{(first.w[0] - m.x) * 0.95f, (first.w[1] - m.y) * 0.95f, 0};
        for (size_t i = 0; i < n; ++i) {
            // Weights for six nodes are 1, 0.95, 0.81, 0.59, 0.31 and 0, so the last node stays on
            // the emitter's axis.
            const float c = std::cos(static_cast<float>(i) / last * kPi / 2);
            SetNodeVector(nodes[i], 0, {c * v.x, c * v.y, 0});
        }
        // Set after the loop, because writing the node vectors also puts 0 into w2.
        first.w[2] = e.GetSurfaceHeight(E.x, E.y) - E.z + 1.0f;
    } else {
        first.w[2] = e.GetSurfaceHeight(E.x, E.y) - E.z + 1.0f;
        const CVector top = NodeVector(first, 0);
        CVector v = -(m * 20.0f + top);
        const float L = v.Length();
        if (L != 0) v = v * (1.0f / L);
        // Moves towards -20 times the movement by at most 0.01 per call, or by half the distance
        // once that is shorter, so it does not overshoot.
        const float s = std::min(L * 0.5f, 0.01f);
        const CVector T = top + v * s;
        for (size_t i = 0; i < n; ++i) {
            const float a = static_cast<float>(i) / last;
            // The weight is 0.8 + 0.4 * bend at the first node and 0 at the last. A bend of 0.5
            // gives exactly 1 at the first node.
            const float g = (std::cos(a * kPi) + (1 - a) * bend + 1) * 0.4f;
            SetNodeVector(nodes[i], 0, T * g);
        }
    }
    if (!e.GetCarrier() && bend == 0 && e.GetLiveCount() > 0) e.Stop();
}

} // namespace particles
