/*
 * Runs sprite particle effects. Once a tick UpdateAll calls Segment on the manager's effects,
 * which follows the carrier, updates the live particles through m_update, fills new ones through
 * m_emit and rebuilds the clip box. Once a frame DrawAll sorts the effects by depth, and Draw
 * blends the last two tick states into one batch of sprites. Particle records belong to the
 * manager's pool and are only borrowed by an effect, so the pool must outlive the effects. The
 * manager's map holds one reference to an effect made by CreateParticle, and dropping it is how
 * the manager lets a finished effect go.
 */
#include "effects/Particle.h"

#include <algorithm>
#include <cmath>

#include "core/IsaacRandom.h"
#include "objects/MapObject.h"
#include "objects/ObjectFlags.h"
#include "objects/Unit.h"
#include "platform/GfxDevice3D.h"
#include "render/Camera.h"
#include "world/WorldClient.h"

namespace {

// A live box starts inverted, minimum at +100000 and maximum at -100000, so the first WidenLiveBox
// call puts both corners on that particle. Positions must stay inside this range for the box to
// fit tightly.
constexpr float kBoxStart = 100000.0f;
constexpr size_t kRecordBlock = 256;
constexpr size_t kDrawReserve = 4096;

// The draw pass's process-wide scratch: sprite centres and looks of one effect, and the
// depth-sorted effects of the frame.
struct SDrawScratch {
    std::vector<SSpriteCentre> centres;
    std::vector<SSpriteLook> looks;
    struct SEntry {
        float key;
        size_t order;
        // Plain pointer without a reference: no effect may be destroyed between the collecting
        // loop and the end of the draw loop in DrawAll.
        CParticle* effect;
    };
    std::vector<SEntry> sorted;
    SDrawScratch() {
        centres.reserve(kDrawReserve);
        looks.reserve(kDrawReserve);
    }
};

// Built on first use and kept, so later frames reuse the memory. DrawAll walks sorted while Draw
// fills centres and looks, so the nested call does not disturb the outer loop. The buffers have no
// lock, so drawing must stay on one thread at a time.
SDrawScratch& DrawScratch() {
    static SDrawScratch scratch;
    return scratch;
}

// Blends one 8-bit channel and puts it back at its shift, dropping the fraction: f = 0.25 with
// current 200 and previous 100 gives 125. f must lie in 0..1, or the result could spill into the
// neighbouring channel; Draw clamps it.
uint32_t MixChannel(uint32_t current, uint32_t previous, int shift, float f) {
    const float c = static_cast<float>((current >> shift) & 0xFF);
    const float p = static_cast<float>((previous >> shift) & 0xFF);
    return static_cast<uint32_t>(f * c + (1.0f - f) * p) << shift;
}

float BoxTop(const CObject3D& object) {
    const CBoundingRecord& bounds = object.GetBounds();
    return bounds.centre.z + bounds.boxMaximum.z;
}

CVector Raised(const CVector& point, float height) {
    return {point.x, point.y, point.z + height};
}

} // namespace

// ---- CParticle

CParticle::CParticle() {
    m_live.reserve(16);
    Reset();
}

CParticle::~CParticle() = default;

// Sets fields without undoing anything: m_carrier is just nulled and m_live is left alone. An
// attached effect must first be detached and its particles returned, as Destroy does.
void CParticle::Reset() {
    m_localPosition = {};
    m_localOrientation.SetIdentity();
    m_worldOrientation.SetIdentity();
    m_carrier = nullptr;
    m_emitChance = 0;
    m_minEmitCount = 0;
    m_particleLife = -1;
    m_frameCount = 1;
    m_framesPerRow = 1;
    m_frameHold = 10000;
    m_texture.Release();
    m_textureName = "";
    m_windDirection = {};
    m_windForce = 0;
    m_emit = nullptr;
    m_update = nullptr;
    m_node = nullptr;
    m_nodes.clear();
    m_areaHalfWidth = m_areaHalfDepth = 1.0f;
    m_areaCosine = m_areaSine = 0;
    m_size = 1.0f;
    m_scale = 1.0f;
    m_velocityMinimum = m_velocityMaximum = {};
    m_growth = 0;
    m_damping = 0;
    m_kindScratch = 0;
    m_kindScratchVector = {};
    m_bodyPointSelector = 0;
    m_unseenCount = 0;
    m_additive = 0;
    m_emitDistanceStep = 1000.0f;
    m_emitterPoint = m_emitterMovement = m_sideAxis = m_upAxis = {};
    m_distanceMoved = 0;
    m_segments = 0;
}

