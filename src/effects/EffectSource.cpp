/*
 * Keeps particle sources, particle walls and point lights in step between the side that writes
 * updates and the side that reads them. A read fills the fields from the delta slot and then
 * starts the effect, which creates or refreshes a particle or light; without a client world
 * nothing visible is made. In mode 0 a source replaces the particle it holds, while a light is
 * created only if none is held. Segment then advances the effect one step and reports with 0 that
 * a timed source has run out. Each read must take its fields in exactly the order the matching
 * write puts them.
 */
#include <algorithm>
#include <cmath>

#include "core/IsaacRandom.h"
#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "objects/Unit.h"
#include "render/Camera.h"
#include "render/Light.h"
#include "render/Terrain.h"
#include "script/ScriptValues.h"
#include "world/WorldClient.h"

namespace {

// Streams from this version on hold the light flags. Save and Load test it alike, so both agree on
// the length of an older record.
constexpr int32_t kLightFlagsVersion = 103;

// Particle kinds whose sources burn a mark where they start, or along the wall.
constexpr int32_t kBurningSource = 8194;
constexpr int32_t kBurningWall = 8208;
// Its print is sized by the source's scale, and the same scale sets the strength of the camera
// shake.
constexpr int32_t kShakingBurst = 8240;
// The longest catch-up of a source that lives until removed.
constexpr int32_t kUntimedCatchUp = 30;

// Gives null when the object has no manager or its world is not a client world, so callers can
// skip everything visible with one test.
CWorldClient* ClientWorldOf(const CBaseObject& object) {
    return dynamic_cast<CWorldClient*>(object.GetManager() ? object.QueryWorld() : nullptr);
}

// A random angle of a 32-bit draw, as the fire prints take it.
float RandomAngle() {
    // The second factor is 2^-32, which brings the draw to 0..1. The range of 6.3 is slightly more
    // than a full turn of about 6.283, so every direction can come up.
    return static_cast<float>(CIsaacRandom::Global().Next()) * 6.3f * 2.3283064e-10f;
}

} // namespace

// --- CEffectParticle ---

CParticle* CEffectParticle::GetParticle() const {
    return m_particle.Get();
}

// The particle is stopped before the handle lets go of it, as nothing here could reach it
// afterwards. A key of -1 means no carrier or no launcher.
void CEffectParticle::Reset() {
    if (CParticle* particle = m_particle.Get()) particle->Stop();
    m_particle.Reset();
    m_sendPosition = {};
    m_kind = 0;
    m_scale = m_paramA = m_paramB = 1.0f;
    m_carrierKey = m_launcherKey = -1;
    m_target = {};
    CEffect::Reset();
}

// Gives the ticks a source of this kind lasts, with 0 for one that has no limit. Segment uses it
// to end the source and Start to limit the catch-up, so a changed value affects both.
int32_t CEffectParticle::GetLifetime(int32_t kind) {
    if (kind == 8217) return 120;
    const bool timed = kind == 8194 || kind == 8198 || (kind >= 8203 && kind <= 8207) || kind == 8216 ||
                       (kind >= 8219 && kind <= 8230) || (kind >= 8240 && kind <= 8243) ||
                       (kind >= 8255 && kind <= 8259);
    return timed ? 60 : 0;
}

// With a carrier, the source's own position is an offset from it, so the two are added. A carrier
// that is not in the visible group, or has no position, gives the kUnseenCarrier coordinates
// instead. A key that finds no object falls back to the plain position.
CVector CEffectParticle::GetSendPosition(const CObjectGroup& visible) {
    CBaseWorld* world = QueryWorld();
    CBaseObject* carrier = m_carrierKey != -1 && world ? world->GetObject(m_carrierKey) : nullptr;
    if (!carrier) return GetPosition();
    auto* placed = dynamic_cast<CPositionedObject*>(carrier);
    if (placed && visible.Contains(carrier))
        m_sendPosition = placed->m_worldPosition + GetPosition();
    else
        m_sendPosition = {kUnseenCarrier, kUnseenCarrier, 0};
    return m_sendPosition;
}

