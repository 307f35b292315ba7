/*
 * Flies a bird figure on the client that comes to a leader object, circles it and leaves.
 * StartFlock looks up the leader, sets the figure on a perch and hangs a trail particle on it.
 * Segment passes the client world's tick counter to Update, which counts down one shared timer and
 * steps through the approach, circle and leave states. The effect's own position serves as the
 * goal of the last state, and Reset takes figure and trail away.
 */
#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include "ai/AIMap.h"
#include "core/IsaacRandom.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "figures/Animation.h"
#include "objects/MapObject.h"
#include "objects/ObjectParts.h"
#include "platform/GfxDevice.h"
#include "world/EntryPoint.h"
#include "world/WorldClient.h"
#include "world/WorldServer.h"

namespace {

constexpr int32_t kTrailKind = 8252;
constexpr float kTrailScale = 0.5f;
constexpr float kApproachTicks = 200;
// The circle turns 0.2 radians a tick, so one round takes about 31 ticks and this time holds a
// little over three rounds.
constexpr float kCircleTicks = 100;
constexpr float kLeaveTicks = 150;
constexpr float kCircleRadius = 1.5f;
constexpr float kCircleHeight = 3.2f;
constexpr float kLeaveDistance = 50;
// A perch is searched this many times at most; a map where no point is ever in sight
// would otherwise keep the search going for ever.
constexpr int kPerchTries = 64;

// The line of sight over the zone's AI map; clear where no map is loaded.
float LineOfSight(const CVector& from, const CVector& to) {
    const CAIMap& map = GetWorldServer().GetAIMap();
    // The callers take a factor above 0.5 as in sight, so the 1.0 given here passes them.
    if (map.GetWidth() <= 0 || map.GetHeight() <= 0) return 1.0f;
    return map.GetLineOfSightFactor(from, to);
}

float HorizontalLength(const CVector& v) {
    return std::hypot(v.x, v.y);
}

} // namespace

CWorldClient* CEffectMoshka::FlockWorld() const {
    if (m_world) return m_world;
    return dynamic_cast<CWorldClient*>(GetManager() ? QueryWorld() : nullptr);
}

CMapObject* CEffectMoshka::GetFlockObject() const {
    return static_cast<CMapObject*>(m_flockObject.Get());
}

CParticle* CEffectMoshka::GetTrail() const {
    return m_trail.Get();
}

void CEffectMoshka::Reset() {
    // The figure leaves the world first, because its key can be read only while the reference
    // still holds it.
    if (CMapObject* birds = GetFlockObject())
        if (CWorldClient* world = FlockWorld()) world->RemoveObject(birds->GetKey());
    m_flockObject.Reset();
    if (CParticle* trail = m_trail.Get()) trail->Stop();
    m_trail.Reset();
    m_lastTime = 0;
    m_leaderKey = -1;
    m_timer = m_angle = m_altitude = 0;
    m_state = kApproach;
    CEffect::Reset();
}

// Tries random directions around a point 1.5 above the given one, each try closer and higher:
// radius 50, 45, 40 and so on down to 4, height 30, 33, 36. If no try is in sight, the last one is
// returned all the same.
CVector CEffectMoshka::FindPerch(const CVector& point) const {
    const CVector from{point.x, point.y, point.z + 1.5f};
    float radius = 50, height = 30;
    CVector perch = from;
    for (int i = 0; i < kPerchTries; ++i) {
        const float r = std::max(radius, 4.0f);
        // The draw is scaled by 2 to the power -32, which turns 32 random bits into an angle from
        // 0 to about 6.28.
        const float angle = static_cast<float>(static_cast<double>(CIsaacRandom::Global().Next()) * 6.28 *
                                               2.3283064365386963e-10);
        perch = {from.x + r * std::cos(angle), from.y + r * std::sin(angle), from.z + height};
        if (LineOfSight(from, perch) > 0.5f) return perch;
        height += 3;
        radius = r - 5;
    }
    return perch;
}