int CParticle::Create() {
    Reset();
    m_liveMinimum = {kBoxStart, kBoxStart, kBoxStart};
    m_liveMaximum = {-kBoxStart, -kBoxStart, -kBoxStart};
    m_framesPerRow = 4;
    m_emitChance = 100;
    m_particleLimit = 500;
    m_frameCount = 16;
    SetFlags((GetFlags() & ~(kFlagRunsPaused | kFlagBodyPoint)) | kFlagEmitting);
    // The defaults above come first so that ApplyKind has the last word. The texture and the frame
    // table follow because they read the name, frame count and frames per row that it leaves.
    ApplyKind();
    m_texture.Assign(kTextureKind, m_textureName);
    m_frames.resize(static_cast<size_t>(std::max(m_frameCount, 0)));
    const int32_t n = m_framesPerRow;
    const float s = 1.0f / static_cast<float>(n);
    const float e = 1.0f / 512.0f;
    // Cells are counted along rows, with the vertical coordinate flipped and each edge pulled in
    // by 1/512. With 4 per row, k = 5 is column 1, row 1: about 0.252 to 0.498 across and 0.748 to
    // 0.502 vertically. The frames per row must not be 0 when there are frames.
    for (int32_t k = 0; k < m_frameCount; ++k) {
        const auto c = static_cast<float>(k % n), r = static_cast<float>(k / n);
        m_frames[static_cast<size_t>(k)] = {c * s + e, 1.0f - (r * s + e), (c + 1) * s - e,
                                            1.0f - ((r + 1) * s - e)};
    }
    return 1;
}

// Without a manager the list is only emptied, as there is no pool to take the records.
void CParticle::ReturnLive() {
    CParticleManager* manager = GetParticleManager();
    if (manager)
        for (CParticleRecord* particle : m_live) manager->ReturnParticle(particle);
    m_live.clear();
}

void CParticle::Destroy() {
    ReturnLive();
    m_texture.Release();
    if (CObject3D* carrier = m_carrier) {
        // Cleared before DetachEffect, so that a call back into this effect finds it already
        // without a carrier. SetCarrier keeps the same order.
        m_carrier = nullptr;
        carrier->DetachEffect(this);
    }
    Reset();
}

CParticleManager* CParticle::GetParticleManager() const {
    return static_cast<CParticleManager*>(GetManager());
}

CWorldClient* CParticle::GetClientWorld() const {
    CParticleManager* manager = GetParticleManager();
    return manager ? manager->GetClientWorld() : nullptr;
}

float CParticle::GetSurfaceHeight(float x, float y) const {
    CWorldClient* world = GetClientWorld();
    return world ? world->GetSurfaceHeight(x, y) : 0.0f;
}

// Grows the capacity by an eighth of the current size, at least 4 and at most 1024, unless count
// needs more. With size and capacity 80, asking for 81 reserves 90; with both at 16, asking for 17
// reserves 20. Growing moves the nodes, so pointers to them do not survive this call.
void CParticle::SetNodeCount(size_t count) {
    if (count > m_nodes.capacity()) {
        size_t step = m_nodes.size() / 8;
        step = std::clamp<size_t>(step, 4, 1024);
        m_nodes.reserve(std::max(count, m_nodes.capacity() + step));
    }
    m_nodes.resize(count);
}

void CParticle::SetCarrier(CObject3D* carrier) {
    if (carrier == m_carrier) return;
    // The carrier's reference may be the last one; the effect stays whole until done.
    AddRef();
    CObject3D* old = m_carrier;
    if (!carrier) {
        // The offset becomes a world position, so the effect stays where it was: carrier point
        // (10, 0, 0) and offset (0, 0, 2) leave (10, 0, 2).
        m_localPosition = GetCarrierPoint(old) + m_localPosition;
        m_carrier = nullptr;
        // Keeps the next Segment from taking the detachment for movement and emitting along it.
        m_emitterPoint = m_localPosition;
        old->DetachEffect(this);
    } else {
        if (old) {
            m_carrier = nullptr;
            old->DetachEffect(this);
        }
        carrier->UpdateWorldBounds();
        m_carrier = carrier;
        carrier->AttachEffect(this);
        m_emitterPoint = GetCarrierPoint(carrier);
    }
    Release();
}

