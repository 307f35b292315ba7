#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/SoundManager.h"
#include "core/Math.h"
#include "core/RefCounting.h"
#include "net/DeltaCoder.h"
#include "units/DamageModel.h"

class CLight;
class CLightning;
class CMapObject;
class CObjectGroup;
class CParticle;
class CVisibilityFog;
class CVisibilityMask;
class CWorldClient;

// A replicated effect: made on the server world, copied to every client whose view
// lies within its range. Setters mark it changed with the server world's tick count,
// so the update builder sends it in that tick.
class CEffect : public CPositionedObject {
public:
    static constexpr uint32_t kFlagRemoved = 0x1;
    static constexpr uint32_t kFlagChanged = 0x2;
    static constexpr float kDefaultRange = 100.0f;
    // Stream version from which the records of launched effects carry their launcher.
    static constexpr int32_t kLauncherVersion = 67;

    // Reset, then the reset state becomes the baseline of both delta images.
    int Create() override;
    void Destroy() override { Reset(); }
    // One step; on the server an effect that answers 0 is removed from the world.
    int Segment() override { return 1; }

    // Every field back to its default; the delta slot emptied.
    virtual void Reset();
    // Players whose view point lies closer than this (in x and y) receive the effect.
    virtual float GetRange() const { return kDefaultRange; }
    // Where the receiver test measures from; the group is what the receiver sees.
    virtual CVector GetSendPosition(const CObjectGroup& visible);
    // Reads the class's fields in wire order; 0 on a bad update (short or overlong).
    [[nodiscard]] virtual int ReadUpdate(int mode, CMessageStream& stream) = 0;
    // Writes the class's fields in wire order into the slot.
    virtual void WriteUpdate(CDeltaSlot& slot) = 0;
    // Turns the received state into presentation: mode 0 after a create, 1 after an update.
    virtual void Start(int mode) = 0;

    // Codes the state against the baseline (stream A) and the last encoding (stream B)
    // and clears the changed flag, so every receiver of this tick gets the same bytes.
    void Encode();
    // Decodes a received state: mode 0 against the baseline, 1 against the last one.
    [[nodiscard]] int Decode(int mode, CMessageStream& stream);
    CDeltaSlot& GetDeltaSlot() { return m_deltaSlot; }

    // Sets the changed flag and stamps the server world's tick count.
    void MarkChanged();
    int32_t GetChangeStamp() const { return m_changeStamp; }
    int32_t GetCreationTick() const { return m_creationTick; }
    void SetCreationTick(int32_t tick) { m_creationTick = tick; }
    void SetPosition(const CVector& position) {
        m_localPosition = position;
        m_worldPosition = position;
    }
    const CVector& GetPosition() const { return m_worldPosition; }
    // The displacement per tick; the effect moves while any component is not 0.
    void SetVelocity(const CVector& velocity) {
        RestoreVelocity(velocity);
        MarkChanged();
    }
    const CVector& GetVelocity() const { return m_velocity; }
    bool IsMoving() const { return m_moving != 0; }

protected:
    // A velocity read back from a save or an update: the effect is not marked changed.
    void RestoreVelocity(const CVector& velocity) {
        m_velocity = velocity;
        m_moving = (velocity.x != 0 || velocity.y != 0 || velocity.z != 0) ? 1 : 0;
    }
    // True when the update under way was read whole and exactly to its end.
    static bool ReadExactly();
    // The common end of ReadUpdate: fails unless the update was read exactly, else
    // places the effect and starts it.
    int FinishRead(int mode, const CVector& position);
    // Moves the effect by its velocity when it is moving.
    void StepMove() {
        if (m_moving) SetPosition(m_worldPosition + m_velocity);
    }

private:
    int32_t m_creationTick = 0;
    CVector m_velocity;
    int32_t m_moving = 0;
    CDeltaSlot m_deltaSlot;
    int32_t m_changeStamp = -1;
};

// One sample played at a place, looped or once. The client copy plays it through the
// sound manager and follows the effect while it moves.
class CEffectSound : public CEffect {
public:
    static constexpr int kClassId = 72;
    static constexpr size_t kMaxSampleName = 255;
    // The size of the name field in save records.
    static constexpr size_t kSampleNameField = 256;
    // A received name this long or longer does not fit and arrives empty.
    static constexpr size_t kLongestReceivedName = 253;