int CEffectParticle::Segment() {
    // The launcher counts only for updates written before the first step. Later ones carry -1, and
    // the reader then uses the position that was sent.
    m_launcherKey = -1;
    CBaseWorld* world = QueryWorld();
    if (IsMoving() && world) {
        const float speed = GetVelocity().Length();
        const CVector toTarget = m_target - GetPosition();
        const float horizontal = std::sqrt(toTarget.x * toTarget.x + toTarget.y * toTarget.y);
        if (horizontal > 0) {
            // The divisor is never below the speed, so the fraction stays at or below 1 and the
            // target is not overshot. At speed 0.5 and distance 2 the step covers a quarter of the
            // way; at distance 0.3 it lands on the target.
            const float fraction = speed / std::max(horizontal, speed);
            // The target's height over its own ground is kept as the least height along the way,
            // so the source rises over hills between here and there.
            const float above = m_target.z - world->GetSurfaceHeight(m_target.x, m_target.y);
            CVector next = GetPosition() + toTarget * fraction;
            next.z = std::max(next.z, world->GetSurfaceHeight(next.x, next.y) + above);
            SetPosition(next);
            if (CParticle* particle = m_particle.Get()) particle->m_localPosition = next;
        }
    }
    const int32_t lifetime = GetLifetime(m_kind);
    // The last tick is included: made at tick 100 with a lifetime of 60, the source still returns
    // 1 at tick 160 and 0 from tick 161.
    if (lifetime > 0 && world && world->GetTickCounter() > GetCreationTick() + lifetime) return 0;
    return 1;
}

void CEffectParticle::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    const int32_t creationTick = GetCreationTick();
    slot.WriteBytes(&creationTick, 4);
    slot.WriteBytes(&m_kind, 4);
    slot.WriteHalfFloat(m_scale);
    slot.WriteBytes(&m_carrierKey, 4);
    slot.WriteHalfVector(GetVelocity());
    slot.WritePosition(m_target);
    slot.WriteBytes(&m_launcherKey, 4);
    slot.WriteHalfFloat(m_paramA);
    slot.WriteHalfFloat(m_paramB);
}

// Hands the position back instead of setting it, because PlaceAndStart may prefer the launcher's
// point. It leaves the end of the update unchecked, since a wall still has its own vector to read.
bool CEffectParticle::ReadSourceFields(CVector& position) {
    CDeltaSlot& slot = GetDeltaSlot();
    position = slot.ReadPosition();
    int32_t creationTick = 0;
    slot.ReadBytes(&creationTick, 4);
    SetCreationTick(creationTick);
    slot.ReadBytes(&m_kind, 4);
    m_scale = slot.ReadHalfFloat();
    slot.ReadBytes(&m_carrierKey, 4);
    RestoreVelocity(slot.ReadHalfVector());
    m_target = slot.ReadPosition();
    slot.ReadBytes(&m_launcherKey, 4);
    m_paramA = slot.ReadHalfFloat();
    m_paramB = slot.ReadHalfFloat();
    // Any other kind would reach the particle set-up's fatal report.
    return CDeltaSlot::IsReaderOk() && m_kind >= CParticle::kFirstKind && m_kind <= CParticle::kLastKind;
}

// A launcher known to this world overrides the sent position, so the effect begins at the launch
// point as this side sees it.
void CEffectParticle::PlaceAndStart(int mode, const CVector& position) {
    CVector place = position;
    if (m_launcherKey != -1)
        if (CBaseWorld* world = QueryWorld())
            if (CUnit* launcher = world->GetUnit(m_launcherKey)) place = launcher->GetLaunchPoint();
    SetPosition(place);
    Start(mode);
}

int CEffectParticle::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CVector position;
    if (!ReadSourceFields(position) || !ReadExactly()) return 0;
    PlaceAndStart(mode, position);
    return 1;
}

void CEffectParticle::ApplyToParticle(CParticle& particle) {
    particle.m_localPosition = GetPosition();
    // Scale takes a factor, not a size: going from 2 to 3 passes 1.5. A particle at scale 0 is
    // left alone, as the ratio would divide by zero.
    if (particle.m_scale != 0) particle.Scale(m_scale / particle.m_scale);
    particle.m_areaHalfWidth = m_paramA;
    particle.m_areaHalfDepth = m_paramB;
}

// Does nothing while the carrier is unchanged. When the particle loses its carrier, the local
// position it had before SetCarrier is put back.
void CEffectParticle::UpdateCarrier(CParticle& particle) {
    CWorldClient* world = ClientWorldOf(*this);
    CBaseObject* found = m_carrierKey != -1 && world ? world->GetObject(m_carrierKey) : nullptr;
    auto* carrier = dynamic_cast<CObject3D*>(found);
    if (particle.GetCarrier() == carrier) return;
    const CVector remembered = particle.m_localPosition;
    particle.SetCarrier(carrier);
    if (!carrier) particle.m_localPosition = remembered;
}