// Particles already in the air live on. With emission and persistence both off and no carrier,
// Segment returns 0 once the last one has gone.
void CParticle::Stop() {
    SetFlags(GetFlags() & ~(kFlagEmitting | kFlagPersistent));
    SetCarrier(nullptr);
}

void CParticle::StopAndClear() {
    ReturnLive();
    Stop();
}

// Unlike Stop, this keeps the carrier, so Resume can carry on from the same place.
void CParticle::Suspend() {
    SetFlags((GetFlags() & ~kFlagEmitting) | kFlagPersistent);
}

void CParticle::Resume() {
    SetFlags(GetFlags() | kFlagEmitting | kFlagPersistent);
}

// Live particles keep the size they have; only the effect's own settings change. The distance step
// grows too, so a doubled effect that moves 4000 with a step of 1000 makes 2 attempts instead of
// 4. The factor must not be 0, since Segment divides by the step.
void CParticle::Scale(float factor) {
    m_velocityMinimum.Scale(factor);
    m_velocityMaximum.Scale(factor);
    m_size *= factor;
    m_scale *= factor;
    m_growth *= factor;
    m_emitDistanceStep *= factor;
}

CVector CParticle::GetEmitterPoint() const {
    return m_carrier ? GetCarrierPoint(m_carrier) + m_localPosition : m_localPosition;
}

// Tries the named part, then a part starting with "bd", then the object's position raised by its
// box top, so a model without the part still gives a point.
CVector CParticle::GetBodyPoint(const CObject3D* object, std::string_view partName) const {
    if (const CFigure* part = object->FindPartByPrefix(partName)) return object->GetPartWorldPosition(*part);
    if (const CFigure* body = object->FindPartByPrefix("bd")) return object->GetPartWorldPosition(*body);
    return Raised(object->GetPosition(), BoxTop(*object));
}

// The plain position unless kFlagBodyPoint is set. With the flag, a unit with selector 0..12 gives
// a launch point or body part; other objects and selectors fall through to a point above the
// position, taken from the bounds.
CVector CParticle::GetCarrierPoint(const CObject3D* object) const {
    if (!object) return {};
    if (!(GetFlags() & kFlagBodyPoint)) return object->GetPosition();
    if (object->GetClassId() == CUnit::kClassId && m_bodyPointSelector >= 0 && m_bodyPointSelector <= 12) {
        const auto& unit = static_cast<const CUnit&>(*object);
        // The first part found of the names, else the position raised by the box top.
        const auto partOr = [&](std::initializer_list<std::string_view> names) {
            for (std::string_view name : names)
                if (const CFigure* part = unit.FindPartByPrefix(name))
                    return unit.GetPartWorldPosition(*part);
            return Raised(unit.GetPosition(), BoxTop(unit));
        };
        static constexpr std::string_view kBodies[] = {"body00", "body01", "body02", "body03", "body04"};
        switch (m_bodyPointSelector) {
        case 0:
            return unit.GetLaunchPoint();
        case 1:
            return partOr({"hd", "bd"});
        case 2:
            return Raised(partOr({"hd", "bd"}), 1.0f);
        case 3:
            return partOr({"lh2", "bd"});
        case 4:
            return partOr({"rh2", "bd"});
        case 5:
            return partOr({"ll2", "bd"});
        case 6:
            return partOr({"rl2", "bd"});
        case 7:
            return partOr({"bd"});
        default:
            // Selectors 8..12 map to entries 0..4, so 10 looks for "body02". The range check above
            // keeps the index inside the table.
            return GetBodyPoint(object, kBodies[m_bodyPointSelector - 8]);
        }
    }
    const CBoundingRecord& bounds = object->GetBounds();
    // A sphere has no box to measure, so its height is taken as 1.6 radii; otherwise it is the
    // full height of the box.
    const float height = (bounds.flags & CBoundingRecord::kSphere)
                             ? bounds.radius * 1.6f
                             : bounds.boxMaximum.z - bounds.boxMinimum.z;
    return Raised(object->GetPosition(), height);
}