    const char* GetClassName() const override { return "CEffectSound"; }
    int GetClassId() const override { return kClassId; }
    // A looped sound that is playing stops; a one-shot sample is left to finish.
    void Reset() override;
    // Moves and follows; 0 from the second call on for a sound that does not loop.
    int Segment() override;
    float GetRange() const override { return m_farDistance; }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    // Position, the 256-byte name, distances and velocity; then by stream version the
    // loop flag and the important flag.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Longer names are cut to what the name field holds.
    void SetSampleName(std::string_view name) { m_sampleName = name.substr(0, kMaxSampleName); }
    const std::string& GetSampleName() const { return m_sampleName; }
    int32_t GetSoundId() const { return m_soundId; }

    float m_nearDistance = 0;
    float m_farDistance = 0;
    // A sound that does not loop ends on its second tick, once its creation has gone out.
    int32_t m_loop = 1;
    // Played ahead of ordinary sounds.
    uint8_t m_important = 0;

private:
    std::string m_sampleName;
    int32_t m_soundId = -1;
    uint8_t m_firstTick = 1;
};

// A sequence of samples played one after another: an optional opening sample, then
// picks among the others (random for two to five, the one looped for one).
class CEffectSoundSeq : public CEffect {
public:
    static constexpr int kClassId = 99;

    const char* GetClassName() const override { return "CEffectSoundSeq"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    int Segment() override;
    float GetRange() const override { return m_farDistance; }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    int32_t GetSequenceHandle() const { return m_sequenceHandle; }

    std::string m_openingName;
    std::vector<std::string> m_sampleNames;
    float m_nearDistance = 0;
    float m_farDistance = 0;
    uint8_t m_important = 0;

private:
    int32_t m_sequenceHandle = -1;
};

// The pick order of a sequence of the given count of further samples, with or without
// an opening sample played first.
SequenceChooser ChooseSequencePicker(size_t count, bool withOpening);

// An ambient source: random samples of a list replayed around a place at random
// intervals. It never moves.
class CEffectAmbientSound : public CEffect {
public:
    static constexpr int kClassId = 73;

    const char* GetClassName() const override { return "CEffectAmbientSound"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    float GetRange() const override { return m_farDistance; }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    int32_t GetAmbientSlot() const { return m_ambientSlot; }

    std::vector<std::string> m_sampleNames;
    float m_nearDistance = 0;
    float m_farDistance = 0;
    // Milliseconds between plays.
    int32_t m_minInterval = 0;
    int32_t m_maxInterval = 0;

private:
    int32_t m_ambientSlot = -1;
};

// A particle source of one particle kind: standing, carried by an object (its position
// then an offset from the carrier) or flying to a target point.
class CEffectParticle : public CEffect {
public:
    static constexpr int kClassId = 74;
    // Where a source stands for a receiver that does not see its carrier.
    static constexpr float kUnseenCarrier = -1000000.0f;

    const char* GetClassName() const override { return "CEffectParticle"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    // Flies towards the target; 0 once a timed kind's lifetime is over.
    int Segment() override;
    CVector GetSendPosition(const CObjectGroup& visible) override;
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    // The saved record: position, kind, scale, carrier, velocity, creation tick,
    // target, then by stream version the launcher and the two area values.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Ticks a source of the kind lives, 0 for kinds that live until removed.
    static int32_t GetLifetime(int32_t kind);

    void SetCarrierId(int32_t key) {
        m_carrierKey = key;
        MarkChanged();
    }
    void SetScale(float scale) {
        m_scale = scale;
        MarkChanged();
    }
    // The point a moving source flies to.
    void SetTarget(const CVector& point) {
        m_target = point;
        MarkChanged();
    }
    // The area values of the source (its half-width and half-depth, or a range).
    void SetParams(float paramA, float paramB) {
        m_paramA = paramA;
        m_paramB = paramB;
        MarkChanged();
    }
    int32_t GetCarrierId() const { return m_carrierKey; }
    float GetScale() const { return m_scale; }
    const CVector& GetTarget() const { return m_target; }
    CParticle* GetParticle() const;

    int32_t m_kind = 0;
    float m_paramA = 1.0f;
    float m_paramB = 1.0f;
    // A unit whose launch point replaces the received position; -1 for none.
    int32_t m_launcherKey = -1;

protected:
    // The ten fields of the source in wire order; false when the kind is none of the
    // particle kinds or the stream ran short.
    [[nodiscard]] bool ReadSourceFields(CVector& position);
    // Places the source (at its launcher's launch point when the launcher is known)
    // and starts it.
    void PlaceAndStart(int mode, const CVector& position);
    // Burns a mark on the ground under the source.
    void AddFirePrint(float length, float width, float angle) const;

private:
    void ApplyToParticle(CParticle& particle);
    void UpdateCarrier(CParticle& particle);

    CVector m_sendPosition;
    float m_scale = 1.0f;
    int32_t m_carrierKey = -1;
    CVector m_target;
    CTypedRef<CParticle> m_particle;
};

// A particle source stretched along a line: a wall of fire, ice or stone.
class CEffectWall : public CEffectParticle {
public:
    static constexpr int kClassId = 90;

