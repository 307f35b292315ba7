/*
 * Flies missiles towards a target object and shows them on the client. FlightStep sets the
 * velocity for one tick and marks arrival, and the base Segment then applies that velocity to the
 * position. CEffectArrow dresses the flight with a trail, a light and a sound held as member
 * effects, while CEffectArrowFigure shows a model and delivers a stored hit on the server.
 * WriteUpdate runs FlightStep before sending, and ReadUpdate restores the flight, places the
 * missile and calls Start.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/Stream.h"
#include "effects/Effect.h"
#include "effects/Particle.h"
#include "figures/FigureManager.h"
#include "objects/MapObject.h"
#include "objects/MapObjectManager.h"
#include "objects/Object3DClient.h"
#include "objects/Unit.h"
#include "platform/GfxDevice.h"
#include "world/WorldClient.h"

namespace {

// The arrow's light: moving, and lighting the terrain only.
constexpr uint32_t kArrowLightFlags = 0x840;
constexpr float kArrowSoundReach = 30.0f;

// Where byte 40 of a hit description keeps its armour factor.
constexpr size_t kArmourFactorOffset = 40;

bool OnServer(CBaseWorld* world) {
    return world && world->IsServer();
}

bool IsParticleKind(int32_t kind) {
    return kind >= CParticle::kFirstKind && kind <= CParticle::kLastKind;
}

} // namespace

CMapObject* MakeEffectFigure(CWorldClient& world, const std::string& model, const char* texture,
                             const CVector& position) {
    CMapObjectManager* manager = world.GetMapObjectManager();
    auto* object =
        manager
            ? dynamic_cast<CMapObject*>(manager->NewInstant(CMapObjectManager::kStuff, world.NextLocalKey()))
            : nullptr;
    if (!object) return nullptr;
    // Holds a reference during the set-up, before AddObject hands the object to the world.
    CObjectRef hold(object);
    object->SetPosition(position);
    // A client without the model keeps an object that shows nothing rather than ending
    // in the model loader's fatal report.
    CFigureManager* figures = world.GetFigureManager();
    if (figures && figures->HasSkeleton(figures->LoadModel(model), model))
        object->SetModel(model, {}, 0);
    else
        object->SetModelName(model);
    auto* looks = dynamic_cast<CObject3DClientSpecific*>(object->GetSpecificPart());
    if (looks) looks->LoadTextures();
    {
        // The inner block ends the lock before AddObject, so the device is held only for the
        // animation and texture calls.
        std::lock_guard lock(platform::RenderDeviceLock());
        object->SetAnimation(0, model);
        object->RewindAnimation();
        if (looks) looks->SetTextures(texture, nullptr);
    }
    world.AddObject(object);
    return object;
}

// --- CEffectArrowBase ---

void CEffectArrowBase::Reset() {
    m_arrived = 0;
    m_targetKey = -1;
    m_fromLauncher = 0;
    m_launcherKey = -1;
    CEffect::Reset();
}

// Computes the velocity without moving the missile, so Segment and WriteUpdate can both call it.
// It can also set the arrival mark. A target that is gone counts as an arrival with zero velocity.
bool CEffectArrowBase::FlightStep() {
    CBaseWorld* world = QueryWorld();
    auto* target =
        world && m_targetKey != -1 ? dynamic_cast<CObject3D*>(world->GetObject(m_targetKey)) : nullptr;
    if (!target) {
        RestoreVelocity({});
        m_arrived = 1;
        return false;
    }
    CVector aim = target->GetPosition();
    // Aims above the middle of the target's box: with a centre at 1 and a half height of 1 the aim
    // is 1.5 up, three quarters of the box.
    aim.z += target->m_boxCentre.z + 0.5f * target->m_boxHalfExtents.z;
    CVector velocity = aim - GetPosition();
    const float step = GetSpeed();
    const float horizontal = std::hypot(velocity.x, velocity.y);
    bool flying = true;
    if (horizontal >= step) {
        // The whole vector is scaled by the ground distance, so the height shrinks with it: 10
        // along the ground and 5 up at speed 2 gives 2 along and 1 up.
        velocity = velocity * (step / horizontal);
    } else {
        // Less than one step is left on the ground. The velocity stays the full remaining way, so
        // the next move ends on the aim point, however large the height difference.
        m_arrived = 1;
        flying = false;
    }
    if (!world->IsServer()) {
        // Low over the ground the missile climbs.
        const CVector& at = GetPosition();
        const float ground = world->GetSurfaceHeight(at.x, at.y);
        if (ground + 1.0f > at.z) {
            const float climb = ground + 1.0f - at.z;
            // Replaces the vertical speed. A missile 0.4 too low rises 0.2, one 3 too low rises
            // 2.5, so it closes in on the height of 1 above the ground without jumping to it.
            velocity.z = climb - 0.5f * std::min(climb, 1.0f);
        }
    }
    RestoreVelocity(velocity);
    return flying;
}

int CEffectArrowBase::Segment() {
    // The launcher mark holds only until the first tick; an update written later makes the
    // receiver use the sent position.
    m_fromLauncher = 0;
    const bool flying = FlightStep();
    SetPosition(GetPosition() + GetVelocity());
    CBaseWorld* world = QueryWorld();
    if (world && !world->IsServer()) FollowFlight();
    return flying ? 1 : 0;
}

// While the launcher mark is set, the missile starts from the launch point of the receiver's own
// unit, so it leaves from where that unit is seen. If the unit is not found, the received position
// serves.
CVector CEffectArrowBase::LaunchPlace(const CVector& received) const {
    if (!m_fromLauncher) return received;
    CBaseWorld* world = QueryWorld();
    CUnit* launcher = world && m_launcherKey != -1 ? world->GetUnit(m_launcherKey) : nullptr;
    return launcher ? launcher->GetLaunchPoint() : received;
}

// --- CEffectArrow ---

CEffectArrow::CEffectArrow() {
    m_trailPart.Reset();
    m_lightPart.Reset();
    m_soundPart.Reset();
}

// The parts are members of the arrow and are not made by the manager, so they take the manager
// from the arrow. Reset, UpdateParts and Start call this before they use a part.
void CEffectArrow::BindParts() {
    for (CEffect* part : {static_cast<CEffect*>(&m_trailPart), static_cast<CEffect*>(&m_lightPart),
                          static_cast<CEffect*>(&m_soundPart)})
        part->SetManager(GetManager());
}

void CEffectArrow::Reset() {
    BindParts();
    m_trailPart.Reset();
    m_lightPart.Reset();
    m_soundPart.Reset();
    m_soundName.clear();
    m_lightColour[0] = m_lightColour[1] = m_lightColour[2] = 0;
    m_lightRadius = 0;
    m_trailKind = 0;
    m_trailScale = 1.0f;
    CEffectArrowBase::Reset();
}

// A non-zero mode asks a part to follow instead of starting anew: the sound part, for one, only
// moves the sound it already plays.
void CEffectArrow::UpdateParts() {
    BindParts();
    for (CEffect* part : {static_cast<CEffect*>(&m_trailPart), static_cast<CEffect*>(&m_lightPart),
                          static_cast<CEffect*>(&m_soundPart)}) {
        part->SetPosition(GetPosition());
        // An arrow without a trail (kind 0) has no particles to follow.
        if (part != &m_trailPart || IsParticleKind(m_trailPart.m_kind)) part->Start(1);
    }
}

void CEffectArrow::Start(int mode) {
    BindParts();
    for (CEffect* part : {static_cast<CEffect*>(&m_trailPart), static_cast<CEffect*>(&m_lightPart),
                          static_cast<CEffect*>(&m_soundPart)})
        part->SetPosition(GetPosition());
    // The settings are copied into the parts before any of them starts, since their Start reads
    // them from their own fields.
    m_trailPart.m_kind = m_trailKind;
    m_trailPart.SetScale(m_trailScale);
    std::copy(std::begin(m_lightColour), std::end(m_lightColour), m_lightPart.m_colour);
    m_lightPart.m_radius = m_lightRadius;
    // A tiny velocity gives the light the moving flag.
    m_lightPart.SetVelocity({0.0001f, 0, 0});
    m_lightPart.m_lightFlags = kArrowLightFlags;
    m_soundPart.SetSampleName(m_soundName);
    m_soundPart.m_farDistance = kArrowSoundReach;
    // CEffectSound::Reset stops a sound only when it is looped, so this flag also lets the arrow's
    // Reset silence it.
    m_soundPart.m_loop = 1;
    // Kind 0 is an arrow without a trail.
    if (IsParticleKind(m_trailKind)) m_trailPart.Start(mode);
    m_lightPart.Start(mode);
    m_soundPart.Start(mode);
}

void CEffectArrow::WriteUpdate(CDeltaSlot& slot) {
    // The heading of this tick goes out.
    FlightStep();
    const int32_t targetKey = GetTargetId();
    slot.WriteBytes(&targetKey, 4);
    slot.WriteBytes(&m_launcherKey, 4);
    slot.WriteString(m_soundName);
    for (float channel : m_lightColour) slot.WriteHalfFloat(channel);
    slot.WriteHalfFloat(m_lightRadius);
    slot.WriteBytes(&m_trailKind, 4);
    slot.WriteHalfFloat(m_trailScale);
    slot.WritePosition(GetPosition());
    slot.WriteHalfVector(GetVelocity());
    slot.WriteBytes(&m_fromLauncher, 1);
}

int CEffectArrow::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    CDeltaSlot& slot = GetDeltaSlot();
    int32_t targetKey = -1;
    slot.ReadBytes(&targetKey, 4);
    slot.ReadBytes(&m_launcherKey, 4);
    m_soundName = slot.ReadString();
    for (float& channel : m_lightColour) channel = slot.ReadHalfFloat();
    m_lightRadius = slot.ReadHalfFloat();
    slot.ReadBytes(&m_trailKind, 4);
    m_trailScale = slot.ReadHalfFloat();
    const CVector position = slot.ReadPosition();
    RestoreVelocity(slot.ReadHalfVector());
    slot.ReadBytes(&m_fromLauncher, 1);
    // The update does not carry the arrival word, so the present one is passed back unchanged.
    RestoreFlight(targetKey, GetArrivedWord());
    // Any other trail kind would reach the particle set-up's fatal report.
    if (!ReadExactly() || (m_trailKind != 0 && !IsParticleKind(m_trailKind))) return 0;
    SetPosition(LaunchPlace(position));
    Start(mode);
    return 1;
}

void CEffectArrow::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    stream.WriteInt32(GetTargetId());
    WriteVector(stream, GetVelocity());
    stream.WriteInt32(GetArrivedWord());
    stream.WriteCString(m_soundName);
    for (float channel : m_lightColour) stream.WriteFloat(channel);
    stream.WriteFloat(m_lightRadius);
    stream.WriteInt32(m_trailKind);
    stream.WriteFloat(m_trailScale);
    // Load tests the same version. Both must agree, or the reads that follow would start eight-bit
    // and 32-bit fields at the wrong place.
    if (stream.GetVersion() >= kLauncherVersion) {
        stream.WriteInt32(m_launcherKey);
        stream.WriteUInt8(m_fromLauncher);
    }
}

void CEffectArrow::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    const int32_t targetKey = stream.ReadInt32();
    const CVector velocity = ReadVector(stream);
    RestoreFlight(targetKey, stream.ReadInt32());
    m_soundName = stream.ReadCString();
    for (float& channel : m_lightColour) channel = stream.ReadFloat();
    m_lightRadius = stream.ReadFloat();
    m_trailKind = stream.ReadInt32();
    m_trailScale = stream.ReadFloat();
    if (stream.GetVersion() >= kLauncherVersion) {
        m_launcherKey = stream.ReadInt32();
        m_fromLauncher = stream.ReadUInt8();
    }
    RestoreVelocity(velocity);
}

// --- CEffectArrowFigure ---

CMapObject* CEffectArrowFigure::GetFigure() const {
    return static_cast<CMapObject*>(m_figure.Get());
}

// The empty record is zero except for an armour factor of 1 in bytes 40 to 43; all zeroes would
// give a factor of 0. The copy goes through memcpy because the record is plain bytes.
void CEffectArrowFigure::ResetHitRecord() {
    m_hitRecord.fill(0);
    const float armourFactor = 1.0f;
    std::memcpy(&m_hitRecord[kArmourFactorOffset], &armourFactor, 4);
}

void CEffectArrowFigure::Reset() {
    // The world must drop the figure while its key can still be read, so this comes before the
    // reference is cleared.
    if (CMapObject* figure = GetFigure())
        if (auto* world = dynamic_cast<CWorldClient*>(QueryWorld())) world->RemoveObject(figure->GetKey());
    m_figure.Reset();
    ResetHitRecord();
    CEffectArrowBase::Reset();
}

void CEffectArrowFigure::Launch(int32_t targetKey, int32_t launcherKey, const CHitInfo& hit) {
    SetTargetId(targetKey);
    m_launcherKey = launcherKey;
    // Kept as bytes, the hit can be saved and loaded as one block; GetHit builds it again when the
    // missile arrives.
    m_hitRecord = hit.ToBytes();
}

CHitInfo CEffectArrowFigure::GetHit() const {
    return CHitInfo::FromBytes(m_hitRecord);
}

int CEffectArrowFigure::Segment() {
    CEffectArrowBase::Segment();
    CBaseWorld* world = QueryWorld();
    // Only the server delivers the hit. A missile that lost its target also counts as arrived, but
    // the lookup then finds nothing to strike. A launcher that is gone is passed as null.
    if (HasArrived() && OnServer(world)) {
        if (auto* target = dynamic_cast<CMapObject*>(world->GetObject(GetTargetId()))) {
            auto* launcher =
                m_launcherKey != -1 ? dynamic_cast<CMapObject*>(world->GetUnit(m_launcherKey)) : nullptr;
            // The blow was resolved when the shot began: the target takes it as it is.
            const CHitInfo hit = GetHit();
            target->OnHit(&hit, launcher, launcher);
        }
    }
    return HasArrived() ? 0 : 1;
}

void CEffectArrowFigure::PlaceFigure() {
    CMapObject* figure = GetFigure();
    if (!figure) return;
    // The grid is told the new place while the figure still holds its old position; PlaceFigure
    // sets that only afterwards.
    if (CBaseWorld* world = QueryWorld()) world->MoveInGrid(figure, GetPosition());
    figure->SetPosition(GetPosition());
    figure->FaceDirection(GetVelocity());
}

void CEffectArrowFigure::Start(int mode) {
    // A non-zero mode moves the existing figure. Mode 0 makes a new one, and only in a client
    // world.
    if (mode != 0) {
        PlaceFigure();
        return;
    }
    auto* world = dynamic_cast<CWorldClient*>(QueryWorld());
    if (!world) return;
    // Removes a figure left from an earlier start, so a second mode 0 does not leave two in the
    // world.
    if (CMapObject* old = GetFigure()) world->RemoveObject(old->GetKey());
    m_figure.Assign(MakeEffectFigure(*world, "efar1", "arrow01", GetPosition()));
}

void CEffectArrowFigure::WriteUpdate(CDeltaSlot& slot) {
    // Sets the velocity sent below. The hit record is not sent, since only the server's Segment
    // uses it.
    FlightStep();
    const int32_t targetKey = GetTargetId();
    slot.WriteBytes(&targetKey, 4);
    slot.WriteBytes(&m_launcherKey, 4);
    slot.WritePosition(GetPosition());
    slot.WriteHalfVector(GetVelocity());
    slot.WriteBytes(&m_fromLauncher, 1);
}

int CEffectArrowFigure::ReadUpdate(int mode, CMessageStream& /*stream*/) {
    m_fromLauncher = 0;
    CDeltaSlot& slot = GetDeltaSlot();
    int32_t targetKey = -1;
    slot.ReadBytes(&targetKey, 4);
    slot.ReadBytes(&m_launcherKey, 4);
    const CVector position = slot.ReadPosition();
    RestoreVelocity(slot.ReadHalfVector());
    slot.ReadBytes(&m_fromLauncher, 1);
    RestoreFlight(targetKey, GetArrivedWord());
    if (!ReadExactly()) return 0;
    SetPosition(LaunchPlace(position));
    Start(mode);
    return 1;
}