void CEffectMoshka::StartFlock(int32_t leaderKey) {
    m_leaderKey = leaderKey;
    CWorldClient* world = FlockWorld();
    CMapObject* leader = world ? world->FindRegistered(leaderKey) : nullptr;
    // Without a leader no figure is made, and Update then returns at once.
    if (!leader) return;
    CMapObject* birds = MakeEffectFigure(*world, "unmobi", "bird00", FindPerch(leader->GetPosition()));
    m_flockObject.Assign(birds);
    if (!birds) return;
    // The birds show their texture unlit: the materials' colours are kept aside and
    // turned white.
    if (CObject3DSpecific* looks = birds->GetSpecificPart()) looks->SetHighlight(true);
    // The flock flies in the model's first animation, whatever the name found.
    if (CAnimationSystem2* animation = birds->GetAnimationSystem()) {
        std::lock_guard lock(platform::RenderDeviceLock());
        animation->SetAnimation(birds->GetAnimationEntry(0));
    }
    if (CParticleManager* particles = world->GetParticleManager()) {
        if (CParticle* trail = particles->CreateParticle(kTrailKind)) {
            m_trail.Assign(trail);
            // The factor is the wanted scale over the present one: a trail at scale 2 is scaled by
            // 0.25. A zero scale would divide by zero.
            if (trail->m_scale != 0) trail->Scale(kTrailScale / trail->m_scale);
            trail->SetCarrier(birds);
        }
    }
    m_state = kApproach;
    m_timer = kApproachTicks;
}

int CEffectMoshka::Segment() {
    if (CWorldClient* world = FlockWorld()) Update(static_cast<float>(world->GetTickCounter()));
    return 0;
}

void CEffectMoshka::Update(float t) {
    CMapObject* birds = GetFlockObject();
    CWorldClient* world = FlockWorld();
    CMapObject* leader = birds && world ? world->FindRegistered(m_leaderKey) : nullptr;
    if (!leader) return;
    // Reset leaves the last time at 0, so the first difference can be huge; the clamp limits it to
    // 5 ticks and turns a clock that runs backwards into a standstill.
    const float dt = std::clamp(t - m_lastTime, 0.0f, 5.0f);
    m_lastTime = t;
    m_timer -= dt;
    const bool expired = m_timer < 0;
    const CVector leaderAt = leader->GetPosition();
    CVector aim;
    switch (m_state) {
    case kApproach: {
        if (expired) {
            SetPosition(FindPerch(leaderAt));
            m_state = kLeave;
            m_timer = kLeaveTicks;
        }
        aim = leaderAt;
        const CVector d = aim - birds->GetPosition();
        // Within 5 units on the ground the circle begins. This test comes after the expiry test,
        // so it wins when both hold in one update.
        if (d.x * d.x + d.y * d.y < 25) {
            m_state = kCircle;
            m_timer = kCircleTicks;
            m_altitude = 30;
            // Subtracting 0.2 * t cancels the same term in the circle state, so the starting angle
            // depends on where the birds are and not on the clock.
            m_angle = std::atan2(-d.x, d.y) - 0.2f * t - 1.5f;
        }
        const float side = HorizontalLength(d);
        if (side > 0) {
            aim.x += d.y * (kCircleRadius / side);
            aim.y += -d.x * (kCircleRadius / side);
        }
        aim.z += kCircleHeight;
        break;
    }
    case kCircle: {
        const float a = 0.2f * t + m_angle;
        if (expired) {
            // A quarter turn ahead of the circle angle is the tangent, so the birds leave in the
            // direction they are circling.
            const float away = std::numbers::pi_v<float> / 2 + a;
            const CVector to = birds->GetPosition() + CVector{kLeaveDistance * std::cos(away),
                                                              kLeaveDistance * std::sin(away), m_altitude};
            if (LineOfSight(birds->GetPosition(), to) > 0.5f) {
                m_state = kLeave;
                m_timer = kLeaveTicks;
                SetPosition(to);
            } else {
                // The timer stays below zero, so the next update tries again, half a unit higher
                // and from a new angle.
                m_altitude += 0.5f;
            }
        }
        aim = leaderAt + CVector{kCircleRadius * std::cos(a), kCircleRadius * std::sin(a), kCircleHeight};
        break;
    }
    default:
        // The timer also ends the flight when the birds never reach the goal exactly. Reset drops
        // the figure, so nothing below may run after it.
        if (expired || birds->GetPosition() == GetPosition()) {
            Reset();
            return;
        }
        aim = GetPosition();
        break;
    }
    aim.z = std::max(aim.z, world->GetSurfaceHeightWithBridges(aim.x, aim.y) + 0.5f);
    CVector d = aim - birds->GetPosition();
    const float length = d.Length();
    if (length != 0) {
        // The birds fly faster the further they are from the leader: 0.6 a tick at distance 100,
        // 0.3 close by.
        const float step = (0.03f * std::sqrt((leaderAt - birds->GetPosition()).Length()) + 0.3f) * dt;
        if (length > step) d = d * (step / length);
        const CVector to = birds->GetPosition() + d;
        world->MoveInGrid(birds, to);
        birds->SetPosition(to);
        birds->FaceDirection(d);
    }
    if (CAnimationSystem2* animation = birds->GetAnimationSystem()) animation->Advance(dt);
}