    const char* GetClassName() const override { return "CEffectWall"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override {
        m_wallVector = {};
        CEffectParticle::Reset();
    }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    // Half the wall: from the centre to one end.
    void SetWallVector(const CVector& vector) {
        m_wallVector = vector;
        MarkChanged();
    }
    const CVector& GetWallVector() const { return m_wallVector; }
    // The particle record, then the wall vector.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

private:
    CVector m_wallVector;
};

// A dynamic point light that lights the terrain on the client.
class CEffectPointLight : public CEffect {
public:
    static constexpr int kClassId = 75;
    // Light flags: moving, and made from a negative radius.
    static constexpr uint32_t kLightMoving = 0x100;
    static constexpr uint32_t kLightNegative = 0x400;
    // Every this many ticks a moving light is relit whole instead of moved.
    static constexpr int32_t kRelightInterval = 16;

    const char* GetClassName() const override { return "CEffectPointLight"; }
    int GetClassId() const override { return kClassId; }
    // The light leaves the terrain and is released.
    void Reset() override;
    int Segment() override;
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    CLight* GetLight() const;

    float m_colour[3] = {0, 0, 0};
    // Its size is the light's reach; a negative value marks the light with 0x400.
    float m_radius = 0;
    // Ored into the light's flags when the client makes it.
    uint32_t m_lightFlags = 0;

private:
    void PlaceLight(CLight& light);

    CTypedRef<CLight> m_light;
};

// A lightning bolt between two points, or from a unit's hand to an object. The client
// copy draws the bolt; its shape is made once and only its ends move after.
class CEffectLightning : public CEffect {
public:
    static constexpr int kClassId = 77;

    const char* GetClassName() const override { return "CEffectLightning"; }
    int GetClassId() const override { return kClassId; }
    // The bolt is released.
    void Reset() override;
    // The ends follow their objects; the effect lasts until it is removed.
    int Segment() override;
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    // The saved record: position, ends, thickness, object keys, then by stream
    // version the demon flag.
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Places the effect at the midpoint of the two ends.
    void SetEndpoints(const CVector& start, const CVector& end, float thickness);
    // The unit the bolt starts at and the object it ends at; -1 for none.
    void SetObjects(int32_t startUnitKey, int32_t endObjectKey) {
        m_startUnitKey = startUnitKey;
        m_endObjectKey = endObjectKey;
        MarkChanged();
    }
    // The demon's textures instead of the ordinary ones.
    void SetDemon(bool demon) {
        m_demon = demon ? 1 : 0;
        MarkChanged();
    }
    // The end takes its object's position raised by 1; on the client the start takes
    // its unit's launch point.
    void RefreshEnds();

    const CVector& GetStart() const { return m_start; }
    const CVector& GetEnd() const { return m_end; }
    float GetThickness() const { return m_thickness; }
    int32_t GetStartUnitKey() const { return m_startUnitKey; }
    int32_t GetEndObjectKey() const { return m_endObjectKey; }
    bool IsDemon() const { return m_demon != 0; }
    CLightning* GetBolt() const;

private:
    CVector m_start;
    CVector m_end;
    float m_thickness = 1.0f;
    CTypedRef<CLightning> m_bolt;
    int32_t m_endObjectKey = -1;
    int32_t m_startUnitKey = -1;
    uint8_t m_demon = 0;
};

// A client-side object of its own (a missile's figure, the birds): model, animation and
// first texture of that name, under the world's next local key, added to the world.
CMapObject* MakeEffectFigure(CWorldClient& world, const std::string& model, const char* texture,
                             const CVector& position);

// A missile flying to a target object: each tick it aims anew at the target and steps
// toward it; it arrives when less than a step remains, or at once when the target is gone.
class CEffectArrowBase : public CEffect {
public:
    void Reset() override;
    // Steps toward the target; 0 once arrived.
    int Segment() override;
    // A new flight towards the object; the creator registers the effect afterwards,
    // so the effect is not marked changed.
    void SetTargetId(int32_t key) {
        m_arrived = 0;
        m_targetKey = key;
    }
    int32_t GetTargetId() const { return m_targetKey; }
    bool HasArrived() const { return m_arrived != 0; }
    void SetArrived(bool arrived) { m_arrived = arrived ? 1 : 0; }
    // World units a tick, measured horizontally.
    virtual float GetSpeed() const = 0;
    // The client presentation after a step.
    virtual void FollowFlight() = 0;
    // Aims the velocity at the target: false (and arrived) once the missile is within a
    // step of it or the target is gone; the last step lands on the aim point.
    bool FlightStep();