void CEffectArrowFigure::Save(CStream& stream) {
    WriteVector(stream, GetPosition());
    stream.WriteInt32(GetTargetId());
    stream.WriteInt32(m_launcherKey);
    WriteVector(stream, GetVelocity());
    stream.WriteInt32(GetArrivedWord());
    const CMapObject* figure = GetFigure();
    stream.WriteInt32(figure ? figure->GetKey() : -1);
    stream.WriteBytes(m_hitRecord);
    stream.WriteUInt8(m_fromLauncher);
}

void CEffectArrowFigure::Load(CStream& stream) {
    SetPosition(ReadVector(stream));
    const int32_t targetKey = stream.ReadInt32();
    m_launcherKey = stream.ReadInt32();
    const CVector velocity = ReadVector(stream);
    RestoreFlight(targetKey, stream.ReadInt32());
    // The figure is the client's; a loaded missile makes a new one when it is sent.
    stream.ReadInt32();
    std::array<uint8_t, CHitInfo::kSize> record{};
    // A short read fails the stream and leaves the hit record as it was, so half a record is never
    // taken over.
    if (stream.Read(record.data(), record.size()) == record.size())
        m_hitRecord = record;
    else
        stream.SetOk(false);
    m_fromLauncher = stream.ReadUInt8();
    RestoreVelocity(velocity);
}