// Returns only the height of the bounds' centre, with x and y at 0, and passes the size out
// through radius. For a box that is half the diagonal: 6 by 8 by 0 gives 5. Without a carrier the
// radius is 0.1, so it is never 0 in that case.
CVector CParticle::GetCarrierExtent(float& radius) const {
    if (!m_carrier) {
        radius = 0.1f;
        return {};
    }
    m_carrier->UpdateWorldBounds();
    const CBoundingRecord& bounds = m_carrier->GetBounds();
    if (bounds.flags & CBoundingRecord::kSphere)
        radius = bounds.radius;
    else
        radius = (bounds.boxMaximum - bounds.boxMinimum).Length() * 0.5f;
    return {0, 0, bounds.centre.z};
}

void CParticle::WidenLiveBox(const CVector& p) {
    m_liveMinimum = {std::min(m_liveMinimum.x, p.x), std::min(m_liveMinimum.y, p.y),
                     std::min(m_liveMinimum.z, p.z)};
    m_liveMaximum = {std::max(m_liveMaximum.x, p.x), std::max(m_liveMaximum.y, p.y),
                     std::max(m_liveMaximum.z, p.z)};
}

// The previous state starts equal to the current one. Recycled records keep their old contents,
// and without these copies the first Draw would blend from another particle's last place and
// colour.
void CParticle::AddParticle(CParticleRecord* particle) {
    particle->dead = 0;
    particle->previousPosition = particle->position;
    particle->previousSize = particle->size;
    particle->previousColour = particle->colour;
    particle->previousFrame = particle->frame;
    WidenLiveBox(particle->position);
    m_live.push_back(particle);
}

// The emit function fills a borrowed record and decides whether it is used. If it refuses, or
// there is none, the record goes straight back to the pool.
void CParticle::EmitOne(int32_t index) {
    CParticleManager* manager = GetParticleManager();
    CParticleRecord* particle = manager ? manager->TakeParticle() : nullptr;
    if (!particle) return;
    if (m_emit && m_emit(*this, *particle, index))
        AddParticle(particle);
    else
        manager->ReturnParticle(particle);
}