    // The unit that shot the missile; -1 for none.
    int32_t m_launcherKey = -1;
    // Set with a launcher: receivers start the missile at the launcher's launch point.
    uint8_t m_fromLauncher = 0;

protected:
    // The received position, or the launcher's launch point when the missile leaves
    // from a launcher this world knows.
    CVector LaunchPlace(const CVector& received) const;
    // The saved arrival flag is read back as it stands.
    void RestoreFlight(int32_t targetKey, int32_t arrived) {
        m_targetKey = targetKey;
        m_arrived = arrived;
    }
    int32_t GetArrivedWord() const { return m_arrived; }

private:
    int32_t m_arrived = 0;
    int32_t m_targetKey = -1;
};

// A flying missile of a spell with its particle trail, its light and its looped sound.
// The three parts are driven by the arrow and registered nowhere.
class CEffectArrow : public CEffectArrowBase {
public:
    static constexpr int kClassId = 78;
    static constexpr float kSpeed = 0.6666667f;

    CEffectArrow();
    const char* GetClassName() const override { return "CEffectArrow"; }
    int GetClassId() const override { return kClassId; }
    void Reset() override;
    float GetSpeed() const override { return kSpeed; }
    void FollowFlight() override { UpdateParts(); }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    // The parts take the arrow's position and follow it.
    void UpdateParts();

    CEffectParticle& GetTrail() { return m_trailPart; }
    CEffectPointLight& GetLightPart() { return m_lightPart; }
    CEffectSound& GetSoundPart() { return m_soundPart; }

    std::string m_soundName;
    float m_lightColour[3] = {0, 0, 0};
    float m_lightRadius = 0;
    // The trail's particle kind; 0 for none.
    int32_t m_trailKind = 0;
    float m_trailScale = 1.0f;

private:
    // The parts reach the world through the arrow's manager.
    void BindParts();

    CEffectParticle m_trailPart;
    CEffectPointLight m_lightPart;
    CEffectSound m_soundPart;
};

// A missile drawn as a figure; on the server it hands its target the hit description
// it was given when the shot began.
class CEffectArrowFigure : public CEffectArrowBase {
public:
    static constexpr int kClassId = 91;
    static constexpr float kSpeed = 1.3333334f;

    const char* GetClassName() const override { return "CEffectArrowFigure"; }
    int GetClassId() const override { return kClassId; }
    // The figure leaves the client world.
    void Reset() override;
    // Flies; in the server tick of arrival the target takes the hit. 0 once arrived.
    int Segment() override;
    float GetSpeed() const override { return kSpeed; }
    void FollowFlight() override { PlaceFigure(); }
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;
    // The figure moves to the missile in the object grid and faces its flight.
    void PlaceFigure();

    // The shot: target, shooter and the blow resolved when it began.
    void Launch(int32_t targetKey, int32_t launcherKey, const CHitInfo& hit);
    CHitInfo GetHit() const;
    const std::array<uint8_t, CHitInfo::kSize>& GetHitRecord() const { return m_hitRecord; }
    CMapObject* GetFigure() const;

private:
    void ResetHitRecord();

    CObjectRef m_figure;
    std::array<uint8_t, CHitInfo::kSize> m_hitRecord{};
};

// Shows on the clients what a unit sees: the server computes the viewer's sight grid
// every tick and sends it whole; the client hands it to a fog display.
class CEffectShowVisibility : public CEffect {
public:
    static constexpr int kClassId = 94;