void CEffectParticle::Start(int mode) {
    if (mode == 0 && m_particle) {
        m_particle->Stop();
        m_particle.Reset();
    }
    if (CParticle* held = m_particle.Get()) {
        ApplyToParticle(*held);
        UpdateCarrier(*held);
        return;
    }
    CWorldClient* world = ClientWorldOf(*this);
    CParticleManager* particles = world ? world->GetParticleManager() : nullptr;
    CParticle* particle = particles ? particles->CreateParticle(m_kind) : nullptr;
    if (!particle) return;
    m_particle.Assign(particle);
    // Clearing the carrier first gives UpdateCarrier a known state to compare with.
    particle->SetCarrier(nullptr);
    ApplyToParticle(*particle);
    UpdateCarrier(*particle);

    // A source received late looks as if it had been running since it was made.
    const int32_t lifetime = GetLifetime(m_kind);
    // The world cannot be null here, since the particle came from its manager. The subtraction is
    // done in 64 bits so that distant ticks cannot overflow it.
    const int64_t elapsed = static_cast<int64_t>(world->GetTickCounter()) - GetCreationTick();
    // A creation tick in the future counts as 0. The loop below runs one step fewer than this
    // number: 10 ticks elapsed give 9 steps, and 500 give 59 for a source that lasts 60.
    const int64_t steps = std::clamp<int64_t>(elapsed, 0, lifetime > 0 ? lifetime : kUntimedCatchUp);
    for (int64_t i = 1; i < steps; ++i) particle->Segment();

    if (m_kind == kBurningSource) AddFirePrint(m_paramB, m_paramB, RandomAngle());
    if (m_kind == kShakingBurst) {
        AddFirePrint(m_scale, m_scale, RandomAngle());
        if (CCamera* camera = world->GetCamera()) camera->AddShake(GetPosition(), m_scale, 2.0f, 0.25f);
    }
}

void CEffectParticle::AddFirePrint(float length, float width, float angle) const {
    CWorldClient* world = ClientWorldOf(*this);
    if (!world) return;
    CPrintRequest request;
    request.centre = {GetPosition().x, GetPosition().y, 0};
    request.sizeA = length;
    request.sizeB = width;
    request.direction = angle;
    // The burn is as dark as the source is strong, at most fully dark.
    request.alpha = std::min(0.6f * m_paramA, 1.0f);
    world->AddFirePrint(request);
}

// --- CEffectWall ---

void CEffectWall::WriteUpdate(CDeltaSlot& slot) {
    CEffectParticle::WriteUpdate(slot);
    slot.WriteHalfVector(m_wallVector);
}

int CEffectWall::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    // The whole update is checked before the source starts.
    CVector position;
    if (!ReadSourceFields(position)) return 0;
    // The wall's vector follows the common fields, which is why the base ReadUpdate, with its
    // check for the end, cannot be called here.
    m_wallVector = GetDeltaSlot().ReadHalfVector();
    if (!ReadExactly()) return 0;
    PlaceAndStart(mode, position);
    // Set after the start, because mode 0 swaps the particle for a new one.
    if (CParticle* particle = GetParticle()) particle->m_kindScratchVector = m_wallVector;
    if (mode == 0 && m_kind == kBurningWall) {
        // The print is longer than the wall by its own width. At scale 1 a wall vector of (3, 4)
        // gives a width of 0.8 and a length of 5.8.
        const float across = 0.5f * GetScale() + 0.3f;
        AddFirePrint(std::hypot(m_wallVector.x, m_wallVector.y) + across, across,
                     std::atan2(m_wallVector.y, m_wallVector.x));
    }
    return 1;
}

// --- CEffectPointLight ---

CLight* CEffectPointLight::GetLight() const {
    return m_light.Get();
}

void CEffectPointLight::Reset() {
    if (CLight* light = m_light.Get()) {
        CWorldClient* world = ClientWorldOf(*this);
        if (CTerrain* terrain = world ? world->GetTerrain() : nullptr) terrain->RemoveLight(light);
    }
    m_light.Reset();
    m_colour[0] = m_colour[1] = m_colour[2] = 0;
    m_radius = 0;
    m_lightFlags = 0;
    CEffect::Reset();
}