// One tick of the effect. A result of 0 means it is finished, and UpdateAll then drops the map's
// reference.
int CParticle::Segment() {
    ++m_segments;
    // An effect out of view for long enough stands still but still returns 1, so it is not
    // released. Its clip box stays as it was, and Draw clears the count when that box comes back
    // into view.
    if (m_unseenCount > kUnseenLimit && (GetFlags() & kFlagSkipUnseen)) return 1;
    if (CWorldClient* world = GetClientWorld()) {
        m_windDirection = world->GetWindDirection();
        m_windForce = world->GetWindForce();
    }
    m_liveMinimum = {kBoxStart, kBoxStart, kBoxStart};
    m_liveMaximum = {-kBoxStart, -kBoxStart, -kBoxStart};
    // Done before the emitter point is worked out, so the effect goes on from the dead carrier's
    // last point.
    if (m_carrier && (m_carrier->GetFlags() & ObjectFlag::kDead)) SetCarrier(nullptr);

    const CVector point = m_carrier ? GetCarrierPoint(m_carrier) + m_localPosition : m_localPosition;
    const CVector m = point - m_emitterPoint;
    m_emitterMovement = m;
    m_emitterPoint = point;
    m_distanceMoved = m.Length();
    // Below this distance the direction is too uncertain to normalize, so both axes are zero and
    // callbacks must cope with that.
    if (m_distanceMoved > 0.001f) {
        CVector side{m.y, -m.x, 0};
        // Straight up or down: a side vector that still stands across the movement.
        if (side.Length() < 1e-10f) side = {m.y - m.z, -m.x, m.x};
        m_sideAxis = side.Normalized();
        CVector up;
        CrossProduct(up, m, m_sideAxis);
        m_upAxis = up.Normalized();
    } else {
        m_sideAxis = m_upAxis = {};
    }

    // Nodes go first, so m_update sees this tick's nodes.
    if (m_node)
        for (size_t i = 0; i < m_nodes.size(); ++i) m_node(*this, m_nodes[i]);

    CParticleManager* manager = GetParticleManager();
    // Compacts the list in place and keeps its order. kept never runs ahead of i, so no unread
    // entry is overwritten.
    size_t kept = 0;
    for (size_t i = 0; i < m_live.size(); ++i) {
        CParticleRecord* p = m_live[i];
        // Marked on an earlier tick and drawn since then, so the record can now go back.
        if (p->dead) {
            if (manager) manager->ReturnParticle(p);
            continue;
        }
        p->previousPosition = p->position;
        p->previousSize = p->size;
        p->previousFrame = p->frame;
        p->previousColour = p->colour;
        // Without an update function each particle ends on its first tick.
        if (!m_update || !m_update(*this, *p)) {
            // An ended particle is drawn once more as it was and leaves next tick.
            p->position = p->previousPosition;
            p->size = p->previousSize;
            p->frame = p->previousFrame;
            p->colour = p->previousColour;
            p->dead = 1;
        }
        WidenLiveBox(p->position);
        m_live[kept++] = p;
    }
    m_live.resize(kept);

    // One attempt per step of distance, rounded, but at least m_minEmitCount: moving 2600 with a
    // step of 1000 gives 3. An emitter at rest therefore lives on the minimum alone.
    int64_t attempts = std::lrint(m_distanceMoved / m_emitDistanceStep);
    if (attempts <= m_minEmitCount) attempts = m_minEmitCount;
    const uint32_t flags = GetFlags();
    if ((flags & kFlagEmitting) && (!(flags & kFlagNeedsCarrier) || m_carrier) && manager) {
        const auto limit = static_cast<size_t>(std::clamp(m_particleLimit, 0, kMostParticles));
        int32_t emitted = 0;
        // Attempts also stop once an emit function has turned emission off.
        for (int64_t a = 0; a < attempts && m_live.size() < limit && (GetFlags() & kFlagEmitting); ++a) {
            // The roll is 0..99, so a chance of 100 lets each attempt through and 0 none. The
            // index counts passed rolls, including those whose record the emit function then
            // refuses.
            if (static_cast<int32_t>(CIsaacRandom::Global().Next() % 100) >= m_emitChance) continue;
            const int32_t index = emitted++;
            EmitOne(index);
        }
        // When the chance is above 50 and each roll failed, one particle is tried anyway, so a
        // likely emitter does not skip a tick by bad luck.
        if (emitted == 0 && m_emitChance > 50 && attempts > 0 && m_live.size() < limit) EmitOne(0);
    }

    // The corners are stored relative to the centre. With no live particles the box stays inverted
    // around 0, which is harmless to Draw because it leaves before using it.
    m_clipBox.centre = (m_liveMinimum + m_liveMaximum) * 0.5f;
    m_clipBox.boxMinimum = m_liveMinimum - m_clipBox.centre;
    m_clipBox.boxMaximum = m_liveMaximum - m_clipBox.centre;
    m_clipBox.flags |= CBoundingRecord::kBox;

    // With a carrier, emitting or having live particles keeps the effect going. Without one,
    // emission alone does not: unless persistent, it ends on the first tick that leaves no
    // particle.
    if (m_carrier) return (GetFlags() & kFlagEmitting) || !m_live.empty() ? 1 : 0;
    if (GetFlags() & kFlagPersistent) return 1;
    return m_live.empty() ? 0 : 1;
}

// Returns 1 also when there is nothing to show. 0 means the texture could not be loaded or set, or
// DrawSprites returned 0, and it makes DrawAll stop the whole pass.
int CParticle::Draw(CVisualizator* renderer) {
    if (m_live.empty()) return 1;
    if (CTransformLibrary* library = renderer->GetTransformLibrary()) {
        if (library->ClassifyBox(m_clipBox) == kVisibilityOutside) {
            ++m_unseenCount;
            return 1;
        }
    }
    m_unseenCount = 0;
    CWorldClient* world = GetClientWorld();
    const float f = std::clamp(world ? world->GetTickFraction() : 0.0f, 0.0f, 1.0f);

    if (!m_texture.Get()) m_texture.Assign(kTextureKind, m_textureName);
    CTexture* texture = m_texture.Get();
    if (!texture || !m_texture.FinalLoad() || !renderer->SetTexture(0, texture)) return 0;

    SDrawScratch& scratch = DrawScratch();
    const size_t n = m_live.size();
    // The two buffers are resized together, so testing one is enough. They only grow, which is why
    // the spans below are cut to n.
    if (scratch.centres.size() < n) {
        scratch.centres.resize(n);
        scratch.looks.resize(n);
    }
    const float g = 1.0f - f;
    const auto lastFrame = static_cast<int32_t>(m_frames.size()) - 1;
    for (size_t i = 0; i < n; ++i) {
        const CParticleRecord& p = *m_live[i];
        // Position and size slide from the previous tick to the current one as f goes from 0 to 1,
        // so movement looks smooth between ticks. The picture always lags by up to one tick.
        scratch.centres[i] = {g * p.previousPosition.x + f * p.position.x,
                              g * p.previousPosition.y + f * p.position.y,
                              g * p.previousPosition.z + f * p.position.z, g * p.previousSize + f * p.size};
        const uint32_t colour =
            MixChannel(p.colour, p.previousColour, 24, f) | MixChannel(p.colour, p.previousColour, 16, f) |
            MixChannel(p.colour, p.previousColour, 8, f) | MixChannel(p.colour, p.previousColour, 0, f);
        // Frames past the table (behaviours that count beyond it) show its last cell.
        const CParticleFrame* frame =
            lastFrame < 0 ? nullptr
                          : &m_frames[static_cast<size_t>(std::clamp(p.previousFrame, 0, lastFrame))];
        scratch.looks[i] = {colour, frame};
    }
    return renderer->DrawSprites(m_additive != 0, std::span(scratch.centres.data(), n),
                                 std::span(scratch.looks.data(), n));
}