    CEffectShowVisibility();
    ~CEffectShowVisibility() override;
    const char* GetClassName() const override { return "CEffectShowVisibility"; }
    int GetClassId() const override { return kClassId; }
    // The grid emptied (and shown so), the keys -1 and the display released.
    void Reset() override;
    // Server: the grid recomputed; 0 once either unit is gone.
    int Segment() override;
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // The second unit of the sight computation and the unit whose sight is shown; the
    // per-tick step marks the effect changed.
    void SetUnits(int32_t partnerKey, int32_t viewerKey) {
        m_partnerKey = partnerKey;
        m_viewerKey = viewerKey;
    }
    int32_t GetPartnerKey() const { return m_partnerKey; }
    int32_t GetViewerKey() const { return m_viewerKey; }
    const CVisibilityMask& GetCells() const { return *m_cells; }
    CVisibilityMask& EditCells() { return *m_cells; }
    CVisibilityFog* GetDisplay() const;

private:
    int32_t m_partnerKey = -1;
    int32_t m_viewerKey = -1;
    CObjectRef m_display;
    std::unique_ptr<CVisibilityMask> m_cells;
};

// A flock of birds that lives on the client only: it flies to a leader, circles it and
// leaves again.
class CEffectMoshka : public CEffect {
public:
    static constexpr int kClassId = 100;
    enum EState : int32_t { kApproach = 0, kCircle = 1, kLeave = 2 };

    const char* GetClassName() const override { return "CEffectMoshka"; }
    int GetClassId() const override { return kClassId; }
    // The birds and their trail leave the world.
    void Reset() override;
    // Moves the birds by the client world's tick count; 0 (ignored on the client).
    int Segment() override;
    [[nodiscard]] int ReadUpdate(int /*mode*/, CMessageStream& /*stream*/) override { return 1; }
    void WriteUpdate(CDeltaSlot& /*slot*/) override {}
    void Start(int /*mode*/) override {}

    // The birds rise near the leader and come to it.
    void StartFlock(int32_t leaderKey);
    // One step at client time t (ticks).
    void Update(float t);
    // The client world the flock lives in (the flock is made outside any manager).
    void SetClientWorld(CWorldClient* world) { m_world = world; }
    bool IsStarted() const { return m_flockObject.Get() != nullptr; }
    CMapObject* GetFlockObject() const;
    CParticle* GetTrail() const;
    int32_t GetLeaderKey() const { return m_leaderKey; }
    int32_t GetState() const { return m_state; }
    float GetTimer() const { return m_timer; }

private:
    CWorldClient* FlockWorld() const;
    // A point above and around P from which P is in sight.
    CVector FindPerch(const CVector& point) const;

    CWorldClient* m_world = nullptr;
    CObjectRef m_flockObject;
    CTypedRef<CParticle> m_trail;
    int32_t m_leaderKey = -1;
    float m_lastTime = 0;
    float m_timer = 0;
    float m_angle = 0;
    float m_altitude = 0;
    int32_t m_state = kApproach;
};

// A tornado of the weather: it travels in a straight line from one point to another,
// plays its looped sound, shows its funnel and now and then hits party units near it.
class CEffectTornado : public CEffect {
public:
    static constexpr int kClassId = 101;
    // Ticks before its end at which the funnel stops emitting.
    static constexpr int32_t kFunnelStop = 110;

    const char* GetClassName() const override { return "CEffectTornado"; }
    int GetClassId() const override { return kClassId; }
    // The funnel's particles go at once, the sound stops.
    void Reset() override;
    // Moves, hits and counts down; 0 once the travel is over.
    int Segment() override;
    [[nodiscard]] int ReadUpdate(int mode, CMessageStream& stream) override;
    void WriteUpdate(CDeltaSlot& slot) override;
    void Start(int mode) override;
    void Save(CStream& stream) override;
    void Load(CStream& stream) override;

    // Sets the travel at a random speed of 0.096..0.144 units a tick.
    void Launch(const CVector& from, const CVector& to);
    // The travel at the given speed: one tick per step of the way, rounded.
    void LaunchAt(const CVector& from, const CVector& to, float speed);
    int32_t GetTicksLeft() const { return m_ticksLeft; }
    int32_t GetStartTick() const { return m_startTick; }
    int32_t GetSoundId() const { return m_soundId; }
    CParticle* GetFunnel() const;

private:
    // Every party unit within reach takes the tornado's blow.
    void HitUnitsNear();

    CTypedRef<CParticle> m_funnel;
    int32_t m_soundId = -1;
    int32_t m_ticksLeft = 0;
    int32_t m_startTick = 0;
};