void CEffectPointLight::PlaceLight(CLight& light) {
    light.SetPointLight({m_colour[0], m_colour[1], m_colour[2], 0}, GetPosition());
    light.SetRange(std::fabs(m_radius));
}

void CEffectPointLight::Start(int mode) {
    CWorldClient* world = ClientWorldOf(*this);
    if (!world) return;
    CTerrain* terrain = world->GetTerrain();
    CLight* light = m_light.Get();
    // The sign of the radius tells whether the light is negative; its range is the absolute value.
    const uint32_t negative = m_radius < 0 ? kLightNegative : 0;
    if (mode == 0 && !light) {
        CLightManager* lights = world->GetLightManager();
        light = lights ? dynamic_cast<CLight*>(lights->NewInstant(CLight::kTypePoint, -1)) : nullptr;
        if (!light) return;
        m_light.Assign(light);
        PlaceLight(*light);
        light->SetFlags(light->GetFlags() | m_lightFlags | (IsMoving() ? kLightMoving : 0));
        // The negative bit is cleared and set again from the radius, so a bit in m_lightFlags
        // cannot contradict the sign.
        light->SetFlags((light->GetFlags() & ~kLightNegative) | negative);
        if (terrain) terrain->AddLight(light);
        return;
    }
    if (!light) return;
    SLightDescription& description = light->Description();
    description.diffuse.r = m_colour[0];
    description.diffuse.g = m_colour[1];
    description.diffuse.b = m_colour[2];
    light->SetFlags((light->GetFlags() & ~kLightNegative) | negative);
    // A reach that stays the same only moves the light; a new reach relights it whole.
    if (std::fabs(description.range - std::fabs(m_radius)) < 0.001f) {
        // The offset must be taken before the next line overwrites the old position.
        if (terrain) terrain->MoveLight(light, GetPosition() - light->m_localPosition);
        light->m_localPosition = description.position = GetPosition();
        return;
    }
    // The light leaves the terrain while it still has its old place and range, and is added again
    // once both are new.
    if (terrain) terrain->RemoveLight(light);
    PlaceLight(*light);
    if (terrain) terrain->AddLight(light);
}

int CEffectPointLight::Segment() {
    if (!IsMoving()) return 1;
    StepMove();
    CLight* light = m_light.Get();
    if (!light) return 1;
    CWorldClient* world = ClientWorldOf(*this);
    CTerrain* terrain = world ? world->GetTerrain() : nullptr;
    // Moving relights only the light's rectangle; a whole relight now and then keeps
    // the terrain's light lists exact.
    if (world && world->GetTickCounter() % kRelightInterval != 0) {
        // Here the velocity serves as the offset of this one step.
        if (terrain) terrain->MoveLight(light, GetVelocity());
        light->m_localPosition = light->Description().position = GetPosition();
    } else {
        if (terrain) terrain->RemoveLight(light);
        light->m_localPosition = light->Description().position = GetPosition();
        if (terrain) terrain->AddLight(light);
    }
    return 1;
}

void CEffectPointLight::WriteUpdate(CDeltaSlot& slot) {
    slot.WritePosition(GetPosition());
    for (float channel : m_colour) slot.WriteHalfFloat(channel);
    slot.WriteHalfFloat(m_radius);
    slot.WriteHalfVector(GetVelocity());
    slot.WriteBytes(&m_lightFlags, 4);
}

int CEffectPointLight::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CDeltaSlot& slot = GetDeltaSlot();
    const CVector position = slot.ReadPosition();
    for (float& channel : m_colour) channel = slot.ReadHalfFloat();
    m_radius = slot.ReadHalfFloat();
    RestoreVelocity(slot.ReadHalfVector());
    slot.ReadBytes(&m_lightFlags, 4);
    return FinishRead(mode, position);
}

void CEffectPointLight::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    for (float channel : m_colour) stream.WriteFloat(channel);
    stream.WriteFloat(m_radius);
    WriteVector(stream, GetVelocity());
    if (stream.GetVersion() >= kLightFlagsVersion) stream.WriteUInt32(m_lightFlags);
}

void CEffectPointLight::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    for (float& channel : m_colour) channel = stream.ReadFloat();
    m_radius = stream.ReadFloat();
    RestoreVelocity(ReadVector(stream));
    // An older stream leaves the flags as they were, which is 0 after Reset.
    if (stream.GetVersion() >= kLightFlagsVersion) m_lightFlags = stream.ReadUInt32();
}