// ---- CParticleManager

CParticleManager::CParticleManager() {
    m_endedKeys.reserve(64);
}

CParticleManager::~CParticleManager() {
    // Effects give their records back while the pool still exists.
    CParticleManager::Destroy();
}

CBaseObject* CParticleManager::CreateInstant(int32_t kind) {
    // Every kind constructs; Create reports the kinds that do not exist.
    auto* effect = new CParticle;
    effect->SetCreationKey(kind);
    return effect;
}

// Null without an owner, and also when the owner's world is not a client world.
CWorldClient* CParticleManager::GetClientWorld() const {
    CWorldOwner* owner = GetOwner();
    return owner ? dynamic_cast<CWorldClient*>(owner->GetWorld()) : nullptr;
}

// The map keeps a plain pointer, so the reference added here is the map's own. UpdateAll,
// ReleaseOrphans and Destroy each give it back together with the entry.
CParticle* CParticleManager::CreateParticle(int32_t kind) {
    auto* effect = static_cast<CParticle*>(NewInstant(kind, -1));
    if (!effect) return nullptr;
    effect->AddRef();
    m_effects[effect->GetKey()] = effect;
    return effect;
}

CParticle* CParticleManager::FindEffect(int32_t key) const {
    auto it = m_effects.find(key);
    return it == m_effects.end() ? nullptr : it->second;
}

void CParticleManager::ReleaseKeys() {
    for (int32_t key : m_endedKeys) m_effects.erase(key);
    m_endedKeys.clear();
}

// While paused, only effects with kFlagRunsPaused advance.
int32_t CParticleManager::UpdateAll(bool paused) {
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(this); object; object = iterator.Next()) {
        auto* effect = static_cast<CParticle*>(object);
        if (paused && !(effect->GetFlags() & CParticle::kFlagRunsPaused)) continue;
        if (effect->Segment() != 0) continue;
        auto held = m_effects.find(effect->GetKey());
        // Only a reference the map really holds may be released; an effect made by another route
        // belongs to others.
        if (held == m_effects.end() || held->second != effect) continue;
        // The key is noted before Release, which may destroy the effect. The map entries
        // themselves go after the loop, in ReleaseKeys.
        m_endedKeys.push_back(effect->GetKey());
        effect->Release();
    }
    iterator.Release();
    ReleaseKeys();
    return 0;
}

// A count of 1 on an effect found in the map means that the map's reference is the last one. Such
// an effect is dropped even if it still has live particles.
void CParticleManager::ReleaseOrphans() {
    CInstantIterator iterator;
    for (CBaseObject* object = iterator.First(this); object; object = iterator.Next()) {
        if (object->GetRefCount() != 1) continue;
        auto held = m_effects.find(object->GetKey());
        if (held == m_effects.end() || held->second != object) continue;
        m_endedKeys.push_back(object->GetKey());
        object->Release();
    }
    iterator.Release();
    ReleaseKeys();
}

