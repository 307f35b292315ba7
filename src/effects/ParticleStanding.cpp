// Effects that stand at a place while they emit: volcano, fireworks and poison cloud.
#include <algorithm>
#include <cmath>

#include "effects/ParticleBehaviours.h"

namespace particles {

namespace {

constexpr uint32_t kOrangeCloud = 0xFFFFAF7Fu;
// The widest cloud filled on a grid of unit spacing: at most about 3300 particles, within
// one effect's share of the pool. Wider clouds spread the same grid over their radius.
constexpr float kMostCloudRadius = 32.0f;

bool IsOrangeCloud(const CParticle& e) {
    return e.GetKind() == 8200;
}

} // namespace

// The velocity box holds shape values: minimum x smoke drift, minimum y smoke height
// spread, maximum x ember radius, maximum y smoke height. Phase is the frame hold,
// scratch 1 the size factor and scratch 2 the velocity factor per tick.
int32_t EmitVolcano(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    p.colour = kWhite;
    p.frame = 0;
    const float S = e.m_size;
    const uint32_t k = Next() % 100 + 1;
    if (k <= 60) {
        p.phase = 8;
        p.life = e.m_particleLife * 8;
        p.countdown = 8;
        const float spread = 0.5f * e.m_velocityMinimum.y;
        p.position = {e.m_emitterPoint.x, e.m_emitterPoint.y,
                      e.m_emitterPoint.z + e.m_velocityMaximum.y + Between(-spread, spread)};
        p.size = S;
        p.scratch[0] = e.m_damping;
        p.scratch[1] = 0.965f;
        const float angle = Between(0, 2 * kPi);
        p.velocity = CVector{std::sin(angle), std::cos(angle), 0} * e.m_velocityMinimum.x;
    } else {
        p.phase = 4;
        p.life = e.m_particleLife * 4;
        p.countdown = 4;
        const float radius = Between(0, e.m_velocityMaximum.x);
        const float angle = Between(0, 2 * kPi);
        p.position = e.m_emitterPoint + CVector{radius * std::sin(angle), radius * std::cos(angle), 0};
        p.size = 0.3f * S;
        p.scratch[0] = 1.02f;
        p.scratch[1] = 1.0f;
        p.velocity = {0, 0, e.m_growth};
    }
    return 1;
}

int32_t UpdateVolcano(CParticle& e, CParticleRecord& p) {
    if (--p.life == 0) return 0;
    if (--p.countdown == 0) {
        if (++p.frame >= e.m_frameCount) return 0;
        p.countdown = p.phase;
    }
    p.position = p.position + p.velocity;
    p.size *= p.scratch[0];
    p.velocity = p.velocity * p.scratch[1];
    return 1;
}

// Three launchers: w0 azimuth, w1 tilt, w2 speed, w12 the wait, w13 the burst ticks.
void NodeFireworks(CParticle& /*e*/, CParticleNode& node) {
    if (node.w[13] > 0) {
        node.w[13] -= 1;
        if (node.w[13] <= 0) node.w[12] = static_cast<float>(Next() % 34 + 3);
        return;
    }
    node.w[12] -= 1;
    if (node.w[12] > 0) return;
    node.w[13] = static_cast<float>(Next() % 7 + 1);
    node.w[0] = Between(0, 360) * kDegree;
    node.w[1] = Between(0, 10) * kDegree;
    node.w[2] = Between(0.4f, 1.0f);
}

int32_t EmitFireworks(CParticle& e, CParticleRecord& p, int32_t /*index*/) {
    const uint32_t j = Next() % 3;
    p.colour = kWhite;
    p.position = e.m_emitterPoint;
    if (e.GetLiveCount() == 0) {
        // The keeper holds the carrier-less effect alive between bursts.
        p.size = 0;
        p.phase = 1;
        p.frame = 15;
        return 1;
    }
    p.phase = 0;
    p.frame = static_cast<int32_t>(Next() % 12);
    const std::vector<CParticleNode>& nodes = e.GetNodes();
    const CParticleNode* launcher = j < nodes.size() ? &nodes[j] : nullptr;
    if (launcher && launcher->w[13] > 0) {
        p.life = 2147483647;
        const float a1 = launcher->w[0] + Between(-20, 20) * kDegree;
        const float a2 = launcher->w[1] + Between(-10, 10) * kDegree;
        const float speed = Between(launcher->w[2] - 0.1f, launcher->w[2] + 0.1f);
        p.velocity = CVector{std::sin(a2) * std::sin(a1), std::sin(a2) * std::cos(a1), std::cos(a2)} *
                     (speed * e.m_growth);
        const float x = Between(e.m_velocityMinimum.x, e.m_velocityMaximum.x);
        const float y = Between(e.m_velocityMinimum.y, e.m_velocityMaximum.y);
        const float z = Between(e.m_velocityMinimum.z, e.m_velocityMaximum.z);
        p.position = p.position + CVector{x, y, z};
        p.size = 0;
        p.scratch[0] = 0.2f * e.m_size;
    } else {
        p.life = 1;
        p.velocity = {};
        p.position.x += Between(0.5f * e.m_velocityMinimum.x, 0.5f * e.m_velocityMaximum.x);
        p.position.y += Between(0.5f * e.m_velocityMinimum.y, 0.5f * e.m_velocityMaximum.y);
        p.size = 0.01f * e.m_size;
    }
    return 1;
}

int32_t UpdateFireworks(CParticle& e, CParticleRecord& p) {
    if (p.phase != 0) {
        if (!(e.GetFlags() & CParticle::kFlagEmitting)) {
            p.size = 0;
            return 0;
        }
        p.size = Between(0.03f, 0.3f) * e.m_size;
        return 1;
    }
    const uint32_t alpha = Alpha(p.colour);
    if (alpha <= 9) return 0;
    if (--p.life <= 0) return 0;
    p.scratch[0] *= 0.9f;
    p.size = p.scratch[0];
    p.frame = (p.frame & ~3) | ((p.frame + 1) & 3);
    p.colour = WithAlpha(p.colour, alpha - 8);
    p.position = p.position + p.velocity;
    p.velocity.z -= e.m_growth * 0.06f;
    return 1;
}

// The area half-width serves as an opacity factor h.
int32_t EmitPoisonCloud(CParticle& e, CParticleRecord& /*p*/, int32_t /*index*/) {
    if (e.GetLiveCount() > 0) return 0;
    CParticleManager* manager = e.GetParticleManager();
    if (!manager) return 0;
    const float size = e.m_size;
    if (!std::isfinite(size)) return 0;
    const float S = std::min(size, kMostCloudRadius);
    const float spread = size > S ? size / S : 1.0f;
    // Sizes at or below -1 fill nothing; the bound keeps N representable for any size.
    const int32_t N = BoundedCount(S + 1.0f, -1, static_cast<int32_t>(kMostCloudRadius) + 1);
    const float h = e.m_areaHalfWidth;
    const uint32_t colour =
        IsOrangeCloud(e) ? kOrangeCloud
                         : WhiteAlpha(static_cast<uint32_t>(std::clamp(RoundEven(h * 160.0f), 0, 255)));
    for (int32_t j = -N; j <= N; ++j) {
        for (int32_t i = -N; i <= N; ++i) {
            const float dx = static_cast<float>(i) + Between(-0.25f, 0.25f);
            const float dy = static_cast<float>(j) + Between(-0.25f, 0.25f);
            if (dx * dx + dy * dy >= S * S) continue;
            CParticleRecord* q = e.GetLiveCount() < static_cast<size_t>(CParticle::kMostParticles)
                                     ? manager->TakeParticle()
                                     : nullptr;
            if (!q) continue;
            q->position.x = e.m_localPosition.x + dx * spread;
            q->position.y = e.m_localPosition.y + dy * spread;
            q->size = Between(0.75f, 1.25f);
            q->position.z = e.GetSurfaceHeight(q->position.x, q->position.y) + q->size;
            q->colour = colour;
            q->life = e.m_particleLife;
            q->frame =
                e.m_frameCount > 0 ? static_cast<int32_t>(Next() % static_cast<uint32_t>(e.m_frameCount)) : 0;
            q->countdown = e.m_frameHold;
            e.AddParticle(q);
        }
    }
    return 0;
}

int32_t UpdatePoisonCloud(CParticle& e, CParticleRecord& p) {
    if (--p.countdown == 0) {
        if (++p.frame >= e.m_frameCount) p.frame = 0;
        p.countdown = e.m_frameHold;
    }
    if (e.GetFlags() & CParticle::kFlagEmitting) return 1;
    const auto alpha = static_cast<int32_t>(Alpha(p.colour));
    if (alpha <= 9) return 0;
    const int32_t fade = std::max(RoundEven(e.m_areaHalfWidth * 4.5f), 1);
    const uint32_t channels = IsOrangeCloud(e) ? kOrangeCloud & 0x00FFFFFFu : 0x00FFFFFFu;
    p.colour = channels | static_cast<uint32_t>(std::max(alpha - fade, 0)) << 24;
    return 1;
}

} // namespace particles