int32_t CParticleManager::DrawAll(CVisualizator* renderer) {
    SDrawScratch& scratch = DrawScratch();
    scratch.sorted.clear();
    CVector axis{0, 0, 1};
    if (CWorldClient* world = GetClientWorld())
        if (CCamera* camera = world->GetCamera()) axis = camera->m_localOrientation.GetAxisZ();
    {
        CInstantIterator iterator;
        size_t order = 0;
        for (CBaseObject* object = iterator.First(this); object; object = iterator.Next()) {
            auto* effect = static_cast<CParticle*>(object);
            // The depth is the emitter point projected on the camera's axis. The camera position
            // is left out because it would shift each key by the same amount. Sorting is per
            // effect, so particles of two overlapping effects are not interleaved.
            scratch.sorted.push_back({axis.Dot(effect->GetEmitterPoint()), order++, effect});
        }
    }
    // Farthest first; equal depths keep the manager's order, so frames draw alike.
    std::sort(scratch.sorted.begin(), scratch.sorted.end(), [](const auto& a, const auto& b) {
        return a.key != b.key ? a.key > b.key : a.order < b.order;
    });
    // The mode is switched only when it changes, and the tracking starts from ordinary alpha
    // blending, so the renderer must enter with that mode set.
    bool additive = false;
    for (const auto& entry : scratch.sorted) {
        CParticle* effect = entry.effect;
        if (effect->GetFlags() & CParticle::kFlagHidden) continue;
        // Effects on a unit the player cannot see are left out, so they do not give away its
        // place. Draw is not called, so their unseen count stays as it is.
        if (const CObject3D* carrier = effect->GetCarrier())
            if (carrier->GetClassId() == CUnit::kClassId &&
                !(carrier->GetFlags() & ObjectFlag::kVisibleToPlayer))
                continue;
        if (effect->m_additive == 1 && !additive) {
            renderer->SetBlendMode(platform::kBlendSrcAlpha, platform::kBlendOne);
            additive = true;
        } else if (effect->m_additive == 0 && additive) {
            renderer->SetBlendMode(platform::kBlendSrcAlpha, platform::kBlendInvSrcAlpha);
            additive = false;
        }
        if (!effect->Draw(renderer)) return 0;
    }
    return 1;
}

// Takes the record that has been in the pool longest, and opens a new block of 256 only when the
// pool is empty. Blocks never move, so record pointers stay valid until Destroy frees them.
CParticleRecord* CParticleManager::TakeParticle() {
    if (m_poolCount > 0) {
        CParticleRecord* particle = m_pool[m_poolHead];
        m_poolHead = (m_poolHead + 1) % m_pool.size();
        --m_poolCount;
        return particle;
    }
    if (m_recordBlocks.empty() || m_blockUsed == kRecordBlock) {
        m_recordBlocks.push_back(std::make_unique<CParticleRecord[]>(kRecordBlock));
        m_blockUsed = 0;
    }
    ++m_recordCount;
    return &m_recordBlocks.back()[m_blockUsed++];
}

void CParticleManager::ReturnParticle(CParticleRecord* particle) {
    // Also covers the very first return, when the ring has size 0, so the modulo below never
    // divides by 0. With 4 entries and the head at 2, the order 2, 3, 0, 1 is rotated to the front
    // before the new slots are added behind it.
    if (m_poolCount == m_pool.size()) {
        // A full ring grows with its oldest entry first again.
        std::rotate(m_pool.begin(), m_pool.begin() + static_cast<std::ptrdiff_t>(m_poolHead), m_pool.end());
        m_poolHead = 0;
        m_pool.resize(std::max<size_t>(m_pool.size() * 2, kRecordBlock));
    }
    m_pool[(m_poolHead + m_poolCount) % m_pool.size()] = particle;
    ++m_poolCount;
}

void CParticleManager::Destroy() {
    for (auto& [key, effect] : m_effects) m_endedKeys.push_back(key);
    for (int32_t key : m_endedKeys) {
        // Looked up afresh for each key, because a key may be listed twice or have gone during an
        // earlier Release. The entry is erased first, so nothing reached from Release finds the
        // dying effect in the map.
        auto held = m_effects.find(key);
        if (held == m_effects.end()) continue;
        CParticle* effect = held->second;
        m_effects.erase(held);
        effect->Release();
    }
    m_endedKeys.clear();
    m_effects.clear();
    CBaseManager::Destroy();
    // Pool and blocks go last, since releasing the effects above can still push records into the
    // pool.
    m_pool.clear();
    m_poolHead = m_poolCount = 0;
    m_recordBlocks.clear();
    m_blockUsed = m_recordCount = 0;
}
